// E-mail codes are sent once with two workers running, the second takes
// over within 30 s when the first stops, and a migration request completes;
// deleted users documents get their marks, also when deleted while no
// worker ran.
#include "worker_fixture.h"

using namespace worker_test;
using testing_support::waitUntil;

namespace {

QString holder(hosted::FirestoreClient& client)
{
    return client.get("server_jobs/lease").data.value("holder").toString();
}

TEST_F(JobsWorkerTest, CodesAreSentOnceByTwoWorkersTheSecondTakesOverAndAMigrationCompletes)
{
    // The lease time of a deployment: another worker takes over within 30 s.
    auto first = worker("w1", 20);
    auto second = worker("w2", 20);
    first->start();
    ASSERT_TRUE(waitUntil([&] { return holder(*owner_) == "w1"; }, 20000)) << log("w1/w1.log").toStdString();
    second->start();

    const int codes = 12;
    for (int i = 0; i < codes; ++i)
        set(QString("verification_codes/u%1").arg(i), {{"email", QString("user%1@example.com").arg(i)},
                                                       {"code", QString("%1").arg(100000 + i)},
                                                       {"clientCreatedAt", "2026-12-17T10:00:00.000"}});
    auto allSent = [&](int n) {
        for (int i = 0; i < n; ++i)
            if (!owner_->get(QString("verification_codes/u%1").arg(i)).data.value("sent").toBool()) return false;
        return true;
    };
    QElapsedTimer sending;
    sending.start();
    ASSERT_TRUE(waitUntil([&] { return allSent(codes); }, 30000)) << log("w1/w1.log").toStdString();
    std::printf("codes sent in %.1f s\n", sending.elapsed() / 1000.0);
    auto mailed = [](const QString& folder) {
        QStringList bodies;
        for (const cloud::OutboxMessage& m : cloud::Outbox(folder).list()) bodies.append(m.body);
        return bodies;
    };
    const QStringList byFirst = mailed(first->outbox());
    EXPECT_EQ(byFirst.size(), codes);
    EXPECT_TRUE(mailed(second->outbox()).isEmpty());
    for (int i = 0; i < codes; ++i) EXPECT_EQ(byFirst.filter(QString::number(100000 + i)).size(), 1) << "code " << i;

    // The active worker dies; the other one takes over and sends the next
    // code.
    first->kill();
    QElapsedTimer takeover;
    takeover.start();
    set("verification_codes/late",
        {{"email", "late@example.com"}, {"code", "654321"}, {"clientCreatedAt", "2026-12-17T10:05:00.000"}});
    ASSERT_TRUE(waitUntil([&] { return owner_->get("verification_codes/late").data.value("sent").toBool(); }, 40000))
        << log("w2/w2.log").toStdString();
    EXPECT_LT(takeover.elapsed(), 30000);
    std::printf("taken over and sent in %.1f s\n", takeover.elapsed() / 1000.0);
    EXPECT_EQ(holder(*owner_), "w2");
    EXPECT_EQ(mailed(second->outbox()).filter("654321").size(), 1);
    EXPECT_EQ(mailed(first->outbox()).size(), codes);

    // A migration request: the company's summaries built again from its
    // lines, whatever was stored before.
    const QString company = "c-migration";
    QList<cloud::Write> lines;
    for (int i = 0; i < 30; ++i)
        lines.append(cloud::Write{cloud::WriteKind::Set,
                                  QString("islemler/m%1").arg(i),
                                  {{"uid", company},
                                   {"evrak", QString("E%1").arg(i % 3)},
                                   {"islem", "Sayım"},
                                   {"kaydeden", "a@example.com"},
                                   {"miktar", 2},
                                   {"tarih", QString("2026-12-%1").arg(10 + i % 5)}},
                                  false});
    owner_->commit(lines);
    set("evraklar/stale", {{"uid", company}, {"evrak", "gone"}, {"islem", "Sayım"}, {"kaydeden", "x"}, {"count", 5}});
    set("migration_requests/m1", {{"companyId", company}, {"status", "pending"}, {"requestedBy", "admin@example.com"}});
    ASSERT_TRUE(
        waitUntil([&] { return owner_->get("migration_requests/m1").data.value("status") == "completed"; }, 30000))
        << owner_->get("migration_requests/m1").data.value("errorMessage").toString().toStdString();
    const QVariantMap request = owner_->get("migration_requests/m1").data;
    EXPECT_EQ(request.value("scannedCount").toLongLong(), 30);
    EXPECT_EQ(request.value("summaryCount").toLongLong(), 3);
    QString difference;
    EXPECT_TRUE(summariesExact(20000, &difference)) << difference.toStdString();
    second->terminate();
    // A worker that stops cleanly gives the lease up.
    EXPECT_FALSE(owner_->get("server_jobs/lease").exists);
}

// The rules tell an account whose users document was removed by its mark;
// on a hosted project the worker writes it.
TEST_F(JobsWorkerTest, DeletedUsersDocumentsAreMarkedAlsoWhileNoWorkerRan)
{
    auto first = worker("w1", 2);
    first->start();
    for (const QString id : {"kept", "gone", "goneMeanwhile", "back"})
        set("users/" + id, {{"role", "staff"}, {"companyId", "c1"}, {"isActive", true}});
    ASSERT_TRUE(waitUntil([&] { return all(cloud::kUserDocuments).size() == 4; }, 30000))
        << log("w1/w1.log").toStdString();
    const auto marked = [&](const QString& id) { return owner_->get("user_tombstones/" + id).exists; };

    owner_->commit({cloud::Write{cloud::WriteKind::Delete, "users/gone", {}, false},
                    cloud::Write{cloud::WriteKind::Delete, "users/back", {}, false}});
    ASSERT_TRUE(waitUntil([&] { return marked("gone") && marked("back"); }, 30000)) << log("w1/w1.log").toStdString();
    EXPECT_EQ(owner_->get("user_tombstones/gone").data.value("deletedAt").typeId(), qMetaTypeId<cloud::Timestamp>());
    // A registration made again after its removal keeps the mark.
    set("users/back", {{"role", "admin"}, {"companyId", "back"}, {"isActive", false}});

    // Deleted while no worker runs: found by the next one.
    first->kill();
    owner_->commit({cloud::Write{cloud::WriteKind::Delete, "users/goneMeanwhile", {}, false}});
    auto second = worker("w2", 2);
    second->start();
    ASSERT_TRUE(waitUntil([&] { return marked("goneMeanwhile"); }, 40000)) << log("w2/w2.log").toStdString();
    ASSERT_TRUE(waitUntil([&] { return all(cloud::kUserDocuments).size() == 2; }, 30000));
    EXPECT_FALSE(marked("kept"));
    EXPECT_TRUE(marked("back"));
    EXPECT_TRUE(owner_->get("users/back").exists);
    second->terminate();
}

} // namespace
