// The `evraklar` summaries that follow the `islemler` lines, their rebuild,
// and the migration request job that runs the rebuild for a company.

#include <QDir>

#include "cloud/document_summaries.h"
#include "cloud/local_cloud.h"
#include "store_fixture.h"
#include "support/wait.h"

using namespace store_testing;
using cloud::FilterOp;
using cloud::Write;
using cloud::WriteKind;

namespace {

QVariantMap line(const QString& uid, const QString& evrak, const QString& kaydeden, const QVariant& miktar,
                 const QString& tarih, const QString& islem = "type_purchase")
{
    QVariantMap m{{"uid", uid},     {"evrak", evrak},  {"islem", islem},  {"kaydeden", kaydeden},
                  {"tarih", tarih}, {"barkod", "869"}, {"depo", "MERKEZ"}};
    if (miktar.isValid()) m.insert("miktar", miktar);
    return m;
}

QVariantMap summary(const QString& uid, const QString& evrak, const QString& kaydeden, const QVariant& count,
                    const QString& sonTarih, const QString& islem = "type_purchase")
{
    return {{"uid", uid},           {"evrak", evrak}, {"islem", islem},
            {"kaydeden", kaydeden}, {"count", count}, {"sonTarih", sonTarih}};
}

QString sid(const QVariantMap& s)
{
    return cloud::summaries::summaryId(s.value("uid").toString(), s.value("evrak").toString(),
                                       s.value("islem").toString(), s.value("kaydeden").toString());
}

const QString T1 = "2024-05-01T09:00:00.000";
const QString T2 = "2024-05-01T10:00:00.000";
const QString T3 = "2024-05-01T11:00:00.000";

// A store carrying the summaries hook, as the local cloud registers it.
class SummaryTest : public StoreTest {
protected:
    SummaryTest() { store().addCommitHook(cloud::summaries::makeHook()); }

    // Every summary of a company, by id.
    QMap<QString, QVariantMap> summaries(const QString& uid)
    {
        QMap<QString, QVariantMap> out;
        for (const cloud::Document& d :
             store().query(where(collection("evraklar"), "uid", FilterOp::Equal, uid), kServer))
            out.insert(d.id, d.data);
        return out;
    }
    static QMap<QString, QVariantMap> byId(const QList<QVariantMap>& list)
    {
        QMap<QString, QVariantMap> out;
        for (const QVariantMap& s : list) out.insert(sid(s), s);
        return out;
    }
};

} // namespace

TEST(SummaryIdTest, IsUrlSafeBase64OfTheKeyJoinedByNul)
{
    EXPECT_EQ(cloud::summaries::summaryId("c1", "E1", "type_purchase", "a@x.test"),
              "YzEARTEAdHlwZV9wdXJjaGFzZQBhQHgudGVzdA==");
    // Parts cannot run into each other.
    EXPECT_NE(cloud::summaries::summaryId("c1", "E1", "x", ""), cloud::summaries::summaryId("c1", "E", "1x", ""));
    EXPECT_FALSE(cloud::summaries::summaryId("ü/+", "?", "ş", "ı").contains('/'));
}

TEST_F(SummaryTest, SummariesFollowEveryChangeOfTheLines)
{
    const QString a = "a@x.test";
    struct Step {
        const char* name;
        QList<Write> batch;
        QList<QVariantMap> expected; // all of company c1
    };
    const QList<Step> steps{
        {"first line",
         {{WriteKind::Set, "islemler/l1", line("c1", "E1", a, 1, T1), false}},
         {summary("c1", "E1", a, qint64(1), T1)}},
        {"a line without quantity counts one and is newer",
         {{WriteKind::Set, "islemler/l2", line("c1", "E1", a, QVariant(), T3), false}},
         {summary("c1", "E1", a, qint64(2), T3)}},
        {"a real quantity makes the count real",
         {{WriteKind::Set, "islemler/l3", line("c1", "E1", a, 2.5, T2), false}},
         {summary("c1", "E1", a, 4.5, T3)}},
        {"an increment of a line's quantity",
         {{WriteKind::Update, "islemler/l1", {{"miktar", cloud::value::increment(qint64(1))}}, false}},
         {summary("c1", "E1", a, 5.5, T3)}},
        {"removing the newest line brings the date back",
         {{WriteKind::Delete, "islemler/l2", {}, false}},
         {summary("c1", "E1", a, 4.5, T2)}},
        {"a line moving to another document",
         {{WriteKind::Update, "islemler/l3", {{"evrak", "E2"}}, false}},
         {summary("c1", "E1", a, qint64(2), T1), summary("c1", "E2", a, 2.5, T2)}},
        {"another recorder and type get their own summaries",
         {{WriteKind::Set, "islemler/l4", line("c1", "E1", "b@x.test", 1, T2), false},
          {WriteKind::Set, "islemler/l5", line("c1", "E1", a, 1, T3, "type_shipment"), false}},
         {summary("c1", "E1", a, qint64(2), T1), summary("c1", "E2", a, 2.5, T2),
          summary("c1", "E1", "b@x.test", qint64(1), T2), summary("c1", "E1", a, qint64(1), T3, "type_shipment")}},
        {"a summary goes with its last line",
         {{WriteKind::Delete, "islemler/l1", {}, false}},
         {summary("c1", "E2", a, 2.5, T2), summary("c1", "E1", "b@x.test", qint64(1), T2),
          summary("c1", "E1", a, qint64(1), T3, "type_shipment")}},
        {"a whole document deleted in one batch",
         {{WriteKind::Delete, "islemler/l4", {}, false},
          {WriteKind::Delete, "islemler/l5", {}, false},
          {WriteKind::Delete, "islemler/l3", {}, false}},
         {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        store().commit(s.batch, kServer);
        EXPECT_EQ(summaries("c1"), byId(s.expected));
    }
}

TEST_F(SummaryTest, ARebuildRestoresTheSummariesOfOneCompany)
{
    const QString a = "a@x.test";
    QList<Write> batch;
    for (int i = 0; i < 30; ++i)
        batch.append({WriteKind::Set, QStringLiteral("islemler/c1-%1").arg(i),
                      line("c1", i % 3 == 0 ? "E1" : "E2", a, 1, i % 2 ? T1 : T2), false});
    batch.append({WriteKind::Set, "islemler/c2-1", line("c2", "E1", a, 3, T3), false});
    store().commit(batch, kServer);
    const auto c1 = summaries("c1");
    const auto c2 = summaries("c2");
    ASSERT_EQ(c1, byId({summary("c1", "E1", a, qint64(10), T2), summary("c1", "E2", a, qint64(20), T2)}));

    // Damage: a summary lost, one wrong, one with no lines at all.
    store().remove("evraklar/" + c1.firstKey(), kServer);
    store().set("evraklar/" + c1.lastKey(), summary("c1", "E2", a, qint64(999), T3), kServer);
    store().set("evraklar/orphan", summary("c1", "E9", a, qint64(4), T1), kServer);

    const auto result = cloud::summaries::rebuild(store(), "c1");
    EXPECT_EQ(result.scanned, 30);
    EXPECT_EQ(result.summaries, 2);
    EXPECT_EQ(summaries("c1"), c1);
    EXPECT_EQ(summaries("c2"), c2);

    // The upkeep goes on from the rebuilt totals.
    store().commit({{WriteKind::Set, "islemler/c1-new", line("c1", "E1", a, 1, T3), false},
                    {WriteKind::Delete, "islemler/c1-1", {}, false}},
                   kServer);
    EXPECT_EQ(summaries("c1"), byId({summary("c1", "E1", a, qint64(11), T3), summary("c1", "E2", a, qint64(19), T2)}));
}

namespace {

QVariant statusOf(cloud::DocumentStore& store, const QString& path)
{
    return store.get(path, kServer).data.value("status");
}

} // namespace

TEST(MigrationRequestJobTest, RequestsAreAnsweredAndKept)
{
    QTemporaryDir dir;
    {
        // A request left running when the cloud last stopped.
        auto store = cloud::DocumentStore::open(dir.filePath("store.db"));
        ASSERT_TRUE(store);
        store->addCommitHook(cloud::summaries::makeHook());
        store->commit(
            {{WriteKind::Set, "islemler/l1", line("c1", "E1", "a@x.test", 2, T1), false},
             {WriteKind::Set, "islemler/l2", line("c1", "E2", "a@x.test", 1, T2), false},
             {WriteKind::Set, "migration_requests/left", {{"companyId", "c1"}, {"status", "running"}}, false}},
            kServer);
        store->remove("evraklar/" + cloud::summaries::summaryId("c1", "E1", "type_purchase", "a@x.test"), kServer);
    }
    QString error;
    auto cloudInstance = cloud::LocalCloud::open(dir.path(), &error);
    ASSERT_TRUE(cloudInstance) << error.toStdString();
    cloud::DocumentStore& store = cloudInstance->store();

    ASSERT_TRUE(testing_support::waitUntil([&] { return statusOf(store, "migration_requests/left") == "completed"; }));
    EXPECT_EQ(store.count(collection("evraklar"), kServer), 2);

    struct Case {
        const char* name;
        QVariantMap request;
        QVariantMap expected; // fields after the job answered
    };
    const QList<Case> cases{
        {"a company's rebuild",
         {{"companyId", "c1"},
          {"requestedBy", "a@x.test"},
          {"status", "pending"},
          {"createdAt", cloud::value::serverTimestamp()}},
         {{"status", "completed"},
          {"scannedCount", qint64(2)},
          {"summaryCount", qint64(2)},
          {"requestedBy", "a@x.test"}}},
        {"a company without lines",
         {{"companyId", "empty"}, {"status", "pending"}},
         {{"status", "completed"}, {"scannedCount", qint64(0)}, {"summaryCount", qint64(0)}}},
        {"no company",
         {{"requestedBy", ""}, {"status", "pending"}},
         {{"status", "failed"}, {"errorMessage", "companyId is missing"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = store.add("migration_requests", c.request, kServer);
        const QString path = "migration_requests/" + id;
        ASSERT_TRUE(testing_support::waitUntil([&] {
            const QVariant s = statusOf(store, path);
            return s == "completed" || s == "failed";
        }));
        const QVariantMap stored = store.get(path, kServer).data;
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(stored.value(it.key()), it.value()) << it.key().toStdString();
        EXPECT_TRUE(stored.contains("progressMsg"));
    }
    // Answered requests are left alone, and none is ever deleted.
    EXPECT_EQ(store.count(collection("migration_requests"), kServer), 4);
    store.set("migration_requests/done", {{"companyId", "c1"}, {"status", "completed"}}, kServer);
    testing_support::pumpFor(200);
    EXPECT_EQ(store.get("migration_requests/done", kServer).data,
              (QVariantMap{{"companyId", "c1"}, {"status", "completed"}}));
}
