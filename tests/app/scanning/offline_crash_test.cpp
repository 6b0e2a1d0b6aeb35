// A device killed with SIGKILL at random points, over many rounds and
// seeds, while it queues scans offline and while it replays them into the
// local cloud (a child process, offline_replayer): after every round the
// encrypted store opens whole and every scan it acknowledged is queued or
// posted; at the end every acknowledged scan is in the cloud exactly once.

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/encrypted_store.h"
#include "app/session/records.h"
#include "cloud/document_store.h"
#include "cloud/local_cloud.h"
#include "support/company_fixture.h"

using namespace testing_support;

namespace {

constexpr int kRounds = 12;
constexpr qint64 kKnownStock = 1000;

class OfflineCrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        device = dir.filePath("device");
        cloudFolder = dir.filePath("cloud");
        qputenv("KORVANE_DEVICE_DIR", device.toUtf8());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The administrator signs in on this device once, as the app would.
        CloudHarness harness(device, cloudFolder);
        ASSERT_TRUE(harness.initializeDefaultApp().ok);
        const UserRecord admin = signUpMember(harness, "yonetici@firma.test", "admin");
        email = admin.email.toLower();
        company = admin.uid;
        for (int p = 0; p < 4; ++p)
            serverSet(harness, QString("urunler/known%1").arg(p),
                      {{"kod", QString("KNOWN-%1").arg(p)},
                       {"ad", "Bilinen"},
                       {"kat", "Genel"},
                       {"uid", company},
                       {"stok", kKnownStock}});
    }
    void TearDown() override { qunsetenv("KORVANE_DEVICE_DIR"); }

    // Runs the child until it has printed `lines` lines matching `prefix`
    // (then a random moment more) or has ended; kills it unless it ended.
    // Gives its output.
    QStringList runChild(const QStringList& mode, const QString& prefix, int lines, bool kill)
    {
        const QString helper = QCoreApplication::applicationDirPath() + "/offline_replayer";
        EXPECT_TRUE(QFile::exists(helper)) << helper.toStdString();
        QProcess child;
        QByteArray out;
        QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] { out += child.readAllStandardOutput(); });
        child.start(helper, QStringList{device, cloudFolder, email, company} + mode);
        EXPECT_TRUE(child.waitForStarted());
        const auto seen = [&] {
            return int(QString::fromUtf8(out).split('\n').filter(QRegularExpression("^" + prefix)).size());
        };
        waitUntil([&] { return seen() >= lines || child.state() == QProcess::NotRunning; }, 60000);
        if (kill && child.state() != QProcess::NotRunning) {
            pumpFor(int(QRandomGenerator::global()->bounded(25)));
            child.kill(); // SIGKILL
        }
        if (child.state() != QProcess::NotRunning) EXPECT_TRUE(child.waitForFinished(60000));
        out += child.readAllStandardOutput();
        const QByteArray errors = child.readAllStandardError();
        const bool killed = child.exitStatus() == QProcess::CrashExit;
        // A replay may end on its own before its moment came.
        if (!killed) {
            EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
        }
        kills += killed;
        return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    }

    // The queue as stored; the store must open whole.
    QStringList storedQueueIds()
    {
        EncryptedStore::Options o;
        o.filePath = device + "/encrypted_store.bin";
        o.keyFilePath = device + "/encrypted_store.key";
        o.useKeyring = false;
        EncryptedStore store(o);
        const auto all = run(store.readAll());
        EXPECT_TRUE(all.ok());
        EXPECT_TRUE(QDir(device).entryList({"encrypted_store.bin.unreadable-*"}).isEmpty());
        EXPECT_FALSE(all.value->contains("offline_transaction_queue.unreadable"));
        QStringList ids;
        QJsonParseError error{};
        const QJsonDocument doc =
            QJsonDocument::fromJson(all.value->value("offline_transaction_queue", "[]").toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError);
        for (const QJsonValue& v : doc.array()) ids << v["queueId"].toString();
        return ids;
    }

    // What the cloud holds: the queueIds of the replays' log entries, and
    // the checks that each replay moved one line quantity and one stock unit.
    QSet<QString> postedIds()
    {
        auto cloud = cloud::LocalCloud::open(cloudFolder);
        EXPECT_TRUE(cloud);
        cloud::DocumentStore& store = cloud->store();
        const auto all = [&](const QString& collection) {
            cloud::Query q;
            q.collection = collection;
            return store.query(q, cloud::Actor::server());
        };
        QSet<QString> ids;
        for (const cloud::Document& d : all("logs"))
            if (d.id.startsWith("offline-")) ids << d.id.mid(8);
        postedQuantity = 0;
        QHash<QString, qint64> stockMoves;
        for (const cloud::Document& line : all("islemler")) {
            const qint64 m = line.data.value("miktar").toLongLong();
            postedQuantity += m;
            const QString code = line.data.value("barkod").toString();
            stockMoves[code] += isOutgoingType(line.data.value("islem").toString()) ? -m : m;
            // A new code belongs to one scan: its line holds exactly one.
            if (code.startsWith("NEW-")) EXPECT_EQ(m, 1) << code.toStdString();
        }
        // Every replay writes its log entry, its quantity and its stock move
        // in one batch.
        EXPECT_EQ(postedQuantity, ids.size());
        for (const cloud::Document& p : all("urunler")) {
            const QString code = p.data.value("kod").toString();
            const qint64 start = code.startsWith("KNOWN-") ? kKnownStock : 0;
            EXPECT_EQ(p.data.value("stok").toLongLong() - start, stockMoves.value(code)) << code.toStdString();
        }
        return ids;
    }

    QTemporaryDir dir;
    QString device, cloudFolder, email, company;
    int kills = 0;
    qint64 postedQuantity = 0;
};

TEST_F(OfflineCrashTest, KilledWhileQueueingOrReplayingItLosesAndDoublesNothing)
{
    QSet<QString> acknowledged;
    QSet<QString> everSeen; // every entry that was ever stored: acknowledged, or met by a replay
    const auto replayed = [&](const QStringList& out) {
        for (const QString& line : out.filter(QRegularExpression("^posting "))) everSeen << line.mid(8);
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // A burst of offline scans, killed wherever it is.
        const int burst = 5 + int(QRandomGenerator::global()->bounded(25));
        for (const QString& line : runChild({"enqueue", QString::number(round + 1)}, "queued ", burst, true)
                                       .filter(QRegularExpression("^queued ")))
            acknowledged << line.mid(7);
        const QStringList queuedNow = storedQueueIds();
        QSet<QString> present(queuedNow.begin(), queuedNow.end());
        present.unite(postedIds());
        for (const QString& id : std::as_const(acknowledged)) EXPECT_TRUE(present.contains(id)) << id.toStdString();

        // A replay, killed after a few entries (in a commit, in a step, ...).
        const int posted = 1 + int(QRandomGenerator::global()->bounded(15));
        replayed(runChild({"replay"}, round % 2 ? "posting " : "posted ", posted, true));
        const QStringList queued = storedQueueIds();
        present = QSet<QString>(queued.begin(), queued.end());
        present.unite(postedIds());
        for (const QString& id : std::as_const(acknowledged)) EXPECT_TRUE(present.contains(id)) << id.toStdString();
    }

    // The last replay runs to its end: everything acknowledged is posted.
    replayed(runChild({"replay"}, "never", 1, false));
    EXPECT_TRUE(storedQueueIds().isEmpty());
    const QSet<QString> posted = postedIds();
    for (const QString& id : std::as_const(acknowledged)) EXPECT_TRUE(posted.contains(id)) << id.toStdString();
    // Each stored entry counts once in the cloud: none lost, none twice.
    everSeen.unite(acknowledged);
    EXPECT_EQ(postedQuantity, everSeen.size());
    EXPECT_GE(acknowledged.size(), kRounds * 5);
    EXPECT_GE(kills, kRounds + kRounds / 2); // every burst, and most replays, were cut short
}

} // namespace
