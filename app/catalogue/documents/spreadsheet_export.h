#pragma once
// The two spreadsheets written from the company's lines: the stock export
// (one row per barcode with its net stock) and a document's dump (one row
// per line). Lines are read in pages; the workbook is written row by row
// into a private temporary folder and copied over the chosen file only
// once it is whole.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/cloud_database.h"
#include "session/product_index.h"
#include "session/records.h"

class FileChooser;
class InventoryController;
class QWidget;
class XlsxWriter;

namespace spreadsheet_export {
inline constexpr int kPageSize = 1000;
inline constexpr int kMessageMs = 2000;
inline constexpr int kMaxFileNameLength = 100;
inline const QString kStockFileName = QStringLiteral("guncel_envanter.xlsx");
inline const QString kSaveTitle = QStringLiteral("Excel Kaydet");
} // namespace spreadsheet_export

bool isPurchaseType(const QString& type); // type_purchase, Satın Alım, Purchase
bool isCountType(const QString& type);    // type_count, Sayım, Count

// done + " kayıt işleniyor..." without a total, else done + " / " + total + ...
QString exportProgressText(qint64 done, qint64 total);

// Document number + "_dokum.xlsx", made safe as a file name on any desktop.
QString dumpFileName(const QString& document);

struct NetStockEntry {
    QString urun;
    QString kat;
    qint64 adet = 0;
};
// Barcode -> entry, in order of first appearance.
struct NetStock {
    QStringList order;
    QHash<QString, NetStockEntry> entries;
};
using ProductLookup = std::function<ProductRef(const QString& barcode)>;
void accumulateNetStock(NetStock& stock, const TransactionRecord& line, const ProductLookup& lookup);

void writeHeaderRow(XlsxWriter& writer, const QStringList& headers);
void setTransactionSheetWidths(XlsxWriter& writer);
void setStockSheetWidths(XlsxWriter& writer);
void writeTransactionRow(XlsxWriter& writer, int row, const TransactionRecord& line);
void writeStockRow(XlsxWriter& writer, int row, const QString& barcode, const NetStockEntry& entry);

struct SpreadsheetExportRequest {
    bool stockMode = false;
    QString document; // the dump's document number
    QString companyId;
    QString role;
    std::optional<QString> email; // the signed-in account's, as the sign-in reports it
};

struct SpreadsheetExportHooks {
    std::function<void(qint64 done, qint64 total)> progress;
    std::function<void(bool on)> busy;
    std::function<void(const QString& text, const QColor& color)> message;
    ProductLookup lookupProduct;
    std::shared_ptr<FileChooser> chooser;
};

// Reads the query page by page in the store's default order and hands
// every line on; progress after each page.
QCoro::Task<void> readTransactionsPaged(Query query, qint64 total, std::function<void(qint64, qint64)> progress,
                                        std::function<void(const DocumentSnapshot&)> perLine);

// Builds and saves the workbook; busy is on for the whole run and off on
// every path. Gives the saved path; none when nothing was saved.
QCoro::Task<std::optional<QString>> exportTransactionsToSpreadsheet(SpreadsheetExportRequest request,
                                                                    SpreadsheetExportHooks hooks,
                                                                    CloudDatabase db = CloudDatabase::instance());

// The controller's operation: the profile from above the context, progress
// in busyText, messages through onMessage.
QCoro::Task<void> exportToSpreadsheet(InventoryController* controller, QWidget* context, bool stockMode,
                                      std::optional<QString> documentNumber, std::shared_ptr<FileChooser> chooser);
// The inventory screen's export button.
QCoro::Task<void> exportCurrentStock(InventoryController* controller, QWidget* context,
                                     std::shared_ptr<FileChooser> chooser);
