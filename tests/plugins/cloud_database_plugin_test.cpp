// The document database through the app's client, the engine's channels and
// the real plug-in, against the embedded cloud in a temporary folder, with
// the real access rules: every operation and query shape, batches, errors,
// malformed calls, listeners and the line summaries.

#include <QCoreApplication>
#include <QPointF>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <vector>

#include "app/core/cloud_app.h"
#include "app/core/cloud_auth.h"
#include "app/core/cloud_database.h"
#include "cloud/document_store.h"
#include "engine/cloud_types.h"
#include "engine/method_channel.h"
#include "protocol/cloud_database_protocol.h"
#include "support/channel_call.h"
#include "support/cloud_harness.h"

using namespace testing_support;

namespace {

// The same text is the administrator's uid and the company's id: SetUp writes users/adminA with
// companyId adminA, and a product carries it in its own "uid" field. So a filter on "uid" here
// selects a company's documents, not those of one person; staffA, added in a later test, writes
// log entries under it too.
const QString kCompany = "adminA";
const QString kEmail = "a@alfa.test";

// GoogleTest builds a new fixture object for each test, so each one starts with its own harness
// and the two seeded user documents, and must write whatever else it needs.
class CloudDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The harness comes first because store() and signIn() both reach the cloud through it. A
        // failed ASSERT here ends SetUp, and GoogleTest then skips the test body, so no test runs
        // against an app that did not initialise.
        harness = std::make_unique<CloudHarness>();
        const auto init = harness->initializeDefaultApp();
        ASSERT_TRUE(init.ok) << init.error.toStdString();
        // A company administrator, signed in, and a second company.
        store().set("users/" + kCompany,
                    {{"email", kEmail}, {"role", "admin"}, {"companyId", kCompany}, {"isActive", true}},
                    cloud::Actor::server());
        store().set("users/adminB",
                    {{"email", "b@beta.test"}, {"role", "admin"}, {"companyId", "adminB"}, {"isActive", true}},
                    cloud::Actor::server());
        // This puts the caller straight into the harness state, with no account or password behind
        // it. That is enough for the access rules, which find the role and company in the user
        // document written above. The test about ending sign-ins has to replace it with a real
        // account.
        signIn(kCompany, kEmail);
    }

    // The app parameter lets a test sign a different user, or the same one, into a second app
    // instance, so that two clients work side by side against one cloud.
    void signIn(const QString& uid, const QString& email, const QString& app = CloudApp::kDefaultApp)
    {
        harness->state()->setCurrentUser(app, cloud::Caller{uid, email});
    }

    // Direct access to the document store, past the client and the channels. Used with
    // Actor::server() it can plant what the rules refuse to the signed-in user, such as another
    // company's product, and show how a value is kept on the cloud's side.
    cloud::DocumentStore& store() { return harness->state()->cloudFor(CloudApp::kDefaultApp)->store(); }

    // One raw call on the database channel; gives the error code ("" on success).
    QString rawCall(const QString& method, const QVariant& args)
    {
        // Going round the client lets a test send arguments that the client's typed interface
        // could not express, such as a list in place of the argument map.
        return callChannel(harness->appEnd(), cloud_database_protocol::kChannel, method, args).code();
    }

    // The order of the result is kept, so comparing with an expected list checks the sorting as
    // well as which documents were found.
    QStringList ids(const QuerySnapshot& s)
    {
        QStringList out;
        for (const DocumentSnapshot& d : s.docs) out.append(d.id);
        return out;
    }

    // Declared before the database handle, so it is destroyed after it. The handle is made when
    // the fixture is constructed, before SetUp has created the harness and initialised the default
    // app.
    std::unique_ptr<CloudHarness> harness;
    CloudDatabase db = CloudDatabase::instance();
};

// The stock is a QVariant so that a test can store a whole number or a real one in the same field.
// The owner defaults to the signed-in company; passing "adminB" gives a product that the rules
// keep from this user.
QVariantMap product(const QString& kod, const QVariant& stok, const QString& uid = kCompany)
{
    return {{"kod", kod}, {"ad", kod}, {"kat", "Genel"}, {"uid", uid}, {"stok", stok}};
}

} // namespace

TEST_F(CloudDatabaseTest, EveryOperationWorksThroughTheChannels)
{
    const DocumentReference ref = db.collection("urunler").doc("p1");
    const QVariant stamp = QVariant::fromValue(CloudTimestamp{1700000000, 5000});
    const QVariantMap full{{"kod", "869"},
                           {"uid", kCompany},
                           {"stok", 2},
                           {"fiyat", 1.5},
                           {"at", stamp},
                           {"raw", QByteArray("\x00\xff", 2)},
                           {"tags", QVariantList{"a", 1}},
                           {"m", QVariantMap{{"x", true}, {"none", QVariant()}}}};
    ASSERT_TRUE(run(ref.set(full)).ok());
    const auto read = run(ref.get(Source::Server));
    ASSERT_TRUE(read.ok()) << read.error->text().toStdString();
    EXPECT_TRUE(read.value->exists);
    EXPECT_EQ(read.value->id, "p1");
    EXPECT_EQ(read.value->path, "urunler/p1");
    EXPECT_FALSE(read.value->metadata.fromCache);
    // The stock was written as an int and must come back as a 64-bit integer. QVariant treats
    // equal numbers of different integer types as equal, so comparing values would not show the
    // width; the type id has to be checked by itself.
    EXPECT_EQ(read.value->data.value("stok").typeId(), QMetaType::LongLong);
    EXPECT_EQ(read.value->data.value("at").value<CloudTimestamp>(), stamp.value<CloudTimestamp>());
    // The length is given because the first byte is zero. Without it the literal would be read as
    // an empty C string, and the check would say nothing about binary data.
    EXPECT_EQ(read.value->data.value("raw").toByteArray(), QByteArray("\x00\xff", 2));
    EXPECT_EQ(read.value->data.value("m").toMap().value("x"), QVariant(true));
    EXPECT_EQ(run(ref.get(Source::Cache)).value->data, read.value->data) << "the cache is the server here";

    // The write is a function, not a task, so that it starts when its row is reached and not while
    // the table is built. An empty code means success, and an empty check means the document is
    // not read back.
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>()> write;
        QString code;
        std::function<void(const DocumentSnapshot&)> check;
    };
    // The rows run in order on p1 and build on one another: the create that must fail needs p1 to
    // be there, the whole set replaces what the merge and the update left, and the last delete
    // finds nothing because the one before it removed the document. Moving a row changes what the
    // later ones see.
    const QList<Case> cases{
        {"merge keeps other fields",
         [&] {
             // The stock was 2, so the increment of 3 gives 5. The code "869" is not named in this
             // write and must survive, which is what separates a merge from a plain set.
             return ref.set({{"ad", "Vida"}, {"stok", FieldValue::increment(3)}}, SetOptions::merge());
         },
         "",
         [](const DocumentSnapshot& d) {
             EXPECT_EQ(d.data.value("ad"), "Vida");
             EXPECT_EQ(d.data.value("stok"), QVariant(qint64(5)));
             EXPECT_EQ(d.data.value("kod"), "869");
         }},
        {"update with a real increment, a deletion and a server time",
         [&] {
             // 1.5 plus 0.25 is 1.75, and all three are exact in binary, so the check can compare
             // for equality. The deletion must remove the key itself and not leave a null behind,
             // hence the check with contains().
             return ref.update({{"fiyat", FieldValue::increment(0.25)},
                                {"tags", FieldValue::deleteField()},
                                {"updated_at", FieldValue::serverTimestamp()}});
         },
         "",
         [](const DocumentSnapshot& d) {
             EXPECT_EQ(d.data.value("fiyat"), QVariant(1.75));
             EXPECT_FALSE(d.data.contains("tags"));
             EXPECT_TRUE(cloudvalue::isTimestamp(d.data.value("updated_at")));
         }},
        {"update of a missing document",
         [&] {
             return db.collection("urunler").doc("none").update({{"stok", 1}});
         },
         "not-found",
         {}},
        {"create over an existing document", [&] { return ref.create(product("869", 0)); }, "already-exists", {}},
        {"create of a new document",
         [&] { return db.collection("urunler").doc("p2").create(product("870", 0)); },
         "",
         {}},
        {"a whole set", [&] { return ref.set(product("869", 7)); }, "",
         [](const DocumentSnapshot& d) { EXPECT_EQ(d.data, product("869", qint64(7))); }},
        {"delete", [&] { return ref.remove(); }, "", [](const DocumentSnapshot& d) { EXPECT_FALSE(d.exists); }},
        {"delete of a missing document", [&] { return ref.remove(); }, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = run(c.write());
        EXPECT_EQ(outcome.code().toStdString(), c.code.toStdString())
            << (outcome.error ? outcome.error->text().toStdString() : "");
        if (outcome.error) {
            EXPECT_EQ(outcome.error->plugin(), "cloud_firestore");
        }
        // The document read back is p1 whatever the row wrote to, so a check only makes sense in a
        // row that writes p1. The read happens after the outcome is known, so it sees the finished
        // write.
        if (c.check) c.check(*run(ref.get()).value);
    }

    // add() picks the document id itself: twenty letters and digits. The reference it returns must
    // lead to the stored entry, so the test reads back through that reference and not through a
    // path of its own.
    const auto added = run(db.collection("logs").add({{"islem", "Test"}, {"uid", kCompany}, {"kullanici", kEmail}}));
    ASSERT_TRUE(added.ok()) << added.error->text().toStdString();
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{20}$").match(added.value->id()).hasMatch());
    EXPECT_EQ(run(added.value->get()).value->data.value("islem"), "Test");
    // doc() without an argument has its id at once, before anything is written, and a second call
    // must give another. The batches below rely on this to put many log entries in place without
    // overwriting one.
    const DocumentReference fresh = db.collection("logs").doc();
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{20}$").match(fresh.id()).hasMatch());
    EXPECT_NE(fresh.id(), db.collection("logs").doc().id());
}

TEST_F(CloudDatabaseTest, TimestampsAndReferencesCrossTheChannelsAtAnyDepth)
{
    const auto stamp = [](qint64 s) { return QVariant::fromValue(CloudTimestamp{s, 123000}); };
    const QVariant ref = QVariant::fromValue(DocumentReferenceValue{"urunler/p1"});
    // Timestamps and a reference sit inside a list, and again inside a map within that list. A
    // conversion that looked only at the top-level fields would miss them.
    const QVariantMap nested{{"list", QVariantList{stamp(1), QVariantMap{{"ref", ref}, {"at", stamp(2)}}}}};
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(run(db.collection("urunler")
                            .doc(QStringLiteral("p%1").arg(i))
                            .set({{"uid", kCompany}, {"at", stamp(1000 * i)}, {"source", ref}, {"deep", nested}}))
                        .ok());

    // The cloud keeps its own types, wherever the value sits.
    const QVariantMap kept = store().get("urunler/p2", cloud::Actor::server()).data;
    // The store is read directly here because a read through the client would convert the values
    // back and hide a wrong type. What the app sent as CloudTimestamp and DocumentReferenceValue
    // must be the cloud's own Timestamp and Reference here.
    EXPECT_TRUE(cloud::value::isTimestamp(kept.value("at")));
    EXPECT_EQ(kept.value("source").value<cloud::Reference>().path, "urunler/p1");
    const QVariantList list = kept.value("deep").toMap().value("list").toList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].value<cloud::Timestamp>(), (cloud::Timestamp{1, 123000}));
    EXPECT_TRUE(cloud::value::isReference(list[1].toMap().value("ref")));

    // And the app gets its own back, in reads, filters and cursors.
    const auto read = run(db.collection("urunler").doc("p2").get());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value->data.value("at"), stamp(2000));
    EXPECT_EQ(read.value->data.value("source"), ref);
    EXPECT_EQ(read.value->data.value("deep"), QVariant(nested));
    const Query mine = db.collection("urunler").where("uid", "==", kCompany);
    // The three documents carry the times 1000, 2000 and 3000. The strict comparison leaves out
    // p1, whose time equals the bound, so the filter value must have arrived as the same
    // timestamp.
    EXPECT_EQ(ids(*run(mine.where("at", ">", stamp(1000)).get()).value), QStringList({"p2", "p3"}));
    EXPECT_EQ(ids(*run(mine.where("source", "==", ref).get()).value), QStringList({"p1", "p2", "p3"}));
    // Newest first the order is p3, p2, p1, so starting after p2 leaves p1 alone. The cursor is
    // built from the snapshot read above, which means a timestamp has to travel inside the cursor
    // as well.
    const Query byTime = mine.orderBy("at", true);
    EXPECT_EQ(ids(*run(byTime.startAfterDocument(*read.value).get()).value), QStringList({"p1"}));
}

TEST_F(CloudDatabaseTest, ABatchIsAllOrNothingAndOverlappingIncrementsLoseNothing)
{
    ASSERT_TRUE(run(db.collection("urunler").doc("p1").set(product("869", 0))).ok());
    WriteBatch failing = db.batch();
    // The third write updates a document that does not exist, which is an error for an update. It
    // stands last so that two good writes come before it; the checks below show that neither the
    // line l1 nor the stock increase stayed.
    failing.set(db.collection("islemler").doc("l1"), {{"uid", kCompany}, {"barkod", "869"}, {"miktar", 1}})
        .update(db.collection("urunler").doc("p1"), {{"stok", FieldValue::increment(1)}})
        .update(db.collection("urunler").doc("missing"), {{"stok", FieldValue::increment(1)}});
    EXPECT_EQ(run(failing.commit()).code(), "not-found");
    EXPECT_FALSE(run(db.collection("islemler").doc("l1").get()).value->exists);
    EXPECT_EQ(run(db.collection("urunler").doc("p1").get()).value->data.value("stok"), QVariant(qint64(0)));

    // A write the rules refuse (another company's product) fails the batch too.
    WriteBatch refused = db.batch();
    refused.set(db.collection("islemler").doc("l2"), {{"uid", kCompany}, {"barkod", "869"}, {"miktar", 1}})
        .set(db.collection("urunler").doc("theirs"), product("1", 0, "adminB"));
    EXPECT_EQ(run(refused.commit()).code(), "permission-denied");
    EXPECT_FALSE(run(db.collection("islemler").doc("l2").get()).value->exists);

    // Two app instances signed in as two members post at once.
    store().set("users/staffA",
                {{"email", "s@alfa.test"}, {"role", "staff"}, {"companyId", kCompany}, {"isActive", true}},
                cloud::Actor::server());
    // The second instance has a user of its own from the same company. The stock is read through
    // the first instance at the end, so the expected total can be reached only if both work on the
    // same data.
    ASSERT_TRUE(run(CloudApp::initializeApp("Second", {{"projectId", "korvane-test"}})).ok());
    signIn("staffA", "s@alfa.test", "Second");
    constexpr int kEach = 40;
    int finished = 0, failed = 0;
    // A QCoro task starts running as soon as it is created, so the loops below send all 80 commits
    // without waiting for any to finish. The vector holds the tasks while the event loop completes
    // them.
    std::vector<QCoro::Task<void>> inFlight;
    for (int i = 0; i < kEach; ++i) {
        for (const CloudDatabase& who : {db, CloudDatabase::forApp("Second")}) {
            WriteBatch b = who.batch();
            b.update(who.collection("urunler").doc("p1"), {{"stok", FieldValue::increment(1)}})
                .set(who.collection("logs").doc(), {{"islem", "scan"}, {"uid", kCompany}});
            // The lambda captures nothing and takes everything as parameters on purpose. A
            // coroutine copies its parameters into its own frame, but captures stay in the lambda
            // object, which is a temporary here and is gone at the end of the statement, while the
            // commit is still waiting.
            auto task = [](WriteBatch batch, int* done, int* bad) -> QCoro::Task<void> {
                try {
                    co_await batch.commit();
                } catch (const CloudException&) {
                    ++*bad;
                }
                // Counted after a failure too, so the wait below ends as soon as all tasks are
                // through, and the failure count then tells what went wrong instead of a timeout
                // after 30 seconds.
                ++*done;
            }(b, &finished, &failed);
            inFlight.push_back(std::move(task));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return finished == 2 * kEach; }, 30000));
    EXPECT_EQ(failed, 0);
    // Forty rounds with two writers give 80 increments on a stock that began at 0. A read and a
    // write back in place of a true increment would lose some. Each batch also adds one log entry,
    // so the count on the next line must be 80 as well.
    EXPECT_EQ(run(db.collection("urunler").doc("p1").get()).value->data.value("stok"), QVariant(qint64(2 * kEach)));
    EXPECT_EQ(*run(db.collection("logs").where("uid", "==", kCompany).count()).value, 2 * kEach);
}

TEST_F(CloudDatabaseTest, EveryQueryShapeWorksThroughTheChannels)
{
    WriteBatch b = db.batch();
    b.set(db.collection("urunler").doc("a"), product("ABC1", 5))
        .set(db.collection("urunler").doc("b"), product("ABC2", 2.5))
        .set(db.collection("urunler").doc("c"), product("ABD", -1))
        .set(db.collection("urunler").doc("d"), product("abc", 0))
        .set(db.collection("urunler").doc("e"), {{"kod", "X"}, {"uid", kCompany}}); // no stock
    ASSERT_TRUE(run(b.commit()).ok());
    // The client may not write a product for adminB, so the server plants it on the next line. Its
    // code ABC3 lies within the prefix range below and its stock of 9 would change the sum, so a
    // query that lost its company filter would be noticed.
    ASSERT_TRUE(run(db.collection("urunler").doc("z").set(product("ABC3", 9, "adminB"))).code() == "permission-denied");
    store().set("urunler/z", product("ABC3", 9, "adminB"), cloud::Actor::server());

    const Query mine = db.collection("urunler").where("uid", "==", kCompany);
    struct Case {
        const char* name;
        Query query;
        QStringList expected;
    };
    // Codes sort by character, capitals before small letters: ABC1, ABC2, ABD, X, abc. U+F8FF
    // sorts after ordinary letters and digits, so the range from "ABC" to "ABC" plus that
    // character holds each code here that begins with ABC and leaves out ABD and abc. The filters
    // on stock compare 2 with 2.5 by value, and document e, which has no stock, drops out of any
    // filter or order on that field.
    const QList<Case> cases{
        {"equality", mine.where("kod", "==", "ABD"), {"c"}},
        {"in", mine.where("kod", "in", QVariantList{"abc", "ABC1", "nope"}), {"a", "d"}},
        {"not-in", mine.where("kod", "not-in", QVariantList{"ABD", "X"}), {"a", "b", "d"}},
        {"prefix range", mine.where("kod", ">=", "ABC").where("kod", "<=", QString("ABC") + QChar(0xF8FF)), {"a", "b"}},
        {"numbers compare across int and double", mine.where("stok", ">", 2).orderBy("stok"), {"b", "a"}},
        {"< and <=", mine.where("stok", "<", 2.5).where("stok", ">=", -1), {"c", "d"}},
        {"order desc leaves out documents without the field", mine.orderBy("stok", true), {"a", "b", "d", "c"}},
        {"limit", mine.orderBy("kod").limit(2), {"a", "b"}},
        {"default order by id", mine.limit(3), {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = run(c.query.get());
        ASSERT_TRUE(s.ok()) << s.error->text().toStdString();
        EXPECT_EQ(ids(*s.value), c.expected);
    }

    // Paging with a cursor, as the long reads do.
    QStringList paged;
    // Five documents in pages of two come as a, b, then c, d, then e. A page shorter than the
    // limit ends the loop; with an even number of documents one more, empty page would do it. The
    // break stands before the cursor is taken, so last() is not called on an empty list.
    Query page = mine.limit(2);
    for (;;) {
        const auto s = run(page.get());
        ASSERT_TRUE(s.ok());
        paged += ids(*s.value);
        if (s.value->size() < 2) break;
        // Each page starts again from the base query and takes the last document seen as its
        // cursor, so no cursor is laid on top of an older one.
        page = mine.limit(2).startAfterDocument(s.value->docs.last());
    }
    EXPECT_EQ(paged, (QStringList{"a", "b", "c", "d", "e"}));

    EXPECT_EQ(*run(mine.count()).value, 5);
    // 5 + 2.5 - 1 + 0 makes 6.5. Document e has no stock and adds nothing, though count() above
    // includes it, since it filters on the company alone.
    EXPECT_DOUBLE_EQ(*run(mine.sum("stok")).value, 6.5);
    EXPECT_EQ(run(db.collection("urunler").count()).code(), "permission-denied")
        << "another company's product is in it";
}

TEST_F(CloudDatabaseTest, BadRequestsAreRefusedAndTheHostKeepsAnswering)
{
    // 31 values and 501 writes are each one more than the limit, so a check that is off by one
    // would let them through. Both are built outside the table because its rows capture them by
    // reference and run later.
    QVariantList many;
    for (int i = 0; i < 31; ++i) many.append(i);
    WriteBatch huge = db.batch();
    for (int i = 0; i < 501; ++i) huge.set(db.collection("logs").doc(), {{"uid", kCompany}});

    struct Case {
        const char* name;
        // Each row boils its request down to an error code, so client calls with different result
        // types and raw channel calls can share one table.
        std::function<QString()> request;
        QString code;
    };
    // A document path has an even number of segments, collection and id in turn, so both three
    // segments and one are refused. The rows that use rawCall skip the client and show what the
    // host itself makes of such arguments; the others go through the client's own interface.
    const QList<Case> cases{
        {"empty id", [&] { return run(db.collection("urunler").doc("").get()).code(); }, "invalid-argument"},
        {"path with a slash in the id",
         [&] {
             return run(db.doc("urunler/a/b").set({{"x", 1}})).code();
         },
         "invalid-argument"},
        {"path of one segment", [&] { return run(db.doc("urunler").get()).code(); }, "invalid-argument"},
        {"dot-dot", [&] { return run(db.collection("..").doc("a").get()).code(); }, "invalid-argument"},
        {"in over 30 values", [&] { return run(db.collection("urunler").where("kod", "in", many).get()).code(); },
         "invalid-argument"},
        {"unknown operator", [&] { return run(db.collection("urunler").where("kod", "like", "a").get()).code(); },
         "invalid-argument"},
        {"batch over 500 writes", [&] { return run(huge.commit()).code(); }, "invalid-argument"},
        {"unsupported value",
         [&] {
             return run(db.collection("urunler").doc("p").set({{"d", QVariant::fromValue(QPointF(1, 2))}})).code();
         },
         "invalid-argument"},
        {"cursor from another collection",
         [&] {
             // The snapshot is put together by hand. It does have the field the query sorts by, so
             // the refusal can only come from its path, which lies in another collection.
             DocumentSnapshot other;
             other.path = "logs/x";
             other.data = {{"kod", "a"}};
             return run(db.collection("urunler").orderBy("kod").startAfterDocument(other).get()).code();
         },
         "invalid-argument"},
        {"an instance nobody initialised",
         [&] { return run(CloudDatabase::forApp("Nope").doc("urunler/a").get()).code(); }, "no-app"},
        {"arguments that are not a map",
         [&] { return rawCall(cloud_database_protocol::kDocumentGet, QVariantList{1}); }, "invalid-argument"},
        {"path that is not text",
         [&] {
             return rawCall(cloud_database_protocol::kDocumentGet, QVariantMap{{"path", 5}});
         },
         "invalid-argument"},
        {"writes that are not a list",
         [&] {
             return rawCall(cloud_database_protocol::kBatchCommit, QVariantMap{{"writes", "all"}});
         },
         "invalid-argument"},
        {"a write of an unknown type",
         [&] {
             // The path "a/b" is well formed, so the unknown type is all there is to object to.
             return rawCall(cloud_database_protocol::kBatchCommit,
                            QVariantMap{{"writes", QVariantList{QVariantMap{{"type", "upsert"}, {"path", "a/b"}}}}});
         },
         "invalid-argument"},
        {"a limit that is text",
         [&] {
             return rawCall(cloud_database_protocol::kQueryGet,
                            QVariantMap{{"query", QVariantMap{{"collection", "urunler"}, {"limit", "ten"}}}});
         },
         "invalid-argument"},
        {"an unknown method", [&] { return rawCall("Document#explode", QVariantMap{}); }, "unimplemented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request().toStdString(), c.code.toStdString());
    }
    // Undecodable bytes are answered too.
    bool answered = false;
    // These bytes are sent without being encoded as a method call. The flag is set only by a reply
    // that has content, so silence and an empty reply both fail the test.
    harness->appEnd().send(cloud_database_protocol::kChannel, QByteArray("\xff\x13garbage", 9),
                           [&](const QByteArray& reply) { answered = !reply.isEmpty(); });
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_TRUE(run(db.collection("urunler").doc("still").set(product("1", 1))).ok());
    // The oversized batch held 501 log entries. A count of zero shows that it was refused as a
    // whole and not cut down to its first 500.
    EXPECT_EQ(run(db.collection("logs").where("uid", "==", kCompany).count()).value, 0)
        << "nothing of the refused batch";

    // Signed out, the rules refuse company data.
    harness->state()->setCurrentUser(CloudApp::kDefaultApp, {});
    // The document exists, belongs to the company and was written a moment ago by the signed-in
    // user, so the missing sign-in is what brings the refusal.
    EXPECT_EQ(run(db.collection("urunler").doc("still").get()).code(), "permission-denied");
}

TEST_F(CloudDatabaseTest, ListenersDeliverSnapshotsAndChangesOnTheUiThread)
{
    const DocumentReference ref = db.collection("urunler").doc("p1");
    QList<DocumentSnapshot> first, second;
    // Set with |= in the callback, so one delivery on the wrong thread is remembered even if later
    // ones arrive on the right one.
    bool offUiThread = false;
    ListenerRegistration a = ref.snapshots([&](const DocumentSnapshot& s) {
        offUiThread |= QThread::currentThread() != qApp->thread();
        first.append(s);
    });
    // A second listener on the same document serves as the control. Once the first is removed, the
    // third snapshot arriving here proves that the change was sent out, and so that the first
    // one's silence means something.
    ListenerRegistration b = ref.snapshots([&](const DocumentSnapshot& s) { second.append(s); });
    ASSERT_TRUE(waitUntil([&] { return first.size() == 1 && second.size() == 1; }));
    // Nothing has been written to p1 yet. A listener first hears the current state, and for a
    // missing document that is a snapshot with exists set to false, not an error or silence.
    EXPECT_FALSE(first[0].exists);
    ASSERT_TRUE(run(ref.set(product("869", 1))).ok());
    ASSERT_TRUE(waitUntil([&] { return first.size() == 2 && second.size() == 2; }));
    EXPECT_EQ(first[1].data.value("stok"), QVariant(qint64(1)));

    a.remove();
    EXPECT_FALSE(a.active());
    ASSERT_TRUE(run(ref.update({{"stok", FieldValue::increment(1)}})).ok());
    ASSERT_TRUE(waitUntil([&] { return second.size() == 3; }));
    // Time for a stray delivery to arrive. Checking at once could pass only because the event had
    // not been handled yet.
    pumpFor(50);
    EXPECT_EQ(first.size(), 2) << "a removed listener hears nothing more";
    EXPECT_FALSE(offUiThread);
    EXPECT_EQ(second[2].data.value("stok"), QVariant(qint64(2)));

    // Query listener: change types and places.
    QList<QuerySnapshot> snaps;
    QList<CloudException> errors;
    ListenerRegistration q = db.collection("urunler")
                                 .where("uid", "==", kCompany)
                                 .orderBy("kod")
                                 .snapshots([&](const QuerySnapshot& s) { snaps.append(s); },
                                            [&](const CloudException& e) { errors.append(e); });
    ASSERT_TRUE(waitUntil([&] { return snaps.size() == 1; }));
    ASSERT_EQ(snaps[0].docChanges.size(), 1);
    EXPECT_EQ(snaps[0].docChanges[0].type, DocumentChange::Type::Added);

    // Turns each change into text of the form "type id old>new", where -1 stands for no place: a
    // document that has just come in has no old place, and one that has left has no new one.
    auto changesOf = [](const QuerySnapshot& s) {
        QStringList out;
        for (const DocumentChange& c : s.docChanges)
            out.append(QStringLiteral("%1 %2 %3>%4")
                           .arg(c.type == DocumentChange::Type::Added      ? "added"
                                : c.type == DocumentChange::Type::Modified ? "modified"
                                                                           : "removed",
                                c.doc.id)
                           .arg(c.oldIndex)
                           .arg(c.newIndex));
        return out;
    };
    struct Step {
        const char* name;
        std::function<QCoro::Task<void>()> write;
        QStringList expected;
    };
    // The listener sorts by code, and "800" comes before "869". So p0 enters at place 0 and pushes
    // p1 to place 1, which is why the next step reads "modified p1 1>1". The shift of p1 alone is
    // not reported as a change. The steps depend on this order.
    const QList<Step> steps{
        {"added before it",
         [&] { return db.collection("urunler").doc("p0").set(product("800", 0)); },
         {"added p0 -1>0"}},
        {"modified",
         [&] {
             return ref.update({{"ad", "Vida"}});
         },
         {"modified p1 1>1"}},
        {"removed", [&] { return db.collection("urunler").doc("p0").remove(); }, {"removed p0 0>-1"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Taken before the write, so that the wait below is for exactly one more snapshot. A write
        // that gave none would time out there.
        const int before = int(snaps.size());
        ASSERT_TRUE(run(s.write()).ok());
        ASSERT_TRUE(waitUntil([&] { return snaps.size() == before + 1; }));
        EXPECT_EQ(changesOf(snaps.last()), s.expected);
    }
    EXPECT_TRUE(errors.isEmpty());

    // A listener the rules refuse hears one error.
    QList<CloudException> refused;
    // The query has no company filter, and the collection also holds the administrator of the
    // other company. The rules refuse it, and the refusal has to arrive through the error callback
    // because opening a listener returns only a registration.
    ListenerRegistration all = db.collection("users").snapshots([](const QuerySnapshot&) {},
                                                                [&](const CloudException& e) { refused.append(e); });
    ASSERT_TRUE(waitUntil([&] { return refused.size() == 1; }));
    EXPECT_EQ(refused[0].code(), "permission-denied");
    EXPECT_EQ(refused[0].plugin(), "cloud_firestore");

    // Removed before its channel was even known: nothing is delivered.
    int late = 0;
    {
        // The registration goes out of scope at the closing brace, and its destructor removes the
        // listener before the event loop has run. It follows that code must keep the registration
        // for as long as it wants to hear changes.
        ListenerRegistration gone = ref.snapshots([&](const DocumentSnapshot&) { ++late; });
    }
    ASSERT_TRUE(run(ref.update({{"stok", 10}})).ok());
    pumpFor(100);
    EXPECT_EQ(late, 0);
}

TEST_F(CloudDatabaseTest, SummariesFollowScansAndARebuildRequest)
{
    QList<QuerySnapshot> snaps;
    ListenerRegistration reg = db.collection("evraklar")
                                   .where("uid", "==", kCompany)
                                   .orderBy("sonTarih", true)
                                   .snapshots([&](const QuerySnapshot& s) { snaps.append(s); });
    ASSERT_TRUE(waitUntil([&] { return snaps.size() == 1; }));
    EXPECT_TRUE(snaps[0].empty());

    // Scan-shaped batches: a line added, then its quantity raised, each with
    // the product's stock and a log entry.
    auto scan = [&](const QString& lineId, bool existing, const QString& tarih) {
        WriteBatch b = db.batch();
        const DocumentReference lineRef = db.collection("islemler").doc(lineId);
        if (existing)
            b.update(lineRef, {{"miktar", FieldValue::increment(1)}, {"tarih", tarih}});
        else
            b.set(lineRef, {{"barkod", "869"},
                            {"urun", "Vida"},
                            {"islem", "type_purchase"},
                            {"evrak", "D1"},
                            {"depo", "MERKEZ"},
                            {"miktar", 1},
                            {"tarih", tarih},
                            {"uid", kCompany},
                            {"kaydeden", kEmail}});
        // The merge with an increment works whether or not the product exists: the first scan
        // creates p1 with a stock of 1 and the second raises it to 2, so the caller need not read
        // it first.
        b.set(db.collection("urunler").doc("p1"),
              {{"kod", "869"}, {"uid", kCompany}, {"stok", FieldValue::increment(1)}}, SetOptions::merge());
        b.set(db.collection("logs").doc(),
              {{"islem", "Barkod Okutma"}, {"uid", kCompany}, {"kullanici", "User"}, {"zaman", tarih}});
        return run(b.commit());
    };
    ASSERT_TRUE(scan("l1", false, "2024-05-01T10:00:00.000").ok());
    ASSERT_TRUE(waitUntil([&] { return !snaps.last().empty(); }));
    ASSERT_TRUE(scan("l1", true, "2024-05-01T10:05:00.000").ok());
    // value(0) gives an empty snapshot when the list has no entry, so the condition can be tried
    // again and again while the summary is on its way. There is one line with a quantity raised
    // from 1 to 2, so the count follows the quantity and not the number of lines.
    ASSERT_TRUE(waitUntil([&] { return snaps.last().docs.value(0).data.value("count") == QVariant(qint64(2)); }));
    const DocumentSnapshot s = snaps.last().docs[0];
    // The whole map is compared, so the test also fails when a summary gains a field. The product,
    // barcode and warehouse of the line are not carried over, and the time is that of the second
    // scan.
    EXPECT_EQ(s.data, (QVariantMap{{"uid", kCompany},
                                   {"kaydeden", kEmail},
                                   {"evrak", "D1"},
                                   {"islem", "type_purchase"},
                                   {"count", qint64(2)},
                                   {"sonTarih", "2024-05-01T10:05:00.000"}}));
    EXPECT_EQ(run(db.collection("urunler").doc("p1").get()).value->data.value("stok"), QVariant(qint64(2)));
    EXPECT_EQ(run(db.collection("evraklar").doc(s.id).set({{"count", 0}})).code(), "permission-denied")
        << "only the server writes summaries";

    // Deleting the line removes its summary.
    ASSERT_TRUE(run(db.collection("islemler").doc("l1").remove()).ok());
    ASSERT_TRUE(waitUntil([&] { return snaps.last().empty(); }));
    EXPECT_EQ(snaps.last().docChanges.value(0).type, DocumentChange::Type::Removed);

    // A rebuild request through the client, followed until the job answers.
    ASSERT_TRUE(scan("l2", false, "2024-05-02T09:00:00.000").ok());
    ASSERT_TRUE(waitUntil([&] { return snaps.last().size() == 1; }));
    // The line l2 stays while its summary is taken away behind the client's back. Nothing changes
    // in the lines after this, so the summary can return only through the rebuild asked for below.
    store().remove("evraklar/" + snaps.last().docs[0].id, cloud::Actor::server()); // a lost summary
    ASSERT_TRUE(waitUntil([&] { return snaps.last().empty(); }));
    const auto request = run(db.collection("migration_requests")
                                 .add({{"companyId", kCompany},
                                       {"requestedBy", kEmail},
                                       {"status", "pending"},
                                       {"createdAt", FieldValue::serverTimestamp()}}));
    ASSERT_TRUE(request.ok()) << request.error->text().toStdString();
    QStringList statuses;
    DocumentSnapshot last;
    ListenerRegistration follow = request.value->snapshots([&](const DocumentSnapshot& d) {
        statuses.append(d.data.value("status").toString());
        last = d;
    });
    // Waiting for "failed" as well ends the wait quickly when the job goes wrong, and the next
    // check then names the status. Statuses in between are collected but not required, since the
    // listener may open after some of them have passed.
    ASSERT_TRUE(waitUntil([&] { return statuses.contains("completed") || statuses.contains("failed"); }));
    EXPECT_EQ(last.data.value("status"), "completed");
    // l1 was deleted earlier, so l2 is the only line left to scan and it yields one summary.
    EXPECT_EQ(last.data.value("scannedCount"), QVariant(qint64(1)));
    EXPECT_EQ(last.data.value("summaryCount"), QVariant(qint64(1)));
    ASSERT_TRUE(waitUntil([&] { return snaps.last().size() == 1; }));
    EXPECT_EQ(snaps.last().docs[0].data.value("sonTarih"), "2024-05-02T09:00:00.000");
}

TEST_F(CloudDatabaseTest, UpdateTimesAndPreconditionsCrossTheChannels)
{
    ASSERT_TRUE(run(db.collection("urunler").doc("p1").set(product("869", 5))).ok());
    const DocumentSnapshot read = *run(db.collection("urunler").doc("p1").get()).value;
    ASSERT_TRUE(read.updateTime.has_value());
    // The client and the store use different timestamp types, so both are turned into microseconds
    // for the comparison. The time must be the one the store keeps, because preconditions are
    // checked against it.
    EXPECT_EQ(read.updateTime->toMicroseconds(),
              store().get("urunler/p1", cloud::Actor::server()).updateTime->toMicroseconds());
    EXPECT_FALSE(run(db.collection("urunler").doc("none").get()).value->updateTime.has_value());
    const QuerySnapshot found = *run(db.collection("urunler").where("uid", "==", kCompany).get()).value;
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.docs[0].updateTime, read.updateTime);

    QList<DocumentSnapshot> seen;
    ListenerRegistration reg =
        db.collection("urunler").where("uid", "==", kCompany).snapshots([&](const QuerySnapshot& s) {
            seen.append(s.docs.value(0));
        });
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0].updateTime, read.updateTime);

    // A write conditioned on the time read goes through once; the second
    // time the document has changed since.
    const DocumentReference p1 = db.collection("urunler").doc("p1");
    WriteBatch first = db.batch();
    // The time read above still holds, so this write goes through and gives p1 a new one. The old
    // time is kept on purpose and used again for the stale batch.
    first.update(p1, {{"stok", 6}}, Precondition::updatedAt(*read.updateTime));
    ASSERT_TRUE(run(first.commit()).ok());
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_LT(*read.updateTime, *seen[1].updateTime) << "the change event carries the new time";
    WriteBatch stale = db.batch();
    stale.set(db.collection("logs").doc(), {{"islem", "x"}, {"uid", kCompany}})
        .update(p1, {{"stok", 0}}, Precondition::updatedAt(*read.updateTime));
    EXPECT_EQ(run(stale.commit()).code(), "failed-precondition");
    EXPECT_EQ(run(p1.get()).value->data.value("stok"), QVariant(qint64(6)));
    WriteBatch checks = db.batch();
    // A verify changes nothing; it only makes the batch depend on p1 being unchanged. It uses the
    // time from the second snapshot, which still holds because the stale batch was refused whole
    // and left p1 alone.
    checks.verify(p1, Precondition::updatedAt(*seen[1].updateTime))
        .create(db.collection("urunler").doc("p2"), product("870", 0));
    EXPECT_TRUE(run(checks.commit()).ok());
    WriteBatch absent = db.batch();
    // p2 was created by the batch just before, so the demand that it be missing fails. The code is
    // "already-exists", as for a create, and not the "failed-precondition" that a wrong update
    // time gives.
    absent.set(db.collection("urunler").doc("p2"), product("870", 1), {}, Precondition::existing(false));
    EXPECT_EQ(run(absent.commit()).code(), "already-exists");

    // Malformed preconditions from a crafted client.
    using namespace cloud_database_protocol;
    const auto commitRaw = [&](const QVariantMap& write) {
        return rawCall(kBatchCommit, QVariantMap{{kWrites, QVariantList{write}}});
    };
    // A complete and valid update, from which each variant below departs in one point, so a
    // refusal can be traced to the precondition alone.
    const QVariantMap update{{kType, kWriteUpdate}, {kPath, "urunler/p1"}, {kData, QVariantMap{{"stok", 1}}}};
    QVariantMap both = update;
    // Either condition may be given, but not both. The time is also out of date by now, so the
    // code "invalid-argument" shows that the form of the request is judged before its conditions.
    both.insert(kPrecondition, QVariantMap{{kExists, true}, {kUpdateTime, QVariant::fromValue(*read.updateTime)}});
    QVariantMap textTime = update;
    textTime.insert(kPrecondition, QVariantMap{{kUpdateTime, "2024-01-01"}});
    QVariantMap notMap = update;
    notMap.insert(kPrecondition, "exists");
    EXPECT_EQ(commitRaw(both), "invalid-argument");
    EXPECT_EQ(commitRaw(textTime), "invalid-argument");
    EXPECT_EQ(commitRaw(notMap), "invalid-argument");
    EXPECT_EQ(commitRaw({{kType, kWriteVerify}, {kPath, "urunler/p1"}}), "invalid-argument");
    // A verify is a read: another company's document is not the caller's to probe.
    store().set("urunler/pB", product("871", 1, "adminB"), cloud::Actor::server());
    // pB does exist, so the condition itself would hold. An answer of success or of a failed
    // condition would tell the caller whether the document is there; the refusal gives neither
    // away.
    EXPECT_EQ(commitRaw({{kType, kWriteVerify}, {kPath, "urunler/pB"}, {kPrecondition, QVariantMap{{kExists, true}}}}),
              "permission-denied");
    EXPECT_EQ(run(p1.get()).value->data.value("stok"), QVariant(qint64(6)));
}

TEST_F(CloudDatabaseTest, OverlappingTransactionsBothCount)
{
    ASSERT_TRUE(run(db.collection("urunler").doc("p1").set(product("869", 10))).ok());
    // The second instance takes over the options of the default app and signs in the same user,
    // like one person with two devices.
    ASSERT_TRUE(run(CloudApp::initializeApp("SecondDevice", CloudApp::options(CloudApp::kDefaultApp))).ok());
    signIn(kCompany, kEmail, "SecondDevice");
    const CloudDatabase other = CloudDatabase::forApp("SecondDevice");
    const DocumentReference here = db.collection("urunler").doc("p1");
    const DocumentReference there = other.collection("urunler").doc("p1");

    // Each adds to the stock it read. The second device's whole transaction
    // lands between this one's read and its commit.
    int attemptsHere = 0, attemptsThere = 0;
    const auto addThere = [&](qint64 n) {
        // n is captured by value because it is a parameter of addThere, which returns before the
        // transaction has finished; a reference to it would dangle. The other names belong to the
        // test body and outlive the task.
        return other.runTransaction([&, n](Transaction& t) -> QCoro::Task<void> {
            ++attemptsThere;
            const DocumentSnapshot p = co_await t.get(there);
            t.update(there, {{"stok", p.get("stok").toLongLong() + n}});
        });
    };
    const auto done = run(db.runTransaction([&](Transaction& t) -> QCoro::Task<void> {
        ++attemptsHere;
        const DocumentSnapshot p = co_await t.get(here);
        // The first attempt reads 10, and the other device then makes it 15. The commit finds p1
        // changed, so the function runs again, reads 15 and writes 16; without the check it would
        // have written 11 and lost the other device's 5. Only the first attempt starts the other
        // transaction, so the second can succeed.
        if (attemptsHere == 1) co_await addThere(5);
        t.update(here, {{"stok", p.get("stok").toLongLong() + 1}});
    }));
    ASSERT_TRUE(done.ok()) << done.error->text().toStdString();
    EXPECT_EQ(attemptsHere, 2);
    EXPECT_EQ(attemptsThere, 1);
    EXPECT_EQ(run(here.get()).value->data.value("stok"), QVariant(qint64(16)));

    // A document only read is checked too, and one read as missing must
    // still be missing.
    attemptsHere = 0;
    ASSERT_TRUE(
        run(db.runTransaction([&](Transaction& t) -> QCoro::Task<void> {
            ++attemptsHere;
            const DocumentSnapshot p = co_await t.get(here);
            const DocumentSnapshot none = co_await t.get(db.collection("urunler").doc("p9"));
            // Three attempts are needed. The first reads 16, and p1 then moves to 17. The second
            // reads 17 and finds p9 missing, but p9 is created before its commit. The third sees
            // 17 and an existing p9, and nothing disturbs it. The transaction writes only the log
            // entry, so both conflicts come from documents it merely read.
            if (attemptsHere == 1) co_await addThere(1);
            if (attemptsHere == 2) co_await other.collection("urunler").doc("p9").set(product("879", 0));
            t.set(db.collection("logs").doc("copy"), {{"uid", kCompany}, {"stok", p.get("stok")}, {"p9", none.exists}});
        })).ok());
    EXPECT_EQ(attemptsHere, 3);
    EXPECT_EQ(run(db.collection("logs").doc("copy").get()).value->data,
              (QVariantMap{{"uid", kCompany}, {"stok", qint64(17)}, {"p9", true}}));
    run(CloudApp::deleteApp("SecondDevice"));
}

TEST_F(CloudDatabaseTest, ATransactionEndsAbortedOrWithItsOwnFailure)
{
    ASSERT_TRUE(run(db.collection("urunler").doc("p1").set(product("869", 0))).ok());
    const DocumentReference p1 = db.collection("urunler").doc("p1");
    // Someone else writes the document before every commit: five attempts,
    // then "aborted", and none of its writes stays.
    int attempts = 0;
    const auto contended = run(db.runTransaction([&](Transaction& t) -> QCoro::Task<void> {
        ++attempts;
        co_await t.get(p1);
        // The store is changed directly, between this attempt's read and its commit, so every
        // attempt meets a conflict. Each adds 1 to a stock of 0, so the final 5 both counts the
        // attempts and shows that the -100 never landed.
        store().update("urunler/p1", {{"stok", cloud::value::increment(qint64(1))}}, cloud::Actor::server());
        t.update(p1, {{"stok", -100}});
        t.set(db.collection("logs").doc("t"), {{"uid", kCompany}});
    }));
    EXPECT_EQ(contended.code(), "aborted");
    EXPECT_EQ(attempts, CloudDatabase::kMaxTransactionAttempts);
    EXPECT_EQ(run(p1.get()).value->data.value("stok"), QVariant(qint64(5)));
    EXPECT_FALSE(run(db.collection("logs").doc("t").get()).value->exists);

    // The function's own failure ends it at once, and so does a failure of
    // the commit that is no conflict.
    attempts = 0;
    const auto refused = run(db.runTransaction([&](Transaction& t) -> QCoro::Task<void> {
        ++attempts;
        co_await t.get(p1);
        throw CloudException("test", "not-found", "gone");
    }));
    EXPECT_EQ(refused.code(), "not-found");
    attempts = 0;
    // The function finishes without an error here, and the rules refuse the write at commit. A
    // retry could not change that, so one attempt is all there may be; only a conflict is worth
    // repeating.
    const auto denied = run(db.runTransaction([&](Transaction& t) -> QCoro::Task<void> {
        ++attempts;
        co_await t.get(p1);
        t.set(db.collection("urunler").doc("foreign"), product("1", 1, "adminB"));
    }));
    EXPECT_EQ(denied.code(), "permission-denied");
    EXPECT_EQ(attempts, 1);

    // Reads come before writes.
    const auto late = run(db.runTransaction([&](Transaction& t) -> QCoro::Task<void> {
        // The update is only noted until the commit, so a read after it could not reflect it. The
        // read is refused, the failure ends the transaction, and the stock below stays at 5
        // because the noted write is dropped.
        t.update(p1, {{"stok", 1}});
        co_await t.get(p1);
    }));
    EXPECT_EQ(late.code(), "invalid-argument");
    EXPECT_EQ(run(p1.get()).value->data.value("stok"), QVariant(qint64(5)));
}

TEST_F(CloudDatabaseTest, ListenersEndWhenTheSignInTheyWereOpenedUnderEnds)
{
    // Real sign-ins this time: one account on this device and a second one.
    harness->state()->setCurrentUser(CloudApp::kDefaultApp, {});
    const auto created = run(CloudAuth::instance().createUserWithEmailAndPassword("c@gama.test", "secret123"));
    ASSERT_TRUE(created.ok());
    const QString uid = created.value->uid;
    // The rules look up role and company in the user document, and creating an account does not
    // give it these values, so the server writes them. As with the fixture's administrator, the
    // company id is the user's own uid.
    store().set("users/" + uid, {{"role", "admin"}, {"companyId", uid}, {"isActive", true}}, cloud::Actor::server());
    for (const char* app : {"SecondDevice", "Anonymous"})
        ASSERT_TRUE(run(CloudApp::initializeApp(app, CloudApp::options(CloudApp::kDefaultApp))).ok());
    ASSERT_TRUE(run(CloudAuth::forApp("SecondDevice").signInWithEmailAndPassword("c@gama.test", "secret123")).ok());

    // The callbacks hold a reference to the follower, so it must stay where it is while the
    // listener is open. The registration is the last member and is therefore destroyed first,
    // before the counter and the list that the callbacks write to.
    struct Follower {
        int snapshots = 0;
        QStringList errors;
        ListenerRegistration reg;
    };
    const auto follow = [&](const CloudDatabase& on, Follower& f) {
        f.reg = on.collection("urunler")
                    .where("uid", "==", uid)
                    .snapshots([&f](const QuerySnapshot&) { ++f.snapshots; },
                               [&f](const CloudException& e) { f.errors << e.code(); });
    };
    Follower here, there, anonymous;
    follow(db, here);
    follow(CloudDatabase::forApp("SecondDevice"), there);
    // Opened signed out (the version check before sign-in): no sign-in to lose.
    anonymous.reg = CloudDatabase::forApp("Anonymous")
                        .collection("app_config")
                        .doc("version_control")
                        .snapshots([&](const DocumentSnapshot&) { ++anonymous.snapshots; },
                                   [&](const CloudException& e) { anonymous.errors << e.code(); });
    // All three streams must have delivered once before any sign-in ends. Otherwise an error could
    // come from opening the stream and not from losing the sign-in.
    ASSERT_TRUE(waitUntil([&] { return here.snapshots && there.snapshots && anonymous.snapshots; }));

    // A password change here ends the other device's sign-in and its stream.
    ASSERT_TRUE(run(CloudAuth::instance().updatePassword("secret456")).ok());
    ASSERT_TRUE(waitUntil([&] { return !there.errors.isEmpty(); }));
    EXPECT_EQ(there.errors, QStringList{"unauthenticated"});
    // A change that both followers would have heard before. It reaches this device, whose sign-in
    // survives its own password change, while the other stays at one snapshot, so that stream has
    // really ended and has not just reported an error.
    store().set("urunler/p1", product("869", 1, uid), cloud::Actor::server());
    ASSERT_TRUE(waitUntil([&] { return here.snapshots == 2; }));
    EXPECT_TRUE(here.errors.isEmpty());
    EXPECT_EQ(there.snapshots, 1);

    // Signing out ends this device's streams.
    ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());
    ASSERT_TRUE(waitUntil([&] { return !here.errors.isEmpty(); }));
    EXPECT_EQ(here.errors, QStringList{"unauthenticated"});

    // So does deleting the account, for a stream opened after a new sign-in.
    ASSERT_TRUE(run(CloudAuth::instance().signInWithEmailAndPassword("c@gama.test", "secret456")).ok());
    // The earlier follower's stream ended with the sign-out and a new sign-in does not bring it
    // back, so a listener has to be opened afresh.
    Follower again;
    follow(db, again);
    ASSERT_TRUE(waitUntil([&] { return again.snapshots == 1; }));
    ASSERT_TRUE(run(CloudAuth::instance().deleteCurrentUser()).ok());
    ASSERT_TRUE(waitUntil([&] { return !again.errors.isEmpty(); }));
    EXPECT_EQ(again.errors, QStringList{"unauthenticated"});

    // The first snapshot showed this document as missing; writing it now gives the second. The
    // stream opened without a sign-in has thus outlived the password change, the sign-out and the
    // deleted account.
    store().set("app_config/version_control", {{"min_version", "1.0.0"}}, cloud::Actor::server());
    ASSERT_TRUE(waitUntil([&] { return anonymous.snapshots == 2; }));
    EXPECT_TRUE(anonymous.errors.isEmpty());
    for (const char* app : {"SecondDevice", "Anonymous"}) run(CloudApp::deleteApp(app));
}
