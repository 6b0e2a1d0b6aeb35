// The summaries follow the scans of two app processes exactly, through
// worker restarts at random points.
#include "worker_fixture.h"

using namespace worker_test;
using testing_support::waitUntil;

namespace {

TEST_F(JobsWorkerTest, SummariesOfTwoAppProcessesScansStayExactThroughKilledWorkers)
{
    const QString company = member("admin@example.com", {}, "admin");
    member("staff@example.com", company);
    // 10,000 scans take several minutes on the emulators (each scan is a few
    // round trips under the rules); the suite runs fewer, the full count by
    // hand with KORVANE_WORKER_TEST_SCANS=10000.
    const int scans = envInt("KORVANE_WORKER_TEST_SCANS", 1500);
    const int kills = envInt("KORVANE_WORKER_TEST_KILLS", 20);

    auto w = worker("w1", 1);
    w->start();
    QElapsedTimer clock;
    clock.start();
    auto a = scanner("scanner-a", "admin@example.com", 50, scans / 2, 1);
    auto b = scanner("scanner-b", "staff@example.com", 50, scans - scans / 2, 2);
    // The worker is killed at random points while the scans come in (spread
    // over about as long as the scans take), and started again at once; the
    // one that starts waits for the lease of the one that died.
    QRandomGenerator random(7);
    for (int i = 0; i < kills; ++i) {
        QThread::msleep(200 + random.bounded(std::max(1800, 2 * scans)));
        w->kill();
        w->start();
    }
    ASSERT_TRUE(a->waitForFinished(std::max(300000, 100 * scans))) << log("scanner-a.log").toStdString();
    ASSERT_TRUE(b->waitForFinished(std::max(300000, 100 * scans))) << log("scanner-b.log").toStdString();
    ASSERT_EQ(a->exitCode(), 0) << log("scanner-a.log").toStdString();
    ASSERT_EQ(b->exitCode(), 0) << log("scanner-b.log").toStdString();
    std::printf("%d scans in %.1f s\n", scans, clock.elapsed() / 1000.0);

    QString difference;
    EXPECT_TRUE(summariesExact(60000, &difference)) << difference.toStdString() << "\n"
                                                    << log("w1/w1.log").toStdString();
    // Both recorders and every document.
    qint64 total = 0;
    QSet<QString> recorders, documents;
    for (const auto& [id, s] : storedSummaries()) {
        total += s.value("count").toLongLong();
        recorders.insert(s.value("kaydeden").toString());
        documents.insert(s.value("evrak").toString());
    }
    // Every scan, and at most once more each one that failed and was made
    // again (the failure may have come after the database took it).
    EXPECT_GE(total, scans);
    EXPECT_LE(total, scans + madeAgain("scanner-a.log") + madeAgain("scanner-b.log"));
    EXPECT_EQ(recorders.size(), 2);
    EXPECT_EQ(documents.size(), 50);

    // A line removed while no worker runs is taken off when one comes back.
    w->terminate();
    const cloud::Document someLine = owner_->query(cloud::Query{"islemler", {}, {}, 1, std::nullopt}).value(0);
    owner_->commit(QList<cloud::Write>{cloud::Write{cloud::WriteKind::Delete, someLine.path(), {}, false}});
    w->start();
    EXPECT_TRUE(summariesExact(30000, &difference)) << difference.toStdString();
}

} // namespace
