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
#include "foreign_changes.h"
#include "index_builder.h"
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
    explicit Impl(const QString& storeFile);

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
    // What this store instance stamps on its journal rows, and the writer's
    // view of the file: another process committed when it moved.
    const qint64 writerToken;
    qint64 writerDataVersion = -1;
    int commitsSincePrune = 0;
    std::vector<std::shared_ptr<CommitHook>> hooks; // under the writer lock

    ReaderPool readers;
    index::NameCache readerNames{false}; // committed names only

    std::mutex accessMutex;
    AccessCheck access = isAllowed;

    // Builds indexes between commits; stops before the writer goes away.
    std::unique_ptr<index::Builder> indexBuilder;

    ListenerHub hub; // stops before anything it reads goes away
    // Feeds the hub the commits of other processes; stops before it.
    std::unique_ptr<ForeignChanges> foreign;

    AccessCheck accessCheck();
    Document readChecked(const QString& collection, const QString& id, const Actor& actor) override;
    QList<Document> queryChecked(const query::Prepared& p, const Actor& actor, qint64* seenUpTo = nullptr,
                                 const plan::PartSink* parts = nullptr) override;
    void checkQuery(const query::Prepared& p, const Actor& actor) override;
    void checkQuery(const query::Prepared& p, const Actor& actor, sql::Connection& db);
    qint64 countChecked(const query::Prepared& p, const Actor& actor, qint64* seenUpTo = nullptr) override;
    // Starts the lease's read between two commits and gives the time of the
    // last commit it sees.
    qint64 pin(ReaderPool::Lease& reader);
    // Asks for the indexes a query needs that are not complete; the query
    // goes without them until they are.
    void ensureIndexes(const query::Prepared& p, sql::Connection& db);
    // Runs a checked query in one read of the store.
    template <class Run> auto inOneRead(const query::Prepared& p, const Actor& actor, qint64* seenUpTo, Run run);
    // One chunk of a background index build, in a write transaction of its own.
    bool buildIndexChunk(const QString& collection, const QString& field, QString& resumeAfter);
    // Starts the builds of the declared indexes and of those a crash left
    // half built.
    void startIndexBuilds();
    // Writer lock held, or the store still opening.
    void attachHook(std::shared_ptr<CommitHook> hook);

    // Writer only, inside its transaction: a time later than every earlier
    // commit's, this process's or another's.
    Timestamp commitTime();
    // Writer only, inside its transaction: the journal rows of the changes.
    void journal(const QList<ChangeRecord>& changes);
    // Runs work inside one write transaction, then the commit hooks; commits,
    // then tells the listeners. Nothing stays when anything throws.
    void writeTransaction(const std::function<void(WriteTransaction&)>& work);
};

} // namespace cloud
