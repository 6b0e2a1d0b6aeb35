/*
 * Checks the deletion of a whole document: its lines go, the stock they moved is put back, and a
 * log entry tells what was undone. Tests seed products and lines, run the deletion, and then read
 * stock, lines and logs from the cloud's collections. Some call the rollback directly; others go
 * through dosyaSil, which adds the role check, the question and the messages. Stock is seeded
 * separately, because the fixture's line writer writes nothing but lines. The last two tests let a
 * second signed-in app work at the same time, to show that no amount is taken back twice.
 */
#include "app/core/app_context.h"
#include "app/core/cloud_app.h"
#include "catalogue/documents/document_deletion.h"
#include "cloud/access_rules.h"
#include "documents_fixture.h"
#include "protocol/cloud_database_protocol.h"
#include "scanning/process_actions.h"
#include "support/gated_messenger.h"

using namespace documents_testing;

namespace {

class DocumentDeletionTest : public DocumentsTest {
protected:
    // Runs the rollback as the administrator, without the role check or the question. A task that
    // fails is reported here and yields a default result, so the caller's checks go on instead of
    // reading an empty value.
    DocumentDeletionResult deleteDocument(const QString& document, const CloudDatabase& db = CloudDatabase::instance())
    {
        const auto done = run(deleteDocumentWithRollback({admin.uid, document, admin.email}, db), 30000);
        EXPECT_TRUE(done.ok());
        return done.value.value_or(DocumentDeletionResult{});
    }
    // Looks through the lines of every company, so a foreign line with the same number shows up
    // too; RollsBackEveryTypeByItsDirection relies on that.
    QList<QVariantMap> linesOf(const QString& document)
    {
        QList<QVariantMap> out;
        for (const cloud::Document& d : all("islemler"))
            if (d.data.value("evrak").toString() == document) out << d.data;
        return out;
    }
    // An invalid stok leaves the field out instead of storing a null.
    static QVariantMap product(const QString& kod, const QVariant& stok, const QString& kat = "Genel")
    {
        QVariantMap p{{"kod", kod}, {"ad", "Ürün " + kod}, {"kat", kat}};
        if (stok.isValid()) p.insert("stok", stok);
        return p;
    }
    // The id names the record in urunler and need not match kod, which is what a line's barkod
    // refers to. Without a uid the product belongs to the administrator's company.
    void seed(const QString& id, const QVariantMap& p, const QString& uid = QString())
    {
        QVariantMap data = p;
        data.insert("uid", uid.isEmpty() ? admin.uid : uid);
        serverSet(harness, "urunler/" + id, data);
    }
};

// Outgoing types give their stock back; everything else, unknown and missing types included, is
// treated as incoming and taken off again. Thirteen types times three amounts make the 39 lines.
TEST_F(DocumentDeletionTest, RollsBackEveryTypeByItsDirection)
{
    // Returns are outgoing here, like shipments. A type may be stored as a key or as a Turkish or
    // English label, and all forms must act alike.
    const QStringList outgoing{"type_shipment", "Sevkiyat", "Shipment", "type_return", "İade"};
    const QStringList others{"type_purchase", "Satın Alım", "Purchase", "type_count", "Sayım", "Count", "Bilinmez"};
    // A missing miktar counts as 1, and a fraction is cut, not rounded: 2.7 moves 2.
    const struct {
        QVariant miktar;
        qint64 quantity;
    } amounts[] = {{QVariant(), 1}, {3, 3}, {2.7, 2}};
    QList<QVariantMap> lines;
    QHash<QString, qint64> expected;
    int n = 0;
    QStringList types = outgoing + others;
    types << QString(); // no islem at all
    for (const QString& type : types) {
        for (const auto& a : amounts) {
            // Each line gets a product of its own, so a wrong direction shows on its own code and
            // can't be balanced by another line.
            const QString code = QString("C%1").arg(n++);
            seed("p" + code, product(code, 100));
            // An invalid QVariant makes lineOf drop the field, which is how a line comes to have
            // no amount or no type at all.
            QVariantMap line{{"barkod", code}, {"miktar", a.miktar}, {"islem", type.isEmpty() ? QVariant() : type}};
            lines << line;
            // For example C2, a shipment of 2.7, ends at 102, and C16, a purchase of 3, at 97.
            expected.insert(code, 100 + (outgoing.contains(type) ? a.quantity : -a.quantity));
        }
    }
    // The same number and code in another company stay as they are.
    serverSet(harness, "islemler/foreign", lineOf({{"uid", "other"}, {"barkod", "C0"}}));
    seed("foreignC0", product("C0", 7), "other");
    writeLines(lines);
    ASSERT_EQ(lines.size(), 39);

    const DocumentDeletionResult result = deleteDocument("A-1");
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.linesRead, 39);
    EXPECT_EQ(result.linesDeleted, 39);
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(stockOf("urunler/p" + it.key()), it.value()) << it.key().toStdString();
    // The size is tested first so that first() is not called on an empty list.
    EXPECT_TRUE(linesOf("A-1").size() == 1 && linesOf("A-1").first().value("uid") == "other");
    EXPECT_EQ(stockOf("urunler/foreignC0"), 7);
}

TEST_F(DocumentDeletionTest, PrefixMatchesPlaceholdersAndTheLog)
{
    // ABCD1234 begins with this code and has an amount of 4; if a prefix were enough, the stock
    // would drop to 1.
    seed("abcd", product("ABCD", 5));
    seed("ph2", product("PH2", 2, "Tanımsız"));
    seed("ph3", product("PH3", 3, "Tanımsız"));
    // Two purchases of 1 take PH2 from 2 to 0, which removes the placeholder, and PH3 from 3 to 1,
    // which keeps it.
    QList<QVariantMap> lines{{{"barkod", "ABCD1234"}, {"miktar", 4}},
                             {{"barkod", "PH2"}},
                             {{"barkod", "PH2"}},
                             {{"barkod", "PH3"}},
                             {{"barkod", "PH3"}},
                             {{"barkod", ""}, {"miktar", 9}}};
    // No product is seeded for these five codes. They bring the log to ten entries, the most it
    // lists one by one.
    for (int i = 0; i < 5; ++i) lines << QVariantMap{{"barkod", QString("N%1").arg(i)}, {"islem", "Sevkiyat"}};
    writeLines(lines);
    const DocumentDeletionResult result = deleteDocument("A-1");
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(stockOf("urunler/abcd"), 5) << "a prefix is no exact code: no rollback";
    EXPECT_FALSE(exists("urunler/ph2")) << "placeholder back at 0";
    EXPECT_EQ(stockOf("urunler/ph3"), 1);
    EXPECT_TRUE(linesOf("A-1").isEmpty());
    ASSERT_EQ(logs().size(), 1);
    const QVariantMap entry = logs().first();
    EXPECT_EQ(entry.value("islem"), "Evrak Silme (Stok Geri Alındı)");
    EXPECT_EQ(entry.value("kullanici"), admin.email);
    // 10 entries in the order of the read (the empty barcode gives none) and 8 products.
    const QString detail = entry.value("detay").toString();
    // The 11 counts every line, the empty barcode's too. The 8 counts distinct codes, ABCD1234,
    // PH2, PH3 and N0 to N4, even those that matched no product.
    const QString head = "A-1 silindi — 11 işlem, 8 ürün stoku geri alındı. [";
    ASSERT_TRUE(detail.startsWith(head) && detail.endsWith("]")) << detail.toStdString();
    // Takes what stands between the head and the closing bracket. Line ids are generated, so the
    // order of the read can't be foretold and the entries are sorted before they are compared.
    QStringList entries = detail.mid(head.size(), detail.size() - head.size() - 1).split(", ");
    entries.sort();
    EXPECT_EQ(entries,
              (QStringList{"ABCD1234 x4 (type_purchase)", "N0 x1 (Sevkiyat)", "N1 x1 (Sevkiyat)", "N2 x1 (Sevkiyat)",
                           "N3 x1 (Sevkiyat)", "N4 x1 (Sevkiyat)", "PH2 x1 (type_purchase)", "PH2 x1 (type_purchase)",
                           "PH3 x1 (type_purchase)", "PH3 x1 (type_purchase)"}));

    // Eleven lines with a barcode, one more than the log lists, so the last is given only as a
    // count.
    writeLines({{{"evrak", "B-2"}, {"barkod", "Q0"}},
                {{"evrak", "B-2"}, {"barkod", "Q1"}},
                {{"evrak", "B-2"}, {"barkod", "Q2"}},
                {{"evrak", "B-2"}, {"barkod", "Q3"}},
                {{"evrak", "B-2"}, {"barkod", "Q4"}},
                {{"evrak", "B-2"}, {"barkod", "Q5"}},
                {{"evrak", "B-2"}, {"barkod", "Q6"}},
                {{"evrak", "B-2"}, {"barkod", "Q7"}},
                {{"evrak", "B-2"}, {"barkod", "Q8"}},
                {{"evrak", "B-2"}, {"barkod", "Q9"}},
                {{"evrak", "B-2"}, {"barkod", "QA"}}});
    deleteDocument("B-2");
    QString eleven;
    // The entry for A-1 is still in the log, so the one for B-2 is picked by how its text begins.
    for (const QVariantMap& l : logs())
        if (l.value("detay").toString().startsWith("B-2")) eleven = l.value("detay").toString();
    EXPECT_TRUE(eleven.endsWith(" x1 (type_purchase) ... ve 1 kalem daha]")) << eleven.toStdString();
    EXPECT_EQ(eleven.count(" (type_purchase)"), 10);
}

// One amount stored as text stops the whole deletion: the valid line's 2 is not rolled back
// either, and nothing is logged.
TEST_F(DocumentDeletionTest, ANonNumberQuantityStopsBeforeAnyWrite)
{
    seed("p1", product("X1", 10));
    writeLines({{{"miktar", 2}}, {{"miktar", "3"}}});
    const DocumentDeletionResult result = deleteDocument("A-1");
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(linesOf("A-1").size(), 2);
    EXPECT_EQ(stockOf("urunler/p1"), 10);
    EXPECT_TRUE(logs().isEmpty());
}

// The task ends ok whether the document is deleted, the question is declined or the role is
// refused, so the lines, the stock and the messages have to show which it was.
TEST_F(DocumentDeletionTest, OnlyAdministratorsAfterYes)
{
    seed("p1", product("X1", 10));
    writeLines({{{"miktar", 2}}});
    int asked = 0;
    // Both answers add to asked: 1 after the no, 2 after the yes, and still 2 after the staff
    // member's call.
    const DeletionConfirmation no = [&](QWidget*) -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    };
    const DeletionConfirmation yes = [&](QWidget*) -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    };
    controller->currentUser = CloudAuth::instance().currentUser();
    ASSERT_TRUE(run(dosyaSil(controller.get(), &screen, "A-1", no)).ok());
    EXPECT_EQ(linesOf("A-1").size(), 1);
    ASSERT_TRUE(run(dosyaSil(controller.get(), &screen, "A-1", yes)).ok());
    EXPECT_TRUE(linesOf("A-1").isEmpty());
    EXPECT_EQ(stockOf("urunler/p1"), 8);

    writeLines({{{"evrak", "S-1"}}});
    signInAs(member("personel@firma.test", "staff"));
    ASSERT_TRUE(run(dosyaSil(controller.get(), &screen, "S-1", yes)).ok());
    EXPECT_EQ(asked, 2) << "staff are not asked";
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last().text, translate("no_permission"));
    EXPECT_EQ(messages.last().durationMs, document_deletion::kNoPermissionMs);
    EXPECT_EQ(linesOf("S-1").size(), 1);
}

// Lines are removed in chunks of 200, each committed with its own stock changes, so a refusal part
// way must leave stock and lines in step.
TEST_F(DocumentDeletionTest, ARefusedChunkLeavesTheRestAndLogsThePart)
{
    seed("p1", product("X1", 1000));
    QList<QVariantMap> lines;
    for (int i = 0; i < 450; ++i) lines << QVariantMap{{"miktar", 1}};
    const QStringList ids = writeLines(lines);
    // Lines are read in id order: refuse removing one of the second chunk.
    QStringList sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // Index 300 falls in the second chunk, which holds 200 to 399.
    const QString guarded = sorted.at(300);
    // Refuses this single delete and leaves every other request to the normal rules, so the first
    // chunk still goes through.
    store().setAccessCheck([guarded](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
        if (r.access == cloud::Access::Delete && r.collection == "islemler" && r.id == guarded) return false;
        return cloud::isAllowed(r, lookup);
    });
    controller->currentUser = CloudAuth::instance().currentUser();
    const DeletionConfirmation yes = [](QWidget*) -> QCoro::Task<bool> { co_return true; };
    ASSERT_TRUE(run(dosyaSil(controller.get(), &screen, "A-1", yes), 30000).ok());
    // The first 200 lines are gone and 1000 has become 800. The run stops at the refused chunk:
    // had the last 50 lines been removed as well, only 200 would be left.
    EXPECT_EQ(linesOf("A-1").size(), 250);
    EXPECT_EQ(stockOf("urunler/p1"), 800);
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last().text, translate("err_unknown"));
    EXPECT_EQ(messages.last().durationMs, document_deletion::kFailureMs);
    EXPECT_EQ(logged("[dosyaSil] chunk commit hatası (chunk 200): "), 1);
    ASSERT_EQ(logs().size(), 1);
    EXPECT_TRUE(logs().first().value("detay").toString().endsWith(" (kısmi: 200/450)"));
}

TEST_F(DocumentDeletionTest, TwoDevicesAtOnceRollBackOnce)
{
    // A second app with the same options plays the other device. Sign-in belongs to an app, so it
    // needs its own.
    ASSERT_TRUE(run(CloudApp::initializeApp("OtherDevice", CloudApp::options(CloudApp::kDefaultApp))).ok());
    ASSERT_TRUE(run(CloudAuth::forApp("OtherDevice").signInWithEmailAndPassword(admin.email, "secret123")).ok());
    seed("p1", product("X1", 1000));
    seed("ph", product("PH", 1, "Tanımsız"));
    QList<QVariantMap> lines;
    for (int i = 0; i < 450; ++i) lines << QVariantMap{{"miktar", 2}};
    lines << QVariantMap{{"barkod", "PH"}};
    writeLines(lines);
    Outcome<DocumentDeletionResult> here, there;
    bool hereDone = false, thereDone = false;
    // Both runs start before either is waited for, so they overlap. They write to these local
    // outcomes and flags, which have to outlive them.
    startDetached(detail::capture(deleteDocumentWithRollback({admin.uid, "A-1", admin.email}), &here, &hereDone));
    startDetached(detail::capture(
        deleteDocumentWithRollback({admin.uid, "A-1", admin.email}, CloudDatabase::forApp("OtherDevice")), &there,
        &thereDone));
    ASSERT_TRUE(waitUntil([&] { return hereDone && thereDone; }, 30000));
    EXPECT_TRUE(linesOf("A-1").isEmpty());
    EXPECT_EQ(stockOf("urunler/p1"), 100) << "450 lines of 2 rolled back once";
    // Each line is counted by just one of the two runs: 450 of X1 and the placeholder's one.
    EXPECT_EQ(here.value->linesDeleted + there.value->linesDeleted, 451);
    EXPECT_FALSE(exists("urunler/ph"));
}

// Holds the deletion between its read and its first commit, changes two of its lines from another
// device, and then lets it go on.
TEST_F(DocumentDeletionTest, AScanOrASwipeMidRunCountsOnce)
{
    ASSERT_TRUE(run(CloudApp::initializeApp("OtherDevice", CloudApp::options(CloudApp::kDefaultApp))).ok());
    ASSERT_TRUE(run(CloudAuth::forApp("OtherDevice").signInWithEmailAndPassword(admin.email, "secret123")).ok());
    seed("p1", product("X1", 100));
    seed("p2", product("X2", 100));
    const QStringList ids = writeLines({{{"miktar", 3}}, {{"barkod", "X2"}, {"miktar", 5}}, {{"miktar", 1}}});
    using namespace cloud_database_protocol;
    // Only batch commits of the default app are held. Those of OtherDevice pass, or the changes
    // made below would wait as well.
    GatedMessenger gate(*AppContext::instance().messenger,
                        [](const QString& channel, const QString& method, const QVariantMap& args) {
                            return channel == kChannel && method == kBatchCommit && args.value(kApp) == kDefaultApp;
                        });
    BinaryMessenger* real = AppContext::instance().messenger;
    // The gate lives in this function, so the real messenger must be put back before the test
    // ends.
    AppContext::instance().messenger = &gate;
    bool done = false;
    Outcome<DocumentDeletionResult> result;
    startDetached(detail::capture(deleteDocumentWithRollback({admin.uid, "A-1", admin.email}), &result, &done));
    // A held commit means the lines have been read: the run knows 3 of X1 in the first line and 5
    // of X2, and both are about to change.
    ASSERT_TRUE(waitUntil([&] { return gate.held() == 1; }));
    // Another device scans X1 once more into the first line, and removes
    // the X2 line with its stock.
    const CloudDatabase other = CloudDatabase::forApp("OtherDevice");
    WriteBatch scan = other.batch();
    scan.update(other.collection("islemler").doc(ids.at(0)), {{"miktar", FieldValue::increment(qint64(1))}});
    scan.update(other.collection("urunler").doc("p1"), {{"stok", FieldValue::increment(qint64(1))}});
    ASSERT_TRUE(run(scan.commit()).ok());
    ASSERT_TRUE(run(deleteTransactionLine(controller.get(), ids.at(1), &screen, other)).ok());
    EXPECT_EQ(stockOf("urunler/p2"), 95);
    gate.release();
    AppContext::instance().messenger = real;
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    ASSERT_TRUE(result.value.has_value());
    EXPECT_TRUE(result.value->ok()) << result.value->error.toStdString();
    EXPECT_TRUE(linesOf("A-1").isEmpty());
    // Using the 3 that was read first would give 101 - 3 - 1 = 97, so the amount must be the one
    // stored when the line is removed.
    EXPECT_EQ(stockOf("urunler/p1"), 101 - 4 - 1) << "the line's current 4 and the other 1 taken back";
    // Taking the 5 off again would leave 90.
    EXPECT_EQ(stockOf("urunler/p2"), 95) << "the removed line is not rolled back twice";
}

} // namespace
