/*
 * Runs scans through postTransactionOnline against the test cloud and compares what is then
 * stored: the scanned line, the product's stock, the log entries and the low-stock notifications.
 * An unset answer means the post succeeded, while a text is the error to show. The fixture builds
 * a scan from the signed-in session, drives the post to its end and collects shown messages in a
 * list. A scan copies the session's state when it is built, so products are seeded and users
 * signed in beforehand. The last test enters one level higher, through saveScannedTransaction and
 * the controller's own fields.
 */
#include "app/core/cloud_app.h"
#include "app/core/cloud_errors.h"
#include "app/core/status_colors.h"
#include "scanning/transaction_poster.h"
#include "session/records.h"
#include "support/scan_fixture.h"

using namespace scan_testing;

namespace {

class PostingTest : public ScanTest {
protected:
    // Builds the scan a screen would post for the user signed in at this moment. With known set to
    // false the product lookup is skipped and productId keeps its default, so the post has only
    // the code to go by and the name is the translated text for an undefined product.
    ScanPost scanOf(const QString& code, const QString& type = "type_count", bool known = true,
                    const QString& document = "EVR-1")
    {
        ScanPost post;
        post.warehouse = "MERKEZ";
        post.document = document;
        post.profile = session.profile();
        post.code = code;
        post.account = CloudAuth::instance().currentUser();
        post.type = type;
        post.name = known ? "Ürün " + code : translate("undefined_product");
        if (known) {
            const ProductRef product = controller->findProductByBarcode(code);
            if (product) post.productId = product->id;
        }
        return post;
    }
    // The default database is evaluated at each call, not once, so it is the default app's
    // instance at that time. Other errors than a posting error, such as a run that does not
    // finish, fail the test through out.ok().
    std::optional<QString> post(const ScanPost& scan, CloudDatabase db = CloudDatabase::instance())
    {
        const auto out = run(postTransactionOnline(scan, recordMessage(), db));
        EXPECT_TRUE(out.ok()) << out.code().toStdString();
        // The value is an optional inside an optional and value_or unwraps only the outer one. A
        // successful post therefore comes back as std::nullopt, while a run without a value
        // becomes a text and cannot pass for success.
        return out.value.value_or(QStringLiteral("(no answer)"));
    }
    ScanMessageAction recordMessage()
    {
        // The lambda writes into the fixture through this, so a post that holds it has to finish
        // before the fixture goes away.
        return [this](const QString& text, std::optional<QColor> color, int ms) { messages.append({text, color, ms}); };
    }
    QList<cloud::Document> notifications()
    {
        QList<cloud::Document> out;
        for (const cloud::Document& d : all("notifications"))
            if (d.data.value("type") == "low_stock") out << d;
        return out;
    }
};

// Lets a test start many posts without waiting for any of them. The scan and the database are
// taken by value so that they live in the coroutine's frame after the caller's temporaries are
// gone; results is only pointed to and must outlive the coroutines. The empty action means no
// message is recorded.
QCoro::Task<void> postInto(ScanPost scan, CloudDatabase db, QList<std::optional<QString>>* results)
{
    results->append(co_await postTransactionOnline(scan, {}, db));
}

TEST_F(PostingTest, FirstScanWritesTheLineTheStockMoveAndOneLogEntry)
{
    // Shipments and returns take stock out, in every spelling; everything
    // else, counts included, brings it in.
    const struct {
        const char* type;
        // The change one scan makes to the seeded stock of 10: a count leaves 11, a shipment 9.
        qint64 delta;
    } cases[] = {{"type_count", 1}, {"type_purchase", 1}, {"type_shipment", -1}, {"type_return", -1},
                 {"Sevkiyat", -1},  {"Shipment", -1},     {"İade", -1},          {"Satın Alım", 1}};
    const int count = int(std::size(cases));
    for (int i = 0; i < count; ++i) seedProduct(QString("p%1").arg(i), QString("86900%1").arg(i + 1), 10);
    int n = 0;
    for (const auto& c : cases) {
        // n is raised before use, so it runs one ahead of the product ids: the first pass scans
        // 869001, which belongs to p0.
        const QString code = QString("86900%1").arg(++n);
        ScanPost scan = scanOf(code, c.type);
        // Only the first scan leaves the target warehouse empty; its line is the one checked in
        // full below.
        scan.targetWarehouse = n == 1 ? "" : "Depo2";
        EXPECT_EQ(post(scan), std::nullopt) << c.type;
        EXPECT_EQ(stockOf(QString("urunler/p%1").arg(n - 1)), 10 + c.delta) << c.type;
        const auto written = lines(code);
        ASSERT_EQ(written.size(), 1) << c.type;
        EXPECT_EQ(written.first().data.value("islem").toString(), c.type);
        EXPECT_EQ(written.first().data.value("miktar").toLongLong(), 1);
    }

    // The line of the first scan in full.
    const QVariantMap line = lines("869001").first().data;
    const QStringList keys{"barkod", "urun", "islem",    "evrak",     "depo",     "miktar",
                           "tarih",  "uid",  "kaydeden", "hamBarkod", "hedefDepo"};
    // The equal size together with the contains checks proves that the line holds these eleven
    // fields and no others.
    EXPECT_EQ(QStringList(line.keys()).size(), keys.size());
    for (const QString& k : keys) EXPECT_TRUE(line.contains(k)) << k.toStdString();
    EXPECT_EQ(line.value("barkod"), "869001");
    EXPECT_EQ(line.value("hamBarkod"), "869001");
    EXPECT_EQ(line.value("urun"), "Ürün 869001");
    EXPECT_EQ(line.value("evrak"), "EVR-1");
    EXPECT_EQ(line.value("depo"), "MERKEZ");
    EXPECT_EQ(line.value("uid"), admin.uid);
    EXPECT_EQ(line.value("kaydeden"), "yonetici@firma.test"); // lower-cased
    EXPECT_EQ(line.value("hedefDepo"), "");                   // written even when empty
    EXPECT_TRUE(QDateTime::fromString(line.value("tarih").toString(), Qt::ISODateWithMs).isValid());
    EXPECT_EQ(lines("869002").first().data.value("hedefDepo"), "Depo2");

    const auto logs = all("logs");
    // One entry for each case, whichever way the stock moved.
    ASSERT_EQ(logs.size(), std::size(cases));
    QStringList details;
    for (const cloud::Document& l : logs) {
        EXPECT_EQ(l.data.value("islem"), "Barkod Okutma");
        EXPECT_EQ(l.data.value("kullanici"), CloudAuth::instance().currentUser()->email); // the account's
        EXPECT_EQ(l.data.value("uid"), admin.uid);
        details << l.data.value("detay").toString();
    }
    EXPECT_TRUE(details.contains("Ürün 869001 (869001) - Evrak: EVR-1"));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(PostingTest, AnotherScanOfTheLineRaisesItsQuantityAndSaysSo)
{
    seedProduct("p1", "1001", 10);
    ASSERT_EQ(post(scanOf("1001", "type_purchase")), std::nullopt);
    const QString firstTime = lines("1001").first().data.value("tarih").toString();
    // The next post needs a later tarih. The stamps go down to milliseconds, and two posts within
    // the same one would fail the greater-than check below.
    pumpFor(3);
    ASSERT_EQ(post(scanOf("1001", "type_purchase")), std::nullopt);

    const auto written = lines("1001");
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.first().data.value("miktar").toLongLong(), 2);
    // The stamps are compared as text, which gives the order in time because ISO dates of one
    // format sort that way.
    EXPECT_GT(written.first().data.value("tarih").toString(), firstTime);
    EXPECT_EQ(stockOf("urunler/p1"), 12);
    // The first post stayed silent; only the raise to 2 is announced.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().text, "Ürün 1001 - Miktar güncellendi: 2");
    EXPECT_EQ(messages.first().color, StatusColors::warning());
    EXPECT_EQ(messages.first().durationMs, 1500);

    // Another type or another document is another line.
    ASSERT_EQ(post(scanOf("1001", "type_count")), std::nullopt);
    ASSERT_EQ(post(scanOf("1001", "type_purchase", true, "EVR-2")), std::nullopt);
    // The three lines are purchase on EVR-1, count on EVR-1 and purchase on EVR-2.
    EXPECT_EQ(lines("1001").size(), 3);
    // Every post leaves its own log entry, including the one that only raised a quantity: four
    // posts, four entries over three lines.
    EXPECT_EQ(all("logs").size(), 4);
}

TEST_F(PostingTest, AdministratorsCreateAnUndefinedProductAndStaffDoNot)
{
    startIndex();
    // The id follows from the administrator's uid and the code, so the test can name the document
    // without searching for it.
    const QString id = autoProductId(admin.uid, "YENI-1");
    ASSERT_EQ(post(scanOf("YENI-1", "type_count", false)), std::nullopt);
    QVariantMap product = doc("urunler/" + id);
    EXPECT_EQ(product.value("kod"), "YENI-1");
    EXPECT_EQ(product.value("ad"), translate("undefined_product"));
    EXPECT_EQ(product.value("kat"), "Tanımsız");
    EXPECT_EQ(product.value("uid"), admin.uid);
    EXPECT_EQ(product.value("stok").toLongLong(), 1);

    // Scanned again before the index knows it: found by its code.
    ASSERT_EQ(post(scanOf("YENI-1", "type_count", false)), std::nullopt);
    EXPECT_EQ(stockOf("urunler/" + id), 2);
    // The second scan raised the stock of the same document instead of creating a twin.
    EXPECT_EQ(all("urunler").size(), 1);

    // A shipment of an unknown code starts it below zero.
    ASSERT_EQ(post(scanOf("YENI-2", "type_shipment", false)), std::nullopt);
    EXPECT_EQ(stockOf("urunler/" + autoProductId(admin.uid, "YENI-2")), -1);

    const UserRecord staff = member("depocu@firma.test", "Personel");
    // Has to come before scanOf, which reads the profile and the account of whoever is signed in.
    signInAs(staff);
    ASSERT_EQ(post(scanOf("YENI-3", "type_count", false)), std::nullopt);
    // For staff only the product is left out: the line and the log entry are still written.
    EXPECT_FALSE(exists("urunler/" + autoProductId(admin.uid, "YENI-3")));
    ASSERT_EQ(lines("YENI-3").size(), 1);
    EXPECT_EQ(lines("YENI-3").first().data.value("kaydeden"), "depocu@firma.test");
    // YENI-1 was posted twice, YENI-2 and YENI-3 once each.
    EXPECT_EQ(all("logs").size(), 4);
}

TEST_F(PostingTest, APlaceholderIsCreatedOnlyWhenMissing)
{
    startIndex();
    const QString id = autoProductId(admin.uid, "ESKI-1");
    ASSERT_EQ(post(scanOf("ESKI-1", "type_count", false)), std::nullopt);
    // Since defined properly: another code, a name, a category, a stock.
    const QVariantMap edited{
        {"kod", "8690777"}, {"ad", "Vida"}, {"kat", "Hırdavat"}, {"uid", admin.uid}, {"stok", qint64(7)}};
    serverSet(harness, "urunler/" + id, edited);

    // The old code scanned again: the line counts it, the product stays as edited.
    ASSERT_EQ(post(scanOf("ESKI-1", "type_count", false)), std::nullopt);
    // The whole map is compared, so the stock must still be 7: the second scan neither resets the
    // edited fields nor adds to the stock, although its line goes from 1 to 2.
    EXPECT_EQ(doc("urunler/" + id), edited);
    ASSERT_EQ(lines("ESKI-1").size(), 1);
    EXPECT_EQ(lines("ESKI-1").first().data.value("miktar").toLongLong(), 2);
    EXPECT_EQ(all("urunler").size(), 1);
}

TEST_F(PostingTest, StaffLinesAreKeptPerRecorder)
{
    seedProduct("p1", "2001", 0);
    const UserRecord ali = member("ali@firma.test", "staff");
    const UserRecord ayse = member("ayse@firma.test", "staff");
    // The two take turns, so each comes back to a line of their own after the other has written.
    // Ali scans three times and Ayşe twice.
    for (const UserRecord& who : {ali, ayse, ali, ayse, ali}) {
        signInAs(who);
        ASSERT_EQ(post(scanOf("2001")), std::nullopt);
    }
    QHash<QString, qint64> byRecorder;
    for (const cloud::Document& d : lines("2001"))
        byRecorder[d.data.value("kaydeden").toString()] += d.data.value("miktar").toLongLong();
    // Five scans in two lines: with the sums of 3 and 2 below, each recorder has exactly one line.
    // The stock is shared and counts all five.
    EXPECT_EQ(lines("2001").size(), 2);
    EXPECT_EQ(byRecorder.value("ali@firma.test"), 3);
    EXPECT_EQ(byRecorder.value("ayse@firma.test"), 2);
    EXPECT_EQ(stockOf("urunler/p1"), 5);
}

TEST_F(PostingTest, MissingProfileOrRecorderIsRefusedBeforeAnyWrite)
{
    startIndex();
    ScanPost noProfile = scanOf("3001");
    noProfile.profile.reset();
    ScanPost staffWithoutEmail = scanOf("3001");
    staffWithoutEmail.profile->role = "staff";
    staffWithoutEmail.profile->email.clear();
    // The email has to be missing from the profile and from the account alike, so that no recorder
    // is left to name on a staff line.
    staffWithoutEmail.account.reset();
    EXPECT_EQ(post(noProfile), translate("err_unknown"));
    EXPECT_EQ(post(staffWithoutEmail), translate("err_session_invalid"));
    EXPECT_TRUE(all("islemler").isEmpty());
    EXPECT_TRUE(all("logs").isEmpty());
    EXPECT_TRUE(all("urunler").isEmpty());
}

TEST_F(PostingTest, AFailedBatchWritesNothingAndGivesTheCloudErrorText)
{
    seedProduct("gone", "4001", 3);
    serverRemove(harness, "urunler/gone"); // the index has not caught up
    ScanPost stale = scanOf("4001");
    // Set by hand, so the scan names the removed product whether or not the index still finds it.
    stale.productId = "gone";
    const std::optional<QString> missing = post(stale);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->startsWith(translate("error_prefix") + ": ")) << missing->toStdString();
    EXPECT_TRUE(missing->contains("not-found"));

    // A company that is not the user's: refused by the rules.
    ScanPost foreign = scanOf("4002", "type_count", false);
    foreign.profile->companyId = "someOtherCompany";
    EXPECT_EQ(post(foreign), kPermissionDeniedText);

    // Neither refused post left a line or a log entry, so no part of a batch is kept when another
    // part fails.
    EXPECT_TRUE(all("islemler").isEmpty());
    EXPECT_TRUE(all("logs").isEmpty());
}

TEST_F(PostingTest, LowStockIsNotifiedAtMostOnceAnHour)
{
    seedProduct("low", "LS-1", 6, 5);
    seedProduct("nomin", "NM-1", 1);
    seedProduct("plenty", "PL-1", 10, 2);

    // The stock goes from 6 to 5 with a minimum of 5, so reaching the minimum is enough for an
    // alert.
    ASSERT_EQ(post(scanOf("LS-1", "type_shipment")), std::nullopt); // 5: at the minimum
    auto sent = notifications();
    ASSERT_EQ(sent.size(), 1);
    const QVariantMap n = sent.first().data;
    EXPECT_EQ(n.value("toUid"), admin.uid);
    EXPECT_EQ(n.value("title"), "⚠️ Düşük Stok Uyarısı");
    EXPECT_EQ(n.value("message"), "Ürün LS-1 (LS-1) stoku minimum seviyede: 5 adet (min: 5)");
    EXPECT_EQ(n.value("fromEmail"), "Sistem");
    const QDateTime stamp =
        QDateTime::fromString(doc("urunler/low").value("lastLowStockAlertAt").toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(stamp.isValid());
    // The stamp on the product is what holds back the next alert; a minute of slack covers the
    // time the post takes.
    EXPECT_LT(qAbs(stamp.secsTo(QDateTime::currentDateTime())), 60);

    ASSERT_EQ(post(scanOf("LS-1", "type_return")), std::nullopt); // 4, within the hour
    EXPECT_EQ(notifications().size(), 1);

    // An alert older than an hour lets the next one through.
    serverSet(
        harness, "urunler/low",
        {{"lastLowStockAlertAt", QDateTime::currentDateTime().addSecs(-3601).toString("yyyy-MM-ddTHH:mm:ss.zzz")}},
        true);
    // The stamp was moved back 3601 seconds, one second past the hour, and the stock of 3 is still
    // under the minimum.
    ASSERT_EQ(post(scanOf("LS-1", "type_shipment")), std::nullopt); // 3
    sent = notifications();
    ASSERT_EQ(sent.size(), 2);

    // Incoming scans, products without a minimum and stock above it stay quiet.
    ASSERT_EQ(post(scanOf("LS-1", "type_purchase")), std::nullopt);
    // Starts at 1 and ends at -2. Without a minimum even a negative stock raises no alert.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(post(scanOf("NM-1", "type_shipment")), std::nullopt);
    ASSERT_EQ(post(scanOf("PL-1", "type_shipment")), std::nullopt);
    EXPECT_EQ(notifications().size(), 2);
    EXPECT_EQ(stockOf("urunler/nomin"), -2);
    EXPECT_FALSE(doc("urunler/nomin").contains("lastLowStockAlertAt"));
    EXPECT_FALSE(doc("urunler/plenty").contains("lastLowStockAlertAt"));
}

TEST_F(PostingTest, FiftyOverlappingPostsOfOneLineCountEveryScan)
{
    seedProduct("p1", "5001", 100);
    QList<std::optional<QString>> results;
    // Each call returns as soon as its post first has to wait, so the posts overlap instead of
    // running one after another.
    for (int i = 0; i < 50; ++i) postInto(scanOf("5001", "type_shipment"), CloudDatabase::instance(), &results);
    ASSERT_TRUE(waitUntil([&] { return results.size() == 50; }, 20000));
    for (const auto& r : results) EXPECT_EQ(r, std::nullopt);
    const auto written = lines("5001");
    ASSERT_EQ(written.size(), 1);
    // All fifty scans ended up in one line: no post created a second one and no raise overwrote
    // another, while the stock went from 100 to 50.
    EXPECT_EQ(written.first().data.value("miktar").toLongLong(), 50);
    EXPECT_EQ(stockOf("urunler/p1"), 50);
    EXPECT_EQ(all("logs").size(), 50);
}

TEST_F(PostingTest, TwoDevicesRaisingOneLineTogetherLoseNoScan)
{
    seedProduct("p1", "6001", 0);
    // The same options under another name give a second app on the same cloud, with a sign-in of
    // its own.
    ASSERT_TRUE(run(CloudApp::initializeApp("SecondDevice", CloudApp::options(CloudApp::kDefaultApp))).ok());
    ASSERT_TRUE(run(CloudAuth::forApp("SecondDevice").signInWithEmailAndPassword(admin.email, "secret123")).ok());
    const CloudDatabase second = CloudDatabase::forApp("SecondDevice");
    // Creates the line first, so that the fifty posts below all raise an existing line. With this
    // one the total is 51.
    ASSERT_EQ(post(scanOf("6001")), std::nullopt);

    // The devices' requests interleave at the database: each reads the line
    // before the other's raise is committed.
    QList<std::optional<QString>> results;
    for (int i = 0; i < 25; ++i) {
        postInto(scanOf("6001"), CloudDatabase::instance(), &results);
        postInto(scanOf("6001"), second, &results);
    }
    ASSERT_TRUE(waitUntil([&] { return results.size() == 50; }, 20000));
    for (const auto& r : results) EXPECT_EQ(r, std::nullopt);
    const auto written = lines("6001");
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.first().data.value("miktar").toLongLong(), 51);
    EXPECT_EQ(stockOf("urunler/p1"), 51);
    // Leaves no second app registered for tests that run later in the same process.
    run(CloudApp::deleteApp("SecondDevice"));
}

TEST_F(PostingTest, SavingCountsTheDocumentTotalOrShowsTheFailure)
{
    seedProduct("p1", "7001", 0);
    controller->activeDocument = "EVR-7";
    controller->processType = "type_purchase";
    controller->targetWarehouseInput->setText("Depo9");
    QList<int> totalsTold;
    QObject::connect(controller.get(), &InventoryController::changed, [&] { totalsTold << controller->documentTotal; });
    ASSERT_TRUE(run(saveScannedTransaction(controller.get(), &screen, "7001", "Ürün 7001", QString("p1"))).ok());
    EXPECT_EQ(controller->documentTotal, 1);
    // Looks for the value among all those heard, since changed may be emitted more than once
    // during a save.
    EXPECT_TRUE(totalsTold.contains(1));
    ASSERT_EQ(lines("7001").size(), 1);
    EXPECT_EQ(lines("7001").first().data.value("evrak"), "EVR-7");
    EXPECT_EQ(lines("7001").first().data.value("hedefDepo"), "Depo9");

    // A failure is shown red for 4 s and not counted.
    ASSERT_TRUE(run(saveScannedTransaction(controller.get(), &screen, "7002", "x", QString("missingProduct"))).ok());
    EXPECT_EQ(controller->documentTotal, 1);
    // The only message is the one for the failure; the successful save before it showed none.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().color, StatusColors::error());
    EXPECT_EQ(messages.first().durationMs, 4000);

    // Without a session model above the context nothing is posted.
    QWidget orphan;
    ASSERT_TRUE(run(saveScannedTransaction(controller.get(), &orphan, "7001", "Ürün 7001", QString("p1"))).ok());
    // The call above ended without an error although it posted nothing, so the unchanged quantity
    // is the proof.
    EXPECT_EQ(quantityOf("7001"), 1);

    // Disposed while posting: the post still lands.
    auto task = saveScannedTransaction(controller.get(), &screen, "7001", "Ürün 7001", QString("p1"));
    // Called while the task is still held and before run has driven it to its end, so the save has
    // to finish on a disposed controller.
    controller->disposeController();
    ASSERT_TRUE(run(std::move(task)).ok());
    EXPECT_EQ(quantityOf("7001"), 2);
    EXPECT_EQ(stockOf("urunler/p1"), 2);
}

} // namespace
