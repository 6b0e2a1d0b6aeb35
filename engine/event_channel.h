#pragma once
// A stream of events from a plug-in: the caller listens with arguments,
// receives events or errors until it cancels (or the stream ends).

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "method_channel.h"

// Plug-in side: where a stream's events go. Thread-safe.
class KORVANE_ENGINE_EXPORT EventSink {
public:
    EventSink(BinaryMessenger* messenger, QString channel);
    void success(const QVariant& event);
    // An event already encoded (MethodChannel::encodeSuccess), e.g. on
    // another thread while earlier events were sent.
    void successEncoded(const QByteArray& message);
    void error(const QString& code, const QString& message, const QVariant& details = {});
    void endOfStream();

private:
    BinaryMessenger* messenger_;
    QString channel_;
};

struct KORVANE_ENGINE_EXPORT StreamHandler {
    // Gives an error to refuse the listen request.
    std::function<std::optional<MethodError>(const QVariant& arguments, std::unique_ptr<EventSink> sink)> onListen;
    std::function<std::optional<MethodError>(const QVariant& arguments)> onCancel;
};

// Caller side: a live subscription; cancelling (or destroying) it stops the stream.
class KORVANE_ENGINE_EXPORT EventSubscription {
public:
    EventSubscription() = default;
    ~EventSubscription();
    EventSubscription(EventSubscription&& other) noexcept;
    EventSubscription& operator=(EventSubscription&& other) noexcept;
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

    void cancel();
    bool active() const;

private:
    friend class EventChannel;
    struct State;
    std::shared_ptr<State> state_;
};

class KORVANE_ENGINE_EXPORT EventChannel {
public:
    using EventCallback = std::function<void(const QVariant& event)>;
    using ErrorCallback = std::function<void(const MethodError& error)>;
    using DoneCallback = std::function<void()>;
    // Runs on the decoding thread; gives what to run on the UI thread then
    // (nothing: the event shows nothing yet).
    using PrepareCallback = std::function<std::function<void()>(const QVariant& event)>;

    EventChannel(BinaryMessenger* messenger, QString name);
    const QString& name() const { return name_; }

    // Plug-in side. An empty handler removes it.
    void setStreamHandler(StreamHandler handler) const;

    // Caller side. A refused listen reaches onError.
    [[nodiscard]] EventSubscription listen(const QVariant& arguments, EventCallback onEvent, ErrorCallback onError = {},
                                           DoneCallback onDone = {}) const;
    // Caller side, for streams of large events: each event is decoded and
    // prepared on a decoding thread shared by such streams, one event after
    // another in the order they came; only what `prepare` gives back runs on
    // the UI thread, so a large event never blocks it for long.
    [[nodiscard]] EventSubscription listenOffThread(const QVariant& arguments, PrepareCallback prepare,
                                                    ErrorCallback onError = {}, DoneCallback onDone = {}) const;

private:
    // Installs the handler of the stream's messages and asks the plug-in to
    // start it; a refusal ends the subscription.
    EventSubscription subscribe(const QVariant& arguments, BinaryMessenger::Handler handler,
                                ErrorCallback onError) const;
    // The stream ended: the subscription ends too, then onDone runs.
    static void ended(const std::weak_ptr<EventSubscription::State>& weak, const DoneCallback& onDone);

    BinaryMessenger* messenger_;
    QString name_;
};
