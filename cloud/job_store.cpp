#include "job_store.h"

#include "document_store.h"

namespace cloud {

QList<Document> JobStore::getAll(const QStringList& paths)
{
    QList<Document> out;
    for (const QString& path : paths) out.append(get(path));
    return out;
}

void JobStore::update(const QString& path, const QVariantMap& fields)
{
    commit({Write{WriteKind::Update, path, fields, false}});
}

namespace {

class LocalJobStore : public JobStore {
public:
    explicit LocalJobStore(DocumentStore& store) : store_(store) {}

    Document get(const QString& path) override { return store_.get(path, Actor::server()); }
    void commit(const QList<Write>& writes) override { store_.commit(writes, Actor::server()); }
    QList<Document> query(const Query& q) override { return store_.query(q, Actor::server()); }
    qint64 count(const Query& q) override { return store_.count(q, Actor::server()); }
    ListenerId listenQuery(const Query& q, QueryCallback callback) override
    {
        return store_.listenQuery(q, Actor::server(), std::move(callback));
    }
    void removeListener(ListenerId id) override { store_.removeListener(id); }
    std::optional<summaries::RebuildCounts> rebuildStep(const QString& companyId) override
    {
        return summaries::rebuildStep(store_, companyId);
    }

private:
    DocumentStore& store_;
};

} // namespace

std::unique_ptr<JobStore> makeJobStore(DocumentStore& store) { return std::make_unique<LocalJobStore>(store); }

} // namespace cloud
