/*
 * Runs the engine against a real application library placed in a temporary bundle folder, and
 * checks start-up, shut-down, path handling and asset loading. A Bundle yields a project, a
 * ViewController built from that project creates the engine, and the tests then talk to the
 * application through channels on the host's messenger. The application reports "started" and
 * "stopping" over one channel and listens to a stream on another, which is how the tests observe
 * the order of events. The Bundle is declared before the controller so that its folder is removed
 * only after the controller is gone.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engine/asset_bundle.h"
#include "engine/engine.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "support/wait.h"

using testing_support::waitUntil;

namespace {

// A bundle folder with the test application library copied in.
struct Bundle {
    QTemporaryDir dir;
    // Passing false leaves out only app.so, so the missing library is the single difference from a
    // working bundle.
    Bundle(bool withApp = true)
    {
        QDir(dir.path()).mkpath("data/assets/l10n");
        QFile f(dir.path() + "/data/assets/l10n/app_tr.arb");
        f.open(QIODevice::WriteOnly);
        // The asset test compares against these two bytes, so they must change together.
        f.write("{}");
        if (withApp) QFile::copy(TEST_APP_MODULE, dir.path() + "/data/app.so");
    }
    AppBundleProject project(std::vector<std::string> args = {}) const
    {
        AppBundleProject p = AppBundleProject::fromDataFolder(dir.path() + "/data");
        p.entryArguments = std::move(args);
        return p;
    }
};

TEST(Engine, ProjectPathsAreRelativeToTheProgramNotTheCurrentDirectory)
{
    // Without an argument the paths stay relative; resolve is what anchors them to the program's
    // folder.
    const AppBundleProject p = AppBundleProject::fromDataFolder();
    EXPECT_EQ(p.assetsPath, "data/assets");
    EXPECT_EQ(p.icuDataPath, "data/icudtl.dat");
    EXPECT_EQ(p.appPath, "data/app.so");
    EXPECT_TRUE(p.entryPoint.empty());
    const QString old = QDir::currentPath();
    QTemporaryDir elsewhere;
    QDir::setCurrent(elsewhere.path());
    // This is an EXPECT because a fatal assertion would return before the old directory is
    // restored, leaving later tests in a folder that is about to be deleted.
    EXPECT_EQ(AppBundleProject::resolve(p.appPath), QCoreApplication::applicationDirPath() + "/data/app.so");
    QDir::setCurrent(old);
}

TEST(Engine, LoadsTheApplicationAndRunsItsEntryPointAfterPluginRegistration)
{
    Bundle bundle;
    VersionBlock block;
    block.productVersion = "2.0.0+9";
    // Set before the controller is built, because the application sends this version back in the
    // arguments of its "started" call.
    Engine::setHostVersionBlock(block);
    ViewController controller(640, 480, bundle.project({"--flag", "İstanbul"}));
    ASSERT_NE(controller.engine(), nullptr);

    // Registered after creation, before the entry point runs: it hears the app's first call.
    QVariantMap started;
    // The channel object is a temporary that is gone after this statement, yet the handler is
    // still called later: its registration does not depend on the MethodChannel staying alive.
    MethodChannel(controller.engine()->registrarForPlugin("fixture")->messenger(), "fixture/app")
        .setMethodCallHandler([&](const MethodCall& call, std::shared_ptr<MethodResult> r) {
            // The shut-down's call comes when this test's locals are gone.
            if (call.method == "started") started = call.arguments.toMap();
            r->success();
        });
    bool shown = false;
    controller.setNextFrameCallback([&] { shown = true; });
    controller.forceRedraw();
    // Two independent events are awaited, the application's first call and the first frame, so
    // neither order is assumed.
    ASSERT_TRUE(waitUntil([&] { return !started.isEmpty() && shown; }));
    EXPECT_EQ(started.value("version"), "2.0.0+9");
    EXPECT_EQ(started.value("hasAssets"), true);
    auto* label = controller.view()->findChild<QLabel*>("args");
    ASSERT_NE(label, nullptr);
    // The fixture joins its arguments with "|", so this one text checks their number, their order
    // and that the non-ASCII one arrived intact.
    EXPECT_EQ(label->text(), "--flag|İstanbul");
}

TEST(Engine, MissingApplicationLibraryGivesNoEngine)
{
    Bundle bundle(false);
    ViewController controller(100, 100, bundle.project());
    // The constructor does not throw here; a null engine is the sign of failure, which is why the
    // other tests assert on engine() before using it.
    EXPECT_EQ(controller.engine(), nullptr);
}

// Closing tears the application down while its channels still answer: its
// shut-down runs and the streams it listened to are cancelled at their
// plug-ins, before the channels go.
TEST(Engine, TheApplicationGoesFirstWhileItsChannelsStillAnswer)
{
    Bundle bundle;
    // Held by pointer so that the test can destroy the controller at a chosen moment and look at
    // the result afterwards.
    auto controller = std::make_unique<ViewController>(640, 480, bundle.project());
    ASSERT_NE(controller->engine(), nullptr);
    BinaryMessenger* host = controller->engine()->registrarForPlugin("fixture")->messenger();
    // The handlers capture these shared counters by value, so they stay valid however long the
    // handlers are kept during the tear-down.
    auto calls = std::make_shared<QStringList>();
    MethodChannel(host, "fixture/app")
        .setMethodCallHandler([calls](const MethodCall& call, std::shared_ptr<MethodResult> r) {
            *calls << call.method;
            r->success();
        });
    auto listens = std::make_shared<int>(0);
    auto cancels = std::make_shared<int>(0);
    StreamHandler handler;
    handler.onListen = [listens](const QVariant&, std::unique_ptr<EventSink>) -> std::optional<MethodError> {
        ++*listens;
        return std::nullopt;
    };
    handler.onCancel = [cancels](const QVariant&) -> std::optional<MethodError> {
        ++*cancels;
        return std::nullopt;
    };
    EventChannel(host, "fixture/events").setStreamHandler(std::move(handler));
    // Both must have happened before the close. If the controller went before the listen arrived,
    // there would be no stream to cancel and the count below would be 0.
    ASSERT_TRUE(waitUntil([&] { return *listens == 1 && calls->contains("started"); }));

    controller.reset();
    // Nothing is waited for after reset(), so the shut-down call and the cancel must have been
    // handled by the time it returns. Comparing the whole list also shows that each call came
    // once.
    EXPECT_EQ(*calls, QStringList({"started", "stopping"}));
    EXPECT_EQ(*cancels, 1);
}

TEST(Engine, RegistrarsAreHandedOutByName)
{
    Bundle bundle;
    ViewController controller(100, 100, bundle.project());
    ASSERT_NE(controller.engine(), nullptr);
    Engine* e = controller.engine();
    // Asking again for a name returns the same registrar, not a new one, while different names get
    // separate ones.
    EXPECT_EQ(e->registrarForPlugin("audio"), e->registrarForPlugin("audio"));
    EXPECT_NE(e->registrarForPlugin("audio"), e->registrarForPlugin("cloud_database"));
    EXPECT_EQ(e->registrarForPlugin("audio")->pluginName(), "audio");
    EXPECT_EQ(e->registrarForPlugin("audio")->messenger(), &e->messengers().hostEnd());
}

TEST(AssetBundle, LoadsByDeclaredNameAndRefusesEscapes)
{
    Bundle bundle;
    AssetBundle assets(bundle.dir.path() + "/data/assets");
    // The bundle's root is the assets folder itself, yet names are accepted with or without the
    // leading "assets/", and both forms reach the same file.
    EXPECT_EQ(assets.load("assets/l10n/app_tr.arb"), QByteArray("{}"));
    EXPECT_EQ(assets.load("l10n/app_tr.arb"), QByteArray("{}"));
    // The first name would lead to data/app.so, which does exist in this bundle, so its refusal is
    // not just a missing file. The doubled slash is refused for its form, since a file system
    // would normally resolve it to the existing file.
    for (const char* bad : {"assets/../app.so", "../app.so", "/etc/passwd", "assets/l10n/missing.arb", "assets/",
                            "assets/l10n//app_tr.arb"})
        EXPECT_FALSE(assets.load(bad).has_value()) << bad;
}

} // namespace
