// The document store's reads and writes: stored types, write semantics,
// batches, bad input, concurrent writers, automatic ids and the access
// checks it makes.

#include <QDate>
#include <QFileInfo>
#include <QPoint>
#include <QRegularExpression>
#include <QSet>
#include <atomic>
#include <limits>
#include <mutex>
#include <sqlite3.h>
#include <thread>

#include "cloud/document_store_impl.h"
#include "cloud/index_builder.h"
#include "protocol/document_ids.h"
#include "store_fixture.h"
#include "support/wait.h"

using namespace store_testing;
using cloud::Access;
using cloud::Actor;
using cloud::Write;
using cloud::WriteKind;

namespace {

// Drives a document store through its public calls and compares what is read back with expected
// values, error codes and update times. The small builders below turn a path and a map into a
// write, so a batch reads as a list. Store tests share one pattern: seed documents as the server,
// run a table of cases or a batch, then read back to see both the result and what had to stay
// untouched. Some tests go beside the store and look at its SQLite file or write-ahead log
// directly. The last two exercise the index builder and the turn lock alone, where the order of
// holding, requesting and waiting is the thing tested.
QVariant ts(qint64 s, qint32 ns = 0) { return QVariant::fromValue(cloud::Timestamp{s, ns}); }
QVariant ref(const QString& path) { return QVariant::fromValue(cloud::Reference{path}); }

// Only a set takes the merge flag from its caller; the other builders pass false. The members are
// given by position, so a change in their order in Write has to be followed in these builders.
Write setW(const QString& path, const QVariantMap& data, bool merge = false)
{
    return Write{WriteKind::Set, path, data, merge};
}
Write updateW(const QString& path, const QVariantMap& data) { return Write{WriteKind::Update, path, data, false}; }
Write createW(const QString& path, const QVariantMap& data) { return Write{WriteKind::Create, path, data, false}; }
// A delete carries no fields, so its data stays an empty map.
Write deleteW(const QString& path) { return Write{WriteKind::Delete, path, {}, false}; }

// Expected maps are written with plain int literals while the store gives back 64-bit integers.
// Widening the expected side first lets expectSameValue, which compares type ids, match them.
QVariantMap normalized(const QVariantMap& m) { return widened(m).toMap(); }

// Commits `n` scan-like batches (a log entry of `pad` characters, the count
// in logs/0, which must exist, raised by one) and gives the largest size the
// store's write-ahead log reached, looked at every 100 commits and at the end.
qint64 largestLogWhileCommitting(cloud::DocumentStore& store, const QString& file, int n, int pad)
{
    // SQLite keeps the write-ahead log beside the database under the same name with "-wal" added,
    // so its size can be read without asking the store.
    QFileInfo wal(file + "-wal");
    qint64 largest = 0;
    // Counting starts at 1 because logs/0 is the counter: a log entry written there would replace
    // it.
    for (int i = 1; i <= n; ++i) {
        // Both writes go in one commit, so after n rounds logs/0 has risen by exactly n. The
        // callers check that to see that no commit was lost. The update is why logs/0 must exist:
        // on a missing document it fails with not-found.
        store.commit({setW(QStringLiteral("logs/%1").arg(i), {{"islem", "scan"}, {"n", i}, {"pad", QString(pad, 'x')}}),
                      updateW("logs/0", {{"n", cloud::value::increment(qint64(1))}})},
                     kServer);
        // The i == n part takes a reading at the end even when n is not a multiple of 100, or is
        // below it.
        if (i % 100 == 0 || i == n) {
            // QFileInfo caches what it reads from disk, so without the refresh each size() could
            // repeat the first reading.
            wal.refresh();
            largest = std::max(largest, wal.size());
        }
    }
    return largest;
}

// A batch the store must refuse whole, with its error code.
struct RefusedBatch {
    // Given to SCOPED_TRACE, so a failure inside the loop says which row of the table it belongs
    // to.
    const char* name;
    QList<Write> batch;
    QString code;
};

// Types and values exactly, which QVariant's own == does not promise.
void expectSameValue(const QVariant& expected, const QVariant& actual, const QString& where)
{
    SCOPED_TRACE(where.toStdString());
    // The type is compared before the value because QVariant's == converts between numeric types:
    // an int 3 equals a qint64 3 there, and here it must not.
    ASSERT_EQ(expected.typeId(), actual.typeId()) << expected.metaType().name() << " vs " << actual.metaType().name();
    if (expected.typeId() == QMetaType::QVariantMap) {
        const QVariantMap e = expected.toMap(), a = actual.toMap();
        // QVariantMap keeps its keys sorted, so the two key lists match whenever the maps hold the
        // same fields, in whatever order they were inserted. Past this line a.value() cannot meet
        // a missing key.
        ASSERT_EQ(e.keys(), a.keys());
        for (auto it = e.cbegin(); it != e.cend(); ++it)
            expectSameValue(it.value(), a.value(it.key()), where + "." + it.key());
    } else if (expected.typeId() == QMetaType::QVariantList) {
        const QVariantList e = expected.toList(), a = actual.toList();
        // Sizes must agree before the loop, which indexes both lists up to the length of the
        // expected one.
        ASSERT_EQ(e.size(), a.size());
        for (int i = 0; i < e.size(); ++i) expectSameValue(e[i], a[i], where + "[" + QString::number(i) + "]");
    } else {
        EXPECT_TRUE(expected == actual) << expected.toString().toStdString() << " vs "
                                        << actual.toString().toStdString();
    }
}

} // namespace

TEST_F(StoreTest, EveryValueTypeIsStoredAsGivenAndSurvivesReopening)
{
    // One field for each kind of value, with awkward ones among them: text outside ASCII, a byte
    // array with a zero byte in the middle (hence the explicit length of 3), null, and maps inside
    // lists inside maps.
    const QVariantMap doc{
        {"nothing", QVariant()},
        {"yes", true},
        {"no", false},
        {"whole", qint64(-9007199254740993)}, // not representable as a double
        {"real", 2.5},
        {"text", QString::fromUtf8("Çağrı İşlem ğüşöç 😀")},
        {"empty", QString("")},
        {"when", ts(1700000000, 123456000)},
        {"raw", QByteArray("\x00\x01\xff", 3)},
        {"link", ref("urunler/abc")},
        {"list", QVariantList{1, "two", QVariantMap{{"k", true}, {"inner", QVariantList{3.5}}}}},
        {"nested", QVariantMap{{"inner", QVariantMap{{"deep", qint64(7)}}}, {"at", ts(5)}}},
    };
    store().set("x/all", doc, kServer);
    expectSameValue(widened(doc), data("x/all"), "fresh");
    // The same comparison is made again after reopening, so the values have to come from what was
    // written to the file and not from anything the first store object held.
    reopen();
    expectSameValue(widened(doc), data("x/all"), "reopened");

    // Integer types of every width arrive as 64-bit integers, floats as doubles.
    store().set("x/widths", {{"i", int(3)}, {"u", uint(4)}, {"f", float(0.5)}, {"strings", QStringList{"a", "b"}}},
                kServer);
    // The expected types are spelled out here instead of going through widened(), so this check
    // does not lean on the helper. A QStringList comes back as a QVariantList of strings.
    expectSameValue(QVariantMap{{"i", qint64(3)}, {"u", qint64(4)}, {"f", 0.5}, {"strings", QVariantList{"a", "b"}}},
                    data("x/widths"), "widths");
}

// Runs a table of requests that must fail, each with its code, and looks at the collection once at
// the end. A request that wrote something before failing would show up there as an extra document
// or a changed x/keep.
TEST_F(StoreTest, BadRequestsAreRefusedWithAClearErrorAndChangeNothing)
{
    store().set("x/keep", {{"n", 1}}, kServer);
    QList<Write> tooMany;
    // 501 writes is one more than the largest batch the store accepts. Each of them is valid by
    // itself, so only the count can be the reason for the refusal.
    for (int i = 0; i < 501; ++i) tooMany.append(setW("x/b" + QString::number(i), {{"n", i}}));
    QVariantList thirtyOne;
    // The values 0 to 30 make 31, one above the limit of 30 for an `in` filter.
    for (int i = 0; i < 31; ++i) thirtyOne.append(i);

    cloud::Query otherCursor = orderBy(collection("x"), "n");
    // The path names a document in y while the query runs over x. The field value is present, so
    // the collection is the only thing wrong.
    otherCursor.startAfter = cloud::Cursor{"y/keep", {{"n", 1}}};
    cloud::Query cursorWithoutField = orderBy(collection("x"), "n");
    // The query orders by n, but the cursor holds only `other`, so it gives no position in that
    // order.
    cursorWithoutField.startAfter = cloud::Cursor{"x/keep", {{"other", 1}}};

    struct Case {
        const char* name;
        // Kept as a callable so the request runs inside errorCode, which turns the failure into a
        // code to compare.
        std::function<void()> request;
        QString code;
    };
    // The lambdas capture by reference, so tooMany, thirtyOne and the two cursor queries have to
    // outlive this list. The last two cases are well formed and fail only because of what is
    // stored: x/missing is absent and x/keep exists.
    const QList<Case> cases{
        {"empty id",
         [&] {
             store().set("x/", {{"a", 1}}, kServer);
         },
         "invalid-argument"},
        {"empty collection",
         [&] {
             store().set("/id", {{"a", 1}}, kServer);
         },
         "invalid-argument"},
        {"dot-dot id",
         [&] {
             store().set("x/..", {{"a", 1}}, kServer);
         },
         "invalid-argument"},
        {"dot id", [&] { store().get("x/.", kServer); }, "invalid-argument"},
        {"three segments",
         [&] {
             store().set("x/a/b", {{"a", 1}}, kServer);
         },
         "invalid-argument"},
        {"one segment", [&] { store().get("x", kServer); }, "invalid-argument"},
        {"collection with slash",
         [&] {
             store().add("x/y", {{"a", 1}}, kServer);
         },
         "invalid-argument"},
        {"unsupported type",
         [&] {
             store().set("x/bad", {{"d", QDate(2024, 1, 1)}}, kServer);
         },
         "invalid-argument"},
        {"unsupported nested type",
         [&] {
             store().set("x/bad", {{"m", QVariantMap{{"p", QPoint(1, 2)}}}}, kServer);
         },
         "invalid-argument"},
        {"empty field name",
         [&] {
             store().set("x/bad", {{"", 1}}, kServer);
         },
         "invalid-argument"},
        {"field deletion in a plain set",
         [&] {
             store().set("x/bad", {{"a", cloud::value::deleteField()}}, kServer);
         },
         "invalid-argument"},
        {"field deletion nested in an update",
         [&] {
             store().update("x/keep", {{"m", QVariantMap{{"a", cloud::value::deleteField()}}}}, kServer);
         },
         "invalid-argument"},
        {"sentinel inside a list",
         [&] {
             store().set("x/bad", {{"l", QVariantList{cloud::value::serverTimestamp()}}}, kServer);
         },
         "invalid-argument"},
        {"sentinel as a query value",
         [&] {
             store().query(where(collection("x"), "n", cloud::FilterOp::Equal, cloud::value::increment(qint64(1))),
                           kServer);
         },
         "invalid-argument"},
        {"batch over 500 writes", [&] { store().commit(tooMany, kServer); }, "invalid-argument"},
        {"in over 30 values",
         [&] { store().query(where(collection("x"), "n", cloud::FilterOp::In, thirtyOne), kServer); },
         "invalid-argument"},
        {"in without values",
         [&] { store().query(where(collection("x"), "n", cloud::FilterOp::In, QVariantList{}), kServer); },
         "invalid-argument"},
        {"not-in with a scalar",
         [&] { store().query(where(collection("x"), "n", cloud::FilterOp::NotIn, 3), kServer); }, "invalid-argument"},
        {"limit zero", [&] { store().query(limit(collection("x"), 0), kServer); }, "invalid-argument"},
        {"cursor from another collection", [&] { store().query(otherCursor, kServer); }, "invalid-argument"},
        {"cursor without the order field", [&] { store().query(cursorWithoutField, kServer); }, "invalid-argument"},
        {"update of a missing document",
         [&] {
             store().update("x/missing", {{"a", 1}}, kServer);
         },
         "not-found"},
        {"create over an existing document",
         [&] {
             store().create("x/keep", {{"a", 1}}, kServer);
         },
         "already-exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorCode(c.request).toStdString(), c.code.toStdString());
    }
    // x/keep must be the only document in x: neither x/bad nor any of the x/b0 to x/b500 of the
    // oversized batch may have been written.
    EXPECT_EQ(ids(collection("x")), QStringList{"keep"});
    EXPECT_EQ(data("x/keep"), (QVariantMap{{"n", qint64(1)}}));
}

// Applies one write at a time to the same starting document and compares the whole result, so a
// field wrongly kept or wrongly dropped fails as surely as a wrong value.
TEST_F(StoreTest, WritesFollowTheirSemantics)
{
    // Holds a plain field, a nested map with two entries and a field that no case writes. The
    // nested map tells a merge from a replacement: merging {y:3, z:4} into {x:1, y:2} gives {x:1,
    // y:3, z:4}, while an update of m with {z:9} leaves only z.
    const QVariantMap base{{"a", 1}, {"m", QVariantMap{{"x", 1}, {"y", 2}}}, {"keep", "k"}};
    struct Case {
        const char* name;
        Write write;
        std::optional<QVariantMap> expected; // nullopt: the document is gone
    };
    const QList<Case> cases{
        {"set replaces the whole document", setW("c/d", {{"b", 2}}), QVariantMap{{"b", 2}}},
        {"merge keeps other fields and merges nested maps",
         setW("c/d", {{"b", 2}, {"m", QVariantMap{{"y", 3}, {"z", 4}}}}, true),
         QVariantMap{{"a", 1}, {"b", 2}, {"m", QVariantMap{{"x", 1}, {"y", 3}, {"z", 4}}}, {"keep", "k"}}},
        {"merge with an empty map writes an empty map", setW("c/d", {{"m", QVariantMap{}}}, true),
         QVariantMap{{"a", 1}, {"m", QVariantMap{}}, {"keep", "k"}}},
        {"merge deletes fields at any depth",
         setW("c/d", {{"a", cloud::value::deleteField()}, {"m", QVariantMap{{"x", cloud::value::deleteField()}}}},
              true),
         QVariantMap{{"m", QVariantMap{{"y", 2}}}, {"keep", "k"}}},
        {"update replaces a nested map whole", updateW("c/d", {{"m", QVariantMap{{"z", 9}}}}),
         QVariantMap{{"a", 1}, {"m", QVariantMap{{"z", 9}}}, {"keep", "k"}}},
        {"update deletes a field", updateW("c/d", {{"a", cloud::value::deleteField()}}),
         QVariantMap{{"m", QVariantMap{{"x", 1}, {"y", 2}}}, {"keep", "k"}}},
        {"update increments the stored value", updateW("c/d", {{"a", cloud::value::increment(qint64(4))}}),
         QVariantMap{{"a", 5}, {"m", QVariantMap{{"x", 1}, {"y", 2}}}, {"keep", "k"}}},
        {"merge increments nested values",
         setW("c/d", {{"m", QVariantMap{{"x", cloud::value::increment(qint64(1))}}}}, true),
         QVariantMap{{"a", 1}, {"m", QVariantMap{{"x", 2}, {"y", 2}}}, {"keep", "k"}}},
        {"set increments from nothing", setW("c/d", {{"a", cloud::value::increment(qint64(3))}}),
         QVariantMap{{"a", 3}}},
        {"delete removes it", deleteW("c/d"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain set replaces the whole document, so nothing of the previous case is left when
        // the next one starts.
        store().set("c/d", base, kServer);
        store().commit({c.write}, kServer);
        const cloud::Document doc = store().get("c/d", kServer);
        // Existence is settled first; the data is compared only when the case expects a document
        // to remain.
        ASSERT_EQ(doc.exists, c.expected.has_value());
        if (c.expected) expectSameValue(normalized(*c.expected), doc.data, "doc");
    }
    // Deleting a missing document is not an error; set and merge create.
    EXPECT_EQ(errorCode([&] { store().remove("c/never", kServer); }), "");
    // The trailing true asks for a merge. With no document there to merge into, the result is just
    // the given data.
    store().set("c/new", {{"m", QVariantMap{{"x", 1}}}}, kServer, true);
    EXPECT_EQ(data("c/new"), (QVariantMap{{"m", QVariantMap{{"x", qint64(1)}}}}));
}

// Stores a value, adds to it by an update, and compares type as well as number, so an integer sum
// that came back as a double would fail even if equal.
TEST_F(StoreTest, IncrementsCountFromZeroAndKeepIntegersWhole)
{
    struct Case {
        const char* name;
        // Two kinds of absence are kept apart: nullopt leaves the field out of the document, while
        // an engaged QVariant() stores an explicit null. Both count as zero.
        std::optional<QVariant> stored; // nullopt: field missing
        QVariant by;
        QVariant expected;
    };
    // The result is an integer only when the increment is one and the stored value is an integer
    // or counts as zero; a double on either side gives a double, as 1 + 0.25 = 1.25. Text is not
    // parsed: "7" plus 2 gives 2, not 9. At the top of the 64-bit range the sum stays at the
    // maximum.
    const QList<Case> cases{
        {"missing field, int", std::nullopt, cloud::value::increment(qint64(1)), qint64(1)},
        {"missing field, double", std::nullopt, cloud::value::increment(0.5), 0.5},
        {"int plus int stays int", qint64(41), cloud::value::increment(qint64(1)), qint64(42)},
        {"int plus negative int", qint64(0), cloud::value::increment(qint64(-1)), qint64(-1)},
        {"int plus double", qint64(1), cloud::value::increment(0.25), 1.25},
        {"double plus int", 1.5, cloud::value::increment(qint64(1)), 2.5},
        {"text counts as zero", QString("7"), cloud::value::increment(qint64(2)), qint64(2)},
        {"null counts as zero", QVariant(), cloud::value::increment(qint64(2)), qint64(2)},
        {"saturates instead of wrapping", qint64(std::numeric_limits<qint64>::max()),
         cloud::value::increment(qint64(1)), qint64(std::numeric_limits<qint64>::max())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap doc{{"other", 1}};
        if (c.stored) doc.insert("n", *c.stored);
        // A plain set, so the n left by the previous case is gone and the missing-field cases
        // really start without it.
        store().set("c/inc", doc, kServer);
        store().update("c/inc", {{"n", c.by}}, kServer);
        expectSameValue(c.expected, data("c/inc").value("n"), "n");
    }
}

// Brackets a commit between two clock readings and checks that the stored time falls between them,
// that two documents of one batch share it, and that the next commit's time is strictly later.
TEST_F(StoreTest, ServerTimestampsTakeTheCommitTimeReadBackByTheWriter)
{
    const qint64 before = cloud::Timestamp::now().toMicroseconds();
    store().commit({setW("t/a", {{"at", cloud::value::serverTimestamp()}}),
                    setW("t/b", {{"m", QVariantMap{{"at", cloud::value::serverTimestamp()}}}})},
                   kServer);
    const qint64 after = cloud::Timestamp::now().toMicroseconds();
    const QVariant a = data("t/a").value("at");
    // Checked before value<Timestamp>(), which gives a default timestamp for any other type and
    // would make the comparisons below misleading.
    ASSERT_TRUE(cloud::value::isTimestamp(a));
    const qint64 us = a.value<cloud::Timestamp>().toMicroseconds();
    EXPECT_GE(us, before);
    // The upper bound leaves 1000 microseconds, one millisecond, of room past the second reading;
    // the lower bound has none.
    EXPECT_LE(us, after + 1000);
    // One batch, one time.
    EXPECT_EQ(data("t/b").value("m").toMap().value("at").value<cloud::Timestamp>(), a.value<cloud::Timestamp>());
    // A later commit gets a later time even within the same millisecond.
    store().set("t/c", {{"at", cloud::value::serverTimestamp()}}, kServer);
    // Strictly less: an equal time would leave the two commits without an order.
    EXPECT_LT(a.value<cloud::Timestamp>(), data("t/c").value("at").value<cloud::Timestamp>());
}

// In each refused batch a valid write comes before the bad one, so a store that applied writes as
// it went and stopped at the error would leave a trace in l or in p/1.
TEST_F(StoreTest, ABatchIsAllOrNothing)
{
    store().set("p/1", {{"stok", 5}}, kServer);
    // In the first case the increment would take stok from 5 to 6 before the last update fails.
    // The third collides with itself: l/3 does not exist before the batch, only after its first
    // write.
    const QList<RefusedBatch> cases{
        {"update of a missing document last",
         {setW("l/1", {{"a", 1}}), updateW("p/1", {{"stok", cloud::value::increment(qint64(1))}}),
          updateW("p/none", {{"a", 1}})},
         "not-found"},
        {"create that collides in the middle",
         {createW("l/2", {{"a", 1}}), createW("p/1", {{"a", 1}}), deleteW("p/1")},
         "already-exists"},
        {"the same document created twice", {createW("l/3", {{"a", 1}}), createW("l/3", {{"a", 2}})}, "already-exists"},
        {"a bad value in the last write",
         {setW("l/4", {{"a", 1}}), setW("l/5", {{"bad", QDate()}})},
         "invalid-argument"},
    };
    for (const RefusedBatch& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorCode([&] { store().commit(c.batch, kServer); }).toStdString(), c.code.toStdString());
        // Collection l has to stay empty through the whole loop, which is why the batch that
        // succeeds comes after it.
        EXPECT_TRUE(ids(collection("l")).isEmpty());
        EXPECT_EQ(data("p/1"), (QVariantMap{{"stok", qint64(5)}}));
    }
    // Later writes of a batch see the earlier ones.
    store().commit({createW("l/9", {{"n", 1}}), updateW("l/9", {{"n", cloud::value::increment(qint64(1))}}),
                    setW("l/9", {{"m", true}}, true)},
                   kServer);
    // The create stores n as 1, the update finds that and makes it 2, and the merge adds m without
    // dropping n.
    EXPECT_EQ(data("l/9"), (QVariantMap{{"n", qint64(2)}, {"m", true}}));
}

// Follows two documents written together: u/a is changed, rewritten unchanged, deleted and
// recreated, while u/b is left alone and serves as the control.
TEST_F(StoreTest, EveryChangeOfADocumentGetsItsOwnUpdateTime)
{
    const qint64 start = cloud::Timestamp::now().toMicroseconds();
    store().commit({setW("u/a", {{"n", 1}}), setW("u/b", {{"n", 1}})}, kServer);
    const cloud::Document a1 = store().get("u/a", kServer);
    // The time is optional and is dereferenced from here on, so the test has to stop if it is
    // absent.
    ASSERT_TRUE(a1.updateTime.has_value());
    EXPECT_GE(a1.updateTime->toMicroseconds(), start);
    EXPECT_EQ(store().get("u/b", kServer).updateTime, a1.updateTime) << "one commit, one time";
    EXPECT_FALSE(store().get("u/none", kServer).updateTime.has_value());

    // Each later commit that changes the document moves it on, within the
    // same millisecond too; queries give the same time as a read.
    store().update("u/a", {{"n", cloud::value::increment(qint64(1))}}, kServer);
    const cloud::Document a2 = store().get("u/a", kServer);
    EXPECT_LT(*a1.updateTime, *a2.updateTime);
    // u/b was not part of the second commit, so its time must not move along with u/a's.
    EXPECT_EQ(store().get("u/b", kServer).updateTime, a1.updateTime);
    // After the increment u/a holds 2 and u/b still 1, so this filter matches u/a alone.
    const QList<cloud::Document> found = store().query(where(collection("u"), "n", cloud::FilterOp::Equal, 2), kServer);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].updateTime, a2.updateTime);
    // Ascending by n puts u/b (1) before u/a (2), so the last result is u/a.
    EXPECT_EQ(store().query(orderBy(collection("u"), "n"), kServer).last().updateTime, a2.updateTime);

    // A write that leaves the document as it was changes nothing, its time included.
    store().set("u/a", {{"n", 2}}, kServer);
    store().set("u/a", {{"n", 2}}, kServer, /*merge=*/true);
    EXPECT_EQ(store().get("u/a", kServer).updateTime, a2.updateTime);
    // Deleted and written again: a new time.
    store().remove("u/a", kServer);
    store().set("u/a", {{"n", 2}}, kServer);
    // Compared with a2, the last time before the deletion: recreating the same content must not
    // bring the old time back.
    EXPECT_LT(*a2.updateTime, *store().get("u/a", kServer).updateTime);

    // The times stay with the documents when the store is opened again.
    const auto b = store().get("u/b", kServer).updateTime;
    reopen();
    EXPECT_EQ(store().get("u/b", kServer).updateTime, b);
}

// Pairs a harmless write with one whose precondition fails, and expects neither to take effect;
// then sends a batch whose preconditions all hold.
TEST_F(StoreTest, PreconditionsAreCheckedInsideTheCommitAndFailTheWholeBatch)
{
    store().set("p/1", {{"stok", 5}}, kServer);
    // The update time of p/1 as a client would remember it from a read. It stays valid through the
    // refused batches, since none of them may change p/1.
    const cloud::Timestamp read = *store().get("p/1", kServer).updateTime;
    // Sets only the existence half of a precondition; `at` below sets only the update time. A
    // precondition must name exactly one of the two, as the last two refused cases show.
    const auto present = [](bool e) { return cloud::Precondition{e, std::nullopt}; };
    const auto at = [](const cloud::Timestamp& t) { return cloud::Precondition{std::nullopt, t}; };
    // Takes the write by value, so the precondition goes on a copy and the builder's result can be
    // passed in directly.
    const auto with = [](Write w, const cloud::Precondition& p) {
        w.precondition = p;
        return w;
    };
    // A verify has no data of its own: it only makes the commit depend on the state of a document.
    const auto verify = [](const QString& path, const cloud::Precondition& p) {
        return Write{WriteKind::Verify, path, {}, false, p};
    };
    // Put first in each batch as a marker: if l/x exists after a refusal, part of the batch was
    // applied.
    const Write log = setW("l/x", {{"a", 1}});
    // The error code depends on which half fails. A wrong existence gives not-found or
    // already-exists, and a wrong update time gives failed-precondition, also when the document is
    // gone. The time case is off by a single microsecond, so the comparison has to be exact.
    const QList<RefusedBatch> refused{
        {"exists, but the document does not", {log, with(setW("p/none", {{"a", 1}}), present(true))}, "not-found"},
        {"does not exist, but it does", {log, with(setW("p/1", {{"stok", 1}}), present(false))}, "already-exists"},
        {"changed since the read",
         {log, with(updateW("p/1", {{"stok", 6}}), at(cloud::Timestamp::fromMicroseconds(read.toMicroseconds() - 1)))},
         "failed-precondition"},
        {"an update time of a document that is gone", {log, with(deleteW("p/none"), at(read))}, "failed-precondition"},
        {"a verify that fails writes nothing else",
         {log, verify("p/1", at(cloud::Timestamp{}))},
         "failed-precondition"},
        {"a verify of existence", {log, verify("p/1", present(false))}, "already-exists"},
        {"a verify without a precondition", {log, Write{WriteKind::Verify, "p/1", {}, false}}, "invalid-argument"},
        {"a precondition naming both",
         {log, with(deleteW("p/1"), cloud::Precondition{true, read})},
         "invalid-argument"},
        {"a precondition naming neither", {log, with(deleteW("p/1"), cloud::Precondition{})}, "invalid-argument"},
    };
    for (const RefusedBatch& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorCode([&] { store().commit(c.batch, kServer); }).toStdString(), c.code.toStdString());
        EXPECT_FALSE(exists("l/x"));
        EXPECT_EQ(data("p/1"), (QVariantMap{{"stok", qint64(5)}}));
        // The update time is compared too, because a write undone only in its data could still
        // have moved it, and later cases rely on `read` being current.
        EXPECT_EQ(store().get("p/1", kServer).updateTime, read);
    }

    // Preconditions that hold let the batch through; a verify writes nothing.
    store().commit({log, verify("p/1", at(read)), with(createW("p/2", {{"stok", 0}}), present(false)),
                    with(updateW("p/1", {{"stok", 7}}), at(read)), verify("p/none", present(false))},
                   kServer);
    EXPECT_EQ(data("p/1").value("stok"), QVariant(qint64(7)));
    EXPECT_TRUE(exists("p/2"));
    // Verifying that a document is absent must not create it.
    EXPECT_FALSE(exists("p/none"));
    // The time read before that commit no longer holds.
    EXPECT_EQ(errorCode([&] { store().commit({with(deleteW("p/1"), at(read))}, kServer); }), "failed-precondition");
    EXPECT_TRUE(exists("p/1"));
}

// Four threads commit 100 batches each, and each batch raises one shared counter and adds one
// document of its own. Afterwards the counter and the number of documents must both be 400; a lost
// increment or a dropped batch would set them apart.
TEST_F(StoreTest, IncrementsFromOverlappingWritersLoseNothing)
{
    store().set("p/shared", {{"stok", 0}}, kServer);
    constexpr int kThreads = 4, kEach = 100;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop variable changes while the thread is still
        // running. It is part of the path, so no two writers touch the same l document.
        writers.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i)
                store().commit({updateW("p/shared", {{"stok", cloud::value::increment(qint64(1))}}),
                                setW(QStringLiteral("l/%1-%2").arg(t).arg(i), {{"n", i}})},
                               kServer);
        });
    }
    // Readers run alongside and never see a half batch.
    std::atomic<bool> done{false};
    // Counted here and checked after the join, so the reader keeps going if it meets an odd value.
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const qint64 stok = store().get("p/shared", kServer).data.value("stok").toLongLong();
            // The counter starts at 0 and can reach 400 at most, so anything outside that range
            // was never a committed state.
            if (stok < 0 || stok > kThreads * kEach) ++torn;
        }
    });
    for (auto& w : writers) w.join();
    // Set only after the writers have finished, so the reader keeps reading during the whole run
    // of writes; joining it before this would wait forever.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(data("p/shared").value("stok").toLongLong(), kThreads * kEach);
    // 400 increments of an integer must still give an integer, not a double of the same value.
    EXPECT_EQ(data("p/shared").value("stok").typeId(), QMetaType::LongLong);
    EXPECT_EQ(store().count(collection("l"), kServer), kThreads * kEach);
}

// Checks the form of generated ids, then that the time in their first eight characters sorts
// correctly, and last that the store's default order follows it.
TEST_F(StoreTest, AutomaticIdsAreTwentyLettersOrDigitsUniqueAndInTheOrderMade)
{
    QSet<QString> seen;
    const QRegularExpression shape("^[A-Za-z0-9]{20}$");
    QSet<QChar> letters;
    for (int i = 0; i < 2000; ++i) {
        const QString id = cloud::DocumentStore::newDocumentId();
        ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
        // Skips the first eight characters, which hold the time and hardly change during the loop.
        // The remaining 12 of 2000 ids give 24,000 characters, plenty for each of the 62 to turn
        // up.
        for (QChar ch : id.mid(8)) letters.insert(ch);
    }
    EXPECT_EQ(seen.size(), 2000);
    EXPECT_EQ(letters.size(), 62); // the whole alphabet is in use after the time
    // add picks the id itself and returns it, which is the only way the caller learns where the
    // document went.
    const QString id = store().add("logs", {{"islem", "x"}}, kServer);
    EXPECT_TRUE(shape.match(id).hasMatch());
    EXPECT_EQ(data("logs/" + id), (QVariantMap{{"islem", "x"}}));

    // An id made in a later millisecond sorts after, as text and in the
    // store's default order, across carries of every digit of the time.
    const qint64 times[] = {0, 61, 62, 3843, 3844, 1'700'000'000'000, 1'790'000'000'000, 218'340'105'584'895};
    QStringList made;
    for (qint64 ms : times) made.append(document_ids::newId(ms));
    for (qsizetype i = 1; i < made.size(); ++i)
        EXPECT_LT(made[i - 1].toUtf8(), made[i].toUtf8()) << made[i - 1].toStdString() << " " << made[i].toStdString();
    // Time zero is padded to the full eight digits; without a fixed width, a shorter number could
    // sort after a longer one.
    EXPECT_TRUE(made.first().startsWith("00000000"));
    EXPECT_TRUE(made.last().startsWith("zzzzzzzz"));
    // An id made now carries the time between the clock's readings around it.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString now = cloud::DocumentStore::newDocumentId();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // Only the time part is compared, as the rest of an id does not follow the clock. Equality is
    // allowed because all three may fall in the same millisecond.
    EXPECT_GE(now.left(8), document_ids::newId(before).left(8));
    EXPECT_LE(now.left(8), document_ids::newId(after).left(8));
    // The store's default order is the order they were made in, whatever
    // the order they were written in.
    for (qsizetype i : {3, 0, 6, 1, 7, 2, 5, 4}) store().set("made/" + made[i], {{"n", qint64(i)}}, kServer);
    // No orderBy is given, so the result comes in the default order.
    cloud::Query all;
    all.collection = "made";
    QStringList order;
    for (const cloud::Document& d : store().query(all, kServer)) order.append(d.id);
    EXPECT_EQ(order, made);
}

// Installs a check that records what it is asked and refuses one chosen path. The test then
// compares the records with the requests made, first with nothing refused and then with a document
// or the whole collection refused.
TEST_F(StoreTest, ClientRequestsAreCheckedBeforeTheyTakeEffect)
{
    // Holds copies of what the check was given, so they can be examined after the request has
    // ended.
    struct Seen {
        Access access;
        QString path;
        std::optional<QVariantMap> before, after;
        QList<cloud::Filter> filters;
        QVariant now;
    };
    std::mutex mutex;
    QList<Seen> seen;
    // Empty at first, which matches no recorded path, so requests pass until the test sets it.
    QString refusePath;
    // Captures the locals by reference, so changing refusePath or clearing seen later takes effect
    // without installing the check again. The lookup of p/1 succeeds at each call because the
    // server writes that document before the first client request and no commit here removes it.
    store().setAccessCheck([&](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
        std::lock_guard lock(mutex);
        // The path is collection, slash and id. A query has no id, so its path ends in the slash,
        // as in "p/".
        Seen s{r.access, r.collection + "/" + r.id, {}, {}, {}, r.now};
        if (r.before) s.before = *r.before;
        if (r.after) s.after = *r.after;
        if (r.filters) s.filters = *r.filters;
        seen.append(s);
        // The rules may look other documents up as of the request.
        EXPECT_TRUE(lookup("p/1").has_value());
        return s.path != refusePath;
    });
    const Actor client = Actor::client(cloud::Caller{"u1", "u1@test"});
    store().set("p/1", {{"stok", 1}}, kServer);
    store().set("p/2", {{"stok", 2}}, kServer);
    EXPECT_TRUE(seen.isEmpty()) << "the server acts with the rules off";

    store().get("p/1", client);
    // A read of a missing document is put to the check as well, with no `before`, so the rules
    // decide whether the caller may learn that it is absent.
    store().get("p/none", client);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].access, Access::Get);
    EXPECT_EQ(seen[0].before, (QVariantMap{{"stok", qint64(1)}}));
    EXPECT_FALSE(seen[1].before.has_value());

    // A query is judged once, by its filters, whatever it finds.
    seen.clear();
    store().query(collection("p"), client);
    // No document has stok 9, yet the count must still be judged.
    store().count(where(collection("p"), "stok", cloud::FilterOp::Equal, 9), client);
    ASSERT_EQ(seen.size(), 2);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.access, Access::List);
        EXPECT_EQ(s.path, "p/");
    }
    EXPECT_TRUE(seen[0].filters.isEmpty());
    // The size is asserted before indexing, since reading past the end of an empty list would
    // abort the run instead of failing the test.
    ASSERT_EQ(seen[1].filters.size(), 1);
    EXPECT_EQ(seen[1].filters[0].field, "stok");
    EXPECT_EQ(seen[1].filters[0].value, QVariant(qint64(9)));

    seen.clear();
    store().commit(
        {updateW("p/1", {{"stok", cloud::value::increment(qint64(1))}, {"at", cloud::value::serverTimestamp()}}),
         createW("p/3", {{"stok", 0}}), deleteW("p/2")},
        client);
    // One check for each write, in the order of the batch.
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].access, Access::Update);
    EXPECT_EQ(seen[0].before, (QVariantMap{{"stok", qint64(1)}}));
    ASSERT_TRUE(seen[0].after.has_value());
    EXPECT_EQ(seen[0].after->value("stok"), QVariant(qint64(2))) << "the rules see the result, not the instruction";
    EXPECT_TRUE(cloud::value::isTimestamp(seen[0].after->value("at")));
    // A rule can thus require a field to equal the request's time, which holds only when the
    // client sent a server timestamp for it.
    EXPECT_EQ(seen[0].now, seen[0].after->value("at")) << "the rules know the commit's time";
    EXPECT_EQ(seen[1].access, Access::Create);
    EXPECT_FALSE(seen[1].before.has_value());
    EXPECT_EQ(seen[2].access, Access::Delete);
    // A deletion leaves nothing behind, so there is no resulting document to show the rules.
    EXPECT_FALSE(seen[2].after.has_value());

    // A verify tells whether a document changed: it is checked as a read.
    seen.clear();
    store().commit({Write{WriteKind::Verify, "p/1", {}, false, cloud::Precondition{true, std::nullopt}}}, client);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].access, Access::Get);
    ASSERT_TRUE(seen[0].before.has_value());
    // 2 is the value left by the commit above, so the check sees current data, not the data first
    // written.
    EXPECT_EQ(seen[0].before->value("stok"), QVariant(qint64(2)));

    // One refusal fails the whole request and changes nothing.
    refusePath = "p/3";
    EXPECT_EQ(errorCode([&] {
                  store().commit({updateW("p/1", {{"stok", 100}}), updateW("p/3", {{"stok", 100}})}, client);
              }),
              "permission-denied");
    EXPECT_EQ(data("p/1").value("stok"), QVariant(qint64(2)));
    EXPECT_EQ(errorCode([&] { store().get("p/3", client); }), "permission-denied");
    // A refused query is refused whether or not anything matches it.
    refusePath = "p/";
    // stok 2 matches p/1 and the 77 below matches nothing. Both must give the same code, or the
    // answer itself would tell the caller what is stored.
    EXPECT_EQ(errorCode([&] { store().query(where(collection("p"), "stok", cloud::FilterOp::Equal, 2), client); }),
              "permission-denied");
    EXPECT_EQ(errorCode([&] { store().query(where(collection("p"), "stok", cloud::FilterOp::Equal, 77), client); }),
              "permission-denied");
    EXPECT_EQ(errorCode([&] { store().count(collection("p"), client); }), "permission-denied");
}

// Commits 1500 small batches with no other reader and checks the largest size the log reached.
TEST_F(StoreTest, TheWriteAheadLogStaysShortUnderSteadyWriting)
{
    // Each commit adds a few pages to the log; checkpoints must bring it
    // back to its start, or it grows for as long as the store is open.
    store().commit({setW("logs/0", {{"n", qint64(0)}})}, kServer);
    const qint64 largest = largestLogWhileCommitting(store(), file(), 1500, 300);
    // The bound is 2 × 1000 × 4096 + 1,000,000 = 9,192,000 bytes. The size is the peak and not the
    // final one, because a log that starts over keeps its file length and is overwritten from the
    // front.
    EXPECT_LT(largest, 2 * 1000 * 4096 + 1000000) << "the log grew to " << largest << " bytes";
    EXPECT_EQ(data("logs/0").value("n").toLongLong(), 1500);
}

// A collection's declared indexes are complete from its first document on,
// so a store filled from empty has nothing to build later; a field first
// met beside other documents, or never declared, is left to queries.
TEST_F(StoreTest, DeclaredIndexesAreKeptFromACollectionsFirstDocument)
{
    // Reads the store's own table of fields through a separate read-only connection, since a query
    // gives the same answer with or without an index and cannot show which was used. Returns -1
    // when the field has no row.
    const auto state = [&](const char* collection, const char* field) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT f.indexed FROM fields f JOIN collections c USING (cid)"
                           " WHERE c.name=?1 AND f.name=?2",
                           -1, &st, nullptr);
        // SQLite numbers parameters from 1. SQLITE_STATIC makes no copy of the text, which is fine
        // because both strings outlive the statement.
        sqlite3_bind_text(st, 1, collection, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, field, -1, SQLITE_STATIC);
        const int indexed = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        // The statement goes before the connection: sqlite3_close refuses to close while a
        // statement is still open.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return indexed;
    };
    // The first document of islemler, with its declared fields and one undeclared, renk, which
    // gets a name row but no index.
    store().set("islemler/l1",
                {{"uid", "c1"},
                 {"evrak", "E1"},
                 {"barkod", "869"},
                 {"islem", "type_count"},
                 {"kaydeden", "a@b.c"},
                 {"tarih", "2024-01-01T08:00:00.000"},
                 {"renk", "mavi"}},
                kServer);
    store().set("urunler/p1", {{"uid", "c1"}, {"kod", "869"}}, kServer);
    // barkod appears in urunler only with this second document, when p1 is already there without
    // it. An index begun now would not be known to cover the collection.
    store().set("urunler/p2", {{"uid", "c1"}, {"kod", "870"}, {"barkod", "870"}}, kServer);
    struct Case {
        const char* collection;
        const char* field;
        int indexed; // 1 complete, 0 none, -1 no name row
    };
    // barkod of urunler is left out here, as its state changes in the course of the test; it is
    // checked at the end.
    const QList<Case> cases{
        {"islemler", "uid", 1},   {"islemler", "evrak", 1},    {"islemler", "barkod", 1},
        {"islemler", "islem", 1}, {"islemler", "kaydeden", 1}, {"islemler", "tarih", 1},
        {"islemler", "renk", 0},  {"urunler", "uid", 1},       {"urunler", "kod", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(state(c.collection, c.field), c.indexed) << c.collection << "." << c.field;
    // What the indexes hold answers as the documents do.
    store().set("islemler/l2", {{"uid", "c1"}, {"evrak", "E2"}, {"barkod", "870"}}, kServer);
    // l1 moves from E1 to E2, so its index entry has to move too; if the old one stayed alone, the
    // query below would find only l2.
    store().update("islemler/l1", {{"evrak", "E2"}}, kServer);
    EXPECT_EQ(ids(where(collection("islemler"), "evrak", cloud::FilterOp::Equal, "E2")), QStringList({"l1", "l2"}));
    EXPECT_EQ(ids(where(collection("urunler"), "kod", cloud::FilterOp::Equal, "870")), QStringList({"p2"}));
    // A declared field first met beside other documents (p1) is left to the
    // background builder: a query answers without it and asks for it.
    EXPECT_EQ(ids(where(collection("urunler"), "barkod", cloud::FilterOp::Equal, "870")), QStringList({"p2"}));
    // The query just above is what asked for the index, so the wait has to come after it.
    store().waitForIndexes();
    EXPECT_EQ(state("urunler", "barkod"), 1);
    // The same question as before the build, now with a complete index, has to give the same
    // answer.
    EXPECT_EQ(ids(where(collection("urunler"), "barkod", cloud::FilterOp::Equal, "870")), QStringList({"p2"}));
}

// Readers that overlap (long queries while an index builds) keep every
// passive checkpoint short of the log's end, so the log never starts over
// by itself; above its bound the log must still be brought back.
TEST_F(StoreTest, TheWriteAheadLogStaysBoundedUnderOverlappingReaders)
{
    store().commit({setW("logs/0", {{"n", qint64(0)}})}, kServer);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // Two readers, each holding a snapshot for 40 ms, started 20 ms apart:
    // at every moment one of them reads an older state than the last commit.
    const auto reader = [&](int offsetMs) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // The offset staggers the readers. One holds a snapshot from 0 to 40 ms and the other from
        // 20 to 60, so when the first lets go at 40 the second is still reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
        while (!stop) {
            // BEGIN alone takes no snapshot in SQLite; the first read does. The SELECT is there
            // for that, and its result is not used.
            sqlite3_exec(db, "BEGIN; SELECT count(*) FROM collections;", nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            // Ends the snapshot; the next round's BEGIN and SELECT take a newer one.
            sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
            ++reads;
        }
        sqlite3_close(db);
    };
    std::thread a(reader, 0);
    std::thread b(reader, 20);
    constexpr int kCommits = 5000;
    const qint64 largest = largestLogWhileCommitting(store(), file(), kCommits, 3000);
    stop = true;
    a.join();
    b.join();
    // Guards against an empty success: if the readers had hardly run, the log would have stayed
    // short for the wrong reason.
    EXPECT_GT(reads.load(), 10);
    // The bound (16,384 pages), a retry or two, and what commits add while
    // the log is brought back.
    EXPECT_LT(largest, 24000 * 4096) << "the log grew to " << largest << " bytes";
    // Bringing the log back must not cost a commit, so the counter has to show all 5000.
    EXPECT_EQ(data("logs/0").value("n").toLongLong(), kCommits);
}

// A build waits before each chunk while it is held (for a second at most),
// and a store that closes meanwhile does not wait for the hold.
TEST(IndexBuilderTest, ABuildWaitsWhileItIsHeldAndStopsAtOnce)
{
    // Atomic, as is `held`, because the builder calls the two functions from its own thread while
    // the test reads and sets the values.
    std::atomic<int> chunks{0};
    std::atomic<bool> held{true};
    // Returns true when the build is finished, here at the third chunk; false asks for another
    // one.
    const auto chunk = [&](const QString&, const QString&, QString&) { return ++chunks >= 3; };
    {
        // Declared in an inner block so that its destructor runs at the closing brace, while the
        // last build is still held. The counters live outside and outlast it.
        cloud::index::Builder builder(chunk, [&] { return held.load(); });
        builder.request("islemler", "uid");
        // Well below the one-second limit on a hold, so no chunk may have run yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(chunks.load(), 0) << "a chunk ran while held";
        held = false;
        builder.wait();
        EXPECT_EQ(chunks.load(), 3);
        // Held for good: each chunk still runs after a second.
        held = true;
        // Reset only after wait() has returned, when no chunk is running; otherwise the
        // third-chunk rule would count from the wrong number.
        chunks = 0;
        const auto t0 = std::chrono::steady_clock::now();
        builder.request("islemler", "evrak");
        builder.wait();
        EXPECT_EQ(chunks.load(), 3);
        // Three chunks, each held for about a second, take about 3 seconds; 100 ms are allowed for
        // timer inaccuracy. A steady clock is used so that a change of the system time cannot
        // disturb the measurement.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
        builder.request("islemler", "barkod");
        // Long enough for the third build to begin its hold, and far too short for the hold to run
        // out.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Closed mid-hold: the destructor above returned without finishing it.
    EXPECT_EQ(chunks.load(), 3);
}

// Writers get the writer in the order they asked for it: one that lets go
// and asks again goes after those already waiting, so a long series of
// commits (a summary rebuild's steps) keeps a scan waiting for one at most.
TEST(TurnLockTest, WritersTakeTurnsInTheOrderTheyAsked)
{
    // Held by the main thread first, so that b and c have to queue in a known order before any of
    // them can go on.
    cloud::TurnLock turns;
    std::mutex mutex;
    QStringList order;
    // The list has a mutex of its own, so recording the order does not depend on the lock being
    // tested.
    const auto note = [&](const QString& who) {
        std::lock_guard lock(mutex);
        order << who;
    };
    // Notes the name while holding the turn, so the list shows the order in which turns were given
    // and not the order in which threads happened to resume.
    const auto take = [&](const QString& who) {
        turns.lock();
        note(who);
        turns.unlock();
    };
    turns.lock();
    std::thread b(take, QStringLiteral("b"));
    // c is started only once b is known to be waiting. Starting both at once would leave their
    // order to the scheduler, and the expected list would hold only by chance.
    ASSERT_TRUE(testing_support::waitUntil([&] { return turns.waiting() == 1; }));
    std::thread c(take, QStringLiteral("c"));
    ASSERT_TRUE(testing_support::waitUntil([&] { return turns.waiting() == 2; }));
    // Let go and asked for again at once, with b and c already queued. This second lock() returns
    // only after both have had their turn; a lock that let the releasing thread straight back in
    // would put "a again" first.
    turns.unlock();
    turns.lock();
    note(QStringLiteral("a again"));
    turns.unlock();
    b.join();
    c.join();
    // Read after both joins, so no thread can still be adding to the list.
    EXPECT_EQ(order, (QStringList{"b", "c", "a again"}));
    // A count that stayed above zero would mean a turn was given without its waiter being taken
    // off.
    EXPECT_EQ(turns.waiting(), 0);
}
