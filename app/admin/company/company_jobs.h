#pragma once
// The company data jobs an administrator runs behind the password re-check:
// each takes the company id and a progress function and gives none on
// success or the failure text to show. None of them throws.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

#include "core/cloud_database.h"
#include "password_verify_dialog.h"

namespace company_jobs {
inline constexpr int kLinePage = 1000;
inline constexpr int kWriteBatch = 450;
inline constexpr int kDeletePage = 450;
// How long the summary rebuild is waited for (tests shorten it).
inline int rebuildLimitMs = 600000;
} // namespace company_jobs

// Recomputes every product's `stok` from all of the company's lines.
QCoro::Task<std::optional<QString>> syncStocksFromTransactions(QString companyId, ProgressFn progress);
// Asks the server for the company's summaries again and waits for its answer.
QCoro::Task<std::optional<QString>> requestSummaryRebuild(QString companyId, ProgressFn progress);
// Deletes every document of the collection whose uid is the company's.
QCoro::Task<std::optional<QString>> deleteCompanyCollection(QString companyId, QString collection, QString label,
                                                            ProgressFn progress);

// Deletes what the query finds (it holds its page limit), a batch per page,
// until it finds nothing; *deleted counts the documents as their batches
// commit, and afterPage runs after each. Failures are thrown.
QCoro::Task<void> deleteAllFound(Query query, qint64* deleted, std::function<void()> afterPage);
// The failure text of a paged deletion: the error and what went before it.
QString deletionFailureText(const std::exception& error, qint64 deleted);

// Adds without overflowing: the result stops at the ends of the 64-bit range.
qint64 saturatingAdd(qint64 a, qint64 b);

// What one snapshot of a rebuild request means for the wait.
struct RebuildStep {
    enum class Kind { Wait, Progress, Done, Failed } kind = Kind::Wait;
    QString text; // the progress text, or the failure text
};
RebuildStep rebuildStepFor(const DocumentSnapshot& request);

// The wait for one rebuild request: its document's snapshots and a timer;
// the first answer ends it, and both are released then.
class SummaryRebuildWait : public QObject {
    Q_OBJECT
public:
    SummaryRebuildWait(DocumentReference request, ProgressFn progress, int limitMs);
    bool ended() const { return ended_; }
    const std::optional<QString>& result() const { return result_; }
    bool listening() const { return registration_.active(); }

signals:
    void finished();

private:
    void end(std::optional<QString> result);

    ProgressFn progress_;
    ListenerRegistration registration_;
    QTimer timer_;
    bool ended_ = false;
    std::optional<QString> result_;
};
