#pragma once
// What the pending-approval screen follows: the account's users document
// (approved, refused or still waiting) and its unread notifications (an
// approval notice, each shown once). Both listeners log a stream error and
// open again, until they are stopped.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include "core/resubscribing_listener.h"
#include "session/user_record.h"

enum class PendingDecision { Wait, Approved, Refused };

// The decision on the account's users document: active (exactly true) with a
// role neither "pending" nor "rejected" is approved; active and "pending"
// waits; anything else is refused. An absent role counts as "pending".
PendingDecision pendingDecision(const QVariantMap& usersDocument);

class PendingApprovalWatch : public QObject {
    Q_OBJECT
public:
    explicit PendingApprovalWatch(QObject* parent = nullptr);

    // Both listeners, for the signed-in account (nothing when nobody is).
    void start();
    void stopUserListener();
    void stopAll();
    bool isWatchingUser() const { return user_.isListening(); }
    bool isWatchingNotifications() const { return notifications_.isListening(); }

signals:
    // Once per watch: the user listener is stopped first. A document the
    // record cannot take is logged and waited past.
    void approved(const UserRecord& profile);
    void refused();
    // An unread "account_approved" notification (marked read without waiting).
    void approvalNotice(const QString& title, const QString& message);

private:
    void onUser(const DocumentSnapshot& snapshot);
    void onNotifications(const QuerySnapshot& snapshot);

    ResubscribingListener user_;
    ResubscribingListener notifications_;
    QSet<QString> shown_;
};

// Leaves the pending screen's session: the user listener stops, the query
// cache empties and the account is signed out. The session ids stay on the
// document and the device, so the next sign-in meets the one-device rule.
QCoro::Task<void> pendingApprovalSignOut(PendingApprovalWatch* watch);
