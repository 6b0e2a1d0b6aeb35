/*
 * Tests the way of product lists in and out of the definitions screen: CSV and workbook files are
 * uploaded through the button, and a template is exported through a file chooser that answers with
 * prepared paths. An upload ends in one message, which the tests compare with the stored products
 * and the log entries. Import batches are watched, or broken on purpose, through a hook that runs
 * before a commit. The export tests provoke write failures with a locked folder, a file size limit
 * and a pipe, and then check that the existing target still has its old contents.
 */
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "app/catalogue/catalogue_fixture.h"
#include "app/widgets/app_theme.h"
#include "catalogue/import/import_file.h"
#include "catalogue/products/product_definitions_screen.h"
#include "catalogue/products/product_list_model.h"
#include "catalogue/products/product_repository.h"
#include "core/status_colors.h"
#include "support/xlsx_rows.h"

using namespace catalogue_testing;

namespace {

// Opens the screen for every test on its own and waits until it is listening, so that a test can
// seed or upload right away.
class ImportTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        screen = std::make_unique<ProductDefinitionsScreen>(&session);
        auto picker = std::make_unique<PathChooser>();
        // Kept to set the answers of the file dialogs later; the screen owns the object from the
        // next line on.
        chooser = picker.get();
        screen->setFileChooser(std::move(picker));
        screen->resize(900, 700);
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        ASSERT_TRUE(waitUntil([&] { return screen->isListening(); }));
    }
    void TearDown() override
    {
        screen.reset();
        CatalogueTest::TearDown();
    }
    // The file is closed when f goes out of scope, so the bytes are on disk by the time the caller
    // uses the path.
    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile f(files.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    // Runs the upload button with the file and waits for its message.
    std::pair<QString, QColor> upload(const QString& path)
    {
        // A message left over from an earlier upload would end the wait below before the new
        // import had finished.
        if (MessageBarHost* host = MessageBarHost::of(screen->window())) host->hideCurrent();
        chooser->openPath = path;
        screen->uploadButton()->click();
        std::optional<std::pair<QString, QColor>> m;
        // Large files need time, so the limit is 20 seconds. The condition also stores the message
        // it finds, which saves reading it a second time.
        waitUntil([&] { return (m = messageOver(screen->window())).has_value(); }, 20000);
        return m.value_or(std::make_pair(QStringLiteral("<no message>"), QColor()));
    }
    // A code stored twice appears once here, with the category read last, so this map cannot
    // reveal duplicates.
    QMap<QString, QString> categoriesByCode()
    {
        QMap<QString, QString> out;
        for (const QVariantMap& p : products()) out.insert(p.value("kod").toString(), p.value("kat").toString());
        return out;
    }

    std::unique_ptr<ProductDefinitionsScreen> screen;
    PathChooser* chooser = nullptr;
};

TEST_F(ImportTest, CsvAndWorkbookFilesAddTheirNewProducts)
{
    seedProduct("old", {{"kod", "111"}, {"ad", "Eski"}, {"kat", "Meyve"}});
    ASSERT_TRUE(waitUntil([&] { return screen->model()->loadedCount() == 1; }));
    auto m = upload(fixturePath("crlf_quoted.csv"));
    EXPECT_EQ(m.first, "3 " + translate("success_add"));
    EXPECT_EQ(m.second, StatusColors::success());
    EXPECT_EQ(chooser->openExtensions, (QStringList{"csv", "txt", "xlsx", "xls"}));
    // Codes are text: 00222 and 00124 keep their leading zeros. The product that was there before
    // keeps its category.
    EXPECT_EQ(
        categoriesByCode(),
        (QMap<QString, QString>{{"111", "Meyve"}, {"00222", "Dedi \"x\""}, {"123", "Genel"}, {"00124", "Genel"}}));
    for (const QVariantMap& p : products()) {
        if (p.value("kod") == "111") continue;
        // Comparing the whole key list also catches a field too many. The map hands its keys out
        // sorted, so the order is fixed.
        EXPECT_EQ(p.keys(), (QStringList{"ad", "kat", "kod", "uid"})); // no stok, no minStok
        EXPECT_EQ(p.value("uid").toString(), admin.uid);
    }
    const auto entries = logs();
    // A whole upload makes one entry with the number of products, unlike the add form, which logs
    // per product.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().value("islem").toString(), "Toplu Yükleme / Bulk Upload");
    EXPECT_EQ(entries.first().value("detay").toString(), "3 ürün");
    EXPECT_EQ(entries.first().value("kullanici").toString(), "Mobile User");

    // One seeded and three imported products; the list has caught up before the next file is sent.
    ASSERT_TRUE(waitUntil([&] { return screen->model()->loadedCount() == 4; }));
    m = upload(fixturePath("openpyxl.xlsx"));
    EXPECT_EQ(m.first, "4 " + translate("success_add"));
    for (const char* code : {"869000000001", "869000000002", "00125", "ABC-1"})
        EXPECT_TRUE(productByCode(code).has_value()) << code;
    EXPECT_EQ(productByCode("ABC-1")->value("kat").toString(), "İçecek");
    m = upload(fixturePath("cp1254.csv"));
    // These six letters sit where the western code pages have other characters, so a wrong choice
    // of encoding would show here.
    EXPECT_EQ(productByCode("888")->value("ad").toString(), "ŞĞİışğ");
    m = upload(fixturePath("bom.csv"));
    EXPECT_EQ(m.first, "1 " + translate("success_add")); // the header is not a product "KOD"
    EXPECT_FALSE(productByCode("KOD").has_value());
}

// Pins down how odd files are read today, including results that may surprise. A change to the
// parser that alters them changes what users get from the same file.
TEST_F(ImportTest, TheDialectsEdgesAsThePartKeepsThem)
{
    // LF only: one row; its category runs into the next line.
    auto m = upload(fixturePath("lf_only.csv"));
    // Rows end at CR LF. A bare LF does not end one, so the text after it is still part of the
    // third field, as the next check shows.
    EXPECT_EQ(m.first, "1 " + translate("success_add"));
    EXPECT_EQ(productByCode("555")->value("kat").toString(), "Meyve\n666");
    // Several comma lines: nothing new.
    m = upload(fixturePath("comma_lines.csv"));
    // Finding nothing to add is a warning, not an error.
    EXPECT_EQ(m, std::make_pair(translate("bulk_no_new_products"), StatusColors::warning()));
    m = upload(fixturePath("comma_one_line.csv"));
    EXPECT_EQ(m.first, "1 " + translate("success_add"));
    // A code twice in one file is added twice.
    m = upload(write("twice.csv", "K9;Bir\r\nK9;İki\r\n"));
    // Codes are compared with the products already stored, not with earlier rows of the same file,
    // so both K9 rows go in.
    EXPECT_EQ(m.first, "2 " + translate("success_add"));
    int k9 = 0;
    // Counted by hand, because categoriesByCode would merge the two.
    for (const QVariantMap& p : products()) k9 += p.value("kod") == "K9";
    EXPECT_EQ(k9, 2);
}

TEST_F(ImportTest, UnreadableAndEmptyFilesAreToldApartAndNothingIsWritten)
{
    // Opening a pipe that nobody writes to would block, so the import has to recognise it before
    // it opens or reads it.
    const QString fifo = files.filePath("pipe.csv");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QFile big(files.filePath("big.csv"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte above the limit, the smallest size that must be refused.
    ASSERT_TRUE(big.resize(kMaxImportFileBytes + 1)); // sparse: never read
    big.close();
    // Two messages are kept apart: the first five paths, among them the empty file, count as
    // unreadable, while the other five yield no usable rows.
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {write("empty.csv", ""), "Dosya okunamadı"},
        {fifo, "Dosya okunamadı"},
        {"/dev/zero", "Dosya okunamadı"},
        {big.fileName(), "Dosya okunamadı"},
        {files.filePath("missing.csv"), "Dosya okunamadı"},
        {fixturePath("renamed_csv.xlsx"), "Dosya boş veya okunamadı"},
        {fixturePath("encrypted.xlsx"), "Dosya boş veya okunamadı"},
        {fixturePath("bomb_lying.xlsx"), "Dosya boş veya okunamadı"},
        {fixturePath("bomb_xfd.xlsx"), "Dosya boş veya okunamadı"},
        {write("workbook.xls", fixtureBytes("openpyxl.xlsx")), "Dosya boş veya okunamadı"}, // .xls is never read
    };
    for (const auto& c : cases) {
        // Far below the 20 seconds that upload would wait. It catches a blocked pipe, an endless
        // read of /dev/zero and the full unpacking of an oversized workbook.
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(upload(c.path), std::make_pair(c.message, StatusColors::error())) << c.path.toStdString();
        EXPECT_LT(timer.elapsed(), 3000) << c.path.toStdString();
    }
    EXPECT_TRUE(products().isEmpty());
    EXPECT_TRUE(logs().isEmpty());
    // Closing the dialog is silent.
    MessageBarHost::of(screen->window())->hideCurrent();
    // An unset path stands for a dialog closed without a choice.
    chooser->openPath.reset();
    screen->uploadButton()->click();
    // Gives a message that should not come the time to appear.
    pumpFor(200);
    EXPECT_FALSE(messageOver(screen->window()).has_value());
}

// For prefix "T" and count 2 this gives "T0;Ürün 0;Toplu" and "T1;Ürün 1;Toplu", with no header
// row. The CR LF is needed, since a bare LF would run the rows together.
QByteArray manyRows(int count, const QString& prefix)
{
    QByteArray csv;
    for (int i = 0; i < count; ++i) csv += QStringLiteral("%1%2;Ürün %2;Toplu\r\n").arg(prefix).arg(i).toUtf8();
    return csv;
}

TEST_F(ImportTest, FourHundredFiftyRowsCommitOnceInTheLoopAndAnEmptyClosingBatch)
{
    int commits = 0;
    // The hook receives the running number of the commit, counted from 1, so the last value kept
    // is the total.
    screen->repository().beforeImportCommit = [&](int n) { commits = n; };
    const auto m = upload(write("450.csv", manyRows(450, "T")));
    EXPECT_EQ(m.first, "450 " + translate("success_add"));
    // The 450 products fill the first commit exactly. The closing one still takes place, though no
    // products are left for it.
    EXPECT_EQ(commits, 2);
    EXPECT_EQ(products().size(), 450);
    ASSERT_EQ(logs().size(), 1);
    EXPECT_EQ(logs().first().value("detay").toString(), "450 ürün");
}

TEST_F(ImportTest, ARefusedCommitStopsTheImportAndTellsHowManyWereAdded)
{
    // Throwing in the hook stands in for a cloud that refuses the second commit. Of the 500 rows,
    // 450 are stored by then and the last 50 are lost.
    screen->repository().beforeImportCommit = [](int n) {
        if (n == 2) throw CloudException("cloud_firestore", "unavailable", "injected refusal");
    };
    const auto m = upload(write("500.csv", manyRows(500, "R")));
    EXPECT_EQ(m.second, StatusColors::error());
    EXPECT_TRUE(m.first.startsWith(translate("error_prefix") + ": ")) << m.first.toStdString();
    EXPECT_TRUE(m.first.contains("injected refusal"));
    EXPECT_TRUE(m.first.contains("450")) << m.first.toStdString();
    EXPECT_EQ(products().size(), 450);
    // The log entry is written even though the import broke off, and it counts what was really
    // stored, not what the file held.
    ASSERT_EQ(logs().size(), 1);
    EXPECT_EQ(logs().first().value("detay").toString(), "450 ürün");
}

TEST_F(ImportTest, TheTemplateHoldsTheProductsAndComesBackUnchanged)
{
    const QString target = files.filePath("sablon.xlsx");
    chooser->savePath = target;
    // An empty company: the sample row.
    screen->templateButton()->click();
    ASSERT_TRUE(waitUntil([&] { return messageOver(screen->window()).has_value(); }));
    EXPECT_EQ(*messageOver(screen->window()),
              std::make_pair(translate("success_template_download"), StatusColors::success()));
    EXPECT_EQ(chooser->saveTitle, translate("download_template"));
    EXPECT_EQ(chooser->suggestedName, "tanim_listesi.xlsx");
    // The apostrophe in front of the code marks it as text, so that long numbers and leading zeros
    // survive in a spreadsheet.
    EXPECT_EQ(testing_support::xlsxRows(target),
              (QList<QStringList>{{"KOD", "URUN_ADI", "KATEGORI"}, {"'869000000001", "ORNEK URUN", "GIDA"}}));

    // Three awkward products: a code that looks like a formula, one with leading zeros and no
    // category field, and one without any code.
    seedProduct("p1", {{"kod", "=1+1"}, {"ad", "Formül"}, {"kat", ""}});
    seedProduct("p2", {{"kod", "00123"}, {"ad", "Sıfır"}});
    seedProduct("p3", {{"ad", "Kodsuz"}, {"kat", "X"}});
    ASSERT_TRUE(waitUntil([&] { return screen->model()->loadedCount() == 3; }));
    ProductRepository repository;
    const auto exported = run(repository.exportProductDefinitions(admin.uid, chooser));
    ASSERT_TRUE(exported.ok());
    // No text in the result means success; failures and a closed dialog come back as a text.
    EXPECT_FALSE(exported.value->has_value()) << exported.value->value_or("").toStdString();
    QList<QStringList> rows = testing_support::xlsxRows(target);
    ASSERT_EQ(rows.size(), 4);
    rows.removeFirst();
    // The header is taken off first because sorting would mix it in with the products. The order
    // of the product rows is not tested here.
    std::sort(rows.begin(), rows.end());
    // An empty category stays empty, but a missing one becomes "Genel". A missing code leaves the
    // bare apostrophe.
    EXPECT_EQ(rows, (QList<QStringList>{{"'", "Kodsuz", "X"}, {"'00123", "Sıfır", "Genel"}, {"'=1+1", "Formül", ""}}));

    // Uploaded again: nothing new.
    const auto m = upload(target);
    // The apostrophes must be taken off again on reading, or '00123 would count as a new code. The
    // row without a code adds nothing either.
    EXPECT_EQ(m, std::make_pair(translate("bulk_no_new_products"), StatusColors::warning()));
    EXPECT_EQ(products().size(), 3);
}

TEST_F(ImportTest, TemplateFailuresLeaveAnExistingFileAsItWas)
{
    ProductRepository repository;
    // A folder that cannot be written to.
    const QString locked = files.filePath("locked");
    QDir().mkpath(locked);
    const QString existing = locked + "/tanim_listesi.xlsx";
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    // Mode 0500 still lets the folder be entered and read but no file be created in it, so even a
    // temporary file beside the target fails.
    ASSERT_EQ(chmod(locked.toLocal8Bit().constData(), 0500), 0);
    chooser->savePath = existing;
    const bool root = geteuid() == 0; // root writes anywhere: the full disk below stands in
    if (!root) {
        const auto r = run(repository.exportProductDefinitions(admin.uid, chooser));
        EXPECT_TRUE(r.value->value_or("").startsWith(translate("error_prefix") + ": "));
    }
    // Opened again, because the next attempt uses the same target and must fail on the size limit,
    // not on the folder.
    chmod(locked.toLocal8Bit().constData(), 0700);
    // A full disk: once the dialog is answered, writes beyond 1,000 bytes
    // fail (the template is larger).
    signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, so the old value is kept and put back right after the
    // export. SIGXFSZ is ignored above because it would otherwise end the process; the write then
    // reports an error instead.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    small.rlim_cur = 1000;
    chooser->onSave = [&] { setrlimit(RLIMIT_FSIZE, &small); }; // after the workbook was encoded
    auto r = run(repository.exportProductDefinitions(admin.uid, chooser));
    setrlimit(RLIMIT_FSIZE, &saved);
    chooser->onSave = nullptr;
    EXPECT_TRUE(r.value->value_or("").startsWith(translate("error_prefix") + ": "))
        << r.value->value_or("").toStdString();
    // A pipe as the target is refused, not replaced.
    const QString pipe = files.filePath("pipe.xlsx");
    ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    chooser->savePath = pipe;
    r = run(repository.exportProductDefinitions(admin.uid, chooser));
    EXPECT_TRUE(r.value->value_or("").startsWith(translate("error_prefix") + ": "));
    // Replacing the target by renaming a finished file over it would have left a regular file
    // here.
    EXPECT_FALSE(QFileInfo(pipe).isFile());
    chooser->savePath = existing;
    QFile check(existing);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    // Covers the failed attempts on this path together: neither the locked folder nor the size
    // limit may have cut or replaced the old file.
    EXPECT_EQ(check.readAll(), "old");

    // A text longer than a cell can hold: nothing to write.
    seedProduct("long", {{"kod", "L1"}, {"ad", QString(32768, 'a')}});
    chooser->savePath = files.filePath("long.xlsx");
    const int savesBefore = chooser->saved;
    r = run(repository.exportProductDefinitions(admin.uid, chooser));
    // The name has 32,768 characters, one more than the 32,767 an Excel cell can hold. The
    // workbook is encoded before the dialog is asked, so the failure comes first.
    EXPECT_EQ(r.value->value_or(""), "Dosya oluşturulamadı");
    EXPECT_EQ(chooser->saved, savesBefore); // the dialog never opened
    EXPECT_FALSE(QFile::exists(files.filePath("long.xlsx")));
    // Closing the dialog: "cancelled".
    seedProduct("long", {{"kod", "L1"}, {"ad", "Kısa"}});
    // The seed above reuses the id "long" with a short name, so the workbook can be made again and
    // the export gets as far as the dialog.
    chooser->savePath.reset();
    r = run(repository.exportProductDefinitions(admin.uid, chooser));
    EXPECT_EQ(r.value->value_or(""), "cancelled");
}

} // namespace
