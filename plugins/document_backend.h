#pragma once
// The document database as the cloud database plug-in sees it, whichever
// back end answers: the embedded local cloud's store, or the hosted
// service's database through its client. One object per app instance,
// acting as that instance's signed-in account. Any thread may call it;
// errors are thrown as cloud::StoreError with the same code texts from both.

#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "cloud/document_types.h"

namespace cloud {
class LocalCloud;
}
namespace hosted {
class FirestoreClient;
}

class DocumentBackend {
public:
    using DocumentCallback = std::function<void(const cloud::Document*, const cloud::StoreError*)>;
    using QueryCallback = std::function<void(const cloud::QuerySnapshot*, const cloud::StoreError*)>;

    virtual ~DocumentBackend() = default;

    virtual cloud::Document get(const QString& path) = 0;
    // All or nothing, at most 500 writes.
    virtual void commit(const QList<cloud::Write>& writes) = 0;
    // Creates a document under a new automatic id; gives the id.
    virtual QString add(const QString& collection, const QVariantMap& data);
    virtual QList<cloud::Document> query(const cloud::Query& q) = 0;
    virtual qint64 count(const cloud::Query& q) = 0;
    virtual double sum(const cloud::Query& q, const QString& field) = 0;

    // Callbacks run on a thread of the back end: first with the current
    // state, then after every change; after an error, never again.
    virtual cloud::ListenerId listenDocument(const QString& path, DocumentCallback callback) = 0;
    virtual cloud::ListenerId listenQuery(const cloud::Query& q, QueryCallback callback) = 0;
    // No callback of the listener runs after this returns.
    virtual void removeListener(cloud::ListenerId id) = 0;
    // Waits until every change committed so far has reached the listeners
    // that can know of it already (the local store); the hosted service
    // gives no such promise and this returns at once.
    virtual void settleListeners() {}
};

// The embedded cloud's store, each request checked as `actor()` (read at
// each call, so that a sign-in change applies at once).
std::unique_ptr<DocumentBackend> makeLocalDocumentBackend(std::shared_ptr<cloud::LocalCloud> cloud,
                                                          std::function<cloud::Actor()> actor);
// The hosted database; the client carries the sign-in.
std::unique_ptr<DocumentBackend> makeHostedDocumentBackend(std::shared_ptr<hosted::FirestoreClient> client);
