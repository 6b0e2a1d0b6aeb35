/*
 * Deletes log entries older than a chosen number of days. deleteLogsOlderThan asks for the days,
 * turns them into a cut-off text and hands it to the one LogCleanup, which removes the matching
 * entries batch by batch. The page may vanish during an await, so a QPointer is checked before
 * each message, while the deletion itself does not depend on the page.
 */
#include "log_cleanup.h"

#include <QPointer>
#include <QWidget>

#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/local_time.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "owner_dialogs.h"
#include "session/collections.h"
#include "widgets/message_bar.h"

LogCleanup& LogCleanup::instance()
{
    static LogCleanup cleanup;
    return cleanup;
}

QString LogCleanup::cutoffFor(const QDateTime& now, int days)
{
    // The qint64 comes first so that the whole product is 64-bit: 30 days are 2,592,000,000 ms,
    // more than a 32-bit int holds.
    return localIsoText(now.addMSecs(-qint64(days) * 24 * 3600 * 1000));
}

QCoro::Task<LogCleanupResult> LogCleanup::deleteBefore(QString cutoff, CloudDatabase db)
{
    LogCleanupResult result;
    if (running_) {
        result.error = QStringLiteral("Log temizliği zaten çalışıyor.");
        co_return result;
    }
    running_ = true;
    const CollectionReference logs = db.collection(collections::kLogs);
    const QString zaman = QStringLiteral("zaman");
    // The cut-off is fixed once: entries written meanwhile are never older.
    const Query oldest = logs.where(zaman, QStringLiteral("<"), cutoff).orderBy(zaman).limit(kBatchSize);
    try {
        for (;;) {
            // The same query is run again each round, since entries already removed no longer
            // match it. With 1000 old entries the rounds take 450, 450 and 100, and a fourth,
            // empty read ends the loop.
            const QuerySnapshot old = co_await oldest.get();
            if (old.empty()) break;
            WriteBatch batch = db.batch();
            for (const DocumentSnapshot& doc : old.docs) batch.remove(logs.doc(doc.id));
            co_await batch.commit();
            // Counted only after the commit, so after a failure the number covers just the
            // finished batches.
            result.deleted += old.size();
        }
    } catch (const std::exception& e) {
        result.error = errorText(e);
        devLog(QStringLiteral("Log temizleme hatası: ") + errorText(e));
    }
    running_ = false;
    emit finished(result.deleted);
    co_return result;
}

QCoro::Task<void> deleteLogsOlderThan(QWidget* page)
{
    QPointer<QWidget> guard(page);
    if (!page) co_return;
    const int days = co_await awaitDialog(new LogCleanupDialog(page));
    if (days <= 0) co_return;
    const QString cutoff = LogCleanup::cutoffFor(QDateTime::currentDateTime(), days);
    if (guard) showMessage(guard, translate(QStringLiteral("cleaning_logs")), std::nullopt, 2000);
    const LogCleanupResult result = co_await LogCleanup::instance().deleteBefore(cutoff);
    if (!guard) co_return;
    if (result.error) {
        showMessage(guard,
                    QStringLiteral("❌ ") + translate(QStringLiteral("error_prefix")) + QStringLiteral(": ")
                        + *result.error + QStringLiteral(" (%1 silindi)").arg(result.deleted),
                    StatusColors::error(), 4000);
        co_return;
    }
    showMessage(guard, QStringLiteral("✅ %1 ").arg(result.deleted) + translate(QStringLiteral("logs_cleaned_suffix")),
                StatusColors::success(), 4000);
}
