/*
 * Follows an account that waits for approval through two live listeners, one on its users document
 * and one on its unread notifications. start() opens both; a snapshot of the document goes through
 * pendingDecision(), and a final answer stops that listener and is emitted as approved or refused.
 * Notifications lead to a notice and never decide. pendingApprovalSignOut() closes the document
 * listener before the account is signed out.
 */
#include "pending_approval_service.h"

#include <QPointer>

#include "core/async.h"
#include "core/cloud_auth.h"
#include "core/dev_log.h"
#include "core/query_cache.h"
#include "session/collections.h"
#include "session/field_reader.h"
#include "session/notification_listeners.h"
#include "session/notification_service.h"
#include "session/sign_out.h"
#include "session/user_record.h"

namespace {

// Runs detached, so the id is a copy and the service lives in the coroutine frame until the call
// is done.
QCoro::Task<void> markRead(QString id)
{
    NotificationService service;
    co_await service.markNotificationRead(id);
}

} // namespace

// isActive is tested before the role and must be a real boolean: a document without it is Refused
// whatever its role. With isActive true, the role "rejected" is Refused, "pending" or no role is
// Wait, and any other role is Approved.
PendingDecision pendingDecision(const QVariantMap& usersDocument)
{
    const QVariant active = usersDocument.value(QStringLiteral("isActive"));
    if (active.typeId() != QMetaType::Bool || !active.toBool()) return PendingDecision::Refused;
    const std::optional<QString> role = FieldReader(usersDocument, FieldMode::Lenient).text(QStringLiteral("role"));
    const QString effective = role.value_or(QStringLiteral("pending"));
    if (effective == QLatin1String("rejected")) return PendingDecision::Refused;
    if (effective == QLatin1String("pending")) return PendingDecision::Wait;
    return PendingDecision::Approved;
}

PendingApprovalWatch::PendingApprovalWatch(QObject* parent) : QObject(parent) {}

void PendingApprovalWatch::start()
{
    const std::optional<AuthUser> account = CloudAuth::instance().currentUser();
    if (!account) return;
    const QString uid = account->uid;
    const DocumentReference ref = CloudDatabase::instance().collection(collections::kUsers).doc(uid);
    user_.start([this, ref] {
        return ref.snapshots(
            [this](const DocumentSnapshot& snapshot) {
                // Reported before onUser(), which may stop this listener.
                user_.succeeded();
                onUser(snapshot);
            },
            [this](const CloudException& error) {
                devLog(QStringLiteral("Onay bekleme stream hatası: ") + error.text());
                user_.failed();
            });
    });
    notifications_.start([this, uid] {
        return unreadNotificationsQuery(uid).snapshots(
            [this](const QuerySnapshot& snapshot) {
                notifications_.succeeded();
                onNotifications(snapshot);
            },
            [this](const CloudException& error) {
                devLog(QStringLiteral("Bildirim stream hatası: ") + error.text());
                notifications_.failed();
            });
    });
}

void PendingApprovalWatch::stopUserListener() { user_.stop(); }

void PendingApprovalWatch::stopAll()
{
    user_.stop();
    notifications_.stop();
}

void PendingApprovalWatch::onUser(const DocumentSnapshot& snapshot)
{
    // An empty document has no isActive and would count as a refusal, so it is skipped.
    if (!snapshot.exists || snapshot.data.isEmpty()) return;
    switch (pendingDecision(snapshot.data)) {
    case PendingDecision::Wait:
        return;
    case PendingDecision::Approved: {
        QString why;
        const std::optional<UserRecord> profile = userRecordFromDocument(snapshot.data, snapshot.id, &why);
        if (!profile) {
            devLog(QStringLiteral("Onay profili okunamadı: ") + why);
            // The listener stays on, so a later snapshot that can be read may still approve.
            return;
        }
        // Stopped before the signal, so a later snapshot cannot bring a second decision.
        user_.stop();
        emit approved(*profile);
        return;
    }
    case PendingDecision::Refused:
        user_.stop();
        emit refused();
        return;
    }
}

void PendingApprovalWatch::onNotifications(const QuerySnapshot& snapshot)
{
    for (const DocumentSnapshot& doc : snapshot.docs) {
        FieldReader fields(doc.data, FieldMode::Lenient);
        if (fields.text(QStringLiteral("type")) != QStringLiteral("account_approved")) continue;
        // A missing isRead counts as unread.
        if (fields.flag(QStringLiteral("isRead")) == true) continue;
        // The mark is not waited for: the next snapshot may still hold it.
        if (shown_.contains(doc.id)) return;
        // Noted before the mark is sent and the signal goes out, so one watch shows a notification
        // once.
        shown_.insert(doc.id);
        startDetached(markRead(doc.id));
        emit approvalNotice(fields.text(QStringLiteral("title")).value_or(QString()),
                            fields.text(QStringLiteral("message")).value_or(QString()));
        return;
    }
}

QCoro::Task<void> pendingApprovalSignOut(PendingApprovalWatch* watch)
{
    // A null watch is accepted. The notification listener is left running here; stopAll() ends it.
    if (watch) watch->stopUserListener();
    clearQueryCache();
    co_await signOutQuietly();
}
