#include "write_transaction.h"

#include "document_query.h"
#include "document_value.h"
#include "index_upkeep.h"
#include "query_plan.h"
#include "sqlite_db.h"

namespace cloud {

WriteTransaction::WriteTransaction(sql::Connection& db, index::NameCache& names) : db_(db), names_(names)
{
    Q_ASSERT(db_.inTransaction());
}

std::optional<QVariantMap> WriteTransaction::read(const QString& collection, const QString& id)
{
    const QString path = collection + QLatin1Char('/') + id;
    auto it = current_.constFind(path);
    if (it != current_.cend()) return it.value();
    auto doc = plan::readDocument(db_, names_, collection, id);
    current_.insert(path, doc);
    return doc;
}

void WriteTransaction::put(const QString& collection, const QString& id, const std::optional<QVariantMap>& after)
{
    Q_ASSERT(db_.inTransaction());
    const std::optional<QVariantMap> before = read(collection, id);
    const qint64 cid = names_.ensureCollection(db_, collection);
    if (after) {
        sql::Use q(db_.cached("INSERT OR REPLACE INTO docs(cid, id, data) VALUES(?1, ?2, ?3)"));
        q->bind(1, cid).bindText(2, id).bind(3, value::encodeFields(*after)).step();
    } else if (before) {
        sql::Use q(db_.cached("DELETE FROM docs WHERE cid=?1 AND id=?2"));
        q->bind(1, cid).bindText(2, id).step();
    }
    index::updateIndex(db_, names_, cid, id, before, after);

    const QString path = collection + QLatin1Char('/') + id;
    current_.insert(path, after);
    auto at = changeAt_.constFind(path);
    if (at == changeAt_.cend()) {
        changeAt_.insert(path, int(changes_.size()));
        changes_.append(ChangeRecord{collection, id, before, after});
    } else {
        changes_[at.value()].after = after;
    }
}

QList<Document> WriteTransaction::query(const Query& q)
{
    const query::Prepared p = query::prepare(q);
    if (const auto cid = names_.collection(db_, p.query.collection))
        index::buildIndexes(db_, names_, *cid, plan::indexableFields(p));
    return plan::runQuery(db_, names_, p);
}

} // namespace cloud
