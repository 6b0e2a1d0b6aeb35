#pragma once
// The account's one device session. Its id lives twice: on the account's
// `users` document (activeSession, with lastLoginTime, the server's time of
// the start) and on the device (the encrypted store's "session_id"). Sign-in
// refuses an account whose session is younger than 12 hours; the shell makes
// a fresh one when it opens; the watchdog ends the local session when the
// document names another.
//
// Every step takes the place it works in: the cloud app instance, the
// device's encrypted store and the local clock (tests run a second device in
// one process and move the clock).

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

#include "core/cloud_auth.h"
#include "core/cloud_database.h"

class EncryptedStore;

struct DeviceSessionPlace {
    static constexpr int kRuleTimeoutMs = 10000;

    QString app;                        // empty: the default instance
    EncryptedStore* store = nullptr;    // null: the device's
    std::function<qint64()> localNowUs; // microseconds since the epoch; null: the system clock
    int ruleTimeoutMs = kRuleTimeoutMs; // the rule's read

    CloudAuth& auth() const;
    CloudDatabase database() const;
    EncryptedStore& deviceStore() const;
    qint64 nowUs() const;
};

namespace device_session {

inline const QString kSessionIdKey = QStringLiteral("session_id");
inline constexpr qint64 kHourUs = 3'600'000'000;
inline constexpr int kLockHours = 12;

// A new version-4 UUID as text.
QString newSessionId();

// The one-device rule on the account's users document, as read: true lets
// the sign-in go on. A session held elsewhere locks the account for 12 whole
// hours from lastLoginTime; a login time of another kind counts 13 hours
// old, a missing one (or one ahead of the clock) refuses.
bool ruleAllows(const DocumentSnapshot& usersDocument, qint64 nowUs);

// Reads the document (at most ruleTimeoutMs) and applies the rule. Fails
// open: a failed or late read lets the sign-in go on, with a log line.
QCoro::Task<bool> checkRule(DeviceSessionPlace place, QString uid);

// The sign-in's start: the document first (a failure is only logged), then
// the device (throws CloudException). Gives the new id.
QCoro::Task<QString> startAtSignIn(DeviceSessionPlace place, QString uid);

// The shell's start: the device first, then the document; failures are
// logged, and a failed device write leaves the document alone. The
// document then names an older id and the watchdog ends the session.
QCoro::Task<void> startForShell(DeviceSessionPlace place, QString uid);

// Takes the session over from another device: a new id on the document with
// a "Session Reset" entry in the activity log (failures logged), then on the
// device (throws CloudException). Gives the new id.
QCoro::Task<QString> takeOver(DeviceSessionPlace place, QString uid, QString email);

} // namespace device_session
