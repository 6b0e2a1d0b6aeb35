/*
 * Copies a company's documents to a file and puts missing ones back. For a backup, yedegeAl
 * streams both collections through forEachPage into a temporary body, and only then builds the
 * header, because the header carries the counts. For a restore, restoreBackup sorts the file's
 * entries into two EntryCopy files, compares them with the ids from existingIds and hands them to
 * writeMissing. No document is written before the whole file has been read and its company
 * checked. Backup failures come back as text, while restore failures are thrown as RestoreError.
 */
#include "backup_service.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>

#include "backup_format.h"
#include "core/app_context.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/local_time.h"
#include "core/preferences.h"
#include "core/translations.h"
#include "session/activity_log_entry.h"
#include "session/collections.h"
#include "widgets/file_chooser.h"

namespace {
const QString kLastBackupKey = QStringLiteral("last_backup_date");
const QString kUid = QStringLiteral("uid");

// A backup step that failed with a text of its own.
class BackupFailure : public std::runtime_error {
public:
    // The text travels as UTF-8 inside what(), so the one handler for std::exception in yedegeAl
    // covers these failures too.
    explicit BackupFailure(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Takes a translation key, not a finished text, and puts the fixed prefix in front of its
// translation.
RestoreError restoreFailure(const QString& key) { return RestoreError(QStringLiteral("Exception: ") + translate(key)); }

QString installedVersionText()
{
    // Keeps what stands before the first plus sign, so "2.4.1+37" gives "2.4.1"; an empty version
    // falls back to "1.0".
    const QString version = AppContext::instance().version.productVersion.section(QLatin1Char('+'), 0, 0).trimmed();
    return version.isEmpty() ? QStringLiteral("1.0") : version;
}

// Calls visit for every page of the company's documents of the collection,
// by document id, 1000 at a time.
template <typename Visit>
QCoro::Task<void> forEachPage(CloudDatabase db, QString collection, QString companyId, Visit visit)
{
    const Query query =
        db.collection(collection).where(kUid, QStringLiteral("=="), companyId).limit(BackupService::kPage);
    std::optional<DocumentSnapshot> last;
    while (true) {
        // Each further query starts behind the last document seen, so nothing is read twice and no
        // offset has to be counted.
        const Query next = last ? query.startAfterDocument(*last) : query;
        const QuerySnapshot page = co_await next.get(Source::Server);
        if (page.empty()) co_return;
        visit(page);
        // A page that is not full must be the last. With 2300 documents the pages hold 1000, 1000
        // and 300 and the loop ends here; with exactly 2000 a third, empty page ends it above.
        if (page.size() < BackupService::kPage) co_return;
        last = page.docs.last();
    }
}

QCoro::Task<QSet<QString>> existingIds(CloudDatabase db, QString collection, QString companyId,
                                       std::function<void(qint64)> counted)
{
    QSet<QString> ids;
    co_await forEachPage(db, collection, companyId, [&](const QuerySnapshot& page) {
        for (const DocumentSnapshot& doc : page.docs) ids.insert(doc.id);
        // The callback may be an empty std::function, as for the products, and calling an empty
        // one would throw.
        if (counted) counted(ids.size());
    });
    co_return ids;
}

// The checked entries of one collection, kept on disk between the passes.
struct EntryCopy {
    // Declared before the stream that points to it, so the stream is destroyed first.
    QTemporaryFile file;
    QDataStream stream;
    qint64 count = 0;
    bool open()
    {
        if (!file.open()) return false;
        stream.setDevice(&file);
        stream.setVersion(QDataStream::Qt_6_4);
        return true;
    }
    void add(const QString& id, const QVariantMap& fields)
    {
        // Id first, then fields: writeMissing has to read them back in this order.
        stream << id << fields;
        ++count;
    }
    bool rewind()
    {
        // Turns the copy from writing to reading. The buffered data must reach the file and the
        // position must return to the start before the stream is attached again; on failure it
        // stays detached.
        stream.setDevice(nullptr);
        if (!file.flush() || !file.seek(0)) return false;
        stream.setDevice(&file);
        return true;
    }
};
} // namespace

BackupService::BackupService(std::shared_ptr<FileChooser> chooser)
    : db_(CloudDatabase::instance()),
      chooser_(std::move(chooser))
{}

QString BackupService::backupFileName(const QDateTime& moment)
{
    const QDate d = moment.date();
    const QTime t = moment.time();
    // Zero padding gives month, day and time a fixed width, so file names sorted by name are also
    // in order of time.
    return QStringLiteral("korvane_yedek_%1%2%3_%4%5%6.json")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

void BackupService::storeLastBackupDate()
{
    if (!Preferences().setString(kLastBackupKey, localIsoNow()))
        throw BackupFailure(QStringLiteral("son yedek tarihi yazılamadı"));
}

std::optional<QDateTime> BackupService::loadLastBackupDate()
{
    const std::optional<QString> text = Preferences().getString(kLastBackupKey);
    if (!text) return std::nullopt;
    QDateTime moment = QDateTime::fromString(*text, Qt::ISODateWithMs);
    // Text without milliseconds gets a second try with the plain ISO format. Text that neither
    // format can parse counts as no date, just like a missing entry.
    if (!moment.isValid()) moment = QDateTime::fromString(*text, Qt::ISODate);
    if (!moment.isValid()) return std::nullopt;
    return moment;
}

QString BackupService::formatBackupDate(const std::optional<QDateTime>& date)
{
    if (!date) return translate(QStringLiteral("backup_never"));
    const QDate d = date->date();
    return QStringLiteral("%1.%2.%3  %4")
        .arg(d.day())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.year())
        .arg(date->time().toString(QStringLiteral("HH:mm")));
}

QCoro::Task<std::optional<QString>> BackupService::yedegeAl(QString companyId, BackupProgress progress,
                                                            std::optional<QString> email)
{
    using namespace backup_format;
    qint64 products = 0;
    qint64 lines = 0;
    QString name;
    // Set by the handler below and evaluated after the try block, so each failure leaves through
    // one place, with the same log line and prefix.
    std::optional<QString> failure;
    try {
        QTemporaryFile body; // private to this user, gone with the object
        if (!body.open()) throw BackupFailure(QStringLiteral("geçici dosya açılamadı: ") + body.errorString());
        BodyWriter writer(&body);

        progress(translate(QStringLiteral("backup_progress_products")));
        writer.beginArray(kProducts);
        // The lambda refers to locals of this coroutine, which stay alive because it is suspended
        // here until the last page has been visited.
        co_await forEachPage(db_, collections::kProducts, companyId, [&](const QuerySnapshot& page) {
            for (const DocumentSnapshot& doc : page.docs) writer.entry(doc.data, doc.id, false);
            products += page.size();
        });
        writer.endArray();

        const QString linesText = translate(QStringLiteral("backup_progress_transactions"));
        progress(linesText);
        writer.beginArray(kLines);
        co_await forEachPage(db_, collections::kLines, companyId, [&](const QuerySnapshot& page) {
            for (const DocumentSnapshot& doc : page.docs) writer.entry(doc.data, doc.id, true);
            lines += page.size();
            progress(linesText + QStringLiteral(" (%1)").arg(lines));
        });
        writer.endArray();
        if (!writer.finish()) throw BackupFailure(QStringLiteral("geçici dosya yazılamadı: ") + body.errorString());

        progress(translate(QStringLiteral("backup_progress_saving")));
        // Built only now, since both counts are known only after the last page.
        Meta meta;
        meta.version = installedVersionText();
        meta.companyId = companyId;
        meta.tarih = QDateTime::currentDateTime();
        meta.products = products;
        meta.lines = lines;
        const QByteArray head = metaHead(meta);
        // The header and the suggested file name share one moment, so they cannot differ by a
        // second.
        name = backupFileName(meta.tarih);

        const std::optional<QString> path =
            chooser_->saveFile(translate(QStringLiteral("backup_save_dialog")), name, {QStringLiteral("json")});
        // Leaves before anything is stored or logged; the temporary body goes with its object.
        if (!path) co_return kCancelled;
        // QSaveFile writes beside the target and replaces it only in commit(), so an earlier
        // backup under this name survives a failed write.
        QSaveFile out(*path);
        if (!out.open(QIODevice::WriteOnly)) throw BackupFailure(out.errorString());
        bool written = out.write(head) == head.size();
        // The body began with its own "{": the header opened the object.
        written = written && body.seek(1);
        // Copies the body in blocks of 1 MiB (1 << 20 bytes), so memory use does not grow with its
        // size. An empty block before the end means a read error and stops the loop, as does a
        // short write.
        while (written && !body.atEnd()) {
            const QByteArray block = body.read(1 << 20);
            written = !block.isEmpty() && out.write(block) == block.size();
        }
        if (!written || !out.commit()) throw BackupFailure(out.errorString());
        // Comes after commit(), so the stored date never stands for a file that was not completed.
        storeLastBackupDate();
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) {
        devLog(QStringLiteral("BackupService.yedegeAl hata: ") + *failure);
        co_return translate(QStringLiteral("backup_error")) + QStringLiteral(": ") + *failure;
    }

    ActivityLogEntry entry;
    entry.islem = translate(QStringLiteral("log_backup"));
    entry.detay = QStringLiteral("%1 ürün, %2 işlem yedeklendi → ").arg(products).arg(lines) + name;
    // A missing and an empty email are treated alike and give the fixed name.
    entry.kullanici = email && !email->isEmpty() ? *email : QStringLiteral("Bilinmiyor");
    entry.uid = companyId;
    try {
        co_await db_.collection(collections::kLogs).add(activityLogEntryToMap(entry));
    } catch (const std::exception& e) {
        // The backup file is complete at this point, so a log entry that cannot be written is only
        // noted and the result remains success.
        devLog(QStringLiteral("Yedek log hatası: ") + errorText(e));
    }
    co_return std::nullopt;
}

namespace {
// Sets the copy's entries that the store lacks, 400 to a batch; gives the
// number written.
QCoro::Task<qint64> writeMissing(CloudDatabase db, QString collection, EntryCopy* copy, QSet<QString> existing)
{
    if (!copy->rewind()) throw RestoreError(QStringLiteral("Exception: ") + copy->file.errorString());
    qint64 written = 0;
    WriteBatch batch = db.batch();
    const CollectionReference target = db.collection(collection);
    // Runs by the number of entries added, so a copy that ends too early shows up as a stream
    // error below instead of a silent short restore.
    for (qint64 i = 0; i < copy->count; ++i) {
        QString id;
        QVariantMap fields;
        copy->stream >> id >> fields;
        if (copy->stream.status() != QDataStream::Ok)
            throw RestoreError(QStringLiteral("Exception: ") + translate(QStringLiteral("backup_file_invalid")));
        // This is what keeps existing documents unchanged: their ids are skipped, whatever the
        // file holds for them.
        if (existing.contains(id)) continue;
        batch.set(target.doc(id), fields);
        // Full batches are committed on the way: 950 missing documents go out as 400, 400 and,
        // after the loop, 150. A failure in between leaves the batches already committed in the
        // store.
        if (batch.size() == BackupService::kWriteSlice) {
            co_await batch.commit();
            written += batch.size();
            batch = db.batch();
        }
    }
    if (batch.size() > 0) {
        co_await batch.commit();
        written += batch.size();
    }
    co_return written;
}
} // namespace

QCoro::Task<RestoreResult> BackupService::restoreBackup(QString companyId, BackupProgress progress)
{
    using namespace backup_format;
    progress(translate(QStringLiteral("backup_progress_selecting")));
    const std::optional<QString> path = chooser_->openFile({QStringLiteral("json")});
    // Closing the dialog also ends as an error here; there is no separate cancel result as in
    // yedegeAl.
    if (!path) throw restoreFailure(QStringLiteral("backup_no_file_selected"));
    const QFileInfo info(*path);
    // A directory or a pipe is no backup (and a pipe could keep the read waiting).
    if (!info.exists()) throw restoreFailure(QStringLiteral("backup_no_file_selected"));
    if (!info.isFile()) throw restoreFailure(QStringLiteral("backup_file_invalid"));
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) throw RestoreError(QStringLiteral("Exception: ") + file.errorString());
    if (file.size() == 0) throw restoreFailure(QStringLiteral("backup_no_file_selected"));

    progress(translate(QStringLiteral("backup_progress_parsing")));
    RestoreResult result;
    EntryCopy productCopy;
    EntryCopy lineCopy;
    if (!productCopy.open() || !lineCopy.open())
        throw RestoreError(QStringLiteral("Exception: ") + productCopy.file.errorString());
    // The callback only sorts entries into the two local copies. If the file turns out to be
    // invalid further on, they are dropped and the store has not been touched.
    const ReadResult read =
        readBackup(&file, [&](const QString& collection, QVariantMap fields, std::optional<QString> id) {
            if (!id) return; // nothing to write it under
            // The type is checked as well as the text, because toString() also converts numbers: a
            // numeric uid 42 would otherwise pass for the company "42".
            if (fields.value(kUid).toString() != companyId || fields.value(kUid).typeId() != QMetaType::QString) {
                ++result.skipped;
                return;
            }
            (collection == kProducts ? productCopy : lineCopy).add(*id, fields);
        });
    if (read.failure) {
        devLog(QStringLiteral("Yedek dosyası geçersiz: ") + read.failure->detail);
        throw restoreFailure(QStringLiteral("backup_file_invalid"));
    }
    const QVariant fileCompany = read.meta->value(QStringLiteral("companyId"));
    // A header without a company id, or with null, is accepted, and the check of each entry's uid
    // above still applies. A different id rejects the whole file.
    if (fileCompany.isValid() && !fileCompany.isNull() && fileCompany.toString() != companyId)
        throw restoreFailure(QStringLiteral("backup_other_company"));

    const QString checking = translate(QStringLiteral("backup_progress_checking"));
    progress(checking);
    try {
        // Both id sets are read before the first write, so a failed query cannot leave a
        // half-finished restore.
        const QSet<QString> products = co_await existingIds(db_, collections::kProducts, companyId, {});
        const QSet<QString> lines = co_await existingIds(db_, collections::kLines, companyId, [&](qint64 n) {
            progress(checking + QStringLiteral(" (%1)").arg(n));
        });
        progress(translate(QStringLiteral("backup_progress_writing")));
        result.products = co_await writeMissing(db_, collections::kProducts, &productCopy, products);
        result.transactions = co_await writeMissing(db_, collections::kLines, &lineCopy, lines);
    } catch (const RestoreError&) {
        // RestoreError derives from std::exception, so this handler must stand before the general
        // one, which would build its text anew.
        throw;
    } catch (const std::exception& e) {
        throw RestoreError(errorText(e));
    }
    co_return result;
}
