#pragma once
// Binary messages between the application library and the host's plug-ins.
// Each side has its own end; a message sent on one end goes to the handler
// that the other end registered for the channel. Everything is delivered on
// the thread that owns the messenger (the UI thread); send and reply may be
// called from any thread.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "engine_export.h"

class KORVANE_ENGINE_EXPORT BinaryMessenger {
public:
    // An empty reply means that no handler answered the message.
    using Reply = std::function<void(const QByteArray& reply)>;
    using Handler = std::function<void(const QByteArray& message, Reply reply)>;

    virtual ~BinaryMessenger() = default;
    virtual void send(const QString& channel, const QByteArray& message, Reply onReply = {}) = 0;
    // A null handler removes the channel's handler.
    virtual void setMessageHandler(const QString& channel, Handler handler) = 0;
    // Expires when the messenger is gone, so that what outlives it (a
    // subscription held past the engine) leaves it alone.
    virtual std::weak_ptr<const void> lifetime() const = 0;
};

// The engine's pair of ends. Lives on the UI thread.
//
// After the UI thread sends a message whose reply it awaits, its event loop
// does not sleep until no such reply is awaited or `awakeForReplies` has
// passed since the latest one was sent: a thread that has slept for more
// than a fraction of a millisecond takes 0.1-0.2 ms to wake on the machines
// measured (its processor has gone idle), and most replies come within a
// millisecond or two.
class KORVANE_ENGINE_EXPORT MessengerPair : public QObject {
public:
    explicit MessengerPair(QObject* parent = nullptr,
                           std::chrono::milliseconds awakeForReplies = std::chrono::milliseconds(2));
    ~MessengerPair() override;

    BinaryMessenger& appEnd();
    BinaryMessenger& hostEnd();

    struct State; // shared with replies in flight

private:
    class End;
    std::shared_ptr<State> state_;
    std::unique_ptr<End> app_;
    std::unique_ptr<End> host_;
};
