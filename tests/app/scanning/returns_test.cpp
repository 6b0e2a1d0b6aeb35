/*
 * Follows a product return from the typed barcode to the stored line: a helper answers the
 * dialogs, a picked photo is scaled to JPEG and uploaded, and the line is saved with its reason
 * and, if the upload worked, the photo's address. The rule behind most cases is that trouble with
 * a photo never costs the line. Test pictures are made here, some with ImageMagick's convert, and
 * read back with identify, so both programs must be installed. The upload limit and the photo
 * storage are shared by the whole process, so TearDown puts them back.
 */
#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <sys/stat.h>

#include "app/core/cloud_storage.h"
#include "app/core/status_colors.h"
#include "app/scanning/process_screen.h"
#include "app/scanning/process_start_form.h"
#include "app/scanning/return_dialogs.h"
#include "app/scanning/return_photo.h"
#include "cloud/file_storage.h"
#include "cloud/local_cloud.h"
#include "support/offline_fixture.h"
#include "support/return_answerer.h"

using namespace scan_testing;

namespace {

// Pictures made on the fly, and the program that reads what was stored.
QString writeImage(const QString& path, const QImage& image, const char* format)
{
    // The helpers that return a value use EXPECT, because ASSERT works only in functions that
    // return void. Handing back the path lets a call stand directly in a table of cases.
    QImageWriter writer(path, format);
    writer.setQuality(90);
    EXPECT_TRUE(writer.write(image)) << path.toStdString();
    return path;
}
// Fills the picture with a pattern that changes from pixel to pixel; the masks keep each channel
// within 0-255. Pixel x=1, y=2 gets red 9, green 6, blue 3. The cast of the scan line holds
// because Format_RGB32 stores a pixel as one QRgb.
QImage photoLike(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = qRgb((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255);
    }
    return image;
}
QString convert(const QStringList& args)
{
    QProcess p;
    p.start("convert", args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The output file has to be the last argument, since that is what the caller gets back.
    return args.last();
}
// "JPEG 1024x768" as ImageMagick reads the file.
QString identify(const QString& file)
{
    QProcess p;
    // "[0]" reads just the first frame, so a file with several frames still gives one line of
    // output.
    p.start("identify", {"-format", "%m %wx%h", file + "[0]"});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
// The CRC-32 that PNG chunks use, worked out bit by bit without a table.
quint32 crc32Of(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= quint8(ch);
        // 0u - (crc & 1u) is all ones when the lowest bit is set and 0 otherwise, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
// The JPEG with an EXIF block that holds only its orientation (1-8).
QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation)
{
    // Big-endian TIFF: header, one IFD entry (0x0112, SHORT, 1 value), no next IFD.
    QByteArray tiff("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18);
    // A SHORT sits at the front of the entry's 4-byte value field. Orientation 6 gives 00 06, then
    // two bytes of padding and four zero bytes for "no next IFD", hence the six zeros.
    tiff.append(char(orientation >> 8)).append(char(orientation & 0xFF)).append(QByteArray(6, 0));
    QByteArray app1("Exif\0\0", 6);
    app1.append(tiff);
    // The length counts its own two bytes but not the marker. The TIFF part has 18 + 2 + 6 = 26
    // bytes, with "Exif" and its zeros 32, so the field holds 34.
    const int length = app1.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(app1);
    return jpeg.left(2) + segment + jpeg.mid(2); // right after the start of image
}
QString writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    return path;
}
QByteArray jpegOf(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return out;
}

// A small PNG whose header claims width x height.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The pixel data stays that of a real 4 x 4 picture; only the size in the header is changed
    // afterwards.
    QImage(4, 4, QImage::Format_RGB32).save(&buffer, "PNG");
    // IHDR data starts at 16: width, height (big endian); its CRC follows the 13 bytes.
    auto put = [&](int at, quint32 v) {
        // Writes the highest byte first: 30000 is 0x7530 and becomes 00 00 75 30.
        for (int i = 0; i < 4; ++i) png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    put(16, width);
    put(20, height);
    // The CRC covers the chunk's 4-byte type and its 13 data bytes, 17 bytes from position 12, and
    // is stored right behind them at 29. It has to be set after both sizes, or a reader would
    // reject the header as damaged before looking at the size.
    put(29, crc32Of(png.mid(12, 17)));
    return png;
}

class ReturnsTest : public OfflineTest {
protected:
    // Leaves each test in a running return process for document IADE-1, with the focus in the
    // barcode field. The answerer is in place before the first code is typed, as no one else would
    // answer the dialogs.
    void SetUp() override
    {
        OfflineTest::SetUp();
        seedProduct("pA", "8690001", 10);
        answerer = std::make_unique<ReturnAnswerer>();
        savedLimit = returnPhotoLimitMs;
        page = std::make_unique<ProcessScreen>(controller.get(), &session);
        provideSessionModel(page.get(), &session);
        page->resize(480, 800);
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        controller->processType = "type_return";
        controller->documentNoInput->setText("IADE-1");
        page->build();
        QTest::mouseClick(page->startForm()->startButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return page->showsRunningView() && barcode()->hasFocus(); }));
    }
    void TearDown() override
    {
        // Undoes what a test may have changed for the whole process, so a short limit or a silent
        // storage does not leak into the next test. The page goes before the base class, whose
        // controller and session it uses.
        returnPhotoLimitMs = savedLimit;
        setReturnPhotoStorage(ReturnPhotoStorage::cloud());
        answerer.reset();
        page.reset();
        OfflineTest::TearDown();
    }
    QLineEdit* barcode() const { return page->barcodeField()->input(); }
    // Typed as a barcode reader types, then the dialogs are answered.
    void typeReturn(const QString& code)
    {
        // Moves the last scan a second into the past instead of waiting out the minimum interval
        // between scans.
        controller->lastScanAt = InventoryController::Clock::now() - std::chrono::seconds(1);
        QTest::keyClicks(barcode(), code);
        QTest::keyClick(barcode(), Qt::Key_Return);
    }
    QList<cloud::Document> returnLines(const QString& code) { return lines(code); }
    // The stored object behind a download address: its file and its type.
    struct Stored {
        QString file;
        QString type;
        QString path;
    };
    // Opens the cloud folder directly, not through the app's channel, and looks in the company's
    // photo folder for the object whose name ends the address. If none matches, type and path stay
    // empty, and the callers' checks on them fail.
    Stored storedAt(const QString& url)
    {
        Stored out;
        out.file = QUrl(url).toLocalFile();
        auto local = cloud::LocalCloud::open(harness.cloudFolder());
        const QString root = QDir(local->storage().folder()).absolutePath() + "/";
        for (const QString& candidate : QDir(root + "objects/iade_fotolari/" + admin.uid).entryList(QDir::Files)) {
            const QString path = "iade_fotolari/" + admin.uid + "/" + candidate;
            if (const auto meta = local->storage().metadata(path); meta && out.file.endsWith(candidate)) {
                out.type = meta->contentType;
                out.path = path;
            }
        }
        return out;
    }
    QString photoDir() { return temp.path(); }

    std::unique_ptr<ReturnAnswerer> answerer;
    std::unique_ptr<ProcessScreen> page;
    QTemporaryDir temp;
    int savedLimit = 0;
};

TEST_F(ReturnsTest, KnownAndUnknownCodesAskAsTheRoleAllows)
{
    answerer->reason = "Kırık";
    typeReturn("8690001");
    ASSERT_TRUE(waitUntil([&] { return returnLines("8690001").size() == 1; }));
    EXPECT_TRUE(answerer->confirmAsked.isEmpty()); // known: no confirmation
    EXPECT_EQ(answerer->reasonAsked, QStringList({"Ürün 8690001 (8690001)"}));
    EXPECT_EQ(returnLines("8690001").first().data.value("iadeSebebi"), "Kırık");
    // Without a photo the field is absent, not stored empty.
    EXPECT_FALSE(returnLines("8690001").first().data.contains("gorselYolu"));
    // A return takes a piece out of stock, 10 - 1 = 9. An unknown product starts from 0 and so
    // ends at -1 further down.
    ASSERT_TRUE(waitUntil([&] { return stockOf("urunler/pA") == 9; }));
    // The next code is typed into the barcode field, so the test first waits until the dialogs
    // have given the focus back.
    ASSERT_TRUE(waitUntil([&] { return barcode()->hasFocus(); }));

    // An unknown code from the administrator makes a "Tanımsız" product at -1.
    typeReturn("NEW-1");
    ASSERT_TRUE(waitUntil([&] { return returnLines("NEW-1").size() == 1; }));
    EXPECT_EQ(answerer->confirmAsked.size(), 1);
    // The id follows from the company and the code, so the test can work out where the new product
    // has to be.
    const QString made = "urunler/" + autoProductId(admin.uid, "NEW-1");
    ASSERT_TRUE(waitUntil([&] { return exists(made); }));
    EXPECT_EQ(stockOf(made), -1);
    ASSERT_TRUE(waitUntil([&] { return barcode()->hasFocus(); }));

    // Staff save the line and make no product.
    const UserRecord staff = member("personel@firma.test", "staff");
    signInAs(staff);
    typeReturn("NEW-2");
    ASSERT_TRUE(waitUntil([&] { return returnLines("NEW-2").size() == 1; }));
    // Gives a product made by mistake time to appear; its absence alone could just mean that it
    // was checked too early.
    pumpFor(100);
    EXPECT_FALSE(exists("urunler/" + autoProductId(admin.uid, "NEW-2")));
}

TEST_F(ReturnsTest, CancellingEitherDialogSavesNothingAndAnEmptyReasonIsRefused)
{
    // Forgets the sounds played so far, so the check below covers the two cancelled returns alone.
    audio.output->played.clear();
    answerer->proceed = false;
    typeReturn("NEW-3");
    ASSERT_TRUE(waitUntil([&] { return answerer->confirmAsked.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return barcode()->hasFocus(); }));
    answerer->proceed = true;
    // An empty optional means that the reason dialog was cancelled, which is different from a
    // reason made of blanks.
    answerer->reason.reset();
    typeReturn("8690001");
    ASSERT_TRUE(waitUntil([&] { return answerer->reasonAsked.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return barcode()->hasFocus(); }));
    pumpFor(100);
    EXPECT_TRUE(all("islemler").isEmpty());
    EXPECT_FALSE(exists("urunler/" + autoProductId(admin.uid, "NEW-3")));
    EXPECT_TRUE(audio.output->played.isEmpty());
    EXPECT_EQ(stockOf("urunler/pA"), 10);

    // An empty reason keeps the dialog open; blanks are a reason.
    QList<QString> said;
    ReturnReasonDialog dialog("Ürün 8690001", "8690001",
                              [&](const QString& text, std::optional<QColor> color, std::optional<int> ms) {
                                  said << text;
                                  EXPECT_FALSE(color.has_value()); // black, the action's default
                                  EXPECT_FALSE(ms.has_value());    // 2 s, the action's default
                              });
    dialog.confirmReturnReason();
    EXPECT_EQ(said, QList<QString>({"Sebep giriniz / Reason required"}));
    // The result is still 0 and the dialog was not accepted, so the first confirm only showed the
    // message.
    EXPECT_EQ(dialog.result(), 0);
    dialog.reasonField()->setText("   ");
    dialog.confirmReturnReason();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(dialog.reason(), "   ");

    answerer->reason = "   ";
    // The same code again once the guard of its last scan has gone.
    ASSERT_TRUE(waitUntil([&] { return controller->inFlightScanKeys.isEmpty(); }));
    typeReturn("8690001");
    ASSERT_TRUE(waitUntil([&] { return returnLines("8690001").size() == 1; }));
    // The blanks reach the server untrimmed, exactly as they were typed.
    EXPECT_EQ(returnLines("8690001").first().data.value("iadeSebebi"), "   ");
    ASSERT_TRUE(waitUntil([&] { return barcode()->hasFocus(); }));
}

TEST_F(ReturnsTest, PhotosAreStoredSmallerAsJpegWithTheirAddress)
{
    // Taken turned: stored 800x600, shown upright as 600x800.
    const QString exif6 = writeBytes(photoDir() + "/exif6.jpg", withExifOrientation(jpegOf(photoLike(800, 600)), 6));
    const QString exif8 = writeBytes(photoDir() + "/exif8.jpg", withExifOrientation(jpegOf(photoLike(800, 600)), 8));
    const QString cmyk =
        convert({"-size", "640x480", "gradient:red-blue", "-colorspace", "CMYK", photoDir() + "/cmyk.jpg"});
    const QString gif = convert({"-delay", "10", "-size", "50x20", "xc:red", "xc:blue", photoDir() + "/anim.gif"});
    // Every picture comes out 1024 wide, enlarged if it was smaller, with its height in proportion
    // and rounded: 300 x 200 gives 682.7, stored as 683, and 50 x 20 gives 409.6, stored as 410.
    // The turned pictures count as 600 x 800, so 800 x 1024 / 600 gives 1365.
    const struct {
        QString file;
        const char* stored; // identify's reading of the stored object
    } cases[] = {
        {writeImage(photoDir() + "/big.jpg", photoLike(4000, 3000), "jpeg"), "JPEG 1024x768"},
        {writeImage(photoDir() + "/small.jpg", photoLike(800, 600), "jpeg"), "JPEG 1024x768"},
        {exif6, "JPEG 1024x1365"},
        {exif8, "JPEG 1024x1365"},
        {writeImage(photoDir() + "/shot.png", photoLike(300, 200), "png"), "JPEG 1024x683"},
        {cmyk, "JPEG 1024x768"},
        {gif, "JPEG 1024x410"},
        {writeImage(photoDir() + "/dot.png", photoLike(1, 1), "png"), "JPEG 1024x1024"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // A new code for each case, so the lookup by code finds this case's line and no other.
        const QString code = QString("PH-%1").arg(++n);
        answerer->reason = "Hasarlı";
        answerer->photo = c.file;
        typeReturn(code);
        ASSERT_TRUE(waitUntil([&] { return returnLines(code).size() == 1; }, 20000));
        const QVariantMap line = returnLines(code).first().data;
        const QString url = line.value("gorselYolu").toString();
        ASSERT_TRUE(url.startsWith("file://")) << url.toStdString();
        const Stored stored = storedAt(url);
        EXPECT_EQ(identify(stored.file), c.stored);
        EXPECT_EQ(stored.type, "image/jpeg");
        // The name is a 13-digit time in milliseconds, an underscore and a UUID. The ending is
        // .jpg for the PNG and GIF sources too, because the stored bytes are JPEG.
        EXPECT_TRUE(QRegularExpression("^iade_fotolari/" + admin.uid
                                       + "/\\d{13}_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.jpg$")
                        .match(stored.path)
                        .hasMatch())
            << stored.path.toStdString();
        // The messages are not cleared between cases, so after the n-th photo there are n of them.
        EXPECT_EQ(messagesWith("Yükleniyor..."), n);
        ASSERT_TRUE(waitUntil([&] { return barcode()->hasFocus(); }));
    }
}

TEST_F(ReturnsTest, WhatCannotBeMadeSmallerIsStoredAsItIsOrNotAtAll)
{
    // Pictures and files that give the original, its real type, or an error.
    QFile text(photoDir() + "/notes.jpg");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // The name says JPEG but the content is text. The type expected below, text/plain, shows that
    // the content decides and not the file's ending.
    text.write("not a picture at all, only words\n");
    text.close();
    QByteArray jpeg;
    {
        QBuffer b(&jpeg);
        b.open(QIODevice::WriteOnly);
        photoLike(400, 300).save(&b, "JPEG");
    }
    QFile truncated(photoDir() + "/cut.jpg");
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    // The first third keeps the header and the upper part of the picture, enough for a partial
    // decode.
    truncated.write(jpeg.left(jpeg.size() / 3));
    truncated.close();
    QFile huge(photoDir() + "/huge.png");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // Decoded, 30000 x 30000 pixels of 4 bytes would take 3.6 GB. The picture has to be turned
    // down by its header and is stored unchanged.
    huge.write(pngClaiming(30000, 30000));
    huge.close();
    // At a width of 1024 this strip of 10 x 100000 would become 10,240,000 high, so it too is
    // stored as it is.
    const QString strip = writeImage(photoDir() + "/strip.png", photoLike(10, 100000), "png");
    const QString fifo = photoDir() + "/pipe.jpg";
    // Opening a pipe for reading normally blocks until someone writes to it, and here no one does.
    // A reader that did not check the kind of file first would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile big(photoDir() + "/big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Makes the file one byte longer than the limit without writing any content, so it tests the
    // exact boundary.
    ASSERT_TRUE(big.resize(kMaxReturnPhotoFileBytes + 1));
    big.close();

    const struct {
        QString file;
        const char* type;  // the stored object's type; null: no photo stored
        const char* shown; // the start of the red message; null: none
    } cases[] = {
        {photoDir() + "/notes.jpg", "text/plain", nullptr},
        {photoDir() + "/cut.jpg", "image/jpeg", nullptr}, // a truncated JPEG decodes in part
        {photoDir() + "/huge.png", "image/png", nullptr},
        {strip, "image/png", nullptr},
        {photoDir(), nullptr, "Foto Hata: "},               // a folder
        {fifo, nullptr, "Foto Hata: "},                     // never waited on
        {"/dev/zero", nullptr, "Foto Hata: "},              // a device
        {photoDir() + "/gone.jpg", nullptr, "Foto Hata: "}, // deleted after the pick
        {photoDir() + "/big.bin", nullptr, "Foto Hata: "},  // above 50 MiB
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString code = QString("BAD-%1").arg(++n);
        // Cleared for each case, so the count of red messages below belongs to this file alone.
        messages.clear();
        answerer->reason = "Sebep";
        answerer->photo = c.file;
        typeReturn(code);
        ASSERT_TRUE(waitUntil([&] { return returnLines(code).size() == 1; }, 20000)); // always saved
        const QVariantMap line = returnLines(code).first().data;
        if (c.type) {
            const Stored stored = storedAt(line.value("gorselYolu").toString());
            EXPECT_EQ(stored.type, c.type);
            // Only a stored JPEG may be named .jpg; an original kept as it is takes an ending that
            // is not .jpg.
            EXPECT_FALSE(stored.path.endsWith(".jpg") && QString(c.type) != "image/jpeg") << stored.path.toStdString();
        } else {
            EXPECT_FALSE(line.contains("gorselYolu"));
        }
        int red = 0;
        for (const Message& m : messages)
            if (m.text.startsWith("Foto Hata: ") && m.color == StatusColors::error()) ++red;
        EXPECT_EQ(red, c.shown ? 1 : 0);
    }
    // The bounded reader leaves the big file's bytes unread.
    EXPECT_FALSE(compressReturnPhoto(pngClaiming(30000, 30000)).has_value());
    // An empty result means "not made smaller". The huge picture gives one too and is still stored
    // above, so the caller falls back to the original bytes.
    EXPECT_FALSE(compressReturnPhoto(QByteArray()).has_value());
}

TEST_F(ReturnsTest, TwoReturnsInOneMillisecondAreTwoObjects)
{
    // With company, time and ending all equal, only the random part of the name can keep the two
    // apart.
    const QString a = returnPhotoPath(admin.uid, 1700000000000, "jpg");
    const QString b = returnPhotoPath(admin.uid, 1700000000000, "jpg");
    EXPECT_NE(a, b);
    const QString file = writeImage(photoDir() + "/p.jpg", photoLike(200, 100), "jpeg");
    auto first = run(uploadReturnPhoto(file, admin.uid));
    auto second = run(uploadReturnPhoto(file, admin.uid));
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(*first.value, *second.value);
    // Counts the files in the folder of the first address: both uploads are there, and nothing
    // else lies beside them.
    EXPECT_EQ(QDir(QUrl(*first.value).adjusted(QUrl::RemoveFilename).toLocalFile()).entryList(QDir::Files).size(), 2);
}

TEST_F(ReturnsTest, StorageRulesHoldThroughTheChannel)
{
    // The order matters: the second case is refused because the first has just stored an object at
    // the same path. The paths with ".." show that a path cannot climb out of the company's
    // folder.
    const struct {
        QString path;
        bool allowed;
    } cases[] = {
        {"iade_fotolari/" + admin.uid + "/1_a.jpg", true},
        {"iade_fotolari/" + admin.uid + "/1_a.jpg", false}, // already stored: never replaced
        {"iade_fotolari/another-company/1_b.jpg", false},
        {"iade_fotolari/" + admin.uid + "/../other/1_c.jpg", false},
        {"iade_fotolari/..", false},
        {"baska/" + admin.uid + "/1_d.jpg", false},
    };
    for (const auto& c : cases) {
        const auto out = run(CloudStorage::instance().putData(c.path, "bytes", "image/jpeg"));
        EXPECT_EQ(out.ok(), c.allowed) << c.path.toStdString() << " " << out.code().toStdString();
    }
}

TEST_F(ReturnsTest, OfflineTheReturnIsQueuedWithoutItsPhotoAndReplayed)
{
    goOffline();
    answerer->reason = "Islak";
    answerer->photo = writeImage(photoDir() + "/p.jpg", photoLike(200, 100), "jpeg");
    typeReturn("8690001");
    ASSERT_TRUE(waitUntil([&] { return queued().size() == 1; }));
    const QueuedTransaction entry = queued().first();
    EXPECT_EQ(entry.iadeSebebi, std::optional<QString>("Islak"));
    // The queued entry keeps the reason but drops the photo, and the user is told so. No upload is
    // begun, so neither its message nor a photo folder appears.
    EXPECT_EQ(entry.gorsel, std::nullopt);
    EXPECT_EQ(messagesWith(translate("return_photo_offline")), 1);
    EXPECT_EQ(messagesWith("Yükleniyor..."), 0);
    EXPECT_FALSE(QDir(harness.cloudFolder()).exists("files/objects/iade_fotolari"));

    goOnline();
    // Coming back online replays the queue without further action. The line arrives with its
    // reason and, as nothing about the photo was queued, without an address.
    ASSERT_TRUE(waitUntil([&] { return returnLines("8690001").size() == 1; }, 10000));
    EXPECT_EQ(returnLines("8690001").first().data.value("iadeSebebi"), "Islak");
    EXPECT_FALSE(returnLines("8690001").first().data.contains("gorselYolu"));
}

TEST_F(ReturnsTest, AnUploadThatNeverAnswersGivesWayAfterTheLimit)
{
    returnPhotoLimitMs = 300;
    // Starts from the real storage and replaces just the upload, so the other operations stay as
    // they are.
    ReturnPhotoStorage silent = ReturnPhotoStorage::cloud();
    // The coroutine takes its arguments by value and the lambda captures nothing, so it can stay
    // suspended without referring to anything the caller has destroyed.
    silent.putData = [](QString, QByteArray, QString) -> QCoro::Task<StoredFile> {
        // The timer is never started, so its signal never comes and the upload stays suspended
        // until the limit ends the wait.
        QTimer never;
        co_await qCoro(&never, &QTimer::timeout); // no answer
        co_return StoredFile{};
    };
    setReturnPhotoStorage(silent);
    answerer->reason = "Bekle";
    answerer->photo = writeImage(photoDir() + "/p.jpg", photoLike(200, 100), "jpeg");
    typeReturn("8690001");
    // Waits far longer than the 300 ms limit, so this fails only if the line is really held up by
    // the upload. The line is then saved without an address and the timeout is shown once.
    ASSERT_TRUE(waitUntil([&] { return returnLines("8690001").size() == 1; }, 10000));
    EXPECT_FALSE(returnLines("8690001").first().data.contains("gorselYolu"));
    EXPECT_EQ(messagesWith("Foto Hata: " + translate("return_photo_timeout")), 1);
}

} // namespace
