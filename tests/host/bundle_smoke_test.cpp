// korvane_desk as a user starts it, on a virtual X server: the window shows,
// closes on the window manager's request with exit code 0, and a bundle
// without its application shows nothing and ends with exit code 1.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

#include "host_version_block.h"
#include "support/wait.h"

using testing_support::waitUntil;

namespace {

QString bundleDir() { return qEnvironmentVariable("KORVANE_BUNDLE_DIR"); }

// A bundle folder of our own: the real program and engine, and either the
// test application library or none.
bool makeBundle(const QString& folder, bool withApp)
{
    const QString source = bundleDir();
    bool ok = QDir(folder).mkpath("lib") && QDir(folder).mkpath("data/assets");
    ok = ok && QFile::copy(source + "/korvane_desk", folder + "/korvane_desk");
    ok = ok && QFile::copy(source + "/lib/libkorvane_engine.so", folder + "/lib/libkorvane_engine.so");
    if (withApp) ok = ok && QFile::copy(TEST_APP_MODULE, folder + "/data/app.so");
    return ok;
}

struct DriverRun {
    QMap<QString, QString> values;
    QString output;
};

// Runs the program under xvfb-run through the driver; the driver asks the
// window to close as soon as it is shown.
DriverRun runOnVirtualDisplay(const QString& program, const QString& home, const QByteArray& gtkTheme = "Adwaita",
                              const QStringList& driverOptions = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("XDG_DATA_HOME");
    env.insert("HOME", home);
    env.insert("KORVANE_CLOUD_DIR", home + "/cloud");
    env.insert("GTK_THEME", QString::fromLatin1(gtkTheme));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Tests run side by side: each looks for a free display from its own
    // starting number and keeps its own X authority file.
    const QString firstDisplay = QString::number(100 + QCoreApplication::applicationPid() % 5000);
    QStringList arguments{"-a",
                          "-n",
                          firstDisplay,
                          "-f",
                          home + "/Xauthority",
                          "-s",
                          "-screen 0 1920x1080x24 -nolisten tcp",
                          DESK_X11_DRIVER,
                          "--timeout",
                          "30000"};
    arguments << driverOptions << "--" << program;
    process.start(QStandardPaths::findExecutable("xvfb-run"), arguments);
    DriverRun run;
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished();
    }
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString& line : run.output.split('\n', Qt::SkipEmptyParts)) {
        const int eq = line.indexOf('=');
        if (eq > 0) run.values[line.left(eq)] = line.mid(eq + 1);
    }
    run.output += QString::fromUtf8(process.readAllStandardError());
    return run;
}

class BundleSmokeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
        ASSERT_TRUE(QFile::exists(bundleDir() + "/korvane_desk"));
    }
    QTemporaryDir home;
};

void expectShownAndClosed(const DriverRun& run, const char* what)
{
    ASSERT_TRUE(run.values.contains("shown_ms")) << what << ":\n" << run.output.toStdString();
    EXPECT_EQ(run.values.value("geometry"), "1280x720+10+10") << what;
    EXPECT_EQ(run.values.value("exit_code"), "0") << what << ":\n" << run.output.toStdString();
    std::cout << what << ": shown " << run.values.value("shown_ms").toStdString() << " ms after launch\n";
    ::testing::Test::RecordProperty(std::string(what) + "_shown_ms", run.values.value("shown_ms").toStdString());
}

TEST_F(BundleSmokeTest, TheWindowShowsAtItsSizeAndClosingEndsWithExitCodeZero)
{
    QTemporaryDir folder;
    ASSERT_TRUE(makeBundle(folder.path(), true));
    const DriverRun run = runOnVirtualDisplay(folder.path() + "/korvane_desk", home.path(), "Adwaita:dark");
    expectShownAndClosed(run, "test application");
    EXPECT_EQ(run.values.value("theme_variant"), "dark");
}

TEST_F(BundleSmokeTest, TheBuiltBundleShowsAndClosesWithExitCodeZero)
{
    if (!QFile::exists(bundleDir() + "/data/app.so")) GTEST_SKIP() << "the bundle has no application library yet";
    const DriverRun run = runOnVirtualDisplay(bundleDir() + "/korvane_desk", home.path());
    expectShownAndClosed(run, "built bundle");
    EXPECT_EQ(run.values.value("theme_variant"), "light");
}

// Once the application has started (its cloud, its first page), a close by
// the window manager and a SIGTERM both end it cleanly and at once.
TEST_F(BundleSmokeTest, TheStartedBundleEndsCleanlyOnACloseAndOnSigterm)
{
    if (!QFile::exists(bundleDir() + "/data/app.so")) GTEST_SKIP() << "the bundle has no application library yet";
    for (const QStringList& how :
         {QStringList{"--close-after", "1500"}, QStringList{"--close-after", "1500", "--sigterm"}}) {
        const DriverRun run = runOnVirtualDisplay(bundleDir() + "/korvane_desk", home.path(), "Adwaita", how);
        const std::string what = how.join(' ').toStdString();
        ASSERT_TRUE(run.values.contains("shown_ms")) << what << ":\n" << run.output.toStdString();
        EXPECT_EQ(run.values.value("exit_code"), "0") << what << ":\n" << run.output.toStdString();
        ASSERT_TRUE(run.values.contains("close_to_exit_ms")) << what;
        EXPECT_LT(run.values.value("close_to_exit_ms").toDouble(), 1000) << what; // 300 ms on a quiet machine
        std::cout << what << ": exit " << run.values.value("close_to_exit_ms").toStdString()
                  << " ms after the request\n";
    }
}

TEST_F(BundleSmokeTest, WithoutTheApplicationNothingShowsAndTheExitCodeIsOne)
{
    QTemporaryDir folder;
    ASSERT_TRUE(makeBundle(folder.path(), false));
    const DriverRun run = runOnVirtualDisplay(folder.path() + "/korvane_desk", home.path());
    EXPECT_FALSE(run.values.contains("shown_ms")) << run.output.toStdString();
    EXPECT_EQ(run.values.value("exit_code"), "1") << run.output.toStdString();
}

TEST(VersionBlock, IsBuiltIntoTheProgramAndHandedToTheEngine)
{
    const VersionBlock block = hostVersionBlock();
    EXPECT_EQ(block.productVersion, "2.0.0+9");
    EXPECT_EQ(block.fileVersion, "2.0.0+9");
    EXPECT_EQ(block.numericVersion, (std::array<quint16, 4>{2, 0, 0, 9}));
    EXPECT_EQ(block.productName, "korvane_desk");
    EXPECT_EQ(block.internalName, "korvane_desk");
    EXPECT_EQ(block.originalFileName, "korvane_desk");
    EXPECT_EQ(block.companyName, "Korvane");

    QFile program(bundleDir() + "/korvane_desk");
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    EXPECT_TRUE(bytes.contains("ProductVersion=2.0.0+9\nFileVersion=2.0.0+9\nNumericVersion=2,0,0,9\n"
                               "ProductName=korvane_desk\nInternalName=korvane_desk\n"
                               "OriginalFilename=korvane_desk\nCompanyName=Korvane\n"));
}

} // namespace
