/*
 * Checks that CSV and XLSX input become the same kind of rows, and that product codes are
 * normalised whatever form the cell had. Most tests load a fixture, run a reader and compare the
 * rows as plain strings through texts(); where the number form matters, the cell kind is checked
 * as well, since texts() does not show it. Workbooks are also written on the spot, by XlsxWriter
 * and by libxlsxwriter directly. A damaged workbook keeps the rows read before the damage, whereas
 * a refused one gives no rows at all.
 */
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <xlsxwriter.h>

#include "app/catalogue/fixture_files.h"
#include "catalogue/import/csv_reader.h"
#include "catalogue/import/import_cell.h"
#include "catalogue/import/xlsx_reader.h"
#include "catalogue/xlsx_writer.h"
#include "support/captured_log.h"

using namespace catalogue_testing;

namespace {

QStringList texts(const ImportRow& row)
{
    QStringList out;
    // An empty cell is marked so that it differs from a text cell holding an empty string, which a
    // blank CSV line gives.
    for (const ImportCell& c : row) out << (c.isEmpty() ? QStringLiteral("<empty>") : c.textForm());
    return out;
}

QList<QStringList> texts(const ImportRows& rows)
{
    QList<QStringList> out;
    for (const ImportRow& r : rows) out << texts(r);
    return out;
}

// The cases fix which rule wins. A trailing .0 or .00 goes, but 12.5 stays; a leading apostrophe
// goes and shields what follows, so '123.0 keeps its .0. Exponent text passes through a double and
// loses its fraction: 1.5E+0 becomes 1, and 1E+50 shows the exact digits of the nearest double. A
// decimal comma is not read as a number.
TEST(ProductCode, IsNormalisedFromEveryCellForm)
{
    const struct {
        ImportCell cell;
        const char* expected;
    } cases[] = {
        {ImportCell::fromText("869000000001.0"), "869000000001"},
        {ImportCell::fromReal(869000000001.0), "869000000001"},
        {ImportCell::fromText("8.69E+12"), "8690000000000"},
        {ImportCell::fromText("1E+51"), "1E+51"}, // exponent above 50: unchanged
        {ImportCell::fromText("1E+50"), "100000000000000007629769841091887003294964970946560"},
        {ImportCell::fromText("'123.0"), "123.0"},
        {ImportCell::fromText("'8.69E+12"), "'8.69E+12"}, // the apostrophe stays on the exponent path
        {ImportCell::fromText("1.5E+0"), "1"},
        {ImportCell::fromText("12.5"), "12.5"},
        {ImportCell::fromText("12.00"), "12"},
        {ImportCell::fromText("'00123"), "00123"},
        {ImportCell::fromInteger(123), "123"},
        {ImportCell::fromText("8,69E+12"), "8,69E+12"},
        {ImportCell::fromText("  ABC-1 "), "ABC-1"},
        {ImportCell{}, ""},
        {ImportCell::fromText("1E+99999999999999999999"), "1E+99999999999999999999"}, // infinity has no digits
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeProductCode(c.cell), QString::fromUtf8(c.expected)) << c.expected;
}

// Whole values keep a .0, which tells a real from an integer in text form. Plain digits last up to
// 1e20 and the exponent form starts at 1e21; a small exponent has no padding zero, so it is e-7
// and not e-07.
TEST(ProductCode, RealNumbersReadAsTheirShortestText)
{
    EXPECT_EQ(realText(869000000001.0), "869000000001.0");
    EXPECT_EQ(realText(0.1), "0.1");
    EXPECT_EQ(realText(1e21), "1e+21");
    EXPECT_EQ(realText(1e20), "100000000000000000000.0");
    EXPECT_EQ(realText(1.5e-7), "1.5e-7");
    EXPECT_EQ(realText(-2.5), "-2.5");
}

TEST(CsvReader, ReadsTheImportDialect)
{
    const ImportRows rows = parseCsvRows(fixtureBytes("crlf_quoted.csv"));
    const QList<QStringList> expected{
        {"KOD", "URUN_ADI", "KATEGORI"}, {"111", "Elma; kırmızı", "Meyve"}, {"00222", "İki\r\nsatır", "Dedi \"x\""},
        {"123", "Sıfırlı", ""}, // unquoted 00123 is the number 123
        {"'00124", "Kesmeli"},
    };
    EXPECT_EQ(texts(rows), expected);
    // The strings alone cannot show whether 123 was stored as a number or as text, so the kinds
    // are checked too.
    EXPECT_EQ(rows.at(3).at(0).kind, ImportCell::Kind::Integer);
    EXPECT_EQ(rows.at(2).at(0).kind, ImportCell::Kind::Text); // quoted: stays text

    const struct {
        const char* file;
        QList<QStringList> rows;
    } files[] = {
        {"comma_one_line.csv", {{"333", "Armut", "Meyve"}}},
        // Several comma lines keep the ";" reading: one cell per row.
        {"comma_lines.csv", {{"333,Armut,Meyve"}, {"444,Ayva,Meyve"}}},
        // LF alone ends no row: the cells run across the line ends.
        {"lf_only.csv", {{"555", "Kiraz", "Meyve\n666", "Vişne", "Meyve\n"}}},
        {"bom.csv", {{"KOD", "URUN_ADI", "KATEGORI"}, {"777", "Çilek", "Meyve"}}},
        {"cp1254.csv", {{"888", "ŞĞİışğ", "GIDA"}}},
    };
    for (const auto& f : files) EXPECT_EQ(texts(parseCsvRows(fixtureBytes(f.file))), f.rows) << f.file;

    // Empty lines give one empty text; hexadecimal and exponent numbers read as numbers.
    const ImportRows more = readCsvText("0x1F;1e3\r\n\r\n;x", QLatin1Char(';'));
    // 0x1F is 31 and reads as an integer, while 1e3 reads as a real and so shows as 1000.0. The
    // line that starts with the separator gives an empty text before x.
    EXPECT_EQ(texts(more), (QList<QStringList>{{"31", "1000.0"}, {""}, {"", "x"}}));
}

TEST(XlsxReader, ReadsWorkbooksOfSeveralWriters)
{
    QTemporaryDir dir;
    // libxlsxwriter with shared strings (our own writer).
    XlsxWriter writer;
    writer.addSheet("Sheet1");
    // Both the leading apostrophe and the text that looks like a formula must come back unchanged
    // as text.
    writer.writeTextRows(0, {{"KOD", "URUN_ADI"}, {"'869000000001", "=1+1"}});
    writer.writeNumber(2, 0, 869000000001.0);
    writer.writeNumber(2, 1, 12.5);
    const auto shared = writer.finish();
    // The result is dereferenced below, so a failed write has to stop the test here.
    ASSERT_TRUE(shared.has_value()) << writer.error().toStdString();
    EXPECT_EQ(texts(readXlsxRows(*shared).rows),
              (QList<QStringList>{{"KOD", "URUN_ADI"}, {"'869000000001", "=1+1"}, {"869000000001", "12.5"}}));

    // libxlsxwriter's constant_memory mode writes inline strings.
    const QByteArray path = dir.filePath("constant.xlsx").toUtf8();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(path.constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    // In constant_memory mode libxlsxwriter flushes each row when the next one begins, so cells
    // must be written in row order. The gaps are deliberate: row 0 skips column 1 and row 1 fills
    // only column 1, so both must be padded to three cells.
    worksheet_write_string(sheet, 0, 0, "ABC-9", nullptr);
    worksheet_write_string(sheet, 0, 2, "Ekmek", nullptr);
    worksheet_write_number(sheet, 1, 1, 5, nullptr);
    // Closing writes the file and frees the workbook, so the file can be read only after this.
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    QFile file(QString::fromUtf8(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const XlsxReadResult inlineResult = readXlsxRows(file.readAll());
    EXPECT_TRUE(inlineResult.error.isEmpty()) << inlineResult.error.toStdString();
    EXPECT_EQ(texts(inlineResult.rows),
              (QList<QStringList>{{"ABC-9", "<empty>", "Ekmek"}, {"<empty>", "5", "<empty>"}}));

    // openpyxl: two sheets, an integer and a real number.
    const XlsxReadResult openpyxl = readXlsxRows(fixtureBytes("openpyxl.xlsx"));
    EXPECT_TRUE(openpyxl.error.isEmpty()) << openpyxl.error.toStdString();
    // Rows of both sheets follow one another in a single list, so the second sheet's heading line
    // appears again as an ordinary row.
    EXPECT_EQ(texts(openpyxl.rows),
              (QList<QStringList>{{"KOD", "URUN_ADI", "KATEGORI"},
                                  {"869000000001", "Süt", "Gıda"},
                                  {"869000000002", "Peynir", "<empty>"}, // openpyxl writes whole reals as integers
                                  {"'00125", "Yoğurt", "Gıda"},
                                  {"KOD", "URUN_ADI", "KATEGORI"},
                                  {"ABC-1", "Çay", "İçecek"}}));

    // By hand: the workbook's order (sheet2.xml first), numbers as written,
    // cells without references, rich runs joined, a formula's cached value,
    // a date-formatted number as ISO text, a missing row left out.
    const XlsxReadResult hand = readXlsxRows(fixtureBytes("handmade.xlsx"));
    EXPECT_TRUE(hand.error.isEmpty()) << hand.error.toStdString();
    // Padding goes by sheet: the first sheet's row stays at two cells, though the rows of the next
    // sheet have three.
    EXPECT_EQ(texts(hand.rows), (QList<QStringList>{{"S2", "İkinci"},
                                                    {"8690000000000.0", "Üzüm", "<empty>"},
                                                    {"869000000001", "Zeytin", "true"},
                                                    {"F1", "Kahve", "2024-01-01T00:00:00"}}));
    // The number's written form decides its kind: with .0 it is a real, without it an integer.
    EXPECT_EQ(hand.rows.at(1).at(0).kind, ImportCell::Kind::Real);
    EXPECT_EQ(hand.rows.at(2).at(0).kind, ImportCell::Kind::Integer);
}

TEST(XlsxReader, DamagedFilesKeepTheRowsReadBeforeTheDamage)
{
    // Declared before the capture, whose callback writes into it, so that it outlives the capture.
    QStringList log;
    const testing_support::CapturedLog appLog("korvane.app", [&](const QString& line) { log << line; });
    const struct {
        const char* file;
        QList<QStringList> rows;
    } cases[] = {
        {"cut.xlsx", {{"W1", "Bütün"}, {"C1", "Tam"}, {"C2", "<empty>"}}}, // the cut falls in B2
        {"bad_shared.xlsx", {}},
        {"ref_a0.xlsx", {}},
        {"ref_1a.xlsx", {}},
        {"encrypted.xlsx", {}},
        {"renamed_csv.xlsx", {}},
    };
    for (const auto& c : cases) {
        // Each file must log exactly one line, so lines of the previous case must not be counted.
        log.clear();
        const ImportRows rows = parseSpreadsheetRows(fixtureBytes(c.file));
        EXPECT_EQ(texts(rows), c.rows) << c.file;
        ASSERT_EQ(log.size(), 1) << c.file;
        EXPECT_TRUE(log.first().startsWith("Excel parse error: ")) << log.first().toStdString();
    }
}

// On Linux ru_maxrss is in KiB. It is the peak over the whole life of the process and never falls,
// so a difference between two calls shows only growth beyond the earlier peak.
long maxResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(XlsxReader, BombsAndDoctypesAreRefusedQuicklyAndWhole)
{
    for (const char* file : {"bomb_honest.xlsx", "bomb_lying.xlsx", "bomb_xfd.xlsx", "doctype.xlsx"}) {
        const QByteArray bytes = fixtureBytes(file);
        // fixtureBytes gives empty bytes for a missing file, which must not pass for a refused
        // workbook.
        ASSERT_FALSE(bytes.isEmpty()) << file;
        const long before = maxResidentKiB();
        QElapsedTimer timer;
        timer.start();
        const XlsxReadResult result = readXlsxRows(bytes);
        EXPECT_LT(timer.elapsed(), 1000) << file;
        EXPECT_TRUE(result.refused) << file;
        // Unlike a damaged file, a refused one keeps none of the rows already read.
        EXPECT_TRUE(result.rows.isEmpty()) << file;
        EXPECT_FALSE(result.error.isEmpty()) << file;
        // Streamed through: the peak grows by far less than what was inflated.
        EXPECT_LT(maxResidentKiB() - before, 64 * 1024) << file;
    }
    // Inflated bytes are counted while reading, whatever the zip claims.
    EXPECT_TRUE(readXlsxRows(fixtureBytes("handmade.xlsx"), XlsxReadLimits{1500, 2'000'000}).refused);
    // The cell bound counts padded cells.
    XlsxWriter writer;
    writer.addSheet("S");
    writer.writeText(0, 0, "a");
    // Indexes start at 0, so two written cells span 100 rows by 100 columns: 10,000 cells, one
    // above the limit of 9,999. The byte limit of 256 MiB is far away, so it cannot be what
    // refuses the file.
    writer.writeText(99, 99, "b");
    const XlsxReadResult small = readXlsxRows(*writer.finish(), XlsxReadLimits{qint64(256) << 20, 9999});
    EXPECT_TRUE(small.refused);
}

} // namespace
