// The host window with a real engine and the test application library:
// the view is embedded, the window shows with the first frame, the plug-ins
// answer on their channels, and closing shuts the engine down.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "host_window.h"
#include "platform/platform.h"
#include "protocol/plugin_channels.h"
#include "support/channel_call.h"
#include "support/wait.h"

using testing_support::callChannel;
using testing_support::ChannelReply;
using testing_support::pumpFor;
using testing_support::waitUntil;

namespace {

// Owns a temporary bundle folder that vanishes with it. A test declares it before its HostWindow,
// so the window is destroyed first and the folder lasts as long as the engine may use it.
struct Bundle {
    QTemporaryDir dir;
    explicit Bundle(bool withApp = true)
    {
        QDir(dir.path()).mkpath("data/assets");
        if (withApp) QFile::copy(TEST_APP_MODULE, dir.path() + "/data/app.so");
    }
    AppBundleProject project(std::vector<std::string> args = {}) const
    {
        AppBundleProject p = AppBundleProject::fromDataFolder(dir.path() + "/data");
        p.entryArguments = std::move(args);
        return p;
    }
};

class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cloud plug-ins keep their state here, not in the user's folders.
        qputenv("KORVANE_DEVICE_DIR", (cloudHome_.path() + "/device").toLocal8Bit());
        qputenv("KORVANE_CLOUD_DIR", (cloudHome_.path() + "/cloud").toLocal8Bit());
        qputenv("GTK_THEME", "Adwaita");
    }
    void TearDown() override
    {
        qunsetenv("KORVANE_DEVICE_DIR");
        qunsetenv("KORVANE_CLOUD_DIR");
    }

    static QWidget* nativeWidget(const HostWindow& window) { return platform::widgetForHandle(window.nativeWindow()); }

private:
    QTemporaryDir cloudHome_;
};

TEST_F(HostWindowTest, EmbedsTheViewAndShowsTheWindowWithTheFirstFrame)
{
    Bundle bundle;
    HostWindow window(bundle.project({"--demo", "\xC4\xB0zmir", ""}));
    ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    ASSERT_NE(window.viewController(), nullptr);
    QWidget* view = window.viewController()->view();
    QWidget* native = nativeWidget(window);
    ASSERT_NE(native, nullptr);
    // The application has not drawn yet: the window waits for it.
    EXPECT_FALSE(native->isVisible());
    EXPECT_EQ(view->parentWidget(), native);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 1280, 720));

    ASSERT_TRUE(waitUntil([&] { return native->isVisible(); }));
    auto* label = view->findChild<QLabel*>("args");
    ASSERT_NE(label, nullptr) << "the application built its view before the window showed";
    // The application shows its arguments joined with bars. The trailing bar proves that the empty
    // third argument arrived and was not dropped.
    EXPECT_EQ(label->text(), QString::fromUtf8("--demo|\xC4\xB0zmir|"));
    EXPECT_EQ(native->windowTitle(), "Korvane");

    // The native widget is visible, so Qt delivers the resize event within the call and the view
    // can be checked without waiting.
    native->resize(900, 600);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 900, 600));
}

TEST_F(HostWindowTest, WithoutTheApplicationLibraryCreationFailsAndNothingShows)
{
    Bundle bundle(false);
    HostWindow window(bundle.project());
    EXPECT_FALSE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    // Failure leaves a controller without an engine, so code that reaches for the engine after it
    // has to test for null.
    ASSERT_NE(window.viewController(), nullptr);
    EXPECT_EQ(window.viewController()->engine(), nullptr);
    // Gives a late show the chance to happen before its absence is checked.
    pumpFor(200);
    EXPECT_FALSE(platform::isWindowVisible(window.nativeWindow()));
}

TEST_F(HostWindowTest, ClosingDeletesTheEngineAndEndsTheMessageLoop)
{
    Bundle bundle;
    {
        HostWindow window(bundle.project());
        ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
        // Closing the window then also ends the message loop; runMessageLoop below depends on this
        // to return.
        window.setQuitOnDestroy(true);
        // QPointer turns null when its widget is deleted, so the checks below can tell deletion
        // from mere hiding.
        QPointer<QWidget> native = nativeWidget(window);
        ASSERT_TRUE(waitUntil([&] { return native->isVisible(); }));
        QPointer<QWidget> view = window.viewController()->view();

        // The close works at once: controller, view and window handle are gone when it returns,
        // with no event loop in between. The native widget itself is checked only after the
        // message loop has run.
        native->close();
        EXPECT_EQ(window.viewController(), nullptr);
        EXPECT_TRUE(view.isNull());
        EXPECT_EQ(window.nativeWindow(), platform::kNoWindow);
        EXPECT_EQ(platform::runMessageLoop(), 0);
        EXPECT_TRUE(native.isNull());
        // The count follows the HostWindow object and not the native window, so it stays at 1
        // until the block ends. With the last object gone, the window class registration is
        // dropped as well.
        EXPECT_EQ(liveWindowCount(), 1);
    }
    EXPECT_EQ(liveWindowCount(), 0);
    EXPECT_FALSE(WindowClassRegistration::registered());
}

TEST_F(HostWindowTest, AFontChangeReloadsTheSystemFontsOfTheEngine)
{
    Bundle bundle;
    HostWindow window(bundle.project());
    ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    ASSERT_TRUE(waitUntil([&] { return platform::isWindowVisible(window.nativeWindow()); }));
    QWidget* view = window.viewController()->view();
    // A size set on the view itself is not replaced by an application font change, so reading 13
    // afterwards shows that the host passed the new font on. By Qt's inheritance alone the size
    // would stay 31.
    QFont odd = view->font();
    odd.setPointSize(31);
    view->setFont(odd); // set on the view itself: an application font change alone leaves it

    const QFont saved = QApplication::font();
    QFont system = saved;
    system.setPointSize(13);
    QApplication::setFont(system);
    EXPECT_EQ(view->font().pointSize(), 13);
    // The application font is shared by the whole process and must not leak into later tests.
    QApplication::setFont(saved);
}

TEST_F(HostWindowTest, EveryPluginHasItsChannel)
{
    Bundle bundle;
    HostWindow window(bundle.project());
    ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    BinaryMessenger& appEnd = window.viewController()->engine()->messengers().appEnd();

    // Whatever a plug-in makes of an unknown call, it answers it itself: the
    // engine's own reply for a channel without a handler never comes.
    for (const char* channel : {plugin_channels::kAudioPlayer, "korvane/cloud_database", plugin_channels::kConnectivity,
                                "korvane/cloud_auth", "korvane/cloud_core", "korvane/cloud_storage",
                                plugin_channels::kEncryptedStorage, plugin_channels::kPermissions,
                                plugin_channels::kPrinting, plugin_channels::kSharing, plugin_channels::kUrlLauncher}) {
        // The answer may differ from plug-in to plug-in, so only the engine's own text for a
        // missing handler is ruled out.
        const ChannelReply reply = callChannel(appEnd, channel, "noSuchMethod", QVariant());
        EXPECT_FALSE(reply.error.message.startsWith("No handler answered")) << channel;
    }
}

TEST_F(HostWindowTest, UnusedPluginsRefuseEveryCallAndListenRequest)
{
    Bundle bundle;
    HostWindow window(bundle.project());
    ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    BinaryMessenger& appEnd = window.viewController()->engine()->messengers().appEnd();

    const struct {
        const char* channel;
        const char* message;
    } unused[] = {
        {plugin_channels::kEncryptedStorage, "Not implemented: Korvane keeps its encrypted store itself."},
        {plugin_channels::kPermissions, "Not implemented: the desktop asks for no permissions."},
        {plugin_channels::kSharing, "Not implemented: sharing is not used on the desktop."},
    };
    for (const auto& c : unused) {
        // The same three names go to each of the three channels, nine calls in all, which shows
        // that the refusal does not hang on a particular method.
        for (const char* method : {"read", "requestPermissions", "share"}) {
            const ChannelReply reply = callChannel(appEnd, c.channel, method, QVariantMap{{"key", "session_id"}});
            EXPECT_FALSE(reply.ok) << c.channel;
            EXPECT_EQ(reply.error.code, "unimplemented") << c.channel;
            EXPECT_EQ(reply.error.message, c.message) << c.channel;
        }
        // Listening on the channel is refused the same way.
        QString code;
        int events = 0;
        // The callbacks write to code and events by reference, so the subscription is declared
        // after them and is destroyed first.
        EventSubscription subscription =
            EventChannel(&appEnd, c.channel)
                .listen(
                    {}, [&](const QVariant&) { ++events; }, [&](const MethodError& error) { code = error.code; });
        // The refusal comes through the error callback and may arrive after listen has returned.
        EXPECT_TRUE(waitUntil([&] { return !code.isEmpty(); })) << c.channel;
        EXPECT_EQ(code, "unimplemented") << c.channel;
        EXPECT_EQ(events, 0);
    }
}

} // namespace
