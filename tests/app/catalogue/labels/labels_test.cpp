/*
 * Tests the product label from its PDF bytes up to the print flow. The plain tests build labels,
 * write them to a temporary folder and let command-line tools read back page size, fonts, text and
 * bars. The fixture tests register the printing plugin with a scripted dialog, run
 * printProductLabel as a coroutine and compare the written file, the shown messages, the job names
 * and the log entries. The scripted dialog and the message list are shared between the fixture and
 * the test, so the order of the prints within that test matters.
 */
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include "app/catalogue/catalogue_fixture.h"
#include "app/widgets/app_theme.h"
#include "catalogue/labels/code128.h"
#include "catalogue/labels/label_pdf.h"
#include "catalogue/labels/label_service.h"
#include "core/status_colors.h"
#include "engine/plugin_registrar.h"
#include "plugins/printing_plugin.h"

using namespace catalogue_testing;

namespace {

// The writer stamps each file with the second it was made; two builds of one
// label are alike apart from it.
QByteArray withoutCreationTime(QByteArray pdf)
{
    // The match covers 31 characters: 17 for "/CreationDate (D:" and 14 digits. Reading the bytes
    // as Latin-1 gives one character per byte, so match positions are also byte positions.
    static const QRegularExpression stamp(QStringLiteral("/CreationDate \\(D:[0-9]{14}"));
    const QRegularExpressionMatch m = stamp.match(QString::fromLatin1(pdf));
    // The zeros take exactly the matched length, so the bytes after the stamp keep their offsets
    // and two files can be compared byte for byte. A file without a stamp comes back unchanged.
    if (m.hasMatch()) pdf.replace(m.capturedStart(), m.capturedLength(), QByteArray(m.capturedLength(), '0'));
    return pdf;
}

// Gives only the standard output; the exit code and the error output are not looked at. A program
// that cannot be started also ends in "<timeout>", because waitForFinished returns false for it
// too.
QString runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) return QStringLiteral("<timeout>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(LabelPdf, IsEightyMillimetresWideWithEmbeddedFontsAndReadableBars)
{
    QTemporaryDir dir;
    // Digits only, capitals with a hyphen, and mixed case with an empty name: three kinds of code
    // that must survive the way to the bars and back.
    const struct {
        const char* code;
        const char* name;
    } cases[] = {{"869000000001", "Şeker Pancarı Ğİ"}, {"ABC-123", "Çay"}, {"a1B2c3", ""}};
    int i = 0;
    for (const auto& c : cases) {
        const ProductLabel label{"Acme Gıda", c.name, c.code, "Kuru Gıda ışğ"};
        const auto pdf = buildLabelPdf(label);
        ASSERT_TRUE(pdf.has_value()) << c.code;
        const QString path = dir.filePath(QStringLiteral("label%1.pdf").arg(i));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(*pdf);
        f.close();

        const QString info = runTool("pdfinfo", {path});
        EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
        const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+) pts").match(info);
        ASSERT_TRUE(size.hasMatch()) << info.toStdString();
        // 80 mm are 80 / 25.4 * 72 = 226.77 points. The height depends on the label's contents, so
        // it is asked from labelHeight.
        EXPECT_NEAR(size.captured(1).toDouble(), 226.77, 0.01);
        EXPECT_NEAR(size.captured(2).toDouble(), labelHeight(label), 0.01);

        // pdffonts prints a title line and a line of dashes first; mid(2) drops them and the
        // filter drops the blank rest after the last line break.
        const QStringList fonts = runTool("pdffonts", {path}).split('\n').mid(2).filter(QRegularExpression("\\S"));
        ASSERT_FALSE(fonts.isEmpty());
        for (const QString& line : fonts) {
            EXPECT_TRUE(line.contains("DejaVuSans")) << line.toStdString();
            // After the encoding come the columns for embedded, subset and Unicode map. Just the
            // first of them must be "yes".
            EXPECT_TRUE(line.contains(QRegularExpression("Identity-H\\s+yes\\s+(yes|no)\\s+(yes|no)\\s")))
                << "not embedded: " << line.toStdString();
        }
        const QString text = runTool("pdftotext", {path, "-"});
        EXPECT_TRUE(text.contains("Acme Gıda"));
        if (*c.name) EXPECT_TRUE(text.contains(QString::fromUtf8(c.name))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.code));
        EXPECT_TRUE(text.contains("Kuru Gıda ışğ"));

        const QString png = dir.filePath(QStringLiteral("label%1").arg(i));
        // At 300 dpi the 80 mm become about 945 pixels. With -singlefile the output is named
        // without a page number, so png + ".png" is the exact path.
        runTool("pdftoppm", {"-r", "300", "-png", "-singlefile", path, png});
        // --raw leaves out the symbology prefix, so the trimmed output is the bare code.
        const QString decoded = runTool("zbarimg", {"-q", "--raw", png + ".png"}).trimmed();
        EXPECT_EQ(decoded, c.code);
        if (i == 0 && qEnvironmentVariableIsSet("KORVANE_LABEL_PNG"))
            QFile::copy(png + ".png", qEnvironmentVariable("KORVANE_LABEL_PNG"));
        ++i;
    }
}

TEST(LabelPdf, CodesThatCode128CannotCarryAreRefused)
{
    for (const QString code : {QString(), QStringLiteral("ÇAY-1"), QStringLiteral("8690€")})
        EXPECT_FALSE(encodeCode128(code).has_value()) << code.toStdString();
    EXPECT_TRUE(encodeCode128("a1B2c3").has_value());
    // The input is 7 + 4 + 200 = 211 characters long, so the name must be cut to 100.
    EXPECT_EQ(printing::cleanJobName(QStringLiteral("Etiket_\tA\nB") + QString(200, 'x')).size(), 100);
    // Control characters vanish without a replacement, while the Ç stays.
    EXPECT_EQ(printing::cleanJobName("Etiket_\x01Ç\ra"), "Etiket_Ça");
}

// The print dialog of the tests: answers as told and remembers the job names.
class ScriptedPrintDialog : public printing::PrintDialog {
public:
    // Stays in force for later calls until a test sets another choice.
    printing::PrintChoice next;
    QStringList jobNames;
    printing::PrintChoice choose(const QString& jobName) override
    {
        jobNames << jobName;
        return next;
    }
};

class LabelPrintTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        dialog = std::make_shared<ScriptedPrintDialog>();
        // The dialog must be set before the plugin is registered: the tests still reach it after
        // the reset to null below, so registration is where it gets picked up.
        printing::setPrintDialog(dialog);
        registrar = std::make_unique<PluginRegistrar>("printing", &harness.messengers().hostEnd(), nullptr, nullptr);
        registerPrintingPlugin(registrar.get());
        printing::setPrintDialog(nullptr);
    }
    void print(const ProductRecord& product)
    {
        bool done = false;
        messages.clear();
        // The lambda is a named local because the coroutine goes on using its captures after the
        // first suspension. The wait below keeps them alive until done is set.
        auto task = [&]() -> QCoro::Task<void> {
            co_await printProductLabel(&session, product,
                                       [&](const QString& t, const QColor& c) { messages << std::make_pair(t, c); });
            done = true;
        };
        task();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    int labelLogs()
    {
        int n = 0;
        for (const QVariantMap& l : logs()) n += l.value("islem") == "Etiket Basıldı / Label Printed";
        return n;
    }

    std::shared_ptr<ScriptedPrintDialog> dialog;
    std::unique_ptr<PluginRegistrar> registrar;
    QList<std::pair<QString, QColor>> messages;
};

TEST_F(LabelPrintTest, PrintToFileGivesTheDocumentsBytesAndEveryReturnedCallLogs)
{
    ProductRecord product;
    product.kod = "869000000001";
    product.ad = "Süt";
    product.kat = "Gıda";
    const QString target = files.filePath("printed.pdf");
    // The same target path is opened below, so the file compared is the one the print wrote.
    dialog->next = {printing::PrintChoice::Kind::File, {}, target};
    print(product);
    EXPECT_TRUE(messages.isEmpty());
    QFile printed(target);
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    // The company name is not part of the product record; the print flow adds it to the label
    // itself.
    EXPECT_EQ(withoutCreationTime(printed.readAll()),
              withoutCreationTime(*buildLabelPdf({"Acme Gıda", "Süt", "869000000001", "Gıda"})));
    EXPECT_EQ(dialog->jobNames, QStringList{"Etiket_Süt"});
    ASSERT_EQ(labelLogs(), 1);
    EXPECT_EQ(logs().first().value("detay").toString(), "Ürün: Süt");
    EXPECT_EQ(logs().first().value("kullanici").toString(), "Mobile User");

    // Cancelled: still logged.
    dialog->next = {};
    product.ad.clear();
    print(product);
    EXPECT_EQ(dialog->jobNames.last(), "Etiket_");
    EXPECT_EQ(labelLogs(), 2);

    // A failed print: red, not logged.
    dialog->next = {printing::PrintChoice::Kind::File, {}, files.filePath("no/such/folder/x.pdf")};
    print(product);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().first.startsWith(translate("error_prefix") + ": "));
    EXPECT_EQ(messages.first().second, StatusColors::error());
    EXPECT_EQ(labelLogs(), 2);

    // A code Code 128 cannot carry: red, no dialog, no entry.
    const int dialogs = int(dialog->jobNames.size());
    product.kod = "ÇAY-1";
    print(product);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first(), std::make_pair(translate("label_invalid_code"), StatusColors::error()));
    // No new job name means the code was checked before the dialog was asked.
    EXPECT_EQ(dialog->jobNames.size(), dialogs);
    EXPECT_EQ(labelLogs(), 2);
}

} // namespace
