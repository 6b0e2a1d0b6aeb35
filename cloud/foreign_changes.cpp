/*
 * Watches the store file through its own connection and turns journal rows of other writers into
 * change records. A background thread calls poll() at each interval; it compares SQLite's
 * data_version with the last one seen and reads the journal past lastSeq_ only when they differ.
 * The result goes to the publish callback, or the resync callback runs instead when rows were
 * dropped unread.
 */
#include "foreign_changes.h"

#include "cloud_log.h"
#include "document_value.h"
#include "sqlite_db.h"

namespace cloud {

ForeignChanges::ForeignChanges(const QString& file, qint64 writer, Publish publish, Resync resync, int intervalMs)
    : writer_(writer),
      publish_(std::move(publish)),
      resync_(std::move(resync)),
      intervalMs_(intervalMs),
      db_(std::make_unique<sql::Connection>(file, false))
{
    db_->exec("PRAGMA query_only=1");
    {
        sql::Use last(db_->cached("SELECT coalesce(max(seq), 0) FROM journal"));
        if (last->step()) lastSeq_ = last->integer(0);
    }
    sql::Use version(db_->cached("PRAGMA data_version"));
    if (version->step()) dataVersion_ = version->integer(0);
    // Started last, because run() uses the connection and the two positions read above.
    thread_ = std::thread([this] { run(); });
}

ForeignChanges::~ForeignChanges()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ForeignChanges::run()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [&] { return stop_; });
        if (stop_) break;
        // Released during the poll so the destructor can set stop_ at once; its join still waits
        // for a running poll, callbacks included.
        lock.unlock();
        try {
            poll();
        } catch (const std::exception& e) {
            qCWarning(lcCloud, "reading the changes of other processes failed: %s", e.what());
        }
        lock.lock();
    }
}

void ForeignChanges::poll()
{
    // Also held while the callbacks run, so they must not call poll() themselves.
    std::lock_guard one(pollMutex_);
    {
        sql::Use version(db_->cached("PRAGMA data_version"));
        if (!version->step() || version->integer(0) == dataVersion_) return;
        dataVersion_ = version->integer(0);
    }
    QList<ChangeRecord> changes;
    bool gap = false;
    sql::Transaction read(*db_, false);
    {
        sql::Use oldest(db_->cached("SELECT min(seq) FROM journal"));
        // With lastSeq_ at 10, an oldest row of 11 follows on, while 12 means row 11 is gone; an
        // empty journal gives null and counts as no gap.
        if (oldest->step() && !oldest->isNull(0) && oldest->integer(0) > lastSeq_ + 1) gap = true;
        sql::Use rows(db_->cached("SELECT j.seq, c.name, j.id, j.updated, j.writer, d.data FROM journal j"
                                  " JOIN collections c ON c.cid=j.cid"
                                  " LEFT JOIN docs d ON d.cid=j.cid AND d.id=j.id WHERE j.seq>?1 ORDER BY j.seq"));
        rows->bind(1, lastSeq_);
        while (rows->step()) {
            lastSeq_ = rows->integer(0);
            if (rows->integer(4) == writer_) continue;
            ChangeRecord c{
                rows->text(1), rows->text(2), std::nullopt, std::nullopt, Timestamp::fromMicroseconds(rows->integer(3)),
                true};
            // A deleted document has no row to join, so its data is null and `after` stays empty.
            if (!rows->isNull(5)) c.after = value::decodeFields(rows->blob(5));
            changes.append(std::move(c));
        }
    }
    read.commit();
    if (gap) {
        resync_();
        return;
    }
    if (!changes.isEmpty()) publish_(std::move(changes));
}

} // namespace cloud
