/*
 * Drives startApplication through four starts and checks what the user would see and what the log
 * receives. The tests give the shared AppContext a messenger and then pick a port: one held by a
 * listening socket makes the start report a running copy, a released one lets it go on to the
 * session and the root. The fixture passes the view, assets and callbacks in through that
 * singleton and reads the outcome back as counters and log lines. TearDown puts a default context
 * back, so no pointer into a finished fixture stays there.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/app_context.h"
#include "engine/asset_bundle.h"
#include "frame/startup/app_main.h"
#include "frame/startup/app_root.h"
#include "session/session_model.h"
#include "support/captured_log.h"
#include "support/cloud_harness.h"

using namespace testing_support;

namespace {

// The application context of a start: a view, the shipped assets, a
// device folder of its own, and the log lines written.
class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("KORVANE_DEVICE_DIR", device.path().toUtf8());
        AppContext& app = AppContext::instance();
        app.assets = &assets;
        app.view = &view;
        app.closeApplication = [this] { ++closes; };
        app.scheduleFrame = [this] { ++frames; };
        appLog = std::make_unique<CapturedLog>("korvane.app", [this](const QString& line) { log << line; });
    }
    void TearDown() override
    {
        // Ends the capture while log still exists: log is declared after appLog, so it is
        // destroyed first, and a late line would then be appended to a dead list.
        appLog.reset();
        AppContext::instance() = AppContext();
    }
    static quint16 freePort()
    {
        // Port 0 lets the system pick a number, and the probe closes as it leaves scope, so the
        // start under test can bind it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }
    StartupResult start(quint16 port)
    {
        auto out = run(startApplication(port));
        EXPECT_TRUE(out.ok()) << out.code().toStdString();
        // A failed start has already been recorded above; the empty result keeps the caller from
        // reading a value that is not there.
        return out.value.value_or(StartupResult{});
    }
    int initErrors() const
    {
        int n = 0;
        for (const QString& line : log) n += line.startsWith("Firebase/Firestore initialization error: ");
        return n;
    }

    QTemporaryDir device;
    AssetBundle assets{qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/assets"};
    QWidget view;
    std::unique_ptr<CapturedLog> appLog;
    QStringList log; // the developer log's lines
    int closes = 0;
    int frames = 0;
};

TEST_F(Startup, ASecondCopyShowsOnlyTheTranslatedAlreadyRunningPage)
{
    QTcpServer first; // whatever holds the port counts as a running copy
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0));
    MessengerPair pair; // no plug-ins: nothing of the cloud may be asked
    AppContext::instance().messenger = &pair.appEnd();

    const StartupResult r = start(first.serverPort());
    EXPECT_TRUE(r.alreadyRunning);
    EXPECT_EQ(r.session, nullptr);
    EXPECT_EQ(view.findChild<AppRoot*>(), nullptr);
    // With no plug-ins answering, an attempt at the cloud would leave one such line, as the next
    // test shows; none means that it was not tried.
    EXPECT_EQ(initErrors(), 0);
    auto* title = view.findChild<QLabel*>("alreadyOpenTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->text().isEmpty());
    EXPECT_NE(title->text(), "already_open_title");
    auto* close = view.findChild<QPushButton*>("alreadyOpenClose");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), close->text().toUpper());
    close->click();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(frames, 1);
}

TEST_F(Startup, AFailedCloudInitialisationIsLoggedOnceAndTheRootStillStarts)
{
    MessengerPair pair; // no cloud plug-ins answer
    AppContext::instance().messenger = &pair.appEnd();
    const StartupResult r = start(freePort());
    EXPECT_FALSE(r.alreadyRunning);
    EXPECT_EQ(initErrors(), 1) << log.join('\n').toStdString();
    ASSERT_NE(r.root, nullptr);
    ASSERT_NE(r.session, nullptr);
    EXPECT_EQ(r.session->companyName(), "KORVANE");
    EXPECT_EQ(frames, 1);
}

TEST_F(Startup, WithTheLocalCloudNothingIsLogged)
{
    CloudHarness cloud;
    AppContext::instance().messenger = &cloud.appEnd();
    const StartupResult r = start(freePort());
    EXPECT_EQ(initErrors(), 0) << log.join('\n').toStdString();
    EXPECT_NE(r.root, nullptr);
}

TEST_F(Startup, TheRootFollowsTheSessionThemeMode)
{
    MessengerPair pair;
    AppContext::instance().messenger = &pair.appEnd();
    const StartupResult r = start(freePort());
    ASSERT_NE(r.root, nullptr);
    // No events are pumped between the change and the checks, so the root has to switch within the
    // setter's call.
    r.session->setThemeMode(ThemeMode::Dark);
    EXPECT_TRUE(r.root->darkThemeActive());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#121212"));
    r.session->setThemeMode(ThemeMode::Light);
    EXPECT_FALSE(r.root->darkThemeActive());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#F8F9FB"));
}

} // namespace
