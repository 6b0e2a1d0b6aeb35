/*
 * Tests request and event channels between the two ends of an in-process messenger pair, run from
 * the thread that plays the UI thread. A request goes from the app end to the host end's handler,
 * whose result object carries the answer back; a stream works the same way, with a sink the host
 * keeps and a subscription the app keeps. Answers and events arrive through the event loop, so
 * each test sends, pumps the loop until a flag changes, then checks. Further tests cover the timer
 * that keeps the UI thread awake, objects that outlive their messenger, and the order of events
 * decoded off thread.
 */
#include <QPoint>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <time.h>
#include <vector>

#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/standard_codec.h"
#include "support/wait.h"

using testing_support::waitUntil;

namespace {

// What a call ended with. Both fields stay empty while no answer has come, which is also how a
// timed-out call looks.
struct Outcome {
    std::optional<QVariant> value;
    std::optional<MethodError> error;
    // Tests whether the optionals are set and not what they hold, so a call answered with an empty
    // QVariant counts as done.
    bool done() const { return value || error; }
};

// Sends a request and pumps the event loop until its answer comes, so a test can read the outcome
// in a straight line.
Outcome call(const MethodChannel& channel, const QString& method, const QVariant& args)
{
    // Shared with both callbacks, because an answer may still come after the wait has timed out
    // and this function has returned.
    auto out = std::make_shared<Outcome>();
    channel.invokeMethod(
        method, args, [out](const QVariant& v) { out->value = v; }, [out](const MethodError& e) { out->error = e; });
    EXPECT_TRUE(waitUntil([&] { return out->done(); }));
    return *out;
}

// Both ends use one channel name, which is what connects them. The pair is declared first and so
// destroyed last, after the channels that point into it.
class Channels : public ::testing::Test {
protected:
    MessengerPair pair;
    MethodChannel hostSide{&pair.hostEnd(), QStringLiteral("test/echo")};
    MethodChannel appSide{&pair.appEnd(), QStringLiteral("test/echo")};
};

TEST_F(Channels, RequestReplyAndError)
{
    // Each branch ends the call in a different way; the app side must see a value, an error with
    // its details, or `unimplemented`.
    hostSide.setMethodCallHandler([](const MethodCall& call, std::shared_ptr<MethodResult> result) {
        if (call.method == "echo")
            result->success(call.arguments);
        else if (call.method == "fail")
            result->error("not-found", "no such thing", QVariantMap{{"path", "urunler/x"}});
        else
            result->notImplemented();
    });
    const QVariantMap args{{"kod", "8690000000001"}, {"stok", 3LL}};
    EXPECT_EQ(call(appSide, "echo", args).value, QVariant(args));

    const Outcome failed = call(appSide, "fail", {});
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, "not-found");
    EXPECT_EQ(failed.error->message, "no such thing");
    EXPECT_EQ(failed.error->details.toMap().value("path"), "urunler/x");

    const Outcome unknown = call(appSide, "nope", {});
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->code, "unimplemented");
}

TEST_F(Channels, NoHandlerIsUnimplemented)
{
    // The temporary channel lives until the end of the full expression, and so through the wait
    // inside call().
    const Outcome o = call(MethodChannel(&pair.appEnd(), "test/nobody"), "x", {});
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, "unimplemented");
}

TEST_F(Channels, ReplyIsNeverSynchronous)
{
    hostSide.setMethodCallHandler([](const MethodCall&, std::shared_ptr<MethodResult> r) { r->success(1); });
    bool answered = false;
    appSide.invokeMethod("x", {}, [&](const QVariant&) { answered = true; }, {});
    // Checked before the event loop gets a turn: even a handler that answers at once must not run
    // the callback inside invokeMethod.
    EXPECT_FALSE(answered);
    EXPECT_TRUE(waitUntil([&] { return answered; }));
}

TEST_F(Channels, AnswerFromAWorkerThreadArrivesOnTheUiThread)
{
    // The argument is copied into the task because `call` is a reference the worker could outlive;
    // the shared result keeps the call open until the worker answers.
    hostSide.setMethodCallHandler([](const MethodCall& call, std::shared_ptr<MethodResult> result) {
        (void)QtConcurrent::run([result, n = call.arguments.toLongLong()] { result->success(n * 2); });
    });
    // Set inside the callback, so it names the thread that ran it. The worker computes 21 * 2 =
    // 42, and the callback must still run on the test's thread.
    QThread* seenOn = nullptr;
    std::optional<qint64> got;
    appSide.invokeMethod("double", 21,
                         [&](const QVariant& v) {
                             seenOn = QThread::currentThread();
                             got = v.toLongLong();
                         },
                         {});
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, 42);
    EXPECT_EQ(seenOn, QThread::currentThread());
}

// CPU time of the calling thread alone. Sleeping adds nothing and worker threads do not count, so
// the difference between two readings tells how long this thread was busy.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

TEST_F(Channels, TheUiThreadStaysAwakeBrieflyWhileItAwaitsAReply)
{
    // The event loop never sleeps while a zero-interval timer runs.
    auto* awake = pair.findChild<QTimer*>(QStringLiteral("awakeForReplies"));
    // The timer is found by its object name; without this check a renamed timer would end in a
    // null dereference.
    ASSERT_NE(awake, nullptr);
    ASSERT_EQ(awake->interval(), 0);
    // Keeps the result alive, since a result that goes away unanswered would end the call with an
    // error.
    std::shared_ptr<MethodResult> held;
    hostSide.setMethodCallHandler([&](const MethodCall& call, std::shared_ptr<MethodResult> result) {
        if (call.method == "hold")
            held = result;
        else
            (void)QtConcurrent::run([result] { result->success(1); });
    });

    // A reply that takes long: awake for a moment, then asleep until it comes.
    bool heldAnswered = false;
    appSide.invokeMethod("hold", {}, [&](const QVariant&) { heldAnswered = true; }, {});
    // Sending from the UI thread must start the timer at once, before the loop runs.
    EXPECT_TRUE(awake->isActive());
    const double cpuBefore = threadCpuMs();
    {
        // A plain event loop instead of waitUntil, so that no polling by the test adds to the CPU
        // time measured here.
        QEventLoop loop; // nothing else wakes it for 100 ms
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_LT(threadCpuMs() - cpuBefore, 30.0); // awake all along, it would use about 100 ms
    // The reply is still held, so it is the end of the short window that stopped the timer.
    EXPECT_FALSE(awake->isActive());
    ASSERT_TRUE(held);
    held->success(0);
    ASSERT_TRUE(waitUntil([&] { return heldAnswered; }));

    // A message sent from another thread does not keep the UI thread awake
    // (nor may it start the UI thread's timer: Qt refuses that, and the
    // timer then reads as active).
    bool otherAnswered = false;
    // The thread is joined before the timer is checked, so the message has been sent by then.
    // `otherAnswered` is set later, by the wait below.
    std::thread([&] { appSide.invokeMethod("quick", {}, [&](const QVariant&) { otherAnswered = true; }, {}); }).join();
    EXPECT_FALSE(awake->isActive());
    EXPECT_TRUE(waitUntil([&] { return otherAnswered; }));
}

// With a window longer than any test, only the replies stop the timer: every
// way a reply ends must be counted.
TEST(Messenger, TheUiThreadStaysAwakeUntilEveryAwaitedReplyHasCome)
{
    // With an hour's window the timer cannot run out during the test, so a reply that ends without
    // being counted leaves it active and fails a wait.
    MessengerPair pair(nullptr, std::chrono::hours(1));
    MethodChannel hostSide{&pair.hostEnd(), QStringLiteral("test/echo")};
    MethodChannel appSide{&pair.appEnd(), QStringLiteral("test/echo")};
    MethodChannel nobody{&pair.appEnd(), QStringLiteral("test/nobody")};
    auto* awake = pair.findChild<QTimer*>(QStringLiteral("awakeForReplies"));
    ASSERT_NE(awake, nullptr);
    std::shared_ptr<MethodResult> held;
    hostSide.setMethodCallHandler([&](const MethodCall& call, std::shared_ptr<MethodResult> result) {
        if (call.method == "hold")
            held = result;
        else if (call.method == "answer")
            (void)QtConcurrent::run([result] { result->success(1); });
        else // "drop": the result goes away unanswered, on a worker
            (void)QtConcurrent::run([result] {});
    });

    // Three ways for a reply to end: an answer from a worker, a result destroyed on a worker
    // without one, and a channel name nobody handles.
    const struct {
        const MethodChannel* channel;
        const char* method;
    } cases[] = {{&appSide, "answer"}, {&appSide, "drop"}, {&nobody, "any"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        bool ended = false;
        // Either callback marks the end, because the second and third cases end with an error.
        c.channel->invokeMethod(
            c.method, {}, [&](const QVariant&) { ended = true; }, [&](const MethodError&) { ended = true; });
        EXPECT_TRUE(awake->isActive());
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        // Waits a little, since the timer need not have stopped yet at the moment the callback
        // runs.
        EXPECT_TRUE(waitUntil([&] { return !awake->isActive(); }, 1000));
    }

    // Two awaited at once: awake until both have come.
    bool heldEnded = false, quickEnded = false;
    appSide.invokeMethod("hold", {}, [&](const QVariant&) { heldEnded = true; }, {});
    appSide.invokeMethod("answer", {}, [&](const QVariant&) { quickEnded = true; }, {});
    // Waits for both, as the held request may reach its handler after the other one has been
    // answered.
    ASSERT_TRUE(waitUntil([&] { return quickEnded && held; }));
    // Gives a wrong stop time to happen. One of the two replies is in, so a timer that stopped at
    // the first would be inactive at the check below.
    testing_support::pumpFor(20);
    EXPECT_TRUE(awake->isActive());
    held->success(0);
    ASSERT_TRUE(waitUntil([&] { return heldEnded; }));
    EXPECT_TRUE(waitUntil([&] { return !awake->isActive(); }, 1000));
}

// A reply given after its messenger has gone reaches nobody.
TEST(Messenger, AReplyAnsweredAfterItsMessengerWentIsDropped)
{
    std::shared_ptr<MethodResult> held;
    // Declared outside the block, like `held`, so that a callback run by mistake after the
    // messenger is gone would still write to a live variable.
    bool answered = false;
    {
        MessengerPair pair;
        MethodChannel hostSide{&pair.hostEnd(), QStringLiteral("test/echo")};
        MethodChannel appSide{&pair.appEnd(), QStringLiteral("test/echo")};
        hostSide.setMethodCallHandler([&](const MethodCall&, std::shared_ptr<MethodResult> r) { held = r; });
        appSide.invokeMethod(
            "hold", {}, [&](const QVariant&) { answered = true; }, [&](const MethodError&) { answered = true; });
        // The request must have reached the handler before the pair goes; otherwise `held` would
        // be null when the thread uses it.
        ASSERT_TRUE(waitUntil([&] { return held != nullptr; }));
    }
    // Both the answer and the destruction of the result happen on another thread, after the pair
    // is gone. Neither may touch the messenger.
    std::thread([&] {
        held->success(1);
        held.reset();
    }).join();
    testing_support::pumpFor(20);
    EXPECT_FALSE(answered);
}

TEST_F(Channels, OnlyTheFirstAnswerCountsAndADroppedCallStillAnswers)
{
    std::shared_ptr<MethodResult> kept;
    hostSide.setMethodCallHandler([&](const MethodCall& call, std::shared_ptr<MethodResult> result) {
        if (call.method == "twice") {
            result->success("first");
            result->success("second");
            result->error("x", "y");
        }
        // "drop": the result goes away unanswered.
    });
    // Counts both callbacks, so the later success and the later error would each show up as a
    // second answer.
    int answers = 0;
    QVariant value;
    appSide.invokeMethod(
        "twice", {},
        [&](const QVariant& v) {
            ++answers;
            value = v;
        },
        [&](const MethodError&) { ++answers; });
    ASSERT_TRUE(waitUntil([&] { return answers > 0; }));
    // The wait above ends at the first answer; this gives the other two time to arrive, were they
    // sent.
    testing_support::pumpFor(30);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(value, "first");

    // The handler returns without keeping the result, so its last owner goes away. The caller gets
    // `no-reply` instead of waiting forever.
    const Outcome dropped = call(appSide, "drop", {});
    ASSERT_TRUE(dropped.error);
    EXPECT_EQ(dropped.error->code, "no-reply");
}

TEST_F(Channels, MalformedMessagesGetAnErrorReply)
{
    bool handlerRan = false;
    hostSide.setMethodCallHandler([&](const MethodCall&, std::shared_ptr<MethodResult> r) {
        handlerRan = true;
        r->success();
    });
    // Bytes cut off or invalid, a well-formed list and a well-formed string that are not method
    // calls, and an empty message.
    const QByteArray bad[] = {QByteArray("\xff\x01", 2), *StandardCodec::encode(QVariantList{1, 2}),
                              *StandardCodec::encode(QString("just text")), QByteArray()};
    for (const QByteArray& message : bad) {
        std::optional<QByteArray> reply;
        // Sent straight through the messenger, because MethodChannel would encode a proper call.
        pair.appEnd().send("test/echo", message, [&](const QByteArray& r) { reply = r; });
        ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
        QVariant v;
        MethodError e;
        // False means the reply held an error, which is then in `e`. The handler must not have run
        // for any of these messages.
        EXPECT_FALSE(MethodChannel::decodeReply(*reply, v, e, "test/echo"));
        EXPECT_EQ(e.code, "malformed-message");
    }
    EXPECT_FALSE(handlerRan);
}

TEST_F(Channels, UnencodableArgumentsFailWithInvalidArgument)
{
    // The codec has no form for a QPoint, so the call fails on the sending side, yet through the
    // same error callback as a failure on the host.
    const Outcome o = call(appSide, "echo", QVariant(QPoint(1, 1)));
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, "invalid-argument");
}

TEST(EventChannels, ListenReceiveCancel)
{
    MessengerPair pair;
    EventChannel host(&pair.hostEnd(), "test/stream");
    EventChannel app(&pair.appEnd(), "test/stream");
    // The host handler moves its sink here. The test then sends events through it, also after the
    // cancel.
    std::unique_ptr<EventSink> sink;
    QVariant listenArgs;
    int cancels = 0;
    host.setStreamHandler({[&](const QVariant& args, std::unique_ptr<EventSink> s) -> std::optional<MethodError> {
                               listenArgs = args;
                               sink = std::move(s);
                               return std::nullopt;
                           },
                           [&](const QVariant&) -> std::optional<MethodError> {
                               ++cancels;
                               return std::nullopt;
                           }});
    QVariantList events;
    QStringList errors;
    EventSubscription sub = app.listen(
        QVariantMap{{"path", "users/u1"}}, [&](const QVariant& e) { events << e; },
        [&](const MethodError& e) { errors << e.code; });
    ASSERT_TRUE(waitUntil([&] { return sink != nullptr; }));
    EXPECT_EQ(listenArgs.toMap().value("path"), "users/u1");

    sink->success(1);
    sink->error("permission-denied", "no");
    sink->success(2);
    // Only events are waited for, which is enough for the error too: it was sent before the second
    // event, and order is kept.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (QVariantList{1LL, 2LL}));
    EXPECT_EQ(errors, QStringList{"permission-denied"});

    // The subscription is inactive at once, while the host's cancel handler runs later, when the
    // message reaches it.
    sub.cancel();
    EXPECT_FALSE(sub.active());
    ASSERT_TRUE(waitUntil([&] { return cancels == 1; }));
    sink->success(3); // after cancel: dropped
    testing_support::pumpFor(30);
    EXPECT_EQ(events.size(), 2);
}

TEST(EventChannels, RefusedListenAndEndOfStream)
{
    MessengerPair pair;
    EventChannel host(&pair.hostEnd(), "test/stream");
    EventChannel app(&pair.appEnd(), "test/stream");
    std::unique_ptr<EventSink> sink;
    host.setStreamHandler({[&](const QVariant& args, std::unique_ptr<EventSink> s) -> std::optional<MethodError> {
                               // A returned error refuses the listen. The sink is not moved out,
                               // so it goes away with the call.
                               if (args.toString() == "refuse") return MethodError{"invalid-argument", "bad", {}};
                               sink = std::move(s);
                               return std::nullopt;
                           },
                           {}});
    QString refusedCode;
    EventSubscription refused = app.listen("refuse", {}, [&](const MethodError& e) { refusedCode = e.code; });
    ASSERT_TRUE(waitUntil([&] { return !refusedCode.isEmpty(); }));
    EXPECT_EQ(refusedCode, "invalid-argument");
    // The refusal ends the subscription by itself, without a cancel from the app.
    EXPECT_FALSE(refused.active());

    bool done = false;
    // The fourth argument runs at the end of the stream, after which the subscription is inactive.
    EventSubscription sub = app.listen("ok", {}, {}, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return sink != nullptr; }));
    sink->endOfStream();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(sub.active());
}

TEST(EventChannels, DestroyingTheSubscriptionCancels)
{
    MessengerPair pair;
    EventChannel host(&pair.hostEnd(), "test/stream");
    int cancels = 0;
    bool listening = false;
    host.setStreamHandler({[&](const QVariant&, std::unique_ptr<EventSink>) -> std::optional<MethodError> {
                               listening = true;
                               return std::nullopt;
                           },
                           [&](const QVariant&) -> std::optional<MethodError> {
                               ++cancels;
                               return std::nullopt;
                           }});
    {
        // The channel is a temporary that is gone after this line, so the subscription must work
        // without it. Waiting for the listen makes sure there is a stream to cancel when the block
        // ends.
        EventSubscription sub = EventChannel(&pair.appEnd(), "test/stream").listen({}, {});
        ASSERT_TRUE(waitUntil([&] { return listening; }));
    }
    EXPECT_TRUE(waitUntil([&] { return cancels == 1; }));
}

// A subscription kept past its messenger (a static, a leaked listener) knows
// the messenger is gone and leaves it alone when cancelled or destroyed.
TEST(EventChannels, ASubscriptionOutlivingItsMessengerLeavesItAlone)
{
    // Empty at first and inactive; it takes over the real subscription inside the block and
    // outlives the pair it belongs to.
    EventSubscription kept;
    {
        auto pair = std::make_unique<MessengerPair>();
        bool listening = false;
        EventChannel(&pair->hostEnd(), "test/stream")
            .setStreamHandler({[&](const QVariant&, std::unique_ptr<EventSink>) -> std::optional<MethodError> {
                                   listening = true;
                                   return std::nullopt;
                               },
                               {}});
        kept = EventChannel(&pair->appEnd(), "test/stream").listen({}, {});
        ASSERT_TRUE(waitUntil([&] { return listening; }));
        EXPECT_TRUE(kept.active());
        // Something else reuses the freed memory, as it would in a process.
        pair.reset();
        std::vector<std::unique_ptr<MessengerPair>> others(4);
        for (auto& other : others) other = std::make_unique<MessengerPair>();
        // Must be answered without reading the old messenger's memory, where another pair may now
        // live; the cancel after it must send nothing there.
        EXPECT_FALSE(kept.active());
        kept.cancel();
    }
    EXPECT_FALSE(kept.active());
}

} // namespace

// Off the UI thread, large events are read on other threads ahead of the
// decoding thread; still every event, error and the end arrive in the order
// they were sent, whatever their sizes.
TEST(EventChannels, OffThreadEventsOfMixedSizesKeepTheirOrder)
{
    MessengerPair pair;
    EventChannel host(&pair.hostEnd(), "test/stream");
    EventChannel app(&pair.appEnd(), "test/stream");
    std::unique_ptr<EventSink> sink;
    host.setStreamHandler({[&](const QVariant&, std::unique_ptr<EventSink> s) -> std::optional<MethodError> {
                               sink = std::move(s);
                               return std::nullopt;
                           },
                           {}});
    QThread* const ui = QThread::currentThread();
    // Atomic because the prepare function writes it off the UI thread. `seen` needs no lock, as it
    // is changed by functions that run on the UI thread.
    std::atomic<bool> preparedOnUi{false};
    QStringList seen; // on the UI thread
    bool done = false;
    // Events take two steps: the first function prepares the value off the UI thread and returns a
    // second one, which runs on the UI thread. The second captures its text by value, since it
    // runs after the event is gone.
    EventSubscription sub = app.listenOffThread(
        {},
        [&](const QVariant& e) -> std::function<void()> {
            if (QThread::currentThread() == ui) preparedOnUi = true;
            if (e.typeId() != QMetaType::QVariantList) return [&seen, what = e.toString()] { seen << what; };
            const QVariantList big = e.toList();
            // A big event holds its name and 4000 strings, 4001 entries. Any other size is
            // recorded as `torn`, which makes the final comparison fail.
            if (big.size() != 4001) return [&seen] { seen << "torn"; };
            return [&seen, what = big.first().toString()] { seen << what; };
        },
        [&](const MethodError& e) { seen << e.code; }, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return sink != nullptr; }));

    QStringList expected;
    // Multiples of three are big, 14 of the 40; number 20 is the error and the other 25 are short
    // strings. Short ones are quick to decode and would overtake a big one before them if order
    // were not kept.
    for (int i = 0; i < 40; ++i) {
        const QString name = QString::number(i);
        if (i % 3 == 0) {
            QVariantList big{name}; // about 100 KB: read ahead
            for (int k = 0; k < 4000; ++k) big << QStringLiteral("document %1 of event %2").arg(k).arg(i);
            sink->success(big);
        } else if (i == 20) {
            // The error's code goes into the same list as the event names, so its place among them
            // is checked as well.
            sink->error("unavailable", "gone for a moment");
            expected << "unavailable";
            continue;
        } else {
            sink->success(name);
        }
        expected << name;
    }
    sink->endOfStream();
    // The end was sent last, so once it has arrived in order everything before it is in `seen`.
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(preparedOnUi);
}
