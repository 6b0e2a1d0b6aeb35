#include "event_channel.h"

namespace {
constexpr char kEndOfStream = 2;
} // namespace

EventSink::EventSink(BinaryMessenger* messenger, QString channel) : messenger_(messenger), channel_(std::move(channel))
{}

void EventSink::success(const QVariant& event) { messenger_->send(channel_, MethodChannel::encodeSuccess(event)); }

void EventSink::error(const QString& code, const QString& message, const QVariant& details)
{
    messenger_->send(channel_, MethodChannel::encodeError(code, message, details));
}

void EventSink::endOfStream() { messenger_->send(channel_, QByteArray(1, kEndOfStream)); }

struct EventSubscription::State {
    BinaryMessenger* messenger = nullptr;
    std::weak_ptr<const void> messengerAlive;
    QString channel;
    bool active = false;
};

EventSubscription::~EventSubscription() { cancel(); }

EventSubscription::EventSubscription(EventSubscription&& other) noexcept : state_(std::move(other.state_)) {}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept
{
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void EventSubscription::cancel()
{
    if (!state_ || !state_->active) return;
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
    auto shared = std::make_shared<StreamHandler>(std::move(handler));
    auto listening = std::make_shared<bool>(false);
    BinaryMessenger* messenger = messenger_;
    const QString name = name_;
    channel.setMethodCallHandler(
        [shared, listening, messenger, name](const MethodCall& call, std::shared_ptr<MethodResult> result) {
            if (call.method == QLatin1String("listen")) {
                // A second listen replaces the first stream.
                if (*listening && shared->onCancel) shared->onCancel(QVariant());
                *listening = false;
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

EventSubscription EventChannel::listen(const QVariant& arguments, EventCallback onEvent, ErrorCallback onError,
                                       DoneCallback onDone) const
{
    EventSubscription subscription;
    subscription.state_ = std::make_shared<EventSubscription::State>();
    subscription.state_->messenger = messenger_;
    subscription.state_->messengerAlive = messenger_->lifetime();
    subscription.state_->channel = name_;
    subscription.state_->active = true;
    std::weak_ptr<EventSubscription::State> weak = subscription.state_;
    const QString name = name_;

    messenger_->setMessageHandler(
        name_, [weak, onEvent, onError, onDone, name](const QByteArray& message, BinaryMessenger::Reply reply) {
            reply(QByteArray());
            auto state = weak.lock();
            if (!state || !state->active) return;
            if (message.size() == 1 && message[0] == kEndOfStream) {
                state->active = false;
                state->messenger->setMessageHandler(state->channel, {});
                if (onDone) onDone();
                return;
            }
            QVariant value;
            MethodError error;
            if (MethodChannel::decodeReply(message, value, error, name)) {
                if (onEvent) onEvent(value);
            } else if (onError) {
                onError(error);
            }
        });
    MethodChannel(messenger_, name_)
        .invokeMethod(QStringLiteral("listen"), arguments, {}, [weak, onError](const MethodError& error) {
            auto state = weak.lock();
            if (!state || !state->active) return;
            state->active = false;
            state->messenger->setMessageHandler(state->channel, {});
            if (onError) onError(error);
        });
    return subscription;
}
