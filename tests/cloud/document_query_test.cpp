// Queries of the document store: every filter, order, limit and cursor shape
// the application uses, the value ordering behind them, aggregations, and
// the index-driven plans checked against a brute-force evaluation.

#include <QRandomGenerator>
#include <algorithm>
#include <sqlite3.h>

#include "cloud/query_plan.h"
#include "store_fixture.h"

using namespace store_testing;
using cloud::FilterOp;

namespace {

QVariant ts(qint64 s) { return QVariant::fromValue(cloud::Timestamp{s, 0}); }

class QueryTest : public StoreTest {
protected:
    QueryTest()
    {
        const QList<std::pair<QString, QVariantMap>> docs{
            {"a", {{"kod", "ABC1"}, {"n", 1}, {"s", "x"}, {"grp", "g1"}, {"t", ts(10)}}},
            {"b", {{"kod", "ABC2"}, {"n", 2.5}, {"grp", "g1"}, {"t", ts(5)}}},
            {"c", {{"kod", "ABD"}, {"n", qint64(3)}, {"grp", "g2"}, {"s", QVariant()}}},
            {"d", {{"kod", "abc"}, {"n", "3"}, {"grp", "g2"}}},
            {"e", {{"kod", "AB"}, {"n", -1}, {"grp", "g3"}}},
            {"f", {{"kod", QString::fromUtf8("ABCç")}, {"n", 10}, {"grp", "g1"}}},
            {"g", {{"other", 1}}},
            {"h", {{"kod", QString::fromUtf8("ABC😀")}, {"n", 4.0}}},
        };
        QList<cloud::Write> batch;
        for (const auto& [id, data] : docs) batch.append(cloud::Write{cloud::WriteKind::Set, "u/" + id, data, false});
        store().commit(batch, kServer);
    }

    cloud::Query after(cloud::Query q, const QString& id)
    {
        q.startAfter = cloud::Cursor{"u/" + id, data("u/" + id)};
        return q;
    }
};

} // namespace

TEST_F(QueryTest, EveryShapeGivesTheRightDocumentsInTheRightOrder)
{
    const cloud::Query u = collection("u");
    const QString prefixEnd = QStringLiteral("ABC") + QChar(0xF8FF);
    struct Case {
        const char* name;
        cloud::Query query;
        QStringList expected;
    };
    const QList<Case> cases{
        {"no filter: every document by id", u, {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"== text", where(u, "kod", FilterOp::Equal, "ABD"), {"c"}},
        {"== matches int and double alike", where(u, "n", FilterOp::Equal, 3.0), {"c"}},
        {"== double", where(u, "n", FilterOp::Equal, 2.5), {"b"}},
        {"== null", where(u, "s", FilterOp::Equal, QVariant()), {"c"}},
        {"== on a field nobody has", where(u, "nope", FilterOp::Equal, 1), {}},
        {"in", where(u, "grp", FilterOp::In, QVariantList{"g3", "g1"}), {"a", "b", "e", "f"}},
        {"in mixing kinds", where(u, "n", FilterOp::In, QVariantList{"3", 1, 4}), {"a", "d", "h"}},
        {"not-in leaves out missing fields", where(u, "grp", FilterOp::NotIn, QVariantList{"g1"}), {"c", "d", "e"}},
        {"prefix range on texts",
         where(where(u, "kod", FilterOp::GreaterOrEqual, "ABC"), "kod", FilterOp::LessOrEqual, prefixEnd),
         {"a", "b", "f"}},
        {"< on numbers, ordered by the field", where(u, "n", FilterOp::Less, 3), {"e", "a", "b"}},
        {"<= includes int and double equal values", where(u, "n", FilterOp::LessOrEqual, 3.0), {"e", "a", "b", "c"}},
        {"> skips values of other kinds", where(u, "n", FilterOp::Greater, 2), {"b", "c", "h", "f"}},
        {">= on texts skips numbers", where(u, "n", FilterOp::GreaterOrEqual, ""), {"d"}},
        {"range on timestamps", where(u, "t", FilterOp::Greater, ts(6)), {"a"}},
        {"two filters", where(where(u, "grp", FilterOp::Equal, "g1"), "n", FilterOp::Greater, 1), {"b", "f"}},
        {"orderBy asc: kinds in order, missing left out", orderBy(u, "n"), {"e", "a", "b", "c", "h", "f", "d"}},
        {"orderBy desc by code point", orderBy(u, "kod", true), {"d", "c", "h", "f", "b", "a", "e"}},
        {"orderBy then limit", limit(orderBy(u, "n"), 2), {"e", "a"}},
        {"limit in id order", limit(u, 3), {"a", "b", "c"}},
        {"equality with orderBy desc", orderBy(where(u, "grp", FilterOp::Equal, "g1"), "kod", true), {"f", "b", "a"}},
        {"two orders, texts above numbers", orderBy(orderBy(u, "grp"), "n", true), {"f", "b", "a", "d", "c", "e"}},
        {"startAfter in order", after(orderBy(u, "n"), "b"), {"c", "h", "f", "d"}},
        {"startAfter desc with limit", limit(after(orderBy(u, "n", true), "c"), 2), {"b", "a"}},
        {"startAfter in id order", after(where(u, "grp", FilterOp::Equal, "g1"), "a"), {"b", "f"}},
        {"startAfter the last gives nothing", after(orderBy(u, "n"), "d"), {}},
        {"document id order, descending", orderBy(u, "__name__", true), {"h", "g", "f", "e", "d", "c", "b", "a"}},
        {"document id order paged", limit(after(orderBy(u, "__name__"), "c"), 2), {"d", "e"}},
        {"document id order descending paged", limit(after(orderBy(u, "__name__", true), "c"), 5), {"b", "a"}},
        {"filtered, by document id descending",
         after(orderBy(where(u, "grp", FilterOp::Equal, "g1"), "__name__", true), "f"),
         {"b", "a"}},
        {"ties of an order broken by the id descending",
         orderBy(orderBy(where(u, "grp", FilterOp::In, QVariantList{"g1", "g2"}), "grp"), "__name__", true),
         {"f", "b", "a", "d", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(c.query), c.expected);
    }
}

TEST_F(QueryTest, ReservedFieldNamesAreRefusedNotMatchedAgainst)
{
    const cloud::Query u = collection("u");
    const QList<std::pair<const char*, cloud::Query>> refused{
        {"filter on the document id", where(u, "__name__", FilterOp::Equal, "a")},
        {"filter on another reserved name", where(u, "__id__", FilterOp::Equal, "a")},
        {"order by another reserved name", orderBy(u, "__key__")},
        {"order by it after a field", orderBy(orderBy(u, "n"), "__x__")},
    };
    for (const auto& [name, q] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorCode([&] { store().query(q, kServer); }), "invalid-argument");
        EXPECT_EQ(errorCode([&] { store().count(q, kServer); }), "invalid-argument");
    }
    // Names that only look alike are ordinary fields.
    store().set("u/z", {{"__x", 1}, {"_y_", 2}, {"__", 3}}, kServer);
    EXPECT_EQ(ids(where(u, "__x", FilterOp::Equal, 1)), QStringList{"z"});
    EXPECT_EQ(ids(orderBy(u, "__")), QStringList{"z"});
}

TEST_F(QueryTest, CountAndSumCoverTheFilteredDocuments)
{
    struct Case {
        const char* name;
        cloud::Query query;
        qint64 count;
        double sum; // of n; texts and missing values add nothing
    };
    const QList<Case> cases{
        {"all", collection("u"), 8, 19.5},
        {"one group", where(collection("u"), "grp", FilterOp::Equal, "g1"), 3, 13.5},
        {"limited", limit(orderBy(collection("u"), "n"), 2), 2, 0},
        {"nothing", where(collection("u"), "grp", FilterOp::Equal, "none"), 0, 0},
        {"unknown collection", collection("nobody"), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store().count(c.query, kServer), c.count);
        EXPECT_DOUBLE_EQ(store().sum(c.query, "n", kServer), c.sum);
    }
}

TEST_F(QueryTest, TheIndexFollowsEveryChange)
{
    auto byKod = [&](const QString& kod) { return ids(where(collection("u"), "kod", FilterOp::Equal, kod)); };
    store().update("u/a", {{"kod", "NEW"}}, kServer);
    EXPECT_EQ(byKod("ABC1"), QStringList{});
    EXPECT_EQ(byKod("NEW"), QStringList{"a"});
    store().update("u/a", {{"kod", cloud::value::deleteField()}}, kServer);
    EXPECT_EQ(byKod("NEW"), QStringList{});
    EXPECT_FALSE(ids(orderBy(collection("u"), "kod")).contains("a"));
    store().set("u/a", {{"kod", 5}}, kServer);
    EXPECT_EQ(ids(where(collection("u"), "kod", FilterOp::Equal, 5.0)), QStringList{"a"});
    store().remove("u/a", kServer);
    EXPECT_EQ(ids(where(collection("u"), "kod", FilterOp::Equal, 5)), QStringList{});
    reopen();
    EXPECT_EQ(byKod("ABD"), QStringList{"c"});
    EXPECT_EQ(ids(where(collection("u"), "n", FilterOp::GreaterOrEqual, 4)), (QStringList{"h", "f"}));
}

// Random queries over a skewed collection, against a plain evaluation of
// the same rules, so that every plan (selective index, unselective index,
// walk in order, whole collection) is exercised.
TEST_F(StoreTest, IndexPlansAgreeWithABruteForceEvaluation)
{
    QRandomGenerator rng(20240611);
    struct Doc {
        QString id;
        std::optional<QString> c;
        std::optional<qint64> k;
        std::optional<QString> s;
    };
    QList<Doc> docs;
    QList<cloud::Write> batch;
    auto flush = [&] {
        store().commit(batch, kServer);
        batch.clear();
    };
    for (int i = 0; i < 2600; ++i) {
        Doc d;
        d.id = QStringLiteral("d%1-%2").arg(rng.bounded(100000), 5, 10, QChar('0')).arg(i);
        const int r = rng.bounded(100);
        d.c = r < 70 ? QString("big") : (r < 97 ? QString("mid") : QString("small"));
        if (rng.bounded(10) != 0) d.k = rng.bounded(60);
        if (rng.bounded(5) != 0) d.s = QString(QChar('a' + rng.bounded(6))) + QString::number(rng.bounded(3));
        QVariantMap m{{"c", *d.c}};
        if (d.k) m.insert("k", *d.k);
        if (d.s) m.insert("s", *d.s);
        docs.append(d);
        batch.append(cloud::Write{cloud::WriteKind::Set, "r/" + d.id, m, false});
        if (batch.size() == 500) flush();
    }
    flush();

    for (int round = 0; round < 250; ++round) {
        SCOPED_TRACE(round);
        cloud::Query q = collection("r");
        std::optional<QString> cEq;
        std::optional<qint64> kEq, kLo, kHi;
        std::optional<QStringList> sIn;
        if (rng.bounded(3) != 0) cEq = QStringList{"big", "mid", "small", "none"}[rng.bounded(4)];
        if (rng.bounded(4) == 0)
            kEq = rng.bounded(60);
        else if (rng.bounded(3) == 0) {
            kLo = rng.bounded(60);
            if (rng.bounded(2)) kHi = *kLo + rng.bounded(20);
        }
        if (rng.bounded(4) == 0) sIn = QStringList{QString("a0"), QString("c1"), QString("f2")};
        if (cEq) q = where(q, "c", FilterOp::Equal, *cEq);
        if (kEq) q = where(q, "k", FilterOp::Equal, *kEq);
        if (kLo) q = where(q, "k", FilterOp::GreaterOrEqual, *kLo);
        if (kHi) q = where(q, "k", FilterOp::Less, *kHi);
        if (sIn) q = where(q, "s", FilterOp::In, QVariantList(sIn->cbegin(), sIn->cend()));
        // Ranges come with their field first in the order, as the application writes them.
        enum { ById, ByK, ByS } order = ById;
        bool desc = rng.bounded(2);
        if (kLo)
            order = ByK;
        else if (rng.bounded(2))
            order = rng.bounded(2) ? ByK : ByS;
        if (order == ByK) q = orderBy(q, "k", desc);
        if (order == ByS) q = orderBy(q, "s", desc);
        // The id order either way, asked for by its reserved name, or the
        // default (ascending).
        if (order == ById && rng.bounded(2))
            q = orderBy(q, "__name__", desc);
        else if (order == ById)
            desc = false;
        // A second order breaks ties of the first; the id follows the last,
        // or comes where it is named.
        const bool thenS = order == ByK && rng.bounded(2);
        const bool sDesc = rng.bounded(2);
        if (thenS) q = orderBy(q, "s", sDesc);
        bool idDesc = thenS ? sDesc : desc;
        if (order != ById && rng.bounded(3) == 0) {
            idDesc = rng.bounded(2);
            q = orderBy(q, "__name__", idDesc);
        }
        if (rng.bounded(2)) q = limit(q, 1 + rng.bounded(30));

        QList<Doc> expected;
        for (const Doc& d : docs) {
            if (cEq && d.c != cEq) continue;
            if ((kEq || kLo || order == ByK) && !d.k) continue;
            if (kEq && *d.k != *kEq) continue;
            if (kLo && *d.k < *kLo) continue;
            if (kHi && *d.k >= *kHi) continue;
            if ((sIn || order == ByS || thenS) && !d.s) continue;
            if (sIn && !sIn->contains(*d.s)) continue;
            expected.append(d);
        }
        std::sort(expected.begin(), expected.end(), [&](const Doc& a, const Doc& b) {
            if (order == ByK && *a.k != *b.k) return desc ? *a.k > *b.k : *a.k < *b.k;
            if (order == ByS && *a.s != *b.s) return desc ? *a.s > *b.s : *a.s < *b.s;
            if (thenS && *a.s != *b.s) return sDesc ? *a.s > *b.s : *a.s < *b.s;
            return idDesc ? a.id > b.id : a.id < b.id;
        });
        // A cursor from the middle of the full result, now and then.
        if (!expected.isEmpty() && rng.bounded(3) == 0) {
            const int at = rng.bounded(int(expected.size()));
            q.startAfter = cloud::Cursor{"r/" + expected[at].id, data("r/" + expected[at].id)};
            expected = expected.mid(at + 1);
        }
        if (q.limit && expected.size() > *q.limit) expected.resize(*q.limit);
        QStringList want;
        for (const Doc& d : expected) want.append(d.id);
        ASSERT_EQ(ids(q), want);
    }
}

// Indexes are made on the first query that needs them, from the documents
// already stored, and kept by every later write, also after reopening.
TEST_F(StoreTest, IndexesBuiltOnFirstUseCoverEarlierAndLaterWrites)
{
    QMap<QString, qint64> a; // id -> value of "a"
    QList<cloud::Write> batch;
    for (int i = 0; i < 300; ++i) {
        const QString id = QStringLiteral("d%1").arg(i, 3, 10, QChar('0'));
        a.insert(id, i % 10);
        batch.append({cloud::WriteKind::Set, "w/" + id, {{"a", i % 10}, {"b", QString::number(i % 7)}}, false});
        if (batch.size() == 100) {
            store().commit(batch, kServer);
            batch.clear();
        }
    }
    auto expected = [&](qint64 v) {
        QStringList out;
        for (auto it = a.cbegin(); it != a.cend(); ++it)
            if (it.value() == v) out.append(it.key());
        return out;
    };
    const cloud::Query three = where(collection("w"), "a", FilterOp::Equal, 3);
    EXPECT_EQ(ids(three), expected(3));

    auto change = [&] {
        store().commit({{cloud::WriteKind::Set, "w/new1", {{"a", 3}}, false},
                        {cloud::WriteKind::Update, "w/d003", {{"a", 4}}, false},
                        {cloud::WriteKind::Delete, "w/d013", {}, false},
                        {cloud::WriteKind::Update, "w/d004", {{"a", 3.0}}, false}},
                       kServer);
        a.insert("new1", 3);
        a.insert("d003", 4);
        a.remove("d013");
        a.insert("d004", 3);
    };
    change();
    EXPECT_EQ(ids(three), expected(3));
    EXPECT_EQ(ids(limit(orderBy(where(collection("w"), "a", FilterOp::GreaterOrEqual, 9), "b", true), 3)),
              (QStringList{"d279", "d209", "d139"}));
    reopen();
    store().commit(
        {{cloud::WriteKind::Set, "w/new2", {{"a", 3}}, false}, {cloud::WriteKind::Delete, "w/d023", {}, false}},
        kServer);
    a.insert("new2", 3);
    a.remove("d023");
    EXPECT_EQ(ids(three), expected(3));
}

// An index is built in the background in chunks while commits go on; once
// complete it must name exactly the documents that hold each value, whatever
// the commits did to parts already built or not yet reached.
TEST_F(StoreTest, AnIndexBuiltWhileCommitsGoOnEndsExact)
{
    QMap<QString, QString> e; // id -> value of "e"
    QList<cloud::Write> batch;
    for (int i = 0; i < 10000; ++i) {
        const QString id = QStringLiteral("d%1").arg(i, 5, 10, QChar('0'));
        e.insert(id, QStringLiteral("E%1").arg(i % 10));
        batch.append({cloud::WriteKind::Set, "w/" + id, {{"e", e.value(id)}, {"n", i}}, false});
        if (batch.size() == 500) {
            store().commit(batch, kServer);
            batch.clear();
        }
    }
    const auto byValue = [](const QString& v) { return where(collection("w"), "e", FilterOp::Equal, v); };
    const auto expected = [&](const QString& v) {
        QStringList out;
        for (auto it = e.cbegin(); it != e.cend(); ++it)
            if (it.value() == v) out.append(it.key());
        return out;
    };
    EXPECT_EQ(ids(byValue("E3")), expected("E3")) << "answered before the index is there";

    QRandomGenerator rng(7);
    for (int k = 0; k < 300; ++k) {
        const QString id = QStringLiteral("d%1").arg(rng.bounded(10500), 5, 10, QChar('0'));
        if (rng.bounded(5) == 0) {
            store().remove("w/" + id, kServer);
            e.remove(id);
        } else {
            const QString v = QStringLiteral("E%1").arg(rng.bounded(12));
            store().set("w/" + id, {{"e", v}}, kServer);
            e.insert(id, v);
        }
    }
    store().waitForIndexes();
    for (int v = 0; v < 12; ++v) {
        const QString value = QStringLiteral("E%1").arg(v);
        SCOPED_TRACE(value.toStdString());
        EXPECT_EQ(store().count(byValue(value), kServer), expected(value).size()) << "counted from the index";
        EXPECT_EQ(ids(byValue(value)), expected(value));
    }
    EXPECT_EQ(store().count(collection("w"), kServer), e.size());
}

// A scan looks its line up by company, document, code and kind: one line is
// read however many lines share each of those values alone.
TEST_F(StoreTest, AScansLineLookUpReadsOneLineWhateverTheDocumentHolds)
{
    QList<cloud::Write> batch;
    for (int i = 0; i < 3000; ++i) {
        // Every value is common alone; each combination but the last is not the one looked up.
        const bool last = i == 2999;
        QVariantMap line{{"uid", "c1"},
                         {"evrak", last || i % 2 ? "E1" : "E2"},
                         {"barkod", last || i % 3 ? "869" : "870"},
                         {"islem", last || i % 5 == 0 ? "giris" : (i % 2 ? "cikis" : "giris")}};
        if (!last && line.value("evrak") == "E1" && line.value("barkod") == "869" && line.value("islem") == "giris")
            line.insert("islem", "sayim");
        batch.append({cloud::WriteKind::Set, QStringLiteral("islemler/l%1").arg(i, 4, 10, QChar('0')), line, false});
        if (batch.size() == 500) {
            store().commit(batch, kServer);
            batch.clear();
        }
    }
    store().waitForIndexes();
    const auto lookUp = [&](const QString& evrak, const QString& barkod, const QString& islem, qint64* read) {
        cloud::Query q = where(collection("islemler"), "uid", FilterOp::Equal, "c1");
        q = where(where(where(q, "evrak", FilterOp::Equal, evrak), "barkod", FilterOp::Equal, barkod), "islem",
                  FilterOp::Equal, islem);
        const qint64 before = cloud::plan::documentsReadOnThisThread();
        const QStringList got = ids(limit(q, 1));
        *read = cloud::plan::documentsReadOnThisThread() - before;
        return got;
    };
    qint64 read = 0;
    EXPECT_EQ(lookUp("E1", "869", "giris", &read), QStringList({"l2999"}));
    EXPECT_EQ(read, 1);
    EXPECT_EQ(lookUp("E1", "870", "sayim", &read), QStringList());
    EXPECT_EQ(read, 0);
    // Moved out of its combination and back, the index follows.
    store().update("islemler/l2999", {{"islem", "cikis"}}, kServer);
    EXPECT_EQ(lookUp("E1", "869", "giris", &read), QStringList());
    store().update("islemler/l0001", {{"barkod", "869"}, {"islem", "giris"}}, kServer);
    EXPECT_EQ(lookUp("E1", "869", "giris", &read), QStringList({"l0001"}));
    EXPECT_EQ(read, 1);
}

// A line's look-up whose four fields many lines share (the same product
// added again and again): the plan counts the composite index's entries of
// that key only, not each field's own entries as well.
TEST_F(StoreTest, ALineLookUpCountsOnlyItsKeysEntriesHoweverManyLinesShareIt)
{
    constexpr int kShared = 400;
    QList<cloud::Write> batch;
    for (int i = 0; i < kShared + 600; ++i) {
        const bool shared = i < kShared;
        const QVariantMap line{{"uid", "c1"},
                               {"evrak", shared || i % 2 ? "E1" : "E2"},
                               {"barkod", shared || i % 3 ? "869" : "870"},
                               {"islem", shared ? "giris" : "cikis"},
                               {"kaydeden", i % 4 ? "a@x.test" : "b@x.test"}};
        batch.append({cloud::WriteKind::Set, QStringLiteral("islemler/l%1").arg(i, 4, 10, QChar('0')), line, false});
        if (batch.size() == 500) {
            store().commit(batch, kServer);
            batch.clear();
        }
    }
    store().waitForIndexes();
    const auto lookUp = [&](std::optional<QString> recorder, qint64* counted) {
        cloud::Query q = where(collection("islemler"), "uid", FilterOp::Equal, "c1");
        q = where(where(where(q, "evrak", FilterOp::Equal, "E1"), "barkod", FilterOp::Equal, "869"), "islem",
                  FilterOp::Equal, "giris");
        if (recorder) q = where(q, "kaydeden", FilterOp::Equal, *recorder);
        const qint64 before = cloud::plan::indexEntriesCountedOnThisThread();
        const QStringList got = ids(limit(q, 1));
        *counted = cloud::plan::indexEntriesCountedOnThisThread() - before;
        return got;
    };
    qint64 counted = 0;
    EXPECT_EQ(lookUp(std::nullopt, &counted), QStringList({"l0000"}));
    EXPECT_EQ(counted, kShared); // each single field matches as many lines at least
    // A field the composite leaves out is still worth counting, up to the composite's count.
    EXPECT_EQ(lookUp(QStringLiteral("b@x.test"), &counted), QStringList({"l0000"}));
    EXPECT_LE(counted, 2 * kShared + 1);
    EXPECT_EQ(lookUp(QStringLiteral("c@x.test"), &counted), QStringList());
}

// The newest lines of one document (the process screen's list) and of one
// company: an ordered query with a limit reads about as many lines as the
// limit through the composite index, however many lines the document has,
// and finds exactly what a full read and sort finds, also after changes the
// index must follow.
TEST_F(StoreTest, NewestLinesReadAboutTheLimitWhateverTheDocumentHolds)
{
    struct Line {
        QString uid, evrak, islem;
        std::optional<qint64> tarih;
    };
    QMap<QString, Line> lines;
    QList<cloud::Write> batch;
    const auto put = [&](const QString& id, const Line& l) {
        lines.insert(id, l);
        QVariantMap data{{"uid", l.uid}, {"evrak", l.evrak}, {"islem", l.islem}};
        if (l.tarih) data.insert("tarih", ts(*l.tarih));
        batch.append({cloud::WriteKind::Set, "islemler/" + id, data, false});
        if (batch.size() == 500) {
            store().commit(batch, kServer);
            batch.clear();
        }
    };
    for (int i = 0; i < 6000; ++i) {
        const QString id = QStringLiteral("l%1").arg(i, 5, 10, QChar('0'));
        const QString uid = i % 6 == 5 ? "c2" : "c1";
        const QString evrak = i % 4 == 3 ? "E2" : "E1";
        // Three lines share each moment, and every 50th line has none.
        put(id, {uid, evrak, i % 2 ? "giris" : "cikis",
                 i % 50 == 49 ? std::nullopt : std::optional<qint64>(1'000'000 + i / 3)});
    }
    store().commit(batch, kServer);
    batch.clear();
    store().waitForIndexes();

    const auto expected = [&](const QString& uid, const std::optional<QString>& evrak,
                              const std::optional<QString>& islem, bool desc, const std::optional<QString>& after) {
        QList<std::pair<qint64, QString>> found;
        for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
            const Line& l = it.value();
            if (l.uid == uid && (!evrak || l.evrak == *evrak) && (!islem || l.islem == *islem) && l.tarih)
                found.append({*l.tarih, it.key()});
        }
        std::sort(found.begin(), found.end());
        if (desc) std::reverse(found.begin(), found.end());
        if (after) {
            const std::pair<qint64, QString> cursor{*lines.value(*after).tarih, *after};
            found.erase(found.begin(), std::find(found.begin(), found.end(), cursor) + 1);
        }
        QStringList out;
        for (qsizetype i = 0; i < found.size() && i < 10; ++i) out.append(found[i].second);
        return out;
    };
    struct Case {
        const char* name;
        QString uid;
        std::optional<QString> evrak, islem;
        bool desc;
        bool cursor; // after the fifth of the first page
        int maxRead; // the limit, the lines that tie with the last, and those the other filters refuse
    };
    const QList<Case> cases{
        {"a document's newest", "c1", "E1", {}, true, false, 12},
        {"a document's oldest", "c1", "E1", {}, false, false, 12},
        {"a small company's document", "c2", "E2", {}, true, false, 12},
        // A third of the document's lines are of that kind.
        {"a document's newest of one kind", "c1", "E1", "giris", true, false, 50},
        {"a company's newest", "c1", {}, {}, true, false, 12},
        {"the page after a line", "c1", "E1", {}, true, true, 17},
    };
    const auto check = [&](const char* phase) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(phase) + ": " + c.name);
            cloud::Query q = where(collection("islemler"), "uid", FilterOp::Equal, c.uid);
            if (c.evrak) q = where(q, "evrak", FilterOp::Equal, *c.evrak);
            if (c.islem) q = where(q, "islem", FilterOp::Equal, *c.islem);
            q = limit(orderBy(q, "tarih", c.desc), 10);
            std::optional<QString> after;
            if (c.cursor) {
                after = expected(c.uid, c.evrak, c.islem, c.desc, {}).value(4);
                q.startAfter = cloud::Cursor{"islemler/" + *after, data("islemler/" + *after)};
            }
            const qint64 before = cloud::plan::documentsReadOnThisThread();
            const QStringList got = ids(q);
            const qint64 read = cloud::plan::documentsReadOnThisThread() - before;
            EXPECT_EQ(got, expected(c.uid, c.evrak, c.islem, c.desc, after));
            EXPECT_EQ(got.size(), 10);
            EXPECT_LE(read, c.maxRead);
        }
    };
    check("as written");

    // Without a limit every match is read: the counter counts what is read.
    const qint64 before = cloud::plan::documentsReadOnThisThread();
    const auto all = store().query(
        orderBy(where(where(collection("islemler"), "uid", FilterOp::Equal, "c2"), "evrak", FilterOp::Equal, "E2"),
                "tarih"),
        kServer);
    EXPECT_GE(cloud::plan::documentsReadOnThisThread() - before, all.size());
    EXPECT_GT(all.size(), 200);

    // Lines moved to another document or company, a newest line, lines
    // that lose or gain their time, removed lines.
    QStringList removed;
    const QStringList keys = lines.keys();
    for (int n = 0; n < keys.size(); ++n) {
        const Line l = lines.value(keys[n]);
        if (n % 97 == 0)
            removed.append(keys[n]);
        else if (n % 89 == 0)
            put(keys[n], {l.uid == "c1" ? "c2" : "c1", l.evrak, l.islem, l.tarih});
        else if (n % 83 == 0)
            put(keys[n], {l.uid, l.evrak == "E1" ? "E2" : "E1", l.islem, l.tarih});
        else if (n % 61 == 0)
            put(keys[n], {l.uid, l.evrak, l.islem, l.tarih ? std::nullopt : std::optional<qint64>(1'000'100)});
        else if (n % 59 == 0)
            put(keys[n], {l.uid, l.evrak, l.islem, 3'000'000 + n});
    }
    for (const QString& id : removed) {
        lines.remove(id);
        batch.append({cloud::WriteKind::Delete, "islemler/" + id, {}, false});
        if (batch.size() == 500) {
            store().commit(batch, kServer);
            batch.clear();
        }
    }
    store().commit(batch, kServer);
    check("after changes");

    // A store opened again keeps the index complete.
    reopen();
    store().waitForIndexes();
    check("opened again");

    // A store whose lines were written before the composites existed builds
    // them in the background when it opens.
    ASSERT_NO_FATAL_FAILURE(
        editClosed("DELETE FROM idx WHERE fid IN (SELECT fid FROM fields WHERE substr(name, 1, 1)=char(31));"
                   "DELETE FROM fields WHERE substr(name, 1, 1)=char(31);"));
    store().waitForIndexes();
    check("built when opened");
}

// A result of many thousand documents is decoded and filtered in slices on
// several threads: it must still be every match, once, in order, with its
// own fields; and a damaged document fails the whole query, not the process.
TEST_F(StoreTest, ALargeResultComesWholeInOrderAndADamagedDocumentFailsIt)
{
    constexpr int kDocs = 20000;
    QList<cloud::Write> batch;
    QStringList expected;
    for (int i = 0; i < kDocs; ++i) {
        const QString id = QStringLiteral("p%1").arg(i, 5, 10, QChar('0'));
        // "grp" is indexed on use; "keep" only filters the decoded fields.
        const bool keep = i % 3 != 0;
        batch.append({cloud::WriteKind::Set,
                      "u/" + id,
                      {{"grp", i % 2 ? "odd" : "even"}, {"keep", keep}, {"n", qint64(i)}, {"name", "ürün " + id}},
                      false});
        if (i % 2 && keep) expected << id;
        if (batch.size() == 500) {
            store().commit(batch, kServer);
            batch.clear();
        }
    }
    const cloud::Query odd =
        where(where(collection("u"), "grp", FilterOp::Equal, "odd"), "keep", FilterOp::Equal, true);
    store().query(odd, kServer); // asks for the index of "grp"
    store().waitForIndexes();
    const QList<cloud::Document> got = store().query(odd, kServer);
    QStringList gotIds;
    for (const cloud::Document& d : got) {
        gotIds << d.id;
        ASSERT_EQ(d.data.value("name").toString(), "ürün " + d.id);
        ASSERT_EQ(QStringLiteral("p%1").arg(d.data.value("n").toLongLong(), 5, 10, QChar('0')), d.id);
    }
    EXPECT_EQ(gotIds, expected);
    // The whole collection, without an index.
    EXPECT_EQ(store().query(collection("u"), kServer).size(), kDocs);

    ASSERT_NO_FATAL_FAILURE(editClosed("UPDATE docs SET data = x'ff00ff00' WHERE id = 'p15001'"));
    store().waitForIndexes();
    EXPECT_THROW(store().query(odd, kServer), cloud::StoreError);
    EXPECT_EQ(store().query(where(collection("u"), "grp", FilterOp::Equal, "even"), kServer).size(), kDocs / 2);
}
