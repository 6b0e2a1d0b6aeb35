// A query listener moves the result it holds on by each commit's changes
// instead of reading the query again. Checked against the plain answer: the
// query run over the documents, and the change list between two such runs,
// over random series of commits on a small collection, for queries with and
// without order, limit and cursor.

#include <QRandomGenerator>
#include <algorithm>
#include <gtest/gtest.h>

#include "cloud/document_query.h"
#include "cloud/store_listeners.h"
#include "store_fixture.h"

using namespace store_testing;
using cloud::ChangeRecord;
using cloud::Document;
using cloud::DocumentChange;
using cloud::FilterOp;

namespace {

using Docs = QMap<QString, QVariantMap>;

// The reference result: filter, sort, then cut. The map runs in id order, so cutting before the
// sort would keep the wrong documents. Nothing here looks at the query's cursor; leaving out what
// lies before it is up to qualifies.
QList<Document> answer(const cloud::query::Prepared& p, const Docs& docs)
{
    QList<Document> out;
    for (auto it = docs.cbegin(); it != docs.cend(); ++it)
        if (cloud::query::qualifies(p, it.key(), it.value()))
            out.append(Document{p.query.collection, it.key(), true, it.value(), std::nullopt});
    // std::sort does not keep equal elements in place, so the comparison has to settle equal dates
    // itself. That is why it is given the ids along with the data.
    std::sort(out.begin(), out.end(), [&](const Document& a, const Document& b) {
        return cloud::query::compareInOrder(p, a.id, a.data, b.id, b.data) < 0;
    });
    // Cut only when too long, since resize would fill a shorter list up with empty documents.
    if (p.query.limit && out.size() > *p.query.limit) out.resize(*p.query.limit);
    return out;
}

// Turns each change into one line of type, id, old and new index and a fingerprint of the data.
// The lines are sorted, so two lists are equal when they hold the same changes, in whatever order
// they report them.
QStringList described(const QList<DocumentChange>& changes)
{
    QStringList out;
    for (const DocumentChange& c : changes)
        out.append(QStringLiteral("%1 %2 %3>%4 %5")
                       .arg(int(c.type))
                       .arg(c.doc.id)
                       .arg(c.oldIndex)
                       .arg(c.newIndex)
                       .arg(QString::fromLatin1(cloud::query::fingerprint(c.doc.data).toHex())));
    out.sort();
    return out;
}

QStringList idsOf(const QList<Document>& docs)
{
    QStringList out;
    for (const Document& d : docs) out.append(d.id);
    return out;
}

// A line of one of two companies, dated on one of a few days (ties happen).
QVariantMap randomLine(QRandomGenerator& rnd)
{
    // Dates run from 2024-01-01 to 2024-01-06, padded to two digits so that they sort as text. Six
    // dates over up to 60 documents make ties common, and miktar is 0, 1 or 2.
    return {{"uid", rnd.bounded(2) ? "A" : "B"},
            {"tarih", QStringLiteral("2024-01-%1").arg(1 + rnd.bounded(6), 2, 10, QLatin1Char('0'))},
            {"miktar", qint64(rnd.bounded(3))}};
}

} // namespace

TEST(ListenerFollow, MatchesTheQueryRunAfterEveryCommit)
{
    struct Case {
        const char* name;
        cloud::Query query;
        int batchSize;       // documents changed per commit (many: the merge path)
        int followedAtLeast; // of 300 commits, those followed without a read
    };
    const cloud::Query lines = where(collection("islemler"), "uid", FilterOp::Equal, "A");
    cloud::Query resumed = orderBy(lines, "tarih");
    // The cursor names a document as well as a date, because a date alone may be shared by several
    // lines and would not mark one position.
    resumed.startAfter = cloud::Cursor{"islemler/d10", {{"tarih", "2024-01-03"}}};
    const QList<Case> cases{
        {"unlimited, id order", lines, 1, 300},
        {"unlimited, id order, large commits", lines, 40, 300},
        {"unlimited, ordered", orderBy(lines, "tarih", true), 3, 300},
        // One change at a time: kept in its place or moved.
        {"unlimited, ordered, one document per commit", orderBy(lines, "tarih", true), 1, 300},
        {"ordered window of 5", limit(orderBy(lines, "tarih", true), 5), 1, 150},
        {"ordered window, large commits", limit(orderBy(lines, "tarih"), 5), 20, 30}, // most touch the window
        {"window in id order", limit(lines, 4), 2, 150},
        {"window after a cursor", limit(resumed, 3), 2, 150},
        {"range filter", orderBy(where(lines, "miktar", FilterOp::Greater, 0), "miktar"), 2, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cloud::query::Prepared p = cloud::query::prepare(c.query);
        // The fixed seed gives each case the same series on every run, so a failure can be
        // repeated and the counts of followed commits stay comparable with their lower bounds.
        QRandomGenerator rnd(42);
        Docs docs;
        // Computed once, from an empty collection. From here on follow moves it along, and it is
        // replaced only after a commit that could not be followed.
        QList<Document> held = answer(p, docs);
        int followed = 0;
        for (int commit = 0; commit < 300; ++commit) {
            const QList<Document> before = answer(p, docs);
            QList<ChangeRecord> changes;
            for (int k = 0; k < c.batchSize; ++k) {
                // With 40 changes a commit over 60 ids, the same id often comes up twice. The
                // second change then has the first one's outcome as its before, since docs is
                // updated at once.
                const QString id = QStringLiteral("d%1").arg(rnd.bounded(60), 2, 10, QLatin1Char('0'));
                ChangeRecord change{"islemler", id, std::nullopt, std::nullopt};
                if (docs.contains(id)) change.before = docs.value(id);
                // One change in four on average is a deletion. It may hit an id that does not
                // exist, which gives a change with neither before nor after.
                if (rnd.bounded(4) != 0) change.after = randomLine(rnd);
                if (change.after)
                    docs.insert(id, *change.after);
                else
                    docs.remove(id);
                changes.append(change);
            }
            const QList<Document> after = answer(p, docs);
            const auto result = cloud::follow(p, held, changes);
            if (!result) {
                ASSERT_TRUE(p.query.limit) << "only a window may need a read";
                // When follow gives up it must not have touched held, not even for the changes it
                // had already worked through.
                ASSERT_EQ(idsOf(held), idsOf(before)) << "left as it was at commit " << commit;
                held = after; // what the listener reads then
                continue;
            }
            ++followed;
            ASSERT_EQ(idsOf(held), idsOf(after)) << "commit " << commit;
            for (qsizetype i = 0; i < held.size(); ++i) ASSERT_EQ(held[i].data, after[i].data);
            // The right documents are not enough: the reported changes must also equal the
            // difference between the two full answers, indexes included.
            ASSERT_EQ(described(*result), described(cloud::query::diff(before, after))) << "commit " << commit;
        }
        // Without this bound a follow that always gave up would pass everything above for the
        // windowed queries.
        EXPECT_GE(followed, c.followedAtLeast) << "commits are followed without reading";
    }
}

TEST(ListenerFollow, AWindowReadsAgainOnlyWhenADocumentFromOutsideMayEnterIt)
{
    const cloud::query::Prepared p = cloud::query::prepare(
        limit(orderBy(where(collection("islemler"), "uid", FilterOp::Equal, "A"), "tarih", true), 2));
    const auto line = [](const char* tarih) { return QVariantMap{{"uid", "A"}, {"tarih", tarih}}; };
    const auto doc = [&](const char* id, const char* tarih) {
        return Document{"islemler", id, true, line(tarih), std::nullopt};
    };
    struct Case {
        const char* name;
        ChangeRecord change;
        bool reads;
    };
    // The window holds w1 (01-07) and w2 (01-05), newest first. A line of 01-09 pushes w2 out, and
    // one of 01-01 stays behind w2, so both are settled by what is held. Once w1 is gone, a place
    // is free for a line the listener does not know. Moved to 01-02, w1 could be passed by an
    // unknown line of 01-04, so that needs a read too.
    const QList<Case> cases{
        {"a newer line enters at the top", {"islemler", "n", std::nullopt, line("2024-01-09")}, false},
        {"an older line stays outside", {"islemler", "o", std::nullopt, line("2024-01-01")}, false},
        {"a held line changes in place", {"islemler", "w2", line("2024-01-05"), line("2024-01-06")}, false},
        {"a held line is deleted", {"islemler", "w1", line("2024-01-07"), std::nullopt}, true},
        {"a held line leaves the filter",
         {"islemler", "w1", line("2024-01-07"), QVariantMap{{"uid", "B"}, {"tarih", "2024-01-07"}}},
         true},
        {"a held line moves behind the last", {"islemler", "w1", line("2024-01-07"), line("2024-01-02")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because follow changes the list it is given.
        QList<Document> held{doc("w1", "2024-01-07"), doc("w2", "2024-01-05")};
        EXPECT_EQ(cloud::follow(p, held, {c.change}).has_value(), !c.reads);
    }
}
