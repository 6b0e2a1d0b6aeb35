#pragma once
// The hosted document database over its gRPC API (google.firestore.v1):
// reads, commits with preconditions and field transforms, queries,
// aggregations, transactions, and live listeners on one Listen stream per
// client. The same vocabulary as the embedded cloud's document store
// (cloud::Document, cloud::Query, cloud::Write, the listener callbacks) and
// the same error code texts, thrown as cloud::StoreError. One client per app
// instance; any thread may call it; calls block until answered.

#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "cloud/document_types.h"
#include "firestore_types.h"
#include "hosted_options.h"

namespace hosted {

class ListenStream;

class FirestoreClient {
public:
    static constexpr int kMaxBatchWrites = 500;
    static constexpr int kTransactionAttempts = 5;

    // The ID token to send with each call (empty: nobody signed in; the
    // request then meets the rules as an unauthenticated one).
    using TokenSource = std::function<QString()>;
    // Acting as the service itself, rules off: the emulator's owner token
    // (server-side jobs and test set-up on the emulator only).
    static TokenSource ownerToken();

    FirestoreClient(const HostedOptions& options, TokenSource tokens);
    ~FirestoreClient(); // ends the Listen stream; no callback runs after it returns
    FirestoreClient(const FirestoreClient&) = delete;
    FirestoreClient& operator=(const FirestoreClient&) = delete;

    const HostedOptions& options() const;

    // A transaction's id (empty: none).
    using TransactionId = QByteArray;

    cloud::Document get(const QString& path, const TransactionId& transaction = {});
    VersionedDocument getVersioned(const QString& path, const TransactionId& transaction = {});
    // In the order of `paths`; missing documents have exists == false.
    QList<VersionedDocument> getAll(const QStringList& paths, const TransactionId& transaction = {});

    // All or nothing, at most kMaxBatchWrites writes.
    CommitResult commit(const QList<WriteRequest>& writes, const TransactionId& transaction = {});
    // The same with each write's own precondition; a verify (which the
    // service has no write for) reads its document in a transaction that
    // the writes then commit, "failed-precondition" when it does not match.
    CommitResult commit(const QList<cloud::Write>& writes);

    QList<cloud::Document> query(const cloud::Query& q, const TransactionId& transaction = {});
    qint64 count(const cloud::Query& q);
    // The sum of the numeric values of a field over the matching documents.
    double sum(const cloud::Query& q, const QString& field);

    // Transactions. The body reads through the transaction and gives the
    // writes to commit; when the service aborts the commit (a conflicting
    // transaction) the whole body runs again, up to kTransactionAttempts
    // times, then "aborted". An exception from the body rolls back and
    // passes on.
    class Transaction {
    public:
        cloud::Document get(const QString& path);
        VersionedDocument getVersioned(const QString& path);
        QList<cloud::Document> query(const cloud::Query& q);
        const TransactionId& id() const { return id_; }

    private:
        friend class FirestoreClient;
        Transaction(FirestoreClient& client, TransactionId id) : client_(client), id_(std::move(id)) {}
        FirestoreClient& client_;
        TransactionId id_;
    };
    using TransactionBody = std::function<QList<WriteRequest>(Transaction&)>;
    CommitResult runTransaction(const TransactionBody& body);

    TransactionId beginTransaction();
    void rollback(const TransactionId& transaction);

    // Live listeners, all on this client's one Listen stream. Callbacks run
    // on the stream's thread: first with the current state, then after every
    // change; on an error (e.g. "permission-denied") once with the error,
    // and the listener ends. Loss of the connection is not an error: the
    // stream reconnects with a growing wait and resumes each target where it
    // was.
    cloud::ListenerId listenDocument(const QString& path,
                                     std::function<void(const cloud::Document*, const cloud::StoreError*)> callback);
    cloud::ListenerId listenQuery(const cloud::Query& q,
                                  std::function<void(const cloud::QuerySnapshot*, const cloud::StoreError*)> callback);
    // No callback of the listener runs after this returns.
    void removeListener(cloud::ListenerId id);
    // Opens the stream again with the current token (after a sign-in
    // change); the targets resume where they were.
    void reconnectListeners();
    // How many times the Listen stream was opened (for tests and counts).
    int listenConnections() const;

    // Calls made so far, one per round trip (for tests and benchmarks).
    qint64 roundTrips() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace hosted
