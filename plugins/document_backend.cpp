/*
 * Puts two database back ends behind one interface by forwarding: the local one passes each
 * request and its actor to the embedded store, the hosted one passes requests to its client
 * without the actor. The base class builds add from commit and listenCount from listenQuery; the
 * local back end replaces both with the store's own, the hosted one relies on them. Exceptions and
 * listener ids pass through unchanged. Each back end shares ownership of its target and so keeps
 * it alive.
 */
#include "document_backend.h"

#include "cloud/document_store.h"
#include "cloud/local_cloud.h"
#include "hosted/firestore_client.h"

QString DocumentBackend::add(const QString& collection, const QVariantMap& data, const cloud::Actor& actor)
{
    // The id is made before the write, so it can be returned without reading anything back.
    // Collection "orders" and id "x1" give the path "orders/x1". If commit throws, the caller gets
    // no id.
    const QString id = cloud::DocumentStore::newDocumentId();
    commit({cloud::Write{cloud::WriteKind::Create, collection + QLatin1Char('/') + id, data, false}}, actor);
    return id;
}

// Reduces each snapshot of a live query to its number of documents and reports it when it differs
// from the last one: sizes 3, 3, 4 give two callbacks, 3 and 4. A document edited without entering
// or leaving the result is therefore not reported.
cloud::ListenerId DocumentBackend::listenCount(const cloud::Query& q, const cloud::Actor& actor, CountCallback callback)
{
    // The last count sits behind a shared_ptr because the lambda's captures are const and
    // std::function may be copied; all copies then compare against the same count.
    return listenQuery(q, actor,
                       [callback = std::move(callback), last = std::make_shared<std::optional<qint64>>()](
                           const cloud::QuerySnapshot* snap, const cloud::StoreError* error) {
                           // No snapshot means an error, which is passed on without touching the
                           // last count.
                           if (!snap) return callback(nullptr, error);
                           const qint64 n = snap->docs.size();
                           // An empty optional equals no number, so the first snapshot is reported
                           // even when it holds 0 documents.
                           if (*last == n) return;
                           *last = n;
                           // Points to a local variable: the callback must copy the number if it
                           // needs it after returning.
                           callback(&n, nullptr);
                       });
}

namespace {

class LocalDocumentBackend : public DocumentBackend {
public:
    explicit LocalDocumentBackend(std::shared_ptr<cloud::LocalCloud> cloud) : cloud_(std::move(cloud)) {}

    cloud::Document get(const QString& path, const cloud::Actor& a) override { return store().get(path, a); }
    void commit(const QList<cloud::Write>& writes, const cloud::Actor& a) override { store().commit(writes, a); }
    QString add(const QString& collection, const QVariantMap& data, const cloud::Actor& a) override
    {
        return store().add(collection, data, a);
    }
    QList<cloud::Document> query(const cloud::Query& q, const cloud::Actor& a) override { return store().query(q, a); }
    qint64 count(const cloud::Query& q, const cloud::Actor& a) override { return store().count(q, a); }
    double sum(const cloud::Query& q, const QString& field, const cloud::Actor& a) override
    {
        return store().sum(q, field, a);
    }
    cloud::ListenerId listenDocument(const QString& path, const cloud::Actor& a, DocumentCallback callback) override
    {
        return store().listenDocument(path, a, std::move(callback));
    }
    cloud::ListenerId listenQuery(const cloud::Query& q, const cloud::Actor& a, QueryCallback callback,
                                  cloud::FirstResult first) override
    {
        return store().listenQuery(q, a, std::move(callback), first);
    }
    cloud::ListenerId listenCount(const cloud::Query& q, const cloud::Actor& a, CountCallback callback) override
    {
        return store().listenCount(q, a, std::move(callback));
    }
    // Ids come from the store itself, so a listener must be removed through the back end that gave
    // its id.
    void removeListener(cloud::ListenerId id) override { store().removeListener(id); }

private:
    cloud::DocumentStore& store() { return cloud_->store(); }
    std::shared_ptr<cloud::LocalCloud> cloud_;
};

// Without overrides for add and listenCount, an added document goes out as a commit of one Create
// write, and a count listener runs as a full live query whose documents are only counted.
class HostedDocumentBackend : public DocumentBackend {
public:
    explicit HostedDocumentBackend(std::shared_ptr<hosted::FirestoreClient> client) : client_(std::move(client)) {}

    cloud::Document get(const QString& path, const cloud::Actor&) override { return client_->get(path); }
    void commit(const QList<cloud::Write>& writes, const cloud::Actor&) override { client_->commit(writes); }
    QList<cloud::Document> query(const cloud::Query& q, const cloud::Actor&) override { return client_->query(q); }
    qint64 count(const cloud::Query& q, const cloud::Actor&) override { return client_->count(q); }
    double sum(const cloud::Query& q, const QString& field, const cloud::Actor&) override
    {
        return client_->sum(q, field);
    }
    cloud::ListenerId listenDocument(const QString& path, const cloud::Actor&, DocumentCallback callback) override
    {
        return client_->listenDocument(path, std::move(callback));
    }
    cloud::ListenerId listenQuery(const cloud::Query& q, const cloud::Actor&, QueryCallback callback,
                                  cloud::FirstResult) override
    {
        return client_->listenQuery(q, std::move(callback));
    }
    void removeListener(cloud::ListenerId id) override { client_->removeListener(id); }

private:
    std::shared_ptr<hosted::FirestoreClient> client_;
};

} // namespace

std::unique_ptr<DocumentBackend> makeLocalDocumentBackend(std::shared_ptr<cloud::LocalCloud> cloud)
{
    return std::make_unique<LocalDocumentBackend>(std::move(cloud));
}

std::unique_ptr<DocumentBackend> makeHostedDocumentBackend(std::shared_ptr<hosted::FirestoreClient> client)
{
    return std::make_unique<HostedDocumentBackend>(std::move(client));
}
