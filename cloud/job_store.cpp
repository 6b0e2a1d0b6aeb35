/*
 * Builds the batch and paging helpers on the virtual get, commit and query, and adds an adapter
 * that passes those calls to a DocumentStore as the server actor. The chunked helpers slice their
 * input and go through the virtual getAll and commit, so a store that overrides getAll with a
 * batch read also speeds up getInChunks.
 */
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
constexpr qsizetype kMaxWrites = 500;
} // namespace

QList<Document> JobStore::getInChunks(const QStringList& paths)
{
    QList<Document> out;
    for (qsizetype i = 0; i < paths.size(); i += kMaxWrites) out.append(getAll(paths.mid(i, kMaxWrites)));
    return out;
}

// An error thrown by one commit leaves the earlier chunks written and the later ones untried: 1200
// writes go in chunks starting at 0, 500 and 1000, and a failure in the second keeps the first
// 500.
void JobStore::commitInChunks(const QList<Write>& writes)
{
    for (qsizetype i = 0; i < writes.size(); i += kMaxWrites) commit(writes.mid(i, kMaxWrites));
}

QList<Document> JobStore::queryAll(Query q)
{
    constexpr int kPage = 1000;
    QList<Document> out;
    q.limit = kPage;
    q.startAfter.reset();
    for (;;) {
        const QList<Document> page = query(q);
        out.append(page);
        // A short page ends the loop, so 2000 matches take a third, empty query. The test also
        // keeps last() below off an empty page.
        if (page.size() < kPage) return out;
        q.startAfter = Cursor{page.last().path(), page.last().data};
    }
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
    // Borrowed: the store must outlive this adapter.
    DocumentStore& store_;
};

} // namespace

std::unique_ptr<JobStore> makeJobStore(DocumentStore& store) { return std::make_unique<LocalJobStore>(store); }

} // namespace cloud
