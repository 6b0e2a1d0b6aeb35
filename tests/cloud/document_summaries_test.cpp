// The `evraklar` summaries that follow the `islemler` lines, their rebuild,
// and the migration request job that runs the rebuild for a company.

#include <QDir>
#include <QRandomGenerator>
#include <sqlite3.h>

#include "cloud/document_summaries.h"
#include "cloud/local_cloud.h"
#include "store_fixture.h"
#include "support/captured_log.h"
#include "support/wait.h"

using namespace store_testing;
using cloud::FilterOp;
using cloud::Write;
using cloud::WriteKind;

namespace {

// Builds the fields of one islemler line. uid, evrak, islem and kaydeden together decide which
// summary the line counts in; miktar and tarih feed that summary's count and sonTarih. barkod and
// depo are fixed filler that no expected summary carries.
QVariantMap line(const QString& uid, const QString& evrak, const QString& kaydeden, const QVariant& miktar,
                 const QString& tarih, const QString& islem = "type_purchase")
{
    QVariantMap m{{"uid", uid},     {"evrak", evrak},  {"islem", islem},  {"kaydeden", kaydeden},
                  {"tarih", tarih}, {"barkod", "869"}, {"depo", "MERKEZ"}};
    // An invalid QVariant leaves the field out altogether instead of storing a null, which is how
    // the tests get a line without a quantity.
    if (miktar.isValid()) m.insert("miktar", miktar);
    return m;
}

// Builds the evraklar document expected for one group of lines. Callers pass count as qint64 while
// all quantities of the group are whole, and as a double once one of them is real.
QVariantMap summary(const QString& uid, const QString& evrak, const QString& kaydeden, const QVariant& count,
                    const QString& sonTarih, const QString& islem = "type_purchase")
{
    return {{"uid", uid},           {"evrak", evrak}, {"islem", islem},
            {"kaydeden", kaydeden}, {"count", count}, {"sonTarih", sonTarih}};
}

// Derives the document id from the summary's own four key fields. count and sonTarih play no part
// in it, so a summary keeps its id while its totals change.
QString sid(const QVariantMap& s)
{
    return cloud::summaries::summaryId(s.value("uid").toString(), s.value("evrak").toString(),
                                       s.value("islem").toString(), s.value("kaydeden").toString());
}

// ISO text of one fixed width sorts as text in time order, so T1 < T2 < T3 holds for plain string
// comparison too.
const QString T1 = "2024-05-01T09:00:00.000";
const QString T2 = "2024-05-01T10:00:00.000";
const QString T3 = "2024-05-01T11:00:00.000";

// A store carrying the summaries hook, as the local cloud registers it.
class SummaryTest : public StoreTest {
protected:
    // The hook is added before a test body can write, so it sees the lines from the first commit
    // on. The base class is constructed first, so store() has to be usable by then and not just
    // after SetUp.
    SummaryTest() { store().addCommitHook(cloud::summaries::makeHook()); }

    // Every summary of a company, by id.
    QMap<QString, QVariantMap> summaries(const QString& uid)
    {
        // A map keyed by id makes the comparisons independent of the order in which the query
        // returns the documents.
        QMap<QString, QVariantMap> out;
        for (const cloud::Document& d :
             store().query(where(collection("evraklar"), "uid", FilterOp::Equal, uid), kServer))
            out.insert(d.id, d.data);
        return out;
    }
    // Files the expected summaries under the ids computed from their keys. A stored summary with
    // the right fields under a wrong id therefore still fails the comparison. Two entries with the
    // same four keys would collapse into the later one.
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
    // The joined key has 2+1+2+1+13+1+8 = 28 bytes. That is nine groups of three and one byte
    // over, hence 40 characters with two padding signs at the end, which are kept in the id.
    EXPECT_EQ(cloud::summaries::summaryId("c1", "E1", "type_purchase", "a@x.test"),
              "YzEARTEAdHlwZV9wdXJjaGFzZQBhQHgudGVzdA==");
    // Parts cannot run into each other.
    EXPECT_NE(cloud::summaries::summaryId("c1", "E1", "x", ""), cloud::summaries::summaryId("c1", "E", "1x", ""));
    // The id becomes the last part of a path such as "evraklar/" + id, where a slash would split
    // it. The standard Base64 alphabet contains a slash, the URL-safe one does not; these parts go
    // beyond ASCII to try that.
    EXPECT_FALSE(cloud::summaries::summaryId("ü/+", "?", "ş", "ı").contains('/'));
}

// The steps share one store and build on each other, so a step cannot be moved or dropped without
// working out the expectations after it again.
TEST_F(SummaryTest, SummariesFollowEveryChangeOfTheLines)
{
    const QString a = "a@x.test";
    struct Step {
        const char* name;
        QList<Write> batch;
        QList<QVariantMap> expected; // all of company c1
    };
    // For document E1 and recorder a, l1 gives 1, l2 without quantity adds 1 (2), l3 adds 2.5
    // (4.5) and the increment of l1 makes 5.5. Deleting l2 takes its 1 back (4.5) and the newest
    // date left is l3's T2. Once l3 moves to E2, E1 keeps l1's 2 at T1, a whole count again
    // because no real quantity remains.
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
        // The summaries are read straight after the commit with no waiting, so the hook's work has
        // to be done by the time commit returns.
        store().commit(s.batch, kServer);
        // Comparing the whole map also catches a summary that should have gone, which looking up
        // the expected ids alone would miss.
        EXPECT_EQ(summaries("c1"), byId(s.expected));
    }
}

TEST_F(SummaryTest, ARebuildRestoresTheSummariesOfOneCompany)
{
    const QString a = "a@x.test";
    QList<Write> batch;
    // i % 3 == 0 holds for 10 of the 30 lines (E1) and leaves 20 for E2. Even lines carry the
    // later T2 and both documents have some (0 in E1, 2 in E2), so both summaries end at T2.
    for (int i = 0; i < 30; ++i)
        batch.append({WriteKind::Set, QStringLiteral("islemler/c1-%1").arg(i),
                      line("c1", i % 3 == 0 ? "E1" : "E2", a, 1, i % 2 ? T1 : T2), false});
    // Same document, type and recorder as c1's lines, so uid alone keeps the two companies apart.
    // The rebuild of c1 must neither count this line nor touch its summary.
    batch.append({WriteKind::Set, "islemler/c2-1", line("c2", "E1", a, 3, T3), false});
    store().commit(batch, kServer);
    const auto c1 = summaries("c1");
    const auto c2 = summaries("c2");
    // The state made by the hook is the yardstick for the rebuild below, so it has to be right
    // before anything is damaged.
    ASSERT_EQ(c1, byId({summary("c1", "E1", a, qint64(10), T2), summary("c1", "E2", a, qint64(20), T2)}));

    // Damage: a summary lost, one wrong, one with no lines at all.
    store().remove("evraklar/" + c1.firstKey(), kServer);
    // Both ids start with the same encoded company and first differ at the document, RTEA for E1
    // against RTIA for E2. So firstKey is E1's summary, removed above, and lastKey is E2's,
    // overwritten here.
    store().set("evraklar/" + c1.lastKey(), summary("c1", "E2", a, qint64(999), T3), kServer);
    // No line belongs to E9 and the id is not one made from the keys, so walking the lines never
    // leads to this document. The rebuild has to come across it among the stored summaries.
    store().set("evraklar/orphan", summary("c1", "E9", a, qint64(4), T1), kServer);

    const auto result = cloud::summaries::rebuild(store(), "c1");
    // Counts c1's lines alone, without the one of c2.
    EXPECT_EQ(result.scanned, 30);
    // Counts the summaries that the lines call for; the orphan that was removed is not among them.
    EXPECT_EQ(result.summaries, 2);
    EXPECT_EQ(summaries("c1"), c1);
    EXPECT_EQ(summaries("c2"), c2);

    // The upkeep goes on from the rebuilt totals.
    store().commit({{WriteKind::Set, "islemler/c1-new", line("c1", "E1", a, 1, T3), false},
                    {WriteKind::Delete, "islemler/c1-1", {}, false}},
                   kServer);
    // E1 goes from 10 to 11 and takes the new line's T3. c1-1 belonged to E2 with date T1, so E2
    // drops from 20 to 19 while its newest date stays T2.
    EXPECT_EQ(summaries("c1"), byId({summary("c1", "E1", a, qint64(11), T3), summary("c1", "E2", a, qint64(19), T2)}));
}

namespace {

// Every summary document of a company, by id.
QMap<QString, QVariantMap> summariesIn(cloud::DocumentStore& store, const QString& uid)
{
    // A free function taking the store, so that it serves fixtures that do not derive from
    // SummaryTest.
    QMap<QString, QVariantMap> out;
    for (const cloud::Document& d : store.query(where(collection("evraklar"), "uid", FilterOp::Equal, uid), kServer))
        out.insert(d.id, d.data);
    return out;
}

// The summaries a company's lines call for, computed afresh.
QMap<QString, QVariantMap> expectedSummaries(cloud::DocumentStore& store, const QString& uid)
{
    // Whole and real quantities are summed apart, so that whole ones are added as integers and the
    // kind of the final count is decided once all lines are in.
    struct Sum {
        QVariantMap keys;
        qint64 whole = 0;
        double real = 0;
        // A flag is needed because the real sum cannot tell: a quantity of 0.0 leaves it at 0 and
        // still makes the count real.
        bool anyReal = false;
        QString last;
    };
    QMap<QString, Sum> sums;
    for (const cloud::Document& l : store.query(where(collection("islemler"), "uid", FilterOp::Equal, uid), kServer)) {
        // The first line of a group creates a zeroed Sum through operator[]. The grouping id comes
        // from the summaries code itself, while the totals below are worked out independently of
        // the hook and the rebuild.
        Sum& s = sums[cloud::summaries::summaryIdOfLine(l.data)];
        s.keys = {{"uid", uid},
                  {"evrak", l.data.value("evrak")},
                  {"islem", l.data.value("islem")},
                  {"kaydeden", l.data.value("kaydeden")}};
        const QVariant m = l.data.value("miktar");
        if (m.typeId() == QMetaType::Double) {
            s.real += m.toDouble();
            s.anyReal = true;
        } else {
            // A line without miktar counts as one, the same rule the hook is held to in the step
            // test.
            s.whole += m.isValid() ? m.toLongLong() : 1;
        }
        // Works as a text comparison because the dates are ISO strings. last starts out empty,
        // which sorts before any date.
        s.last = std::max(s.last, l.data.value("tarih").toString());
    }
    QMap<QString, QVariantMap> out;
    for (auto it = sums.cbegin(); it != sums.cend(); ++it) {
        QVariantMap doc = it->keys;
        // A whole sum of 2 with a real sum of 2.5 gives the double 4.5; without a real quantity
        // the qint64 is stored as it is.
        doc.insert("count", it->anyReal ? QVariant(double(it->whole) + it->real) : QVariant(it->whole));
        doc.insert("sonTarih", it->last);
        out.insert(it.key(), doc);
    }
    return out;
}

// Lines written before the summaries were kept (an older store): the hook
// is added after them.
class UnsummarisedStoreTest : public StoreTest {
protected:
    QMap<QString, QVariantMap> summariesOf(const QString& uid) { return summariesIn(store(), uid); }
    // Where an unfinished rebuild of the company stands ("" when none is).
    QString lineCursor(const QString& company)
    {
        // Reads the rebuild's progress table directly, through a read-only connection of its own
        // beside the open store.
        sqlite3* db = nullptr;
        sqlite3_open_v2(file().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        // Lets the read wait up to ten seconds for a lock held by the store instead of failing at
        // once as busy.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* st = nullptr;
        QString cursor;
        // If the statement cannot be prepared, for instance because the table does not exist, the
        // result stays empty, the same answer as for a company without a row.
        if (sqlite3_prepare_v2(db, "SELECT line_cursor FROM summary_rebuilds WHERE company=?1", -1, &st, nullptr)
            == SQLITE_OK) {
            // SQLITE_TRANSIENT makes SQLite copy the text now. The temporary byte array is gone at
            // the end of this statement, before sqlite3_step reads the parameter.
            sqlite3_bind_text(st, 1, company.toUtf8().constData(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW)
                cursor = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        // The statement has to go before the connection, since sqlite3_close refuses to close
        // while one is open. Finalizing a null statement does nothing, so a failed prepare needs
        // no separate path.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return cursor;
    }

    // Writes n lines in one commit, spread over documents E0 to E3 and two recorders, with
    // quantities 1 to 3 and dates in January. The tests call it before adding the hook, so these
    // lines go unsummarised.
    void writeLines(int n, const QString& uid, QRandomGenerator& rng)
    {
        QList<Write> batch;
        for (int i = 0; i < n; ++i)
            batch.append({WriteKind::Set, QStringLiteral("islemler/%1-old%2").arg(uid).arg(i),
                          line(uid, QStringLiteral("E%1").arg(rng.bounded(4)), rng.bounded(2) ? "a@x" : "b@x",
                               qint64(1 + rng.bounded(3)), QStringLiteral("2024-01-0%1").arg(1 + rng.bounded(9))),
                          false});
        store().commit(batch, kServer);
    }
    // A random change of a company's lines: a line added, raised, moved to
    // another document or company, or removed.
    void changeSomething(QRandomGenerator& rng)
    {
        // Three draws in four pick c1, the company being rebuilt; the rest go to c2.
        const QString uid = rng.bounded(4) ? "c1" : "c2";
        const QList<cloud::Document> lines =
            store().query(where(collection("islemler"), "uid", FilterOp::Equal, uid), kServer);
        // Days 10 to 29 of February, so always two digits and later than the January dates of
        // writeLines. A changed line can thus become its summary's newest.
        const QString tarih = QStringLiteral("2024-02-%1").arg(10 + rng.bounded(20));
        // Without lines there is nothing to change or remove, so a line is added. Otherwise 0 to 4
        // are equally likely, and 4 falls to the default branch, the removal.
        const int what = lines.isEmpty() ? 0 : rng.bounded(5);
        const QString some = lines.isEmpty() ? QString() : "islemler/" + lines[rng.bounded(int(lines.size()))].id;
        switch (what) {
        case 0: // ids land before and after the rebuild's walk
            store().set(QStringLiteral("islemler/%1-%2").arg(uid, cloud::DocumentStore::newDocumentId()),
                        line(uid, QStringLiteral("E%1").arg(rng.bounded(5)), "a@x", qint64(1), tarih), kServer);
            break;
        case 1:
            store().update(some, {{"miktar", cloud::value::increment(qint64(1))}, {"tarih", tarih}}, kServer);
            break;
        case 2:
            // E4 is not among the documents of writeLines, so a move can start a new summary; it
            // can also draw the document the line is already in.
            store().update(some, {{"evrak", QStringLiteral("E%1").arg(rng.bounded(5))}}, kServer);
            break;
        case 3:
            // The line leaves one company's totals and enters the other's but keeps its id. After
            // this the prefix of an id no longer tells the company; the uid field does.
            store().update(some, {{"uid", uid == "c1" ? "c2" : "c1"}}, kServer);
            break;
        default:
            store().remove(some, kServer);
        }
    }
};

} // namespace

TEST_F(UnsummarisedStoreTest, AChunkedRebuildIsExactWhileScansGoOn)
{
    // A fixed seed repeats the same draws on every run. The ids from newDocumentId do not come
    // from this generator.
    QRandomGenerator rng(4711);
    writeLines(60, "c1", rng);
    writeLines(20, "c2", rng);
    // Added after 80 lines are stored, so the hook has not counted them and the summaries start
    // out incomplete.
    store().addCommitHook(cloud::summaries::makeHook());
    for (int i = 0; i < 20; ++i) changeSomething(rng); // counted by the hook from here on
    // Makes sure there is something to repair; otherwise a rebuild that does nothing would pass.
    ASSERT_NE(summariesOf("c1"), expectedSummaries(store(), "c1"));

    // Steps of 7 lines; between any two, writes of both companies land.
    int steps = 0;
    std::optional<cloud::summaries::RebuildCounts> done;
    while (!done) {
        // Returns an empty optional while work remains and the counts with the last step.
        done = cloud::summaries::rebuildStep(store(), "c1", 7);
        ++steps;
        // No change follows the last step, so the checks after the loop see what the rebuild
        // itself left behind.
        if (!done)
            for (int k = rng.bounded(4); k > 0; --k) changeSomething(rng);
    }
    // 60 lines at 7 a step take nine steps on their own (eight of 7 and one of 4), so there were
    // many gaps for changes to land in.
    EXPECT_GT(steps, 10);
    EXPECT_EQ(summariesOf("c1"), expectedSummaries(store(), "c1"));
    EXPECT_EQ(done->summaries, expectedSummaries(store(), "c1").size());
    // A lower bound and not an exact number, because lines come and go during the walk.
    EXPECT_GE(done->scanned, 60);

    // The upkeep goes on exactly from there, and another rebuild changes nothing.
    for (int i = 0; i < 30; ++i) changeSomething(rng);
    const auto c1 = summariesOf("c1");
    EXPECT_EQ(c1, expectedSummaries(store(), "c1"));
    cloud::summaries::rebuild(store(), "c1", 5);
    EXPECT_EQ(summariesOf("c1"), c1);
}

TEST_F(UnsummarisedStoreTest, ARebuildCutShortGoesOnWhereItStopped)
{
    QRandomGenerator rng(99);
    writeLines(40, "c1", rng);
    store().addCommitHook(cloud::summaries::makeHook());
    // Three steps of 6 cover at most 18 of the 40 lines, so none of them may report the rebuild as
    // done.
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(cloud::summaries::rebuildStep(store(), "c1", 6).has_value());
    for (int i = 0; i < 10; ++i) changeSomething(rng);
    reopen(); // as after a crash: the progress is in the file
    EXPECT_FALSE(lineCursor("c1").isEmpty()) << "it stopped within the walk over the lines";
    // Hooks belong to the opened store object and not to the file, so the hook is added again
    // before the next change; a line changed without it would be missing from the totals.
    store().addCommitHook(cloud::summaries::makeHook());
    for (int i = 0; i < 10; ++i) changeSomething(rng);
    cloud::summaries::rebuild(store(), "c1", 6);
    // Covers lines walked before the restart, lines walked after it, and changes made on both
    // sides of it.
    EXPECT_EQ(summariesOf("c1"), expectedSummaries(store(), "c1"));
    EXPECT_EQ(lineCursor("c1"), QString()) << "nothing is left under way";
}

namespace {

// Returned as a QVariant so that a status not written yet simply equals none of the awaited texts
// and the polling goes on.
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
        // A store opened directly has no hook of its own, unlike the one inside LocalCloud, so it
        // is added by hand.
        store->addCommitHook(cloud::summaries::makeHook());
        store->commit(
            {{WriteKind::Set, "islemler/l1", line("c1", "E1", "a@x.test", 2, T1), false},
             {WriteKind::Set, "islemler/l2", line("c1", "E2", "a@x.test", 1, T2), false},
             {WriteKind::Set, "migration_requests/left", {{"companyId", "c1"}, {"status", "running"}}, false}},
            kServer);
        // With E1's summary gone, the count of two further down can only come from a rebuild. The
        // store closes at the end of this block, before the cloud opens the same file.
        store->remove("evraklar/" + cloud::summaries::summaryId("c1", "E1", "type_purchase", "a@x.test"), kServer);
    }
    QString error;
    auto cloudInstance = cloud::LocalCloud::open(dir.path(), &error);
    ASSERT_TRUE(cloudInstance) << error.toStdString();
    cloud::DocumentStore& store = cloudInstance->store();

    // The job runs on its own after opening, so its answer is polled for.
    ASSERT_TRUE(testing_support::waitUntil([&] { return statusOf(store, "migration_requests/left") == "completed"; }));
    EXPECT_EQ(store.count(collection("evraklar"), kServer), 2);

    struct Case {
        const char* name;
        QVariantMap request;
        QVariantMap expected; // fields after the job answered
    };
    // requestedBy is expected back unchanged, so the answer has to be merged into the request and
    // not replace it. A company without lines is a completed rebuild with zero counts; a missing
    // companyId is a failure.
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
        // Waits for either ending, so that a wrong outcome shows up in the field comparison below
        // instead of as a bare timeout.
        ASSERT_TRUE(testing_support::waitUntil([&] {
            const QVariant s = statusOf(store, path);
            return s == "completed" || s == "failed";
        }));
        const QVariantMap stored = store.get(path, kServer).data;
        // Checks just the listed fields, since the job adds others such as progressMsg.
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(stored.value(it.key()), it.value()) << it.key().toStdString();
        EXPECT_TRUE(stored.contains("progressMsg"));
    }
    // Answered requests are left alone, and none is ever deleted.
    EXPECT_EQ(store.count(collection("migration_requests"), kServer), 4);
    store.set("migration_requests/done", {{"companyId", "c1"}, {"status", "completed"}}, kServer);
    // That nothing happens can only be seen by giving the job time to act.
    testing_support::pumpFor(200);
    // The whole document is compared, so an added progressMsg or count would show as well.
    EXPECT_EQ(store.get("migration_requests/done", kServer).data,
              (QVariantMap{{"companyId", "c1"}, {"status", "completed"}}));
}

TEST(MigrationRequestJobTest, ListensAgainAfterItsListenerFailed)
{
    // Declared before the cloud so that it captures from the start and is destroyed after it.
    testing_support::CapturedLog log;
    QTemporaryDir dir;
    // Runs one statement on the store's file through a separate SQLite connection. An ASSERT that
    // fails in here leaves the lambda alone, not the test.
    const auto rawSql = [&](const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.filePath("store.db").toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000); // the store's own writer and checkpoints come first
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    QString path;
    {
        auto local = cloud::LocalCloud::open(dir.path());
        ASSERT_TRUE(local);
        cloud::DocumentStore& store = local->store();
        // The single line that the answered request has to count at the end.
        store.set("islemler/l1", line("c1", "E1", "a@x.test", 2, T1), kServer);
        // A request the job follows (running: not taken up again).
        store.set("migration_requests/bad", {{"companyId", "nobody"}, {"status", "running"}}, kServer);
    }
    // Its stored bytes are damaged behind the store's back, so that the
    // job's first read of the requests fails...
    rawSql("UPDATE docs SET data = x'ff00ff00' WHERE id = 'bad'");
    auto local = cloud::LocalCloud::open(dir.path());
    ASSERT_TRUE(local);
    cloud::DocumentStore& store = local->store();
    // Added while the damaged request is still stored, so the job cannot answer it until it
    // listens again.
    path =
        "migration_requests/" + store.add("migration_requests", {{"companyId", "c1"}, {"status", "pending"}}, kServer);
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return log.containing("migration_requests listener failed") > 0; }, 20000));
    // The failed listener must leave the request pending rather than mark it failed, or it would
    // not be taken up later.
    EXPECT_EQ(statusOf(store, path), "pending");
    // ...and once the damage is gone the job listens again and answers.
    rawSql("DELETE FROM docs WHERE id = 'bad'");
    ASSERT_TRUE(testing_support::waitUntil([&] { return statusOf(store, path) == "completed"; }, 20000));
    // Counts lines, not quantities: l1 holds 2 but is one line.
    EXPECT_EQ(store.get(path, kServer).data.value("scannedCount"), QVariant(qint64(1)));
}
