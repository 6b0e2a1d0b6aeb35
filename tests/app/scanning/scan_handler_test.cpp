#include <QSignalSpy>
#include <sqlite3.h>

#include "app/core/cloud_errors.h"
#include "app/core/status_colors.h"
#include "scanning/scan_handler.h"
#include "session/records.h"
#include "support/return_answerer.h"
#include "support/scan_fixture.h"

using namespace scan_testing;

namespace {

using Clock = InventoryController::Clock;

class ScanHandlerTest : public ScanTest {
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        // The interval test runs on a clock the test moves.
        now = Clock::now() + std::chrono::seconds(10);
        controller->monotonicNow = [this] { return now; };
        controller->processType = "type_count";
        controller->activeDocument = "DOC-1";
        controller->activeWarehouse = "MERKEZ";
        startIndex();
    }
    void TearDown() override
    {
        answerer.reset();
        ScanTest::TearDown();
    }

    // Types the text into the field and submits it, as the process screen
    // does; waits until the road has handled it (a save may go on).
    void scan(const QString& text, bool camera = false)
    {
        now += std::chrono::milliseconds(200);
        controller->scanInput->setText(text);
        ASSERT_TRUE(run(onBarcodeScanned(controller.get(), text, &screen, camera)).ok());
    }
    // Until every scan key is released (each save committed).
    void settle()
    {
        ASSERT_TRUE(waitUntil([&] { return controller->inFlightScanKeys.isEmpty(); }));
    }
    void waitSounds(int n)
    {
        ASSERT_TRUE(waitUntil([&] { return audio.output->played.size() >= n; }, 5000));
    }
    void clearRecords()
    {
        audio.output->played.clear();
        messages.clear();
    }
    void seedLine(const QString& company, const QString& document, const QString& type, const QString& code,
                  qint64 miktar, const QString& recorder, const QString& target = QString())
    {
        QVariantMap line{{"barkod", code},
                         {"urun", "x"},
                         {"islem", type},
                         {"evrak", document},
                         {"depo", "MERKEZ"},
                         {"miktar", miktar},
                         {"tarih", "2026-01-02T10:00:00.000"},
                         {"uid", company},
                         {"kaydeden", recorder}};
        if (!target.isNull()) line.insert("hedefDepo", target);
        serverSet(harness, "islemler/" + cloud::DocumentStore::newDocumentId(), line);
    }

    Clock::time_point now;
    std::unique_ptr<ReturnAnswerer> answerer;
};

TEST_F(ScanHandlerTest, TextIsTrimmedAndMustMatchTheScanPattern)
{
    const struct {
        const char* typed;
        const char* stored; // null: ignored
    } cases[] = {
        {"  ABC-12  ", "ABC-12"},
        {"a b(1)+2:3/4.5_6", "a b(1)+2:3/4.5_6"},
        {"ABC#12", nullptr},
        {"   ", nullptr},
        {"ÜRÜN1", nullptr},
        {"869;1", nullptr},
        // Control characters, from a paste or a reader's suffix, anywhere.
        {"8690\t0001", nullptr},
        {"8690001\r\n", nullptr},
        {"\n8690001", nullptr},
        {"8690\x7f"
         "001",
         nullptr},
        {"8690\u0085"
         "001",
         nullptr}, // NEL, a C1 control
        {"8690\u009b"
         "001",
         nullptr},
        {"8690\u2028"
         "001",
         "8690 001"}, // a line separator is white space, not a control
        // Other white space reads as an ASCII space, and is trimmed as one.
        {"\u00a08690003\u2009", "8690003"},
        {"86\u00a0"
         "90\u202f"
         "04",
         "86 90 04"},
    };
    controller->blockDuplicates = false; // no guard keys: nothing to wait for
    for (const auto& c : cases) {
        scan(c.typed);
        if (c.stored) {
            EXPECT_TRUE(controller->scanInput->text().isEmpty()) << c.typed;
            EXPECT_TRUE(waitUntil([&] { return lines(c.stored).size() == 1; })) << c.typed;
        } else {
            // Refused text stays, so the user sees what was refused.
            EXPECT_EQ(controller->scanInput->text(), c.typed);
        }
    }
    EXPECT_EQ(all("islemler").size(), 5);
    waitSounds(5);
    pumpFor(50);
    EXPECT_EQ(audio.playedNames(), QStringList(5, "sound_1.mp3"));
}

TEST_F(ScanHandlerTest, ScansCloserThanTheMinimumIntervalAreDropped)
{
    controller->debounceMs = 300;
    const struct {
        int gapMs;
        bool camera;
        bool handled;
    } cases[] = {{100, false, false}, {149, false, false}, {160, false, true},
                 {250, true, false},  {299, true, false},  {300, true, true}};
    controller->blockDuplicates = false;
    scan("GAP-0"); // the last handled scan: the gaps count from it
    int n = 0, handled = 1;
    for (const auto& c : cases) {
        const QString code = QString("GAP-%1").arg(++n);
        now += std::chrono::milliseconds(c.gapMs);
        controller->scanInput->setText(code);
        ASSERT_TRUE(run(onBarcodeScanned(controller.get(), code, &screen, c.camera)).ok());
        EXPECT_TRUE(controller->scanInput->text().isEmpty()) << n; // cleared either way
        handled += c.handled;
        // A dropped scan leaves the clock where the last handled one set it.
        if (!c.handled) now -= std::chrono::milliseconds(c.gapMs);
    }
    ASSERT_TRUE(waitUntil([&] { return controller->documentTotal == handled; }));
    n = 0;
    for (const auto& c : cases) EXPECT_EQ(lines(QString("GAP-%1").arg(++n)).size(), c.handled ? 1 : 0) << n;
}

TEST_F(ScanHandlerTest, EachProcessTypeFollowsItsRules)
{
    seedProduct("known", "KNOWN-1", 10);
    answerer = std::make_unique<ReturnAnswerer>();
    screen.resize(600, 600);
    screen.show();
    const QString undefinedName = translate("undefined_product");
    const struct {
        const char* type;
        bool known;
        bool proceed;                  // returns: the confirmation's answer
        std::optional<QString> reason; // returns: none = cancelled
        qint64 stockDelta;             // on the product, or the new "Tanımsız" one
        bool written;
        const char* sound;      // null: none
        const char* messageKey; // null: none
        int messageMs;
        int confirms, reasons;
    } cases[] = {
        {"type_count", true, true, {}, 1, true, "sound_1.mp3", nullptr, 0, 0, 0},
        {"type_count", false, true, {}, 1, true, "sound_1.mp3", nullptr, 0, 0, 0},
        {"type_purchase", true, true, {}, 1, true, "sound_1.mp3", nullptr, 0, 0, 0},
        {"type_shipment", true, true, {}, -1, true, "sound_1.mp3", nullptr, 0, 0, 0},
        {"type_shipment", false, true, {}, 0, false, "sound_2.mp3", "err_barcode_undefined_shipment", 3000, 0, 0},
        {"type_return", true, true, QString("Kırık"), -1, true, nullptr, nullptr, 0, 0, 1},
        {"type_return", false, true, QString("Eksik"), -1, true, nullptr, nullptr, 0, 1, 1},
        {"type_return", false, false, QString("Eksik"), 0, false, nullptr, nullptr, 0, 1, 0},
        {"type_return", true, true, std::nullopt, 0, false, nullptr, nullptr, 0, 0, 1},
    };
    controller->blockDuplicates = false; // every case in its own document anyway
    int n = 0, total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1 %2 #%3").arg(c.type).arg(c.known).arg(n).toStdString());
        controller->processType = c.type;
        controller->activeDocument = QString("DOC-%1").arg(++n);
        answerer->confirmAsked.clear();
        answerer->reasonAsked.clear();
        answerer->proceed = c.proceed;
        answerer->reason = c.reason;
        clearRecords();
        const QString code = c.known ? QString("KNOWN-1") : QString("NEW-%1").arg(n);
        const QString productPath = "urunler/" + (c.known ? QString("known") : autoProductId(admin.uid, code));
        const qint64 stockBefore = c.known ? stockOf(productPath) : 0;

        scan(code);
        if (c.written) ASSERT_TRUE(waitUntil([&] { return controller->documentTotal == total + 1; }));
        total = controller->documentTotal;

        const auto written = lines(code);
        int inDocument = 0;
        for (const cloud::Document& d : written) inDocument += d.data.value("evrak") == controller->activeDocument;
        EXPECT_EQ(inDocument, c.written ? 1 : 0);
        EXPECT_EQ(stockOf(productPath) - stockBefore, c.stockDelta);
        if (!c.known && !c.written) EXPECT_FALSE(exists(productPath));
        if (c.written && isReturnType(c.type)) {
            for (const cloud::Document& d : written)
                if (d.data.value("evrak") == controller->activeDocument)
                    EXPECT_EQ(d.data.value("iadeSebebi"), *c.reason);
        }
        EXPECT_EQ(answerer->confirmAsked.size(), c.confirms);
        EXPECT_EQ(answerer->reasonAsked.size(), c.reasons);
        if (c.reasons)
            EXPECT_EQ(answerer->reasonAsked.first(),
                      (c.known ? QString("Ürün KNOWN-1") : undefinedName) + " (" + code + ")");
        if (c.confirms) EXPECT_TRUE(answerer->confirmAsked.first().contains(code + "\n\n"));
        if (c.sound) waitSounds(1);
        pumpFor(30);
        EXPECT_EQ(audio.playedNames(), c.sound ? QStringList{c.sound} : QStringList());
        if (c.messageKey) {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_EQ(messages.first().text, translate(c.messageKey));
            EXPECT_EQ(messages.first().color, StatusColors::error());
            EXPECT_EQ(messages.first().durationMs, c.messageMs);
        } else {
            EXPECT_TRUE(messages.isEmpty());
        }
    }
}

TEST_F(ScanHandlerTest, DuplicateBlockingRefusesAStoredLineOfAnyRecorder)
{
    seedProduct("p", "DUP-1", 10);
    scan("DUP-1");
    settle();
    clearRecords();
    scan("DUP-1");
    settle();
    EXPECT_EQ(quantityOf("DUP-1"), 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().text, translate("error_dup"));
    EXPECT_EQ(messages.first().color, StatusColors::error());
    EXPECT_EQ(messages.first().durationMs, 2000);
    waitSounds(1);
    EXPECT_EQ(audio.playedNames(), QStringList({"sound_2.mp3"}));

    // A colleague's line counts too.
    seedLine(admin.uid, "DOC-1", "type_count", "DUP-2", 1, "baska@firma.test");
    scan("DUP-2");
    settle();
    EXPECT_EQ(messagesWith(translate("error_dup")), 2);
    EXPECT_EQ(quantityOf("DUP-2"), 1);

    // With blocking off the line is raised instead.
    controller->blockDuplicates = false;
    clearRecords();
    scan("DUP-1");
    ASSERT_TRUE(waitUntil([&] { return quantityOf("DUP-1") == 2; }));
    EXPECT_EQ(stockOf("urunler/p"), 12);
    ASSERT_TRUE(waitUntil([&] { return messagesWith("Ürün DUP-1 - Miktar güncellendi: 2") == 1; }));
    EXPECT_TRUE(controller->inFlightScanKeys.isEmpty()); // no key without blocking
}

TEST_F(ScanHandlerTest, ARepeatWhileTheCommitIsSlowIsDroppedUntilItLands)
{
    seedProduct("p", "SLOW-1", 10);
    // Another writer holds the database: the scan's commit waits for it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store().file().toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    scan("SLOW-1");
    waitSounds(1); // the save has started: accepted before the commit
    const QString key = scanGuardKey("DOC-1", "type_count", "SLOW-1");
    pumpFor(600); // longer than the 400 ms of a typed scan
    EXPECT_TRUE(controller->inFlightScanKeys.contains(key));

    // The repeat is dropped silently while the first is on its way.
    scan("SLOW-1");
    EXPECT_TRUE(controller->scanInput->text().isEmpty());
    pumpFor(50);
    EXPECT_EQ(audio.output->played.size(), 1);
    EXPECT_TRUE(messages.isEmpty());

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    settle();
    EXPECT_EQ(quantityOf("SLOW-1"), 1);
    EXPECT_EQ(stockOf("urunler/p"), 11);
    EXPECT_EQ(controller->documentTotal, 1);

    // Once it has landed, a repeat meets the stored line.
    scan("SLOW-1");
    settle();
    EXPECT_EQ(messagesWith(translate("error_dup")), 1);
    EXPECT_EQ(quantityOf("SLOW-1"), 1);
}

TEST_F(ScanHandlerTest, AFailedCheckIsShownAndTheScanRefused)
{
    // The profile points at a company whose lines this account may not read.
    seedLine("foreignCompany", "DOC-1", "type_count", "F-1", 1, "x@y.test");
    UserRecord wrong = admin;
    wrong.companyId = "foreignCompany";
    session.setProfile(wrong);
    scan("F-1");
    EXPECT_TRUE(controller->scanInput->text().isEmpty());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().text, kPermissionDeniedText);
    EXPECT_EQ(messages.first().color, StatusColors::error());
    EXPECT_EQ(messages.first().durationMs, 4000);
    waitSounds(1);
    EXPECT_EQ(audio.playedNames(), QStringList({"sound_2.mp3"}));
    EXPECT_EQ(logged("Barkod doğrulama hatası: "), 1);
    settle();                          // the key is released as after any scan
    EXPECT_EQ(lines("F-1").size(), 1); // only the foreign one
}

TEST_F(ScanHandlerTest, TransferReceiptsAreCheckedAgainstEveryLineOfTheShipment)
{
    const QString doc = "TR-1";
    // Staff keep their own lines: one code may have several on each side.
    seedLine(admin.uid, doc, "type_shipment", "A", 2, "ali@firma.test", "Depo2");
    seedLine(admin.uid, doc, "type_shipment", "A", 1, "ayse@firma.test", "Depo2");
    seedLine(admin.uid, doc, "type_purchase", "A", 2, "ali@firma.test");
    seedLine(admin.uid, doc, "type_shipment", "C", 5, "ali@firma.test", "Depo2");
    seedLine(admin.uid, doc, "type_shipment", "S", 5, "ali@firma.test", "Şişli");
    seedLine(admin.uid, doc, "type_shipment", "N", 5, "ali@firma.test", "");
    controller->processType = "type_purchase";
    controller->activeDocument = doc;
    controller->blockDuplicates = false;
    controller->isTransferDocument.reset(); // not detected yet: the cached query decides

    const QString wrongDepo = translate("err_wrong_destination").replace("{depo}", "Depo2");
    const struct {
        const char* warehouse;
        const char* code;
        std::optional<QString> refusal; // none: accepted
    } cases[] = {
        {"depo2", "Z", translate("err_not_in_shipment")},
        {"depo2", "A", std::nullopt},                      // 2 of 3 received
        {"depo2", "A", translate("err_exceeds_shipment")}, // 3 of 3
        {"DEPO3", "C", wrongDepo},
        {"depo2", "C", std::nullopt},
        {"şışlı", "S", std::nullopt}, // i and ı are both I
        {"ŞİŞLİ", "S", translate("err_wrong_destination").replace("{depo}", "Şişli")},
        {"NEREDE", "N", std::nullopt}, // shipped without a destination
    };
    int accepted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.warehouse) + " " + c.code);
        controller->activeWarehouse = c.warehouse;
        clearRecords();
        scan(c.code);
        waitSounds(1);
        if (c.refusal) {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_EQ(messages.first().text, *c.refusal);
            EXPECT_EQ(audio.playedNames(), QStringList({"sound_2.mp3"}));
        } else {
            EXPECT_EQ(audio.playedNames(), QStringList({"sound_1.mp3"}));
            ASSERT_TRUE(waitUntil([&] { return controller->documentTotal == accepted + 1; }));
            ++accepted;
            // The administrator's receipt raises a line if one is there, whoever recorded it.
            for (const Message& m : messages) EXPECT_NE(m.color, StatusColors::error()) << m.text.toStdString();
        }
    }
    qint64 received = 0;
    for (const cloud::Document& d : all("islemler"))
        if (d.data.value("islem") == "type_purchase") received += d.data.value("miktar").toLongLong();
    EXPECT_EQ(received, 2 + accepted);

    // A purchase known not to be a transfer is not checked.
    controller->isTransferDocument = false;
    clearRecords();
    scan("Z");
    ASSERT_TRUE(waitUntil([&] { return lines("Z").size() == 1; }));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ScanHandlerTest, GuardKeysLiveForTheirDelay)
{
    const struct {
        bool camera;
        int debounce;
        int delay;
    } cases[] = {{false, 800, 400},  {false, 2500, 400}, {true, 300, 600}, {true, 800, 1000},
                 {true, 1500, 1700}, {true, 2500, 2400}, {true, 0, 600}};
    for (const auto& c : cases)
        EXPECT_EQ(guardReleaseDelayMs(c.camera, c.debounce), c.delay) << c.camera << " " << c.debounce;

    // A camera scan at 300 ms holds its key for 600 ms.
    controller->debounceMs = 300;
    QSignalSpy focusAsked(controller->scanFocus, &FocusNode::focusRequested);
    scan("CAM-1", true);
    EXPECT_EQ(focusAsked.count(), 0); // the camera keeps its place
    const QString key = scanGuardKey("DOC-1", "type_count", "CAM-1");
    pumpFor(450);
    EXPECT_TRUE(controller->inFlightScanKeys.contains(key));
    ASSERT_TRUE(waitUntil([&] { return !controller->inFlightScanKeys.contains(key); }, 3000));

    // A typed scan gives the field the focus back at once.
    scan("TYPED-1");
    EXPECT_EQ(focusAsked.count(), 1);
    EXPECT_EQ(scanGuardKey("D", "T", "C"), QString("D") + QChar(0) + "T" + QChar(0) + "C");
}

} // namespace
