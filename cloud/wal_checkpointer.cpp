#include "wal_checkpointer.h"

#include <algorithm>
#include <sqlite3.h>

#include "sqlite_db.h"

namespace cloud {

namespace {
// How long a restart waits for the readers of older states (the commit that
// runs it returns that much later, the next ones wait as long). A failed one
// is tried again after an eighth of the bound more, waiting twice as long,
// up to a second: a new try often gets through at once where a long wait
// does not (readers that follow each other closely can keep one old read
// mark in use).
constexpr int kRestartPatienceMs = 250;
constexpr int kMostPatienceMs = 1000;
} // namespace

WalCheckpointer::WalCheckpointer(const QString& file, sqlite3* writer, int softPages, int hardPages, int restartPages)
    : writer_(writer),
      softPages_(softPages),
      hardPages_(hardPages),
      restartPages_(restartPages),
      nextAt_(softPages),
      restartAt_(restartPages),
      patienceMs_(kRestartPatienceMs),
      own_(std::make_unique<sql::Connection>(file, false))
{
    // A connection learns that the file is in WAL mode on its first read;
    // until then a checkpoint on it does nothing.
    own_->exec("PRAGMA journal_mode=WAL; SELECT count(*) FROM sqlite_master;");
    thread_ = std::thread([this] { run(); });
    sqlite3_wal_hook(writer_, &WalCheckpointer::onCommit, this);
}

WalCheckpointer::~WalCheckpointer()
{
    sqlite3_wal_hook(writer_, nullptr, nullptr);
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

int WalCheckpointer::onCommit(void* self, sqlite3* db, const char* schema, int pages)
{
    auto* me = static_cast<WalCheckpointer*>(self);
    me->logPages_ = pages;
    if (pages < me->softPages_) me->restartAt_ = me->restartPages_; // the log started over
    if (pages >= me->restartAt_) {
        me->restartAt_ = pages + me->restartPages_ / 8;
        sqlite3_busy_timeout(db, me->patienceMs_);
        const int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(db, sql::kBusyTimeoutMs);
        me->patienceMs_ = rc == SQLITE_OK ? kRestartPatienceMs : std::min(2 * me->patienceMs_, kMostPatienceMs);
    } else if (const int copied = me->copied_.load();
               pages >= me->hardPages_ && copied <= pages && pages - copied <= me->softPages_) {
        // Commits without a pause keep the thread mid-copy: this commit
        // finishes the small rest, so that the next one starts the log over.
        // A large rest (a reader kept the thread from copying) is the
        // thread's, so that no commit waits for it.
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= me->hardPages_) {
        me->wake();
    } else {
        // One copy per softPages of new log: copying after every commit
        // would keep the disk busy syncing while commits sync too.
        if (pages < me->nextAt_ - me->softPages_) me->nextAt_ = me->softPages_; // the log started over
        if (pages >= me->nextAt_) {
            me->nextAt_ = pages + me->softPages_;
            me->wake();
        }
    }
    return SQLITE_OK;
}

void WalCheckpointer::wake()
{
    {
        std::lock_guard lock(mutex_);
        wanted_ = true;
    }
    wake_.notify_one();
}

void WalCheckpointer::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return wanted_ || stop_; });
        if (stop_) return;
        wanted_ = false;
        lock.unlock();
        // Passive: copies what no reader still needs, never blocks a writer.
        int log = -1;
        int copied = -1;
        if (sqlite3_wal_checkpoint_v2(own_->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK)
            copied_ = copied;
        lock.lock();
    }
}

} // namespace cloud
