#include "document_store.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <mutex>
#include <sodium.h>
#include <vector>

#include "document_query.h"
#include "document_summaries.h"
#include "document_value.h"
#include "listener_hub.h"
#include "sqlite_db.h"
#include "wal_checkpointer.h"

namespace cloud {

namespace {

// Index hits counted before a filter counts as unselective.
constexpr qint64 kEstimateCap = 1000;

const QString kPermissionMessage = QStringLiteral("Missing or insufficient permissions.");

[[noreturn]] void denied() { throw StoreError(errc::PermissionDenied, kPermissionMessage); }

// Collection and field names as small integers; names are never removed, so
// an entry once seen stays right. A field's index is built on the first
// query that needs it and kept from then on: fields nobody queries cost a
// write nothing.
struct FieldInfo {
    qint64 fid = 0;
    bool indexed = false;
};

class Names {
public:
    // The writer sees its own changes of the index flag; readers keep only
    // fields already indexed, since that never changes back.
    explicit Names(bool cacheUnindexed) : cacheUnindexed_(cacheUnindexed) {}

    std::optional<qint64> collection(sql::Connection& db, const QString& name)
    {
        {
            std::lock_guard lock(mutex_);
            auto it = collections_.constFind(name);
            if (it != collections_.cend()) return it.value();
        }
        sql::Use q(db.cached("SELECT cid FROM collections WHERE name=?1"));
        q->bindText(1, name);
        if (!q->step()) return std::nullopt;
        const qint64 cid = q->integer(0);
        std::lock_guard lock(mutex_);
        collections_.insert(name, cid);
        return cid;
    }

    std::optional<FieldInfo> field(sql::Connection& db, qint64 cid, const QString& name)
    {
        const QString key = QString::number(cid) + QLatin1Char('/') + name;
        {
            std::lock_guard lock(mutex_);
            auto it = fields_.constFind(key);
            if (it != fields_.cend()) return it.value();
        }
        sql::Use q(db.cached("SELECT fid, indexed FROM fields WHERE cid=?1 AND name=?2"));
        q->bind(1, cid).bindText(2, name);
        if (!q->step()) return std::nullopt;
        const FieldInfo info{q->integer(0), q->integer(1) != 0};
        if (info.indexed || cacheUnindexed_) {
            std::lock_guard lock(mutex_);
            fields_.insert(key, info);
        }
        return info;
    }

    // Known to be indexed, without asking the database.
    bool knownIndexed(qint64 cid, const QString& name)
    {
        std::lock_guard lock(mutex_);
        return fields_.value(QString::number(cid) + QLatin1Char('/') + name).indexed;
    }

    // Writer only, inside its transaction.
    qint64 ensureCollection(sql::Connection& db, const QString& name)
    {
        if (auto cid = collection(db, name)) return *cid;
        sql::Use ins(db.cached("INSERT INTO collections(name) VALUES(?1)"));
        ins->bindText(1, name).step();
        return *collection(db, name);
    }

    FieldInfo ensureField(sql::Connection& db, qint64 cid, const QString& name)
    {
        if (auto info = field(db, cid, name)) return *info;
        sql::Use ins(db.cached("INSERT INTO fields(cid, name, indexed) VALUES(?1, ?2, 0)"));
        ins->bind(1, cid).bindText(2, name).step();
        return *field(db, cid, name);
    }

    void setIndexed(qint64 cid, const QString& name, qint64 fid)
    {
        std::lock_guard lock(mutex_);
        fields_.insert(QString::number(cid) + QLatin1Char('/') + name, FieldInfo{fid, true});
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        collections_.clear();
        fields_.clear();
    }

private:
    const bool cacheUnindexed_;
    std::mutex mutex_;
    QHash<QString, qint64> collections_;
    QHash<QString, FieldInfo> fields_;
};

// Writer only, inside its transaction: indexes every document's values of
// the fields (in one pass) and keeps those indexes from then on.
void buildIndexes(sql::Connection& db, Names& names, qint64 cid, const QStringList& fields)
{
    QList<std::pair<QString, qint64>> pending; // field, fid
    for (const QString& field : fields) {
        const FieldInfo info = names.ensureField(db, cid, field);
        if (!info.indexed) pending.append({field, info.fid});
    }
    if (pending.isEmpty()) return;
    sql::Use all(db.cached("SELECT id, data FROM docs WHERE cid=?1"));
    all->bind(1, cid);
    while (all->step()) {
        const QVariantMap data = value::decodeFields(all->blob(1));
        const QByteArray id = all->text(0).toUtf8();
        for (const auto& [field, fid] : pending) {
            const auto it = data.constFind(field);
            if (it == data.cend()) continue;
            const auto key = value::indexKey(it.value());
            if (!key) continue;
            sql::Use ins(db.cached("INSERT OR REPLACE INTO idx(fid, key, id) VALUES(?1, ?2, ?3)"));
            ins->bind(1, fid).bind(2, *key).bindText(3, id).step();
        }
    }
    for (const auto& [field, fid] : pending) {
        sql::Use mark(db.cached("UPDATE fields SET indexed=1 WHERE fid=?1"));
        mark->bind(1, fid).step();
        names.setIndexed(cid, field, fid);
    }
}

// The fields a query reads through an index. An order field only when
// no equality filter can lead: then the matches are few enough to sort, and
// each index costs every write of the collection a page.
QStringList indexableFields(const query::Prepared& p)
{
    QStringList fields;
    bool equality = false;
    for (const Filter& f : p.query.filters) {
        if (f.op == FilterOp::NotIn) continue;
        if (f.op == FilterOp::Equal || f.op == FilterOp::In) equality = true;
        if (!fields.contains(f.field)) fields.append(f.field);
    }
    if (!equality)
        for (const Order& o : p.order)
            if (!fields.contains(o.field)) fields.append(o.field);
    return fields;
}

struct KeyRange {
    QByteArray lo; // inclusive
    QByteArray hi; // exclusive
};

QByteArray successor(const QByteArray& key) { return key + QByteArray(1, '\0'); }

struct AccessPath {
    qint64 fid = 0;
    QList<KeyRange> ranges;
    bool singleKey = false;
    qint64 estimate = 0;
};

std::optional<QVariantMap> readDoc(sql::Connection& db, Names& names, const QString& collection, const QString& id)
{
    const auto cid = names.collection(db, collection);
    if (!cid) return std::nullopt;
    sql::Use q(db.cached("SELECT data FROM docs WHERE cid=?1 AND id=?2"));
    q->bind(1, *cid).bindText(2, id);
    if (!q->step()) return std::nullopt;
    return value::decodeFields(q->blob(0));
}

// Index entries in the ranges, counted up to `cap` (a count that reaches it
// means "at least cap").
qint64 estimate(sql::Connection& db, qint64 fid, const QList<KeyRange>& ranges, qint64 cap)
{
    qint64 total = 0;
    for (const KeyRange& r : ranges) {
        sql::Use q(db.cached("SELECT count(*) FROM (SELECT 1 FROM idx WHERE fid=?1 AND key>=?2 AND key<?3 LIMIT ?4)"));
        q->bind(1, fid).bind(2, r.lo).bind(3, r.hi).bind(4, cap - total);
        if (q->step()) total += q->integer(0);
        if (total >= cap) return cap;
    }
    return total;
}

// Runs a prepared query on one connection, without access checks.
QList<Document> runQuery(sql::Connection& db, Names& names, const query::Prepared& p)
{
    QList<Document> out;
    const QString& collection = p.query.collection;
    const auto cid = names.collection(db, collection);
    if (!cid) return out;
    const qint64 limit = p.query.limit.value_or(std::numeric_limits<qint64>::max());

    // Candidate index paths from the filters.
    QList<AccessPath> paths;
    struct Bounds {
        value::Rank rank;
        QByteArray lo, hi;
        bool empty = false;
    };
    QHash<QString, Bounds> bounds;
    QStringList boundOrder;
    for (const Filter& f : p.query.filters) {
        switch (f.op) {
        case FilterOp::Equal: {
            const auto key = value::indexKey(f.value);
            if (!key) break;
            const auto field = names.field(db, *cid, f.field);
            if (!field) return out; // no document has ever had the field
            if (!field->indexed) break;
            paths.append(AccessPath{field->fid, {KeyRange{*key, successor(*key)}}, true, 0});
            break;
        }
        case FilterOp::In: {
            QList<QByteArray> keys;
            bool indexable = true;
            for (const QVariant& v : f.value.toList()) {
                const auto key = value::indexKey(v);
                if (!key) {
                    indexable = false;
                    break;
                }
                keys.append(*key);
            }
            if (!indexable) break;
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            const auto field = names.field(db, *cid, f.field);
            if (!field) return out;
            if (!field->indexed) break;
            AccessPath path{field->fid, {}, keys.size() == 1, 0};
            for (const QByteArray& key : keys) path.ranges.append(KeyRange{key, successor(key)});
            paths.append(path);
            break;
        }
        case FilterOp::Less:
        case FilterOp::LessOrEqual:
        case FilterOp::Greater:
        case FilterOp::GreaterOrEqual: {
            const auto key = value::indexKey(f.value);
            if (!key) break;
            const value::Rank rank = value::rankOf(f.value);
            auto it = bounds.find(f.field);
            if (it == bounds.end()) {
                it = bounds.insert(f.field, Bounds{rank, value::rankFloor(rank), value::rankCeiling(rank)});
                boundOrder.append(f.field);
            }
            Bounds& b = it.value();
            if (b.rank != rank) {
                b.empty = true; // one field cannot lie in ranges of two kinds
                break;
            }
            // Bounds are inclusive here; every hit is checked exactly later.
            if (f.op == FilterOp::Greater || f.op == FilterOp::GreaterOrEqual)
                b.lo = std::max(b.lo, *key);
            else
                b.hi = std::min(b.hi, successor(*key));
            break;
        }
        case FilterOp::NotIn:
            break;
        }
    }
    for (const QString& field : boundOrder) {
        const Bounds& b = bounds[field];
        if (b.empty || b.lo >= b.hi) return out;
        const auto info = names.field(db, *cid, field);
        if (!info) return out;
        if (info->indexed) paths.append(AccessPath{info->fid, {KeyRange{b.lo, b.hi}}, false, 0});
    }

    // Counting stops at the best so far: only the smallest path matters.
    const AccessPath* best = nullptr;
    for (AccessPath& path : paths) {
        path.estimate = estimate(db, path.fid, path.ranges, best ? best->estimate + 1 : kEstimateCap);
        if (path.estimate == 0) return out;
        if (!best || path.estimate < best->estimate
            || (path.estimate == best->estimate && path.singleKey && !best->singleKey))
            best = &path;
    }

    const bool idOrder = p.order.isEmpty();
    std::optional<FieldInfo> firstOrder;
    if (!idOrder) {
        firstOrder = names.field(db, *cid, p.order.first().field);
        if (!firstOrder) return out; // no document has the field it orders by
    }
    const bool orderScan =
        !idOrder && firstOrder->indexed && (!best || (best->estimate >= kEstimateCap && p.query.limit));

    if (idOrder && (!best || best->singleKey)) {
        // Results come out in id order: resume after the cursor and stop at the limit.
        const QByteArray after = p.hasCursor ? p.cursorId.toUtf8() : QByteArray();
        auto& q = best ? db.cached("SELECT i.id, d.data FROM idx i CROSS JOIN docs d ON d.cid=?1 AND d.id=i.id "
                                   "WHERE i.fid=?2 AND i.key=?3 AND i.id>?4 ORDER BY i.id")
                       : db.cached("SELECT id, data FROM docs WHERE cid=?1 AND id>?4 ORDER BY id");
        sql::Use use(q);
        q.bind(1, *cid).bindText(4, after);
        if (best) q.bind(2, best->fid).bind(3, best->ranges.first().lo);
        while (q.step()) {
            const QString id = q.text(0);
            QVariantMap data = value::decodeFields(q.blob(1));
            if (!query::qualifies(p, id, data)) continue;
            out.append(Document{collection, id, true, std::move(data)});
            if (out.size() >= limit) break;
        }
        return out;
    }

    if (orderScan) {
        // Walk the first order field's index in query order; stop once the
        // limit is reached and the next key can no longer tie.
        const Order& first = p.order.first();
        auto& q = first.descending
                      ? db.cached("SELECT i.id, i.key, d.data FROM idx i CROSS JOIN docs d "
                                  "ON d.cid=?1 AND d.id=i.id WHERE i.fid=?2 ORDER BY i.key DESC, i.id DESC")
                      : db.cached("SELECT i.id, i.key, d.data FROM idx i CROSS JOIN docs d "
                                  "ON d.cid=?1 AND d.id=i.id WHERE i.fid=?2 ORDER BY i.key, i.id");
        sql::Use use(q);
        q.bind(1, *cid).bind(2, firstOrder->fid);
        QByteArray boundary;
        bool full = false;
        while (q.step()) {
            const QByteArray key = q.blob(1);
            if (full && key != boundary) break;
            const QString id = q.text(0);
            QVariantMap data = value::decodeFields(q.blob(2));
            if (!query::qualifies(p, id, data)) continue;
            out.append(Document{collection, id, true, std::move(data)});
            if (!full && out.size() >= limit) {
                full = true;
                boundary = key;
            }
        }
    } else {
        sql::Use q(db.cached("SELECT i.id, d.data FROM idx i CROSS JOIN docs d ON d.cid=?1 AND d.id=i.id "
                             "WHERE i.fid=?2 AND i.key>=?3 AND i.key<?4"));
        if (best) {
            for (const KeyRange& r : best->ranges) {
                q->reset();
                q->bind(1, *cid).bind(2, best->fid).bind(3, r.lo).bind(4, r.hi);
                while (q->step()) {
                    const QString id = q->text(0);
                    QVariantMap data = value::decodeFields(q->blob(1));
                    if (query::qualifies(p, id, data)) out.append(Document{collection, id, true, std::move(data)});
                }
            }
        } else {
            sql::Use all(db.cached("SELECT id, data FROM docs WHERE cid=?1 AND id>?4 ORDER BY id"));
            all->bind(1, *cid).bindText(4, QByteArray());
            while (all->step()) {
                const QString id = all->text(0);
                QVariantMap data = value::decodeFields(all->blob(1));
                if (query::qualifies(p, id, data)) out.append(Document{collection, id, true, std::move(data)});
            }
        }
    }
    std::sort(out.begin(), out.end(), [&](const Document& a, const Document& b) {
        return query::compareInOrder(p, a.id, a.data, b.id, b.data) < 0;
    });
    if (out.size() > limit) out.resize(qsizetype(limit));
    return out;
}

QVariant transformed(const FieldSentinel& s, const QVariant& old, const QVariant& now)
{
    if (s.kind == FieldSentinel::Kind::Increment) return value::incremented(old, s.operand);
    return now;
}

// A value written into a fresh place: its transforms start from nothing.
QVariant fresh(const QVariant& v, const QVariant& now)
{
    if (cloudvalue::isSentinel(v)) return transformed(v.value<FieldSentinel>(), QVariant(), now);
    if (v.typeId() == QMetaType::QVariantMap) {
        QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) it.value() = fresh(it.value(), now);
        return m;
    }
    return v;
}

bool isDelete(const QVariant& v)
{
    return cloudvalue::isSentinel(v) && v.value<FieldSentinel>().kind == FieldSentinel::Kind::Delete;
}

void mergeInto(QVariantMap& doc, const QVariantMap& data, const QVariant& now)
{
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const QVariant& v = it.value();
        if (isDelete(v)) {
            doc.remove(it.key());
        } else if (cloudvalue::isSentinel(v)) {
            doc.insert(it.key(), transformed(v.value<FieldSentinel>(), doc.value(it.key()), now));
        } else if (v.typeId() == QMetaType::QVariantMap && !v.toMap().isEmpty()) {
            const QVariant old = doc.value(it.key());
            QVariantMap sub = old.typeId() == QMetaType::QVariantMap ? old.toMap() : QVariantMap();
            mergeInto(sub, v.toMap(), now);
            doc.insert(it.key(), sub);
        } else {
            doc.insert(it.key(), fresh(v, now));
        }
    }
}

QVariantMap updated(const QVariantMap& before, const QVariantMap& data, const QVariant& now)
{
    QVariantMap doc = before;
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const QVariant& v = it.value();
        if (isDelete(v))
            doc.remove(it.key());
        else if (cloudvalue::isSentinel(v))
            doc.insert(it.key(), transformed(v.value<FieldSentinel>(), before.value(it.key()), now));
        else
            doc.insert(it.key(), fresh(v, now));
    }
    return doc;
}

} // namespace

struct DocumentStore::Impl {
    QString file;

    std::mutex writeMutex;
    std::unique_ptr<sql::Connection> writer;
    std::unique_ptr<WalCheckpointer> checkpointer; // goes before the writer it watches
    Names writerNames{true};                       // may hold names of an uncommitted transaction
    qint64 lastCommitUs = 0;

    std::mutex readersMutex;
    std::vector<std::unique_ptr<sql::Connection>> idleReaders;
    Names readerNames{false}; // committed names only

    std::mutex accessMutex;
    AccessCheck access = isAllowed;

    ListenerHub hub; // last: stops before anything it reads goes away

    class Reader {
    public:
        explicit Reader(Impl& impl, bool transaction = true) : impl_(impl), transaction_(transaction)
        {
            {
                std::lock_guard lock(impl_.readersMutex);
                if (!impl_.idleReaders.empty()) {
                    conn_ = std::move(impl_.idleReaders.back());
                    impl_.idleReaders.pop_back();
                }
            }
            if (!conn_) {
                conn_ = std::make_unique<sql::Connection>(impl_.file, false);
                conn_->exec("PRAGMA query_only=1; PRAGMA cache_size=-8192; PRAGMA temp_store=MEMORY;");
            }
            if (transaction_) conn_->exec("BEGIN");
        }
        ~Reader()
        {
            try {
                if (transaction_) conn_->exec("COMMIT");
            } catch (...) {
                return; // a connection in an unknown state is not reused
            }
            std::lock_guard lock(impl_.readersMutex);
            impl_.idleReaders.push_back(std::move(conn_));
        }
        sql::Connection& db() { return *conn_; }

    private:
        Impl& impl_;
        const bool transaction_;
        std::unique_ptr<sql::Connection> conn_;
    };

    AccessCheck accessCheck()
    {
        std::lock_guard lock(accessMutex);
        return access;
    }

    static DocumentLookup lookupOn(sql::Connection& db, Names& names)
    {
        return [&db, &names](const QString& path) -> std::optional<QVariantMap> {
            try {
                const auto [collection, id] = query::splitPath(path);
                return readDoc(db, names, collection, id);
            } catch (const StoreError&) {
                return std::nullopt;
            }
        };
    }

    void checkRead(const Actor& actor, Access access, const Document& doc, const AccessCheck& check,
                   const DocumentLookup& lookup)
    {
        if (actor.rulesOff) return;
        RuleRequest r;
        r.caller = actor.caller;
        r.access = access;
        r.collection = doc.collection;
        r.id = doc.id;
        r.before = doc.exists ? &doc.data : nullptr;
        if (!check(r, lookup)) denied();
    }

    Document readChecked(const QString& collection, const QString& id, const Actor& actor)
    {
        Reader reader(*this);
        Document doc{collection, id, false, {}};
        if (auto data = readDoc(reader.db(), readerNames, collection, id)) {
            doc.exists = true;
            doc.data = std::move(*data);
        }
        if (!actor.rulesOff) checkRead(actor, Access::Get, doc, accessCheck(), lookupOn(reader.db(), readerNames));
        return doc;
    }

    // Builds the indexes a query needs before its read begins (a read that
    // began earlier would not see them).
    void ensureIndexes(const query::Prepared& p)
    {
        const QStringList fields = indexableFields(p);
        if (fields.isEmpty()) return;
        QStringList missing;
        {
            Reader reader(*this, false);
            const auto cid = readerNames.collection(reader.db(), p.query.collection);
            if (!cid) return;
            for (const QString& f : fields) {
                if (readerNames.knownIndexed(*cid, f)) continue;
                const auto info = readerNames.field(reader.db(), *cid, f);
                if (!info || !info->indexed) missing.append(f);
            }
        }
        if (missing.isEmpty()) return;
        std::lock_guard lock(writeMutex);
        try {
            sql::Transaction tx(*writer, true);
            const auto cid = writerNames.collection(*writer, p.query.collection);
            if (!cid) return;
            buildIndexes(*writer, writerNames, *cid, missing);
            tx.commit();
        } catch (...) {
            writerNames.clear();
            throw;
        }
    }

    QList<Document> queryChecked(const query::Prepared& p, const Actor& actor)
    {
        ensureIndexes(p);
        Reader reader(*this);
        QList<Document> docs = runQuery(reader.db(), readerNames, p);
        if (!actor.rulesOff) {
            const AccessCheck check = accessCheck();
            const DocumentLookup lookup = lookupOn(reader.db(), readerNames);
            for (const Document& doc : docs) checkRead(actor, Access::List, doc, check, lookup);
        }
        return docs;
    }

    CloudTimestamp commitTime()
    {
        qint64 us = CloudTimestamp::now().toMicroseconds();
        if (us <= lastCommitUs) us = lastCommitUs + 1; // one batch, one distinct time
        lastCommitUs = us;
        return CloudTimestamp::fromMicroseconds(us);
    }

    // One write transaction: the documents as they stand in it, the changes
    // made so far and the upkeep of the index.
    class Txn : public summaries::WriteContext {
    public:
        Txn(Impl& impl) : impl_(impl), db_(*impl.writer) {}

        sql::Connection& db() override { return db_; }

        std::optional<QVariantMap> read(const QString& collection, const QString& id) override
        {
            const QString path = collection + QLatin1Char('/') + id;
            auto it = current_.constFind(path);
            if (it != current_.cend()) return it.value();
            auto doc = readDoc(db_, impl_.writerNames, collection, id);
            current_.insert(path, doc);
            return doc;
        }

        void put(const QString& collection, const QString& id, const std::optional<QVariantMap>& after) override
        {
            const std::optional<QVariantMap> before = read(collection, id);
            const qint64 cid = impl_.writerNames.ensureCollection(db_, collection);
            if (after) {
                sql::Use q(db_.cached("INSERT OR REPLACE INTO docs(cid, id, data) VALUES(?1, ?2, ?3)"));
                q->bind(1, cid).bindText(2, id).bind(3, value::encodeFields(*after)).step();
            } else if (before) {
                sql::Use q(db_.cached("DELETE FROM docs WHERE cid=?1 AND id=?2"));
                q->bind(1, cid).bindText(2, id).step();
            }
            reindex(cid, id, before, after);

            const QString path = collection + QLatin1Char('/') + id;
            current_.insert(path, after);
            auto at = changeAt_.constFind(path);
            if (at == changeAt_.cend()) {
                changeAt_.insert(path, changes_.size());
                changes_.append(ChangeRecord{collection, id, before, after});
            } else {
                changes_[at.value()].after = after;
            }
        }

        void forEachLineOfCompany(const QString& companyId,
                                  const std::function<void(const QString&, const QVariantMap&)>& fn) override
        {
            Query q;
            q.collection = summaries::kLines;
            q.filters.append(Filter{QStringLiteral("uid"), FilterOp::Equal, companyId});
            // Pages keep memory bounded on large companies.
            query::Prepared p = query::prepare(q);
            p.query.limit = 1000;
            indexFor(p);
            for (;;) {
                const QList<Document> page = runQuery(db_, impl_.writerNames, p);
                for (const Document& doc : page) fn(doc.id, doc.data);
                if (page.size() < 1000) break;
                // Id order: resume after the last id of the page.
                p.hasCursor = true;
                p.cursorId = page.last().id;
            }
        }

        QStringList summaryIdsOfCompany(const QString& companyId) override
        {
            Query q;
            q.collection = summaries::kSummaries;
            q.filters.append(Filter{QStringLiteral("uid"), FilterOp::Equal, companyId});
            const query::Prepared p = query::prepare(q);
            indexFor(p);
            QStringList ids;
            for (const Document& doc : runQuery(db_, impl_.writerNames, p)) ids.append(doc.id);
            return ids;
        }

        void indexFor(const query::Prepared& p)
        {
            const auto cid = impl_.writerNames.collection(db_, p.query.collection);
            if (!cid) return;
            buildIndexes(db_, impl_.writerNames, *cid, indexableFields(p));
        }

        QList<summaries::LineChange> lineChanges() const
        {
            QList<summaries::LineChange> out;
            for (const ChangeRecord& c : changes_)
                if (c.collection == summaries::kLines) out.append(summaries::LineChange{c.id, c.before, c.after});
            return out;
        }

        QList<ChangeRecord> takeChanges() { return std::move(changes_); }

    private:
        void reindex(qint64 cid, const QString& id, const std::optional<QVariantMap>& before,
                     const std::optional<QVariantMap>& after)
        {
            static const QVariantMap none;
            const QVariantMap& oldFields = before ? *before : none;
            const QVariantMap& newFields = after ? *after : none;
            const QByteArray idText = id.toUtf8();
            for (auto it = oldFields.cbegin(); it != oldFields.cend(); ++it) {
                const auto oldKey = value::indexKey(it.value());
                if (!oldKey) continue;
                const auto n = newFields.constFind(it.key());
                const auto newKey = n == newFields.cend() ? std::nullopt : value::indexKey(n.value());
                if (newKey && *newKey == *oldKey) continue;
                const FieldInfo field = impl_.writerNames.ensureField(db_, cid, it.key());
                if (!field.indexed) continue;
                sql::Use del(db_.cached("DELETE FROM idx WHERE fid=?1 AND key=?2 AND id=?3"));
                del->bind(1, field.fid).bind(2, *oldKey).bindText(3, idText).step();
            }
            for (auto it = newFields.cbegin(); it != newFields.cend(); ++it) {
                // Every field gets its name row, so that a later index knows it.
                const FieldInfo field = impl_.writerNames.ensureField(db_, cid, it.key());
                if (!field.indexed) continue;
                const auto newKey = value::indexKey(it.value());
                if (!newKey) continue;
                const auto o = oldFields.constFind(it.key());
                const auto oldKey = o == oldFields.cend() ? std::nullopt : value::indexKey(o.value());
                if (oldKey && *oldKey == *newKey) continue;
                sql::Use ins(db_.cached("INSERT OR REPLACE INTO idx(fid, key, id) VALUES(?1, ?2, ?3)"));
                ins->bind(1, field.fid).bind(2, *newKey).bindText(3, idText).step();
            }
        }

        Impl& impl_;
        sql::Connection& db_;
        QHash<QString, std::optional<QVariantMap>> current_;
        QList<ChangeRecord> changes_;
        QHash<QString, int> changeAt_;
    };

    // Runs fn inside one write transaction; commits, then tells the listeners.
    template <typename Fn> void writeTransaction(Fn&& fn)
    {
        std::lock_guard lock(writeMutex);
        try {
            sql::Transaction tx(*writer, true);
            Txn txn(*this);
            fn(txn);
            summaries::follow(txn, txn.lineChanges());
            tx.commit();
            hub.publish(txn.takeChanges());
        } catch (...) {
            writerNames.clear(); // it may name rows that were rolled back
            throw;
        }
    }
};

namespace {

struct PreparedWrite {
    WriteKind kind;
    QString collection;
    QString id;
    QVariantMap data;
    bool merge;
};

PreparedWrite prepareWrite(const Write& w)
{
    auto [collection, id] = query::splitPath(w.path);
    value::SentinelUse use = value::SentinelUse::NoDelete;
    if (w.kind == WriteKind::Update) use = value::SentinelUse::DeleteTopLevel;
    if (w.kind == WriteKind::Set && w.merge) use = value::SentinelUse::DeleteAnywhere;
    QVariantMap data = w.kind == WriteKind::Delete ? QVariantMap() : value::normalizeFields(w.data, use);
    return PreparedWrite{w.kind, collection, id, std::move(data), w.kind == WriteKind::Set && w.merge};
}

class DocListener : public HubListener {
public:
    DocListener(DocumentStore::Impl& store, QString collection, QString id, Actor actor,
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
    DocumentStore::Impl& store_;
    QString collection_, id_;
    Actor actor_;
    DocumentStore::DocumentCallback callback_;
    bool first_ = true;
    bool exists_ = false;
    QByteArray print_;
};

class QueryListener : public HubListener {
public:
    QueryListener(DocumentStore::Impl& store, query::Prepared prepared, Actor actor,
                  DocumentStore::QueryCallback callback)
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
    DocumentStore::Impl& store_;
    query::Prepared prepared_;
    Actor actor_;
    DocumentStore::QueryCallback callback_;
    bool first_ = true;
    QList<Document> last_;
};

} // namespace

std::unique_ptr<DocumentStore> DocumentStore::open(const QString& file, QString* error)
{
    try {
        auto impl = std::make_unique<Impl>();
        impl->file = file;
        impl->writer = std::make_unique<sql::Connection>(file, false);
        sql::Connection& db = *impl->writer;
        // WAL with a full sync on every commit: durable when commit returns.
        // Checkpoints run on a thread of their own (see WalCheckpointer); a
        // small page cache measured fastest for commits.
        db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA temp_store=MEMORY;"
                "PRAGMA cache_size=-4000;");
        db.exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                "INSERT OR IGNORE INTO meta(key, value) VALUES('schema', 1);"
                "CREATE TABLE IF NOT EXISTS collections(cid INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
                "CREATE TABLE IF NOT EXISTS fields(fid INTEGER PRIMARY KEY, cid INTEGER NOT NULL, name TEXT NOT NULL,"
                " indexed INTEGER NOT NULL DEFAULT 0, UNIQUE(cid, name));"
                "CREATE TABLE IF NOT EXISTS docs(cid INTEGER NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL,"
                " PRIMARY KEY(cid, id)) WITHOUT ROWID;"
                "CREATE TABLE IF NOT EXISTS idx(fid INTEGER NOT NULL, key BLOB NOT NULL, id TEXT NOT NULL,"
                " PRIMARY KEY(fid, key, id)) WITHOUT ROWID;");
        {
            // Stores made before indexes were built on demand index every field.
            bool hasFlag = false;
            sql::Use cols(db.cached("SELECT name FROM pragma_table_info('fields')"));
            while (cols->step()) hasFlag |= cols->text(0) == QLatin1String("indexed");
            if (!hasFlag) db.exec("ALTER TABLE fields ADD COLUMN indexed INTEGER NOT NULL DEFAULT 1");
        }
        summaries::createTables(db);
        impl->checkpointer = std::make_unique<WalCheckpointer>(file, db.handle());
        return std::unique_ptr<DocumentStore>(new DocumentStore(std::move(impl)));
    } catch (const StoreError& e) {
        if (error) *error = e.message();
        return nullptr;
    }
}

DocumentStore::DocumentStore(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

DocumentStore::~DocumentStore() = default;

const QString& DocumentStore::file() const { return d->file; }

QString DocumentStore::newDocumentId()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static const bool ready = sodium_init() >= 0;
    Q_UNUSED(ready);
    // One draw of random bytes per id; bytes of 248 and above are dropped so
    // that every letter is equally likely (248 = 4 * 62).
    QString id;
    id.reserve(20);
    unsigned char bytes[48];
    while (id.size() < 20) {
        randombytes_buf(bytes, sizeof bytes);
        for (unsigned char b : bytes) {
            if (b >= 248) continue;
            id.append(QLatin1Char(alphabet[b % 62]));
            if (id.size() == 20) break;
        }
    }
    return id;
}

Document DocumentStore::get(const QString& path, const Actor& actor)
{
    const auto [collection, id] = query::splitPath(path);
    return d->readChecked(collection, id, actor);
}

void DocumentStore::commit(const QList<Write>& writes, const Actor& actor)
{
    if (writes.size() > kMaxBatchWrites)
        throw StoreError(errc::InvalidArgument, QStringLiteral("a write batch holds at most %1 writes, this one %2")
                                                    .arg(kMaxBatchWrites)
                                                    .arg(writes.size()));
    QList<PreparedWrite> prepared;
    prepared.reserve(writes.size());
    for (const Write& w : writes) prepared.append(prepareWrite(w));
    if (prepared.isEmpty()) return;

    d->writeTransaction([&](Impl::Txn& txn) {
        const QVariant now = QVariant::fromValue(d->commitTime());
        const AccessCheck check = actor.rulesOff ? AccessCheck() : d->accessCheck();
        const DocumentLookup lookup = [&txn](const QString& path) -> std::optional<QVariantMap> {
            try {
                const auto [collection, id] = query::splitPath(path);
                return txn.read(collection, id);
            } catch (const StoreError&) {
                return std::nullopt;
            }
        };
        for (const PreparedWrite& w : prepared) {
            const std::optional<QVariantMap> before = txn.read(w.collection, w.id);
            std::optional<QVariantMap> after;
            switch (w.kind) {
            case WriteKind::Create:
                if (before)
                    throw StoreError(errc::AlreadyExists,
                                     QStringLiteral("Document already exists: %1/%2").arg(w.collection, w.id));
                after = fresh(w.data, now).toMap();
                break;
            case WriteKind::Set:
                if (w.merge) {
                    QVariantMap doc = before.value_or(QVariantMap());
                    mergeInto(doc, w.data, now);
                    after = doc;
                } else {
                    after = fresh(w.data, now).toMap();
                }
                break;
            case WriteKind::Update:
                if (!before)
                    throw StoreError(errc::NotFound,
                                     QStringLiteral("No document to update: %1/%2").arg(w.collection, w.id));
                after = updated(*before, w.data, now);
                break;
            case WriteKind::Delete:
                break;
            }
            if (check) {
                RuleRequest r;
                r.caller = actor.caller;
                r.access =
                    before ? (after ? Access::Update : Access::Delete) : (after ? Access::Create : Access::Delete);
                r.collection = w.collection;
                r.id = w.id;
                r.before = before ? &*before : nullptr;
                r.after = after ? &*after : nullptr;
                if (!check(r, lookup)) denied();
            }
            txn.put(w.collection, w.id, after);
        }
    });
}

void DocumentStore::set(const QString& path, const QVariantMap& data, const Actor& actor, bool merge)
{
    commit({Write{WriteKind::Set, path, data, merge}}, actor);
}

void DocumentStore::update(const QString& path, const QVariantMap& data, const Actor& actor)
{
    commit({Write{WriteKind::Update, path, data, false}}, actor);
}

void DocumentStore::create(const QString& path, const QVariantMap& data, const Actor& actor)
{
    commit({Write{WriteKind::Create, path, data, false}}, actor);
}

void DocumentStore::remove(const QString& path, const Actor& actor)
{
    commit({Write{WriteKind::Delete, path, {}, false}}, actor);
}

QString DocumentStore::add(const QString& collection, const QVariantMap& data, const Actor& actor)
{
    query::checkCollectionName(collection);
    const QString id = newDocumentId();
    create(collection + QLatin1Char('/') + id, data, actor);
    return id;
}

QList<Document> DocumentStore::query(const Query& q, const Actor& actor)
{
    return d->queryChecked(query::prepare(q), actor);
}

qint64 DocumentStore::count(const Query& q, const Actor& actor)
{
    return d->queryChecked(query::prepare(q), actor).size();
}

double DocumentStore::sum(const Query& q, const QString& field, const Actor& actor)
{
    if (field.isEmpty()) throw StoreError(errc::InvalidArgument, QStringLiteral("sum of an empty field name"));
    double total = 0;
    for (const Document& doc : d->queryChecked(query::prepare(q), actor)) {
        const QVariant v = doc.data.value(field);
        if (value::rankOf(v) == value::Rank::Number) total += v.toDouble();
    }
    return total;
}

ListenerId DocumentStore::listenDocument(const QString& path, const Actor& actor, DocumentCallback callback)
{
    const auto [collection, id] = query::splitPath(path);
    return d->hub.add(std::make_shared<DocListener>(*d, collection, id, actor, std::move(callback)));
}

ListenerId DocumentStore::listenQuery(const Query& q, const Actor& actor, QueryCallback callback)
{
    return d->hub.add(std::make_shared<QueryListener>(*d, query::prepare(q), actor, std::move(callback)));
}

void DocumentStore::removeListener(ListenerId id) { d->hub.remove(id); }

void DocumentStore::waitForListeners() { d->hub.drain(); }

DocumentStore::RebuildResult DocumentStore::rebuildSummaries(const QString& companyId)
{
    RebuildResult result;
    d->writeTransaction([&](Impl::Txn& txn) {
        const auto counts = summaries::rebuild(txn, companyId);
        result.scanned = counts.scanned;
        result.summaries = counts.summaries;
    });
    return result;
}

void DocumentStore::setAccessCheck(AccessCheck check)
{
    std::lock_guard lock(d->accessMutex);
    d->access = check ? std::move(check) : AccessCheck(isAllowed);
}

} // namespace cloud
