#include "binary_messenger.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>

// Shared by both ends and by every reply still in flight; the context object
// is where deliveries are queued (the UI thread).
struct MessengerPair::State {
    QPointer<QObject> context;
    QMutex mutex; // guards the handler tables (send may run on any thread)
    QHash<QString, BinaryMessenger::Handler> handlers[2];

    // Replies the UI thread awaits, and the timer that keeps its event loop
    // from sleeping meanwhile, for awakeFor after the latest send at most.
    // Sends from other threads are not counted; the fields below uiThread
    // are touched on the UI thread only.
    QThread* uiThread = nullptr;
    std::chrono::milliseconds awakeFor{0};
    int awaited = 0;
    QDeadlineTimer awakeUntil;
    QPointer<QTimer> awake;

    void post(std::function<void()> fn)
    {
        QObject* ctx = context.data();
        if (!ctx) return;
        QMetaObject::invokeMethod(ctx, std::move(fn), Qt::QueuedConnection);
    }

    // True when the reply is counted (a send on the UI thread that awaits one).
    bool awaitReply()
    {
        if (QThread::currentThread() != uiThread) return false;
        QTimer* timer = awake.data();
        if (!timer) return false;
        ++awaited;
        awakeUntil.setRemainingTime(awakeFor, Qt::PreciseTimer);
        if (!timer->isActive()) timer->start();
        return true;
    }
    void replyArrived()
    {
        Q_ASSERT(awaited > 0);
        --awaited;
    }
    void checkAwake()
    {
        if (awake && (awaited == 0 || awakeUntil.hasExpired())) awake->stop();
    }
};

namespace {

// Answers a message once. If every copy is dropped unanswered, the sender
// hears an empty reply so that it never waits forever.
struct ReplyOnce {
    std::weak_ptr<MessengerPair::State> state;
    BinaryMessenger::Reply onReply;
    bool counted = false; // among the replies the UI thread awaits
    std::atomic<bool> done{false};

    void answer(const QByteArray& bytes)
    {
        if (done.exchange(true)) return;
        auto s = state.lock();
        if (!s || !onReply) return;
        auto fn = std::move(onReply);
        s->post([fn = std::move(fn), bytes, counted = counted, weak = state]() {
            if (counted)
                if (auto st = weak.lock()) st->replyArrived();
            fn(bytes);
        });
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
        const bool counted = onReply && state_->awaitReply();
        state_->post([weak, target, channel, message, counted, onReply = std::move(onReply)]() mutable {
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
            once->counted = counted;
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

MessengerPair::MessengerPair(QObject* parent, std::chrono::milliseconds awakeForReplies)
    : QObject(parent),
      state_(std::make_shared<State>())
{
    state_->context = this;
    state_->uiThread = thread();
    state_->awakeFor = awakeForReplies;
    auto* awake = new QTimer(this);
    awake->setObjectName(QStringLiteral("awakeForReplies"));
    awake->setInterval(0); // fires on every pass of the event loop, which then never sleeps
    connect(awake, &QTimer::timeout, this, [s = state_.get()] { s->checkAwake(); });
    state_->awake = awake;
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
