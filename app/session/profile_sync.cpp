/*
 * Brings the user's profile into the session model and keeps it current. startHomeProfile() loads
 * it once through loadUserProfile(), then opens the live sync, whose snapshots pass through
 * applySyncSnapshot(). Both paths set the profile first and the company name second; staff take
 * that name from their administrator's document, which CompanyAdminCache holds for a while. The
 * model and controller may be destroyed during an await, so they are held in QPointer and checked
 * again afterwards.
 */
#include "profile_sync.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QTimer>

#include "collections.h"
#include "core/async.h"
#include "core/cloud_database.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/resubscribing_listener.h"
#include "field_reader.h"
#include "inventory_controller.h"
#include "session_model.h"

namespace {

const QString kDefaultCompany = QStringLiteral("KORVANE");
constexpr int kProfileReadDelayMs = 100;

CollectionReference users() { return CloudDatabase::instance().collection(collections::kUsers); }

UserRecord recordFrom(const DocumentSnapshot& doc)
{
    QString why;
    std::optional<UserRecord> record = userRecordFromDocument(doc.data, doc.id, &why);
    // A document that does not fit becomes an exception, so both callers handle it in the same
    // catch as their other failures.
    if (!record) throw CloudException(CloudDatabase::pluginName(), error_codes::kInvalidArgument, why);
    return *record;
}

// One snapshot of the sync: the record, then (staff) the cached
// administrator document, then the model.
QCoro::Task<void> applySyncSnapshot(DocumentSnapshot doc, QPointer<SessionModel> session,
                                    std::function<void()> onChange)
{
    UserRecord record;
    try {
        record = recordFrom(doc);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Profil sync hatası: ") + errorText(e));
        co_return; // the last profile stays
    }
    if (!session) co_return;
    session->setProfile(record);
    std::optional<QVariantMap> admin;
    if (roles::isCompanyStaff(record.role)) {
        try {
            admin = co_await companyAdminCache(record.companyId);
        } catch (const std::exception& e) {
            // A failed administrator read does not stop the snapshot: admin stays empty, the
            // company name is left as it was, and onChange still runs.
            devLog(QStringLiteral("Profil sync hatası: ") + errorText(e));
        }
    }
    // The model may have gone during the await above, so the earlier check no longer counts.
    if (!session) co_return;
    applyCompanyFromProfile(*session, record, admin);
    if (onChange) onChange();
}

} // namespace

CompanyAdminCache& CompanyAdminCache::instance()
{
    static CompanyAdminCache cache;
    return cache;
}

void CompanyAdminCache::reset()
{
    // Without fields no entry counts as fresh, so the next get() asks the server.
    fields_.reset();
    companyId_.clear();
    readAt_ = {};
}

QCoro::Task<std::optional<QVariantMap>> CompanyAdminCache::get(QString companyId, bool forceRefresh)
{
    // The entry serves one company at a time: asking for another company id misses, and the answer
    // then replaces what was stored.
    const bool fresh = fields_ && companyId_ == companyId && now() - readAt_ < kLife;
    // Copied: this compiler moves from a member named in co_return.
    std::optional<QVariantMap> cached = fields_;
    if (!forceRefresh && fresh) co_return cached;
    // A named query: it must outlive the call.
    const Query admin = users()
                            .where(QStringLiteral("companyId"), QStringLiteral("=="), companyId)
                            .where(QStringLiteral("role"), QStringLiteral("=="), QStringLiteral("admin"))
                            .limit(1);
    // If this throws, the stored entry is untouched, since it is written only after a document has
    // been found.
    const QuerySnapshot found = co_await admin.get(Source::Server);
    if (found.empty()) co_return std::nullopt;
    fields_ = found.docs.first().data;
    companyId_ = companyId;
    readAt_ = now();
    cached = fields_;
    co_return cached;
}

void applyCompanyFromAdminDoc(SessionModel& session, const QVariantMap& adminDocument)
{
    // An administrator document without a name still sets one, the default; only a missing
    // document leaves the name alone.
    session.setCompanyName(
        FieldReader(adminDocument, FieldMode::Lenient).text(QStringLiteral("companyName")).value_or(kDefaultCompany));
}

void applyCompanyFromProfile(SessionModel& session, const UserRecord& record,
                             const std::optional<QVariantMap>& adminDocument)
{
    if (!roles::isCompanyStaff(record.role)) {
        session.setCompanyName(record.companyName.value_or(kDefaultCompany));
        return;
    }
    // Staff without an administrator document keep the name the session already shows, rather than
    // falling back to their own or the default.
    if (adminDocument) applyCompanyFromAdminDoc(session, *adminDocument);
}

QCoro::Task<std::optional<UserRecord>> loadUserProfile(QString uid, SessionModel* session)
{
    QPointer<SessionModel> model(session);
    try {
        QTimer delay;
        delay.setSingleShot(true);
        delay.start(kProfileReadDelayMs);
        // The timer lives in the coroutine's frame, so it stays alive while the coroutine waits
        // for it.
        co_await qCoro(&delay, &QTimer::timeout);
        const DocumentSnapshot doc = co_await users().doc(uid).get(Source::Server);
        // A null session also ends here, because model is then empty from the start.
        if (!doc.exists || doc.data.isEmpty() || !model) co_return std::nullopt;
        const UserRecord record = recordFrom(doc);
        model->setProfile(record);
        std::optional<QVariantMap> admin;
        // Forces a server read, so a load does not reuse a stored name. Unlike in the sync, a
        // failure here ends the load with none, though the profile has already been set.
        if (roles::isCompanyStaff(record.role)) admin = co_await companyAdminCache(record.companyId, true);
        if (!model) co_return std::nullopt;
        applyCompanyFromProfile(*model, record, admin);
        co_return record;
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Profil yukleme hatasi: ") + errorText(e));
    }
    co_return std::nullopt;
}

void startProfileSync(ResubscribingListener& holder, std::function<void()> onChange, const QString& uid,
                      SessionModel* session)
{
    const DocumentReference ref = users().doc(uid);
    QPointer<SessionModel> model(session);
    QPointer<ResubscribingListener> stream(&holder);
    // The listener gets a function rather than a subscription, so it can open a new one when
    // needed. Everything is captured by value, as the function outlives this call.
    holder.start([ref, model, stream, onChange] {
        return ref.snapshots(
            [model, stream, onChange](const DocumentSnapshot& doc) {
                // Reported before the document is examined: a missing or empty one still proves
                // that the stream works.
                if (stream) stream->succeeded();
                // A missing document is the watchdog's.
                if (!doc.exists || doc.data.isEmpty()) return;
                // The snapshot callback cannot await, so the work runs detached. It holds its own
                // copy of the document and guards the model itself.
                startDetached(applySyncSnapshot(doc, model, onChange));
            },
            [stream](const CloudException& error) {
                devLog(QStringLiteral("Profil sync stream hatası: ") + error.text());
                if (stream) stream->failed();
            });
    });
}

QCoro::Task<void> startHomeProfile(InventoryController* controller, SessionModel* session)
{
    QPointer<InventoryController> self(controller);
    try {
        if (!session || !controller || !controller->currentUser) co_return;
        // Copied before the await, since the controller and its current user may be gone when the
        // load returns.
        const QString uid = controller->currentUser->uid;
        const std::optional<UserRecord> record = co_await loadUserProfile(uid, session);
        // Without a record neither the sync nor the listeners below are started.
        if (!record || !self || self->isDisposed()) co_return;
        self->notify();
        startProfileSync(
            self->profileSync,
            [self] {
                // The sync can report after the controller has gone, so the callback checks it
                // each time.
                if (self) self->notify();
            },
            uid, session);
        self->startNotificationListener(uid);
        if (roles::isShellSuperAdmin(record->role)) self->startRegistrationListener();
        // The callback is optional, so it is tested before the call. It gets the company id of the
        // record just loaded.
        if (roles::isExactAdmin(record->role) && self->onRestartDailyReport)
            self->onRestartDailyReport(record->companyId);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Profil yukleme hatasi: ") + errorText(e));
        if (self) self->notify();
    }
}
