#pragma once
// Changes committed to the store file by another process (another copy of
// the application on the same cloud folder, or the operator tool). A thread
// asks SQLite every few tens of milliseconds whether anyone else committed
// (PRAGMA data_version); when so, it reads the journal of changed documents
// from where it left off, skips the rows its own store wrote, reads those
// documents as they stand and hands them on as changes whose earlier state is
// unknown. When the journal no longer reaches back that far (its old rows are
// dropped), it asks for everything to be read again instead.

#include <QList>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "document_types.h"

namespace cloud {

namespace sql {
class Connection;
}

class ForeignChanges {
public:
    using Publish = std::function<void(QList<ChangeRecord> changes)>;
    using Resync = std::function<void()>;

    // `writer` is the token this process's store stamps on its journal rows.
    ForeignChanges(const QString& file, qint64 writer, Publish publish, Resync resync, int intervalMs = 40);
    ~ForeignChanges();
    ForeignChanges(const ForeignChanges&) = delete;
    ForeignChanges& operator=(const ForeignChanges&) = delete;

    // Looks now, on the calling thread (what the thread does each interval).
    void poll();

private:
    void run();

    qint64 writer_;
    Publish publish_;
    Resync resync_;
    const int intervalMs_;
    std::unique_ptr<sql::Connection> db_;
    std::mutex pollMutex_; // one poll at a time
    qint64 dataVersion_ = -1;
    qint64 lastSeq_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace cloud
