// The bulk import and the import template of the product repository.

#include "catalogue/file_chooser.h"
#include "catalogue/import/csv_reader.h"
#include "catalogue/import/import_file.h"
#include "catalogue/import/xlsx_reader.h"
#include "catalogue/xlsx_writer.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/translations.h"
#include "product_repository.h"
#include "session/collections.h"
#include "session/field_reader.h"

namespace {

// Stored with the product, so it is one fixed text rather than a translated one. updateProduct
// writes the same word for an empty category.
const QString kGeneral = QStringLiteral("Genel");

// Either column is enough to mark a header, in any letter case: "barkod" becomes "BARKOD" and
// matches. The import asks this of every row, not just the first, so a header repeated further
// down is skipped too.
bool isHeaderRow(const QString& code, const QString& name)
{
    const QString c = code.toUpper();
    const QString n = name.toUpper();
    return c == QLatin1String("KOD") || c == QLatin1String("BARKOD") || n == QLatin1String("URUN_ADI")
           || n == QStringLiteral("ÜRÜN ADI");
}

} // namespace

// Picks a file, turns it into rows, and stores each usable row as a new product in batches. The
// result holds the number added, an error text if there was one, and whether the user cancelled.
// The chooser is used only before the first wait, while the other arguments are copies that last
// as long as the coroutine.
QCoro::Task<ProductImportResult> ProductRepository::importProducts(QString companyId, ProductCodes loaded,
                                                                   FileChooser* chooser)
{
    const std::optional<QString> path = chooser->openFile(
        {QStringLiteral("csv"), QStringLiteral("txt"), QStringLiteral("xlsx"), QStringLiteral("xls")});
    if (!path) co_return ProductImportResult{0, std::nullopt, true};
    const std::optional<QByteArray> bytes = readImportFile(*path);
    if (!bytes) co_return ProductImportResult{0, QStringLiteral("Dosya okunamadı"), false};
    ImportRows rows;
    // The rows stay empty for this format, so the user gets the "empty or unreadable" answer below
    // while the log holds the exact reason.
    if (path->toLower().endsWith(QLatin1String(".xls")))
        devLog(QStringLiteral("Excel parse error: the binary .xls format is not read"));
    else
        rows = isSpreadsheetName(*path) ? parseSpreadsheetRows(*bytes) : parseCsvRows(*bytes);
    if (rows.isEmpty()) co_return ProductImportResult{0, QStringLiteral("Dosya boş veya okunamadı"), false};

    // count is the number of products put into batches so far, committed the number known to be
    // stored, and commits the number of attempts. The two helpers below capture these by
    // reference, which holds because this coroutine awaits them while its locals are alive.
    WriteBatch batch = db_.batch();
    int count = 0;
    int committed = 0;
    int commits = 0;
    // A refused commit ends the import: what was committed before stays and
    // is logged, and the user is told how many were added.
    auto commit = [&]() -> QCoro::Task<std::optional<QString>> {
        try {
            ++commits;
            if (beforeImportCommit) beforeImportCommit(commits);
            co_await batch.commit();
        } catch (const std::exception& e) {
            co_return errorText(e);
        }
        // Moves only after a successful commit. With a batch size of 100, a refused third commit
        // finds count at 300 and leaves committed at 200, the number the user is told.
        committed = count;
        co_return std::nullopt;
    };
    // Writes an activity entry only if something was stored, then returns both the stored number
    // and the error, so a partial import is not mistaken for a complete or an empty one.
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
        if (row.size() < 2) continue;
        const QString code = normalizeProductCode(row.at(0));
        const QString name = row.at(1).textForm().trimmed();
        // A missing column, an empty cell and a cell of spaces all end up as the general category;
        // the second test catches the spaces, which only vanish on trimming.
        QString category = row.size() > 2 && !row.at(2).isEmpty() ? row.at(2).textForm().trimmed() : kGeneral;
        if (category.isEmpty()) category = kGeneral;
        if (code.isEmpty() || name.isEmpty()) continue;
        if (isHeaderRow(code, name)) continue;
        // Codes added earlier from the same file are not looked at.
        if (loaded.contains(code)) continue;
        // Every row gets a new document, so an import adds products and does not change existing
        // ones.
        batch.set(db_.collection(collections::kProducts).doc(), QVariantMap{{QStringLiteral("uid"), companyId},
                                                                            {QStringLiteral("kod"), code},
                                                                            {QStringLiteral("ad"), name},
                                                                            {QStringLiteral("kat"), category}});
        ++count;
        if (count % kImportBatchSize == 0) {
            if (const auto error = co_await commit()) co_return co_await stopped(*error);
            // The committed batch is replaced by a new one, so the next rows are not added to
            // writes already sent.
            batch = db_.batch();
        }
    }
    // Stores the rows left after the last full batch. A complete import gets one activity entry
    // with the total, written only once everything is stored.
    if (count > 0) {
        if (const auto error = co_await commit()) co_return co_await stopped(*error);
        co_await writeProductLog(companyId, kBulkAction, QString::number(count) + QStringLiteral(" ürün"));
    }
    co_return ProductImportResult{count, std::nullopt, false};
}

// Returns nothing on success, the fixed word "cancelled" when no path was chosen, and otherwise a
// message to show. The chooser is used after the query's wait, so it has to stay alive until then.
QCoro::Task<std::optional<QString>> ProductRepository::exportProductDefinitions(QString companyId, FileChooser* chooser)
{
    try {
        const QuerySnapshot snapshot = co_await productsQuery(companyId).get();
        QList<QStringList> rows;
        for (const DocumentSnapshot& doc : snapshot.docs)
            rows << QStringList{QStringLiteral("'") + textOr(doc.get(QStringLiteral("kod"))),
                                textOr(doc.get(QStringLiteral("ad"))),
                                textOr(doc.get(QStringLiteral("kat")), kGeneral)};
        // A company without products gets one sample row, so the file still shows how to fill in
        // the columns.
        if (rows.isEmpty())
            rows << QStringList{QStringLiteral("'869000000001"), QStringLiteral("ORNEK URUN"), QStringLiteral("GIDA")};
        XlsxWriter writer;
        writer.addSheet(QStringLiteral("Sheet1"));
        // isHeaderRow knows these titles, so a filled-in export can be imported again without its
        // first row becoming a product.
        writer.writeTextRows(0, {{QStringLiteral("KOD"), QStringLiteral("URUN_ADI"), QStringLiteral("KATEGORI")}});
        writer.writeTextRows(1, rows);
        // The whole file is built in memory before the user is asked for a path, so a failure here
        // leaves nothing on disk.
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
