// The company data jobs on the real local cloud: the stock resynchronisation,
// the deletions by pages, the summary rebuild through the server's own job,
// and the entry points' guard.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <limits>

#include "admin/company/company_data_links.h"
#include "admin/company/company_jobs.h"
#include "app/admin/admin_fixture.h"
#include "app/core/status_colors.h"
#include "app/session/product_index.h"
#include "app/session/records.h"
#include "cloud/access_rules.h"

namespace admin_testing {
namespace {

// Runs the company-wide jobs on a real local cloud and checks the stored documents, the final text
// and the progress texts. The fixture seeds through product and line, and runJob passes a job the
// company id and a progress collector, then returns its outcome with the collected texts. Failures
// come from a replaced access check or from an unreachable cloud. TearDown puts back that check
// and the rebuild time limit, both of which would otherwise carry over into later tests. The cases
// outside the fixture check the recount, matching, addition and status rules without any
// documents.
class JobsTest : public SignedInTest {
protected:
    JobsTest() : SignedInTest(QStringLiteral("yonetici@alfa.test"), QStringLiteral("admin")) {}
    void TearDown() override
    {
        company_jobs::rebuildLimitMs = 600000;
        store().setAccessCheck(cloud::isAllowed);
        SignedInTest::TearDown();
    }

    QString company() const { return owner.uid; }
    // The default stock of 99 is a marker: a product still holding it was not touched by a job,
    // while a recount with no lines writes 0. An empty `uid` means this company.
    void product(const QString& id, const QVariant& kod, const QString& uid = QString(), qint64 stok = 99)
    {
        seed("urunler/" + id, {{"kod", kod}, {"ad", id}, {"stok", stok}, {"uid", uid.isEmpty() ? company() : uid}});
    }
    void line(const QVariant& barkod, const QVariant& miktar, const QString& islem = "type_purchase",
              const QString& uid = QString())
    {
        QVariantMap m{{"barkod", barkod},
                      {"islem", islem},
                      {"uid", uid.isEmpty() ? company() : uid},
                      {"evrak", "E1"},
                      {"kaydeden", "a@alfa.test"}};
        // An invalid QVariant leaves the field out altogether, which is how a test seeds a line
        // without a quantity.
        if (miktar.isValid()) m.insert("miktar", miktar);
        seed("islemler/" + cloud::DocumentStore::newDocumentId(), m);
    }
    qint64 stok(const QString& id) { return stored("urunler/" + id).value("stok").toLongLong(); }

    // No `result` means that the job finished; a text is its error or a notice such as nothing to
    // delete.
    struct JobRun {
        std::optional<QString> result;
        QStringList progress;
    };
    template <typename Job> JobRun runJob(Job job, int timeoutMs = 60000)
    {
        JobRun out;
        auto progress = [&out](const QString& t) { out.progress << t; };
        const auto r = run(job(company(), progress), timeoutMs);
        EXPECT_TRUE(r.ok()) << r.code().toStdString();
        // r.value is the runner's optional around the job's own. If the run timed out it is empty
        // and only the expectation above reports it.
        if (r.value) out.result = *r.value;
        return out;
    }
    JobRun resync() { return runJob(&syncStocksFromTransactions); }
    JobRun remove(const QString& collection, const QString& label)
    {
        // runJob calls a job with the company id and the progress function alone, so the
        // collection and label are bound here.
        return runJob([&](QString id, ProgressFn p) { return deleteCompanyCollection(id, collection, label, p); });
    }
    // Refuses the client's writes of that kind to the collection after the first `allowed`.
    void refuseAfter(const QString& collection, cloud::Access access, int allowed)
    {
        // The count is shared by copies of the check and rises only for matching writes, since &&
        // stops before it otherwise. With `allowed` at 450, write 451 is the first refused.
        auto count = std::make_shared<int>(0);
        store().setAccessCheck([=](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
            if (r.collection == collection && r.access == access && ++*count > allowed) return false;
            return cloud::isAllowed(r, lookup);
        });
    }
};

TEST(RecountQuantity, TextAndOddValues)
{
    struct Case {
        QVariant miktar;
        qint64 expected;
    };
    // Fractions are cut towards zero, so -2.9 gives -2, and text is trimmed before it is read. A
    // missing, unreadable or non-finite value, one beyond the 64-bit range, a bool or a list
    // counts as 1, not 0.
    const QList<Case> cases{
        {QVariant(), 1},
        {5, 5},
        {2.9, 2},
        {-2.9, -2},
        {"4", 4},
        {" 4 ", 4},
        {"2.9", 2},
        {"abc", 1},
        {true, 1},
        {QVariantList{1, 2}, 1},
        {"NaN", 1},
        {"1e400", 1},
        {"99999999999999999999", 1},
        {std::numeric_limits<double>::quiet_NaN(), 1},
        {1e300, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(recountQuantity(c.miktar), c.expected) << c.miktar.toString().toStdString();
}

TEST(CodeMatcherRule, ExactThenLongestPrefixOfFourOrMore)
{
    CodeMatcher codes;
    // "ABC" is too short to be a prefix, so it matches itself but not "ABCX1". "ABCDE" falls to
    // "ABCD", and "ABCDEF99" to "ABCDEF", the longer of two fitting prefixes. An empty code
    // matches nothing, not even an empty barcode.
    for (const QString& c : {"ABC", "ABCD", "ABCDEF", "", "12345678"}) codes.add(c);
    struct Case {
        QString barcode;
        std::optional<QString> code;
    };
    const QList<Case> cases{{"ABCDEF", "ABCDEF"}, {"ABCDEF99", "ABCDEF"},  {"ABCDE", "ABCD"},
                            {"ABC", "ABC"},       {"ABCX1", std::nullopt}, {"", std::nullopt},
                            {"AB", std::nullopt}, {"12345678", "12345678"}};
    for (const Case& c : cases) EXPECT_EQ(codes.match(c.barcode), c.code) << c.barcode.toStdString();
}

TEST(Saturation, StopsAtTheEnds)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    EXPECT_EQ(saturatingAdd(max, 1), max);
    EXPECT_EQ(saturatingAdd(min, -1), min);
    // Opposite signs cannot overflow, so the exact sum -1 is expected and not one of the ends.
    EXPECT_EQ(saturatingAdd(max, min), -1);
}

TEST_F(JobsTest, ResyncCountsEveryLineUnderItsCode)
{
    product("p3", "P003");     // purchase 5, shipment 2, count 7
    product("q", "QTY1");      // the quantity forms
    product("num", 12345678);  // a numeric code, a numeric barcode
    product("short", "ABCD");  // a prefix of "ABCDEF"
    product("long", "ABCDEF"); // exact and prefix matches
    product("three", "ABC");   // never a prefix
    product("none", "LONE");   // no line mentions it
    product("empty", "");      // an empty code
    product("twinA", "TWIN");  // one code, two products
    product("twinB", "TWIN");
    product("sat", "SATU");           // totals beyond the range
    product("other", "P003", "beta"); // another company's product
    // P003 ends at 5 - 2 = 3. The two count lines of 7 move no stock, whichever of the two names
    // their kind has.
    line("P003", 5);
    line("P003", 2, "type_shipment");
    line("P003", 7, "type_count");
    line("P003", 7, "Sayım");
    // The purchases add 4, 2, 1 and 1, unreadable and missing quantities counting as 1. The "İade"
    // line then takes 4 off, which leaves 4.
    line("QTY1", "4");
    line("QTY1", "2.9");
    line("QTY1", "abc");
    line("QTY1", QVariant());
    line("QTY1", " 4 ", "İade");
    line(12345678, 3);
    line("ABCDEF", 10);
    // Adds to the 10 of the exact match, so "long" gets 11. "ABCDE" goes to "ABCD" with 2, and
    // "ABCX" matches no code.
    line("ABCDEF77", 1);
    line("ABCDE", 2);
    line("ABCX", 50);
    line("", 4);
    // Both products with the code TWIN get the full -6; the total is not divided between them.
    line("TWIN", 6, "Sevkiyat");
    // Two maximal quantities would wrap to a negative total in plain addition, so the recount must
    // stop at the maximum.
    line("SATU", std::numeric_limits<qint64>::max());
    line("SATU", std::numeric_limits<qint64>::max());
    line("P003", 1000, "type_purchase", "beta"); // another company's line

    const JobRun r = resync();
    ASSERT_FALSE(r.result.has_value()) << r.result->toStdString();
    EXPECT_EQ(stok("p3"), 3);
    EXPECT_EQ(stok("q"), 4 + 2 + 1 + 1 - 4);
    EXPECT_EQ(stok("num"), 3);
    EXPECT_EQ(stok("long"), 11);
    EXPECT_EQ(stok("short"), 2);
    EXPECT_EQ(stok("three"), 0);
    EXPECT_EQ(stok("none"), 0);
    EXPECT_EQ(stok("empty"), 0);
    EXPECT_EQ(stok("twinA"), -6);
    EXPECT_EQ(stok("twinB"), -6);
    EXPECT_EQ(stok("sat"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(stok("other"), 99);
    ASSERT_GE(r.progress.size(), 3);
    // 18 is the number of this company's lines; the one of "beta" is not read.
    EXPECT_EQ(r.progress.first(), "18 işlem tarandı...");
    // "ABCX" is the one unknown barcode. The line with an empty barcode is not counted as unknown.
    EXPECT_EQ(r.progress.last(), "1 tanımsız barkod atlandı (stokları sıfır bırakıldı).");
}

TEST_F(JobsTest, ResyncPagesAndItsLastTextWhenAllMatch)
{
    product("a", "AAAA");
    // Exactly 1000 lines give a single scan text, so a full page followed by nothing is not
    // announced twice. One line more brings a second text with 1001.
    seedMany("islemler", 1000, [&](int) {
        return QVariantMap{{"barkod", "AAAA"}, {"miktar", 1}, {"islem", "type_purchase"}, {"uid", company()}};
    });
    JobRun r = resync();
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(stok("a"), 1000);
    EXPECT_EQ(r.progress,
              QStringList({"1000 işlem tarandı...", "Ürün kayıtları alınıyor...", "Stoklar güncelleniyor..."}));
    line("AAAA", 1);
    r = resync();
    EXPECT_EQ(stok("a"), 1001);
    EXPECT_EQ(r.progress.mid(0, 2), QStringList({"1000 işlem tarandı...", "1001 işlem tarandı..."}));
}

TEST_F(JobsTest, ResyncRefusedSecondBatchKeepsTheFirstAndARerunFinishes)
{
    // 451 products are one more than the 450 updates allowed below. They have no lines, so a
    // recounted product is known by its stock going from 7 to 0.
    seedMany("urunler", 451, [&](int i) {
        return QVariantMap{{"kod", QString("K%1").arg(i, 4, 10, QChar('0'))}, {"stok", 7}, {"uid", company()}};
    });
    refuseAfter("urunler", cloud::Access::Update, 450);
    const JobRun r = resync();
    ASSERT_TRUE(r.result.has_value());
    EXPECT_TRUE(r.result->startsWith(translate("error_prefix") + ": ")) << r.result->toStdString();
    EXPECT_TRUE(r.result->contains("permission-denied"));
    int zeroed = 0;
    for (const cloud::Document& d : all("urunler")) zeroed += d.data.value("stok").toLongLong() == 0;
    // The first batch stays written after the second is refused. A recount sets absolute values,
    // so running it again is harmless to those already done.
    EXPECT_EQ(zeroed, 450);
    store().setAccessCheck(cloud::isAllowed);
    EXPECT_FALSE(resync().result.has_value());
    for (const cloud::Document& d : all("urunler")) EXPECT_EQ(d.data.value("stok").toLongLong(), 0);
}

TEST_F(JobsTest, ResyncOnAnUnreachableCloudEndsWithItsErrorBeforeAnyWrite)
{
    product("a", "AAAA", QString(), 5);
    line("AAAA", 3);
    const QString expected = translate("error_prefix") + ": [" + cloud_database_protocol::kPlugin + "/unavailable] "
                             + UnavailableCloud::kText;
    for (const char* collection : {"islemler", "urunler"}) {
        SCOPED_TRACE(collection);
        UnavailableCloud cloud(UnavailableCloud::readOf(collection));
        const JobRun r = resync();
        EXPECT_EQ(cloud.failed(), 1);
        ASSERT_TRUE(r.result.has_value());
        EXPECT_EQ(*r.result, expected);
        // Both collections are read before the first update, so a failed read of either leaves the
        // old stock of 5.
        EXPECT_EQ(stok("a"), 5);
        EXPECT_FALSE(r.progress.contains("Stoklar güncelleniyor..."));
    }
    EXPECT_FALSE(resync().result.has_value());
    EXPECT_EQ(stok("a"), 3);
}

TEST_F(JobsTest, DeleteByPagesOfFourHundredFifty)
{
    // 900 is exactly two pages of 450, so two progress texts are expected and none for a further,
    // empty page.
    seedMany("urunler", 900, [&](int i) { return QVariantMap{{"kod", QString::number(i)}, {"uid", company()}}; });
    product("beta1", "B1", "beta");
    line("X", 1);
    const int summaries = all("evraklar").size();
    const JobRun r = remove("urunler", "tanımlama");
    ASSERT_FALSE(r.result.has_value()) << r.result->toStdString();
    EXPECT_EQ(r.progress, QStringList({"450 tanımlama silindi...", "900 tanımlama silindi..."}));
    ASSERT_EQ(all("urunler").size(), 1); // another company's product stays
    EXPECT_EQ(all("islemler").size(), 1);
    EXPECT_EQ(all("evraklar").size(), summaries);

    // With nothing left of this company's, the job returns a notice as its result, although
    // another company's product is still in the collection.
    const JobRun again = remove("urunler", "tanımlama");
    EXPECT_EQ(again.result, translate("nothing_to_delete"));
}

TEST_F(JobsTest, DeletingLinesKeepsStockUntilAResync)
{
    product("a", "AAAA", QString(), 5);
    line("AAAA", 5);
    ASSERT_FALSE(remove("islemler", "işlem").result.has_value());
    // Deleting lines does not take their quantities back. The stock reads 5 until the recount
    // finds no lines and writes 0.
    EXPECT_EQ(stok("a"), 5);
    ASSERT_FALSE(resync().result.has_value());
    EXPECT_EQ(stok("a"), 0);
}

TEST_F(JobsTest, ARefusedDeletionSaysWhatWentBeforeAndARerunFinishes)
{
    seedMany("islemler", 600, [&](int) { return QVariantMap{{"barkod", "A"}, {"uid", company()}}; });
    // The first page of 450 passes and the second, with the other 150, is refused, which gives the
    // count in the error text and the 150 lines left.
    refuseAfter("islemler", cloud::Access::Delete, 450);
    const JobRun r = remove("islemler", "işlem");
    ASSERT_TRUE(r.result.has_value());
    EXPECT_TRUE(r.result->startsWith(translate("error_prefix") + ": "));
    EXPECT_TRUE(r.result->endsWith(" (450 silindi)")) << r.result->toStdString();
    EXPECT_EQ(all("islemler").size(), 150);
    store().setAccessCheck(cloud::isAllowed);
    const JobRun rerun = remove("islemler", "işlem");
    EXPECT_FALSE(rerun.result.has_value());
    EXPECT_TRUE(all("islemler").isEmpty());
}

TEST(RebuildSteps, StatusTable)
{
    TranslationTable::instance().clear();
    auto snap = [](QVariantMap data) {
        DocumentSnapshot s;
        // An empty map stands for a request document that does not exist, which the first case
        // expects to be waited for.
        s.exists = !data.isEmpty();
        s.data = data;
        return s;
    };
    using K = RebuildStep::Kind;
    const QString running = translate("rebuild_summaries_running");
    struct Case {
        QVariantMap data;
        K kind;
    };
    const QList<Case> cases{
        {{}, K::Wait},
        {{{"status", "pending"}}, K::Wait},
        {{{"companyId", "x"}}, K::Wait}, // no status counts as pending
        {{{"status", "running"}}, K::Wait},
        {{{"status", "running"}, {"progressMsg", "100 satır"}}, K::Progress},
        {{{"status", "completed"}}, K::Done},
        {{{"status", "failed"}}, K::Failed},
        {{{"status", "odd"}}, K::Wait},
    };
    for (const Case& c : cases) EXPECT_EQ(rebuildStepFor(snap(c.data)).kind, c.kind);
    // With the real texts: placeholders replaced once, absent counts as 0.
    TranslationTable::instance().store("tr", {{"rebuild_summaries_done", "{scanned} satır, {summary} özet {scanned}"},
                                              {"rebuild_summaries_failed", "Hata: {error}"}});
    // The stored text names {scanned} twice and only the first is replaced. Counts missing from
    // the document show as 0.
    EXPECT_EQ(rebuildStepFor(snap({{"status", "completed"}})).text, "0 satır, 0 özet {scanned}");
    // A count stored as the real 12.0 is shown without a decimal part.
    EXPECT_EQ(rebuildStepFor(snap({{"status", "completed"}, {"scannedCount", 12.0}, {"summaryCount", 3}})).text,
              "12 satır, 3 özet {scanned}");
    EXPECT_EQ(rebuildStepFor(snap({{"status", "failed"}})).text, "Hata: unknown");
    EXPECT_EQ(rebuildStepFor(snap({{"status", "failed"}, {"errorMessage", "disk"}})).text, "Hata: disk");
    TranslationTable::instance().clear();
}

TEST_F(JobsTest, RebuildRestoresADamagedSummaryThroughTheServerJob)
{
    // Five purchases and one shipment under the same "evrak" make two summaries, so the rebuild
    // has to report 6 lines and 2 summaries, "6/2" with the text stored below.
    for (int i = 0; i < 5; ++i) line("A", 2);
    line("B", 1, "type_shipment");
    const QList<cloud::Document> before = all("evraklar");
    ASSERT_EQ(before.size(), 2);
    serverSet(harness, "evraklar/" + before[0].id, {{"uid", company()}, {"bozuk", true}});

    TranslationTable::instance().store("tr", {{"rebuild_summaries_done", "{scanned}/{summary}"}});
    const JobRun r = runJob(&requestSummaryRebuild);
    ASSERT_FALSE(r.result.has_value()) << r.result->toStdString();
    EXPECT_EQ(r.progress.first(), translate("rebuild_summaries_starting"));
    EXPECT_EQ(r.progress.last(), QString("6/2"));
    const QList<cloud::Document> after = all("evraklar");
    ASSERT_EQ(after.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        // Equality with the earlier data also proves that the added field "bozuk" is gone, not
        // just that the totals are right.
        EXPECT_EQ(after[i].data, before[i].data);
    }
    const QList<cloud::Document> requests = all("migration_requests");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].data.value("companyId"), company());
    EXPECT_EQ(requests[0].data.value("requestedBy"), owner.email);
    EXPECT_EQ(requests[0].data.value("status"), "completed");
}

TEST_F(JobsTest, RebuildWaitEndsOnTimeOutOrListenerError)
{
    company_jobs::rebuildLimitMs = 100;
    TranslationTable::instance().store("tr", {{"rebuild_summaries_failed", "Hata: {error}"}});
    // A request the server job leaves alone: the wait runs out.
    seed("migration_requests/held", {{"companyId", company()}, {"status", "queued"}});
    {
        QStringList progress;
        // "queued" is none of the statuses that end the wait or report progress, so only the limit
        // of 100 ms can end it. The listener must then be released and no progress text sent.
        SummaryRebuildWait wait(
            CloudDatabase::instance().doc("migration_requests/held"), [&](const QString& t) { progress << t; },
            company_jobs::rebuildLimitMs);
        ASSERT_TRUE(waitUntil([&] { return wait.ended(); }));
        EXPECT_EQ(wait.result(), translate("rebuild_summaries_timeout"));
        EXPECT_FALSE(wait.listening());
        EXPECT_TRUE(progress.isEmpty());
    }
    // The long limit goes back so that the next wait can end only through the listener's error and
    // not by running out.
    company_jobs::rebuildLimitMs = 600000;
    // Another company's request may not be read: the listener fails.
    seed("migration_requests/theirs", {{"companyId", "beta"}, {"status", "queued"}});
    SummaryRebuildWait wait(
        CloudDatabase::instance().doc("migration_requests/theirs"), [](const QString&) {},
        company_jobs::rebuildLimitMs);
    ASSERT_TRUE(waitUntil([&] { return wait.ended(); }));
    ASSERT_TRUE(wait.result().has_value());
    EXPECT_TRUE(wait.result()->contains("permission-denied"));
    EXPECT_TRUE(wait.result()->startsWith("Hata: ["));
}

TEST_F(JobsTest, EntryPointsNeedTheCompanyAndTheEmail)
{
    auto* page = show(new QWidget);
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const QList<Case> cases{
        {"no profile", [&] { session.resetSession(); }},
        {"empty company id",
         [&] {
             UserRecord r = owner;
             r.companyId = "";
             session.setProfile(r);
         }},
        {"no e-mail", [&] { run(CloudAuth::instance().signOut()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before took the profile away or emptied its company id, so it is restored
        // first. Signing out comes last in the list because nothing here signs in again.
        session.setProfile(owner);
        c.prepare();
        messages.clear();
        runStockSync(page);
        openBulkDelete(page, "urunler", "tanımlama");
        EXPECT_TRUE(messageShown("❌ Şirket bilgisi bulunamadı."));
        EXPECT_EQ(messages.last().second, StatusColors::error());
        // A dialog opened with a delay would escape an immediate check, so events run for a moment
        // before looking for one.
        pumpFor(20);
        EXPECT_TRUE(window->findChildren<QDialog*>().isEmpty());
    }
}

TEST_F(JobsTest, BulkDeleteAsksThenShowsTheRecheck)
{
    auto* page = show(new QWidget);
    product("a", "AAAA");
    openBulkDelete(page, "urunler", "tanımlama");
    auto* d = dialog<BulkDeleteConfirmDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->confirmed());
    // The first step only confirms the intention; it leads to the password view, and nothing is
    // deleted until that is answered.
    d->deleteAllButton()->click();
    ASSERT_TRUE(d->confirmed());
    EXPECT_EQ(d->view()->titleText(), "tanımlama " + translate("delete_all_btn"));
    // Enter in the password field, as the person at the keyboard confirms.
    d->view()->passwordField()->setText("secret123");
    QTest::keyClick(d->view()->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return d->view()->phase() == PasswordVerifyView::Phase::Success; }, 20000));
    // The dialog stays open after success with the last progress text in view, so the person can
    // read how much was deleted.
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->view()->statusText(), "1 tanımlama silindi...");
    EXPECT_TRUE(all("urunler").isEmpty());
}

} // namespace
} // namespace admin_testing
