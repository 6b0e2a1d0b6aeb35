// What the hosted database client does beyond the calls both back ends
// share: preconditions, transform results, batch reads, transactions and
// their retries, rules refusals, and listeners that ride out a lost
// connection.
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "cloud/store_fixture.h"
#include "hosted/firestore_client.h"
#include "support/hosted_peers.h"
#include "support/wait.h"

using cloud::Write;
using cloud::WriteKind;
using hosted::FirestoreClient;
using hosted::Precondition;
using hosted::WriteRequest;
using store_testing::errorCode;
using testing_support::HostedPeers;
using testing_support::waitUntil;

namespace {

// Each test starts on an emptied database with a client that holds the owner token. Tests about
// rules, threads or a lost connection make further clients of their own and use client_ beside
// them to prepare or check documents.
class FirestoreClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KORVANE_NEED_DOCUMENTS_PEER();
        HostedPeers::instance().resetDocuments();
        client_ =
            std::make_unique<FirestoreClient>(HostedPeers::instance().options(false), FirestoreClient::ownerToken());
    }

    // Replaces the whole document, since merge is off; an earlier field that is not named is gone
    // afterwards.
    void set(const QString& path, const QVariantMap& data)
    {
        client_->commit(QList<Write>{Write{WriteKind::Set, path, data, false}});
    }

    std::unique_ptr<FirestoreClient> client_;
};

TEST_F(FirestoreClientTest, PreconditionsHoldOrTheCommitFails)
{
    set("p/a", {{"n", 1}});
    // The update time of this read serves as the document's version in the UpdatedAt checks below.
    const hosted::VersionedDocument read = client_->getVersioned("p/a");
    ASSERT_TRUE(read.doc.exists);
    ASSERT_GT(read.updateTime.seconds, 0);

    // Tries to set n to 2 under the given precondition and returns the error code, which is empty
    // when the commit went through.
    auto write = [&](const QString& path, Precondition pre) {
        return errorCode([&] {
            client_->commit(QList<WriteRequest>{WriteRequest{Write{WriteKind::Set, path, {{"n", 2}}, true}, pre}});
        });
    };
    EXPECT_EQ(write("p/missing", {Precondition::Kind::Exists, {}}), cloud::errc::NotFound);
    EXPECT_EQ(write("p/a", {Precondition::Kind::Missing, {}}), cloud::errc::AlreadyExists);
    // Has to succeed before the next check: it moves the document's update time, so the very same
    // precondition fails when it is used a second time.
    EXPECT_EQ(write("p/a", {Precondition::Kind::UpdatedAt, read.updateTime}), "");
    // The document changed since that read.
    EXPECT_EQ(write("p/a", {Precondition::Kind::UpdatedAt, read.updateTime}), cloud::errc::FailedPrecondition);
    EXPECT_EQ(write("p/new", {Precondition::Kind::Missing, {}}), "");
    EXPECT_EQ(client_->get("p/a").data.value("n"), QVariant(qint64(2)));
}

TEST_F(FirestoreClientTest, CommitGivesTheValuesTransformsLeft)
{
    set("t/a", {{"n", 5}});
    const hosted::CommitResult r = client_->commit(QList<Write>{
        Write{WriteKind::Update,
              "t/a",
              {{"n", cloud::value::increment(qint64(2))}, {"at", cloud::value::serverTimestamp()}},
              false},
        Write{WriteKind::Delete, "t/b", {}, false},
    });
    // The delete has an entry too, although t/b was never there; results match the writes by
    // position.
    ASSERT_EQ(r.writes.size(), 2);
    // In the order of the field names ("at", "n").
    ASSERT_EQ(r.writes[0].transformValues.size(), 2);
    // n was 5 and the increment adds 2. It comes second because "at" sorts before "n", although
    // the write named n first.
    EXPECT_EQ(r.writes[0].transformValues[1], QVariant(qint64(7)));
    const QVariantMap stored = client_->get("t/a").data;
    EXPECT_EQ(r.writes[0].transformValues[0].value<cloud::Timestamp>(), stored.value("at").value<cloud::Timestamp>());
    EXPECT_EQ(r.writes[0].updateTime, r.commitTime);
    // Compares the service's clock with this machine's, so up to a minute of difference is
    // accepted.
    EXPECT_LE(qAbs(r.commitTime.seconds - QDateTime::currentSecsSinceEpoch()), 60);
}

TEST_F(FirestoreClientTest, BatchReadsKeepTheAskedOrder)
{
    set("g/b", {{"v", "b"}});
    set("g/a", {{"v", "a"}});
    // Asked out of alphabetical order and with a gap in the middle, so an answer that was sorted,
    // or that left out the missing document, would fail.
    const auto docs = client_->getAll({"g/b", "g/missing", "g/a"});
    ASSERT_EQ(docs.size(), 3);
    EXPECT_EQ(docs[0].doc.data.value("v"), "b");
    EXPECT_FALSE(docs[1].doc.exists);
    EXPECT_EQ(docs[1].doc.id, "missing");
    EXPECT_EQ(docs[2].doc.data.value("v"), "a");
    EXPECT_TRUE(client_->getAll({}).isEmpty());
}

TEST_F(FirestoreClientTest, TransactionsReadAndWriteAsOneAndRetryConflicts)
{
    set("c/counter", {{"n", 0}});
    // The body may run more than once, so it reads n inside the transaction each time. A value
    // read outside would be stale on a retry and would lose the other client's increment.
    auto bump = [](FirestoreClient& client) {
        client.runTransaction([](FirestoreClient::Transaction& tx) {
            const qint64 n = tx.get("c/counter").data.value("n").toLongLong();
            return QList<WriteRequest>{WriteRequest{Write{WriteKind::Update, "c/counter", {{"n", n + 1}}, false}, {}}};
        });
    };
    // Two clients bumping the same counter at once: conflicts are retried,
    // none of the increments is lost.
    std::atomic<int> failures{0};
    auto worker = [&] {
        FirestoreClient own(HostedPeers::instance().options(false), FirestoreClient::ownerToken());
        for (int i = 0; i < 3; ++i) {
            // The catch has to be inside the thread: an exception that leaves a std::thread
            // function ends the whole process.
            try {
                bump(own);
            } catch (const cloud::StoreError&) {
                ++failures;
            }
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Two workers with three increments each, starting from 0.
    EXPECT_EQ(client_->get("c/counter").data.value("n"), QVariant(qint64(6)));
}

TEST_F(FirestoreClientTest, TransactionsGiveUpAfterFiveAbortsAndPassOtherErrorsOn)
{
    set("c/doc", {{"n", 1}});
    int attempts = 0;
    const QString aborted = errorCode([&] {
        // Throwing "aborted" from the body stands in for a conflict, so the number of attempts
        // does not depend on timing. The read before it makes sure that the transaction has
        // touched the document.
        client_->runTransaction([&](FirestoreClient::Transaction& tx) -> QList<WriteRequest> {
            ++attempts;
            tx.get("c/doc");
            throw cloud::StoreError("aborted", "lost a lock");
        });
    });
    EXPECT_EQ(aborted, "aborted");
    EXPECT_EQ(attempts, FirestoreClient::kTransactionAttempts);

    attempts = 0;
    const QString other = errorCode([&] {
        client_->runTransaction([&](FirestoreClient::Transaction& tx) -> QList<WriteRequest> {
            ++attempts;
            tx.get("c/doc");
            throw cloud::StoreError(cloud::errc::NotFound, "the body's own refusal");
        });
    });
    EXPECT_EQ(other, cloud::errc::NotFound);
    // Only the first run took place: an error other than "aborted" ends the transaction at once.
    EXPECT_EQ(attempts, 1);
    // The rolled-back transaction holds no lock: a plain write goes through.
    set("c/doc", {{"n", 2}});
    EXPECT_EQ(client_->get("c/doc").data.value("n"), QVariant(qint64(2)));
}

TEST_F(FirestoreClientTest, RulesRefusalsArePermissionDenied)
{
    // Only documents under /open are matched, and Firestore refuses whatever no rule allows, so
    // "closed" needs no rule of its own.
    const QString rules = QStringLiteral("rules_version = '2';\n"
                                         "service cloud.firestore { match /databases/{db}/documents {\n"
                                         "  match /open/{id} { allow read, write: if true; }\n"
                                         "} }\n");
    // These rules replace the ones that other tests rely on, until the last statement puts them
    // back. Checks after this line use EXPECT, because a failed ASSERT would return before that.
    ASSERT_TRUE(HostedPeers::instance().setRules(rules));
    FirestoreClient anonymous(HostedPeers::instance().options(false), {});
    EXPECT_EQ(errorCode([&] {
                  anonymous.commit(QList<Write>{Write{WriteKind::Set, "open/a", {{"v", 1}}, false}});
              }),
              "");
    EXPECT_EQ(errorCode([&] { anonymous.get("closed/a"); }), cloud::errc::PermissionDenied);
    EXPECT_EQ(errorCode([&] {
                  anonymous.commit(QList<Write>{Write{WriteKind::Set, "closed/a", {}, false}});
              }),
              cloud::errc::PermissionDenied);
    EXPECT_EQ(errorCode([&] { anonymous.query(store_testing::collection("closed")); }), cloud::errc::PermissionDenied);

    // Guards errors and snapshots, which the listener writes while the test polls them.
    std::mutex mutex;
    QStringList errors;
    int snapshots = 0;
    const auto id = anonymous.listenDocument("closed/a", [&](const cloud::Document*, const cloud::StoreError* e) {
        std::lock_guard lock(mutex);
        if (e)
            errors.append(e->code());
        else
            ++snapshots;
    });
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return !errors.isEmpty();
    }));
    // Leaves time for a second error or a late snapshot, so that the checks below prove there was
    // exactly one error and nothing else.
    testing_support::pumpFor(200);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(errors, QStringList{cloud::errc::PermissionDenied});
        EXPECT_EQ(snapshots, 0);
    }
    anonymous.removeListener(id); // already ended: harmless
    EXPECT_TRUE(HostedPeers::instance().restoreDeployedRules())
        << HostedPeers::instance().setRulesError().toStdString();
}

// A loopback TCP relay to the emulator whose connections can be cut, as a
// lost network would.
class Relay : public QObject {
public:
    // Pairs each accepted socket with a new one to the target and copies bytes both ways. It works
    // through signals, so bytes move only while its thread processes events.
    explicit Relay(quint16 target) : target_(target)
    {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket* in = server_.nextPendingConnection()) {
                if (!open_) {
                    in->abort();
                    in->deleteLater();
                    continue;
                }
                auto* out = new QTcpSocket(this);
                // The server owns the sockets it hands out; from here on the relay does.
                in->setParent(this);
                pairs_.append(std::make_pair(in, out));
                QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                QObject::connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                // Passes on what the client sent before this side was up and is still unread;
                // otherwise it could sit there until the next readyRead.
                QObject::connect(out, &QTcpSocket::connected, out, [in, out] { out->write(in->readAll()); });
                QObject::connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
                QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
                out->connectToHost(QHostAddress::LocalHost, target_);
            }
        });
        // No port is given, so the system picks a free one, which port() reports.
        server_.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return server_.serverPort(); }
    // Drops every connection and refuses new ones until restored.
    void cut()
    {
        // Set before the sockets are dropped, so a client that reconnects at once is already
        // turned away. abort() closes without sending what is still buffered.
        open_ = false;
        for (auto& [in, out] : pairs_) {
            in->abort();
            out->abort();
        }
        pairs_.clear();
    }
    void restore() { open_ = true; }

private:
    QTcpServer server_;
    quint16 target_;
    bool open_ = true;
    QList<std::pair<QTcpSocket*, QTcpSocket*>> pairs_;
};

TEST_F(FirestoreClientTest, ListenersResumeAfterALostConnectionWithTheRightChanges)
{
    set("r/keep", {{"k", "x"}, {"n", 1}});
    set("r/change", {{"k", "x"}, {"n", 2}});
    set("r/drop", {{"k", "x"}, {"n", 3}});
    Relay relay(HostedPeers::instance().documentsPort());
    hosted::HostedOptions viaRelay = HostedPeers::instance().options(false);
    // Only this client goes through the relay. client_ keeps its direct connection and can change
    // documents while the relay is cut.
    viaRelay.firestoreEmulatorHost = QStringLiteral("127.0.0.1:%1").arg(relay.port());
    FirestoreClient listening(viaRelay, FirestoreClient::ownerToken());

    std::mutex mutex;
    QList<cloud::QuerySnapshot> snapshots;
    QStringList errors;
    // Takes the mutex itself, so it must not be called while the test holds it; std::mutex cannot
    // be locked twice by one thread.
    auto count = [&] {
        std::lock_guard lock(mutex);
        return snapshots.size();
    };
    cloud::Query q = store_testing::orderBy(
        store_testing::where(store_testing::collection("r"), "k", cloud::FilterOp::Equal, "x"), "n");
    listening.listenQuery(q, [&](const cloud::QuerySnapshot* s, const cloud::StoreError* e) {
        std::lock_guard lock(mutex);
        if (e)
            errors.append(e->code());
        else
            snapshots.append(*s);
    });
    // The first result has to be in before the cut, since the changes are later counted from it.
    ASSERT_TRUE(waitUntil([&] { return count() == 1; }));
    EXPECT_EQ(listening.listenConnections(), 1);

    relay.cut();
    set("r/change", {{"k", "x"}, {"n", 20}});
    client_->commit(QList<Write>{Write{WriteKind::Delete, "r/drop", {}, false}});
    set("r/new", {{"k", "x"}, {"n", 0}});
    // While cut, the stream is opened again after a wait and then waits for
    // the connection; it does not spin.
    testing_support::pumpFor(3000);
    EXPECT_EQ(count(), 1);
    EXPECT_LE(listening.listenConnections(), 4);
    relay.restore();

    ASSERT_TRUE(waitUntil([&] { return count() >= 2; }, 20000));
    // The changes may be spread over several snapshots, so this waits for any that follow the
    // first.
    testing_support::pumpFor(300);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(",").toStdString();
    EXPECT_GE(listening.listenConnections(), 2);
    // The changes in between arrive as changes, whether the service resumed
    // or resent the whole result.
    QStringList changes;
    // Starts at 1 because snapshot 0 is the initial result and not a change made during the cut.
    for (qsizetype i = 1; i < snapshots.size(); ++i)
        for (const cloud::DocumentChange& c : snapshots[i].changes)
            changes.append(QStringLiteral("%1 %2").arg(c.type == cloud::DocumentChange::Type::Added      ? "added"
                                                       : c.type == cloud::DocumentChange::Type::Modified ? "modified"
                                                                                                         : "removed",
                                                       c.doc.id));
    changes.sort();
    EXPECT_EQ(changes, (QStringList{"added new", "modified change", "removed drop"}));
    QStringList ids;
    for (const cloud::Document& d : snapshots.last().docs) ids.append(d.id);
    // Ordered by n: new has 0, keep has 1 and change now has 20.
    EXPECT_EQ(ids, (QStringList{"new", "keep", "change"}));
}

// Does without the fixture, so it runs with no emulator at hand.
TEST(FirestoreClientOffline, NoServiceMeansUnavailable)
{
    hosted::HostedOptions options = testing_support::unreachableOptions();
    FirestoreClient client(options, FirestoreClient::ownerToken());
    EXPECT_EQ(errorCode([&] { client.get("a/b"); }), cloud::errc::Unavailable);
    EXPECT_EQ(errorCode([&] {
                  client.commit(QList<Write>{Write{WriteKind::Delete, "a/b", {}, false}});
              }),
              cloud::errc::Unavailable);
}

TEST_F(FirestoreClientTest, EachCallIsOneRoundTrip)
{
    // The difference is what counts, as the client may have made calls before. One each for the
    // set, get, query and count gives 4.
    const qint64 start = client_->roundTrips();
    set("rt/a", {{"n", 1}});
    client_->get("rt/a");
    client_->query(store_testing::collection("rt"));
    client_->count(store_testing::collection("rt"));
    EXPECT_EQ(client_->roundTrips() - start, 4);
}

} // namespace
