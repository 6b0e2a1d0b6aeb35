/*
 * Takes a scanned or typed text to a saved line, a refusal or nothing. onBarcodeScanned cleans the
 * text, drops it when it comes too soon or its key is still in flight, then awaits handleScan,
 * which looks up the product and either runs the return dialogs or calls validateScan. A passed
 * check starts the save detached, so the feedback does not wait for the database, and a shared
 * SaveTracker lets releaseGuard keep the key until that save has ended. Controller and widget are
 * held in QPointers because either may be destroyed during an await.
 */
#include "scan_handler.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "core/async.h"
#include "core/cloud_database.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/query_cache.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "feedback_sounds.h"
#include "return_dialogs.h"
#include "session/collections.h"
#include "session/field_reader.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"
#include "session/records.h"
#include "transaction_poster.h"

namespace {

// Without a message the refusal is still an error: handleScan gives the error feedback but shows
// no text.
ScanResult refused(std::optional<QString> message) { return ScanResult{false, std::move(message), true}; }

// Whether the save started by a scan is still on its way to the database.
struct SaveTracker {
    // Stays false when no detached save was started, as after a refusal or in a return, whose save
    // is awaited instead.
    bool pending = false;
    std::vector<std::function<void()>> whenDone;

    // The flag is cleared and the list moved away before the actions run, so an action that
    // touches the tracker cannot disturb the loop.
    void finish()
    {
        pending = false;
        const auto waiting = std::move(whenDone);
        for (const auto& action : waiting) action();
    }
};

Query barcodeLines(const QString& companyId, const QString& document, const QString& type, const QString& code)
{
    return CloudDatabase::instance()
        .collection(collections::kLines)
        .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
        .where(QStringLiteral("evrak"), QStringLiteral("=="), document)
        .where(QStringLiteral("islem"), QStringLiteral("=="), type)
        .where(QStringLiteral("barkod"), QStringLiteral("=="), code);
}

// The receipt of a transfer: the code must have been shipped in this
// document, not received in full yet, and towards this warehouse. Staff
// keep their own lines, so one code may have several lines on each side:
// the quantities are summed over all of them.
QCoro::Task<std::optional<QString>> transferRefusal(QString warehouse, QString document, QString companyId,
                                                    QString code)
{
    const QuerySnapshot shipped = co_await barcodeLines(companyId, document, process_type::kShipment, code).get();
    if (shipped.empty()) co_return translate(QStringLiteral("err_not_in_shipment"));
    qint64 shippedQuantity = 0;
    QStringList destinations;
    for (const DocumentSnapshot& line : shipped.docs) {
        // The fallback quantity is 1 for a shipped line but 0 for a received one, so a line
        // without a usable quantity does not by itself use up the shipment.
        shippedQuantity += wholeNumberOr(line.get(QStringLiteral("miktar")), 1);
        const QVariant target = line.get(QStringLiteral("hedefDepo"));
        const QString destination = target.isNull() ? QString() : target.toString();
        if (!destination.isEmpty()) destinations << destination;
    }

    const QuerySnapshot received = co_await barcodeLines(companyId, document, process_type::kPurchase, code).get();
    if (!received.empty()) {
        qint64 receivedQuantity = 0;
        for (const DocumentSnapshot& line : received.docs)
            receivedQuantity += wholeNumberOr(line.get(QStringLiteral("miktar")), 0);
        // The present scan is not in the sum yet. With 3 + 2 shipped, 4 received lets one more
        // scan through and 5 received refuses it.
        if (receivedQuantity >= shippedQuantity) co_return translate(QStringLiteral("err_exceeds_shipment"));
    }

    // A shipment that names no destination may be received anywhere. Otherwise one matching line
    // is enough, and the refusal names the first destination found.
    if (!destinations.isEmpty()) {
        // QString's upper case is Unicode's, the same in every locale: i and ı both give I.
        const QString here = warehouse.toUpper();
        const bool towardsHere = std::any_of(destinations.cbegin(), destinations.cend(),
                                             [&](const QString& d) { return d.toUpper() == here; });
        if (!towardsHere) {
            QString text = translate(QStringLiteral("err_wrong_destination"));
            co_return text.replace(QStringLiteral("{depo}"), destinations.first());
        }
    }
    co_return std::nullopt;
}

// Runs detached, with nobody awaiting it, so a failure is logged and shown here. The parameters
// are values because the caller is gone before the save ends.
QCoro::Task<void> saveInBackground(QPointer<InventoryController> controller, QPointer<QWidget> context, QString code,
                                   QString name, std::optional<QString> productId, std::shared_ptr<SaveTracker> save)
{
    try {
        co_await saveScannedTransaction(controller.data(), context.data(), code, name, productId);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Arka plan kayıt hatası: ") + errorText(e));
        if (controller)
            controller->showMessage(translate(QStringLiteral("err_unknown")), StatusColors::error(), kRefusalMessageMs);
    }
    // Reached after a success and after a caught failure alike; without it a waiting key would
    // never be removed and the code would stay blocked.
    save->finish();
}

// The key goes after its delay, and never before the scan's save has been
// committed: a repeat of the scan meanwhile would find no line yet and pass
// the duplicate test.
void releaseGuard(QPointer<InventoryController> controller, const std::optional<QString>& key, bool camera,
                  const std::shared_ptr<SaveTracker>& save)
{
    if (!key || !controller) return;
    auto remove = [controller, key = *key] {
        if (controller) controller->inFlightScanKeys.remove(key);
    };
    // Duplicates may have been allowed while the scan was handled; the key then guards nothing and
    // goes at once.
    if (!controller->blockDuplicates) {
        remove();
        return;
    }
    // The controller is the timer's context, so the timer dies with it. If the save is still
    // pending when the time is up, the removal is left with the tracker and finish() runs it.
    QTimer::singleShot(guardReleaseDelayMs(camera, controller->debounceMs), controller.data(), [save, remove] {
        if (save->pending)
            save->whenDone.push_back(remove);
        else
            remove();
    });
}

// A return asks for its reason (and photo) before it is saved; a code that
// no product has is confirmed first. Cancelling either saves nothing.
QCoro::Task<void> handleReturn(QPointer<InventoryController> controller, QPointer<QWidget> context, QString code,
                               QString name, std::optional<QString> productId, bool known)
{
    if (!context) co_return;
    if (!known) {
        const bool proceed = co_await confirmUndefinedReturn(context.data(), code);
        if (!proceed || !context) co_return;
    }
    const std::optional<QString> companyId = companyIdOf(context);
    if (!companyId || !controller) co_return;
    const std::optional<ReturnReasonResult> reason =
        co_await askReturnReason(code, *companyId, context.data(), name, controller.data());
    // The dialogs may stay open for long, so both pointers are tested again before the save.
    if (!reason || !context || !controller) co_return;
    // Awaited rather than detached: an exception travels up to onBarcodeScanned, which releases
    // the key before passing it on.
    co_await saveScannedTransaction(controller.data(), context.data(), code, name, productId, reason->reason,
                                    reason->photoUrl);
}

// Steps from the product look-up to the feedback.
QCoro::Task<void> handleScan(QPointer<InventoryController> controller, QPointer<QWidget> context, QString code,
                             std::shared_ptr<SaveTracker> save)
{
    // The controller needs no test before the first await, because onBarcodeScanned has tested it
    // and nothing has been suspended since.
    const ProductRef product = controller->findProductByBarcode(code);
    const QString name = product ? product->ad : translate(QStringLiteral("undefined_product"));
    const std::optional<QString> productId = product ? std::optional<QString>(product->id) : std::nullopt;
    const QString type = controller->processType;

    // An unknown code is treated by type: a shipment refuses it, a return asks for confirmation,
    // and other types go on with the placeholder name and no product id.
    if (isShipmentType(type) && !product) {
        giveScanFeedback(controller, true);
        controller->showMessage(translate(QStringLiteral("err_barcode_undefined_shipment")), StatusColors::error(),
                                kUndefinedShipmentMessageMs);
        co_return;
    }
    if (isReturnType(type)) {
        co_await handleReturn(controller, context, code, name, productId, bool(product));
        co_return;
    }

    const std::optional<QString> companyId = context ? companyIdOf(context) : std::nullopt;
    if (!companyId) co_return;
    // validateScan calls this only after its last check. The flag must be set before the save
    // starts: a save that ended at once would clear it first, and setting it afterwards would
    // leave it true for good.
    const ScanSaveAction start = [controller, context, code, name, productId, save] {
        save->pending = true;
        startDetached(saveInBackground(controller, context, code, name, productId, save));
    };
    ScanResult result;
    // The text is carried out of the handler so that one controller test after the await covers
    // both the failed check and the normal result.
    std::optional<QString> validationFailure;
    try {
        result = co_await validateScan(controller->activeWarehouse, controller->activeDocument, *companyId, type, code,
                                       controller->isTransferDocument, controller->blockDuplicates, start);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Barkod doğrulama hatası: ") + errorText(e));
        validationFailure = permissionErrorText(e);
    }
    if (!controller) co_return;
    // A check that could not run refuses the scan where the user sees it.
    if (validationFailure) {
        giveScanFeedback(controller, true);
        controller->showMessage(*validationFailure, StatusColors::error(), kValidationFailedMessageMs);
        co_return;
    }
    if (result.isError)
        giveScanFeedback(controller, true);
    else if (result.ok)
        giveScanFeedback(controller, false);
    if (result.message) controller->showMessage(*result.message, StatusColors::error(), kRefusalMessageMs);
}

} // namespace

QCoro::Task<bool> hasShipmentLines(QString companyId, QString document)
{
    // One line is enough to answer the question, hence the limit.
    const QuerySnapshot lines = co_await CloudDatabase::instance()
                                    .collection(collections::kLines)
                                    .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
                                    .where(QStringLiteral("evrak"), QStringLiteral("=="), document)
                                    .where(QStringLiteral("islem"), QStringLiteral("=="), process_type::kShipment)
                                    .limit(1)
                                    .get();
    co_return !lines.empty();
}

QString cleanScanText(const QString& text)
{
    QString out = text;
    // Other kinds of space, such as the no-break space, become plain ones, but control characters
    // like the tab are kept so that isScanText can refuse them. "AB", no-break space, "12", space
    // comes out as "AB 12".
    for (QChar& c : out)
        if (c.isSpace() && c.category() != QChar::Other_Control) c = QLatin1Char(' ');
    qsizetype start = 0;
    qsizetype end = out.size();
    while (start < end && out.at(start) == QLatin1Char(' ')) ++start;
    while (end > start && out.at(end - 1) == QLatin1Char(' ')) --end;
    return out.mid(start, end - start);
}

// Letters outside ASCII are refused, and so is an empty text, since the pattern wants at least one
// character.
bool isScanText(const QString& cleaned)
{
    // The pattern's \s would let tabs and line breaks through.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9\\-_./ ()+:]+$"));
    return pattern.match(cleaned).hasMatch();
}

QString scanGuardKey(const QString& document, const QString& type, const QString& code)
{
    // The zero characters keep the parts apart: document "A1" with type "B" must not give the same
    // key as document "A" with type "1B".
    return document + QChar(0) + type + QChar(0) + code;
}

int guardReleaseDelayMs(bool camera, int debounceMs)
{
    if (!camera) return kTypedGuardReleaseMs;
    // The key outlives the camera's own interval by 200 ms, within bounds: 300 gives 600, 1000
    // gives 1200 and 3000 gives 2400.
    return std::clamp(debounceMs + 200, 600, 2400);
}

// The checks run from cheap to costly: the text, then the transfer rules for a purchase with a
// document, then duplicates. The first refusal ends it, and a failing query throws to the caller
// with nothing saved.
QCoro::Task<ScanResult> validateScan(QString warehouse, QString document, QString companyId, QString processType,
                                     QString code, std::optional<bool> transferFlag, bool blockDuplicates,
                                     ScanSaveAction save)
{
    code = cleanScanText(code);
    if (code.isEmpty() || !isScanText(code)) co_return refused(std::nullopt);

    if (processType == process_type::kPurchase && !document.isEmpty()) {
        bool transfer = false;
        // A known flag spares the query; only an unset one is worked out from the document's
        // shipment lines.
        if (transferFlag) {
            transfer = *transferFlag;
        } else {
            // Up to 30 s old: a shipment begun meanwhile is seen a little later.
            // (Named, not temporaries inside the co_await: GCC 12 mishandles those.)
            const QString cacheKey = QStringLiteral("transfer_") + companyId + QStringLiteral("_") + document;
            std::function<QCoro::Task<bool>()> fetch = [companyId, document] {
                return hasShipmentLines(companyId, document);
            };
            transfer = co_await QueryCache::instance().getOrFetch<bool>(cacheKey, std::move(fetch));
        }
        if (transfer) {
            const std::optional<QString> refusal = co_await transferRefusal(warehouse, document, companyId, code);
            if (refusal) co_return refused(refusal);
        }
    }

    // The in-flight keys cover only this controller's running scans; this query finds lines that
    // are already stored.
    if (blockDuplicates) {
        // Every recorder's lines count.
        const QuerySnapshot same = co_await barcodeLines(companyId, document, processType, code).limit(1).get();
        if (!same.empty()) co_return refused(translate(QStringLiteral("error_dup")));
    }

    // A result of ok means that the save was started, not that it has been committed.
    if (save) save();
    co_return ScanResult{true, std::nullopt, false};
}

QCoro::Task<void> onBarcodeScanned(InventoryController* controller, QString text, QWidget* context, bool camera)
{
    QPointer<InventoryController> self(controller);
    QPointer<QWidget> screen(context);
    if (!self) co_return;
    const QString code = cleanScanText(text);
    // Refused text stays in the field, so the user sees what was refused.
    if (code.isEmpty() || !isScanText(code)) co_return;

    const int interval = camera ? self->debounceMs : kTypedScanIntervalMs;
    const InventoryController::Clock::time_point now = self->monotonicNow();
    // A dropped scan does not move lastScanAt, so constant repeats cannot hold the field off for
    // ever. With an interval of 1000 ms, scans at 0, 600 and 1200 ms let the first and the third
    // through.
    if (now - self->lastScanAt < std::chrono::milliseconds(interval)) {
        self->scanInput->clear();
        co_return;
    }
    self->lastScanAt = now;

    std::optional<QString> key;
    if (self->blockDuplicates) {
        key = scanGuardKey(self->activeDocument, self->processType, code);
        if (self->inFlightScanKeys.contains(*key)) {
            self->scanInput->clear();
            co_return;
        }
        // Inserted before the first await, so a repeat arriving while this scan is suspended
        // already finds the key.
        self->inFlightScanKeys.insert(*key);
    }
    self->scanInput->clear();
    if (!camera) self->scanFocus->requestFocus();

    auto save = std::make_shared<SaveTracker>();
    std::exception_ptr failure;
    try {
        co_await handleScan(self, screen, code, save);
    } catch (...) {
        // The exception is kept until releaseGuard has run; leaving at once would keep the key in
        // the set and block this code.
        failure = std::current_exception();
    }
    releaseGuard(self, key, camera, save);
    if (failure) std::rethrow_exception(failure);
}

// Exceptions from the sound are logged and go no further, because callers show their message after
// this call and would otherwise lose it.
void giveScanFeedback(InventoryController* controller, bool isError)
{
    if (!controller) return;
    try {
        FeedbackSounds::of(controller)->play(isError, controller->soundOn, controller->vibrationOn);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Ses hatası: ") + errorText(e));
    }
}
