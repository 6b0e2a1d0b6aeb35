#pragma once
// The inside of DocumentStore (see the design notes in document_store.h):
// the one writer connection with its lock, the pool of reader connections,
// the name caches, the commit hooks, the access check and the listener hub.

#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "document_query.h"
#include "document_store.h"
#include "index_upkeep.h"
#include "listener_hub.h"
#include "sqlite_db.h"
#include "store_listeners.h"
#include "wal_checkpointer.h"

namespace cloud {

class WriteTransaction;

// Query-only connections, reused: each read leases one for its length.
class ReaderPool {
public:
    explicit ReaderPool(QString file) : file_(std::move(file)) {}

    class Lease {
    public:
        // With `transaction`, everything read through the lease sees one
        // committed state.
        Lease(ReaderPool& pool, bool transaction = true);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        sql::Connection& db() { return *conn_; }

    private:
        ReaderPool& pool_;
        const bool transaction_;
        std::unique_ptr<sql::Connection> conn_;
    };

private:
    const QString file_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<sql::Connection>> idle_;
};

// A lock that writers get in the order they asked for it, so that a long
// series of commits (the steps of a summary rebuild) never keeps a scan
// waiting for longer than the one commit under way.
class TurnLock {
public:
    void lock();
    void unlock();
    // How many wait for their turn now.
    int waiting();

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    quint64 next_ = 0;    // the ticket the next asker gets
    quint64 serving_ = 0; // the ticket whose turn it is
};

struct DocumentStore::Impl : CheckedReads {
    explicit Impl(const QString& storeFile) : file(storeFile), readers(storeFile) {}

    const QString file;

    // The writer: one thread at a time, never re-entered (a hook or a job
    // that committed from inside a commit would deadlock).
    class WriterLock {
    public:
        explicit WriterLock(Impl& impl);
        ~WriterLock();
        WriterLock(const WriterLock&) = delete;
        WriterLock& operator=(const WriterLock&) = delete;

    private:
        Impl& impl_;
    };
    TurnLock writerTurns;
    std::atomic<std::thread::id> writingThread{};
    std::unique_ptr<sql::Connection> writer;
    std::unique_ptr<WalCheckpointer> checkpointer; // goes before the writer it watches
    index::NameCache writerNames{true};            // may hold names of an uncommitted transaction
    qint64 lastCommitUs = 0;
    std::vector<std::shared_ptr<CommitHook>> hooks; // under the writer lock

    ReaderPool readers;
    index::NameCache readerNames{false}; // committed names only

    std::mutex accessMutex;
    AccessCheck access = isAllowed;

    ListenerHub hub; // last: stops before anything it reads goes away

    AccessCheck accessCheck();
    Document readChecked(const QString& collection, const QString& id, const Actor& actor) override;
    QList<Document> queryChecked(const query::Prepared& p, const Actor& actor) override;
    // Builds the indexes a query needs before its read begins (a read that
    // began earlier would not see them).
    void ensureIndexes(const query::Prepared& p);

    // Writer only: a time later than every earlier commit's.
    Timestamp commitTime();
    // Runs work inside one write transaction, then the commit hooks; commits,
    // then tells the listeners. Nothing stays when anything throws.
    void writeTransaction(const std::function<void(WriteTransaction&)>& work);
};

} // namespace cloud
