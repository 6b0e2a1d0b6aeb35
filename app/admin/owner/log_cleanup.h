#pragma once
// Deleting old activity-log entries: read the entries older than a fixed
// cut-off in zaman order, a batch at a time, until none is left. One run at
// a time in the whole application; a run goes on to its end when its page is
// left.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>

#include "core/cloud_database.h"

struct LogCleanupResult {
    qint64 deleted = 0;
    std::optional<QString> error; // what stopped the run; deleted counts what went before
};

class LogCleanup : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatchSize = 450;
    static LogCleanup& instance();
    bool running() const { return running_; }
    // The cut-off text: now minus the days (24 hours each), local ISO text.
    static QString cutoffFor(const QDateTime& now, int days);
    // Deletes every entry whose zaman text sorts before the cut-off; a
    // second run while one runs is refused (an error, nothing deleted).
    QCoro::Task<LogCleanupResult> deleteBefore(QString cutoff, CloudDatabase db = CloudDatabase::instance());
signals:
    void finished(qint64 deleted);

private:
    bool running_ = false;
};

// Asks with LogCleanupDialog and deletes; the messages go to the page while
// it is there.
QCoro::Task<void> deleteLogsOlderThan(QWidget* page);
