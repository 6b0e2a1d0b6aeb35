// The first start as a user makes it, on the hosted back end: the bundle
// with a cloud-options.json naming the emulators, on a virtual display, a
// jobs worker mailing the code into its outbox. The run registers a company,
// types the code, lands in the shell, quits and starts again (the same
// script as on the local cloud).
#include <QStandardPaths>

#include "../worker/worker_fixture.h"

using namespace worker_test;

namespace {

class HostedSignInRun : public JobsWorkerTest {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << testing_support::skipLine(QString("%1 is not installed").arg(tool)).toStdString();
        JobsWorkerTest::SetUp();
    }

    // A bundle of its own whose cloud options are the hosted ones: the
    // programs copied (they find data/ and cloud-options.json beside
    // themselves), the rest shared with the built bundle.
    QString hostedBundle()
    {
        const QString dir = temp_.filePath("bundle");
        const QString built = qEnvironmentVariable("KORVANE_BUNDLE_DIR");
        EXPECT_TRUE(QDir().mkpath(dir));
        for (const char* program : {"korvane_desk", "korvane-cloud"})
            EXPECT_TRUE(QFile::copy(built + "/" + program, dir + "/" + program)) << program;
        for (const char* shared : {"data", "lib"})
            EXPECT_TRUE(QFile::link(built + "/" + shared, dir + "/" + shared)) << shared;
        EXPECT_TRUE(QFile::copy(optionsFile(), dir + "/cloud-options.json"));
        return dir;
    }
};

TEST_F(HostedSignInRun, RegisterConfirmTheMailedCodeReachTheShellAndStartAgainSignedIn)
{
    auto w = worker("w1", 5);
    w->start();
    const QString bundleDir = hostedBundle();
    const QString shots = qEnvironmentVariableIsEmpty("KORVANE_SHOTS_DIR") ? temp_.filePath("shots")
                                                                           : qEnvironmentVariable("KORVANE_SHOTS_DIR");

    QProcess flow;
    flow.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVANE_MAIL_CLOUD_DIR", temp_.filePath("w1"));
    env.remove("QT_QPA_PLATFORM"); // the run is on its own display
    flow.setProcessEnvironment(env);
    flow.start("bash", {qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/tests/app/frame/account/e2e_signin_flow.sh",
                        bundleDir, shots, temp_.filePath("run")});
    ASSERT_TRUE(flow.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return flow.state() == QProcess::NotRunning; }, 240000));
    const QString out = QString::fromUtf8(flow.readAll());
    ASSERT_EQ(flow.exitCode(), 0) << out.toStdString() << log("w1/w1.log").toStdString();

    // The service holds the confirmed company with the device's session.
    cloud::Query q;
    q.collection = "users";
    q.filters = {cloud::Filter{"email", cloud::FilterOp::Equal, QString("yeni.sirket@example.com")}};
    const QList<cloud::Document> users = owner_->query(q);
    ASSERT_EQ(users.size(), 1) << out.toStdString();
    EXPECT_EQ(users.first().data.value("emailVerified"), QVariant(true));
    EXPECT_EQ(users.first().data.value("role"), "admin");
    EXPECT_FALSE(users.first().data.value("activeSession").toString().isEmpty());
    EXPECT_TRUE(QFile::exists(shots + "/05-main-shell-after-restart.png"));
}

} // namespace
