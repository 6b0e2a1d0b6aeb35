/*
 * Keeps a per-path cache in front of the database, filled on a document's first read and replaced
 * by put. A put that changes something writes the row, then the index, then the cache entry and
 * the change record, so later reads in the transaction see it. Queries bypass the cache and run
 * against the database, where earlier puts have already landed.
 */
#include "write_transaction.h"

#include "document_query.h"
#include "document_value.h"
#include "index_upkeep.h"
#include "query_plan.h"
#include "sqlite_db.h"

namespace cloud {

WriteTransaction::WriteTransaction(sql::Connection& db, index::NameCache& names, Timestamp commitTime)
    : db_(db),
      names_(names),
      commitTime_(commitTime)
{
    Q_ASSERT(db_.inTransaction());
}

// The reference points into the hash, so the next insertion may invalidate it. A missing document
// is cached as an entry without data, which spares a second lookup.
const WriteTransaction::Current& WriteTransaction::current(const QString& collection, const QString& id)
{
    const QString path = collection + QLatin1Char('/') + id;
    auto it = current_.constFind(path);
    if (it != current_.cend()) return it.value();
    Current c;
    if (auto row = plan::readRow(db_, names_, collection, id)) {
        c.data = std::move(row->data);
        c.bytes = std::move(row->bytes);
        c.updatedUs = row->updatedUs;
    }
    return current_.insert(path, std::move(c)).value();
}

std::optional<QVariantMap> WriteTransaction::read(const QString& collection, const QString& id)
{
    return current(collection, id).data;
}

Document WriteTransaction::document(const QString& collection, const QString& id)
{
    const Current& c = current(collection, id);
    Document doc{collection, id, c.data.has_value(), c.data.value_or(QVariantMap()), std::nullopt};
    if (c.data) doc.updateTime = Timestamp::fromMicroseconds(c.updatedUs);
    return doc;
}

void WriteTransaction::put(const QString& collection, const QString& id, const std::optional<QVariantMap>& after)
{
    Q_ASSERT(db_.inTransaction());
    const Current before = current(collection, id); // a copy: the cache entry changes below
    // Deleting a document that is not there leaves no change record.
    if (!before.data && !after) return;
    QByteArray bytes;
    if (after) {
        bytes = value::encodeFields(*after);
        if (before.data && bytes == before.bytes) return; // nothing changes, not even the update time
    }
    const qint64 cid = names_.ensureCollection(db_, collection);
    const qint64 updatedUs = commitTime_.toMicroseconds();
    if (after) {
        sql::Use q(db_.cached("INSERT OR REPLACE INTO docs(cid, id, data, updated) VALUES(?1, ?2, ?3, ?4)"));
        q->bind(1, cid).bindText(2, id).bind(3, bytes).bind(4, updatedUs).step();
    } else {
        sql::Use q(db_.cached("DELETE FROM docs WHERE cid=?1 AND id=?2"));
        q->bind(1, cid).bindText(2, id).step();
    }
    index::updateIndex(db_, names_, collection, cid, id, before.data, after);

    const QString path = collection + QLatin1Char('/') + id;
    current_.insert(path, Current{after, bytes, after ? updatedUs : 0});
    auto at = changeAt_.constFind(path);
    // Only the first change stores the before value; later ones replace just the after value. A
    // field going 1 to 2 to 3 is recorded as 1 to 3, and a document created and then deleted keeps
    // a record with both sides empty.
    if (at == changeAt_.cend()) {
        changeAt_.insert(path, int(changes_.size()));
        changes_.append(ChangeRecord{collection, id, before.data, after, commitTime_});
    } else {
        changes_[at.value()].after = after;
    }
}

QList<Document> WriteTransaction::query(const Query& q)
{
    const query::Prepared p = query::prepare(q);
    // Without a collection id the index step is skipped, but the query still runs.
    if (const auto cid = names_.collection(db_, p.query.collection))
        index::buildIndexes(db_, names_, *cid, plan::indexableFields(p));
    return plan::runQuery(db_, names_, p);
}

} // namespace cloud
