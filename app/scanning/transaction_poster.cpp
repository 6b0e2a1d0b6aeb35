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
constexpr qint64 kLowStockAlertEveryMs = 60LL * 60 * 1000;

// The maps are made here, outside the coroutines (GCC 12 cannot build
// braced maps inside a coroutine body).
QVariantMap lineRaise(const QString& now)
{
    return {{QStringLiteral("miktar"), FieldValue::increment(qint64(1))}, {QStringLiteral("tarih"), now}};
}

QVariantMap newLine(const ScanPost& post, const QString& companyId, const QString& recorder, const QDateTime& now)
{
    TransactionRecord line;
    line.barkod = post.code;
    line.urun = post.name;
    line.islem = post.type;
    line.evrak = post.document;
    line.depo = post.warehouse;
    line.miktar = 1;
    line.tarih = now;
    line.uid = companyId;
    line.kaydeden = recorder;
    line.iadeSebebi = post.returnReason;
    line.gorselYolu = post.photoUrl;
    line.hamBarkod = post.code;
    line.hedefDepo = post.targetWarehouse;
    return transactionToMap(line);
}

QVariantMap stockMove(qint64 delta) { return {{QStringLiteral("stok"), FieldValue::increment(delta)}}; }

QVariantMap undefinedProduct(const ScanPost& post, const QString& companyId, qint64 delta)
{
    return {{QStringLiteral("kod"), post.code},
            {QStringLiteral("ad"), post.name.isEmpty() ? post.code : post.name},
            {QStringLiteral("kat"), kUndefinedCategory},
            {QStringLiteral("uid"), companyId},
            {QStringLiteral("stok"), FieldValue::increment(delta)}};
}

QVariantMap scanLog(const ScanPost& post, const QString& companyId, const QDateTime& now)
{
    ActivityLogEntry entry;
    entry.islem = QStringLiteral("Barkod Okutma");
    entry.detay = post.name + QStringLiteral(" (") + post.code + QStringLiteral(") - Evrak: ") + post.document;
    entry.kullanici = post.account && !post.account->email.isEmpty() ? post.account->email : QStringLiteral("User");
    entry.uid = companyId;
    entry.zaman = now;
    return activityLogEntryToMap(entry);
}

QVariantMap lowStockStamp() { return {{QStringLiteral("lastLowStockAlertAt"), localIsoNow()}}; }

Query lineQuery(const CloudDatabase& db, const ScanPost& post, const QString& companyId, const QString& staffRecorder)
{
    Query q = db.collection(collections::kLines)
                  .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
                  .where(QStringLiteral("evrak"), QStringLiteral("=="), post.document)
                  .where(QStringLiteral("barkod"), QStringLiteral("=="), post.code)
                  .where(QStringLiteral("islem"), QStringLiteral("=="), post.type);
    if (!staffRecorder.isEmpty()) q = q.where(QStringLiteral("kaydeden"), QStringLiteral("=="), staffRecorder);
    return q.limit(1);
}

} // namespace

QString recordingEmail(const std::optional<AuthUser>& account, const std::optional<UserRecord>& profile)
{
    if (account && !account->email.isEmpty()) return account->email.toLower();
    if (profile) return profile->email.toLower();
    return QString();
}

QCoro::Task<std::optional<QString>> postTransactionOnline(ScanPost post, ScanMessageAction message, CloudDatabase db)
{
    if (!post.profile) co_return translate(QStringLiteral("err_unknown"));
    const QString companyId = post.profile->companyId;
    const bool staff = roles::isRecordsStaff(post.profile->role);
    const QString recorder = recordingEmail(post.account, post.profile);
    if (staff && recorder.isEmpty()) co_return translate(QStringLiteral("err_session_invalid"));
    const QString staffRecorder = staff ? recorder : QString();

    try {
        LineTurns::Turn turn = co_await LineTurns::instance().acquire(
            lineTurnKey(db.app(), companyId, post.document, post.code, post.type, staffRecorder));

        const QuerySnapshot existing = co_await lineQuery(db, post, companyId, staffRecorder).get();
        const bool outgoing = isOutgoingType(post.type);
        const QDateTime now = QDateTime::currentDateTime();
        WriteBatch batch = db.batch();
        if (!existing.empty()) {
            const DocumentSnapshot& line = existing.docs.first();
            // The stored quantity is raised by the database: a scan posted
            // meanwhile by another device still counts. The read value only
            // tells the user where the line stands.
            batch.update(db.collection(collections::kLines).doc(line.id), lineRaise(localIsoText(now)));
            const qint64 shown = wholeNumberOr(line.get(QStringLiteral("miktar")), 1) + 1;
            if (message)
                message(post.name + QStringLiteral(" - Miktar güncellendi: ") + QString::number(shown),
                        StatusColors::warning(), kUpdatedLineMessageMs);
        } else {
            batch.set(db.collection(collections::kLines).doc(), newLine(post, companyId, recorder, now));
        }

        const qint64 delta = outgoing ? -1 : 1;
        if (post.productId) {
            batch.update(db.collection(collections::kProducts).doc(*post.productId), stockMove(delta));
        } else {
            const QuerySnapshot product = co_await db.collection(collections::kProducts)
                                              .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
                                              .where(QStringLiteral("kod"), QStringLiteral("=="), post.code)
                                              .limit(1)
                                              .get();
            if (!product.empty()) {
                batch.update(db.collection(collections::kProducts).doc(product.docs.first().id), stockMove(delta));
            } else if (!staff) {
                // Created only when missing: a product already stored under
                // that id (a placeholder whose code was edited since) keeps
                // what it holds.
                const DocumentReference placeholder =
                    db.collection(collections::kProducts).doc(autoProductId(companyId, post.code));
                if (!(co_await placeholder.get()).exists)
                    batch.set(placeholder, undefinedProduct(post, companyId, delta), SetOptions::merge());
            }
        }
        batch.set(db.collection(collections::kLogs).doc(), scanLog(post, companyId, now));

        // Sent now; the next post of this line may read once it is on its way.
        QCoro::Task<void> commit = batch.commit();
        turn.release();
        co_await std::move(commit);

        if (outgoing && post.productId) co_await checkLowStock(post.code, companyId, post.name, *post.productId, db);
        co_return std::nullopt;
    } catch (const std::exception& e) {
        co_return permissionErrorText(e);
    }
}

QCoro::Task<void> saveScannedTransaction(InventoryController* controller, QWidget* context, QString code, QString name,
                                         std::optional<QString> productId, std::optional<QString> returnReason,
                                         std::optional<QString> photoUrl)
{
    QPointer<InventoryController> self(controller);
    const SessionModel* session = context ? sessionModelOf(context) : nullptr;
    if (!self || !session) co_return;

    // Until scans can wait on the device for the connection, every scan is
    // posted at once, whatever the connection.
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
    const ScanMessageAction message = [self](const QString& text, std::optional<QColor> color, int durationMs) {
        if (self) self->showMessage(text, color, durationMs);
    };

    const std::optional<QString> failure = co_await postTransactionOnline(post, message);
    if (!self) co_return;
    if (failure) {
        self->showMessage(*failure, StatusColors::error(), kSaveFailedMessageMs);
        co_return;
    }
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
        const qint64 unset = std::numeric_limits<qint64>::min();
        const qint64 minimum = wholeNumberOr(minValue, unset);
        if (minimum == unset) co_return;
        const qint64 stock = wholeNumberOr(product.get(QStringLiteral("stok")), 0);
        if (minimum < stock) co_return;

        const QVariant stamp = product.get(QStringLiteral("lastLowStockAlertAt"));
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
