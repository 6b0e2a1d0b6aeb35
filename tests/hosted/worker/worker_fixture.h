/*
 * Starts worker and scanner processes with an options file in a temporary folder, and gives the
 * tests an owner client to write documents and watch the results. SetUp empties the peers and
 * writes the options and credentials files first, because the command lines built later name them.
 * The processes work on their own time, so tests poll with waitUntil instead of reading once.
 * Their output goes to logs in the same folder, which serve as failure messages and as the source
 * of the scanners' retry counts.
 */
#pragma once
// The jobs worker (korvane-cloud jobs) against the emulators, as an operator
// runs it: worker processes, app processes that scan, the documents as the
// service itself sees them, and the summaries recomputed from the lines.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "cloud/document_summaries.h"
#include "cloud/outbox.h"
#include "cloud/user_tombstone_follower.h"
#include "hosted/accounts_client.h"
#include "hosted/firestore_client.h"
#include "support/hosted_peers.h"
#include "support/wait.h"

namespace worker_test {

using testing_support::HostedPeers;
using testing_support::waitUntil;

// With the variable unset the path becomes "/" plus the program, and start() then fails at its
// wait.
inline QString bundle(const QString& program) { return qEnvironmentVariable("KORVANE_BUNDLE_DIR") + "/" + program; }
inline QString helper(const QString& program) { return QCoreApplication::applicationDirPath() + "/" + program; }

// One korvane-cloud jobs process.
class Worker {
public:
    Worker(QString name, QString folder, QStringList args)
        : name_(std::move(name)),
          folder_(std::move(folder)),
          args_(std::move(args))
    {}
    // A test left early by a failed ASSERT still stops its worker here.
    ~Worker() { kill(); }

    // Each run gets a new QProcess with the same name, folder and arguments, so one Worker can be
    // started again after kill() or terminate().
    void start()
    {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::MergedChannels);
        // Append keeps the output of earlier runs across restarts. The redirection has to be set
        // before the process starts.
        process_->setStandardOutputFile(folder_ + "/" + name_ + ".log", QIODevice::Append);
        process_->start(bundle("korvane-cloud"), QStringList{"--cloud", folder_, "jobs", "--name", name_} + args_);
        ASSERT_TRUE(process_->waitForStarted(10000));
    }
    // SIGKILL leaves the worker no chance to give up its lease, so the next one has to wait until
    // it runs out.
    void kill()
    {
        if (!process_) return;
        ::kill(pid_t(process_->processId()), SIGKILL);
        process_->waitForFinished(10000);
        process_.reset();
    }
    // Asks the worker to stop and gives it 30 s, enough to give up its lease; kill() skips that.
    void terminate()
    {
        if (!process_) return;
        process_->terminate();
        process_->waitForFinished(30000);
        process_.reset();
    }
    QString outbox() const { return folder_ + "/outbox"; }

private:
    QString name_, folder_;
    QStringList args_;
    // Null before the first start() and after kill() or terminate(); both return at once then.
    std::unique_ptr<QProcess> process_;
};

class JobsWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KORVANE_NEED_DOCUMENTS_PEER();
        KORVANE_NEED_ACCOUNTS_PEER();
        // The peers outlive a single test, and all() reads whole collections, so a leftover line
        // would change the expected summaries.
        HostedPeers::instance().resetDocuments();
        HostedPeers::instance().resetAccounts();
        ASSERT_TRUE(temp_.isValid());
        owner_ = std::make_unique<hosted::FirestoreClient>(HostedPeers::instance().options(false),
                                                           hosted::FirestoreClient::ownerToken());
        QVariantMap options = HostedPeers::instance().options().toMap();
        // The operator tool refuses an options file whose backend is "local".
        options.insert("backend", "hosted");
        write(optionsFile(), QJsonDocument(QJsonObject::fromVariantMap(options)).toJson());
        write(credentialsFile(), R"({"type": "emulator_owner"})");
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        // Opening for writing empties an existing file, and the destructor closes it, so a process
        // started afterwards reads the complete text.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString optionsFile() const { return temp_.filePath("cloud-options.json"); }
    QString credentialsFile() const { return temp_.filePath("credentials.json"); }

    std::unique_ptr<Worker> worker(const QString& name, int leaseSeconds)
    {
        // Workers share the options and credentials but each name has its own folder: "w1" logs to
        // w1/w1.log and has its own outbox.
        const QString folder = temp_.filePath(name);
        QDir().mkpath(folder);
        return std::make_unique<Worker>(name, folder,
                                        QStringList{"--options", optionsFile(), "--credentials", credentialsFile(),
                                                    "--lease-seconds", QString::number(leaseSeconds)});
    }

    // An account of the accounts emulator with its users document.
    QString member(const QString& email, const QString& company, const QString& role = "staff")
    {
        hosted::AccountsClient accounts(HostedPeers::instance().options());
        const hosted::AccountResult r = accounts.signUp(email, "secret1");
        EXPECT_TRUE(r.ok()) << r.code.toStdString();
        // An empty company makes the account's own uid its company; a test passes the returned uid
        // on to put a second account in the same one.
        const QString uid = r.tokens.uid;
        set("users/" + uid,
            {{"email", email}, {"role", role}, {"companyId", company.isEmpty() ? uid : company}, {"isActive", true}});
        return uid;
    }

    void set(const QString& path, const QVariantMap& data)
    {
        owner_->commit(QList<cloud::Write>{cloud::Write{cloud::WriteKind::Set, path, data, false}});
    }

    QList<cloud::Document> all(const QString& collection)
    {
        QList<cloud::Document> out;
        cloud::Query q;
        q.collection = collection;
        q.limit = 1000;
        // A page shorter than the limit is the last. With exactly 2000 documents a third, empty
        // page ends the loop, so page.last() is only reached on a full page.
        for (;;) {
            const QList<cloud::Document> page = owner_->query(q);
            out.append(page);
            if (page.size() < 1000) return out;
            q.startAfter = cloud::Cursor{page.last().path(), page.last().data};
        }
    }

    // Every summary as the lines give it, worked out here from the lines
    // alone: per (uid, evrak, islem, kaydeden) the sum of the quantities and
    // the latest text date.
    std::map<QString, QVariantMap> expectedSummaries()
    {
        std::map<QString, QVariantMap> out;
        for (const cloud::Document& line : all("islemler")) {
            const QVariantMap& d = line.data;
            const QString id = cloud::summaries::summaryId(d.value("uid").toString(), d.value("evrak").toString(),
                                                           d.value("islem").toString(), d.value("kaydeden").toString());
            QVariantMap& s = out[id];
            s["uid"] = d.value("uid");
            s["evrak"] = d.value("evrak");
            s["islem"] = d.value("islem");
            s["kaydeden"] = d.value("kaydeden");
            // A new summary starts from 0. In the migration test 30 lines over 3 documents, each
            // with quantity 2, give three summaries of 20.
            s["count"] = s.value("count").toLongLong() + d.value("miktar").toLongLong();
            // Dates that are not text are passed over. Year-month-day text compares in date order,
            // and a missing sonTarih counts as empty, so the first date wins against it.
            if (d.value("tarih").typeId() == QMetaType::QString
                && d.value("tarih").toString() > s.value("sonTarih").toString())
                s["sonTarih"] = d.value("tarih");
        }
        return out;
    }
    std::map<QString, QVariantMap> storedSummaries()
    {
        std::map<QString, QVariantMap> out;
        for (const cloud::Document& d : all("evraklar")) {
            QVariantMap s = d.data;
            // Both sides hold the count as the same integer type, so the comparison does not
            // depend on the one the service returned.
            s["count"] = s.value("count").toLongLong();
            out[d.id] = s;
        }
        return out;
    }
    // Waits until the stored summaries are the recomputed ones.
    bool summariesExact(int timeoutMs, QString* difference)
    {
        // Declared outside the lambda so that the maps of the last poll are still there to
        // describe the difference.
        std::map<QString, QVariantMap> expected, stored;
        const bool same = waitUntil(
            [&] {
                expected = expectedSummaries();
                stored = storedSummaries();
                // Whole maps are compared: a stale extra summary or one differing field keeps this
                // false.
                return expected == stored;
            },
            timeoutMs);
        if (!same) {
            *difference = QString("%1 summaries expected, %2 stored").arg(expected.size()).arg(stored.size());
            // Only expected summaries are walked; a surplus stored one shows just in the two
            // totals above.
            for (const auto& [id, doc] : expected) {
                const auto it = stored.find(id);
                if (it == stored.end() || it->second != doc) {
                    *difference +=
                        QString("; first difference at %1: expected %2, stored %3")
                            .arg(doc.value("evrak").toString(), doc.value("count").toString(),
                                 it == stored.end() ? QString("none") : it->second.value("count").toString());
                    break;
                }
            }
        }
        return same;
    }

    // Returns while the scanner is still running; the caller waits for it and checks its exit
    // code. The log lies beside the scanner's folder, not in it.
    std::unique_ptr<QProcess> scanner(const QString& name, const QString& email, int documents, int scans, int seed)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setStandardOutputFile(temp_.filePath(name + ".log"));
        QDir().mkpath(temp_.filePath(name));
        p->start(helper("hosted_scanner"), {optionsFile(), temp_.filePath(name), email, "secret1",
                                            QString::number(documents), QString::number(scans), QString::number(seed)});
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    QString log(const QString& name)
    {
        // Only the last 3000 bytes, or an empty text when the file cannot be opened.
        QFile f(temp_.filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(3000)) : QString();
    }
    // How many scans a scanner made again after a failure (see
    // hosted_scanner): each may have been counted once more.
    int madeAgain(const QString& scannerLog)
    {
        // "scanned 750, 3 made again" gives 3; without such a line in the log's tail the result is
        // 0.
        return QRegularExpression("scanned \\d+, (\\d+) made again").match(log(scannerLog)).captured(1).toInt();
    }

    // Removed with the fixture, after the workers and scanners local to the test body are gone.
    QTemporaryDir temp_;
    std::unique_ptr<hosted::FirestoreClient> owner_;
};

// An unset or non-numeric variable gives the fallback, while "0" is taken as 0.
inline int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

} // namespace worker_test
