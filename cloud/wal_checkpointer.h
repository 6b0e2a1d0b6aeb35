#pragma once
// Copies the write-ahead log back into the database on a thread of its own,
// so that a commit never waits for a checkpoint (a checkpoint copies and
// syncs hundreds of pages: tens of milliseconds). The log starts over only
// when a commit begins with every page copied back; under commits without a
// pause the thread is always mid-copy, so above a hard bound the committing
// connection finishes the rest itself when it is small, and the log restarts.
// Readers that overlap without a gap (long queries while an index builds)
// keep any copy short of the log's end, and the log would grow without end:
// above a restart bound (64 MB) the committing connection waits for the
// readers of older states to finish, for a second at most, and truncates
// the log. It does so while it still holds the store's writer turn, so that
// later commits cannot starve it.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace cloud {
namespace sql {
class Connection;
}

class WalCheckpointer {
public:
    // Installs itself on the writer connection (replacing SQLite's own
    // automatic checkpoint). The database must already be in WAL mode.
    WalCheckpointer(const QString& file, sqlite3* writer, int softPages = 256, int hardPages = 2000,
                    int restartPages = 16384);
    ~WalCheckpointer();

    // The log's length after the last commit, in pages.
    int logPages() const { return logPages_.load(); }
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

private:
    static int onCommit(void* self, sqlite3* db, const char* schema, int pages);
    // Asks the thread for a copy.
    void wake();
    void run();

    sqlite3* writer_;
    int softPages_;
    int hardPages_;
    int restartPages_;
    int nextAt_;                 // log size (pages) at which the thread is woken next; writer thread only
    int restartAt_;              // log size (pages) at which the log is truncated next; likewise
    int patienceMs_;             // how long that waits for readers; likewise
    std::atomic<int> copied_{0}; // frames the thread's last copy left copied
    std::atomic<int> logPages_{0};
    std::unique_ptr<sql::Connection> own_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace cloud
