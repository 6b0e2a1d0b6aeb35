// Several devices on one hosted project, the jobs worker running: each
// device is a process of its own with its own device folder, through the
// real cloud plug-ins. This process is the platform owner's device.
#include <QRegularExpression>
#include <QSet>

#include "app/core/cloud_app.h"
#include "app/core/cloud_auth.h"
#include "app/scanning/process_actions.h"
#include "app/session/notification_service.h"
#include "support/cloud_harness.h"
#include "support/tool_run.h"
#include "worker_fixture.h"

using namespace worker_test;
using testing_support::run;
using testing_support::waitUntil;

namespace {

TEST_F(JobsWorkerTest, ACompanyRegistersOnOneDeviceTheOwnerSeesItAndTwoDevicesScanIntoOneDocument)
{
    auto w = worker("w1", 5);
    w->start();

    // B, the platform owner: an account made so by the operator tool.
    hosted::AccountsClient accounts(HostedPeers::instance().options());
    ASSERT_TRUE(accounts.signUp("owner@example.com", "secret1").ok());
    const testing_support::ToolRun made =
        testing_support::runCloudTool({"--options", optionsFile(), "--credentials", credentialsFile(), "set-role",
                                       "owner@example.com", "superadmin"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    testing_support::CloudHarness harness(temp_.filePath("device-b"), temp_.filePath("device-b/cloud"));
    QVariantMap options = HostedPeers::instance().options().toMap();
    options.insert("backend", "hosted");
    ASSERT_TRUE(run(CloudApp::initializeApp(CloudApp::kDefaultApp, options)).ok());
    const auto owner = run(CloudAuth::instance().signInWithEmailAndPassword("owner@example.com", "secret1"));
    ASSERT_TRUE(owner.ok()) << owner.code().toStdString();
    QStringList ownerSaw;
    NotificationService notifications;
    const ListenerRegistration inbox = notifications.listenToNotifications(
        owner.value->uid, 20,
        [&](const QuerySnapshot& s) {
            ownerSaw.clear();
            for (const DocumentSnapshot& d : s.docs) ownerSaw.append(d.data.value("message").toString());
        },
        [](const CloudException& e) { ADD_FAILURE() << e.code().toStdString(); });

    // A registers a company on its device and confirms the mailed code.
    QProcess deviceA;
    deviceA.setProcessChannelMode(QProcess::MergedChannels);
    deviceA.start(helper("hosted_device"),
                  {optionsFile(), temp_.filePath("device-a"), "a@example.com", "secret1", w->outbox()});
    ASSERT_TRUE(waitUntil([&] { return deviceA.state() == QProcess::NotRunning; }, 120000));
    const QString registered = QString::fromUtf8(deviceA.readAll());
    ASSERT_EQ(deviceA.exitCode(), 0) << registered.toStdString() << log("w1/w1.log").toStdString();
    const QString companyId = QRegularExpression("registered (\\S+)").match(registered).captured(1);
    ASSERT_FALSE(companyId.isEmpty()) << registered.toStdString();
    EXPECT_TRUE(registered.contains("active=true")) << registered.toStdString();
    // The owner's device is told live.
    EXPECT_TRUE(waitUntil([&] { return !ownerSaw.filter("a@example.com").isEmpty(); }, 10000))
        << ownerSaw.join('|').toStdString();

    // C, staff of A's company (the staff screen that adds it is not built:
    // made here), and A scan into one document from two more devices while
    // the owner's device follows the document.
    member("c@example.com", companyId);
    QSet<QString> recorders;
    const ListenerRegistration lines = listenToNewestLines(
        companyId, std::nullopt, "EVR-000", "Sayım",
        [&](const QuerySnapshot& s) {
            for (const DocumentSnapshot& d : s.docs) recorders.insert(d.data.value("kaydeden").toString());
        },
        [](const CloudException& e) { ADD_FAILURE() << e.code().toStdString(); });
    std::map<QString, qint64> summaryCounts;
    const ListenerRegistration summaries =
        CloudDatabase::instance()
            .collection("evraklar")
            .where("uid", "==", companyId)
            .snapshots(
                [&](const QuerySnapshot& s) {
                    summaryCounts.clear();
                    for (const DocumentSnapshot& d : s.docs)
                        summaryCounts[d.data.value("kaydeden").toString()] = d.data.value("count").toLongLong();
                },
                [](const CloudException& e) { ADD_FAILURE() << e.code().toStdString(); });

    const int scans = 40;
    auto a = scanner("scanner-a", "a@example.com", 1, scans, 1);
    auto c = scanner("scanner-c", "c@example.com", 1, scans, 2);
    ASSERT_TRUE(
        waitUntil([&] { return a->state() == QProcess::NotRunning && c->state() == QProcess::NotRunning; }, 120000));
    QElapsedTimer sinceLastScan;
    sinceLastScan.start();
    ASSERT_EQ(a->exitCode(), 0);
    ASSERT_EQ(c->exitCode(), 0) << log("scanner-c.log").toStdString();

    // Both recorders' lines, and the summaries the worker keeps add up to
    // every scan (an administrator's scan may raise a staff member's line,
    // so the split between recorders is the lines' own).
    auto summed = [&] {
        qint64 sum = 0;
        for (const auto& [recorder, count] : summaryCounts) sum += count;
        return sum;
    };
    // (A scan made again after a failure may count once more.)
    const int again = madeAgain("scanner-a.log") + madeAgain("scanner-c.log");
    EXPECT_TRUE(waitUntil([&] { return summed() >= 2 * scans && summed() <= 2 * scans + again; }, 10000))
        << summed() << " counted";
    std::printf("summaries exact %lld ms after the scanning devices ended\n", qint64(sinceLastScan.elapsed()));
    EXPECT_EQ(recorders, (QSet<QString>{"a@example.com", "c@example.com"}));
    EXPECT_EQ(summaryCounts.size(), 2u);
    const auto total = run(sumDocumentQuantity(companyId, std::nullopt, "EVR-000", "Sayım"));
    ASSERT_TRUE(total.ok()) << total.code().toStdString();
    EXPECT_EQ(*total.value, summed());
    CloudAuth::instance().forget();
}

} // namespace
