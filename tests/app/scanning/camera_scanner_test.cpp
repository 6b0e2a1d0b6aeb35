// The camera scanner as far as it runs here (no camera): its formats, its
// restart with its pauses, the decoding of codes drawn by libzint, the
// scanner's suppression of repeated codes, and the feedback sounds.

#include <QRegularExpression>

#include "scanning/qt_camera_scanner.h"
#include "scanning/scan_handler.h"
#include "support/captured_log.h"
#include "support/counting_scanner.h"
#include "support/scan_fixture.h"
#include "support/zint_image.h"

using namespace testing_support;

namespace {

TEST(ScannerFormats, LinearFormatsAndQrCodeOnlyWithTheSwitch)
{
    const QList<BarcodeFormat> linear{BarcodeFormat::Ean8,   BarcodeFormat::Ean13, BarcodeFormat::Code128,
                                      BarcodeFormat::Code39, BarcodeFormat::Itf,   BarcodeFormat::UpcA,
                                      BarcodeFormat::UpcE};
    // QList compares the order as well, so the linear formats have to come in this order and the
    // QR code last.
    EXPECT_EQ(scannerBarcodeFormats(false), linear);
    EXPECT_EQ(scannerBarcodeFormats(true), linear + QList<BarcodeFormat>{BarcodeFormat::QrCode});
    EXPECT_EQ(createScannerController(true)->formats(), scannerBarcodeFormats(true));
    EXPECT_EQ(createScannerController(false)->formats(), linear);
}

// Runs a ScannerCameraHelper without camera or clock: create hands out counting scanners, and wait
// notes the pause asked for and returns at once.
class RestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        appLog =
            std::make_unique<testing_support::CapturedLog>("korvane.app", [this](const QString& line) { log << line; });
        helper.create = [this](bool qr) {
            auto made = std::make_shared<CountingScanner>(&stops, scannerBarcodeFormats(qr));
            // A plain pointer beside the shared one, for setting failStarts and reading starts; it
            // is good until the helper replaces or drops its scanner.
            scanner = made.get();
            return made;
        };
        helper.wait = [this](int ms) -> QCoro::Task<void> {
            waits << ms;
            co_return;
        };
    }
    void TearDown() override { appLog.reset(); }

    ScannerCameraHelper helper;
    CountingScanner* scanner = nullptr;
    int stops = 0;
    QList<int> waits;
    std::unique_ptr<testing_support::CapturedLog> appLog;
    QStringList log;
};

TEST_F(RestartTest, FailedStartsAreTriedAgainAfterGrowingPauses)
{
    // Three attempts at most, each with a stop and a 300 ms pause before the start. After failure
    // n comes a pause of n x 1000 ms, except after the third: two failures give 300, 1000, 300,
    // 2000, 300 and success on the third start, three give the same pauses and false.
    const struct {
        int failures;
        bool restarted;
        QList<int> waits;
        int starts;
    } cases[] = {
        {0, true, {300}, 1},
        {2, true, {300, 1000, 300, 2000, 300}, 3},
        {3, false, {300, 1000, 300, 2000, 300}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        helper.recreateScannerController(false);
        scanner->failStarts = c.failures;
        waits.clear();
        log.clear();
        // Set back after the new scanner is made, because replacing the previous one stops it and
        // would add to the count.
        stops = 0;
        EXPECT_EQ(*run(helper.restartCamera()).value, c.restarted);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(scanner->starts, c.starts);
        EXPECT_EQ(stops, c.starts); // each attempt stops first
        EXPECT_EQ(log.filter(QRegularExpression("^Camera restart attempt \\d failed: \\[camera/no-camera\\]")).size(),
                  std::min(c.failures, 3));
        EXPECT_EQ(log.contains("Camera restarted successfully"), c.restarted);
    }
    // With the real pauses, two failures take at least 3 x 300 ms + 1 s + 2 s.
    ScannerCameraHelper real;
    // The helper's wait is left as it comes, so these pauses take real time: 3 x 300 + 1000 + 2000
    // = 3900 ms, well within the limit of 10000.
    real.create = helper.create;
    real.recreateScannerController(false);
    scanner->failStarts = 2;
    QElapsedTimer took;
    took.start();
    EXPECT_TRUE(*run(real.restartCamera(), 10000).value);
    EXPECT_GE(took.elapsed(), 3 * 300 + 1000 + 2000);

    // Without a scanner there is nothing to restart.
    helper.disposeScannerController();
    EXPECT_FALSE(*run(helper.restartCamera()).value);
}

TEST_F(RestartTest, ReplacingAScannerStopsTheOldOneEvenWhenThatFails)
{
    // Throws wherever the helper stops its scanner, both on replacement and on disposal. The error
    // has to end as a log line, since the new scanner must still be installed and the old one let
    // go.
    class FailingStop : public CountingScanner {
    public:
        using CountingScanner::CountingScanner;
        void stop() override { throw CloudException("camera", "busy", "cannot stop"); }
    };
    int ignored = 0;
    helper.create = [&](bool qr) { return std::make_shared<FailingStop>(&ignored, scannerBarcodeFormats(qr)); };
    helper.recreateScannerController(false);
    auto second = helper.recreateScannerController(true);
    EXPECT_EQ(second->formats().last(), BarcodeFormat::QrCode);
    EXPECT_EQ(log.filter("Kamera durdurma hatası: [camera/busy] cannot stop").size(), 1);
    helper.disposeScannerController();
    EXPECT_EQ(log.filter("Camera dispose error: [camera/busy] cannot stop").size(), 1);
    EXPECT_EQ(helper.controller(), nullptr);
}

TEST(CameraDecoding, CodesDrawnByZintAreReadInTheScannersFormats)
{
    // For the EAN, UPC and ITF rows the drawn code gains a check digit, so text is one digit
    // longer than data. For 9638507 the digits weighted 3 and 1 in turn sum to 86, and 4 brings
    // that to 90, hence 96385074. Code 128, Code 39 and QR come back as given.
    const struct {
        const char* name;
        int symbology;
        QByteArray data;
        QString text;
        bool qr;
    } cases[] = {
        {"EAN-8", BARCODE_EANX, "9638507", "96385074", false},
        {"EAN-13", BARCODE_EANX, "590123412345", "5901234123457", false},
        {"Code 128", BARCODE_CODE128, "KORVANE-128/7", "KORVANE-128/7", false},
        {"Code 39", BARCODE_CODE39, "CODE39-42", "CODE39-42", false},
        {"ITF", BARCODE_ITF14, "1234567890123", "12345678901231", false},
        {"UPC-A", BARCODE_UPCA, "03600029145", "036000291452", false},
        {"UPC-E", BARCODE_UPCE, "0123456", "01234565", false},
        {"QR", BARCODE_QRCODE, "https://korvane.test/p/8690001", "https://korvane.test/p/8690001", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = zintImage(c.symbology, c.data);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(decodeBarcode(image, scannerBarcodeFormats(true)), std::optional<QString>(c.text));
        // A QR code is read only with the switch on.
        EXPECT_EQ(decodeBarcode(image, scannerBarcodeFormats(false)),
                  c.qr ? std::nullopt : std::optional<QString>(c.text));
    }
    // Frames without a code give nothing.
    QImage blank(640, 480, QImage::Format_RGB888);
    blank.fill(Qt::white);
    EXPECT_EQ(decodeBarcode(blank, scannerBarcodeFormats(true)), std::nullopt);
    EXPECT_EQ(decodeBarcode(QImage(), scannerBarcodeFormats(true)), std::nullopt);
}

TEST(CameraFrames, ACodeIsReportedOnceUntilAnotherIsSeen)
{
    QtCameraScanner scanner(scannerBarcodeFormats(false));
    QStringList detected;
    scanner.onDetect = [&](const QString& code) { detected << code; };
    const QImage a = zintImage(BARCODE_CODE128, "8690001");
    const QImage b = zintImage(BARCODE_CODE128, "8690002");
    QImage blank(400, 200, QImage::Format_RGB888);
    blank.fill(Qt::white);
    // The first a is reported and its repeat is not. The blank frame does not clear the memory, so
    // the a after it is still a repeat; b is new, its repeat is not, and the last a counts again
    // because b came between. Seven frames give three reports.
    for (const QImage& frame : QList<QImage>{a, a, blank, a, b, b, a}) {
        scanner.handleFrame(frame);
        // Without this wait the next frame could arrive during decoding and be dropped.
        ASSERT_TRUE(waitUntil([&] { return !scanner.isDecoding(); }));
    }
    EXPECT_EQ(detected, (QStringList{"8690001", "8690002", "8690001"}));

    // A frame arriving while one is decoded is skipped, not queued.
    scanner.handleFrame(b);
    // The last report was 8690001, so b is new. Were this a queued behind it, the pause below
    // would let it be reported, and the last entry would be 8690001 again.
    scanner.handleFrame(a);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isDecoding(); }));
    pumpFor(50);
    EXPECT_EQ(detected.last(), "8690002");

    // Without a camera here, starting fails with "no-camera" (or the
    // camera's own error where a device is present but cannot run).
    const auto started = run(scanner.start());
    ASSERT_FALSE(started.ok());
    EXPECT_TRUE(started.code() == "no-camera" || started.code() == "camera-error") << started.code().toStdString();
}

class FeedbackTest : public scan_testing::ScanTest {};

TEST_F(FeedbackTest, SoundOffPlaysNothingAndSoundOnPlaysTheResultsSound)
{
    controller->soundOn = false;
    giveScanFeedback(controller.get(), false);
    giveScanFeedback(controller.get(), true);
    // Time for a sound that starts late, so the empty list means silence and not haste.
    pumpFor(100);
    EXPECT_TRUE(audio.output->played.isEmpty());
    controller->soundOn = true;
    giveScanFeedback(controller.get(), false);
    ASSERT_TRUE(waitUntil([&] { return audio.output->played.size() == 1; }));
    // One name in all: the two calls made with the sound off were dropped, not held back until it
    // came on.
    EXPECT_EQ(audio.playedNames(), QStringList{"sound_1.mp3"});
}

} // namespace
