/*
 * Turns a company's transaction lines into an xlsx file, either one row per line or one row per
 * barcode with its net stock. exportToSpreadsheet() collects the request from the controller and
 * session and wraps the controller in hooks; exportTransactionsToSpreadsheet() then works from
 * these alone. It reads the lines page by page, fills the writer, asks for a path and writes the
 * file last, so a failure while reading leaves no file behind.
 */
#include "spreadsheet_export.h"

#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <stdexcept>

#include "catalogue/file_chooser.h"
#include "catalogue/xlsx_writer.h"
#include "core/cloud_errors.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "session/collections.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"
#include "session/session_model.h"
#include "session/user_record.h"

using namespace spreadsheet_export;

namespace {

// The order is tied to the column numbers in writeTransactionRow() and to the widths below: a new
// column must be added in all three places.
const QStringList kTransactionHeaders{
    QStringLiteral("BARKOD"),   QStringLiteral("OKUTULAN"),    QStringLiteral("URUN"),   QStringLiteral("MIKTAR"),
    QStringLiteral("DEPO"),     QStringLiteral("ISLEM"),       QStringLiteral("EVRAK"),  QStringLiteral("TARIH"),
    QStringLiteral("PERSONEL"), QStringLiteral("IADE_SEBEBI"), QStringLiteral("GORSEL"),
};
const QList<double> kTransactionWidths{22, 22, 32, 10, 16, 14, 22, 18, 26, 26, 8};
// Goes with the four columns of writeStockRow() and the four widths below.
const QStringList kStockHeaders{QStringLiteral("KOD"), QStringLiteral("URUN_ADI"), QStringLiteral("KATEGORI"),
                                QStringLiteral("NET_STOK")};
const QList<double> kStockWidths{22, 35, 18, 12};
const QStringList kXlsxOnly{QStringLiteral("xlsx")};

void setWidths(XlsxWriter& writer, const QList<double>& widths)
{
    for (int c = 0; c < widths.size(); ++c) writer.setColumnWidth(c, widths.at(c));
}

// Text from the data reaches a cell through here, so that each value passes fitCellText() first.
void text(XlsxWriter& writer, int row, int column, const QString& value)
{
    writer.writeText(row, column, fitCellText(value));
}

// Puts the document's id before the parser's message, as in "a1: message", so the user can find
// the line at fault. The new exception leaves the page loop and ends the export: one unreadable
// line means no file, not a file with a gap.
TransactionRecord recordOf(const DocumentSnapshot& doc)
{
    try {
        return transactionFromMap(doc.data);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(QStringLiteral("%1: %2").arg(doc.id, QString::fromUtf8(e.what())).toStdString());
    }
}

const QStringList kReservedNames{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                 QStringLiteral("NUL")};

// Windows reserves these device names whatever their case and whatever follows the first dot, so
// only that first part is compared: "con.txt" gives "CON" and matches, "CONTRACT" does not. The
// port names also count with a superscript 1, 2 or 3.
bool isReservedName(const QString& name)
{
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    if (kReservedNames.contains(base)) return true;
    static const QRegularExpression port(QStringLiteral("^(COM|LPT)[0-9¹²³]$"));
    return port.match(base).hasMatch();
}

} // namespace

// A line's type may be the key or one of two written names, so all three are accepted.
bool isPurchaseType(const QString& type)
{
    return type == process_type::kPurchase || type == QStringLiteral("Satın Alım") || type == QLatin1String("Purchase");
}

bool isCountType(const QString& type)
{
    return type == process_type::kCount || type == QStringLiteral("Sayım") || type == QLatin1String("Count");
}

// A total below 1 means it is unknown or zero and is left out: 120 of 450 gives "120 / 450 kayıt
// işleniyor...", 120 of -1 gives "120 kayıt işleniyor...".
QString exportProgressText(qint64 done, qint64 total)
{
    const QString tail = QStringLiteral(" kayıt işleniyor...");
    if (total < 1) return QString::number(done) + tail;
    return QString::number(done) + QStringLiteral(" / ") + QString::number(total) + tail;
}

// Makes a file name from a document number that may hold any characters: "2024/15" becomes
// "2024_15_dokum.xlsx". An empty number leaves just the suffix.
QString dumpFileName(const QString& document)
{
    static const QString kSuffix = QStringLiteral("_dokum.xlsx");
    QString name;
    name.reserve(document.size());
    for (const QChar c : document) {
        const bool unsafe = c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("\\/:*?\"<>|").contains(c);
        name += unsafe ? QLatin1Char('_') : c;
    }
    name.replace(QStringLiteral(".."), QStringLiteral("_"));
    qsizetype begin = 0;
    qsizetype end = name.size();
    const auto trimmed = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(' '); };
    while (begin < end && trimmed(name.at(begin))) ++begin;
    while (end > begin && trimmed(name.at(end - 1))) --end;
    name = name.mid(begin, end - begin);
    // Tested after the trimming, which can lay a reserved name bare. It matters for names with a
    // dot: "CON.1" would become "CON.1_dokum.xlsx", still reserved, so it turns into
    // "_CON.1_dokum.xlsx".
    if (isReservedName(name)) name.prepend(QLatin1Char('_'));
    // Only the name is shortened, so the suffix and its extension stay whole.
    const qsizetype room = kMaxFileNameLength - kSuffix.size();
    if (name.size() > room) {
        name.truncate(room);
        // The cut may fall inside a surrogate pair; the lone first half is dropped, as it is no
        // valid character.
        if (name.back().isHighSurrogate()) name.chop(1);
    }
    return name + kSuffix;
}

// Adds one line to its barcode's balance: purchases add, counts change nothing, and every other
// type subtracts. A purchase of 10 and an outgoing line of 3 add up to 7, and a count of 50 leaves
// it at 7.
void accumulateNetStock(NetStock& stock, const TransactionRecord& line, const ProductLookup& lookup)
{
    const QString& key = line.barkod;
    // The name and category are settled by the first line of a barcode: the product's own if found
    // and not empty, else the line's name and "Genel". `order` keeps the barcodes in the order
    // they first appeared, which becomes the row order.
    if (!stock.entries.contains(key)) {
        const ProductRef product = lookup ? lookup(key) : nullptr;
        NetStockEntry entry;
        entry.urun = product && !product->ad.isEmpty() ? product->ad : line.urun;
        entry.kat = product && !product->kat.isEmpty() ? product->kat : QStringLiteral("Genel");
        stock.order << key;
        stock.entries.insert(key, entry);
    }
    // Returns only after the entry exists, so a barcode that has nothing but counts still gets a
    // row.
    if (isCountType(line.islem)) return;
    stock.entries[key].adet += isPurchaseType(line.islem) ? line.miktar : -line.miktar;
}

void writeHeaderRow(XlsxWriter& writer, const QStringList& headers)
{
    for (int c = 0; c < headers.size(); ++c) writer.writeHeader(0, c, headers.at(c));
}

void setTransactionSheetWidths(XlsxWriter& writer) { setWidths(writer, kTransactionWidths); }

void setStockSheetWidths(XlsxWriter& writer) { setWidths(writer, kStockWidths); }

// The row number is the caller's; row 0 holds the headers, so data starts at 1.
void writeTransactionRow(XlsxWriter& writer, int row, const TransactionRecord& line)
{
    // A fixed locale keeps the date text the same whatever the user's system is set to.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QString apostrophe = QStringLiteral("'");
    // Codes go in as text with an apostrophe in front, so 00123 is written as '00123 and keeps its
    // leading zeros.
    text(writer, row, 0, apostrophe + line.barkod);
    // Falls back to the barcode when the line holds no separate raw one.
    text(writer, row, 1, apostrophe + line.hamBarkod.value_or(line.barkod));
    text(writer, row, 2, line.urun);
    // Written as a number, unlike the other columns, so the sheet can add it up.
    writer.writeNumber(row, 3, double(line.miktar));
    text(writer, row, 4, line.depo);
    text(writer, row, 5, translate(line.islem));
    text(writer, row, 6, line.evrak);
    text(writer, row, 7, english.toString(line.tarih, QStringLiteral("dd.MM.yyyy HH:mm")));
    text(writer, row, 8, line.kaydeden);
    text(writer, row, 9, line.iadeSebebi.value_or(QString()));
    // Only marks that there is an image; the path itself is not exported.
    text(writer, row, 10, line.gorselYolu ? QStringLiteral("VAR") : QString());
}

void writeStockRow(XlsxWriter& writer, int row, const QString& barcode, const NetStockEntry& entry)
{
    text(writer, row, 0, QStringLiteral("'") + barcode);
    text(writer, row, 1, entry.urun);
    text(writer, row, 2, entry.kat);
    writer.writeNumber(row, 3, double(entry.adet));
}

// Reads the query in pages of kPageSize and hands each line on in order. The arguments are taken
// by value because the coroutine goes on after its first wait, when a caller's temporaries may be
// gone. An exception from a read or from perLine ends the loop and reaches the awaiting caller.
QCoro::Task<void> readTransactionsPaged(Query query, qint64 total, std::function<void(qint64, qint64)> progress,
                                        std::function<void(const DocumentSnapshot&)> perLine)
{
    qint64 done = 0;
    std::optional<DocumentSnapshot> last;
    for (;;) {
        Query page = query.limit(kPageSize);
        // Each page starts after the last document of the one before, so no line is read twice.
        if (last) page = page.startAfterDocument(*last);
        const QuerySnapshot read = co_await page.get();
        if (read.empty()) co_return;
        for (const DocumentSnapshot& doc : read.docs) perLine(doc);
        done += read.size();
        if (progress) progress(done, total);
        // A short page is the last one and saves a further read. When the lines fill their pages
        // exactly, one more read comes back empty and ends the loop above.
        if (read.size() < kPageSize) co_return;
        last = read.docs.last();
    }
}

// Returns the path only once the file has been written; a cancelled dialog and a failure both give
// nullopt, and only the failure shows a message.
QCoro::Task<std::optional<QString>> exportTransactionsToSpreadsheet(SpreadsheetExportRequest request,
                                                                    SpreadsheetExportHooks hooks, CloudDatabase db)
{
    const auto say = [&hooks](const QString& text, const QColor& color) {
        if (hooks.message) hooks.message(text, color);
    };
    if (hooks.busy) hooks.busy(true);
    std::optional<QString> saved;
    try {
        XlsxWriter writer(XlsxWriter::Memory::Constant);
        writer.addSheet(QStringLiteral("Sheet1"));
        Query query =
            db.collection(collections::kLines).where(QStringLiteral("uid"), QStringLiteral("=="), request.companyId);
        // Records staff export only the lines they recorded, matched by the lower-cased address. A
        // missing address does not lift the filter.
        if (roles::isRecordsStaff(request.role))
            query = query.where(QStringLiteral("kaydeden"), QStringLiteral("=="),
                                request.email.value_or(QString()).toLower());
        // Net stock needs the lines of all documents, so the document number is ignored there. In
        // the other mode an empty number exports every document.
        if (!request.stockMode && !request.document.isEmpty())
            query = query.where(QStringLiteral("evrak"), QStringLiteral("=="), request.document);
        qint64 total = -1;
        // The count only serves the progress text, so its failure does not stop the export; -1
        // makes the text leave the total out.
        try {
            total = co_await query.count();
        } catch (const std::exception&) {
            total = -1;
        }
        QString fileName;
        if (request.stockMode) {
            setStockSheetWidths(writer);
            writeHeaderRow(writer, kStockHeaders);
            NetStock stock;
            // The lambda may refer to local variables because this coroutine waits here, and its
            // frame lives until the read is done.
            co_await readTransactionsPaged(query, total, hooks.progress, [&](const DocumentSnapshot& doc) {
                accumulateNetStock(stock, recordOf(doc), hooks.lookupProduct);
            });
            // Rows are written only after the last page, since any later line can still change a
            // barcode's balance.
            int row = 1;
            for (const QString& barcode : std::as_const(stock.order))
                writeStockRow(writer, row++, barcode, stock.entries.value(barcode));
            fileName = kStockFileName;
        } else {
            setTransactionSheetWidths(writer);
            writeHeaderRow(writer, kTransactionHeaders);
            fileName = dumpFileName(request.document);
            int row = 1;
            // Here each line is a finished row, so it is written as it is read and no list of
            // records builds up.
            co_await readTransactionsPaged(query, total, hooks.progress, [&](const DocumentSnapshot& doc) {
                writeTransactionRow(writer, row++, recordOf(doc));
            });
        }
        const std::optional<QByteArray> bytes = writer.finish();
        if (!bytes) throw std::runtime_error(writer.error().toStdString());
        // Without a chooser or a chosen path nothing is written and no message appears.
        const std::optional<QString> path =
            hooks.chooser ? hooks.chooser->saveFile(kSaveTitle, fileName, kXlsxOnly) : std::nullopt;
        if (path) {
            if (const std::optional<QString> failed = writeFileReplacing(*path, *bytes))
                throw std::runtime_error(failed->toStdString());
            saved = path;
            say(translate(QStringLiteral("success_add")), StatusColors::success());
        }
    } catch (const std::exception& e) {
        say(translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + errorText(e), StatusColors::error());
    }
    // Stands after the try block so that success, cancelling and a caught error all switch the
    // busy state off.
    if (hooks.busy) hooks.busy(false);
    co_return saved;
}

// Does nothing, without a message, when the controller, session or profile is missing. The session
// is read only before the first wait and its values are copied, so it need not outlive the export.
QCoro::Task<void> exportToSpreadsheet(InventoryController* controller, QWidget* context, bool stockMode,
                                      std::optional<QString> documentNumber, std::shared_ptr<FileChooser> chooser)
{
    QPointer<InventoryController> self(controller);
    const SessionModel* session = context ? sessionModelOf(context) : nullptr;
    if (!self || !session || !session->profile()) co_return;
    SpreadsheetExportRequest request;
    request.stockMode = stockMode;
    // A missing number means the active document, while a number given as an empty string means
    // all documents.
    request.document = documentNumber.value_or(self->activeDocument);
    request.companyId = session->profile()->companyId;
    request.role = session->profile()->role;
    if (self->currentUser) request.email = self->currentUser->email;
    SpreadsheetExportHooks hooks;
    // The hooks run between waits, when the controller may already be gone, so each checks the
    // QPointer before using it.
    hooks.progress = [self](qint64 done, qint64 total) {
        if (!self) return;
        self->busyText = exportProgressText(done, total);
        self->notify();
    };
    // The flag is the controller's: it goes off even when the shell has gone.
    hooks.busy = [self](bool on) {
        if (!self) return;
        self->busy = on;
        if (!on) self->busyText = QStringLiteral("...");
        self->notify();
    };
    hooks.message = [self](const QString& text, const QColor& color) {
        if (self) self->showMessage(text, color, kMessageMs);
    };
    // Without a controller no product is found, and the net stock falls back to the names in the
    // lines.
    hooks.lookupProduct = [self](const QString& barcode) {
        return self ? self->findProductByBarcode(barcode) : ProductRef();
    };
    hooks.chooser = std::move(chooser);
    co_await exportTransactionsToSpreadsheet(request, hooks);
}

// The missing number would pick the active document, but stock mode does not filter by it, so the
// stock covers all documents.
QCoro::Task<void> exportCurrentStock(InventoryController* controller, QWidget* context,
                                     std::shared_ptr<FileChooser> chooser)
{
    co_await exportToSpreadsheet(controller, context, true, std::nullopt, std::move(chooser));
}
