#include "document_backend.h"

#include "cloud/document_store.h"
#include "cloud/local_cloud.h"
#include "hosted/firestore_client.h"

QString DocumentBackend::add(const QString& collection, const QVariantMap& data)
{
    const QString id = cloud::DocumentStore::newDocumentId();
    commit({cloud::Write{cloud::WriteKind::Create, collection + QLatin1Char('/') + id, data, false}});
    return id;
}

namespace {

class LocalDocumentBackend : public DocumentBackend {
public:
    LocalDocumentBackend(std::shared_ptr<cloud::LocalCloud> cloud, std::function<cloud::Actor()> actor)
        : cloud_(std::move(cloud)),
          actor_(std::move(actor))
    {}

    cloud::Document get(const QString& path) override { return store().get(path, actor_()); }
    void commit(const QList<cloud::Write>& writes) override { store().commit(writes, actor_()); }
    QString add(const QString& collection, const QVariantMap& data) override
    {
        return store().add(collection, data, actor_());
    }
    QList<cloud::Document> query(const cloud::Query& q) override { return store().query(q, actor_()); }
    qint64 count(const cloud::Query& q) override { return store().count(q, actor_()); }
    double sum(const cloud::Query& q, const QString& field) override { return store().sum(q, field, actor_()); }
    cloud::ListenerId listenDocument(const QString& path, DocumentCallback callback) override
    {
        return store().listenDocument(path, actor_(), std::move(callback));
    }
    cloud::ListenerId listenQuery(const cloud::Query& q, QueryCallback callback) override
    {
        return store().listenQuery(q, actor_(), std::move(callback));
    }
    void removeListener(cloud::ListenerId id) override { store().removeListener(id); }
    void settleListeners() override { store().waitForListeners(); }

private:
    cloud::DocumentStore& store() { return cloud_->store(); }
    std::shared_ptr<cloud::LocalCloud> cloud_;
    std::function<cloud::Actor()> actor_;
};

class HostedDocumentBackend : public DocumentBackend {
public:
    explicit HostedDocumentBackend(std::shared_ptr<hosted::FirestoreClient> client) : client_(std::move(client)) {}

    cloud::Document get(const QString& path) override { return client_->get(path); }
    void commit(const QList<cloud::Write>& writes) override { client_->commit(writes); }
    QList<cloud::Document> query(const cloud::Query& q) override { return client_->query(q); }
    qint64 count(const cloud::Query& q) override { return client_->count(q); }
    double sum(const cloud::Query& q, const QString& field) override { return client_->sum(q, field); }
    cloud::ListenerId listenDocument(const QString& path, DocumentCallback callback) override
    {
        return client_->listenDocument(path, std::move(callback));
    }
    cloud::ListenerId listenQuery(const cloud::Query& q, QueryCallback callback) override
    {
        return client_->listenQuery(q, std::move(callback));
    }
    void removeListener(cloud::ListenerId id) override { client_->removeListener(id); }

private:
    std::shared_ptr<hosted::FirestoreClient> client_;
};

} // namespace

std::unique_ptr<DocumentBackend> makeLocalDocumentBackend(std::shared_ptr<cloud::LocalCloud> cloud,
                                                          std::function<cloud::Actor()> actor)
{
    return std::make_unique<LocalDocumentBackend>(std::move(cloud), std::move(actor));
}

std::unique_ptr<DocumentBackend> makeHostedDocumentBackend(std::shared_ptr<hosted::FirestoreClient> client)
{
    return std::make_unique<HostedDocumentBackend>(std::move(client));
}
