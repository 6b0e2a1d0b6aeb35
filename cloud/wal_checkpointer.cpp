#include "wal_checkpointer.h"

#include <sqlite3.h>

#include "sqlite_db.h"

namespace cloud {

WalCheckpointer::WalCheckpointer(const QString& file, sqlite3* writer, int softPages, int hardPages)
    : writer_(writer),
      softPages_(softPages),
      hardPages_(hardPages),
      nextAt_(softPages),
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
    if (pages >= me->hardPages_) {
        // The thread has fallen far behind: take the cost on this commit.
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else {
        // One copy per softPages of new log: copying after every commit
        // would keep the disk busy syncing while commits sync too.
        if (pages < me->nextAt_ - me->softPages_) me->nextAt_ = me->softPages_; // the log started over
        if (pages >= me->nextAt_) {
            me->nextAt_ = pages + me->softPages_;
            {
                std::lock_guard lock(me->mutex_);
                me->wanted_ = true;
            }
            me->wake_.notify_one();
        }
    }
    return SQLITE_OK;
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
        sqlite3_wal_checkpoint_v2(own_->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
}

} // namespace cloud
