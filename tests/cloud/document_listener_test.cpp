// Live listeners of the document store: first snapshots, change types and
// places, several listeners on one document, errors, removal, and commits
// that never wait for a listener.

#include <QElapsedTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "store_fixture.h"
#include "support/wait.h"

using namespace store_testing;
using cloud::DocumentChange;
using cloud::FilterOp;

namespace {

// Records what the store's listeners are told and compares it with what a write should cause.
// DocEvents and QueryEvents hand out callbacks that append to their lists under a mutex, because
// the store calls them while the test thread goes on. The usual round is one write,
// waitForListeners, then a take that empties the record, so a step sees just its own events. Where
// a callback is held up or another store commits, the tests poll the recorded state with
// waitUntil. A callback points back at its recorder, which therefore has to outlive the listener.
struct DocEvents {
    std::mutex mutex;
    QList<std::optional<QVariantMap>> snapshots; // nullopt: the document does not exist
    QStringList errors;

    cloud::DocumentStore::DocumentCallback callback()
    {
        return [this](const cloud::Document* doc, const cloud::StoreError* error) {
            std::lock_guard lock(mutex);
            // The error is tested first, and the document is touched only when there is none.
            if (error)
                errors.append(error->code());
            else
                snapshots.append(doc->exists ? std::optional<QVariantMap>(doc->data) : std::nullopt);
        };
    }
    QList<std::optional<QVariantMap>> take()
    {
        // Copying and clearing under one lock means that an event arriving meanwhile lands either
        // in this result or in the next one, and is not lost between the two.
        std::lock_guard lock(mutex);
        auto out = snapshots;
        snapshots.clear();
        return out;
    }
};

// A change as "type id old>new", e.g. "added l3 -1>0".
QString describe(const DocumentChange& c)
{
    const char* type = c.type == DocumentChange::Type::Added      ? "added"
                       : c.type == DocumentChange::Type::Modified ? "modified"
                                                                  : "removed";
    // An index of -1 means the document is not in the result on that side: an added one has no old
    // place, a removed one no new place, as in "removed l2 1>-1".
    return QStringLiteral("%1 %2 %3>%4").arg(QLatin1String(type), c.doc.id).arg(c.oldIndex).arg(c.newIndex);
}

// changes and docs get one entry each per snapshot. takeChanges empties changes alone, so docs
// keeps growing and its last entry stays the latest whole result, which the polling tests rely on.
struct QueryEvents {
    std::mutex mutex;
    QList<QStringList> changes; // one list per snapshot
    QList<QStringList> docs;
    QStringList errors;

    cloud::DocumentStore::QueryCallback callback()
    {
        return [this](const cloud::QuerySnapshot* snap, const cloud::StoreError* error) {
            std::lock_guard lock(mutex);
            if (error) {
                errors.append(error->code());
                return;
            }
            QStringList c, d;
            for (const DocumentChange& change : snap->changes) c.append(describe(change));
            for (const cloud::Document& doc : snap->docs) d.append(doc.id);
            changes.append(c);
            docs.append(d);
        };
    }
    QList<QStringList> takeChanges()
    {
        std::lock_guard lock(mutex);
        auto out = changes;
        changes.clear();
        return out;
    }
};

// uid is the field the queries filter on and tarih the one they sort by; its year-first text sorts
// as text in time order. miktar starts at 1, which the last count in the count test depends on.
QVariantMap line(const QString& uid, const QString& tarih) { return {{"uid", uid}, {"tarih", tarih}, {"miktar", 1}}; }

} // namespace

TEST_F(StoreTest, DocumentListenersSeeEachChangeAndOnlyChanges)
{
    DocEvents first, second;
    const cloud::ListenerId a = store().listenDocument("users/u1", kServer, first.callback());
    const cloud::ListenerId b = store().listenDocument("users/u1", kServer, second.callback());
    store().waitForListeners();
    // A listener on a document that does not exist still gets a first snapshot, recorded as
    // nullopt, so "missing" can be told from "not answered yet".
    const QList<std::optional<QVariantMap>> missing{std::nullopt};
    EXPECT_EQ(first.take(), missing);
    EXPECT_EQ(second.take(), missing);

    struct Step {
        const char* name;
        std::function<void()> write;
        // The snapshots the write should cause, in order. An empty list means that the listeners
        // must stay silent.
        QList<std::optional<QVariantMap>> expected;
    };
    const QList<Step> steps{
        {"created",
         [&] {
             store().set("users/u1", {{"role", "admin"}}, kServer);
         },
         {QVariantMap{{"role", "admin"}}}},
        {"rewritten the same",
         [&] {
             // The commit goes through but leaves the data equal to what the listeners last saw,
             // so no snapshot follows.
             store().set("users/u1", {{"role", "admin"}}, kServer);
         },
         {}},
        {"another document",
         [&] {
             store().set("users/u2", {{"role", "admin"}}, kServer);
         },
         {}},
        {"updated",
         [&] {
             // update merges fields, unlike set: the expected snapshot still has role next to the
             // new isActive.
             store().update("users/u1", {{"isActive", false}}, kServer);
         },
         {QVariantMap{{"role", "admin"}, {"isActive", false}}}},
        {"deleted", [&] { store().remove("users/u1", kServer); }, {std::nullopt}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.write();
        store().waitForListeners();
        EXPECT_EQ(first.take(), s.expected);
        EXPECT_EQ(second.take(), s.expected);
    }

    // Removing one listener leaves the other running.
    store().removeListener(a);
    store().set("users/u1", {{"role", "staff"}}, kServer);
    store().waitForListeners();
    EXPECT_TRUE(first.take().isEmpty());
    EXPECT_EQ(second.take().size(), 1);
    store().removeListener(b);
}

TEST_F(StoreTest, QueryListenersReportChangeTypesAndPlaces)
{
    store().commit({{cloud::WriteKind::Set, "islemler/l1", line("A", "2024-01-01T10:00:00"), false},
                    {cloud::WriteKind::Set, "islemler/l2", line("A", "2024-01-02T10:00:00"), false},
                    {cloud::WriteKind::Set, "islemler/l3", line("A", "2024-01-03T10:00:00"), false},
                    {cloud::WriteKind::Set, "islemler/b1", line("B", "2024-01-09T10:00:00"), false}},
                   kServer);
    QueryEvents events;
    // Newest first and at most two: of A's lines l3, l2 and l1 the window holds l3 and l2. b1 has
    // the latest date of the four but belongs to B, so the filter keeps it out.
    const cloud::Query q = limit(orderBy(where(collection("islemler"), "uid", FilterOp::Equal, "A"), "tarih", true), 2);
    const cloud::ListenerId id = store().listenQuery(q, kServer, events.callback());
    store().waitForListeners();
    // The first snapshot reports its whole content as added, with places counted in the new
    // result.
    EXPECT_EQ(events.takeChanges(), (QList<QStringList>{{"added l3 -1>0", "added l2 -1>1"}}));

    struct Step {
        const char* name;
        std::function<void()> write;
        QList<QStringList> expected;
    };
    // The steps build on each other. The window goes from l3, l2 to l4, l3, then to l4, l2 when l3
    // leaves, and to l2, l1 when l4 is deleted. Within a snapshot removals come before additions;
    // old places refer to the result before the write, new places to the one after it.
    const QList<Step> steps{
        {"a newer line pushes the oldest out",
         [&] { store().set("islemler/l4", line("A", "2024-01-04T10:00:00"), kServer); },
         {{"removed l2 1>-1", "added l4 -1>0"}}}, // l3 only moves: not a change of its own
        {"a listed line changes in place",
         [&] {
             // miktar is not the sort field, so the line keeps its place and both indexes are 0.
             store().update("islemler/l4", {{"miktar", 2}}, kServer);
         },
         {{"modified l4 0>0"}}},
        {"another company's line", [&] { store().set("islemler/b2", line("B", "2024-02-01T10:00:00"), kServer); }, {}},
        {"an unlisted line of the company",
         [&] {
             // l1 matches the filter but ranks below the two listed lines, so a change to it
             // leaves the result as it was.
             store().update("islemler/l1", {{"miktar", 5}}, kServer);
         },
         {}},
        {"a listed line leaves the company",
         [&] {
             // The freed place is filled from below the limit: l2, pushed out in the first step,
             // comes back and counts as added.
             store().update("islemler/l3", {{"uid", "B"}}, kServer);
         },
         {{"removed l3 1>-1", "added l2 -1>1"}}},
        {"a listed line is deleted",
         [&] { store().remove("islemler/l4", kServer); },
         {{"removed l4 0>-1", "added l1 -1>1"}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.write();
        store().waitForListeners();
        EXPECT_EQ(events.takeChanges(), s.expected);
    }
    store().removeListener(id);
    // This line matches the filter and has the newest date, so a listener still running would have
    // reported it at place 0.
    store().set("islemler/l9", line("A", "2030-01-01T00:00:00"), kServer);
    store().waitForListeners();
    EXPECT_TRUE(events.takeChanges().isEmpty());
}

TEST_F(StoreTest, AListenerRefusedByTheRulesGetsOneErrorAndStops)
{
    // Atomic because the check may read it on another thread than the one that flips it here.
    std::atomic<bool> allow{true};
    // The rule looks at nothing but the flag. It binds the client actor of the two listeners,
    // while writes as kServer still go through after the flag turns false.
    store().setAccessCheck([&](const cloud::RuleRequest&, const cloud::DocumentLookup&) { return allow.load(); });
    const cloud::Actor client = cloud::Actor::client(cloud::Caller{"u1", "u1@test"});
    store().set("notifications/n1", {{"toUid", "u1"}}, kServer);
    QueryEvents events;
    DocEvents docEvents;
    store().listenQuery(collection("notifications"), client, events.callback());
    store().listenDocument("notifications/n1", client, docEvents.callback());
    store().waitForListeners();
    EXPECT_EQ(events.takeChanges().size(), 1);
    EXPECT_EQ(docEvents.take().size(), 1);

    // Nothing tells the store about the flag. The commit that follows gives it something to
    // deliver, and the rule is then asked again and refuses.
    allow = false;
    store().update("notifications/n1", {{"isRead", true}}, kServer);
    store().waitForListeners();
    // A second commit after the refusal: a listener that had not stopped would record a second
    // error here.
    store().update("notifications/n1", {{"isRead", false}}, kServer);
    store().waitForListeners();
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.errors, QStringList{"permission-denied"});
    // The first snapshots were taken out above, so an empty list means that no data arrived once
    // access was refused.
    EXPECT_TRUE(events.changes.isEmpty());
    std::lock_guard lock2(docEvents.mutex);
    EXPECT_EQ(docEvents.errors, QStringList{"permission-denied"});
    EXPECT_TRUE(docEvents.snapshots.isEmpty());
}

TEST_F(StoreTest, ASlowListenerDoesNotHoldUpCommits)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> calls{0};
    std::atomic<qint64> lastSeen{-1};
    store().set("p/1", {{"stok", 0}}, kServer);
    const cloud::ListenerId id =
        store().listenDocument("p/1", kServer, [&](const cloud::Document* doc, const cloud::StoreError*) {
            lastSeen = doc->data.value("stok").toLongLong();
            // calls++ yields the old value, so 1 picks the second call. The first snapshot passes
            // through, the first change blocks, and later calls run freely.
            if (calls++ == 1) {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return release; });
            }
        });
    store().waitForListeners();
    store().update("p/1", {{"stok", cloud::value::increment(qint64(1))}}, kServer); // the listener blocks on this one
    // The commits below have to start after the callback is stuck; without this wait some could be
    // made before it blocks, and the test would prove nothing about a busy listener.
    ASSERT_TRUE(testing_support::waitUntil([&] { return calls.load() == 2; }));
    for (int i = 0; i < 20; ++i) store().update("p/1", {{"stok", cloud::value::increment(qint64(1))}}, kServer);
    // Read straight from the store while the callback is still blocked: 0, plus 1 from the
    // blocking update, plus 20 from the loop.
    EXPECT_EQ(data("p/1").value("stok").toLongLong(), 21) << "every commit went through while the listener was busy";
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so the waiting callback cannot miss it between testing the flag and
        // going to sleep.
        release = true;
    }
    cv.notify_all();
    // Has to come after the release: before it, the blocked callback would never finish and this
    // wait would not end.
    store().waitForListeners();
    EXPECT_EQ(lastSeen.load(), 21);
    // Two calls are already used, the first snapshot and the blocked one. That leaves at most two
    // for the 20 commits made meanwhile, the last of which must show 21.
    EXPECT_LE(calls.load(), 4) << "changes that piled up are delivered together";
    store().removeListener(id);
}

TEST_F(StoreTest, ASlowListenerDoesNotHoldUpOtherListeners)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> slowCalls{0};
    store().set("p/1", {{"stok", 0}}, kServer);
    const cloud::ListenerId slow =
        store().listenDocument("p/1", kServer, [&](const cloud::Document*, const cloud::StoreError*) {
            // Blocks on the second call, as in the test before: the first snapshot gets through,
            // the update to stok 1 does not.
            if (slowCalls++ == 1) {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return release; });
            }
        });
    store().waitForListeners();
    store().update("p/1", {{"stok", 1}}, kServer);
    ASSERT_TRUE(testing_support::waitUntil([&] { return slowCalls.load() == 2; }));

    // While the first one is stuck, a listener on the same document and one
    // opened afterwards still hear every commit.
    QueryEvents lines;
    DocEvents same;
    const cloud::ListenerId q = store().listenQuery(collection("islemler"), kServer, lines.callback());
    const cloud::ListenerId d = store().listenDocument("p/1", kServer, same.callback());
    // Takes the recorder for its mutex and the list apart from it, so one helper serves the query
    // recorder and the document recorder.
    const auto heard = [](auto& events, auto& list) {
        std::lock_guard lock(events.mutex);
        return list.size();
    };
    // Polls, since waitForListeners would also wait for the stuck callback. Both first snapshots
    // must be in before the next commits; otherwise l1 could already be part of the first one and
    // the size of 2 expected below would not be reached.
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return heard(lines, lines.changes) == 1 && heard(same, same.snapshots) == 1; }));
    store().set("islemler/l1", line("A", "2024-01-01"), kServer);
    store().update("p/1", {{"stok", 2}}, kServer);
    EXPECT_TRUE(testing_support::waitUntil([&] {
        std::lock_guard lock(lines.mutex);
        // The first entry is the empty collection, the second the one with l1. The size is tested
        // first so that last() is not called on an empty list.
        return lines.docs.size() == 2 && lines.docs.last() == QStringList{"l1"};
    }));
    EXPECT_TRUE(testing_support::waitUntil([&] {
        std::lock_guard lock(same.mutex);
        return same.snapshots.size() == 2 && same.snapshots.last()->value("stok").toLongLong() == 2;
    }));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    store().waitForListeners();
    for (cloud::ListenerId id : {slow, q, d}) store().removeListener(id);
}

TEST_F(StoreTest, CountListenersFollowWholeCollectionsAndFilters)
{
    // a0 to a2 belong to A, a3 and a4 to B, which gives the first counts of 5 for the collection
    // and 3 for A.
    for (int i = 0; i < 5; ++i)
        store().set(QStringLiteral("islemler/a%1").arg(i), line(i < 3 ? "A" : "B", "2024-01-01"), kServer);
    struct Counter {
        std::mutex mutex;
        QList<qint64> values;
        QStringList errors;
        cloud::DocumentStore::CountCallback callback()
        {
            return [this](const qint64* n, const cloud::StoreError* e) {
                std::lock_guard lock(mutex);
                if (e)
                    errors.append(e->code());
                else
                    values.append(*n);
            };
        }
        QList<qint64> take()
        {
            std::lock_guard lock(mutex);
            // Hands over the values and leaves an empty list behind in one step under the lock.
            return std::exchange(values, {});
        }
    };
    // Three views of the same lines: the whole collection, the lines of A, and the lines of A
    // counted up to a limit of 4.
    Counter all, ofA, windowed;
    const auto ofCompany = where(collection("islemler"), "uid", FilterOp::Equal, "A");
    QList<cloud::ListenerId> ids{store().listenCount(collection("islemler"), kServer, all.callback()),
                                 store().listenCount(ofCompany, kServer, ofA.callback()),
                                 store().listenCount(limit(ofCompany, 4), kServer, windowed.callback())};
    store().waitForListeners();
    EXPECT_EQ(all.take(), QList<qint64>{5});
    EXPECT_EQ(ofA.take(), QList<qint64>{3});
    EXPECT_EQ(windowed.take(), QList<qint64>{3});

    struct Step {
        const char* name;
        std::function<void()> write;
        // The values each listener should be told for this step. An empty list means its number
        // did not change, so no call may come.
        QList<qint64> all, ofA, windowed;
    };
    // A goes 3, 4, 5, 4, 3 over the steps while the limited count goes 3, 4 and stays at 4 until A
    // drops to 3. That is why the step past the limit and the move to B leave the limited listener
    // silent.
    const QList<Step> steps{
        {"a line of A", [&] { store().set("islemler/n1", line("A", "2024-01-02"), kServer); }, {6}, {4}, {4}},
        {"a line of B", [&] { store().set("islemler/n2", line("B", "2024-01-02"), kServer); }, {7}, {}, {}},
        {"a line of A changed",
         [&] {
             store().update("islemler/n1", {{"miktar", 3}}, kServer);
         },
         {},
         {},
         {}},
        {"one more of A, past the limit",
         [&] { store().set("islemler/n3", line("A", "2024-01-02"), kServer); },
         {8},
         {5},
         {}},
        {"a line moves from A to B",
         [&] {
             // The line changes company but stays in the collection, so the total remains 8 and
             // only A's count falls, from 5 to 4.
             store().update("islemler/a0", {{"uid", "B"}}, kServer);
         },
         {},
         {4},
         {}},
        {"two deleted in one batch",
         [&] {
             // One batch gives one call: the total goes from 8 to 6 without a 7 in between. n1 was
             // A's line and n2 was B's, so A loses just one.
             store().commit({{cloud::WriteKind::Delete, "islemler/n1", {}, false},
                             {cloud::WriteKind::Delete, "islemler/n2", {}, false}},
                            kServer);
         },
         {6},
         {3},
         {3}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.write();
        store().waitForListeners();
        EXPECT_EQ(all.take(), s.all);
        EXPECT_EQ(ofA.take(), s.ofA);
        EXPECT_EQ(windowed.take(), s.windowed);
    }
    // The same numbers as counting afresh, through the index or not.
    EXPECT_EQ(store().count(collection("islemler"), kServer), 6);
    EXPECT_EQ(store().count(ofCompany, kServer), 3);
    // The lines of A left are a1, a2 and n3, and they still have miktar 1. n1, which was changed
    // to 3, is gone, so the extra filter takes nothing away.
    EXPECT_EQ(store().count(where(ofCompany, "miktar", FilterOp::Equal, 1), kServer), 3);
    for (cloud::ListenerId id : ids) store().removeListener(id);
}

// Another store on the same file stands for another process on the same
// cloud folder: what it commits reaches the listeners here, including a
// document that leaves a query and the counts.
TEST_F(StoreTest, CommitsOfAnotherStoreOnTheFileReachTheListeners)
{
    QString error;
    auto other = cloud::DocumentStore::open(file(), &error);
    ASSERT_TRUE(other) << error.toStdString();
    store().set("islemler/l1", line("A", "2024-01-01"), kServer);
    QueryEvents lines;
    std::atomic<qint64> count{-1};
    const auto ofA = where(collection("islemler"), "uid", FilterOp::Equal, "A");
    const QList<cloud::ListenerId> ids{
        store().listenQuery(orderBy(ofA, "tarih"), kServer, lines.callback()),
        store().listenCount(ofA, kServer, [&](const qint64* n, const cloud::StoreError*) { count = *n; })};
    store().waitForListeners();
    ASSERT_EQ(lines.takeChanges(), QList<QStringList>{{"added l1 -1>0"}});

    // The ids of the latest result, or an empty list as long as no snapshot has come. The polling
    // below calls it repeatedly, so it takes the lock itself.
    const auto docs = [&] {
        std::lock_guard lock(lines.mutex);
        return lines.docs.isEmpty() ? QStringList() : lines.docs.last();
    };
    struct Step {
        const char* name;
        std::function<void()> write;
        // Steps state the result that must be reached and not the single changes, so it does not
        // matter how many snapshots lead there.
        QStringList docs;
        qint64 count;
    };
    const QList<Step> steps{
        {"added there", [&] { other->set("islemler/l2", line("A", "2024-01-02"), kServer); }, {"l1", "l2"}, 2},
        {"moved there",
         [&] {
             // The new date lies after that of l2, so l1 changes places with it while the count
             // stays at 2.
             other->update("islemler/l1", {{"tarih", "2024-01-03"}}, kServer);
         },
         {"l2", "l1"},
         2},
        {"left the query there",
         [&] {
             other->update("islemler/l2", {{"uid", "B"}}, kServer);
         },
         {"l1"},
         1},
        {"deleted there", [&] { other->remove("islemler/l1", kServer); }, {}, 0},
        {"added here again", [&] { store().set("islemler/l3", line("A", "2024-01-04"), kServer); }, {"l3"}, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        QElapsedTimer since;
        since.start();
        s.write();
        // A commit of the other store is noticed by polling, some time after the write returns, so
        // the test waits for the state itself. Query and count are separate listeners and may
        // arrive one after the other, hence the joint condition.
        EXPECT_TRUE(testing_support::waitUntil([&] { return docs() == s.docs && count == s.count; }, 5000))
            << docs().join(",").toStdString() << " count " << count;
        EXPECT_LT(since.elapsed(), 1000) << "polled every few tens of milliseconds";
    }
    for (cloud::ListenerId id : ids) store().removeListener(id);
}

// A large first result asked for in parts comes in order while the store
// reads it: every document once, one call at a time, `more` on all calls but
// the last; the listener then follows changes on the whole result. A damaged
// document after the first parts ends it with one error.
TEST_F(StoreTest, AFirstResultInPartsComesWholeInOrderAndIsFollowed)
{
    constexpr int kDocs = 5321; // two full parts and a rest
    QList<cloud::Write> batch;
    QStringList expected;
    for (int i = 0; i < kDocs; ++i) {
        // Padding to five digits makes the text order of the ids the same as their number order,
        // so expected, filled in loop order, is also the order of the result.
        const QString id = QStringLiteral("p%1").arg(i, 5, 10, QChar('0'));
        // Every fifth document, starting with p00000, is left out. That leaves 4256 of the 5321,
        // with p00001 at place 0 and p00002 at place 1.
        const bool keep = i % 5 != 0;
        batch.append({cloud::WriteKind::Set, "u/" + id, {{"keep", keep}, {"n", qint64(i)}}, false});
        if (keep) expected << id;
        // Ten batches of 500 and a last one of 321, which the second condition commits.
        if (batch.size() == 500 || i == kDocs - 1) {
            store().commit(batch, kServer);
            batch.clear();
        }
    }
    const cloud::Query kept = where(collection("u"), "keep", FilterOp::Equal, true);

    struct Parts {
        std::mutex mutex;
        std::atomic<int> inside{0};
        bool overlapped = false;
        bool firstDone = false;
        QList<bool> more;
        QStringList ids;
        QList<QStringList> changes;
        QList<qsizetype> sizes;
        QStringList errors;
    } parts;
    const auto callback = [&](const cloud::QuerySnapshot* snap, const cloud::StoreError* error) {
        // Counted before the mutex is taken: the lock would make overlapping calls wait for each
        // other and so hide what this is meant to catch.
        if (parts.inside.fetch_add(1) != 0) parts.overlapped = true;
        {
            std::lock_guard lock(parts.mutex);
            if (error) {
                parts.errors << error->code();
            } else {
                parts.more << snap->more;
                parts.sizes << snap->docs.size();
                QStringList c;
                for (const DocumentChange& change : snap->changes) c << describe(change);
                parts.changes << c;
                // Ids are gathered only during the first result. Later snapshots carry the whole
                // result again and would add each id a second time.
                if (!parts.firstDone)
                    for (const cloud::Document& d : snap->docs) {
                        parts.ids << d.id;
                        // n was written from the same number as the id, so this fails if a
                        // document arrives with the data of another.
                        EXPECT_EQ(QStringLiteral("p%1").arg(d.data.value("n").toLongLong(), 5, 10, QChar('0')), d.id);
                    }
                // Set after the ids were read, because the last part, the one with more false,
                // still belongs to the first result.
                parts.firstDone = parts.firstDone || !snap->more;
            }
        }
        parts.inside.fetch_sub(1);
    };
    const cloud::ListenerId id = store().listenQuery(kept, kServer, callback, cloud::FirstResult::InParts);
    store().waitForListeners();
    {
        std::lock_guard lock(parts.mutex);
        ASSERT_GE(parts.more.size(), 3);
        EXPECT_FALSE(parts.more.last());
        EXPECT_EQ(parts.more.count(true), parts.more.size() - 1);
        EXPECT_EQ(parts.ids, expected);
        // Parts of a first result carry documents but no change list, unlike the single first
        // snapshot that an ordinary query listener gets.
        for (const QStringList& c : parts.changes) EXPECT_TRUE(c.isEmpty());
        // Emptied so that the checks after the next commit see that commit's call alone.
        parts.more.clear();
        parts.changes.clear();
        parts.sizes.clear();
    }
    EXPECT_FALSE(parts.overlapped);

    // Later calls carry the whole result and its changes.
    store().commit({{cloud::WriteKind::Update, "u/p00001", {{"n", qint64(1)}, {"x", 1}}, false},
                    {cloud::WriteKind::Set, "u/p99999", {{"keep", true}, {"n", qint64(99999)}}, false},
                    {cloud::WriteKind::Delete, "u/p00002", {}, false}},
                   kServer);
    store().waitForListeners();
    {
        std::lock_guard lock(parts.mutex);
        ASSERT_EQ(parts.changes.size(), 1);
        // p00002 is reported at its old place 1. p00001 stays at 0 and counts as modified because
        // of the new field x, its n being the same. p99999 comes last: one document left and one
        // came, so the size is still 4256 and the new place is 4255.
        EXPECT_EQ(parts.changes.first(), (QStringList{"removed p00002 1>-1", "modified p00001 0>0",
                                                      QStringLiteral("added p99999 -1>%1").arg(expected.size() - 1)}));
        EXPECT_EQ(parts.sizes.first(), expected.size());
        EXPECT_FALSE(parts.more.first());
    }
    store().removeListener(id);
    // Brings the expected ids in line with the commit above, since the listeners opened below read
    // the collection as it is now.
    expected.removeOne("p00002");
    expected.append("p99999");

    // Damaged in the rest the reading thread decodes, then also in the first
    // part, which a helper decodes: what came before the error is a clean
    // beginning of the result.
    for (const char* damaged : {"p05001", "p01001"}) {
        SCOPED_TRACE(damaged);
        ASSERT_NO_FATAL_FAILURE(
            editClosed(QStringLiteral("UPDATE docs SET data = x'ff00ff00' WHERE id = '%1'").arg(damaged).toUtf8()));
        {
            std::lock_guard lock(parts.mutex);
            parts.more.clear();
            parts.ids.clear();
            parts.errors.clear();
            // Without this reset the callback would take the new listener's parts for later
            // snapshots and gather no ids.
            parts.firstDone = false;
        }
        store().listenQuery(kept, kServer, callback, cloud::FirstResult::InParts);
        store().waitForListeners();
        store().set("u/p00003", {{"keep", true}, {"n", qint64(3)}}, kServer);
        store().waitForListeners();
        std::lock_guard lock(parts.mutex);
        EXPECT_EQ(parts.errors, QStringList{cloud::errc::Unavailable});
        EXPECT_EQ(parts.more.count(false), 0); // no last part, and nothing after the error
        // How many parts get out before the error is not fixed, so whatever did arrive is compared
        // with a beginning of the expected list of the same length.
        EXPECT_EQ(parts.ids, expected.mid(0, parts.ids.size()));
        EXPECT_FALSE(parts.ids.contains(QString::fromLatin1(damaged)));
    }
}
