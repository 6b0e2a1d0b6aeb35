#include "binary_messenger.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <atomic>

// Shared by both ends and by every reply still in flight; the context object
// is where deliveries are queued (the UI thread).
struct MessengerPair::State {
    QPointer<QObject> context;
    QMutex mutex; // guards the handler tables (send may run on any thread)
    QHash<QString, BinaryMessenger::Handler> handlers[2];

    void post(std::function<void()> fn)
    {
        QObject* ctx = context.data();
        if (!ctx) return;
        QMetaObject::invokeMethod(ctx, std::move(fn), Qt::QueuedConnection);
    }
};

namespace {

// Answers a message once. If every copy is dropped unanswered, the sender
// hears an empty reply so that it never waits forever.
struct ReplyOnce {
    std::weak_ptr<MessengerPair::State> state;
    BinaryMessenger::Reply onReply;
    std::atomic<bool> done{false};

    void answer(const QByteArray& bytes)
    {
        if (done.exchange(true)) return;
        auto s = state.lock();
        if (!s || !onReply) return;
        auto fn = std::move(onReply);
        s->post([fn = std::move(fn), bytes]() { fn(bytes); });
    }
    ~ReplyOnce() { answer(QByteArray()); }
};

} // namespace

class MessengerPair::End : public BinaryMessenger {
public:
    End(std::shared_ptr<State> state, int self) : state_(std::move(state)), self_(self) {}

    void send(const QString& channel, const QByteArray& message, Reply onReply) override
    {
        std::weak_ptr<State> weak = state_;
        const int target = 1 - self_;
        state_->post([weak, target, channel, message, onReply = std::move(onReply)]() mutable {
            auto s = weak.lock();
            if (!s) return;
            Handler handler;
            {
                QMutexLocker lock(&s->mutex);
                handler = s->handlers[target].value(channel);
            }
            auto once = std::make_shared<ReplyOnce>();
            once->state = s;
            once->onReply = std::move(onReply);
            if (!handler) {
                once->answer(QByteArray());
                return;
            }
            handler(message, [once](const QByteArray& reply) { once->answer(reply); });
        });
    }

    void setMessageHandler(const QString& channel, Handler handler) override
    {
        QMutexLocker lock(&state_->mutex);
        if (handler)
            state_->handlers[self_].insert(channel, std::move(handler));
        else
            state_->handlers[self_].remove(channel);
    }

    std::weak_ptr<const void> lifetime() const override { return state_; }

private:
    std::shared_ptr<State> state_;
    int self_;
};

MessengerPair::MessengerPair(QObject* parent) : QObject(parent), state_(std::make_shared<State>())
{
    state_->context = this;
    app_ = std::make_unique<End>(state_, 0);
    host_ = std::make_unique<End>(state_, 1);
}

MessengerPair::~MessengerPair()
{
    // Handlers are destroyed outside the lock: their captures may talk to us.
    QHash<QString, BinaryMessenger::Handler> app, host;
    {
        QMutexLocker lock(&state_->mutex);
        app.swap(state_->handlers[0]);
        host.swap(state_->handlers[1]);
    }
}

BinaryMessenger& MessengerPair::appEnd() { return *app_; }
BinaryMessenger& MessengerPair::hostEnd() { return *host_; }
