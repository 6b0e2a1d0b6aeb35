#pragma once
// The document store as the server-side jobs see it: the service itself,
// with the rules off. The jobs are written once against it: the embedded
// cloud runs them on its own store, the hosted worker on the hosted
// service's database. Any thread may call; errors are thrown as StoreError.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "document_summaries.h"
#include "document_types.h"

namespace cloud {

class DocumentStore;

class JobStore {
public:
    using QueryCallback = std::function<void(const QuerySnapshot*, const StoreError*)>;

    virtual ~JobStore() = default;

    virtual Document get(const QString& path) = 0;
    // In the order of `paths`; missing documents have exists == false.
    virtual QList<Document> getAll(const QStringList& paths);
    // The same for any number of paths, 500 a call.
    QList<Document> getInChunks(const QStringList& paths);
    // All or nothing, at most 500 writes.
    virtual void commit(const QList<Write>& writes) = 0;
    void update(const QString& path, const QVariantMap& fields);
    // Any number of writes, in commits of at most 500 in their order (each
    // commit all or nothing, the whole not).
    void commitInChunks(const QList<Write>& writes);
    virtual QList<Document> query(const Query& q) = 0;
    virtual qint64 count(const Query& q) = 0;
    // Every document of a query (its own limit and cursor ignored), a page
    // at a time in id order.
    QList<Document> queryAll(Query q);

    // Callbacks run on a thread of the store: first with the current state,
    // then after every change; after an error, never again.
    virtual ListenerId listenQuery(const Query& q, QueryCallback callback) = 0;
    // No callback of the listener runs after this returns.
    virtual void removeListener(ListenerId id) = 0;

    // One step of building a company's `evraklar` summaries again from its
    // `islemler` lines, so that writers go on between the steps; the counts
    // once it is done. A rebuild cut short goes on where it stopped.
    virtual std::optional<summaries::RebuildCounts> rebuildStep(const QString& companyId) = 0;
};

// The embedded cloud's store as the jobs see it; its summaries follow the
// lines in each commit (the store carries the summary hook).
std::unique_ptr<JobStore> makeJobStore(DocumentStore& store);

} // namespace cloud
