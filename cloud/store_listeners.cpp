#include "store_listeners.h"

namespace cloud {

namespace {

class DocListener : public HubListener {
public:
    DocListener(CheckedReads& store, QString collection, QString id, Actor actor,
                DocumentStore::DocumentCallback callback)
        : store_(store),
          collection_(std::move(collection)),
          id_(std::move(id)),
          actor_(std::move(actor)),
          callback_(std::move(callback))
    {}

    bool affectedBy(const ChangeRecord& c) const override { return c.id == id_ && c.collection == collection_; }

    bool refresh() override
    {
        Document doc;
        try {
            doc = store_.readChecked(collection_, id_, actor_);
        } catch (const StoreError& e) {
            callback_(nullptr, &e);
            return false;
        }
        const QByteArray print = doc.exists ? query::fingerprint(doc.data) : QByteArray();
        if (!first_ && doc.exists == exists_ && print == print_) return true;
        first_ = false;
        exists_ = doc.exists;
        print_ = print;
        callback_(&doc, nullptr);
        return true;
    }

private:
    CheckedReads& store_;
    QString collection_, id_;
    Actor actor_;
    DocumentStore::DocumentCallback callback_;
    bool first_ = true;
    bool exists_ = false;
    QByteArray print_;
};

class QueryListener : public HubListener {
public:
    QueryListener(CheckedReads& store, query::Prepared prepared, Actor actor, DocumentStore::QueryCallback callback)
        : store_(store),
          prepared_(std::move(prepared)),
          actor_(std::move(actor)),
          callback_(std::move(callback))
    {}

    bool affectedBy(const ChangeRecord& c) const override
    {
        if (c.collection != prepared_.query.collection) return false;
        return (c.before && query::matchesFilters(prepared_, *c.before))
               || (c.after && query::matchesFilters(prepared_, *c.after));
    }

    bool refresh() override
    {
        QuerySnapshot snapshot;
        try {
            snapshot.docs = store_.queryChecked(prepared_, actor_);
        } catch (const StoreError& e) {
            callback_(nullptr, &e);
            return false;
        }
        snapshot.changes = query::diff(last_, snapshot.docs);
        if (!first_ && snapshot.changes.isEmpty()) return true;
        first_ = false;
        last_ = snapshot.docs;
        callback_(&snapshot, nullptr);
        return true;
    }

private:
    CheckedReads& store_;
    query::Prepared prepared_;
    Actor actor_;
    DocumentStore::QueryCallback callback_;
    bool first_ = true;
    QList<Document> last_;
};

} // namespace

std::shared_ptr<HubListener> documentListener(CheckedReads& store, const QString& collection, const QString& id,
                                              const Actor& actor, DocumentStore::DocumentCallback callback)
{
    return std::make_shared<DocListener>(store, collection, id, actor, std::move(callback));
}

std::shared_ptr<HubListener> queryListener(CheckedReads& store, query::Prepared prepared, const Actor& actor,
                                           DocumentStore::QueryCallback callback)
{
    return std::make_shared<QueryListener>(store, std::move(prepared), actor, std::move(callback));
}

} // namespace cloud
