#pragma once
// The session watchdog: makes this device the owner of the account's session
// (a fresh device session id, on the device and then on the document), then
// follows the account's users document and ends the local session once the
// document says the account was deleted, switched off, or taken over by
// another device. It ends a session at most once, and judges nothing once
// a logout has begun (the logout deletes activeSession itself).

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/resubscribing_listener.h"
#include "device_session.h"

enum class SessionEvent { accountDeleted, accountDeactivated, sessionOverridden };

// "SessionEvent." followed by the value's name.
QString sessionEventText(SessionEvent event);

struct SessionVerdict {
    enum class Kind {
        Keep,          // nothing to do
        NeedsStoredId, // only the device's id can tell: judge again with it
        End,
    };
    Kind kind = Kind::Keep;
    SessionEvent event = SessionEvent::sessionOverridden;
    QString message;
};

// The judgement of one snapshot of the account's users document. storedId:
// the device's "session_id" once read (none: not read yet, or the store has
// none when readStore is true).
SessionVerdict judgeSessionSnapshot(const DocumentSnapshot& snapshot, const std::optional<QString>& storedId,
                                    bool storeRead);

class SessionWatchdog : public QObject {
    Q_OBJECT
public:
    using OnEnd = std::function<void(SessionEvent event, const QString& message)>;

    explicit SessionWatchdog(DeviceSessionPlace place = {}, QObject* parent = nullptr);

    // startSessionWatch: the shell's device session, then the watch (only
    // once the document has the new id, and not after stop()).
    QCoro::Task<void> start(QString uid, OnEnd onEnd);
    // Listens to users/uid; any earlier subscription goes first.
    void watchUserDocument(OnEnd onEnd, QString uid);
    // stopSessionWatch: no more snapshots, and nothing subscribes later.
    void stop();
    // From here on no snapshot is judged (the logout runs).
    void beginLogout();
    // Waits while the shell's device session start runs (the store may take
    // seconds through the keyring), so that a logout writes last.
    QCoro::Task<void> waitForDeviceSession();

    bool isWatching() const { return stream_.isListening(); }
    bool isStartingDeviceSession() const { return starting_; }
    bool hasEnded() const { return ended_; }

signals:
    void deviceSessionSettled();

private:
    void onSnapshot(const DocumentSnapshot& snapshot);
    QCoro::Task<void> judgeWithStoredId(DocumentSnapshot snapshot);
    void end(const SessionVerdict& verdict);
    bool judging() const { return !stopped_ && !loggingOut_ && !ended_; }

    DeviceSessionPlace place_;
    ResubscribingListener stream_;
    OnEnd onEnd_;
    bool starting_ = false;
    bool stopped_ = false;
    bool loggingOut_ = false;
    bool ended_ = false;
};
