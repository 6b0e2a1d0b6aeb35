/*
 * Checks the two Excel exports, the dump of one document's lines and the net stock per barcode. A
 * test writes lines to the cloud, runs the export with a chooser that answers with a preset path,
 * and reads the finished workbook back through Python, so the file is judged by another library
 * than the one that wrote it. The controller's busy text is recorded along the way, since it
 * carries the progress. The last tests cover what must hold when an export fails, is cancelled or
 * loses its window.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>

#include "app/catalogue/catalogue_fixture.h"
#include "catalogue/documents/spreadsheet_export.h"
#include "catalogue/xlsx_writer.h"
#include "documents_fixture.h"

using namespace documents_testing;

namespace {

// Reads a workbook back with openpyxl: the sheet names, every row's cells
// with their types, the header cells' style and the column widths.
const char* kReader = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
rows = []
for row in ws.iter_rows():
    rows.append([{"v": c.value, "t": c.data_type} for c in row])
head = ws["A1"]
print(json.dumps({
    "sheets": wb.sheetnames,
    "rows": rows,
    "bold": [c.font.b for c in ws[1]],
    "fill": head.fill.fgColor.rgb,
    "font": head.font.color.rgb if head.font.color is not None else None,
    "plainBold": bool(ws["A2"].font.b) if ws.max_row > 1 else False,
    "widths": {k: v.width for k, v in ws.column_dimensions.items()},
}))
)PY";

// Needs Python with openpyxl on the machine. If the script fails, its error output is shown and an
// empty object comes back, so the caller's checks fail instead of crashing.
QJsonObject readBack(const QString& path)
{
    QProcess p;
    // The system's Python goes first; the plain name leaves the search to the PATH.
    const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    p.start(python, {"-c", kReader, path});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Python's json.dumps escapes everything outside ASCII by default, so Turkish letters arrive
    // intact whatever the console encoding.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Row 0 is the header. Numbers turn into text and an empty cell becomes an empty string.
QStringList rowTexts(const QJsonObject& book, int row)
{
    QStringList out;
    for (const QJsonValue& cell : book.value("rows").toArray().at(row).toArray())
        out << cell.toObject().value("v").toVariant().toString();
    return out;
}

class ExportTest : public DocumentsTest {
protected:
    // The base set-up must run first, because it provides the controller that is used and
    // connected here.
    void SetUp() override
    {
        DocumentsTest::SetUp();
        controller->currentUser = CloudAuth::instance().currentUser();
        chooser = std::make_shared<catalogue_testing::PathChooser>();
        chooser->savePath = files.filePath("out.xlsx");
        busyTexts.clear();
        // The signal may fire several times with the same text, so a repeat is dropped and the
        // list holds just the changes.
        QObject::connect(controller.get(), &InventoryController::changed, [this] {
            if (controller->busy && (busyTexts.isEmpty() || busyTexts.last() != controller->busyText))
                busyTexts << controller->busyText;
        });
    }
    // After each export, failed or cancelled ones included, the busy state must be off and the
    // text back at "...".
    void exportNow(bool stock, const std::optional<QString>& document = std::nullopt, QWidget* context = nullptr)
    {
        ASSERT_TRUE(
            run(exportToSpreadsheet(controller.get(), context ? context : &screen, stock, document, chooser), 60000)
                .ok());
        EXPECT_FALSE(controller->busy);
        EXPECT_EQ(controller->busyText, "...");
    }
    QString lastMessage() const { return messages.isEmpty() ? QString() : messages.last().text; }

    std::shared_ptr<catalogue_testing::PathChooser> chooser;
    // Removed with its contents when the test ends, so no workbook stays behind.
    QTemporaryDir files;
    QStringList busyTexts;
};

TEST(SpreadsheetExportNames, DumpNamesAreSafeFileNames)
{
    // Forbidden and control characters become underscores, as does "..", so the path keeps four
    // underscores for its two ".." and two slashes. Blanks and dots at the ends are cut. Windows
    // device names get an underscore in front in any case and even with an extension, but CONSOLE
    // is no such name. The long number is cut to 89 characters, which with the 11 of "_dokum.xlsx"
    // makes 100.
    const struct {
        QString document;
        QString name;
    } cases[] = {
        {"A-1", "A-1_dokum.xlsx"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j_dokum.xlsx"},
        {"../../etc/passwd", "____etc_passwd_dokum.xlsx"},
        {"x\ny\tz", "x_y_z_dokum.xlsx"},
        {" .A. ", "A_dokum.xlsx"},
        {"con", "_con_dokum.xlsx"},
        {"COM1", "_COM1_dokum.xlsx"},
        {"LPT9.txt", "_LPT9.txt_dokum.xlsx"},
        {"CONSOLE", "CONSOLE_dokum.xlsx"},
        {QString(200, 'x'), QString(89, 'x') + "_dokum.xlsx"},
        {"", "_dokum.xlsx"},
    };
    for (const auto& c : cases) EXPECT_EQ(dumpFileName(c.document), c.name) << c.document.toStdString();
    // A negative total means that it is not known, so only the lines done are named.
    EXPECT_EQ(exportProgressText(1000, -1), "1000 kayıt işleniyor...");
    EXPECT_EQ(exportProgressText(1000, 2500), "1000 / 2500 kayıt işleniyor...");
}

TEST_F(ExportTest, DumpHoldsEveryLineOfTheDocumentAsTheCloudHasIt)
{
    // Each ş takes two bytes in UTF-8, which is what makes the cut checked below come at half the
    // character count.
    const QString longText(40000, QChar(u'ş'));
    // Each line covers another case: all fields filled, fields missing, text that looks like a
    // formula or can't stand in XML, and text too long for a cell. The line of OTHER must stay
    // out.
    writeLines({
        {{"barkod", "X1"},
         {"hamBarkod", "X1-A"},
         {"islem", "type_return"},
         {"gorselYolu", "photos/1.jpg"},
         {"iadeSebebi", "Kırık"},
         {"miktar", 2.7},
         {"tarih", "2026-03-04T05:06:07.000"}},
        {{"barkod", "X2"}, {"islem", "type_shipment"}, {"kaydeden", QVariant()}, {"miktar", QVariant()}},
        {{"barkod", "=1+1"}, {"urun", "@x"}, {"depo", QString("a\x01b") + QChar(0xD800) + "c"}},
        {{"barkod", "L"}, {"urun", longText}},
        {{"evrak", "OTHER"}},
    });
    exportNow(false, "A-1");
    EXPECT_EQ(chooser->saveTitle, "Excel Kaydet");
    EXPECT_EQ(chooser->suggestedName, "A-1_dokum.xlsx");
    EXPECT_EQ(lastMessage(), translate("success_add"));
    const QJsonObject book = readBack(chooser->savePath.value());
    EXPECT_EQ(book.value("sheets").toArray().first().toString(), "Sheet1");
    EXPECT_EQ(rowTexts(book, 0), (QStringList{"BARKOD", "OKUTULAN", "URUN", "MIKTAR", "DEPO", "ISLEM", "EVRAK", "TARIH",
                                              "PERSONEL", "IADE_SEBEBI", "GORSEL"}));
    const QJsonArray rows = book.value("rows").toArray();
    ASSERT_EQ(rows.size(), 5) << "the header and the four lines of A-1";
    // The lines in the order of the read (by id), found by their barcode.
    QHash<QString, QStringList> byCode;
    // Ids are generated, so a line can't be expected at a fixed row and is looked up by its
    // barcode.
    for (int r = 1; r < rows.size(); ++r) byCode.insert(rowTexts(book, r).at(0), rowTexts(book, r));
    // Barcodes carry a leading apostrophe in the file, so they have to be looked up with it.
    const QStringList returned = byCode.value("'X1");
    EXPECT_EQ(returned.mid(0, 2), (QStringList{"'X1", "'X1-A"}));
    // The stored 2.7 is cut to 2.
    EXPECT_EQ(returned.at(3), "2");
    EXPECT_EQ(returned.at(5), translate("type_return"));
    EXPECT_EQ(returned.at(7), "04.03.2026 05:06");
    // The last column tells only that there is a picture, not its path.
    EXPECT_EQ(returned.mid(9), (QStringList{"Kırık", "VAR"}));
    const QStringList shipped = byCode.value("'X2");
    EXPECT_EQ(shipped.at(1), "'X2") << "OKUTULAN falls back on the barcode";
    EXPECT_EQ(shipped.at(3), "1");
    EXPECT_EQ(shipped.at(8), "Bilinmiyor");
    EXPECT_EQ(shipped.mid(9), (QStringList{"", ""}));
    const QStringList formula = byCode.value("'=1+1");
    EXPECT_EQ(formula.at(2), "@x");
    EXPECT_TRUE(formula.at(4).startsWith("a")) << "control characters and a lone surrogate still give valid XML";
    // 16383 letters of two bytes make 32766, the most that fits without splitting a letter.
    EXPECT_EQ(byCode.value("'L").at(2).size(), 32767 / 2) << "cut to what a cell holds";
    // The type of the cells matters as well as their text: amounts must be usable in sums, and a
    // name such as "@x" must stay a string.
    for (int r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows.at(r).toArray().at(3).toObject().value("t").toString(), "n") << "MIKTAR is a number";
        EXPECT_EQ(rows.at(r).toArray().at(2).toObject().value("t").toString(), "s");
    }
    for (const QJsonValue& b : book.value("bold").toArray()) EXPECT_TRUE(b.toBool());
    EXPECT_FALSE(book.value("plainBold").toBool());
    EXPECT_EQ(book.value("fill").toString(), "FF1C3C6F");
    EXPECT_EQ(book.value("font").toString(), "FFFFFFFF");
    const QJsonObject widths = book.value("widths").toObject();
    const QList<double> expected{22, 22, 32, 10, 16, 14, 22, 18, 26, 26, 8};
    // Column letters are counted up from A, which is enough for the eleven columns A to K.
    for (int c = 0; c < expected.size(); ++c)
        EXPECT_NEAR(widths.value(QString(QChar('A' + c))).toDouble(), expected.at(c), 0.72) << c;
}

// Purchases add, shipments, returns and unknown types subtract, and counts leave the stock alone,
// over all documents of the company.
TEST_F(ExportTest, StockExportNetsEveryBarcodeOfTheCompany)
{
    seedProduct("p1", "S1");
    writeLines({
        {{"barkod", "S1"}, {"miktar", 5}},
        {{"barkod", "S1"}, {"miktar", 2}, {"islem", "Purchase"}},
        {{"barkod", "S1"}, {"miktar", 3}, {"islem", "Sevkiyat"}},
        {{"barkod", "S1"}, {"miktar", 1}, {"islem", "type_return"}},
        {{"barkod", "C1"}, {"miktar", 7}, {"islem", "type_count"}, {"urun", "Sayılan"}},
        {{"barkod", "U1"}, {"miktar", 4}, {"islem", "Bilinmez"}, {"evrak", "B-7"}},
    });
    // If the other company were let in, S1 would come to 53.
    serverSet(harness, "islemler/foreign", lineOf({{"uid", "other"}, {"barkod", "S1"}, {"miktar", 50}}));
    exportNow(true);
    EXPECT_EQ(chooser->suggestedName, "guncel_envanter.xlsx");
    const QJsonObject book = readBack(chooser->savePath.value());
    EXPECT_EQ(rowTexts(book, 0), (QStringList{"KOD", "URUN_ADI", "KATEGORI", "NET_STOK"}));
    // One row per barcode, in the order the lines were read (by id).
    QList<QStringList> rows;
    for (int r = 1; r < book.value("rows").toArray().size(); ++r) rows << rowTexts(book, r);
    std::sort(rows.begin(), rows.end(), [](const QStringList& x, const QStringList& y) { return x.at(0) < y.at(0); });
    // S1 is 5 + 2 - 3 - 1 = 3. C1 has only a count and still gets a row, with 0. U1 has only an
    // unknown type and goes below zero; its name is the default that lineOf gives a line.
    EXPECT_EQ(rows, (QList<QStringList>{{"'C1", "Sayılan", "Genel", "0"},
                                        {"'S1", "Ürün S1", "Genel", "3"},
                                        {"'U1", "Ürün X1", "Genel", "-4"}}));
}

TEST_F(ExportTest, StaffExportTheirOwnLinesOnly)
{
    writeLines({{{"barkod", "A"}, {"miktar", 5}}});
    signInAs(member("Personel@Firma.Test", "staff"));
    writeLines({{{"barkod", "B"}, {"miktar", 2}, {"kaydeden", "personel@firma.test"}}});
    exportNow(true);
    const QJsonObject book = readBack(chooser->savePath.value());
    // The header and B; the administrator's line A must not be there.
    ASSERT_EQ(book.value("rows").toArray().size(), 2) << lastMessage().toStdString();
    EXPECT_EQ(rowTexts(book, 1).at(0), "'B");
}

TEST_F(ExportTest, ReadsInPagesWithProgress)
{
    QList<QVariantMap> lines;
    // Only seven different barcodes, yet the dump must keep one row for each line instead of
    // merging them.
    for (int i = 0; i < 2500; ++i) lines << QVariantMap{{"barkod", QString("K%1").arg(i % 7)}};
    writeLines(lines);
    exportNow(false, "A-1");
    // Pages hold 1000 lines, so the third brings the last 500. The text before the first page is
    // the plain "...".
    EXPECT_EQ(busyTexts, (QStringList{"...", "1000 / 2500 kayıt işleniyor...", "2000 / 2500 kayıt işleniyor...",
                                      "2500 / 2500 kayıt işleniyor..."}));
    EXPECT_EQ(readBack(chooser->savePath.value()).value("rows").toArray().size(), 2501);
}

TEST_F(ExportTest, NoFileUnlessTheWholeExportWorked)
{
    // An older file stands at the chosen path, to show that a failed export leaves it as it was.
    QFile existing(chooser->savePath.value());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    // The amount is text, which makes the export fail; the message has to name this line so that
    // it can be found.
    const QString bad = writeLine({{"miktar", "3"}});
    exportNow(false, "A-1");
    EXPECT_TRUE(lastMessage().startsWith(translate("error_prefix") + ": ")) << lastMessage().toStdString();
    EXPECT_TRUE(lastMessage().contains(bad));
    // The chooser was not used for saving, so the lines are checked before anything is written.
    EXPECT_EQ(chooser->saved, 0);
    QFile kept(chooser->savePath.value());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old");

    // The bad line has to go, and a good one to come, or the cases below would fail for its sake
    // and not for their own.
    serverRemove(harness, "islemler/" + bad);
    writeLine();
    chooser->savePath.reset(); // cancelled
    const int before = int(messages.size());
    exportNow(false, "A-1");
    EXPECT_EQ(messages.size(), before) << "cancelling says nothing";

    // The folder does not exist, so the file can't even be created.
    chooser->savePath = files.filePath("no/such/folder/out.xlsx");
    exportNow(false, "A-1");
    EXPECT_TRUE(lastMessage().startsWith(translate("error_prefix") + ": "));
    EXPECT_FALSE(QFile::exists(*chooser->savePath));
    // This Linux device can be opened but reports a full disk on writing, so the failure comes
    // later than in the case before.
    chooser->savePath = "/dev/full";
    exportNow(false, "A-1");
    EXPECT_TRUE(lastMessage().startsWith(translate("error_prefix") + ": "));
}

TEST_F(ExportTest, BusyGoesOffWhenTheShellIsGone)
{
    writeLines({{}, {}});
    // Made with new because it has to be deleted while the export is still running.
    auto* shell = new QWidget(&screen);
    bool done = false;
    Outcome<Done> outcome;
    startDetached(
        detail::capture(exportToSpreadsheet(controller.get(), shell, true, std::nullopt, chooser), &outcome, &done));
    // The export runs up to its first wait before startDetached returns, so busy is already on
    // here and the shell goes away in mid-run.
    EXPECT_TRUE(controller->busy);
    delete shell;
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Busy belongs to the controller, which outlives the shell; left on, it would stay so with no
    // export running.
    EXPECT_FALSE(controller->busy);
}

} // namespace
