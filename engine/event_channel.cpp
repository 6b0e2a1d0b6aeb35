/*
 * Carries streams of events over a binary messenger, with the plug-in's end and the listener's end
 * both here. A listener installs a message handler under the channel's name and then sends a
 * "listen" call; the stream handler answers it and sends events to the same name through a sink.
 * Each message is a method-channel envelope or a one-byte end marker, and is dropped once the
 * shared subscription state is inactive. The off-thread variant passes messages through a single
 * decoding thread, with large ones parsed beforehand on other threads, and queues the results back
 * to the application's thread.
 */
#include "event_channel.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <future>

namespace {
constexpr char kEndOfStream = 2;

// One thread: events of a stream are prepared in the order they came.
QThreadPool& decodingThread()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // lives as long as the process: streams may outlive any owner
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}
} // namespace

EventSink::EventSink(BinaryMessenger* messenger, QString channel) : messenger_(messenger), channel_(std::move(channel))
{}

void EventSink::success(const QVariant& event) { messenger_->send(channel_, MethodChannel::encodeSuccess(event)); }

void EventSink::successEncoded(const QByteArray& message) { messenger_->send(channel_, message); }

void EventSink::error(const QString& code, const QString& message, const QVariant& details)
{
    messenger_->send(channel_, MethodChannel::encodeError(code, message, details));
}

void EventSink::endOfStream() { messenger_->send(channel_, QByteArray(1, kEndOfStream)); }

// Owned by the subscription and watched through weak pointers by the callbacks, which can then
// outlive it without keeping it alive.
struct EventSubscription::State {
    BinaryMessenger* messenger = nullptr;
    // Expires with the messenger; the raw pointer above may be used only while this has not.
    std::weak_ptr<const void> messengerAlive;
    QString channel;
    bool active = false;
};

EventSubscription::~EventSubscription() { cancel(); }

EventSubscription::EventSubscription(EventSubscription&& other) noexcept : state_(std::move(other.state_)) {}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept
{
    // Without the self-check, cancel() would end the very stream being kept.
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void EventSubscription::cancel()
{
    if (!state_ || !state_->active) return;
    // Cleared before anything is sent, so a repeated or nested cancel() returns at the check above
    // and queued results are skipped.
    state_->active = false;
    // With the messenger gone there is nothing left to cancel.
    if (state_->messengerAlive.expired()) return;
    state_->messenger->setMessageHandler(state_->channel, {});
    MethodChannel(state_->messenger, state_->channel).invokeMethod(QStringLiteral("cancel"), {}, {}, {});
}

bool EventSubscription::active() const { return state_ && state_->active && !state_->messengerAlive.expired(); }

EventChannel::EventChannel(BinaryMessenger* messenger, QString name) : messenger_(messenger), name_(std::move(name)) {}

void EventChannel::setStreamHandler(StreamHandler handler) const
{
    MethodChannel channel(messenger_, name_);
    if (!handler.onListen) {
        channel.setMethodCallHandler({});
        return;
    }
    // Shared, so that copies of the handler below work on one set of callbacks and one listening
    // flag.
    auto shared = std::make_shared<StreamHandler>(std::move(handler));
    auto listening = std::make_shared<bool>(false);
    // Copied out because the handler can outlive this channel object, which may be a temporary.
    BinaryMessenger* messenger = messenger_;
    const QString name = name_;
    channel.setMethodCallHandler(
        [shared, listening, messenger, name](const MethodCall& call, std::shared_ptr<MethodResult> result) {
            if (call.method == QLatin1String("listen")) {
                // A second listen replaces the first stream.
                if (*listening && shared->onCancel) shared->onCancel(QVariant());
                *listening = false;
                // The flag is still false here, so a refused listen leaves no stream and a later
                // cancel gets "not-listening".
                if (auto refused = shared->onListen(call.arguments, std::make_unique<EventSink>(messenger, name))) {
                    result->error(refused->code, refused->message, refused->details);
                    return;
                }
                *listening = true;
                result->success();
            } else if (call.method == QLatin1String("cancel")) {
                if (!*listening) {
                    result->error(QStringLiteral("not-listening"), QStringLiteral("No active stream"));
                    return;
                }
                *listening = false;
                if (shared->onCancel) {
                    if (auto refused = shared->onCancel(call.arguments)) {
                        result->error(refused->code, refused->message, refused->details);
                        return;
                    }
                }
                result->success();
            } else {
                result->notImplemented();
            }
        });
}

namespace {

// One message of a stream, read: its end, an event or an error.
struct StreamMessage {
    enum class Kind { End, Event, Error } kind = Kind::End;
    QVariant value;
    MethodError error;
};

// An end marker is exactly one byte of value 2, which no envelope starts with. The bytes 0, 0 are
// a success envelope holding null and give an Event; an empty message gives an Error from
// decodeReply.
StreamMessage readMessage(const QByteArray& message, const QString& channel)
{
    StreamMessage m;
    if (message.size() == 1 && message[0] == kEndOfStream) return m;
    m.kind = MethodChannel::decodeReply(message, m.value, m.error, channel) ? StreamMessage::Kind::Event
                                                                            : StreamMessage::Kind::Error;
    return m;
}

// Calls one callback before returning, so callers may pass lambdas that capture their locals by
// reference.
void dispatch(const StreamMessage& m, const std::function<void()>& onEnd,
              const std::function<void(const QVariant&)>& onEvent,
              const std::function<void(const MethodError&)>& onError)
{
    switch (m.kind) {
    case StreamMessage::Kind::End:
        onEnd();
        break;
    case StreamMessage::Kind::Event:
        onEvent(m.value);
        break;
    case StreamMessage::Kind::Error:
        onError(m.error);
        break;
    }
}

// Large events (the parts of a large first snapshot) are read from their
// bytes on a few threads ahead of the decoding thread, which still prepares
// them one after another in the order they came. Every one: what is read
// becomes the documents the stream keeps, and a decoding thread left to read
// large events itself would hold up the small ones of other streams.
constexpr qsizetype kReadAheadFrom = 64 * 1024;

QThreadPool& readingThreads()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // lives as long as the process, like the decoding thread
        // One core is left free, within 1 to 3 threads: 8 cores give 7, cut to 3; a single core
        // gives 0, raised to 1.
        p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
        return p;
    }();
    return *pool;
}

// The future is returned at once and filled by a reading thread. Several reads may finish out of
// order; waiting on the futures in arrival order restores it. A shared future can be copied into
// the decoding task.
std::shared_future<StreamMessage> readAhead(const QByteArray& message, const QString& channel)
{
    auto promise = std::make_shared<std::promise<StreamMessage>>();
    std::shared_future<StreamMessage> read = promise->get_future().share();
    readingThreads().start([promise, message, channel] {
        try {
            promise->set_value(readMessage(message, channel));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return read;
}

} // namespace

EventSubscription EventChannel::subscribe(const QVariant& arguments, BinaryMessenger::Handler handler,
                                          ErrorCallback onError) const
{
    EventSubscription subscription;
    subscription.state_ = std::make_shared<EventSubscription::State>();
    subscription.state_->messenger = messenger_;
    subscription.state_->messengerAlive = messenger_->lifetime();
    subscription.state_->channel = name_;
    subscription.state_->active = true;
    // Installed before "listen" is sent, so events that onListen sends at once find a handler.
    messenger_->setMessageHandler(name_, std::move(handler));
    std::weak_ptr<EventSubscription::State> weak = subscription.state_;
    MethodChannel(messenger_, name_)
        .invokeMethod(QStringLiteral("listen"), arguments, {}, [weak, onError](const MethodError& error) {
            auto state = weak.lock();
            // A refusal that arrives after cancel() or destruction is ignored.
            if (!state || !state->active) return;
            state->active = false;
            // Removed before onError runs: an onError that listens again on this channel keeps the
            // handler it installs.
            state->messenger->setMessageHandler(state->channel, {});
            if (onError) onError(error);
        });
    return subscription;
}

// Takes effect at most once for a subscription. The handler goes before the callback, so onDone
// may listen again.
void EventChannel::ended(const std::weak_ptr<EventSubscription::State>& weak, const DoneCallback& onDone)
{
    auto state = weak.lock();
    if (!state || !state->active) return;
    state->active = false;
    state->messenger->setMessageHandler(state->channel, {});
    if (onDone) onDone();
}

EventSubscription EventChannel::listen(const QVariant& arguments, EventCallback onEvent, ErrorCallback onError,
                                       DoneCallback onDone) const
{
    // The message handler has to exist before subscribe() creates the state, so it holds this
    // shared slot, which is filled in after subscribe() returns. Until then a message is only
    // acknowledged.
    auto weak = std::make_shared<std::weak_ptr<EventSubscription::State>>();
    const QString name = name_;
    EventSubscription subscription = subscribe(
        arguments,
        [weak, onEvent, onError, onDone, name](const QByteArray& message, BinaryMessenger::Reply reply) {
            reply(QByteArray());
            // Holding the state keeps it valid while a callback runs, even if that callback
            // destroys the subscription.
            auto state = weak->lock();
            if (!state || !state->active) return;
            dispatch(
                readMessage(message, name), [&] { ended(*weak, onDone); },
                [&](const QVariant& v) {
                    if (onEvent) onEvent(v);
                },
                [&](const MethodError& e) {
                    if (onError) onError(e);
                });
        },
        onError);
    *weak = subscription.state_;
    return subscription;
}

EventSubscription EventChannel::listenOffThread(const QVariant& arguments, PrepareCallback prepare,
                                                ErrorCallback onError, DoneCallback onDone) const
{
    auto weak = std::make_shared<std::weak_ptr<EventSubscription::State>>();
    const QString name = name_;
    // Back on the UI thread, run only while the subscription is active.
    auto post = [weak](std::function<void()> fn) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, fn = std::move(fn)] {
                // Checked when it runs, not when posted: cancel() may have come between, and
                // results prepared before it must not show.
                auto state = weak->lock();
                if (state && state->active) fn();
            },
            Qt::QueuedConnection);
    };
    EventSubscription subscription = subscribe(
        arguments,
        [weak, prepare, onError, onDone, name, post](const QByteArray& message, BinaryMessenger::Reply reply) {
            reply(QByteArray());
            auto state = weak->lock();
            if (!state || !state->active) return;
            std::shared_future<StreamMessage> ahead;
            // A message of 65536 bytes is read ahead, one of 65535 on the decoding thread.
            if (message.size() >= kReadAheadFrom) ahead = readAhead(message, name);
            // The bytes go along only when they are read there.
            decodingThread().start(
                [weak, prepare, onError, onDone, name, post, bytes = ahead.valid() ? QByteArray() : message, ahead] {
                    // Saves the work for a destroyed subscription. Only expiry is tested, as
                    // active is a plain bool that belongs to the UI thread.
                    if (weak->expired()) return;
                    // get() waits for the reading thread, which holds back later events and so
                    // keeps their order. The end is posted like the events, so onDone runs after
                    // the last prepared one.
                    dispatch(
                        ahead.valid() ? ahead.get() : readMessage(bytes, name),
                        [&] { post([weak, onDone] { ended(*weak, onDone); }); },
                        [&](const QVariant& v) {
                            if (auto show = prepare(v)) post(std::move(show));
                        },
                        [&](const MethodError& e) {
                            // The error is copied, as the message it belongs to is gone when the
                            // posted call runs.
                            if (onError) post([onError, e] { onError(e); });
                        });
                });
        },
        onError);
    *weak = subscription.state_;
    return subscription;
}
