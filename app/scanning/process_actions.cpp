/*
 * Runs the steps around one document process on the shared controller. Starting fills the
 * controller's fields first, then launches background reads that work from them, and notifies
 * last. The live list, the total and its fallback build on one query, so they cover the same
 * lines. The total and the transfer check remember which document they asked about and drop an
 * answer that no longer matches the controller. Removing a line takes that line's turn on this
 * device, changes line and stock in one transaction, then reads the total again.
 */
#include "process_actions.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cmath>

#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "line_turns.h"
#include "scan_handler.h"
#include "session/collections.h"
#include "session/field_reader.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"
#include "session/records.h"
#include "session/session_model.h"
#include "transaction_poster.h"

namespace {

const QString kDefaultWarehouse = QStringLiteral("MERKEZ");

// The quantity of a line as the fallback total counts it.
qint64 countedQuantity(const QVariant& value)
{
    // Text counts only when all of it is a whole number: "12" adds 12, while "12.5" or "abc" adds
    // 0. Other values go through wholeNumberOr with 1 as the fallback.
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok);
        return ok ? n : 0;
    }
    return wholeNumberOr(value, 1);
}

// The change is written as an increment rather than a computed stock, so it adds to whatever the
// product holds when the write is applied. delta may be negative.
QVariantMap stockMove(qint64 delta) { return {{QStringLiteral("stok"), FieldValue::increment(delta)}}; }

CloudException lineGone()
{
    // Thrown by the first read and again inside the transaction, so a line that vanishes between
    // the two ends in the same failure path.
    return CloudException(CloudDatabase::pluginName(), error_codes::kNotFound,
                          QStringLiteral("The line has already been removed."));
}

} // namespace

QString countDocumentFor(const QDate& day)
{
    // The fixed locale keeps the text the same whatever the device's language is, so the counts of
    // one day share one document. Single-digit months and days are padded with a zero.
    return QStringLiteral("SAYIM-")
           + QLocale(QLocale::English, QLocale::UnitedStates).toString(day, QStringLiteral("yyyyMMdd"));
}

void startProcess(InventoryController* controller, QWidget* context, const QString& type, const QString& warehouse,
                  const QString& documentNo, const std::optional<QString>& targetWarehouse)
{
    if (!controller) return;
    // The transfer answer and the scan keys belong to the previous process; they go before the new
    // document is set.
    controller->isTransferDocument.reset();
    controller->inFlightScanKeys.clear();
    controller->processType = type;
    controller->activeWarehouse = warehouse;
    // A count ignores the documentNo passed in and takes the document of the current day.
    controller->activeDocument = type == process_type::kCount ? countDocumentFor(QDate::currentDate()) : documentNo;
    controller->processTypeLabel = translate(type);
    controller->showStartForm = false;
    if (targetWarehouse) controller->targetWarehouseInput->setText(*targetWarehouse);
    // Only a purchase with a document number can receive a transfer. Without a company the check
    // is not started and isTransferDocument stays unset. The task takes its strings by value, so
    // it may outlive this call.
    if (type == process_type::kPurchase && !controller->activeDocument.isEmpty())
        if (const std::optional<QString> companyId = companyIdOf(context))
            startDetached(detectTransferDocument(controller, controller->activeDocument, *companyId));
    // Reads activeDocument and processType from the controller as it begins, so it has to come
    // after both are set.
    startDetached(refreshDocumentTotal(controller, context));
    QPointer<InventoryController> self(controller);
    // The controller is the timer's context as well as the guarded pointer. A reset within the
    // delay leaves showStartForm true, and the focus is then not requested.
    QTimer::singleShot(kScanFocusDelayMs, controller, [self] {
        if (self && !self->showStartForm) self->scanFocus->requestFocus();
    });
    controller->notify();
}

// Clearing activeDocument also cuts off answers still on their way: a total or transfer check
// asked for a named document no longer matches and is dropped.
void resetProcess(InventoryController* controller)
{
    if (!controller) return;
    controller->stopCameraScanner();
    controller->showStartForm = true;
    controller->activeDocument.clear();
    controller->processTypeLabel.clear();
    controller->isTransferDocument.reset();
    controller->activeWarehouse = kDefaultWarehouse;
    controller->documentNoInput->clear();
    controller->targetWarehouseInput->clear();
    controller->warehouseInput->setText(kDefaultWarehouse);
    controller->scannerActive = false;
    controller->torchOn = false;
    controller->inFlightScanKeys.clear();
    controller->notify();
}

// Changes the type alone; processTypeLabel follows when a process starts.
void setProcessType(InventoryController* controller, const QString& type)
{
    if (!controller) return;
    controller->processType = type;
    controller->notify();
}

std::optional<QString> staffLineFilter(InventoryController* controller, const SessionModel* session)
{
    // Staff without a signed-in user get an empty text, not nullopt. That is still a filter for
    // documentLinesQuery, so they do not fall back to everyone's lines.
    if (!session || !session->profile() || !roles::isRecordsStaff(session->profile()->role)) return std::nullopt;
    const QString email = controller && controller->currentUser ? controller->currentUser->email : QString();
    return email.toLower();
}

Query documentLinesQuery(const QString& companyId, const std::optional<QString>& staffEmail, const QString& document,
                         const QString& type)
{
    Query q = CloudDatabase::instance()
                  .collection(collections::kLines)
                  .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
                  .where(QStringLiteral("evrak"), QStringLiteral("=="), document);
    // Tests whether a filter was given, not whether it has text. An empty type, in contrast, drops
    // its condition and the lines of every type match.
    if (staffEmail) q = q.where(QStringLiteral("kaydeden"), QStringLiteral("=="), *staffEmail);
    if (!type.isEmpty()) q = q.where(QStringLiteral("islem"), QStringLiteral("=="), type);
    return q;
}

ListenerRegistration listenToNewestLines(const QString& companyId, const std::optional<QString>& staffEmail,
                                         const QString& document, const QString& type, QuerySnapshotCallback onSnapshot,
                                         SnapshotErrorCallback onError)
{
    // The limit applies to the list only: with 25 lines the newest 10 are delivered here, while
    // the total still covers all 25.
    return documentLinesQuery(companyId, staffEmail, document, type)
        .orderBy(QStringLiteral("tarih"), true)
        .limit(kLiveLineLimit)
        .snapshots(std::move(onSnapshot), std::move(onError));
}

QCoro::Task<qint64> sumDocumentQuantity(QString companyId, std::optional<QString> staffEmail, QString document,
                                        QString type)
{
    const Query lines = documentLinesQuery(companyId, staffEmail, document, type);
    // co_await is not allowed inside a catch block, so the handler only records the failure and
    // the fallback read waits until after it.
    bool summed = true;
    double sum = 0;
    try {
        sum = co_await lines.sum(QStringLiteral("miktar"));
    } catch (const std::exception&) {
        summed = false;
    }
    // Fractions are cut towards zero, 7.9 giving 7, and a sum that is not finite gives 0 because
    // converting it to an integer would be undefined.
    if (summed) co_return std::isfinite(sum) ? qint64(std::trunc(sum)) : 0;
    // A failure of this second read is not caught here; it reaches the caller.
    const QuerySnapshot all = co_await lines.get();
    qint64 total = 0;
    for (const DocumentSnapshot& line : all.docs) total += countedQuantity(line.get(QStringLiteral("miktar")));
    co_return total;
}

QCoro::Task<void> refreshDocumentTotal(InventoryController* controller, QWidget* context)
{
    QPointer<InventoryController> self(controller);
    const SessionModel* session = context ? sessionModelOf(context) : nullptr;
    if (!self || !session || !session->profile()) co_return;
    // Copied before the wait, so the answer can be compared with what the controller runs by then.
    const QString document = self->activeDocument;
    const QString type = self->processType;
    try {
        const qint64 total =
            co_await sumDocumentQuantity(session->profile()->companyId, staffLineFilter(self, session), document, type);
        // A total of a process that has ended meanwhile is not this one's.
        if (!self || self->activeDocument != document || self->processType != type) co_return;
        self->documentTotal = int(total);
        self->notify();
    } catch (const std::exception& e) {
        // The last total stays on show, and nothing is thrown into the detached or awaiting
        // caller.
        devLog(QStringLiteral("Evrak toplamı hatası: ") + errorText(e));
    }
}

QCoro::Task<void> detectTransferDocument(InventoryController* controller, QString document, QString companyId)
{
    QPointer<InventoryController> self(controller);
    try {
        const bool transfer = co_await hasShipmentLines(companyId, document);
        devLog(QStringLiteral("[TransferCache] evrak=") + document + QStringLiteral(" isTransfer=")
               + (transfer ? QStringLiteral("true") : QStringLiteral("false")));
        // The user may have reset or started another document during the read; its flag must not
        // be set from this answer.
        if (!self || self->activeDocument != document || self->processType != process_type::kPurchase) co_return;
        self->isTransferDocument = transfer;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("[TransferCache] hata: ") + errorText(e));
    }
}

QCoro::Task<bool> deleteTransactionLine(InventoryController* controller, QString lineId, QWidget* context,
                                        CloudDatabase db)
{
    QPointer<InventoryController> self(controller);
    QPointer<QWidget> screen(context);
    const SessionModel* session = context ? sessionModelOf(context) : nullptr;
    const DocumentReference lineRef = db.collection(collections::kLines).doc(lineId);
    try {
        const DocumentSnapshot line = co_await lineRef.get();
        // Without the line there is no company, code or quantity to work from, so nothing is
        // written.
        if (!line.exists) throw lineGone();
        const QString company = textOr(line.get(QStringLiteral("uid")));
        const QString barcode = textOr(line.get(QStringLiteral("barkod")));
        const QString type = typeText(line.get(QStringLiteral("islem")));
        // The recorder is part of the turn's key for staff only; for others it stays empty.
        const bool staff = session && session->profile() && roles::isRecordsStaff(session->profile()->role);
        const QString staffRecorder =
            staff ? recordingEmail(self ? self->currentUser : std::nullopt, session->profile()) : QString();
        // The line's product, found once by its code (ids never change).
        std::optional<DocumentReference> productRef;
        // A line without a code or company, or whose product is not found, is still removed, only
        // without a stock change.
        if (!barcode.isEmpty() && !company.isEmpty()) {
            const QuerySnapshot products = co_await db.collection(collections::kProducts)
                                               .where(QStringLiteral("uid"), QStringLiteral("=="), company)
                                               .where(QStringLiteral("kod"), QStringLiteral("=="), barcode)
                                               .limit(1)
                                               .get();
            if (!products.empty()) productRef = db.collection(collections::kProducts).doc(products.docs.first().id);
        }
        // This device's scans of the line wait until the removal is done.
        LineTurns::Turn turn = co_await LineTurns::instance().acquire(
            lineTurnKey(db.app(), company, textOr(line.get(QStringLiteral("evrak"))), barcode, type, staffRecorder));
        // Line and product are read again inside the transaction, and the
        // quantity rolled back is the one current at the commit: a scan from
        // another device between the reads and the commit makes it run again.
        co_await db.runTransaction([&](Transaction& t) -> QCoro::Task<void> {
            // This body can run again after a conflict, so it relies on fresh reads through t and
            // keeps its results local. Both reads come before the writes.
            const DocumentSnapshot current = co_await t.get(lineRef);
            if (!current.exists) throw lineGone();
            std::optional<DocumentSnapshot> product;
            if (productRef) product = co_await t.get(*productRef);
            const qint64 quantity = wholeNumberOr(current.get(QStringLiteral("miktar")), 1);
            const qint64 delta = rollbackOf(type, quantity);
            if (product && product->exists) {
                // With a stock of 3 and a delta of -3 the sum is 0: a spent placeholder is
                // removed, any other product is updated to 0.
                const qint64 stock = wholeNumberOr(product->get(QStringLiteral("stok")), 0);
                if (isSpentPlaceholder(textOr(product->get(QStringLiteral("kat"))), stock + delta))
                    t.remove(*productRef);
                else
                    t.update(*productRef, stockMove(delta));
            }
            t.remove(lineRef);
        });
    } catch (const std::exception& e) {
        // The turn was declared inside the try block, so it is already released here and waiting
        // scans of the line can go on.
        devLog(QStringLiteral("Silme hatası: ") + errorText(e));
        if (self) self->showMessage(permissionErrorText(e), StatusColors::error(), kRemovalFailedMessageMs);
        co_return false;
    }
    // refreshDocumentTotal handles its own errors, so a failed total does not turn a finished
    // removal into false.
    if (self && screen) co_await refreshDocumentTotal(self, screen);
    co_return true;
}
