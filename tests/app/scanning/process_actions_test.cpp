/*
 * Runs the functions that start, total and reset a stock process and that delete one of its lines,
 * against a test server seeded directly with documents. Lines live in "islemler" and products in
 * "urunler"; a test calls a function on the fixture's controller, then reads back the server, the
 * controller and the captured messages. Server answers come later than the call, so waitUntil
 * polls for state and run drives one task to its end. The deletion tests share one rule: stock
 * moves back by what the removed line held, once, whoever races for it.
 */
#include <QSignalSpy>

#include "app/core/app_context.h"
#include "app/core/cloud_app.h"
#include "app/core/cloud_errors.h"
#include "app/core/status_colors.h"
#include "protocol/cloud_database_protocol.h"
#include "scanning/process_actions.h"
#include "scanning/transaction_poster.h"
#include "session/records.h"
#include "support/counting_scanner.h"
#include "support/gated_messenger.h"
#include "support/scan_fixture.h"

using namespace scan_testing;

namespace {

class ProcessActionsTest : public ScanTest {
protected:
    // Returns the new document's id, so a test can delete or look up exactly this line. The
    // company defaults to the administrator's uid. The date is the same for every seeded line, so
    // their order by time says nothing.
    QString seedLine(const QString& document, const QString& type, const QString& code, const QVariant& miktar,
                     const QString& recorder = "yonetici@firma.test", const QString& company = QString())
    {
        const QString id = cloud::DocumentStore::newDocumentId();
        QVariantMap line{{"barkod", code},
                         {"urun", "Ürün " + code},
                         {"islem", type},
                         {"evrak", document},
                         {"depo", "MERKEZ"},
                         {"tarih", "2026-01-02T10:00:00.000"},
                         {"uid", company.isEmpty() ? admin.uid : company},
                         {"kaydeden", recorder}};
        // An invalid QVariant leaves the field out altogether, which makes a line with no stored
        // quantity.
        if (miktar.isValid()) line.insert("miktar", miktar);
        serverSet(harness, "islemler/" + id, line);
        return id;
    }
    void seedStoredProduct(const QString& id, const QString& kod, qint64 stok, const QString& kat = "Genel")
    {
        QVariantMap p = productDoc(admin.uid, kod, stok);
        p.insert("kat", kat);
        serverSet(harness, "urunler/" + id, p);
    }
};

TEST_F(ProcessActionsTest, StartingAProcessSetsItsDocumentAndReadsItsTotal)
{
    // A count's document is named after the day, so the lines are seeded under that name. The
    // total expected below is 3 + 2 = 5: 2.9 counts as 2, and the purchase's 7 stays out although
    // its document is the same.
    seedLine("SAYIM-" + QDate::currentDate().toString("yyyyMMdd"), "type_count", "A", qint64(3));
    seedLine("SAYIM-" + QDate::currentDate().toString("yyyyMMdd"), "type_count", "B", 2.9); // a real number, truncated
    seedLine("SAYIM-" + QDate::currentDate().toString("yyyyMMdd"), "type_purchase", "A", qint64(7)); // another type
    // State left by an earlier process. The checks below pass only if startProcess clears it
    // itself and ignores the typed document for a count.
    controller->inFlightScanKeys.insert("left over");
    controller->isTransferDocument = true;
    controller->documentNoInput->setText("typed but not used");
    QSignalSpy focusAsked(controller->scanFocus, &FocusNode::focusRequested);

    startProcess(controller.get(), &screen, "type_count", "Depo A", controller->documentNoInput->text());
    EXPECT_EQ(controller->activeDocument, "SAYIM-" + QDate::currentDate().toString("yyyyMMdd"));
    // "SAYIM-" has 6 characters and the date 8 digits.
    EXPECT_EQ(controller->activeDocument.size(), 14);
    EXPECT_EQ(controller->activeWarehouse, "Depo A");
    EXPECT_EQ(controller->processType, "type_count");
    EXPECT_EQ(controller->processTypeLabel, translate("type_count"));
    EXPECT_FALSE(controller->showStartForm);
    EXPECT_TRUE(controller->inFlightScanKeys.isEmpty());
    EXPECT_FALSE(controller->isTransferDocument.has_value());
    ASSERT_TRUE(waitUntil([&] { return controller->documentTotal == 5; }));
    ASSERT_TRUE(waitUntil([&] { return focusAsked.count() == 1; }));

    // A shipment keeps the typed document and its target.
    startProcess(controller.get(), &screen, "type_shipment", "MERKEZ", "SEV-1", QString("Depo2"));
    EXPECT_EQ(controller->activeDocument, "SEV-1");
    EXPECT_EQ(controller->targetWarehouseInput->text(), "Depo2");
    // No line of SEV-1 exists, so the total has to fall from the count's 5 to 0 rather than stay.
    ASSERT_TRUE(waitUntil([&] { return controller->documentTotal == 0; }));
}

TEST_F(ProcessActionsTest, StaffSeeTheTotalOfTheirOwnLines)
{
    const UserRecord staff = member("depocu@firma.test", "staff");
    signInAs(staff);
    seedLine("EVR-1", "type_purchase", "A", qint64(4), "depocu@firma.test");
    // A missing quantity adds 0 to the total, so the staff member sees 4 + 0 = 4. Removing such a
    // line counts it as one piece instead.
    seedLine("EVR-1", "type_purchase", "B", QVariant(), "depocu@firma.test"); // no quantity stored
    seedLine("EVR-1", "type_purchase", "A", qint64(10), "baska@firma.test");
    startProcess(controller.get(), &screen, "type_purchase", "MERKEZ", "EVR-1");
    ASSERT_TRUE(waitUntil([&] { return controller->documentTotal == 4; }));
    signInAs(admin);
    // The process stays the same and only the profile changes. An administrator's total takes in
    // everyone's lines, 4 + 10 = 14.
    refreshDocumentTotal(controller.get(), &screen);
    ASSERT_TRUE(waitUntil([&] { return controller->documentTotal == 14; }));
}

TEST_F(ProcessActionsTest, APurchaseOfAShippedDocumentIsATransfer)
{
    seedLine("TRF-1", "type_shipment", "A", qint64(1));
    startProcess(controller.get(), &screen, "type_purchase", "MERKEZ", "TRF-1");
    // The empty optional is a third state, "not known yet". Code that reads the flag must not take
    // it for false.
    EXPECT_FALSE(controller->isTransferDocument.has_value()); // until the answer comes
    ASSERT_TRUE(waitUntil([&] { return controller->isTransferDocument.has_value(); }));
    EXPECT_TRUE(*controller->isTransferDocument);
    EXPECT_EQ(logged("[TransferCache] evrak=TRF-1 isTransfer=true"), 1);

    // Starting again must empty the flag first. If the old true stayed, the wait below would end
    // at once and the check for false would fail.
    startProcess(controller.get(), &screen, "type_purchase", "MERKEZ", "ALIM-1");
    ASSERT_TRUE(waitUntil([&] { return controller->isTransferDocument.has_value(); }));
    EXPECT_FALSE(*controller->isTransferDocument);

    // An answer for a process that has ended is dropped.
    startProcess(controller.get(), &screen, "type_purchase", "MERKEZ", "TRF-1");
    // Resets while the lookup is still under way. The log line is written even for a dropped
    // answer, so waiting for its second occurrence proves that the answer came; without that wait
    // the last check would pass too early.
    resetProcess(controller.get());
    ASSERT_TRUE(waitUntil([&] { return logged("[TransferCache] evrak=TRF-1") == 2; }));
    EXPECT_FALSE(controller->isTransferDocument.has_value());
}

TEST_F(ProcessActionsTest, ResetShowsTheFormAgainWithTheLastType)
{
    int stops = 0;
    // The counter lives in the test, so it can still be read should the reset destroy the scanner.
    controller->scannerController = std::make_unique<CountingScanner>(&stops);
    controller->scannerActive = true;
    controller->torchOn = true;
    startProcess(controller.get(), &screen, "type_shipment", "Depo B", "SEV-2", QString("Depo C"));
    controller->documentNoInput->setText("SEV-2");
    controller->warehouseInput->setText("Depo B");
    controller->inFlightScanKeys.insert("k");
    QSignalSpy changed(controller.get(), &InventoryController::changed);

    resetProcess(controller.get());
    EXPECT_TRUE(controller->showStartForm);
    // The type is the one choice that survives a reset, so the form reopens on it. The warehouse
    // goes back to "MERKEZ", not to the "Depo B" just used.
    EXPECT_EQ(controller->processType, "type_shipment");
    EXPECT_TRUE(controller->activeDocument.isEmpty());
    EXPECT_TRUE(controller->processTypeLabel.isEmpty());
    EXPECT_EQ(controller->activeWarehouse, "MERKEZ");
    EXPECT_EQ(controller->warehouseInput->text(), "MERKEZ");
    EXPECT_TRUE(controller->documentNoInput->text().isEmpty());
    EXPECT_TRUE(controller->targetWarehouseInput->text().isEmpty());
    EXPECT_FALSE(controller->scannerActive);
    EXPECT_FALSE(controller->torchOn);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(controller->inFlightScanKeys.isEmpty());
    EXPECT_GE(changed.count(), 1);
}

TEST_F(ProcessActionsTest, RemovingALineMovesItsStockBack)
{
    // Shipments and returns took stock out, so removing them adds: 7 + 3 = 10. Purchases and
    // counts put stock in, so removing them subtracts: 7 - 2 = 5. A "Tanımsız" product is deleted
    // when its stock reaches exactly 0, from above (1 - 1) or from below (-2 + 2), but stays at 5
    // - 1 = 4.
    const struct {
        const char* type;
        QVariant miktar;
        const char* kat;
        qint64 stock;
        qint64 stockAfter; // -1: the product is deleted
    } cases[] = {
        {"type_shipment", qint64(3), "Genel", 7, 10},     {"Sevkiyat", qint64(2), "Genel", 7, 9},
        {"type_return", QVariant(), "Genel", 7, 8}, // no quantity stored: one piece
        {"type_purchase", qint64(2), "Genel", 7, 5},      {"type_count", 4.0, "Genel", 7, 3},
        {"type_purchase", qint64(1), "Tanımsız", 1, -1},  {"type_purchase", qint64(1), "Tanımsız", 5, 4},
        {"type_shipment", qint64(2), "Tanımsız", -2, -1},
    };
    controller->activeDocument = "DEL-1";
    // The process type stays fixed while the lines' types vary, which shows that the direction of
    // the rollback comes from the line and not from the controller.
    controller->processType = "type_purchase";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " #" + std::to_string(n));
        // A code and a product of its own keep one case's stock out of the next. The trace above
        // was built before n went up, so "#0" in a failure belongs to product p1.
        const QString code = QString("DEL-%1").arg(++n);
        seedStoredProduct(QString("p%1").arg(n), code, c.stock, c.kat);
        const QString line = seedLine("DEL-1", c.type, code, c.miktar);
        EXPECT_EQ(run(deleteTransactionLine(controller.get(), line, &screen)).value, true);
        EXPECT_FALSE(exists("islemler/" + line));
        if (c.stockAfter < 0)
            EXPECT_FALSE(exists(QString("urunler/p%1").arg(n)));
        else
            EXPECT_EQ(stockOf(QString("urunler/p%1").arg(n)), c.stockAfter);
    }
    // A line whose product is gone is removed alone.
    const QString orphan = seedLine("DEL-1", "type_purchase", "NOPRODUCT", qint64(1));
    EXPECT_EQ(run(deleteTransactionLine(controller.get(), orphan, &screen)).value, true);
    EXPECT_FALSE(exists("islemler/" + orphan));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ProcessActionsTest, ALineIsRolledBackOnceWhenRemovedTwice)
{
    seedStoredProduct("p", "TWICE", 10);
    const QString line = seedLine("DEL-2", "type_shipment", "TWICE", qint64(3));
    // Two swipes (or two devices) at once.
    auto first = deleteTransactionLine(controller.get(), line, &screen);
    // Called before run waits for the first, so the two removals overlap. One rollback gives 10 +
    // 3 = 13; two would give 16. The loser returns false and shows its error instead of failing
    // the task.
    auto second = deleteTransactionLine(controller.get(), line, &screen);
    const auto firstDone = run(std::move(first));
    const auto secondDone = run(std::move(second));
    EXPECT_EQ(firstDone.value, true);
    EXPECT_EQ(secondDone.value, false);
    EXPECT_FALSE(exists("islemler/" + line));
    EXPECT_EQ(stockOf("urunler/p"), 13);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().text.contains("not-found")) << messages.first().text.toStdString();
    EXPECT_EQ(messages.first().color, StatusColors::error());
    EXPECT_EQ(messages.first().durationMs, 4000);
    EXPECT_EQ(logged("Silme hatası: "), 1);
}

TEST_F(ProcessActionsTest, TwoDevicesRemovingOneLineRollItBackOnce)
{
    seedStoredProduct("p", "TWO", 10);
    const QString line = seedLine("DEL-5", "type_purchase", "TWO", qint64(4));
    // A second app with the same options but its own sign-in and database handle acts as another
    // device. It is deleted at the end, because another test creates an app of the same name.
    ASSERT_TRUE(run(CloudApp::initializeApp("OtherDevice", CloudApp::options(CloudApp::kDefaultApp))).ok());
    ASSERT_TRUE(run(CloudAuth::forApp("OtherDevice").signInWithEmailAndPassword(admin.email, "secret123")).ok());
    // Both read the line before either has removed it.
    auto here = deleteTransactionLine(controller.get(), line, &screen);
    auto there = deleteTransactionLine(controller.get(), line, &screen, CloudDatabase::forApp("OtherDevice"));
    // Which removal wins is not fixed, so only the sum is checked. The stock tells the same: 10 -
    // 4 = 6, where two rollbacks would leave 2.
    const int removed = int(*run(std::move(here)).value) + int(*run(std::move(there)).value);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(exists("islemler/" + line));
    EXPECT_EQ(stockOf("urunler/p"), 6);
    EXPECT_EQ(messages.size(), 1);
    run(CloudApp::deleteApp("OtherDevice"));
}

TEST_F(ProcessActionsTest, AFailedRemovalIsShownAndTheLineStays)
{
    // The line belongs to another company, so the server refuses the removal. The user gets the
    // fixed permission text, while the log has the "Silme hatası" entry.
    const QString foreign = seedLine("DEL-3", "type_purchase", "X", qint64(1), "a@b.test", "foreignCompany");
    EXPECT_EQ(run(deleteTransactionLine(controller.get(), foreign, &screen)).value, false);
    EXPECT_TRUE(exists("islemler/" + foreign));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().text, kPermissionDeniedText);
    EXPECT_EQ(logged("Silme hatası: "), 1);
}

TEST_F(ProcessActionsTest, ARemovalAndAScanOfTheSameLineDoNotMiscount)
{
    seedStoredProduct("p", "RACE", 10);
    startIndex();
    controller->activeDocument = "DEL-4";
    controller->processType = "type_purchase";
    // With duplicates allowed, a scan of a code that already has a line raises that line instead
    // of being refused.
    controller->blockDuplicates = false;
    const QString line = seedLine("DEL-4", "type_purchase", "RACE", qint64(2));
    // The scan raises the line while its removal is under way.
    auto removal = deleteTransactionLine(controller.get(), line, &screen);
    auto save = saveScannedTransaction(controller.get(), &screen, "RACE", "Ürün RACE", QString("p"));
    ASSERT_TRUE(run(std::move(removal)).ok());
    ASSERT_TRUE(run(std::move(save)).ok());
    // Either order leaves the stock matching the lines that remain.
    qint64 remaining = quantityOf("RACE");
    // If the removal comes first, stock goes 10 - 2 = 8 and the scan makes a new line of 1, giving
    // 9. If the scan comes first, the line holds 3 and stock 11, and the removal takes 3 away,
    // giving 8 with nothing remaining.
    EXPECT_EQ(stockOf("urunler/p"), 10 - 2 + remaining);
}

TEST_F(ProcessActionsTest, ARemovalRacingAScanFromAnotherDeviceRollsBackWhatTheLineHolds)
{
    seedStoredProduct("p", "DUEL", 10);
    const QString line = seedLine("DEL-6", "type_purchase", "DUEL", qint64(2));
    ASSERT_TRUE(run(CloudApp::initializeApp("OtherDevice", CloudApp::options(CloudApp::kDefaultApp))).ok());
    ASSERT_TRUE(run(CloudAuth::forApp("OtherDevice").signInWithEmailAndPassword(admin.email, "secret123")).ok());

    // This device's commit is held back once the removal has read the line
    // (2 pieces) and the product; the other device's scan of the same line
    // lands in between; then the commit goes on.
    using namespace cloud_database_protocol;
    // Holds back only batch commits sent by the default app. The other device's commit carries
    // another app name and passes, which is what lets it land in between.
    GatedMessenger gate(*AppContext::instance().messenger,
                        [](const QString& channel, const QString& method, const QVariantMap& args) {
                            return channel == kChannel && method == kBatchCommit && args.value(kApp) == kDefaultApp;
                        });
    BinaryMessenger* real = AppContext::instance().messenger;
    // The messenger is a global pointer and the gate a local object, so the real one has to be put
    // back before this test's scope ends.
    AppContext::instance().messenger = &gate;
    auto removal = deleteTransactionLine(controller.get(), line, &screen);
    ASSERT_TRUE(waitUntil([&] { return gate.held() == 1; }));
    ScanPost scan;
    scan.warehouse = "MERKEZ";
    scan.document = "DEL-6";
    scan.profile = admin;
    scan.code = "DUEL";
    scan.type = "type_purchase";
    scan.name = "Ürün DUEL";
    scan.productId = "p";
    const auto posted = run(postTransactionOnline(scan, {}, CloudDatabase::forApp("OtherDevice")));
    ASSERT_TRUE(posted.ok());
    EXPECT_EQ(*posted.value, std::nullopt);
    // The scan raised the line from 2 to 3 and the stock from 10 to 11, so what the held commit
    // was based on is now out of date.
    EXPECT_EQ(quantityOf("DUEL"), 3);
    EXPECT_EQ(stockOf("urunler/p"), 11);
    gate.release();
    const auto removed = run(std::move(removal));
    AppContext::instance().messenger = real;

    // The stale commit was refused and the removal ran again on what the
    // line held by then: the whole line and the three pieces are gone.
    EXPECT_EQ(removed.value, true);
    EXPECT_FALSE(exists("islemler/" + line));
    // 11 - 3 = 8. Taking back just the two pieces read at first would leave 9.
    EXPECT_EQ(stockOf("urunler/p"), 8);
    EXPECT_TRUE(messages.isEmpty());
    run(CloudApp::deleteApp("OtherDevice"));
}

} // namespace
