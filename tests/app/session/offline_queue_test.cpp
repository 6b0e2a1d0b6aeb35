// The device's queue of offline scans on a real encrypted store: what an
// entry holds, whose entries count, one step per change, the failed store,
// unreadable values, and passes that are cleared, closed or asked for
// again while they run. The replay here is the test's; the replay through
// the cloud has its own tests in the scanning tests.

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

#include "app/core/encrypted_store.h"
#include "app/session/offline_queue.h"
#include "support/captured_log.h"
#include "support/cloud_harness.h"

using namespace testing_support;

namespace {

// The signed-in user of the tests. An entry counts as this owner's when the e-mail matches and the
// company is the same or was left empty.
const QueueOwner kOwner{"ali@firma.test", "c1"};

// Leaves queueId, enqueuedAt and retries alone, because enqueue fills in the first two; tests that
// write to the store directly set what they need themselves.
QueuedTransaction scan(const QString& code, const QString& email = kOwner.email,
                       const QString& company = kOwner.companyId)
{
    QueuedTransaction t;
    t.barkod = code;
    t.urunAdi = "Ürün " + code;
    t.formSecilenIslem = "type_purchase";
    t.aktifEvrak = "D-1";
    t.aktifDepo = "MERKEZ";
    t.companyId = company;
    t.userEmail = email;
    t.userRole = "admin";
    return t;
}

class OfflineQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EncryptedStore::Options o;
        o.filePath = dir.filePath("device/encrypted_store.bin");
        o.keyFilePath = dir.filePath("device/encrypted_store.key");
        // Keeps the key in the file named above, so the tests do not depend on a desktop keyring.
        o.useKeyring = false;
        store = std::make_unique<EncryptedStore>(o);
        queue = std::make_unique<OfflineTransactionQueue>(store.get(), nullptr);
        queue->setOwner(kOwner);
        QObject::connect(queue.get(), &OfflineTransactionQueue::pendingCountChanged, [this](int n) { pushed << n; });
        appLog =
            std::make_unique<testing_support::CapturedLog>("korvane.app", [this](const QString& line) { log << line; });
    }
    void TearDown() override
    {
        // The queue works on a plain pointer to the store and has to go first.
        queue.reset();
        appLog.reset();
    }

    QString enqueue(const QueuedTransaction& t, std::optional<QueuedScanKey> key = std::nullopt)
    {
        const auto out = run(queue->enqueue(t, key));
        EXPECT_TRUE(out.ok()) << out.code().toStdString();
        return out.value ? out.value->queueId : QString();
    }
    // The outer value is the result of the read, the inner one is empty when the key is missing.
    QString stored(const QString& key) { return run(store->read(key)).value->value_or(QString()); }
    QJsonArray storedArray(const QString& key) { return QJsonDocument::fromJson(stored(key).toUtf8()).array(); }
    void put(const QString& key, const QString& value) { ASSERT_TRUE(run(store->write(key, value)).ok()); }
    QStringList codes(const QList<QueuedTransaction>& list)
    {
        QStringList out;
        for (const QueuedTransaction& t : list) out << t.barkod;
        return out;
    }
    SyncResult pass(ReplayAction replay)
    {
        const auto out = run(queue->processQueue(std::move(replay)));
        EXPECT_TRUE(out.ok()) << out.code().toStdString();
        return out.value.value_or(SyncResult{});
    }
    static ReplayAction answering(std::function<ReplayOutcome(const QueuedTransaction&)> outcome,
                                  QStringList* replayed = nullptr)
    {
        // The captures live in the lambda object and not in the coroutine, so the action must
        // outlive the tasks it starts. The entry is taken by value because parameters are copied
        // into the coroutine's frame.
        return [outcome, replayed](QueuedTransaction t) -> QCoro::Task<ReplayOutcome> {
            if (replayed) *replayed << t.barkod;
            co_return outcome(t);
        };
    }

    QTemporaryDir dir;
    std::unique_ptr<EncryptedStore> store;
    std::unique_ptr<OfflineTransactionQueue> queue;
    QList<int> pushed;
    std::unique_ptr<testing_support::CapturedLog> appLog;
    QStringList log;
};

TEST_F(OfflineQueueTest, AnEntryIsStoredInItsOrderWithANewIdItsTimeAndNoRetries)
{
    QueuedTransaction t = scan("8690001");
    t.urunIdForLog = "p1";
    t.iadeSebebi = "Hasarlı";
    const QString id = enqueue(t);

    const QUuid uuid = QUuid::fromString(id);
    EXPECT_FALSE(uuid.isNull());
    EXPECT_EQ(uuid.version(), QUuid::Random);
    const QString text = stored(OfflineTransactionQueue::kQueueKey);
    // Matches the stored text from end to end, so the order of the members counts too. Optional
    // members without a value are written as null, targetDefDpo as an empty string, and the time
    // has milliseconds but no zone. A fresh entry has no failedAt.
    const QRegularExpression order(
        "^\\[\\{\"barkod\":\"8690001\",\"urunAdi\":\"Ürün 8690001\",\"urunIdForLog\":\"p1\","
        "\"formSecilenIslem\":\"type_purchase\",\"aktifEvrak\":\"D-1\",\"aktifDepo\":\"MERKEZ\",\"targetDefDpo\":\"\","
        "\"companyId\":\"c1\",\"userEmail\":\"ali@firma.test\",\"userRole\":\"admin\",\"iadeSebebi\":\"Hasarlı\","
        "\"gorsel\":null,\"hedefDepo\":null,\"queueId\":\""
        + id + "\",\"enqueuedAt\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\",\"retries\":0\\}\\]$");
    EXPECT_TRUE(order.match(text).hasMatch()) << text.toStdString();
    EXPECT_EQ(queue->pendingCount(), 1);
    EXPECT_EQ(pushed, QList<int>{1});
}

TEST_F(OfflineQueueTest, OnlyTheOwnersEntriesCount)
{
    // Two of the five are the owner's: the exact match and the one with the same e-mail but no
    // company. A matching company with another e-mail, or none, is not enough.
    const struct {
        QString email, company;
        bool own;
    } cases[] = {
        {"ali@firma.test", "c1", true},  {"ali@firma.test", "", true}, // no company known at the scan
        {"ali@firma.test", "c2", false}, {"veli@firma.test", "c1", false}, {"", "c1", false},
    };
    for (const auto& c : cases) enqueue(scan("X", c.email, c.company));
    EXPECT_EQ(queue->pendingCount(), 2);
    EXPECT_EQ(run(queue->readQueue()).value->size(), 5); // every user's, as stored

    // Before the owner is known nothing counts or replays.
    OfflineTransactionQueue unknown(store.get(), nullptr);
    ASSERT_TRUE(run(unknown.refreshQueueCounts()).ok());
    EXPECT_EQ(unknown.pendingCount(), 0);
    QStringList replayed;
    // The action would post whatever it is given, so an empty list proves that no entry was
    // offered to it.
    EXPECT_EQ(
        run(unknown.processQueue(answering([](auto&) { return ReplayOutcome::Posted; }, &replayed))).value->synced, 0);
    EXPECT_TRUE(replayed.isEmpty());
    unknown.setOwner(kOwner);
    ASSERT_TRUE(run(unknown.refreshQueueCounts()).ok());
    EXPECT_EQ(unknown.pendingCount(), 2);
}

TEST_F(OfflineQueueTest, MembersOfAnotherTypeReadAsMissing)
{
    // Retries must be a whole number from zero up that fits the field: 2.0 gives 2, while 2.5, -1,
    // "2" and 1e300 give 0. A wrong member falls back alone to its default, type_count, an empty
    // code or no product id, and the rest of the entry is still read.
    const struct {
        const char* json;
        qint64 retries;
        QString type;
        QString code;
        std::optional<QString> productId;
    } cases[] = {
        {R"({"barkod":"A","retries":2})", 2, "type_count", "A", std::nullopt},
        {R"({"barkod":"A","retries":2.0,"formSecilenIslem":"type_return"})", 2, "type_return", "A", std::nullopt},
        {R"({"barkod":"A","retries":2.5})", 0, "type_count", "A", std::nullopt},
        {R"({"barkod":"A","retries":-1})", 0, "type_count", "A", std::nullopt},
        {R"({"barkod":"A","retries":"2"})", 0, "type_count", "A", std::nullopt},
        {R"({"barkod":"A","retries":1e300})", 0, "type_count", "A", std::nullopt},
        {R"({"barkod":"A","retries":null,"urunIdForLog":"p"})", 0, "type_count", "A", QString("p")},
        {R"({"barkod":869,"formSecilenIslem":7,"urunIdForLog":12})", 0, "type_count", "", std::nullopt},
        {R"({"barkod":["A"],"formSecilenIslem":{"x":1},"urunIdForLog":true})", 0, "type_count", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const QueuedTransaction t = QueuedTransaction::fromJson(QJsonDocument::fromJson(c.json).object());
        EXPECT_EQ(t.retries, c.retries);
        EXPECT_EQ(t.formSecilenIslem, c.type);
        EXPECT_EQ(t.barkod, c.code);
        EXPECT_EQ(t.urunIdForLog, c.productId);
    }
}

TEST_F(OfflineQueueTest, AnUnreadableValueIsKeptAsideBeforeAWriteReplacesIt)
{
    const QString secret = "gizli-barkod-869";
    // Four ways to be unreadable: no JSON, an object instead of an array, numbers instead of
    // objects, and one good entry beside a number. The last shows that a single bad element makes
    // the whole value unreadable; its good entry is not taken over.
    const QStringList unreadable{"not json " + secret, "{\"barkod\":\"" + secret + "\"}", "[1,2]",
                                 "[{\"barkod\":\"" + secret + "\"},3]"};
    for (const QString& value : unreadable) {
        SCOPED_TRACE(value.toStdString());
        put(OfflineTransactionQueue::kQueueKey, value);
        // Read as empty, and left alone by a read.
        ASSERT_TRUE(run(queue->refreshQueueCounts()).ok());
        EXPECT_EQ(queue->pendingCount(), 0);
        EXPECT_EQ(stored(OfflineTransactionQueue::kQueueKey), value);
        // This append is the write that replaces the value, so the old text must be set aside
        // first. Reading alone, as above, changes nothing.
        enqueue(scan("A"));
        EXPECT_EQ(codes(*run(queue->readQueue()).value), QStringList{"A"});
    }
    // The last three are kept, oldest first.
    const QJsonArray aside = storedArray(OfflineTransactionQueue::kQueueKey + ".unreadable");
    // Four values were set aside one after another, so the first has been dropped: aside[0] is
    // unreadable[1] and aside[2] is unreadable[3].
    ASSERT_EQ(aside.size(), 3);
    EXPECT_EQ(aside[0].toString(), unreadable[1]);
    EXPECT_EQ(aside[2].toString(), unreadable[3]);
    // Logged by key and size, never by content.
    const QStringList notes = log.filter("could not be read");
    ASSERT_EQ(notes.size(), 4);
    EXPECT_TRUE(notes[0].contains("offline_transaction_queue"));
    EXPECT_TRUE(notes[0].contains(QString("(%1 bytes)").arg(unreadable[0].toUtf8().size())));
    for (const QString& line : std::as_const(log)) EXPECT_FALSE(line.contains(secret)) << line.toStdString();

    // The failed store too, when a move replaces it.
    put(OfflineTransactionQueue::kFailedKey, "[[]]");
    // The stored [[]] is an array whose element is not an object. The failed store has its own key
    // for values set aside.
    ASSERT_TRUE(run(queue->moveToFailedStore(scan("B"))).ok());
    EXPECT_EQ(storedArray(OfflineTransactionQueue::kFailedKey + ".unreadable")[0].toString(), "[[]]");
    EXPECT_EQ(codes(*run(queue->readFailedStore()).value), QStringList{"B"});
}

TEST_F(OfflineQueueTest, TheDuplicateTestAndTheAppendAreOneStep)
{
    // In order: the code, company, document and operation an entry has to match, and an e-mail
    // that is compared only when given.
    const QueuedScanKey key{"A", "c1", "D-1", "type_purchase", std::nullopt};
    // Identical scans started together: exactly one is appended.
    int duplicates = 0, finished = 0;
    for (int i = 0; i < 8; ++i) {
        // Starts without being waited for. The lambda captures nothing and gets everything as
        // parameters, which are copied into the coroutine's frame; captures would be gone with
        // this temporary lambda at the first suspension.
        [](OfflineTransactionQueue* q, QueuedScanKey k, int* dup, int* done) -> QCoro::Task<void> {
            const QueuedTransaction entry = scan("A");
            const auto r = co_await q->enqueue(entry, k);
            *dup += r.duplicate;
            ++*done;
        }(queue.get(), key, &duplicates, &finished);
    }
    ASSERT_TRUE(waitUntil([&] { return finished == 8; }));
    // One scan finds no twin and is appended, the other seven find it. If the test and the append
    // were two steps, several could pass the test before the first was stored.
    EXPECT_EQ(duplicates, 7);
    EXPECT_EQ(queue->pendingCount(), 1);

    // Another user's queued scan of the code is not this user's duplicate;
    // for staff only their own scans count (the e-mail in the key).
    enqueue(scan("B", "veli@firma.test"));
    // The other user's B is no match, so this call appends a B for the owner. The next call
    // depends on it and finds that B by the owner's e-mail.
    EXPECT_FALSE(run(queue->enqueue(scan("B"), QueuedScanKey{"B", "c1", "D-1", "type_purchase", std::nullopt}))
                     .value->duplicate);
    EXPECT_TRUE(run(queue->enqueue(scan("B"), QueuedScanKey{"B", "c1", "D-1", "type_purchase", kOwner.email}))
                    .value->duplicate);
    EXPECT_FALSE(run(queue->enqueue(scan("A"), QueuedScanKey{"A", "c1", "D-2", "type_purchase", std::nullopt}))
                     .value->duplicate);
    EXPECT_TRUE(*run(queue->hasQueuedDuplicate("A", "c1", "D-1", "type_purchase", std::nullopt)).value);
    EXPECT_FALSE(*run(queue->hasQueuedDuplicate("A", "c1", "D-1", "type_count", std::nullopt)).value);
}

TEST_F(OfflineQueueTest, AnEntryThatFailsThreePassesMovesToTheFailedStoreWhichKeepsTheLast100)
{
    // 100 earlier failures of this user and one of another's.
    QJsonArray earlier;
    // Fills the failed store to its limit of 100, so that one more entry must push out the oldest.
    for (int i = 0; i < 100; ++i) {
        QueuedTransaction old = scan(QString("OLD-%1").arg(i));
        old.queueId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        old.retries = 2;
        old.failedAt = "2026-01-01T10:00:00.000";
        earlier.append(old.toJson());
    }
    put(OfflineTransactionQueue::kFailedKey, QJsonDocument(earlier).toJson());
    enqueue(scan("BAD"));
    enqueue(scan("GOOD"));
    const auto outcome = answering(
        [](const QueuedTransaction& t) { return t.barkod == "BAD" ? ReplayOutcome::Failed : ReplayOutcome::Posted; });

    // BAD enters the three passes with retries 0, 1 and 2. The first two failures raise the number
    // and keep the entry; the third moves it. SyncResult counts it as failed only then, and it is
    // stored with retries still 2.
    SyncResult first = pass(outcome);
    EXPECT_EQ(first.synced, 1);
    EXPECT_EQ(first.failed, 0);
    EXPECT_EQ(run(queue->readQueue()).value->first().retries, 1);
    EXPECT_EQ(pass(outcome).failed, 0);
    EXPECT_EQ(run(queue->readQueue()).value->first().retries, 2);
    SyncResult third = pass(outcome);
    EXPECT_EQ(third.synced, 0);
    EXPECT_EQ(third.failed, 1);

    EXPECT_TRUE(run(queue->readQueue()).value->isEmpty());
    EXPECT_EQ(queue->pendingCount(), 0);
    const QList<QueuedTransaction> failed = *run(queue->readFailedStore()).value;
    // 100 earlier entries and BAD make 101, so OLD-0 is dropped and OLD-1 is now the first.
    ASSERT_EQ(failed.size(), 100);
    EXPECT_EQ(failed.first().barkod, "OLD-1"); // the oldest went
    EXPECT_EQ(failed.last().barkod, "BAD");
    EXPECT_EQ(failed.last().retries, 2);
    ASSERT_TRUE(failed.last().failedAt.has_value());
    EXPECT_TRUE(QDateTime::fromString(*failed.last().failedAt, Qt::ISODateWithMs).isValid());
    EXPECT_EQ(queue->failedCount(), 100);
    EXPECT_EQ(log.filter(QRegularExpression("^Offline queue: entry moved to failed store after 3 retries \\(queueId: "
                                            + failed.last().queueId + "\\)$"))
                  .size(),
              1);

    // Clearing the failed store takes this user's entries only.
    QueuedTransaction other = scan("OTHER", "veli@firma.test");
    ASSERT_TRUE(run(queue->moveToFailedStore(other)).ok());
    ASSERT_TRUE(run(queue->clearFailedStore()).ok());
    EXPECT_EQ(queue->failedCount(), 0);
    EXPECT_EQ(storedArray(OfflineTransactionQueue::kFailedKey).size(), 1);
}

TEST_F(OfflineQueueTest, ReplayOutcomesDecideWhatLeavesTheQueue)
{
    // The order is part of the test: LATER stands behind UNREACHABLE to show that the pass stops
    // there.
    for (const char* code : {"POSTED", "ALREADY", "THROWS", "UNREACHABLE", "LATER"}) enqueue(scan(code));
    QStringList replayed;
    const ReplayAction replay = [&](QueuedTransaction t) -> QCoro::Task<ReplayOutcome> {
        replayed << t.barkod;
        if (t.barkod == "ALREADY") co_return ReplayOutcome::AlreadyPosted;
        // A thrown exception counts as a failed try: it is logged, retries goes to 1 and the pass
        // moves on to the next entry.
        if (t.barkod == "THROWS") throw CloudException("test", "boom", "replay broke");
        if (t.barkod == "UNREACHABLE") co_return ReplayOutcome::Unreachable;
        co_return ReplayOutcome::Posted;
    };
    const SyncResult r = pass(replay);
    EXPECT_EQ(r.synced, 2); // posted now, or by an earlier pass
    // THROWS is not in this number: failed counts entries moved to the failed store, not single
    // failed tries.
    EXPECT_EQ(r.failed, 0);
    // The unreachable cloud ended the pass: nothing after it was tried, and
    // its own retries were not raised.
    EXPECT_EQ(replayed, (QStringList{"POSTED", "ALREADY", "THROWS", "UNREACHABLE"}));
    const QList<QueuedTransaction> left = *run(queue->readQueue()).value;
    ASSERT_EQ(codes(left), (QStringList{"THROWS", "UNREACHABLE", "LATER"}));
    EXPECT_EQ(left[0].retries, 1);
    EXPECT_EQ(left[1].retries, 0);
    EXPECT_EQ(left[2].retries, 0);
    EXPECT_EQ(log.filter("Offline queue process error: [test/boom] replay broke").size(), 1);
    EXPECT_EQ(queue->pendingCount(), 3);
    EXPECT_FALSE(queue->processing());
}

TEST_F(OfflineQueueTest, BadQueueIdsAreReplacedAndStoredBeforeTheFirstReplay)
{
    const QString kept = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonArray stored;
    // Builds an entry with the wanted queueId; an undefined id leaves the member out altogether.
    auto entry = [&](const QString& code, const QJsonValue& id) {
        QJsonObject o = scan(code).toJson();
        if (id.isUndefined())
            o.remove("queueId");
        else
            o.insert("queueId", id);
        stored.append(o);
    };
    entry("MISSING", QJsonValue::Undefined);
    entry("NOT-UUID", "abc");
    entry("NUMBER", 42);
    entry("FIRST", kept);
    entry("REPEATED", kept);
    // Written past the queue, because enqueue would give each entry a valid new id.
    put(OfflineTransactionQueue::kQueueKey, QJsonDocument(stored).toJson());

    QStringList idsAtFirstReplay;
    QStringList replayedIds;
    const ReplayAction replay = [&](QueuedTransaction t) -> QCoro::Task<ReplayOutcome> {
        // Read from the store at the first replay, so the ids seen here were already written
        // before an entry was offered.
        if (idsAtFirstReplay.isEmpty()) {
            const std::optional<QString> text = co_await store->read(OfflineTransactionQueue::kQueueKey);
            for (const QJsonValue& v : QJsonDocument::fromJson(text->toUtf8()).array())
                idsAtFirstReplay << v["queueId"].toString();
        }
        replayedIds << t.queueId;
        co_return ReplayOutcome::Failed;
    };
    pass(replay);
    ASSERT_EQ(idsAtFirstReplay.size(), 5);
    EXPECT_EQ(replayedIds, idsAtFirstReplay);
    // The first holder of a repeated id keeps it; REPEATED gets a new one, which makes five
    // different ids.
    EXPECT_EQ(idsAtFirstReplay[3], kept);
    for (const QString& id : idsAtFirstReplay) EXPECT_FALSE(QUuid::fromString(id).isNull()) << id.toStdString();
    EXPECT_EQ(QSet<QString>(idsAtFirstReplay.begin(), idsAtFirstReplay.end()).size(), 5);
}

TEST_F(OfflineQueueTest, EachEntryLeavesTheQueueInItsOwnStep)
{
    for (const char* code : {"A", "B", "C"}) enqueue(scan(code));
    QList<QStringList> storedAtReplay;
    const ReplayAction replay = [&](QueuedTransaction) -> QCoro::Task<ReplayOutcome> {
        QStringList now;
        // Read from the store while the entry is being replayed: it is still there, since it
        // leaves only after its outcome is known.
        const std::optional<QString> text = co_await store->read(OfflineTransactionQueue::kQueueKey);
        for (const QJsonValue& v : QJsonDocument::fromJson(text->toUtf8()).array()) now << v["barkod"].toString();
        storedAtReplay << now;
        co_return ReplayOutcome::Posted;
    };
    EXPECT_EQ(pass(replay).synced, 3);
    EXPECT_EQ(storedAtReplay, (QList<QStringList>{{"A", "B", "C"}, {"B", "C"}, {"C"}}));
    EXPECT_EQ(pushed.mid(3), (QList<int>{3, 2, 1, 0})); // after the three enqueues: the pass's steps
}

TEST_F(OfflineQueueTest, APassAskedForDuringAPassMakesItReadTheQueueAgain)
{
    enqueue(scan("A"));
    QStringList replayed;
    bool asked = false;
    const ReplayAction replay = [&](QueuedTransaction t) -> QCoro::Task<ReplayOutcome> {
        replayed << t.barkod;
        // Only the first replay asks for more; otherwise the call would repeat itself for the
        // second entry.
        if (!asked) {
            asked = true;
            const QueuedTransaction meanwhile = scan("QUEUED-MEANWHILE");
            co_await queue->enqueue(meanwhile);
            // Returns with nothing counted instead of waiting for the running pass, which itself
            // waits for this replay. Waiting here would never end.
            const SyncResult second = co_await queue->processQueue(replay);
            EXPECT_EQ(second.synced + second.failed, 0);
        }
        co_return ReplayOutcome::Posted;
    };
    const SyncResult r = pass(replay);
    EXPECT_EQ(r.synced, 2);
    EXPECT_EQ(replayed, (QStringList{"A", "QUEUED-MEANWHILE"}));
    EXPECT_EQ(queue->pendingCount(), 0);
}

TEST_F(OfflineQueueTest, ALogoutDropsTheOwnersEntriesAndKeepsAnotherAccounts)
{
    enqueue(scan("OWN-1"));
    enqueue(scan("OTHER-1", "veli@firma.test", "c2"));
    enqueue(scan("NO-COMPANY", kOwner.email, "")); // counted as the owner's
    ASSERT_TRUE(run(queue->moveToFailedStore(scan("OWN-F"))).ok());
    ASSERT_TRUE(run(queue->moveToFailedStore(scan("OTHER-F", "veli@firma.test", "c2"))).ok());

    ASSERT_TRUE(run(queue->clearOfflineQueue()).ok());
    EXPECT_EQ(queue->pendingCount(), 0);
    EXPECT_EQ(queue->failedCount(), 0);
    // Another owner reads the same stores, so the entries found now show that the clearing removed
    // no more than the first account's.
    queue->setOwner(QueueOwner{"veli@firma.test", "c2"});
    EXPECT_EQ(codes(*run(queue->readQueue()).value), QStringList{"OTHER-1"});
    EXPECT_EQ(codes(*run(queue->readFailedStore()).value), QStringList{"OTHER-F"});

    // The other account's logout leaves nothing behind.
    ASSERT_TRUE(run(queue->clearOfflineQueue()).ok());
    // With no entry left the keys themselves are removed, not stored as an empty array.
    EXPECT_FALSE(run(store->read(OfflineTransactionQueue::kQueueKey)).value->has_value());
    EXPECT_FALSE(run(store->read(OfflineTransactionQueue::kFailedKey)).value->has_value());
}

TEST_F(OfflineQueueTest, ClearingDuringAPassReturnsAtOnceAndNothingComesBack)
{
    for (const char* code : {"A", "B"}) enqueue(scan(code));
    bool release = false;
    int replays = 0;
    // The replay hangs until release is set, giving the event loop turns in between, so the test
    // can act while the pass is in the middle of A.
    const ReplayAction hanging = [&](QueuedTransaction) -> QCoro::Task<ReplayOutcome> {
        ++replays;
        while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return ReplayOutcome::Failed;
    };
    bool passDone = false;
    [](OfflineTransactionQueue* q, ReplayAction r, bool* done) -> QCoro::Task<void> {
        co_await q->processQueue(r);
        *done = true;
    }(queue.get(), hanging, &passDone);
    ASSERT_TRUE(waitUntil([&] { return replays == 1; }));

    QElapsedTimer clearing;
    clearing.start();
    // The limit matters: A's replay ends only after release is set below, so a clearing that
    // waited for the pass would run out of time.
    ASSERT_TRUE(run(queue->clearOfflineQueue(), 2000).ok());
    EXPECT_LT(clearing.elapsed(), 2000);
    EXPECT_FALSE(passDone);
    EXPECT_EQ(queue->pendingCount(), 0);

    // A scan after the logout belongs to the new queue.
    enqueue(scan("AFTER"));
    // A now reports Failed although its entry is gone. The result must not touch AFTER, bring A
    // back or reach the failed store, and B must not be tried.
    release = true;
    ASSERT_TRUE(waitUntil([&] { return passDone; }));
    EXPECT_EQ(replays, 1); // the pass stopped after its entry
    EXPECT_EQ(codes(*run(queue->readQueue()).value), QStringList{"AFTER"});
    EXPECT_EQ(run(queue->readQueue()).value->first().retries, 0);
    EXPECT_TRUE(run(queue->readFailedStore()).value->isEmpty());
    EXPECT_EQ(queue->pendingCount(), 1);
}

TEST_F(OfflineQueueTest, AClosedStreamEndsAPassAfterItsEntryAndTellsNothing)
{
    for (const char* code : {"A", "B"}) enqueue(scan(code));
    const ReplayAction replay = [&](QueuedTransaction) -> QCoro::Task<ReplayOutcome> {
        queue->closeStream(); // the controller is disposed while the entry is replayed
        // Drops the counts pushed so far, so that the last check sees what comes after closeStream
        // alone.
        pushed.clear();
        co_return ReplayOutcome::Posted;
    };
    EXPECT_EQ(pass(replay).synced, 1);
    EXPECT_EQ(codes(*run(queue->readQueue()).value), QStringList{"B"}); // its step was still taken
    EXPECT_TRUE(pushed.isEmpty());
}

TEST_F(OfflineQueueTest, TenThousandQueuedScansNeverHoldTheUIThread)
{
    QJsonArray many;
    for (int i = 0; i < 10000; ++i) {
        QueuedTransaction t = scan(QString("869%1").arg(i, 10, 10, QLatin1Char('0')));
        t.queueId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        t.enqueuedAt = "2026-01-01T10:00:00.000";
        many.append(t.toJson());
    }
    // One direct write in place of 10000 enqueues; ids and times are set above as enqueue would
    // set them.
    put(OfflineTransactionQueue::kQueueKey, QJsonDocument(many).toJson(QJsonDocument::Compact));

    // The UI thread's timer keeps ticking while the queue is decoded,
    // counted and appended to.
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer tick;
    // restart() gives the time since the last tick and begins anew, so longestGap holds the
    // longest time the event loop was kept from its timer.
    QObject::connect(&tick, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    tick.start(5);
    QElapsedTimer total;
    total.start();
    // run turns the event loop while it waits, so the timer can fire; a long step done on this
    // thread would show as a gap.
    ASSERT_TRUE(run(queue->refreshQueueCounts(), 60000).ok());
    EXPECT_EQ(queue->pendingCount(), 10000);
    enqueue(scan("LAST"));
    EXPECT_EQ(queue->pendingCount(), 10001);
    const qint64 took = total.elapsed();
    tick.stop();
    // The limit is on a single gap and not on the whole time, which may be longer as long as the
    // thread stays free.
    EXPECT_LT(longestGap, 150) << "the steps took " << took << " ms";
}

} // namespace
