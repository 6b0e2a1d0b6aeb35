#pragma once
// The document database as the cloud database plug-in sees it, whichever
// back end answers: the embedded local cloud's store, or the hosted
// service's database through its client. Each call names who asks; the
// embedded store checks that account against its access rules, the hosted
// client sends the ID token of the app instance's sign-in (the same
// account), and the service's rules judge it. Any thread may call; errors
// are thrown as cloud::StoreError with the same code texts from both.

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
    using CountCallback = std::function<void(const qint64*, const cloud::StoreError*)>;

    virtual ~DocumentBackend() = default;

    virtual cloud::Document get(const QString& path, const cloud::Actor& actor) = 0;
    // All or nothing, at most 500 writes.
    virtual void commit(const QList<cloud::Write>& writes, const cloud::Actor& actor) = 0;
    // Creates a document under a new automatic id; gives the id.
    virtual QString add(const QString& collection, const QVariantMap& data, const cloud::Actor& actor);
    virtual QList<cloud::Document> query(const cloud::Query& q, const cloud::Actor& actor) = 0;
    virtual qint64 count(const cloud::Query& q, const cloud::Actor& actor) = 0;
    virtual double sum(const cloud::Query& q, const QString& field, const cloud::Actor& actor) = 0;

    // Callbacks run on a thread of the back end: first with the current
    // state, then after every change; after an error, never again.
    virtual cloud::ListenerId listenDocument(const QString& path, const cloud::Actor& actor,
                                             DocumentCallback callback) = 0;
    // A first result asked for in parts may still come whole (the hosted
    // service's client gives it whole).
    virtual cloud::ListenerId listenQuery(const cloud::Query& q, const cloud::Actor& actor, QueryCallback callback,
                                          cloud::FirstResult first = cloud::FirstResult::Whole) = 0;
    // The number of documents the query finds, first and after every change
    // of it. Unless the back end counts by itself: the size of the query's
    // live result.
    virtual cloud::ListenerId listenCount(const cloud::Query& q, const cloud::Actor& actor, CountCallback callback);
    // No callback of the listener runs after this returns.
    virtual void removeListener(cloud::ListenerId id) = 0;
};

std::unique_ptr<DocumentBackend> makeLocalDocumentBackend(std::shared_ptr<cloud::LocalCloud> cloud);
// The client carries the sign-in; the actor of each call is not sent.
std::unique_ptr<DocumentBackend> makeHostedDocumentBackend(std::shared_ptr<hosted::FirestoreClient> client);
