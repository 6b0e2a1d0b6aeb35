#pragma once
// The embedded cloud's document database: typed field maps at paths
// "collection/id" in one SQLite file. Any thread may call any method; errors
// are thrown as StoreError with the code texts of document_types.h.
//
// Design notes
//
// Tables (their versions and upgrades: store_schema.h)
//   collections(cid, name, size)     a collection name ever written, as a small id,
//                                    and the number of its documents
//   fields(fid, cid, name, indexed)  a top-level field name seen in a collection;
//                                    `indexed` once its index is built
//   docs(cid, id, data, updated)     an existing document, its fields encoded as in
//                                    document_value.h, and the commit time (µs) that
//                                    last changed it
//   idx(fid, key, id)                an indexed field of a document that holds a
//                                    scalar there: the value's byte-comparable key
//   meta(key, value)                 the schema version of each owner of tables
// Commit hooks may keep side tables of their own, versioned the same way.
//
// The index invariant: idx holds (fid, key, id) exactly when field fid is
// indexed and document id holds a scalar with index key `key` in it. The
// writer keeps it in the transaction that changes the document
// (index_upkeep.h), so a query plan (query_plan.h) may trust an index to name
// every candidate; each hit is still checked against the document. Indexes
// are built in the background, in chunks between commits (index_builder.h),
// and used once complete.
//
// One writer and a reader pool: every commit runs on the one writer
// connection under a mutex, as one IMMEDIATE transaction: the writes
// (write_semantics.h) with their access checks, then the commit hooks
// (commit_hook.h), then COMMIT; the listeners hear the changes after it
// (store_listeners.h). Reads run on a pool of query-only connections, each
// read in a transaction of its own, so it sees one committed state and, in
// WAL mode, never waits for the writer.
//
// Durability: WAL with synchronous=FULL, so a commit is on disk when commit()
// returns; a crash loses no commit that returned and leaves none in part.
// Checkpoints run on a thread of their own (wal_checkpointer.h).
//
// Access: every document a client reads or writes is checked against the
// access rules (access_rules.h) in the same read or transaction, and every
// query by its filters before it runs (never by what it finds); the store's
// own jobs and the operator tool act with the rules off.
//
// Update times and preconditions: a commit stamps its time (distinct for
// every commit) on each document whose stored bytes it changes; reads,
// queries and snapshots give it back. A write of a batch may carry a
// precondition on the stored document (exists, missing, unchanged since an
// update time), checked in the commit before the write; one that fails
// fails the batch ("failed-precondition" for a changed document, "not-found"
// or "already-exists" for existence, as the hosted service answers). Client
// transactions are built
// on these (read, then commit conditioned on what was read).

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "access_rules.h"
#include "document_types.h"

namespace cloud {

class CommitHook;
class WriteContext;

class DocumentStore {
public:
    static constexpr int kMaxBatchWrites = 500;

    // Opens the file, creating or upgrading its tables, with the commit hooks
    // given (as addCommitHook); nullptr and the reason (naming the file) in
    // *error when it cannot be opened, is of a newer version (its own tables
    // or a hook's) or is not a document store. A file of a newer version is
    // left as it is when its other tables are current: nothing runs on it in
    // the background (index builds) before every hook is in place.
    static std::unique_ptr<DocumentStore> open(const QString& file, QString* error = nullptr,
                                               const QList<std::shared_ptr<CommitHook>>& hooks = {});
    ~DocumentStore();
    DocumentStore(const DocumentStore&) = delete;
    DocumentStore& operator=(const DocumentStore&) = delete;

    const QString& file() const;

    // 20 characters of [A-Za-z0-9]: the time of making, then random ones
    // (protocol/document_ids.h).
    static QString newDocumentId();

    Document get(const QString& path, const Actor& actor);
    // All or nothing, at most kMaxBatchWrites writes. Server timestamps take
    // the commit time; the same time for every write of the batch.
    void commit(const QList<Write>& writes, const Actor& actor);
    void set(const QString& path, const QVariantMap& data, const Actor& actor, bool merge = false);
    void update(const QString& path, const QVariantMap& data, const Actor& actor); // "not-found" when missing
    void create(const QString& path, const QVariantMap& data, const Actor& actor); // "already-exists" when present
    void remove(const QString& path, const Actor& actor);
    // Creates a document under a new automatic id; gives the id.
    QString add(const QString& collection, const QVariantMap& data, const Actor& actor);

    QList<Document> query(const Query& q, const Actor& actor);
    qint64 count(const Query& q, const Actor& actor);
    // Sum of the numeric values of a field over the matching documents.
    double sum(const Query& q, const QString& field, const Actor& actor);

    // Live listeners. The callback runs on a thread of the store's
    // listeners, one call at a time: first with the current state, then after
    // every commit that changes it. On an error (e.g. "permission-denied") it
    // gets the error once and stops. The parts of a first result in parts
    // come from a helper thread: their calls must not remove the listener.
    using DocumentCallback = std::function<void(const Document* snapshot, const StoreError* error)>;
    using QueryCallback = std::function<void(const QuerySnapshot* snapshot, const StoreError* error)>;
    using CountCallback = std::function<void(const qint64* count, const StoreError* error)>;
    ListenerId listenDocument(const QString& path, const Actor& actor, DocumentCallback callback);
    ListenerId listenQuery(const Query& q, const Actor& actor, QueryCallback callback,
                           FirstResult first = FirstResult::Whole);
    // The number of documents the query finds, first and after every commit
    // that changes it.
    ListenerId listenCount(const Query& q, const Actor& actor, CountCallback callback);
    // No callback of the listener runs after this returns.
    void removeListener(ListenerId id);
    // Waits until every commit so far has reached the listeners.
    void waitForListeners();
    // Waits until every index asked for so far is built (they are built in
    // the background; queries go without one until it is complete).
    void waitForIndexes();

    // Joins every later commit (see commit_hook.h); its side tables are made
    // or upgraded first. Throws StoreError when they cannot be.
    void addCommitHook(std::shared_ptr<CommitHook> hook);
    // Server-side work in one write transaction with the rules off: it reads
    // and writes through the context; the commit hooks follow, then the
    // commit and the listeners. Nothing of it stays when it throws.
    void transact(const std::function<void(WriteContext&)>& work);

    // The access check of client requests; isAllowed unless replaced.
    using AccessCheck = std::function<bool(const RuleRequest&, const DocumentLookup&)>;
    void setAccessCheck(AccessCheck check);

    struct Impl;

private:
    explicit DocumentStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace cloud
