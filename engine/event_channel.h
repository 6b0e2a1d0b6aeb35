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

    EventChannel(BinaryMessenger* messenger, QString name);
    const QString& name() const { return name_; }

    // Plug-in side. An empty handler removes it.
    void setStreamHandler(StreamHandler handler) const;

    // Caller side. A refused listen reaches onError.
    [[nodiscard]] EventSubscription listen(const QVariant& arguments, EventCallback onEvent, ErrorCallback onError = {},
                                           DoneCallback onDone = {}) const;

private:
    BinaryMessenger* messenger_;
    QString name_;
};
