/*
 * Runs the long company jobs as coroutines that report through a progress function and return
 * either nothing or a text to show. The stock recount reads the company's lines page by page, sums
 * them per barcode and writes the totals to the products in batches. The summary rebuild writes a
 * request document and lets SummaryRebuildWait follow its snapshots until an answer or the time
 * limit. Deletion repeats one query until it comes back empty. Exceptions from the cloud calls are
 * turned into texts inside the jobs, except in deleteAllFound, which leaves that to its caller.
 */
#include "company_jobs.h"

#include <QCoro/QCoroSignal>
#include <QHash>
#include <limits>

#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/translations.h"
#include "session/collections.h"
#include "session/field_reader.h"
#include "session/product_index.h"
#include "session/records.h"

namespace {
const QString kUid = QStringLiteral("uid");
const QString kStok = QStringLiteral("stok");

QString failureText(const std::exception& e)
{
    return translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + errorText(e);
}

// Count lines may carry any of these spellings. They are left out of the recount, which adds up
// incoming and outgoing movements.
bool isCountLine(const QString& type)
{
    return type == process_type::kCount || type == QStringLiteral("Sayım") || type == QLatin1String("Count");
}

// The uid filter is what keeps a job inside one company; the recount and the deletion both build
// their queries here.
Query companyQuery(const QString& collection, const QString& companyId)
{
    return CloudDatabase::instance().collection(collection).where(kUid, QStringLiteral("=="), companyId);
}

// Replaces the first occurrence and leaves the text as it is when the placeholder is missing, so a
// translation without it still works.
QString replacedOnce(QString text, const QString& placeholder, const QString& value)
{
    const qsizetype at = text.indexOf(placeholder);
    if (at >= 0) text.replace(at, placeholder.size(), value);
    return text;
}

// A QVariant can be valid and still hold a null, so both are tested.
bool isAbsent(const QVariant& value) { return !value.isValid() || value.isNull(); }

// A number made whole; 0 when absent or not a number.
qint64 countOf(const QVariant& value) { return wholeNumberOr(value, 0); }
} // namespace

// A sum can overflow only when both numbers have the same sign, so the sign of b tells which end
// was passed: the maximum plus 1 stays the maximum, the minimum plus -1 stays the minimum.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// The stock is rebuilt from the lines and never read from the old `stok`, so running the job again
// starts from a clean sum. Products are written after all lines have been read; a failure while
// reading leaves them untouched, while one between batches keeps the batches already committed.
QCoro::Task<std::optional<QString>> syncStocksFromTransactions(QString companyId, ProgressFn progress)
{
    try {
        QHash<QString, qint64> totals;
        const Query lines = companyQuery(collections::kLines, companyId).limit(company_jobs::kLinePage);
        std::optional<DocumentSnapshot> last;
        qint64 read = 0;
        while (true) {
            // The first page has no cursor; each later one starts after the last document of the
            // page before.
            const Query next = last ? lines.startAfterDocument(*last) : lines;
            const QuerySnapshot page = co_await next.get(Source::Server);
            if (page.empty()) break;
            read += page.size();
            progress(QStringLiteral("%1 işlem tarandı...").arg(read));
            for (const DocumentSnapshot& line : page.docs) {
                const QString barcode = textOr(line.get(QStringLiteral("barkod")));
                if (barcode.isEmpty()) continue;
                const QString type = typeText(line.get(QStringLiteral("islem")));
                if (isCountLine(type)) continue;
                const qint64 quantity = recountQuantity(line.get(QStringLiteral("miktar")));
                // A barcode seen for the first time starts at 0. Outgoing lines are subtracted by
                // adding the negated quantity. The smallest 64-bit number has no positive
                // counterpart, so it is taken off in two steps, adding the maximum and then 1: a
                // total of -5 becomes the maximum minus 4.
                qint64& total = totals[barcode];
                if (!isOutgoingType(type))
                    total = saturatingAdd(total, quantity);
                else if (quantity == std::numeric_limits<qint64>::min()) // its negation does not fit
                    total = saturatingAdd(saturatingAdd(total, std::numeric_limits<qint64>::max()), 1);
                else
                    total = saturatingAdd(total, -quantity);
            }
            // A short page is the last one. With 2500 lines the pages hold 1000, 1000 and 500;
            // with exactly 1000 a second read comes back empty and ends the loop above.
            if (page.size() < company_jobs::kLinePage) break;
            last = page.docs.last();
        }

        progress(QStringLiteral("Ürün kayıtları alınıyor..."));
        const QuerySnapshot products = co_await companyQuery(collections::kProducts, companyId).get(Source::Server);
        progress(QStringLiteral("Stoklar güncelleniyor..."));

        CodeMatcher codes;
        for (const DocumentSnapshot& p : products.docs) codes.add(textOr(p.get(QStringLiteral("kod"))));
        QHash<QString, qint64> stockByCode;
        int unmatched = 0;
        // Totals are added to the matched code, not assigned, so barcodes that match the same
        // product are summed. The unmatched count is of distinct barcodes, not of lines.
        for (auto it = totals.cbegin(); it != totals.cend(); ++it) {
            const std::optional<QString> code = codes.match(it.key());
            if (!code) {
                ++unmatched;
                continue;
            }
            qint64& stock = stockByCode[*code];
            stock = saturatingAdd(stock, it.value());
        }

        CloudDatabase db = CloudDatabase::instance();
        WriteBatch batch = db.batch();
        // Each product found is written, including those with no movement or an empty code, which
        // get 0. That clears a stock no line accounts for.
        for (const DocumentSnapshot& p : products.docs) {
            const QString code = textOr(p.get(QStringLiteral("kod")));
            const qint64 stock = code.isEmpty() ? 0 : stockByCode.value(code, 0);
            batch.update(db.collection(collections::kProducts).doc(p.id), {{kStok, stock}});
            // A full batch is committed and replaced by a new one. For 1000 products that makes
            // two commits of 450 here and one of 100 after the loop; for 450 nothing is left over
            // and the last commit is skipped.
            if (batch.size() == company_jobs::kWriteBatch) {
                co_await batch.commit();
                batch = db.batch();
            }
        }
        // Sent after the other progress texts, because the password view shows its latest status
        // text on the success page and the skipped barcodes stay readable there.
        if (unmatched > 0)
            progress(QStringLiteral("%1 tanımsız barkod atlandı (stokları sıfır bırakıldı).").arg(unmatched));
        if (batch.size() > 0) co_await batch.commit();
        co_return std::nullopt;
    } catch (const std::exception& e) {
        co_return failureText(e);
    }
}

// Anything that is not a clear answer means going on waiting: a missing or empty document, a
// pending or unfamiliar status, and a running one without a message. A missing status counts as
// pending.
RebuildStep rebuildStepFor(const DocumentSnapshot& request)
{
    if (!request.exists || request.data.isEmpty()) return {};
    const QVariant statusValue = request.get(QStringLiteral("status"));
    const QString status = isAbsent(statusValue) ? QStringLiteral("pending") : statusValue.toString();
    const QString message = textOr(request.get(QStringLiteral("progressMsg")));
    if (status == QLatin1String("running") && !message.isEmpty())
        return {RebuildStep::Kind::Progress,
                replacedOnce(translate(QStringLiteral("rebuild_summaries_running")), QStringLiteral("{msg}"), message)};
    if (status == QLatin1String("completed")) {
        // Numbers replace both placeholders, so the first value cannot bring in text that the
        // second replacement would catch. A count that is absent or not a number shows as 0.
        QString text = translate(QStringLiteral("rebuild_summaries_done"));
        text = replacedOnce(text, QStringLiteral("{scanned}"),
                            QString::number(countOf(request.get(QStringLiteral("scannedCount")))));
        text = replacedOnce(text, QStringLiteral("{summary}"),
                            QString::number(countOf(request.get(QStringLiteral("summaryCount")))));
        return {RebuildStep::Kind::Done, text};
    }
    if (status == QLatin1String("failed")) {
        const QVariant error = request.get(QStringLiteral("errorMessage"));
        return {RebuildStep::Kind::Failed,
                replacedOnce(translate(QStringLiteral("rebuild_summaries_failed")), QStringLiteral("{error}"),
                             isAbsent(error) ? QStringLiteral("unknown") : error.toString())};
    }
    return {};
}

namespace {
// Used when the request could not be written and when listening to it failed, so both read like a
// failure reported by the server.
QString rebuildFailed(const QString& error)
{
    return replacedOnce(translate(QStringLiteral("rebuild_summaries_failed")), QStringLiteral("{error}"), error);
}

// The status starts as "pending", which rebuildStepFor reads as a reason to wait, so the request's
// own first snapshot does not end the wait.
QVariantMap rebuildRequest(const QString& companyId)
{
    const auto user = CloudAuth::instance().currentUser();
    return {{QStringLiteral("companyId"), companyId},
            {QStringLiteral("requestedBy"), user ? user->email : QString()},
            {QStringLiteral("status"), QStringLiteral("pending")},
            {QStringLiteral("createdAt"), FieldValue::serverTimestamp()}};
}
} // namespace

// The time limit runs over the whole wait and is not restarted by progress. The callbacks use this
// object directly, so it has to stay alive until end() or its destruction releases the listener.
SummaryRebuildWait::SummaryRebuildWait(DocumentReference request, ProgressFn progress, int limitMs)
    : progress_(std::move(progress))
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { end(translate(QStringLiteral("rebuild_summaries_timeout"))); });
    timer_.start(limitMs);
    registration_ = request.snapshots(
        [this](const DocumentSnapshot& snapshot) {
            if (ended_) return;
            const RebuildStep step = rebuildStepFor(snapshot);
            switch (step.kind) {
            case RebuildStep::Kind::Wait:
                return;
            case RebuildStep::Kind::Progress:
                progress_(step.text);
                return;
            case RebuildStep::Kind::Done:
                // The closing text goes out as progress because success is returned as no text at
                // all; the caller is left with it as its last status.
                progress_(step.text);
                end(std::nullopt);
                return;
            case RebuildStep::Kind::Failed:
                end(step.text);
                return;
            }
        },
        [this](const CloudException& e) { end(rebuildFailed(errorText(e))); });
}

// An answer, a listening error and the time-out can compete, and the first one wins. The result is
// stored and the sources are released before finished() is emitted, since the waiting coroutine
// may resume inside that signal.
void SummaryRebuildWait::end(std::optional<QString> result)
{
    if (ended_) return;
    ended_ = true;
    result_ = std::move(result);
    timer_.stop();
    registration_.remove();
    emit finished();
}

QCoro::Task<std::optional<QString>> requestSummaryRebuild(QString companyId, ProgressFn progress)
{
    progress(translate(QStringLiteral("rebuild_summaries_starting")));
    const DocumentReference request = CloudDatabase::instance().collection(QStringLiteral("migration_requests")).doc();
    std::optional<QString> failed;
    try {
        co_await request.set(rebuildRequest(companyId));
    } catch (const std::exception& e) {
        failed = rebuildFailed(errorText(e));
    }
    if (failed) co_return failed;
    progress(translate(QStringLiteral("rebuild_summaries_waiting")));
    SummaryRebuildWait wait(request, progress, company_jobs::rebuildLimitMs);
    // The wait may already have ended, and a signal emitted before anyone awaits it would be
    // missed, so the flag is checked first.
    if (!wait.ended()) co_await qCoro(&wait, &SummaryRebuildWait::finished);
    co_return wait.result();
}

// No cursor is needed: deleted documents drop out of the query, so the same query finds the next
// ones. With 1000 documents and a page of 450 it removes 450, 450 and 100, and a fourth read finds
// nothing. The counter must outlive the coroutine; it grows after a commit, so when something
// throws it holds what is really gone.
QCoro::Task<void> deleteAllFound(Query query, qint64* deleted, std::function<void()> afterPage)
{
    CloudDatabase db = CloudDatabase::forApp(query.app());
    const CollectionReference collection = db.collection(query.collectionId());
    while (true) {
        const QuerySnapshot found = co_await query.get(Source::Server);
        if (found.empty()) co_return;
        WriteBatch batch = db.batch();
        for (const DocumentSnapshot& doc : found.docs) batch.remove(collection.doc(doc.id));
        co_await batch.commit();
        *deleted += found.size();
        if (afterPage) afterPage();
    }
}

// Earlier batches stay deleted when a later one fails, so the text tells how many went: 450 adds "
// (450 silindi)", 0 adds nothing.
QString deletionFailureText(const std::exception& error, qint64 deleted)
{
    QString text = failureText(error);
    if (deleted > 0) text += QStringLiteral(" (%1 silindi)").arg(deleted);
    return text;
}

QCoro::Task<std::optional<QString>> deleteCompanyCollection(QString companyId, QString collection, QString label,
                                                            ProgressFn progress)
{
    qint64 deleted = 0;
    try {
        // The callback refers to this coroutine's own variables, which stay alive while it awaits
        // the deletion.
        co_await deleteAllFound(companyQuery(collection, companyId).limit(company_jobs::kDeletePage), &deleted,
                                [&] { progress(QStringLiteral("%1 %2 silindi...").arg(deleted).arg(label)); });
    } catch (const std::exception& e) {
        co_return deletionFailureText(e, deleted);
    }
    // Finding nothing is returned as a text, so the password view shows it on its error page and
    // not as a success.
    if (deleted == 0) co_return translate(QStringLiteral("nothing_to_delete"));
    co_return std::nullopt;
}
