// A writer killed with SIGKILL at random points never leaves the store
// half-written: every line has its stock change and its log entry, every
// commit it reported is there, and a summary rebuild it was in the middle of
// goes on where it stopped and ends exact. The writer's removals are
// transactions (commits conditioned on what they read).

#include <QCoreApplication>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cloud/document_store.h"
#include "cloud/document_summaries.h"
#include "support/wait.h"

namespace {

const cloud::Actor kServer = cloud::Actor::server();

QList<cloud::Document> all(cloud::DocumentStore& store, const QString& collection)
{
    cloud::Query q;
    q.collection = collection;
    return store.query(q, kServer);
}

// Checks the invariants of the writer's data; gives the commit counter.
qint64 checkConsistent(cloud::DocumentStore& store)
{
    QHash<QString, qint64> stockByProduct; // "uid/barkod"
    qint64 linesTotal = 0;
    struct Sum {
        qint64 count = 0;
        QString last;
    };
    QHash<QString, Sum> expectedSummaries;
    for (const cloud::Document& l : all(store, "islemler")) {
        const qint64 m = l.data.value("miktar").toLongLong();
        EXPECT_GE(m, 1) << l.id.toStdString();
        const qint64 sign = l.data.value("islem") == "type_shipment" ? -1 : 1;
        stockByProduct[l.data.value("uid").toString() + "/" + l.data.value("barkod").toString()] += sign * m;
        linesTotal += m;
        Sum& s = expectedSummaries[cloud::summaries::summaryIdOfLine(l.data)];
        s.count += m;
        s.last = std::max(s.last, l.data.value("tarih").toString());
    }
    for (const cloud::Document& p : all(store, "urunler")) {
        const QString key = p.data.value("uid").toString() + "/" + p.data.value("kod").toString();
        EXPECT_EQ(p.data.value("stok").toLongLong(), stockByProduct.value(key)) << key.toStdString();
        stockByProduct.remove(key);
    }
    for (auto it = stockByProduct.cbegin(); it != stockByProduct.cend(); ++it)
        EXPECT_EQ(it.value(), 0) << "lines without their product " << it.key().toStdString();

    qint64 logged = 0;
    for (const cloud::Document& log : all(store, "logs")) logged += log.data.value("adet").toLongLong();
    EXPECT_EQ(logged, linesTotal) << "every scan and removal has its log entry";

    const QList<cloud::Document> summaries = all(store, "evraklar");
    EXPECT_EQ(summaries.size(), expectedSummaries.size());
    for (const cloud::Document& s : summaries) {
        const Sum want = expectedSummaries.value(s.id);
        EXPECT_EQ(s.data.value("count").toLongLong(), want.count) << s.id.toStdString();
        EXPECT_EQ(s.data.value("sonTarih").toString(), want.last) << s.id.toStdString();
    }
    return store.get("crash/counter", kServer).data.value("n").toLongLong();
}

// Companies with a summary rebuild under way, as the file says.
int unfinishedRebuilds(const QString& file)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM summary_rebuilds", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

} // namespace

TEST(StoreCrashTest, AKilledWriterLeavesAConsistentStore)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("store.db");
    const QString helper = QCoreApplication::applicationDirPath() + "/crash_writer";
    ASSERT_TRUE(QFile::exists(helper)) << helper.toStdString();
    qint64 reported = 0;
    int cutMidRebuild = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        QByteArray out;
        QObject::connect(&writer, &QProcess::readyReadStandardOutput, [&] { out += writer.readAllStandardOutput(); });
        writer.start(helper, {file, QString::number(round + 1)});
        ASSERT_TRUE(writer.waitForStarted());
        // Let it commit a while, then kill it wherever it is.
        const int minimum = 10 + QRandomGenerator::global()->bounded(60);
        ASSERT_TRUE(testing_support::waitUntil([&] { return out.count('\n') >= minimum; }, 20000))
            << writer.readAllStandardError().toStdString();
        testing_support::pumpFor(QRandomGenerator::global()->bounded(40));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished());
        out += writer.readAllStandardOutput();
        const QList<QByteArray> lines = out.trimmed().split('\n');
        reported = lines.last().mid(QByteArray("committed ").size()).toLongLong();
        ASSERT_GT(reported, 0);

        if (unfinishedRebuilds(file) > 0) ++cutMidRebuild;
        QString error;
        auto store = cloud::DocumentStore::open(file, &error);
        ASSERT_TRUE(store) << error.toStdString();
        // The rebuilds finish (the one cut short going on where it stopped)
        // and count every line, those written without summaries included.
        store->addCommitHook(cloud::summaries::makeHook());
        for (const char* company : {"c1", "c2"}) cloud::summaries::rebuild(*store, company);
        EXPECT_EQ(unfinishedRebuilds(file), 0);
        const qint64 counter = checkConsistent(*store);
        // Reported commits are on disk; at most the one in flight is extra.
        EXPECT_GE(counter, reported);
        EXPECT_LE(counter, reported + 1);
    }
    EXPECT_GT(cutMidRebuild, 0) << "no kill landed inside a rebuild";
}
