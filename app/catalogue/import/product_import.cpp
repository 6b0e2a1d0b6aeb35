/*
 * Imports products from a chosen CSV or xlsx file in batched writes, and exports the company's
 * products as a workbook with the same three columns. The import reads the bytes, parses them into
 * rows by the file's name, filters the rows and queues a document for each one kept; commits
 * happen as batches fill and once more at the end. Codes are exported with a leading apostrophe
 * that the import strips again, so an exported file can be read back. Both operations are
 * coroutines of the repository, which must outlive them.
 */
#include "product_import.h"

#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/file_chooser.h"
#include "catalogue/products/product_repository.h"
#include "catalogue/xlsx_writer.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/translations.h"
#include "csv_reader.h"
#include "xlsx_reader.h"

namespace {

const QString kProducts = QStringLiteral("urunler");
const QString kGeneral = QStringLiteral("Genel");

// Either column is enough to mark a header, and the import asks this for rows anywhere in the
// file, not just the first. Upper-casing makes Barkod and Ürün Adı match as well.
bool isHeaderRow(const QString& code, const QString& name)
{
    const QString c = code.toUpper();
    const QString n = name.toUpper();
    return c == QLatin1String("KOD") || c == QLatin1String("BARKOD") || n == QLatin1String("URUN_ADI")
           || n == QStringLiteral("ÜRÜN ADI");
}

// The fallback covers a missing or null field; a stored empty string is returned as it is.
QString storedText(const QVariantMap& data, const QString& key, const QString& absent)
{
    const QVariant v = data.value(key);
    if (!v.isValid() || v.isNull()) return absent;
    return v.toString();
}

} // namespace

std::optional<QByteArray> readImportFile(const QString& path, qint64 maxBytes)
{
    // Non-blocking, so that a FIFO without a writer does not hang the open.
    const int fd =
        ::open(QFileInfo(path).absoluteFilePath().toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // The checks run on the open descriptor, so they describe the very file that is read below,
    // even if the path changes meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qint64 got = 0;
    // A file that grew since the stat is read only up to its stated size.
    while (got < info.st_size) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(info.st_size - got));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before its stated size; the buffer is then cut to the bytes
        // that arrived.
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    if (got <= 0) return std::nullopt;
    bytes.truncate(qsizetype(got));
    return bytes;
}

bool isSpreadsheetName(const QString& fileName)
{
    const QString lower = fileName.toLower();
    return lower.endsWith(QLatin1String(".xlsx")) || lower.endsWith(QLatin1String(".xls"));
}

// count is the number of rows queued and committed the number written. If the batch size were 400,
// 1000 kept rows would go out as 400, 400 and 200, and a refusal of the third would report 800.
QCoro::Task<ProductImportResult> ProductRepository::importProducts(QString companyId, ProductCodes loaded,
                                                                   FileChooser* chooser)
{
    const std::optional<QString> path = chooser->openFile(
        {QStringLiteral("csv"), QStringLiteral("txt"), QStringLiteral("xlsx"), QStringLiteral("xls")});
    // The third member tells a dismissed dialog apart from an error.
    if (!path) co_return ProductImportResult{0, std::nullopt, true};
    const std::optional<QByteArray> bytes = readImportFile(*path);
    if (!bytes) co_return ProductImportResult{0, QStringLiteral("Dosya okunamadı"), false};
    ImportRows rows;
    // This test has to come before isSpreadsheetName, which accepts .xls too. rows stays empty
    // here, so the user gets the message below.
    if (path->toLower().endsWith(QLatin1String(".xls")))
        devLog(QStringLiteral("Excel parse error: the binary .xls format is not read"));
    else
        rows = isSpreadsheetName(*path) ? parseSpreadsheetRows(*bytes) : parseCsvRows(*bytes);
    if (rows.isEmpty()) co_return ProductImportResult{0, QStringLiteral("Dosya boş veya okunamadı"), false};

    WriteBatch batch = db_.batch();
    int count = 0;
    int committed = 0;
    int commits = 0;
    // A refused commit ends the import: what was committed before stays and
    // is logged, and the user is told how many were added.
    auto commit = [&]() -> QCoro::Task<std::optional<QString>> {
        try {
            ++commits;
            // Standing inside the try, an exception from the hook ends the import just as a
            // refused commit does.
            if (beforeImportCommit) beforeImportCommit(commits);
            co_await batch.commit();
        } catch (const std::exception& e) {
            // The error is handed back as a value because a catch block cannot co_await, and
            // stopped has to.
            co_return errorText(e);
        }
        committed = count;
        co_return std::nullopt;
    };
    auto stopped = [&](const QString& error) -> QCoro::Task<ProductImportResult> {
        devLog(QStringLiteral("Upload Error: ") + error);
        if (committed > 0)
            co_await writeProductLog(companyId, kBulkAction, QString::number(committed) + QStringLiteral(" ürün"));
        co_return ProductImportResult{committed,
                                      translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + error
                                          + QStringLiteral(" (") + QString::number(committed) + QLatin1Char(' ')
                                          + translate(QStringLiteral("success_add")) + QLatin1Char(')'),
                                      false};
    };

    for (const ImportRow& row : rows) {
        // A blank CSV line arrives as one empty cell and is dropped here.
        if (row.size() < 2) continue;
        const QString code = normalizeProductCode(row.at(0));
        const QString name = row.at(1).textForm().trimmed();
        QString category = row.size() > 2 && !row.at(2).isEmpty() ? row.at(2).textForm().trimmed() : kGeneral;
        // A cell of spaces is not Empty but trims to nothing, so the default is applied a second
        // time.
        if (category.isEmpty()) category = kGeneral;
        if (code.isEmpty() || name.isEmpty()) continue;
        if (isHeaderRow(code, name)) continue;
        // Codes added earlier from the same file are not looked at.
        if (loaded.contains(code)) continue;
        batch.set(db_.collection(kProducts).doc(), QVariantMap{{QStringLiteral("uid"), companyId},
                                                               {QStringLiteral("kod"), code},
                                                               {QStringLiteral("ad"), name},
                                                               {QStringLiteral("kat"), category}});
        ++count;
        if (count % kImportBatchSize == 0) {
            if (const auto error = co_await commit()) co_return co_await stopped(*error);
            batch = db_.batch();
        }
    }
    // Rows left over from the last full batch go out here; with nothing kept, neither a commit nor
    // a log entry is made.
    if (count > 0) {
        if (const auto error = co_await commit()) co_return co_await stopped(*error);
        co_await writeProductLog(companyId, kBulkAction, QString::number(count) + QStringLiteral(" ürün"));
    }
    co_return ProductImportResult{count, std::nullopt, false};
}

// Gives nothing on success, the word cancelled for a dismissed dialog and otherwise the error
// text. chooser is used after the awaited query, so it must still exist then.
QCoro::Task<std::optional<QString>> ProductRepository::exportProductDefinitions(QString companyId, FileChooser* chooser)
{
    try {
        const QuerySnapshot snapshot = co_await productsQuery(companyId).get();
        QList<QStringList> rows;
        for (const DocumentSnapshot& doc : snapshot.docs)
            rows << QStringList{QStringLiteral("'") + storedText(doc.data, QStringLiteral("kod"), QString()),
                                storedText(doc.data, QStringLiteral("ad"), QString()),
                                storedText(doc.data, QStringLiteral("kat"), kGeneral)};
        // With no products the file becomes a template showing one example row.
        if (rows.isEmpty())
            rows << QStringList{QStringLiteral("'869000000001"), QStringLiteral("ORNEK URUN"), QStringLiteral("GIDA")};
        XlsxWriter writer;
        writer.addSheet(QStringLiteral("Sheet1"));
        writer.writeTextRows(0, {{QStringLiteral("KOD"), QStringLiteral("URUN_ADI"), QStringLiteral("KATEGORI")}});
        writer.writeTextRows(1, rows);
        // The workbook is complete before the dialog opens, so a failed build does not ask for a
        // path.
        const std::optional<QByteArray> bytes = writer.finish();
        if (!bytes) {
            devLog(QStringLiteral("Şablon oluşturma hatası: ") + writer.error());
            co_return QStringLiteral("Dosya oluşturulamadı");
        }
        const QString suggested = currentLanguage() == QLatin1String("en") ? QStringLiteral("definitions_export.xlsx")
                                                                           : QStringLiteral("tanim_listesi.xlsx");
        const std::optional<QString> path =
            chooser->saveFile(translate(QStringLiteral("download_template")), suggested, {QStringLiteral("xlsx")});
        if (!path) co_return QStringLiteral("cancelled");
        if (const auto error = writeFileReplacing(*path, *bytes))
            co_return translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + *error;
        co_return std::nullopt;
    } catch (const std::exception& e) {
        co_return translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + errorText(e);
    }
}
