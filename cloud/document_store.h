#pragma once
// The embedded cloud's document database: typed field maps at paths
// "collection/id" in one SQLite file (WAL, synchronous=FULL: a commit is on
// disk when it returns). One writer connection serialises every commit; reads
// run on a pool of reader connections, so any thread may call any method.
// Every scalar top-level field is indexed, so filtered queries on large
// collections stay fast. Client requests are checked against the access
// rules inside the same transaction; errors are thrown as StoreError with
// the code texts of document_types.h.

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "access_rules.h"
#include "document_types.h"

namespace cloud {

class DocumentStore {
public:
    static constexpr int kMaxBatchWrites = 500;

    // nullptr and the reason in *error when the file cannot be opened.
    static std::unique_ptr<DocumentStore> open(const QString& file, QString* error = nullptr);
    ~DocumentStore();
    DocumentStore(const DocumentStore&) = delete;
    DocumentStore& operator=(const DocumentStore&) = delete;

    const QString& file() const;

    // 20 characters of [A-Za-z0-9] from a secure random source.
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

    // Live listeners. The callback runs on the store's listener thread: first
    // with the current state, then after every commit that changes it. On an
    // error (e.g. "permission-denied") it gets the error once and stops.
    using DocumentCallback = std::function<void(const Document* snapshot, const StoreError* error)>;
    using QueryCallback = std::function<void(const QuerySnapshot* snapshot, const StoreError* error)>;
    ListenerId listenDocument(const QString& path, const Actor& actor, DocumentCallback callback);
    ListenerId listenQuery(const Query& q, const Actor& actor, QueryCallback callback);
    // No callback of the listener runs after this returns.
    void removeListener(ListenerId id);
    // Waits until every commit so far has reached the listeners.
    void waitForListeners();

    // Rebuilds the `evraklar` summaries of a company from its lines (rules off).
    struct RebuildResult {
        qint64 scanned = 0;
        qint64 summaries = 0;
    };
    RebuildResult rebuildSummaries(const QString& companyId);

    // The access check of client requests; isAllowed unless replaced.
    using AccessCheck = std::function<bool(const RuleRequest&, const DocumentLookup&)>;
    void setAccessCheck(AccessCheck check);

    struct Impl;

private:
    explicit DocumentStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace cloud
