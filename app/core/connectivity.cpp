/*
 * Reports whether the device is online, by a single check or through watchers. Watchers join one
 * shared event stream, which passes each event to those still registered. Starting a watcher also
 * launches a separate check for its first answer, and a generation number discards answers that
 * belong to an earlier start.
 */
#include "connectivity.h"

#include <QPointer>
#include <vector>

#include "app_context.h"
#include "async.h"
#include "cloud_call.h"
#include "dev_log.h"
#include "engine/event_channel.h"
#include "protocol/connectivity_protocol.h"

namespace {

using namespace connectivity_protocol;

QStringList kindsOf(const QVariant& value)
{
    QStringList out;
    for (const QVariant& v : value.toList()) out << v.toString();
    return out;
}

// The plug-in's one status stream, shared by the watchers: opened by the
// first watcher, closed by the last. Opened again when the app's messenger
// has changed since (a new engine).
class SharedStream {
public:
    static SharedStream& instance()
    {
        static SharedStream stream;
        return stream;
    }

    void join(ConnectivityWatcher* watcher)
    {
        watchers_.push_back(watcher);
        BinaryMessenger* messenger = AppContext::instance().messenger;
        // A live stream on the same messenger is reused; otherwise the old subscription is
        // cancelled before a new one is opened.
        if (subscription_.active() && messenger == messenger_) return;
        subscription_.cancel();
        messenger_ = messenger;
        if (!messenger_) {
            devLog(QStringLiteral("Bağlantı izleme hatası: the engine's channels are not available"));
            // The watcher stays registered, so a later join that finds a messenger opens the
            // stream for it too.
            return;
        }
        subscription_ =
            EventChannel(messenger_, QString::fromLatin1(plugin_channels::kConnectivityStatus))
                .listen(
                    QVariant(), [this](const QVariant& event) { deliver(kindsOf(event)); },
                    [](const MethodError& error) {
                        devLog(QStringLiteral("Bağlantı izleme hatası: [%1] %2").arg(error.code, error.message));
                    });
    }

    void leave(ConnectivityWatcher* watcher)
    {
        std::erase(watchers_, watcher);
        if (watchers_.empty()) {
            subscription_.cancel();
            messenger_ = nullptr;
        }
    }

private:
    void deliver(const QStringList& kinds)
    {
        // A watcher may stop (and leave) inside its own action.
        const std::vector<ConnectivityWatcher*> now = watchers_;
        // Iterates over the copy but checks the live list before each call, since an action may
        // also stop or destroy another watcher, leaving its pointer in the copy dangling.
        for (ConnectivityWatcher* w : now)
            if (std::find(watchers_.begin(), watchers_.end(), w) != watchers_.end()) w->deliver(kinds);
    }

    std::vector<ConnectivityWatcher*> watchers_;
    BinaryMessenger* messenger_ = nullptr;
    EventSubscription subscription_;
};

} // namespace

bool isOnlineKinds(const QStringList& kinds) { return isOnline(kinds); }

QCoro::Task<QStringList> checkConnectivity()
{
    BinaryMessenger* messenger = AppContext::instance().messenger;
    if (!messenger)
        throw CloudException(kPlugin, error_codes::kUnavailable,
                             QStringLiteral("The engine's channels are not available."));
    MethodChannel channel(messenger, QString::fromLatin1(plugin_channels::kConnectivity));
    co_return kindsOf(co_await callChannel(channel, kCheck, QVariant(), kPlugin));
}

ConnectivityWatcher::ConnectivityWatcher(QObject* parent) : QObject(parent) {}

ConnectivityWatcher::~ConnectivityWatcher() { stop(); }

void ConnectivityWatcher::start(FirstAction first, ChangeAction change)
{
    stop();
    first_ = std::move(first);
    change_ = std::move(change);
    watching_ = true;
    // Joined before the first check is sent, so changes during the check are not missed.
    SharedStream::instance().join(this);
    startDetached(askFirst(++generation_));
}

void ConnectivityWatcher::stop()
{
    if (!watching_) return;
    watching_ = false;
    // Makes a pending first check stale. Start gives generation 1, stop makes it 2 and the next
    // start 3, so an answer for 1 is dropped.
    ++generation_;
    SharedStream::instance().leave(this);
    first_ = {};
    change_ = {};
}

void ConnectivityWatcher::deliver(const QStringList& kinds)
{
    if (!watching_) return;
    // Taken before the update so the action learns the earlier state. As online_ begins true, a
    // first event of "none" gives change(false, false), and a following "wifi" gives change(true,
    // true).
    const bool previous = online_;
    online_ = isOnline(kinds);
    if (change_) change_(online_, !previous);
}

QCoro::Task<void> ConnectivityWatcher::askFirst(quint64 generation)
{
    // The watcher can be destroyed while the check is awaited, so members are reached through this
    // pointer afterwards.
    QPointer<ConnectivityWatcher> self(this);
    QStringList kinds;
    try {
        kinds = co_await checkConnectivity();
    } catch (const CloudException& e) {
        devLog(QStringLiteral("Bağlantı kontrol hatası: ") + e.text());
        // A failed check leaves online_ unchanged and the first action uncalled; the stream
        // continues to report changes.
        co_return;
    }
    if (!self || !self->watching_ || self->generation_ != generation) co_return;
    self->online_ = isOnline(kinds);
    if (self->first_) self->first_(self->online_);
}
