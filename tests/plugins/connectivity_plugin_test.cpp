/*
 * Drives the connectivity plug-in from both ends of a messenger pair. Connectivity kinds enter
 * through a ConnectivitySource on the host end and are read on the app end by ConnectivityWatcher
 * and checkConnectivity(), which find the channel through AppContext's messenger. Most tests pass
 * in a source they can set by hand, one passes none and one uses the platform's own. Registration
 * has to come before a watcher starts or a check runs, because it also sets that shared messenger.
 */
#include <QNetworkInformation>
#include <gtest/gtest.h>

#include "app/core/app_context.h"
#include "app/core/connectivity.h"
#include "engine/binary_messenger.h"
#include "engine/plugin_registrar.h"
#include "plugins/connectivity_plugin.h"
#include "protocol/connectivity_protocol.h"
#include "support/captured_log.h"
#include "support/cloud_harness.h"
#include "support/manual_connectivity_source.h"

using namespace testing_support;

namespace {

// A messenger pair with the connectivity plug-in on its host end.
class Connectivity : public ::testing::Test {
protected:
    void registerWith(std::unique_ptr<ConnectivitySource> source)
    {
        registrar =
            std::make_unique<PluginRegistrar>(QStringLiteral("connectivity"), &pair.hostEnd(), nullptr, nullptr);
        registerConnectivityPluginWithSource(registrar.get(), std::move(source));
        AppContext::instance().messenger = &pair.appEnd();
    }
    // Runs after the test body's local watchers are gone and before pair is destroyed, so the
    // singleton is not left pointing at a dead app end.
    void TearDown() override { AppContext::instance().messenger = nullptr; }

    struct Calls {
        QList<bool> first;
        QList<std::pair<bool, bool>> changes;
    };
    // Both callbacks hold calls by reference, so it has to exist for as long as the watcher can
    // still deliver. The first answer and later changes go to separate lists, which lets a test
    // tell them apart.
    static void watch(ConnectivityWatcher& watcher, Calls& calls)
    {
        watcher.start([&calls](bool online) { calls.first << online; },
                      [&calls](bool online, bool wasOffline) {
                          calls.changes << std::pair{online, wasOffline};
                      });
    }

    // Declared before registrar and so destroyed after it: the registrar holds a pointer to the
    // pair's host end.
    MessengerPair pair;
    std::unique_ptr<PluginRegistrar> registrar;
};

TEST(ConnectivityKinds, ReachabilityAndMediumGiveKinds)
{
    using R = QNetworkInformation::Reachability;
    using M = QNetworkInformation::TransportMedium;
    // Disconnected wins over the medium: with WiFi it still gives "none". For the other
    // reachabilities listed, the medium alone picks the kind, so Site and Local count as online
    // just as Online does.
    const struct {
        R reachability;
        M medium;
        const char* kind;
    } cases[] = {
        {R::Disconnected, M::WiFi, "none"}, {R::Online, M::Ethernet, "ethernet"},   {R::Site, M::WiFi, "wifi"},
        {R::Local, M::Cellular, "mobile"},  {R::Online, M::Bluetooth, "bluetooth"}, {R::Online, M::Unknown, "other"},
        {R::Unknown, M::Unknown, "other"}, // a backend that cannot tell does not make the device offline
    };
    for (const auto& c : cases) {
        const QStringList kinds = connectivityKinds(int(c.reachability), int(c.medium));
        EXPECT_EQ(kinds, QStringList{QString::fromLatin1(c.kind)}) << int(c.reachability) << " " << int(c.medium);
        EXPECT_EQ(isOnlineKinds(kinds), QString::fromLatin1(c.kind) != "none");
    }
}

TEST_F(Connectivity, WatcherReportsFirstAnswerThenEveryChange)
{
    auto owned = std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("wifi")});
    // Ownership moves into the plug-in at registerWith, so this raw pointer is the test's only way
    // to change the source afterwards.
    ManualConnectivitySource* source = owned.get();
    // Set before registration, so the first answer has to be the source's current state and not
    // the "wifi" it was built with.
    source->set({"none"});
    registerWith(std::move(owned));

    ConnectivityWatcher watcher;
    Calls calls;
    watch(watcher, calls);
    ASSERT_TRUE(waitUntil([&] { return calls.first.size() == 1; }));
    EXPECT_EQ(calls.first, QList<bool>{false});
    EXPECT_FALSE(watcher.online());

    source->set({"wifi"});     // back online
    source->set({"wifi"});     // no change: no event
    source->set({"ethernet"}); // another kind, still online
    source->set({"none"});     // offline
    ASSERT_TRUE(waitUntil([&] { return calls.changes.size() == 3; }));
    // The wait ends at the third event. Pumping on gives a surplus event, such as one for the
    // repeated "wifi", time to arrive and break the comparison below.
    pumpFor(30);
    // Each pair is (online, wasOffline). none to wifi gives {true, true}, wifi to ethernet {true,
    // false}, and ethernet to none {false, false}, because the device was online just before.
    const QList<std::pair<bool, bool>> expected{{true, true}, {true, false}, {false, false}};
    EXPECT_EQ(calls.changes, expected);
    EXPECT_FALSE(watcher.online());
    EXPECT_TRUE(calls.first.size() == 1);
}

TEST_F(Connectivity, OneWatcherStoppingLeavesTheOtherListening)
{
    auto owned = std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("wifi")});
    ManualConnectivitySource* source = owned.get();
    registerWith(std::move(owned));

    auto leaving = std::make_unique<ConnectivityWatcher>();
    ConnectivityWatcher staying;
    Calls leavingCalls, stayingCalls;
    watch(*leaving, leavingCalls);
    watch(staying, stayingCalls);
    // Both first answers must be in before one watcher goes, so that what follows tests changes
    // only.
    ASSERT_TRUE(waitUntil([&] { return leavingCalls.first.size() == 1 && stayingCalls.first.size() == 1; }));

    leaving.reset(); // a disposed controller's watcher
    source->set({"none"});
    ASSERT_TRUE(waitUntil([&] { return stayingCalls.changes.size() == 1; }));
    EXPECT_EQ(stayingCalls.changes.first(), (std::pair<bool, bool>{false, false}));
    // Checked after the other watcher has received the same change, so the event had really been
    // sent by then.
    EXPECT_TRUE(leavingCalls.changes.isEmpty());

    // A stopped watcher hears nothing, and a first answer that arrives after
    // the stop is dropped.
    staying.stop();
    source->set({"wifi"});
    Calls late;
    ConnectivityWatcher quick;
    watch(quick, late);
    // The event loop is not pumped between start and stop, so the first answer is still on its way
    // when the watcher stops.
    quick.stop();
    // Silence cannot be waited for as a condition, so a fixed time is pumped before checking that
    // nothing came.
    pumpFor(50);
    EXPECT_EQ(stayingCalls.changes.size(), 1);
    EXPECT_TRUE(late.first.isEmpty());
}

TEST_F(Connectivity, WithoutBackendReportsOnlineAndSaysSoOnce)
{
    // Installed before registration, so a line logged while registering would be counted too.
    CapturedLog log;
    registerWith(nullptr);
    // Three checks and then a watcher all meet the absent source, yet the log line may appear only
    // once in total.
    for (int i = 0; i < 3; ++i) {
        const auto kinds = run(checkConnectivity());
        ASSERT_TRUE(kinds.ok()) << kinds.code().toStdString();
        EXPECT_EQ(*kinds.value, QStringList{"other"});
    }
    ConnectivityWatcher watcher;
    Calls calls;
    watch(watcher, calls);
    ASSERT_TRUE(waitUntil([&] { return calls.first.size() == 1; }));

    EXPECT_EQ(calls.first, QList<bool>{true});
    EXPECT_EQ(log.containing("no network information backend"), 1) << log.lines().join('\n').toStdString();
}

TEST_F(Connectivity, PlatformSourceAnswersKnownKinds)
{
    // Does the steps of registerWith by hand, because here the plug-in chooses its own source.
    registrar = std::make_unique<PluginRegistrar>(QStringLiteral("connectivity"), &pair.hostEnd(), nullptr, nullptr);
    registerConnectivityPlugin(registrar.get());
    AppContext::instance().messenger = &pair.appEnd();
    const auto kinds = run(checkConnectivity());
    ASSERT_TRUE(kinds.ok()) << kinds.code().toStdString();
    ASSERT_EQ(kinds.value->size(), 1);
    // The state of the machine running the test is not known, so any single kind from the fixed
    // set is accepted, "none" included.
    const QStringList known{"wifi", "ethernet", "mobile", "bluetooth", "other", "none"};
    EXPECT_TRUE(known.contains(kinds.value->first())) << kinds.value->first().toStdString();
}

TEST_F(Connectivity, UnknownMethodIsRefused)
{
    registerWith(std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("wifi")}));
    MethodChannel channel(&pair.appEnd(), QString::fromLatin1(plugin_channels::kConnectivity));
    // The channel is passed as a parameter, which the coroutine keeps in its own frame, whereas a
    // capture would live in the lambda object. The refusal arrives as a CloudException, which
    // run() turns into outcome.code().
    const auto outcome = run([](MethodChannel c) -> QCoro::Task<QVariant> {
        co_return co_await callChannel(c, "reboot", {}, "connectivity");
    }(channel));
    EXPECT_EQ(outcome.code(), "unimplemented");
}

} // namespace
