/*
 * Turns an accepted scan into one write batch, whether it comes straight from the user or from the
 * device's offline queue. saveScannedTransaction picks the road: online it goes through
 * postTransactionOnline, offline queueScan stores it, and syncQueuedTransaction posts a stored
 * entry later. Both posting roads fill a ScanWrite and hand it to commitScan, so a rule of the
 * write belongs there and a difference between the roads belongs in the ScanWrite. commitScan
 * takes the line's turn, reads, builds the batch, sends it and then gives the turn back. Failures
 * come out as a text online and as a ReplayOutcome in a replay.
 */
#include "transaction_poster.h"

#include <QPointer>
#include <QWidget>
#include <cmath>
#include <limits>

#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/local_time.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "line_turns.h"
#include "scan_handler.h"
#include "session/activity_log_entry.h"
#include "session/collections.h"
#include "session/field_reader.h"
#include "session/inventory_controller.h"
#include "session/notification_service.h"
#include "session/provided_models.h"
#include "session/records.h"
#include "session/session_model.h"

namespace {

const QString kUndefinedCategory = QStringLiteral("Tanımsız");
const QString kScanLogAction = QStringLiteral("Barkod Okutma");
const QString kReplayLogAction = QStringLiteral("Barkod Okutma (Çevrimdışı Sync)");
constexpr qint64 kLowStockAlertEveryMs = 60LL * 60 * 1000;

// The maps are made here, outside the coroutines (GCC 12 cannot build
// braced maps inside a coroutine body).
QVariantMap lineRaise(const QString& now)
{
    // tarih is overwritten along with the raise, so a line carries the time of its latest scan,
    // not of its first.
    return {{QStringLiteral("miktar"), FieldValue::increment(qint64(1))}, {QStringLiteral("tarih"), now}};
}

QVariantMap newLine(const ScanWrite& scan, const QDateTime& now)
{
    // Only the first scan of a line comes here; later ones go through lineRaise, which touches
    // just the quantity and the time. Return reason, photo and target warehouse therefore stay
    // those of the first scan.
    TransactionRecord line;
    line.barkod = scan.code;
    line.urun = scan.name;
    line.islem = scan.type;
    line.evrak = scan.document;
    line.depo = scan.warehouse;
    line.miktar = 1;
    line.tarih = now;
    line.uid = scan.companyId;
    line.kaydeden = scan.recorder;
    line.iadeSebebi = scan.returnReason;
    line.gorselYolu = scan.photoUrl;
    line.hamBarkod = scan.code;
    line.hedefDepo = scan.targetWarehouse;
    return transactionToMap(line);
}

QVariantMap stockMove(qint64 delta) { return {{QStringLiteral("stok"), FieldValue::increment(delta)}}; }

QVariantMap undefinedProduct(const ScanWrite& scan, qint64 delta)
{
    // The stock is an increment even for a new product: with the merge in commitScan, two devices
    // that create the same placeholder at once add their moves, 1 and 1 to 2, instead of the later
    // one resetting it to 1.
    return {{QStringLiteral("kod"), scan.code},
            {QStringLiteral("ad"), scan.name.isEmpty() ? scan.code : scan.name},
            {QStringLiteral("kat"), kUndefinedCategory},
            {QStringLiteral("uid"), scan.companyId},
            {QStringLiteral("stok"), FieldValue::increment(delta)}};
}

QVariantMap scanLog(const ScanWrite& scan, const QDateTime& now)
{
    ActivityLogEntry entry;
    entry.islem = scan.logAction;
    entry.detay = scan.name + QStringLiteral(" (") + scan.code + QStringLiteral(") - Evrak: ") + scan.document;
    entry.kullanici = scan.logUser;
    entry.uid = scan.companyId;
    entry.zaman = now;
    return activityLogEntryToMap(entry);
}

QVariantMap lowStockStamp() { return {{QStringLiteral("lastLowStockAlertAt"), localIsoNow()}}; }

Query lineQuery(const CloudDatabase& db, const ScanWrite& scan)
{
    // At most one line comes back, and its presence decides between raising and adding. With a
    // recorder set, a line of the same code written by somebody else does not match, so this
    // recorder gets a separate line.
    Query q = db.collection(collections::kLines)
                  .where(QStringLiteral("uid"), QStringLiteral("=="), scan.companyId)
                  .where(QStringLiteral("evrak"), QStringLiteral("=="), scan.document)
                  .where(QStringLiteral("barkod"), QStringLiteral("=="), scan.code)
                  .where(QStringLiteral("islem"), QStringLiteral("=="), scan.type);
    if (scan.lineRecorder) q = q.where(QStringLiteral("kaydeden"), QStringLiteral("=="), *scan.lineRecorder);
    return q.limit(1);
}

bool isProcessTypeKey(const QString& type)
{
    return type == process_type::kCount || type == process_type::kPurchase || type == process_type::kShipment
           || type == process_type::kReturn;
}

bool isUnreachable(const QString& code)
{
    return code == error_codes::kUnavailable || code == error_codes::kNetworkRequestFailed;
}

// The replay's values; empty when the entry cannot be replayed, with why.
std::optional<ScanWrite> replayOf(const QueuedTransaction& entry, QString* why)
{
    const QString code = cleanScanText(entry.barkod);
    if (entry.companyId.isEmpty() || code.isEmpty()) {
        *why = QStringLiteral("no company or no code");
        return std::nullopt;
    }
    // What a typed scan could never be is not posted either.
    if (!isScanText(code) || !isProcessTypeKey(entry.formSecilenIslem)) {
        *why = QStringLiteral("not a scan of this system (code %1, type %2)").arg(code, entry.formSecilenIslem);
        return std::nullopt;
    }
    ScanWrite scan;
    scan.companyId = entry.companyId;
    scan.document = entry.aktifEvrak;
    scan.warehouse = entry.aktifDepo;
    scan.code = code;
    scan.type = entry.formSecilenIslem;
    scan.name = entry.urunAdi;
    scan.productId = entry.urunIdForLog;
    scan.returnReason = entry.iadeSebebi;
    scan.photoUrl = entry.gorsel;
    // The fallback is taken only when hedefDepo is absent; one that is present but empty stays
    // empty.
    scan.targetWarehouse = entry.hedefDepo.value_or(entry.targetDefDpo);
    scan.recorder = entry.userEmail.toLower();
    scan.staff = roles::isRecordsStaff(entry.userRole);
    scan.lineRecorder = entry.userEmail;
    scan.logAction = kReplayLogAction;
    scan.logUser = entry.userEmail;
    // The id depends on the queue entry alone: a queueId of "a1" gives "offline-a1" on every
    // attempt, so a second post of the same entry collides with the first.
    scan.logId = QString::fromLatin1(kReplayLogPrefix) + entry.queueId;
    return scan;
}

} // namespace

QCoro::Task<void> commitScan(ScanWrite scan, ScanMessageAction message, CloudDatabase db)
{
    // Writes of one line on this device take turns, whichever road they
    // come by, so that two never both add the line.
    const QString turnRecorder = scan.staff ? scan.recorder : QString();
    // The key must cover the lines the query below can match. Staff match only their own lines, so
    // each staff recorder has a separate turn; the others can match anybody's line and share one
    // turn under an empty recorder.
    LineTurns::Turn turn = co_await LineTurns::instance().acquire(
        lineTurnKey(db.app(), scan.companyId, scan.document, scan.code, scan.type, turnRecorder));

    const QuerySnapshot existing = co_await lineQuery(db, scan).get();
    const bool outgoing = isOutgoingType(scan.type);
    const QDateTime now = QDateTime::currentDateTime();
    WriteBatch batch = db.batch();
    // The log entry first: a replay's create-only entry decides the batch's
    // error when the scan was already posted.
    if (scan.logId)
        batch.create(db.collection(collections::kLogs).doc(*scan.logId), scanLog(scan, now));
    else
        batch.set(db.collection(collections::kLogs).doc(), scanLog(scan, now));
    if (!existing.empty()) {
        const DocumentSnapshot& line = existing.docs.first();
        // The stored quantity is raised by the database: a scan posted
        // meanwhile by another device still counts. The read value only
        // tells the user where the line stands.
        batch.update(db.collection(collections::kLines).doc(line.id), lineRaise(localIsoText(now)));
        const qint64 shown = wholeNumberOr(line.get(QStringLiteral("miktar")), 1) + 1;
        if (message)
            message(scan.name + QStringLiteral(" - Miktar güncellendi: ") + QString::number(shown),
                    StatusColors::warning(), kUpdatedLineMessageMs);
    } else {
        batch.set(db.collection(collections::kLines).doc(), newLine(scan, now));
    }

    const qint64 delta = outgoing ? -1 : 1;
    // A known id saves the look-up. Without one the code is searched again, which also finds a
    // product added while the scan sat in the queue. When nothing is found for a staff scan, the
    // batch holds just the line and the log entry.
    if (scan.productId) {
        batch.update(db.collection(collections::kProducts).doc(*scan.productId), stockMove(delta));
    } else {
        const QuerySnapshot product = co_await db.collection(collections::kProducts)
                                          .where(QStringLiteral("uid"), QStringLiteral("=="), scan.companyId)
                                          .where(QStringLiteral("kod"), QStringLiteral("=="), scan.code)
                                          .limit(1)
                                          .get();
        if (!product.empty()) {
            batch.update(db.collection(collections::kProducts).doc(product.docs.first().id), stockMove(delta));
        } else if (!scan.staff) {
            // Created only when missing: a product already stored under
            // that id (a placeholder whose code was edited since) keeps
            // what it holds.
            const DocumentReference placeholder =
                db.collection(collections::kProducts).doc(autoProductId(scan.companyId, scan.code));
            // When the id is already taken, this scan moves no stock; its line and log entry still
            // go out with the batch.
            if (!(co_await placeholder.get()).exists)
                batch.set(placeholder, undefinedProduct(scan, delta), SetOptions::merge());
        }
    }

    // Sent now; the next write of this line may read once it is on its way.
    QCoro::Task<void> commit = batch.commit();
    turn.release();
    co_await std::move(commit);

    // Runs after the commit so that the stock it reads includes this scan. checkLowStock keeps its
    // failures to itself; if one got out, the caller would report a scan as failed that is already
    // stored.
    if (outgoing && scan.productId) co_await checkLowStock(scan.code, scan.companyId, scan.name, *scan.productId, db);
}

QCoro::Task<std::optional<QString>> postTransactionOnline(ScanPost post, ScanMessageAction message, CloudDatabase db)
{
    if (!post.profile) co_return translate(QStringLiteral("err_unknown"));
    const bool staff = roles::isRecordsStaff(post.profile->role);
    const QString recorder = recordingEmail(post.account, post.profile);
    if (staff && recorder.isEmpty()) co_return translate(QStringLiteral("err_session_invalid"));

    ScanWrite scan;
    scan.companyId = post.profile->companyId;
    scan.document = post.document;
    scan.warehouse = post.warehouse;
    scan.code = post.code;
    scan.type = post.type;
    scan.name = post.name;
    scan.productId = post.productId;
    scan.returnReason = post.returnReason;
    scan.photoUrl = post.photoUrl;
    scan.targetWarehouse = post.targetWarehouse;
    scan.recorder = recorder;
    scan.staff = staff;
    // For other roles the filter stays unset, and a line recorded by anyone is raised. logId stays
    // unset on this road, so commitScan takes a new log document for each scan.
    if (staff) scan.lineRecorder = recorder;
    scan.logAction = kScanLogAction;
    scan.logUser = post.account && !post.account->email.isEmpty() ? post.account->email : QStringLiteral("User");
    try {
        co_await commitScan(scan, message, db);
        co_return std::nullopt;
    } catch (const std::exception& e) {
        co_return permissionErrorText(e);
    }
}

QCoro::Task<ReplayOutcome> syncQueuedTransaction(QueuedTransaction entry, CloudDatabase db)
{
    QString why;
    const std::optional<ScanWrite> scan = replayOf(entry, &why);
    if (!scan) {
        devLog(QStringLiteral("Offline queue sync error: ") + why);
        co_return ReplayOutcome::Failed;
    }
    const ScanMessageAction noMessage; // a replay tells nobody of the raised quantity
    try {
        co_await commitScan(*scan, noMessage, db);
        co_return ReplayOutcome::Posted;
    } catch (const CloudException& e) {
        // The entry's log document exists, so an earlier attempt was committed even if its answer
        // never arrived. This batch changed nothing, and the stock is not moved a second time.
        if (e.code() == error_codes::kAlreadyExists) co_return ReplayOutcome::AlreadyPosted;
        devLog(QStringLiteral("Offline queue sync error: ") + e.text());
        co_return isUnreachable(e.code()) ? ReplayOutcome::Unreachable : ReplayOutcome::Failed;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Offline queue sync error: ") + errorText(e));
        co_return ReplayOutcome::Failed;
    }
}

namespace {

QCoro::Task<void> queueScan(QPointer<InventoryController> self, const SessionModel* session, QString code, QString name,
                            std::optional<QString> productId, std::optional<QString> returnReason,
                            std::optional<QString> photoUrl)
{
    // The controller and the session are read into the entry before the first suspension, so a
    // process changed while the store is busy does not alter what is queued. Do not use the
    // profile reference after the await: nothing here keeps the session alive.
    const std::optional<UserRecord>& profile = session->profile();
    QueuedTransaction entry;
    entry.barkod = code;
    entry.urunAdi = name;
    entry.urunIdForLog = productId;
    entry.formSecilenIslem = self->processType;
    entry.aktifEvrak = self->activeDocument;
    entry.aktifDepo = self->activeWarehouse;
    entry.targetDefDpo = self->targetWarehouseInput->text();
    entry.companyId = profile ? profile->companyId : QString();
    entry.userEmail = recordingEmail(self->currentUser, profile);
    entry.userRole = profile ? profile->role : QString();
    entry.iadeSebebi = returnReason;
    entry.gorsel = photoUrl;
    std::optional<QueuedScanKey> unlessQueued;
    // With duplicates blocked, the key names what counts as the same scan: code, company, document
    // and process type, plus the recorder for staff. Two staff members scanning one code on one
    // document thus have different keys.
    if (self->blockDuplicates) {
        const bool staff = profile && roles::isRecordsStaff(profile->role);
        unlessQueued = QueuedScanKey{code, entry.companyId, entry.aktifEvrak, entry.formSecilenIslem,
                                     staff ? std::optional<QString>(entry.userEmail) : std::nullopt};
    }
    // The duplicate test and the append are one step of the device's store.
    const OfflineTransactionQueue::Enqueued queued = co_await self->offlineQueue->enqueue(entry, unlessQueued);
    if (!self) co_return;
    if (queued.duplicate)
        self->showMessage(translate(QStringLiteral("error_dup")), StatusColors::error(), kRefusalMessageMs);
    else
        self->showMessage(translate(QStringLiteral("offline_queue_saved")), StatusColors::warning(), kQueuedMessageMs);
}

} // namespace

QCoro::Task<void> saveScannedTransaction(InventoryController* controller, QWidget* context, QString code, QString name,
                                         std::optional<QString> productId, std::optional<QString> returnReason,
                                         std::optional<QString> photoUrl)
{
    QPointer<InventoryController> self(controller);
    // The context and the session are used only before the first await, since the widget may be
    // closed while the save is still running.
    const SessionModel* session = context ? sessionModelOf(context) : nullptr;
    if (!self || !session) co_return;

    if (!self->isOnline()) {
        co_await queueScan(self, session, code, name, productId, returnReason, photoUrl);
        co_return;
    }

    ScanPost post;
    post.warehouse = self->activeWarehouse;
    post.document = self->activeDocument;
    post.profile = session->profile();
    post.code = code;
    post.account = self->currentUser;
    post.type = self->processType;
    post.photoUrl = photoUrl;
    post.returnReason = returnReason;
    post.targetWarehouse = self->targetWarehouseInput->text();
    post.name = name;
    post.productId = productId;
    // Holds the QPointer and not the raw pointer, because commitScan calls this after its reads,
    // when the controller may be gone.
    const ScanMessageAction message = [self](const QString& text, std::optional<QColor> color, int durationMs) {
        if (self) self->showMessage(text, color, durationMs);
    };

    const std::optional<QString> failure = co_await postTransactionOnline(post, message);
    if (!self) co_return;
    if (failure) {
        self->showMessage(*failure, StatusColors::error(), kSaveFailedMessageMs);
        co_return;
    }
    // Goes up by one per scan, whether the line was added or raised, so it follows the pieces and
    // not the lines. A queued scan has returned earlier and is not counted here.
    self->documentTotal += 1;
    self->notify(); // nothing once disposed
}

QCoro::Task<void> checkLowStock(QString code, QString companyId, QString name, QString productId, CloudDatabase db)
{
    try {
        const DocumentReference ref = db.collection(collections::kProducts).doc(productId);
        const DocumentSnapshot product = co_await ref.get();
        if (!product.exists) co_return;
        const QVariant minValue = product.get(QStringLiteral("minStok"));
        // The smallest qint64 marks a minimum that is missing or not a number, because 0 is a
        // minimum a product may really have. Without a minimum there is no alert.
        const qint64 unset = std::numeric_limits<qint64>::min();
        const qint64 minimum = wholeNumberOr(minValue, unset);
        if (minimum == unset) co_return;
        const qint64 stock = wholeNumberOr(product.get(QStringLiteral("stok")), 0);
        // With a minimum of 5, a stock of 6 returns here, while 5 or less goes on to the alert.
        if (minimum < stock) co_return;

        const QVariant stamp = product.get(QStringLiteral("lastLowStockAlertAt"));
        // The stamp may be written with or without milliseconds; one that cannot be read counts as
        // no earlier alert. An alert sent 59 minutes ago keeps this one back, one sent exactly 60
        // minutes ago does not.
        if (stamp.typeId() == QMetaType::QString) {
            QDateTime last = QDateTime::fromString(stamp.toString(), Qt::ISODateWithMs);
            if (!last.isValid()) last = QDateTime::fromString(stamp.toString(), Qt::ISODate);
            if (last.isValid() && last.msecsTo(QDateTime::currentDateTime()) < kLowStockAlertEveryMs) co_return;
        }

        const QString text = name + QStringLiteral(" (") + code + QStringLiteral(") stoku minimum seviyede: ")
                             + QString::number(stock) + QStringLiteral(" adet (min: ") + QString::number(minimum)
                             + QStringLiteral(")");
        const std::optional<QString> failure = co_await NotificationService(db).sendNotification(
            companyId, notification_kinds::kLowStock, QStringLiteral("⚠️ Düşük Stok Uyarısı"), text,
            QStringLiteral("Sistem"));
        // Stamped only once the alert is out: a failed one is tried again by
        // the next scan instead of staying silent for an hour.
        if (failure) {
            devLog(QStringLiteral("Min stok kontrol hatası: ") + *failure);
            co_return;
        }
        co_await ref.update(lowStockStamp());
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Min stok kontrol hatası: ") + errorText(e));
    }
}
