// A query listener's kept documents: events applied on the decoding thread,
// snapshots taken on the UI thread. Events that come before the UI takes
// join one snapshot whose changes lead from what the UI had to what is kept.

#include <QSet>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <optional>

#include "core/query_stream.h"
#include "protocol/cloud_database_protocol.h"
#include "support/held_pool.h"

namespace {

using namespace cloud_database_protocol;

// A listener's documents in order: id and stock.
using State = QList<std::pair<QString, int>>;

QVariantMap docMap(const QString& id, int stok)
{
    return {{kPath, "urunler/" + id}, {kId, id}, {kExists, true}, {kData, QVariantMap{{"stok", stok}}}};
}

QVariantList docMaps(const State& state)
{
    QVariantList out;
    for (const auto& [id, stok] : state) out.append(docMap(id, stok));
    return out;
}

QVariantMap change(const QString& type, const QString& id, int stok, int oldIndex, int newIndex)
{
    return {{kType, type}, {kDoc, docMap(id, stok)}, {kOldIndex, oldIndex}, {kNewIndex, newIndex}};
}

// The event the cloud sends for a move from one state to the next: old
// places in the previous list, new ones in the new list.
QVariant changeEvent(const State& before, const State& after)
{
    QVariantList changes;
    const auto indexOf = [](const State& s, const QString& id) {
        for (qsizetype i = 0; i < s.size(); ++i)
            if (s.at(i).first == id) return int(i);
        return -1;
    };
    for (qsizetype i = 0; i < before.size(); ++i)
        if (indexOf(after, before.at(i).first) < 0)
            changes.append(change(kRemoved, before.at(i).first, before.at(i).second, int(i), -1));
    for (qsizetype i = 0; i < after.size(); ++i) {
        const auto& [id, stok] = after.at(i);
        const int old = indexOf(before, id);
        if (old < 0)
            changes.append(change(kAdded, id, stok, -1, int(i)));
        else if (old != i || before.at(old).second != stok)
            changes.append(change(kModified, id, stok, old, int(i)));
    }
    return QVariantMap{{kChanges, changes}, {kSize, after.size()}};
}

State stateOf(const QList<DocumentSnapshot>& docs)
{
    State out;
    for (const DocumentSnapshot& d : docs) out.append({d.id, d.data.value("stok").toInt()});
    return out;
}

// What a consumer that follows the places gets from the previous documents
// and a snapshot's changes; every old place must name the document it says.
State replay(State docs, const QList<DocumentChange>& changes)
{
    QSet<QString> moved;
    QMap<int, std::pair<QString, int>> placed;
    for (const DocumentChange& c : changes) {
        EXPECT_FALSE(moved.contains(c.doc.id)) << "a document changed twice in one snapshot";
        if (c.type != DocumentChange::Type::Added) {
            EXPECT_TRUE(c.oldIndex >= 0 && c.oldIndex < docs.size() && docs.at(c.oldIndex).first == c.doc.id)
                << c.doc.id.toStdString() << " at " << c.oldIndex;
        }
        moved.insert(c.doc.id);
        if (c.type != DocumentChange::Type::Removed)
            placed.insert(c.newIndex, {c.doc.id, c.doc.data.value("stok").toInt()});
    }
    docs.removeIf([&](const auto& d) { return moved.contains(d.first); });
    for (auto it = placed.cbegin(); it != placed.cend(); ++it) docs.insert(it.key(), it.value());
    return docs;
}

const State kStart{{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}};

TEST(QueryStreamTest, ChangesBeforeTheUiTakesJoinOneSnapshotThatLeadsToTheKeptDocuments)
{
    struct Case {
        const char* name;
        QList<State> states; // each reached by one event from the one before
        int changes;         // in the joined snapshot
    };
    const QList<Case> cases{
        {"one event", {{{"a", 1}, {"b", 0}, {"c", 0}, {"d", 0}}}, 1},
        {"in place, a document twice",
         {{{"a", 1}, {"b", 0}, {"c", 0}, {"d", 0}},
          {{"a", 1}, {"b", 0}, {"c", 3}, {"d", 0}},
          {{"a", 2}, {"b", 0}, {"c", 3}, {"d", 0}}},
         2},
        {"added, moved and removed",
         {{{"e", 7}, {"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}},
          {{"e", 7}, {"d", 5}, {"a", 0}, {"b", 0}, {"c", 0}},
          {{"e", 7}, {"d", 5}, {"a", 0}, {"c", 0}},
          {{"d", 5}, {"a", 1}, {"c", 0}, {"e", 7}}},
         4},
        {"added, then removed again", {{{"a", 0}, {"x", 1}, {"b", 0}, {"c", 0}, {"d", 0}}, kStart}, 0},
        {"in place, then moved",
         {{{"a", 0}, {"b", 4}, {"c", 0}, {"d", 0}}, {{"b", 4}, {"a", 0}, {"c", 0}, {"d", 0}}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryStream stream;
        ASSERT_TRUE(stream.apply(QVariantMap{{kDocs, docMaps(kStart)}}));
        const auto first = stream.take();
        ASSERT_TRUE(first);
        EXPECT_EQ(stateOf(first->docs), kStart);
        EXPECT_EQ(first->docChanges.size(), kStart.size());

        State previous = kStart;
        bool asked = false;
        for (const State& next : c.states) {
            // Only the first event since the last take asks the UI thread.
            EXPECT_EQ(stream.apply(changeEvent(previous, next)), !asked);
            asked = true;
            previous = next;
        }
        const auto joined = stream.take();
        ASSERT_TRUE(joined);
        EXPECT_EQ(stateOf(joined->docs), c.states.last());
        EXPECT_EQ(replay(kStart, joined->docChanges), c.states.last());
        EXPECT_EQ(joined->docChanges.size(), c.changes);
        EXPECT_FALSE(stream.take()) << "taken already";
        // What the first snapshot holds did not change with the later events.
        EXPECT_EQ(stateOf(first->docs), kStart);

        // The next snapshot leads on from the joined one.
        const State after{{"z", 9}};
        ASSERT_TRUE(stream.apply(changeEvent(c.states.last(), after)));
        const auto last = stream.take();
        ASSERT_TRUE(last);
        EXPECT_EQ(replay(c.states.last(), last->docChanges), after);
    }
}

// Each change after a snapshot is taken starts from documents the UI held
// before, brought up to date, or a copy when the UI still holds them.
TEST(QueryStreamTest, SnapshotsTakenOneAfterAnotherFollowEveryEvent)
{
    const QList<QList<State>> rounds{
        {{{"a", 1}, {"b", 0}, {"c", 0}, {"d", 0}}},
        {{{"a", 1}, {"b", 2}, {"c", 0}, {"d", 0}}, {{"e", 3}, {"a", 1}, {"b", 2}, {"c", 0}, {"d", 0}}},
        {{{"e", 3}, {"a", 1}, {"c", 0}, {"d", 0}}},
        {{{"e", 4}, {"a", 1}, {"c", 0}, {"d", 0}},
         {{"a", 1}, {"c", 0}, {"d", 0}, {"e", 4}},
         {{"a", 2}, {"c", 0}, {"d", 0}, {"e", 4}}},
        {{{"a", 3}, {"c", 0}, {"d", 0}, {"e", 4}}},
        {{{"a", 3}, {"c", 1}, {"d", 0}, {"e", 4}}},
    };
    for (const bool uiKeepsThem : {false, true}) {
        SCOPED_TRACE(uiKeepsThem ? "the UI keeps every snapshot" : "the UI lets each snapshot go");
        QueryStream stream;
        ASSERT_TRUE(stream.apply(QVariantMap{{kDocs, docMaps(kStart)}}));
        QList<std::shared_ptr<const QuerySnapshot>> kept{stream.take()};
        State previous = kStart;
        State shown = kStart;
        for (const QList<State>& round : rounds) {
            for (const State& next : round) {
                stream.apply(changeEvent(previous, next));
                previous = next;
            }
            const auto s = stream.take();
            ASSERT_TRUE(s);
            EXPECT_EQ(stateOf(s->docs), previous);
            EXPECT_EQ(replay(shown, s->docChanges), previous);
            shown = previous;
            if (uiKeepsThem)
                kept.append(s);
            else
                kept.clear();
        }
        if (uiKeepsThem) {
            EXPECT_EQ(stateOf(kept.first()->docs), kStart);
            for (qsizetype i = 1; i < kept.size(); ++i) EXPECT_EQ(stateOf(kept.at(i)->docs), rounds.at(i - 1).last());
        }
    }
}

TEST(QueryStreamTest, AFirstSnapshotAndTheChangesAfterItComeAsDocumentsAdded)
{
    QueryStream stream;
    ASSERT_TRUE(stream.apply(QVariantMap{{kDocs, docMaps(kStart)}}));
    const State next{{"a", 0}, {"c", 2}, {"d", 0}};
    EXPECT_FALSE(stream.apply(changeEvent(kStart, next)));
    const auto s = stream.take();
    ASSERT_TRUE(s);
    EXPECT_EQ(stateOf(s->docs), next);
    EXPECT_EQ(replay({}, s->docChanges), next);
    for (const DocumentChange& c : s->docChanges) EXPECT_EQ(c.type, DocumentChange::Type::Added);
}

TEST(QueryStreamTest, TheUiNeverTakesAFirstSnapshotHalfCome)
{
    QueryStream stream;
    ASSERT_TRUE(stream.apply(QVariantMap{{kDocs, docMaps(kStart)}}));
    ASSERT_TRUE(stream.take());
    // A change waits for the UI while a snapshot sent again whole arrives in parts.
    const State changed{{"a", 1}, {"b", 0}, {"c", 0}, {"d", 0}};
    ASSERT_TRUE(stream.apply(changeEvent(kStart, changed)));
    const State again{{"a", 1}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 1}, {"f", 1}};
    EXPECT_FALSE(stream.apply(QVariantMap{{kDocs, docMaps(again.mid(0, 3))}, {kMore, true}}));
    const auto meanwhile = stream.take();
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(stateOf(meanwhile->docs), changed);
    ASSERT_TRUE(stream.apply(QVariantMap{{kDocs, docMaps(again.mid(3))}}));
    const auto whole = stream.take();
    ASSERT_TRUE(whole);
    EXPECT_EQ(stateOf(whole->docs), again);
    EXPECT_EQ(replay({}, whole->docChanges), again);
}

// A large result taken with nothing to follow it yet gets a copy made on the
// pool for the next change; what each snapshot shows is the same whether the
// copy is ready when the change comes or not, and what the UI holds never
// changes under it.
TEST(QueryStreamTest, ALargeResultFollowsItsChangesWhetherItsCopyIsReadyOrNot)
{
    State large;
    for (int i = 0; i < 1200; ++i) large.append({QString("p%1").arg(i, 4, 10, QLatin1Char('0')), 0});
    State changed = large;
    changed[5].second = 1;
    State twice = changed;
    twice[1100].second = 4;
    QThreadPool* pool = QThreadPool::globalInstance();
    // Every pool thread taken: a copy asked for now is not made before the
    // next change.
    std::optional<testing_support::HeldPool> held;
    for (const bool copyReady : {true, false}) {
        SCOPED_TRACE(copyReady ? "copy ready" : "copy not ready");
        QueryStream stream;
        ASSERT_TRUE(stream.apply(QVariantMap{{kDocs, docMaps(large)}}));
        if (!copyReady) {
            held.emplace();
            ASSERT_TRUE(held->held());
        }
        const auto first = stream.take();
        ASSERT_TRUE(first);
        if (copyReady) pool->waitForDone();
        ASSERT_TRUE(stream.apply(changeEvent(large, changed)));
        held.reset();
        EXPECT_FALSE(stream.apply(changeEvent(changed, twice))); // joins the waiting snapshot
        const auto second = stream.take();
        ASSERT_TRUE(second);
        EXPECT_EQ(stateOf(second->docs), twice);
        EXPECT_EQ(replay(large, second->docChanges), twice);
        EXPECT_EQ(stateOf(first->docs), large);

        // A snapshot sent again whole (no earlier list can follow it), then a
        // change: the copy is of the new documents.
        State again = large.mid(0, 1000);
        ASSERT_TRUE(stream.apply(QVariantMap{{kDocs, docMaps(again)}}));
        if (!copyReady) {
            held.emplace();
            ASSERT_TRUE(held->held());
        }
        const auto whole = stream.take();
        ASSERT_TRUE(whole);
        EXPECT_EQ(stateOf(whole->docs), again);
        if (copyReady) pool->waitForDone();
        State last = again;
        last[3].second = 8;
        ASSERT_TRUE(stream.apply(changeEvent(again, last)));
        held.reset();
        const auto third = stream.take();
        ASSERT_TRUE(third);
        EXPECT_EQ(stateOf(third->docs), last);
        EXPECT_EQ(replay(again, third->docChanges), last);
        EXPECT_EQ(stateOf(whole->docs), again);
        EXPECT_EQ(stateOf(second->docs), twice);
    }
}

} // namespace
