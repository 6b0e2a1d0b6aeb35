// The document database's semantics, the same from both back ends: values,
// writes, transforms, batches, queries, aggregations, listeners and errors.
#include <cmath>
#include <limits>

#include "backend_fixture.h"
#include "cloud/document_value.h"

using namespace conformance;
using namespace store_testing;
using cloud::DocumentChange;
using cloud::FilterOp;
using cloud::Write;
using cloud::WriteKind;

namespace {

QVariant ref(const QString& path) { return QVariant::fromValue(cloud::Reference{path}); }
QVariant stamp(qint64 s, qint32 ns) { return QVariant::fromValue(cloud::Timestamp{s, ns}); }

TEST_P(BackendTest, EveryValueTypeComesBackAsItWasWritten)
{
    // Covers each kind of value along with the empty string, map and list. The text is given an
    // explicit length of 16 bytes because it contains a NUL: 14 bytes up to the second space, then
    // the NUL and the x. Without the length the string would end at the NUL.
    const QVariantMap doc{
        {"null", QVariant()},
        {"yes", true},
        {"int", qint64(-42)},
        {"big", std::numeric_limits<qint64>::max()},
        {"real", 2.5},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"text", QString::fromUtf8("Çiğdem 🍋 \u0000x", 16)},
        {"empty", QString()},
        {"bytes", QByteArray("\x00\x01\xff", 3)},
        {"when", stamp(1700000000, 123456789)},
        {"ref", ref("urunler/abc")},
        {"list", QVariantList{1, "two", QVariantMap{{"k", false}, {"inner", QVariantList{3.5}}}}},
        {"map", QVariantMap{{"inner", QVariantMap{{"deep", qint64(7)}}}, {"none", QVariantMap()}}},
        {"emptyList", QVariantList()},
    };
    set("values/all", doc);
    const QVariantMap back = data("values/all");
    // Compares the key sets first, so a back end that drops a null or empty field, or adds one of
    // its own, fails here.
    ASSERT_EQ(back.keys(), doc.keys());
    for (const QString& key : doc.keys()) {
        // These two are checked separately below: NaN needs isnan, and the time comes back with
        // its last three digits cut, 123456789 ns becoming 123456000.
        if (key == "nan" || key == "when") continue;
        EXPECT_TRUE(cloud::value::equal(back.value(key), doc.value(key))) << key.toStdString();
        EXPECT_EQ(cloud::value::rankOf(back.value(key)), cloud::value::rankOf(doc.value(key))) << key.toStdString();
    }
    // Pins the exact types, so that an integer cannot come back as a double or the other way round
    // without notice.
    EXPECT_EQ(back.value("int").typeId(), QMetaType::LongLong);
    EXPECT_EQ(back.value("real").typeId(), QMetaType::Double);
    EXPECT_TRUE(std::isnan(back.value("nan").toDouble()));
    // Timestamps keep microseconds.
    EXPECT_EQ(back.value("when").value<cloud::Timestamp>(), (cloud::Timestamp{1700000000, 123456000}));
    EXPECT_EQ(back.value("text").toString(), doc.value("text").toString());
}

TEST_P(BackendTest, SetMergeUpdateCreateAndDeleteChangeWhatTheySay)
{
    set("w/a", {{"keep", 1}, {"nested", QVariantMap{{"x", 1}, {"y", 2}}}, {"gone", "soon"}});
    set("w/a", {{"nested", QVariantMap{{"y", 3}, {"z", 4}}}, {"gone", cloud::value::deleteField()}}, true);
    // A merge works inside nested maps: x stays 1, y goes from 2 to 3, z is added. The unnamed
    // field keep survives, and the delete marker removes gone instead of being stored.
    EXPECT_EQ(data("w/a"),
              (QVariantMap{{"keep", qint64(1)},
                           {"nested", QVariantMap{{"x", qint64(1)}, {"y", qint64(3)}, {"z", qint64(4)}}}}));

    // Unlike a merge, an update replaces each field it names as a whole: x, y and z vanish from
    // nested because the new map holds just only.
    update("w/a", {{"nested", QVariantMap{{"only", true}}}, {"keep", cloud::value::deleteField()}});
    EXPECT_EQ(data("w/a"), (QVariantMap{{"nested", QVariantMap{{"only", true}}}}));

    set("w/a", {{"fresh", "start"}});
    // A set without merge replaces the whole document, so nested is gone although the write does
    // not name it.
    EXPECT_EQ(data("w/a"), (QVariantMap{{"fresh", "start"}}));

    // Update needs the document to exist and create needs it to be absent; set has neither
    // condition.
    EXPECT_EQ(errorCode([&] { update("w/missing", {{"a", 1}}); }), cloud::errc::NotFound);
    EXPECT_EQ(errorCode([&] { create("w/a", {{"a", 1}}); }), cloud::errc::AlreadyExists);
    create("w/b", {{"b", 2}});
    EXPECT_TRUE(db().get("w/b").exists);

    remove("w/a");
    remove("w/never"); // deleting a missing document is fine
    EXPECT_FALSE(db().get("w/a").exists);
    // Reading a missing document is no error: it comes back with exists false and empty data.
    EXPECT_TRUE(db().get("w/a").data.isEmpty());

    // With add the back end picks the id, 20 characters long, and returns it; the document is then
    // read back under that id.
    const QString id = db().add("w", {{"auto", true}});
    EXPECT_EQ(id.size(), 20);
    EXPECT_EQ(data("w/" + id), (QVariantMap{{"auto", true}}));
}

TEST_P(BackendTest, ABatchIsAllOrNothing)
{
    set("b/one", {{"n", 1}});
    const QList<Write> batch{
        Write{WriteKind::Set, "b/two", {{"n", 2}}, false},
        Write{WriteKind::Update, "b/one", {{"n", 10}}, false},
        Write{WriteKind::Update, "b/missing", {{"n", 3}}, false},
    };
    // The first two writes would succeed alone, but the third updates a missing document. The
    // whole batch is refused, so b/two must not appear and b/one must keep n at 1.
    EXPECT_EQ(errorCode([&] { db().commit(batch); }), cloud::errc::NotFound);
    EXPECT_FALSE(db().get("b/two").exists);
    EXPECT_EQ(data("b/one").value("n").toLongLong(), 1);

    QList<Write> tooMany;
    // Finds the limit from both sides: 501 writes are refused, and the same list less its last
    // entry, 500 writes, goes through.
    for (int i = 0; i < 501; ++i)
        tooMany.append(Write{WriteKind::Set, QStringLiteral("b/d%1").arg(i), {{"i", i}}, false});
    EXPECT_EQ(errorCode([&] { db().commit(tooMany); }), cloud::errc::InvalidArgument);
    tooMany.removeLast();
    db().commit(tooMany);
    // The 500 new documents d0 to d499 plus b/one make 501. A leftover from either refused batch,
    // such as b/two, would raise the count.
    EXPECT_EQ(db().count(collection("b")), 501);
}

TEST_P(BackendTest, IncrementsAndServerTimeFollowTheStoredValue)
{
    set("t/a", {{"int", 5}, {"real", 1.5}, {"text", "x"}});
    // Five seconds of slack on each side allow for a back end whose clock differs a little from
    // the test's.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);
    update("t/a", {{"int", cloud::value::increment(qint64(2))},
                   {"real", cloud::value::increment(qint64(1))},
                   {"text", cloud::value::increment(qint64(3))},
                   {"missing", cloud::value::increment(0.5)},
                   {"when", cloud::value::serverTimestamp()}});
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(5);
    const QVariantMap d = data("t/a");
    // Integer plus integer stays an integer, 5 + 2 = 7, while 1.5 + 1 gives the double 2.5. A
    // field that holds text or is missing has no number to add to, so it takes the increment
    // itself: 3 and 0.5.
    EXPECT_EQ(d.value("int"), QVariant(qint64(7)));
    EXPECT_EQ(d.value("real"), QVariant(2.5));
    EXPECT_EQ(d.value("text"), QVariant(qint64(3)));
    EXPECT_EQ(d.value("missing"), QVariant(0.5));
    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(d.value("when").value<cloud::Timestamp>().toMicroseconds() / 1000, Qt::UTC);
    EXPECT_TRUE(when >= before && when <= after) << when.toString(Qt::ISODateWithMs).toStdString();

    // A transform inside a map of a whole-document write, and an integer
    // increment that would overflow.
    set("t/b", {{"m", QVariantMap{{"at", cloud::value::serverTimestamp()}, {"n", 1}}},
                {"max", std::numeric_limits<qint64>::max()}});
    update("t/b", {{"max", cloud::value::increment(qint64(1))}});
    const QVariantMap b = data("t/b");
    EXPECT_TRUE(cloud::value::isTimestamp(b.value("m").toMap().value("at")));
    EXPECT_EQ(b.value("m").toMap().value("n"), QVariant(qint64(1)));
    // The sum stops at the largest 64-bit integer: the maximum plus 1 remains the maximum and does
    // not wrap round to a negative number.
    EXPECT_EQ(b.value("max"), QVariant(std::numeric_limits<qint64>::max()));
}

// Fills the collection q with six small documents for the query tests. The gaps matter: e has no
// n, f has no s and a null cat, and b holds a double among integers. Changing a document shifts
// the expected ids and sums in the tests below.
class QueryShapes : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns to this function and does not end
        // it, so without this check db() would dereference a null backend_.
        if (IsSkipped() || HasFatalFailure()) return;
        QList<Write> writes;
        auto add = [&](const char* id, const QVariantMap& d) {
            writes.append(Write{WriteKind::Set, QString("q/") + id, d, false});
        };
        add("a", {{"n", 1}, {"s", "elma"}, {"cat", "x"}});
        add("b", {{"n", 2.5}, {"s", "Armut"}, {"cat", "y"}});
        add("c", {{"n", 3}, {"s", "çilek"}, {"cat", "x"}});
        add("d", {{"n", -1}, {"s", "zeytin"}, {"cat", "z"}});
        add("e", {{"s", "no number"}, {"cat", "y"}});
        add("f", {{"n", 2}, {"cat", QVariant()}});
        db().commit(writes);
    }
};

TEST_P(QueryShapes, EveryShapeGivesTheSameDocumentsInTheSameOrder)
{
    const cloud::Query q = collection("q");
    struct Case {
        const char* what;
        cloud::Query query;
        // Expected ids in result order, not as a set: the comparison below fails on a wrong order
        // too.
        QStringList ids;
    };
    // Makes a cursor from a document's path and its values for the ordered fields. The query is
    // taken by value, so the caller's stays unchanged. For example, by n the order is d, a, f, b,
    // c, and starting after a with n = 1 leaves f, b, c.
    auto after = [](cloud::Query query, const QString& path, const QVariantMap& d) {
        query.startAfter = cloud::Cursor{path, d};
        return query;
    };
    // Range and not-in filters also order by the filtered field, with equal values ordered by id:
    // not-in x gives b and e, both y, then d with z. It leaves out f, whose cat is null. Text
    // sorts by code point, so capital Armut comes before elma, and çilek comes after zeytin. When
    // adding a case, work out its order from the documents in SetUp.
    const std::vector<Case> cases{
        {"all, by id", q, {"a", "b", "c", "d", "e", "f"}},
        {"==", where(q, "cat", FilterOp::Equal, "x"), {"a", "c"}},
        {"== across int and double", where(q, "n", FilterOp::Equal, 3.0), {"c"}},
        {"== null", where(q, "cat", FilterOp::Equal, QVariant()), {"f"}},
        {"in", where(q, "cat", FilterOp::In, QVariantList{"y", "z"}), {"b", "d", "e"}},
        {"not-in leaves out documents lacking the field",
         where(q, "cat", FilterOp::NotIn, QVariantList{"x"}),
         {"b", "e", "d"}},
        {"<", where(q, "n", FilterOp::Less, 2), {"d", "a"}},
        {"<=", where(q, "n", FilterOp::LessOrEqual, 2), {"d", "a", "f"}},
        {">", where(q, "n", FilterOp::Greater, 2), {"b", "c"}},
        {">=", where(q, "n", FilterOp::GreaterOrEqual, 2.5), {"b", "c"}},
        {"range on text, code point order",
         where(where(q, "s", FilterOp::GreaterOrEqual, "A"), "s", FilterOp::Less, "f"),
         {"b", "a"}},
        {"orderBy leaves out documents lacking the field", orderBy(q, "n"), {"d", "a", "f", "b", "c"}},
        {"orderBy descending", orderBy(q, "n", true), {"c", "b", "f", "a", "d"}},
        {"orderBy text", orderBy(q, "s"), {"b", "a", "e", "d", "c"}},
        {"== then orderBy another field", orderBy(where(q, "cat", FilterOp::Equal, "y"), "s"), {"b", "e"}},
        {"limit", limit(orderBy(q, "n"), 2), {"d", "a"}},
        {"startAfter", after(orderBy(q, "n"), "q/a", {{"n", 1}}), {"f", "b", "c"}},
        {"startAfter by id", after(q, "q/c", {}), {"d", "e", "f"}},
        {"startAfter with limit, descending", limit(after(orderBy(q, "n", true), "q/b", {{"n", 2.5}}), 2), {"f", "a"}},
        {"document id order, paged", limit(after(orderBy(q, "__name__"), "q/b", {}), 2), {"c", "d"}},
        {"filtered, document id order descending",
         orderBy(where(q, "cat", FilterOp::In, QVariantList{"y", "z"}), "__name__", true),
         {"e", "d", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(c.query), c.ids) << c.what;
}

TEST_P(QueryShapes, CountAndSumCoverTheFilteredDocuments)
{
    EXPECT_EQ(db().count(collection("q")), 6);
    EXPECT_EQ(db().count(where(collection("q"), "cat", FilterOp::Equal, "x")), 2);
    // 1 + 2.5 + 3 - 1 + 2 = 7.5; e has no n and adds nothing, though the count above includes it.
    EXPECT_DOUBLE_EQ(db().sum(collection("q"), "n"), 7.5);
    // a and c have cat x, d has z: 1 + 3 - 1 = 3.
    EXPECT_DOUBLE_EQ(db().sum(where(collection("q"), "cat", FilterOp::In, QVariantList{"x", "z"}), "n"), 3.0);
    // A collection without documents counts 0 and sums to 0 and is not an error.
    EXPECT_EQ(db().count(collection("nothing")), 0);
    EXPECT_DOUBLE_EQ(db().sum(collection("nothing"), "n"), 0.0);
}

TEST_P(BackendTest, ValuesOfDifferentTypesSortByTypeThenValue)
{
    // The list itself is the expected order, so a new value must go where it should sort: null,
    // booleans, numbers, times, text, bytes, references. NaN comes before the other numbers, even
    // -10, and integers and doubles share one scale, 1 before 1.5.
    const QList<std::pair<QString, QVariant>> values{
        {"a-null", QVariant()},
        {"b-false", false},
        {"c-true", true},
        {"d-nan", std::numeric_limits<double>::quiet_NaN()},
        {"e-neg", -10},
        {"f-int", 1},
        {"g-real", 1.5},
        {"h-time", stamp(10, 0)},
        {"i-text", "A"},
        {"j-text", "a"},
        {"k-bytes", QByteArray("\x01", 1)},
        {"l-ref", ref("x/y")},
    };
    QList<Write> writes;
    // Written in reverse so that the order cannot come from the ids.
    for (auto it = values.crbegin(); it != values.crend(); ++it)
        writes.append(Write{WriteKind::Set, "mixed/" + it->first, {{"v", it->second}}, false});
    db().commit(writes);
    QStringList expected;
    for (const auto& [id, v] : values) expected.append(id);
    EXPECT_EQ(ids(orderBy(collection("mixed"), "v")), expected);
}

TEST_P(BackendTest, ListenersSeeAddedModifiedAndRemoved)
{
    set("l/a", {{"k", "x"}, {"n", 1}});
    set("l/b", {{"k", "y"}, {"n", 2}});
    Received query, doc;
    const auto qid = db().listenQuery(orderBy(where(collection("l"), "k", FilterOp::Equal, "x"), "n"), query.onQuery());
    const auto did = db().listenDocument("l/c", doc.onDocument());
    // Each listener first reports the present state: the query gives its one match, a, as added,
    // and the missing l/c arrives as a document with exists false. Both must be in before the
    // first write, or a first snapshot could already contain it.
    ASSERT_TRUE(testing_support::waitUntil([&] { return query.snapshotCount() == 1 && doc.docCount() == 1; }));
    {
        std::lock_guard lock(query.mutex);
        ASSERT_EQ(query.snapshots[0].docs.size(), 1);
        ASSERT_EQ(query.snapshots[0].changes.size(), 1);
        EXPECT_EQ(query.snapshots[0].changes[0].type, DocumentChange::Type::Added);
        EXPECT_FALSE(doc.docs[0].exists);
    }

    // Waits for the given snapshot, counted from 1, and renders its changes as "type id old>new",
    // where -1 means no position on that side. Calling it after each write keeps the writes apart,
    // so that each one has a snapshot of its own.
    auto lastChanges = [&](int expectedSnapshots) {
        EXPECT_TRUE(testing_support::waitUntil([&] { return query.snapshotCount() >= expectedSnapshots; }));
        std::lock_guard lock(query.mutex);
        QStringList out;
        // The EXPECT above notes a timeout but does not stop the test, so this keeps the index
        // below within the list.
        if (query.snapshots.size() < expectedSnapshots) return out;
        for (const DocumentChange& c : query.snapshots[expectedSnapshots - 1].changes) {
            const char* type = c.type == DocumentChange::Type::Added      ? "added"
                               : c.type == DocumentChange::Type::Modified ? "modified"
                                                                          : "removed";
            out.append(QStringLiteral("%1 %2 %3>%4").arg(type, c.doc.id).arg(c.oldIndex).arg(c.newIndex));
        }
        return out;
    };

    set("l/b", {{"k", "x"}, {"n", 0}}); // enters first
    // With n = 0, b sorts ahead of a, whose n is 1, and enters at index 0.
    EXPECT_EQ(lastChanges(2), QStringList{"added b -1>0"});
    update("l/a", {{"n", 5}});
    // n rises from 1 to 5, but a was already last behind b, so both indexes are 1.
    EXPECT_EQ(lastChanges(3), QStringList{"modified a 1>1"});
    update("l/b", {{"k", "gone"}}); // leaves the filter
    // The update leaves n alone and changes k, so b stops matching. The query reports it as
    // removed although the document still exists.
    EXPECT_EQ(lastChanges(4), QStringList{"removed b 0>-1"});
    set("l/c", {{"k", "x"}, {"n", 9}});
    // a with n = 5 is now alone at index 0, so c with n = 9 enters at 1. The same write also
    // reaches the document listener on l/c.
    EXPECT_EQ(lastChanges(5), QStringList{"added c -1>1"});
    ASSERT_TRUE(testing_support::waitUntil([&] { return doc.docCount() == 2; }));
    remove("l/c");
    EXPECT_EQ(lastChanges(6), QStringList{"removed c 1>-1"});
    // A deletion reaches the document listener as one more document with exists false, not as an
    // error.
    ASSERT_TRUE(testing_support::waitUntil([&] { return doc.docCount() == 3; }));
    {
        std::lock_guard lock(doc.mutex);
        EXPECT_TRUE(doc.docs[1].exists);
        EXPECT_EQ(doc.docs[1].data.value("n"), QVariant(qint64(9)));
        EXPECT_FALSE(doc.docs[2].exists);
    }

    db().removeListener(qid);
    db().removeListener(did);
    set("l/d", {{"k", "x"}, {"n", 3}});
    // l/d matches the filter, so a listener still attached would report it. The wait gives such a
    // late snapshot time to arrive before the counts are checked.
    testing_support::pumpFor(300);
    // One initial snapshot and five from the changes above.
    EXPECT_EQ(query.snapshotCount(), 6);
    EXPECT_EQ(query.errorCount(), 0);
    EXPECT_EQ(doc.errorCount(), 0);
}

TEST_P(BackendTest, UpdateTimesAndPreconditionsHoldAlike)
{
    set("t/a", {{"n", 1}});
    const cloud::Document read = db().get("t/a");
    ASSERT_TRUE(read.updateTime.has_value());
    EXPECT_FALSE(db().get("t/none").updateTime.has_value());
    const QList<cloud::Document> found = db().query(collection("t"));
    ASSERT_EQ(found.size(), 1);
    // A get, a query and a listener must report the same update time for an unchanged document,
    // since any of them may supply the time for a later condition.
    EXPECT_EQ(found[0].updateTime, read.updateTime);
    Received doc;
    const auto did = db().listenDocument("t/a", doc.onDocument());
    ASSERT_TRUE(testing_support::waitUntil([&] { return doc.docCount() == 1; }));
    {
        std::lock_guard lock(doc.mutex);
        EXPECT_EQ(doc.docs[0].updateTime, read.updateTime);
    }
    db().removeListener(did);

    // A condition tests either the update time or existence; the part left as nullopt is not
    // tested.
    const auto at = [](const cloud::Timestamp& t) { return cloud::Precondition{std::nullopt, t}; };
    const auto existing = [](bool e) { return cloud::Precondition{e, std::nullopt}; };
    const auto write = [](WriteKind kind, const QString& path, const QVariantMap& d,
                          std::optional<cloud::Precondition> pre) {
        return Write{kind, path, d, false, pre};
    };
    // Unchanged since the read: the write goes; a second one conditioned on
    // the same read fails whole.
    db().commit({write(WriteKind::Update, "t/a", {{"n", 2}}, at(*read.updateTime))});
    const cloud::Document changed = db().get("t/a");
    // The time must move strictly forward with a write, otherwise the stale condition below would
    // still hold.
    EXPECT_LT(*read.updateTime, *changed.updateTime);
    // The set of t/b comes first and has no condition, yet the stale update after it must undo the
    // whole batch.
    EXPECT_EQ(errorCode([&] {
                  db().commit({write(WriteKind::Set, "t/b", {{"n", 1}}, std::nullopt),
                               write(WriteKind::Update, "t/a", {{"n", 3}}, at(*read.updateTime))});
              }),
              cloud::errc::FailedPrecondition);
    EXPECT_FALSE(db().get("t/b").exists);
    // Conditions on existence fail as a create or an update would.
    EXPECT_EQ(errorCode([&] {
                  db().commit({write(WriteKind::Set, "t/a", {{"n", 4}}, existing(false))});
              }),
              cloud::errc::AlreadyExists);
    EXPECT_EQ(errorCode([&] { db().commit({write(WriteKind::Delete, "t/none", {}, existing(true))}); }),
              cloud::errc::NotFound);
    // Still the 2 from the one conditioned update that went through: neither the refused 3 nor the
    // refused 4 was stored.
    EXPECT_EQ(data("t/a").value("n"), QVariant(qint64(2)));

    // A verify writes nothing and holds the batch to what was read.
    db().commit({write(WriteKind::Verify, "t/a", {}, at(*changed.updateTime)),
                 write(WriteKind::Verify, "t/none", {}, existing(false)),
                 write(WriteKind::Set, "t/b", {{"n", 1}}, std::nullopt)});
    // Compares the whole document with the earlier read, to show that verifying it changed
    // nothing.
    EXPECT_EQ(db().get("t/a"), changed);
    EXPECT_TRUE(db().get("t/b").exists);
    // Gives t/a a new update time, which makes the time held in changed stale for the verify that
    // follows.
    update("t/a", {{"n", 5}});
    EXPECT_EQ(errorCode([&] {
                  db().commit({write(WriteKind::Verify, "t/a", {}, at(*changed.updateTime)),
                               write(WriteKind::Set, "t/b", {{"n", 2}}, std::nullopt)});
              }),
              cloud::errc::FailedPrecondition);
    // An unmet existence condition on a verify gives the same code as on a write: t/a exists, so
    // requiring its absence answers AlreadyExists.
    EXPECT_EQ(errorCode([&] {
                  db().commit({write(WriteKind::Verify, "t/a", {}, existing(false)),
                               write(WriteKind::Set, "t/b", {{"n", 2}}, std::nullopt)});
              }),
              cloud::errc::AlreadyExists);
    // t/b keeps the 1 from the batch whose verifies held; both attempts to set 2 were refused
    // along with their verify.
    EXPECT_EQ(data("t/b").value("n"), QVariant(qint64(1)));
    EXPECT_EQ(data("t/a").value("n"), QVariant(qint64(5)));

    // Malformed: a verify without a condition, a condition naming both.
    EXPECT_EQ(errorCode([&] { db().commit({write(WriteKind::Verify, "t/a", {}, std::nullopt)}); }),
              cloud::errc::InvalidArgument);
    // The document exists and the time is out of date, but the request is refused for its form,
    // with InvalidArgument and not FailedPrecondition.
    EXPECT_EQ(
        errorCode([&] {
            db().commit({write(WriteKind::Update, "t/a", {{"n", 6}}, cloud::Precondition{true, *changed.updateTime})});
        }),
        cloud::errc::InvalidArgument);
    EXPECT_EQ(data("t/a").value("n"), QVariant(qint64(5)));
}

TEST_P(BackendTest, MalformedRequestsAreRefusedAlike)
{
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    // 31 values, more than an in filter accepts.
    QVariantList many;
    for (int i = 0; i < 31; ++i) many.append(i);
    // A document path alternates collection and id, so it needs an even number of parts: solo has
    // one and a/b/c has three. A delete marker has meaning in a merge or an update, but a plain
    // set has no earlier field to remove.
    const std::vector<Case> cases{
        {"a path without an id", [&] { db().get("solo"); }},
        {"a path too deep", [&] { db().get("a/b/c"); }},
        {"in with too many values", [&] { db().query(where(collection("x"), "v", FilterOp::In, many)); }},
        {"in without a list", [&] { db().query(where(collection("x"), "v", FilterOp::In, 1)); }},
        {"a negative limit", [&] { db().query(limit(collection("x"), -1)); }},
        {"a field deletion in a whole-document set",
         [&] {
             set("x/a", {{"f", cloud::value::deleteField()}});
         }},
        {"an array directly inside an array",
         [&] {
             set("x/a", {{"f", QVariantList{QVariantList{1}}}});
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(errorCode(c.call), cloud::errc::InvalidArgument) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, ::testing::Values(Backend::Local, Backend::Hosted), backendName);
// QueryShapes inherits the fixture but is a suite of its own to gtest, and its tests do not run
// unless it is instantiated separately.
INSTANTIATE_TEST_SUITE_P(Backends, QueryShapes, ::testing::Values(Backend::Local, Backend::Hosted), backendName);

} // namespace
