/*
 * Judges snapshots of the users document in a free function and lets the watchdog act on the
 * verdict. start() settles the device session first and subscribes afterwards. Each snapshot is
 * judged without the device's id; only if that leaves the question open is the store read and the
 * same snapshot judged again. stopped_, loggingOut_ and ended_ are never set back, so a watchdog
 * serves one session, and they are checked again after each wait.
 */
#include "session_watchdog.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include "collections.h"
#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/encrypted_store.h"

namespace {

const QString kDeletedMessage = QStringLiteral("Hesabınız silindiği için oturumunuz sonlandırıldı.");
const QString kDeactivatedMessage = QStringLiteral("Hesabınız pasife alındığı için oturumunuz sonlandırıldı.");

} // namespace

QString sessionEventText(SessionEvent event)
{
    switch (event) {
    case SessionEvent::accountDeleted:
        return QStringLiteral("SessionEvent.accountDeleted");
    case SessionEvent::accountDeactivated:
        return QStringLiteral("SessionEvent.accountDeactivated");
    case SessionEvent::sessionOverridden:
        break;
    }
    return QStringLiteral("SessionEvent.sessionOverridden");
}

SessionVerdict judgeSessionSnapshot(const DocumentSnapshot& snapshot, const std::optional<QString>& storedId,
                                    bool storeRead)
{
    using Kind = SessionVerdict::Kind;
    // Latency compensation shows this device's own write before the commit.
    if (snapshot.metadata.hasPendingWrites) return {};
    // Comes after the test for pending writes, so a state not yet committed cannot end the
    // session.
    if (!snapshot.exists) return {Kind::End, SessionEvent::accountDeleted, kDeletedMessage};
    if (snapshot.data.isEmpty()) return {};
    const QVariant active = snapshot.data.value(QStringLiteral("isActive"));
    // Only a real boolean false ends the session; an absent isActive or the text "false" does not.
    if (active.typeId() == QMetaType::Bool && !active.toBool())
        return {Kind::End, SessionEvent::accountDeactivated, kDeactivatedMessage};
    const QVariant session = snapshot.data.value(QStringLiteral("activeSession"));
    if (!session.isValid() || session.isNull()) return {}; // absent never ends the session
    // Without this step an id not yet read would look like a store that has none, and that counts
    // as another device's session below.
    if (!storeRead) return {Kind::NeedsStoredId, SessionEvent::sessionOverridden, QString()};
    // Another kind of value, "" included, is another id.
    const bool same = session.typeId() == QMetaType::QString && storedId && session.toString() == *storedId;
    if (same) return {};
    return {Kind::End, SessionEvent::sessionOverridden, QString()};
}

SessionWatchdog::SessionWatchdog(DeviceSessionPlace place, QObject* parent) : QObject(parent), place_(std::move(place))
{}

QCoro::Task<void> SessionWatchdog::start(QString uid, OnEnd onEnd)
{
    QPointer<SessionWatchdog> self(this);
    // The coroutine can outlive the watchdog, so it works on its own copy of the place and checks
    // self before touching a member again.
    const DeviceSessionPlace place = place_;
    starting_ = true;
    co_await device_session::startForShell(place, uid);
    if (!self) co_return;
    // Cleared and signalled before the check below, so that a logout waiting for the device
    // session is released even when no watch follows.
    starting_ = false;
    emit deviceSessionSettled();
    if (stopped_ || loggingOut_) co_return;
    watchUserDocument(std::move(onEnd), uid);
}

QCoro::Task<void> SessionWatchdog::waitForDeviceSession()
{
    // Without a start under way there may be no signal to come, so the wait is skipped.
    if (starting_) co_await qCoro(this, &SessionWatchdog::deviceSessionSettled);
}

void SessionWatchdog::watchUserDocument(OnEnd onEnd, QString uid)
{
    if (stopped_) return;
    onEnd_ = std::move(onEnd);
    const DocumentReference ref = place_.database().collection(collections::kUsers).doc(uid);
    QPointer<SessionWatchdog> self(this);
    // The reference is captured by value, so the opener does not depend on this method's locals
    // when it is run again.
    stream_.start([ref, self] {
        return ref.snapshots(
            [self](const DocumentSnapshot& snapshot) {
                if (!self) return;
                self->stream_.succeeded();
                self->onSnapshot(snapshot);
            },
            [self](const CloudException& error) {
                // An error after a stop, a logout or an end is not reported to the stream as a
                // failure.
                if (!self || !self->judging()) return;
                devLog(QStringLiteral("Session watch stream error: ") + error.text());
                self->stream_.failed();
            });
    });
}

void SessionWatchdog::stop()
{
    stopped_ = true;
    stream_.stop();
}

// The subscription stays open; onSnapshot drops what still arrives.
void SessionWatchdog::beginLogout() { loggingOut_ = true; }

void SessionWatchdog::onSnapshot(const DocumentSnapshot& snapshot)
{
    if (!judging()) return;
    // Deletion and deactivation are decided here, without waiting for the store.
    const SessionVerdict verdict = judgeSessionSnapshot(snapshot, std::nullopt, false);
    if (verdict.kind == SessionVerdict::Kind::End) end(verdict);
    if (verdict.kind == SessionVerdict::Kind::NeedsStoredId) startDetached(judgeWithStoredId(snapshot));
}

// The device's id is read for every snapshot that needs it.
QCoro::Task<void> SessionWatchdog::judgeWithStoredId(DocumentSnapshot snapshot)
{
    QPointer<SessionWatchdog> self(this);
    EncryptedStore& store = place_.deviceStore();
    std::optional<QString> storedId;
    try {
        storedId = co_await store.read(device_session::kSessionIdKey);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Session ID okuma hatası: ") + errorText(e));
        co_return; // this snapshot is not judged
    }
    // While the store was read, the watchdog may have been destroyed or stopped, a logout may have
    // begun, or another snapshot may have ended the session.
    if (!self || !judging()) co_return;
    const SessionVerdict verdict = judgeSessionSnapshot(snapshot, storedId, true);
    if (verdict.kind == SessionVerdict::Kind::End) end(verdict);
}

void SessionWatchdog::end(const SessionVerdict& verdict)
{
    if (ended_) return;
    // Set before the callback runs, so that a snapshot or a second judgement arriving during it
    // cannot end the session again.
    ended_ = true;
    stream_.stop();
    if (onEnd_) onEnd_(verdict.event, verdict.message);
}
