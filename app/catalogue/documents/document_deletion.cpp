/*
 * Deletes a document's lines and takes back their effect on product stock, in steps that each
 * build on the one before. deleteDocumentWithRollback reads the lines and the products behind
 * their barcodes, commits the lines chunk by chunk, then clears spent placeholders and adds a log
 * entry. These steps share the products map: commitChunk finds product ids in it, a refused chunk
 * refreshes it, and the placeholder pass takes its codes from it. An error in the result stops
 * further chunks and the placeholder pass, but lines already deleted are still logged. dosyaSil
 * puts the role check, the confirmation and the messages around that run.
 */
#include "document_deletion.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "document_repository.h"
#include "session/activity_log_entry.h"
#include "session/collections.h"
#include "session/field_reader.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"
#include "session/records.h"
#include "session/session_model.h"
#include "session/user_record.h"

using namespace document_deletion;

namespace {

// One document line reduced to what the rollback needs; the snapshot stays with it because
// commitChunk takes the id and update time from there.
struct Line {
    DocumentSnapshot doc;
    QString barcode;
    QString type;
    qint64 quantity = 1;
};

CloudException failure(const QString& code, const QString& message)
{
    return CloudException(CloudDatabase::pluginName(), code, message);
}

Line lineFrom(const DocumentSnapshot& doc)
{
    Line line{doc, textOr(doc.get(QStringLiteral("barkod"))), typeText(doc.get(QStringLiteral("islem")))};
    const std::optional<qint64> quantity = lineQuantity(doc.get(QStringLiteral("miktar")));
    // Throwing keeps a guessed quantity out of the stock. On the first read this comes before any
    // write, so one such line leaves the whole document in place; on a re-read it ends the run
    // with earlier chunks already committed.
    if (!quantity)
        throw failure(error_codes::kInvalidArgument, QStringLiteral("line %1: miktar is not a number").arg(doc.id));
    line.quantity = *quantity;
    return line;
}

// Barcode -> delta in order of first appearance.
struct Deltas {
    // Kept beside the hash because QHash iterates in no defined order.
    QStringList order;
    QHash<QString, qint64> by;
    void add(const Line& line)
    {
        // A line without a barcode moves no stock, yet commitChunk still deletes it.
        if (line.barcode.isEmpty()) return;
        // Must come before the += below: operator[] inserts a missing code with 0, after which
        // contains would be true and the code would never reach order.
        if (!by.contains(line.barcode)) order << line.barcode;
        by[line.barcode] += rollbackOf(line.type, line.quantity);
    }
};

// The company's products whose `kod` is exactly one of the codes, read in
// groups; a later document with the same code replaces an earlier one.
QCoro::Task<QHash<QString, DocumentSnapshot>> productsByCode(CloudDatabase db, QString companyId, QStringList codes)
{
    QHash<QString, DocumentSnapshot> out;
    // 65 codes make three queries, of 30, 30 and 5; an empty list makes none and gives an empty
    // map.
    for (qsizetype i = 0; i < codes.size(); i += kProductGroup) {
        QVariantList group;
        for (const QString& code : codes.mid(i, kProductGroup)) group << code;
        const QuerySnapshot found = co_await db.collection(collections::kProducts)
                                        .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
                                        .where(QStringLiteral("kod"), QStringLiteral("in"), group)
                                        .get();
        for (const DocumentSnapshot& p : found.docs) {
            const QString code = textOr(p.get(QStringLiteral("kod")));
            if (!code.isEmpty()) out.insert(code, p);
        }
    }
    co_return out;
}

// Maps are built outside the coroutines (GCC 12 cannot build braced maps
// inside a coroutine body).
QVariantMap stockMove(qint64 delta) { return {{QStringLiteral("stok"), FieldValue::increment(delta)}}; }

// Refusals mean the data moved under the batch, so reading again and retrying can succeed; callers
// treat other codes as final.
bool isRefusal(const CloudException& e)
{
    return e.code() == error_codes::kFailedPrecondition || e.code() == error_codes::kNotFound
           || e.code() == error_codes::kAborted;
}

QString summaryText(const QStringList& entries)
{
    // With 13 entries the first 10 are joined and " ... ve 3 kalem daha" follows; exactly 10 are
    // listed in full.
    if (entries.size() <= kSummaryEntries) return entries.join(QStringLiteral(", "));
    return entries.mid(0, kSummaryEntries).join(QStringLiteral(", ")) + QStringLiteral(" ... ve ")
           + QString::number(entries.size() - kSummaryEntries) + QStringLiteral(" kalem daha");
}

// Commits one chunk: its lines as read (each unchanged since), the stock
// they put on their products given back.
QCoro::Task<void> commitChunk(CloudDatabase db, QList<Line> lines, QHash<QString, DocumentSnapshot> products)
{
    // Summed for this chunk alone. A product with lines in two chunks gets two partial increments,
    // each in the same batch as its own lines, so stopping between chunks leaves the stock in step
    // with the lines that remain.
    Deltas delta;
    WriteBatch batch = db.batch();
    for (const Line& line : lines) {
        delta.add(line);
        std::optional<Precondition> unchanged;
        // The precondition ties the deletion to the very state whose quantity and type went into
        // the delta.
        if (line.doc.updateTime) unchanged = Precondition::updatedAt(*line.doc.updateTime);
        batch.remove(db.collection(collections::kLines).doc(line.doc.id), unchanged);
    }
    for (const QString& code : delta.order) {
        const auto product = products.constFind(code);
        // No product carries this barcode, so there is no stock to correct; the lines go all the
        // same.
        if (product == products.constEnd()) continue;
        // An increment is applied to the stored value, so stock changes made since the product was
        // read are not overwritten.
        batch.update(db.collection(collections::kProducts).doc(product->id), stockMove(delta.by.value(code)));
    }
    co_await batch.commit();
}

// Removes the products of these codes that are placeholders at zero stock
// now, each only if unchanged since this read; gives how many went.
QCoro::Task<int> removeSpentPlaceholders(CloudDatabase db, QString companyId, QStringList codes)
{
    // The caller's product snapshots predate the rollback and still show the old stock, so the
    // decision needs a new read.
    const QHash<QString, DocumentSnapshot> now = co_await productsByCode(db, companyId, codes);
    int removed = 0;
    WriteBatch batch = db.batch();
    for (const QString& code : std::as_const(codes)) {
        const auto p = now.constFind(code);
        if (p == now.constEnd()) continue;
        const QVariant stock = p->get(QStringLiteral("stok"));
        // A missing or null stok counts as zero. The fallback of -1 makes an unreadable value
        // count as stock, so that product stays.
        const bool noStock = !stock.isValid() || stock.isNull() || wholeNumberOr(stock, -1) == 0;
        if (!noStock || !isSpentPlaceholder(textOr(p->get(QStringLiteral("kat"))), 0)) continue;
        std::optional<Precondition> unchanged;
        if (p->updateTime) unchanged = Precondition::updatedAt(*p->updateTime);
        batch.remove(db.collection(collections::kProducts).doc(p->id), unchanged);
        // A full batch is committed and replaced before more is added: 500 removals go as 450 and
        // then 50.
        if (batch.size() == kPlaceholderBatch) {
            co_await batch.commit();
            removed += batch.size();
            batch = db.batch();
        }
    }
    // Nothing is pending when no product qualified or the last one just filled a batch.
    if (batch.size() > 0) {
        co_await batch.commit();
        removed += batch.size();
    }
    co_return removed;
}

} // namespace

// The request and database handle are taken by value because a coroutine copies such parameters
// into its frame; a reference could dangle after the first suspension.
QCoro::Task<DocumentDeletionResult> deleteDocumentWithRollback(DocumentDeletionRequest request, CloudDatabase db)
{
    DocumentDeletionResult result;
    const DocumentRepository repository(db);
    QList<Line> lines;
    // Only the order of codes is used from this total; the stock changes themselves are summed
    // again per chunk in commitChunk.
    Deltas total;
    QStringList entries;
    QHash<QString, DocumentSnapshot> products;
    try {
        const QuerySnapshot read = co_await repository.fetchAllDocumentLines(request.companyId, request.documentNumber);
        // Every line is converted before the first write, so an unusable quantity is found while
        // nothing has changed yet.
        for (const DocumentSnapshot& doc : read.docs) lines << lineFrom(doc);
        for (const Line& line : lines) {
            if (line.barcode.isEmpty()) continue;
            total.add(line);
            entries << line.barcode + QStringLiteral(" x") + QString::number(line.quantity) + QStringLiteral(" (")
                           + line.type + QLatin1Char(')');
        }
        products = co_await productsByCode(db, request.companyId, total.order);
    } catch (const std::exception& e) {
        result.error = errorText(e);
        devLog(QStringLiteral("[dosyaSil] okuma hatası: ") + result.error);
        co_return result;
    }
    result.linesRead = int(lines.size());
    result.products = int(total.order.size());

    // 450 lines go as chunks of 200, 200 and 50. A failed chunk ends the loop through ok(), and
    // the chunks before it stay committed.
    for (qsizetype start = 0; start < lines.size() && result.ok(); start += kChunkLines) {
        QList<Line> chunk = lines.mid(start, kChunkLines);
        // Attempts run from 0 to kChunkRetries, so with 3 retries a chunk is committed at most
        // four times before a refusal counts as an error.
        for (int attempt = 0;; ++attempt) {
            try {
                // The chunk can be empty after a re-read in which all its lines turned out to be
                // gone; it then counts as done with nothing deleted.
                if (!chunk.isEmpty()) co_await commitChunk(db, chunk, products);
                result.linesDeleted += int(chunk.size());
                break;
            } catch (const CloudException& e) {
                if (!isRefusal(e) || attempt == kChunkRetries) {
                    result.error = errorText(e);
                    devLog(QStringLiteral("[dosyaSil] chunk commit hatası (chunk ") + QString::number(start)
                           + QStringLiteral("): ") + result.error);
                    break;
                }
            } catch (const std::exception& e) {
                result.error = errorText(e);
                break;
            }
            // Refused: a line or a product changed since it was read. Gone
            // lines are dropped; changed ones give back what they hold now.
            try {
                // This stands after the handlers, not inside one, because C++ does not allow
                // co_await in a catch block.
                const QuerySnapshot now =
                    co_await repository.fetchAllDocumentLines(request.companyId, request.documentNumber);
                QHash<QString, DocumentSnapshot> current;
                for (const DocumentSnapshot& doc : now.docs) current.insert(doc.id, doc);
                QList<Line> again;
                Deltas codes;
                // Walking the old chunk, not the new read, keeps the retry to its own lines: those
                // of other chunks are left to their turn, and lines added to the document since
                // the first read are not deleted.
                for (const Line& line : std::as_const(chunk)) {
                    const auto doc = current.constFind(line.doc.id);
                    if (doc == current.constEnd()) continue;
                    // Rebuilt from the new snapshot, so the next commit uses the current quantity,
                    // type and update time together.
                    again << lineFrom(*doc);
                    codes.add(again.last());
                }
                chunk = again;
                const QHash<QString, DocumentSnapshot> fresh =
                    co_await productsByCode(db, request.companyId, codes.order);
                // A product that has gone must leave the map, so that commitChunk skips it instead
                // of updating it again; one that appeared or was replaced gets its current id.
                for (const QString& code : codes.order) {
                    if (fresh.contains(code))
                        products.insert(code, fresh.value(code));
                    else
                        products.remove(code);
                }
            } catch (const std::exception& e) {
                result.error = errorText(e);
                devLog(QStringLiteral("[dosyaSil] okuma hatası: ") + result.error);
                break;
            }
        }
    }

    // Placeholders as they are now, after every chunk and whatever else
    // happened to them meanwhile (another run may have removed some first).
    if (result.ok() && !products.isEmpty()) {
        QStringList codes;
        // Codes without a product are left out; going through total.order keeps the order of first
        // appearance.
        for (const QString& code : std::as_const(total.order))
            if (products.contains(code)) codes << code;
        for (int attempt = 0;; ++attempt) {
            try {
                // Each attempt reads the products again, so those removed by an earlier attempt
                // are simply no longer found.
                result.placeholdersDeleted += co_await removeSpentPlaceholders(db, request.companyId, codes);
                break;
            } catch (const CloudException& e) {
                if (isRefusal(e) && attempt < kChunkRetries) continue;
                result.error = errorText(e);
            } catch (const std::exception& e) {
                result.error = errorText(e);
            }
            devLog(QStringLiteral("[dosyaSil] post-pass commit hatası: ") + result.error);
            break;
        }
    }

    // Logged once anything was deleted, or when there was nothing to delete.
    if (result.linesDeleted > 0 || (result.ok() && lines.isEmpty())) {
        ActivityLogEntry entry;
        entry.islem = QStringLiteral("Evrak Silme (Stok Geri Alındı)");
        entry.detay = request.documentNumber + QStringLiteral(" silindi — ") + QString::number(result.linesRead)
                      + QStringLiteral(" işlem, ") + QString::number(result.products)
                      + QStringLiteral(" ürün stoku geri alındı. [") + summaryText(entries) + QLatin1Char(']');
        // Lines that someone else removed meanwhile also make the entry partial: 180 deleted of
        // 200 read adds " (kısmi: 180/200)", even when no error occurred.
        if (result.linesDeleted < result.linesRead)
            entry.detay += QStringLiteral(" (kısmi: ") + QString::number(result.linesDeleted) + QLatin1Char('/')
                           + QString::number(result.linesRead) + QLatin1Char(')');
        entry.kullanici = request.userEmail.isEmpty() ? QStringLiteral("?") : request.userEmail;
        entry.uid = request.companyId;
        try {
            co_await db.collection(collections::kLogs).add(activityLogEntryToMap(entry));
            result.logWritten = true;
        } catch (const std::exception& e) {
            // An earlier error is kept, since it tells more about the run than the failed log
            // entry.
            if (result.ok()) result.error = errorText(e);
            devLog(QStringLiteral("[dosyaSil] log hatası: ") + errorText(e));
        }
    }
    co_return result;
}

QCoro::Task<void> dosyaSil(InventoryController* controller, QWidget* context, QString documentNumber,
                           DeletionConfirmation confirm, CloudDatabase db)
{
    // The controller may be destroyed while this coroutine is suspended, so the guarded pointer is
    // tested again after each co_await.
    QPointer<InventoryController> self(controller);
    const SessionModel* session = context ? sessionModelOf(context) : nullptr;
    if (!self || !session || !session->profile()) co_return;
    // Copied before the first suspension, so the rest does not depend on the session still holding
    // this profile.
    const UserRecord profile = *session->profile();
    if (!roles::isRecordsAdmin(profile.role)) {
        self->showMessage(translate(QStringLiteral("no_permission")), StatusColors::error(), kNoPermissionMs);
        co_return;
    }
    // The order matters: an empty confirm must not be called, and self is tested only once the
    // answer is in.
    if (!confirm || !(co_await confirm(context)) || !self) co_return;
    DocumentDeletionRequest request{profile.companyId, documentNumber,
                                    self->currentUser ? self->currentUser->email : QString()};
    const DocumentDeletionResult result = co_await deleteDocumentWithRollback(request, db);
    if (!self) co_return;
    if (!result.ok()) self->showMessage(translate(QStringLiteral("err_unknown")), StatusColors::error(), kFailureMs);
    // Runs after a failure too, because chunks committed before it have already changed lines and
    // stock.
    self->notify();
}
