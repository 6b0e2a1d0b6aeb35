/*
 * Keeps the `idx` table in step with the documents and fills it for fields that were not indexed
 * from the start. A write passes the document's old and new state to updateIndex, which compares
 * index keys and touches only rows whose key changed. Existing documents are indexed either in one
 * pass by buildIndexes or in resumable pieces by buildIndexChunk. All of them get ids and index
 * state through NameCache, and expect to run inside the caller's write transaction, so documents,
 * index rows and state marks commit together.
 */
#include "index_upkeep.h"

#include <QElapsedTimer>
#include <QList>
#include <utility>

#include "document_value.h"
#include "index_builder.h"
#include "sqlite_db.h"

namespace cloud::index {

namespace {
const QChar kCompositeMark(0x1F);
}

// The fields uid and tarih give the mark followed by "uid,tarih". keyOf splits the name at the
// commas again, so a field name holding a comma cannot be part of a composite.
QString compositeName(const QStringList& fields) { return kCompositeMark + fields.join(QLatin1Char(',')); }

bool isCompositeName(const QString& name) { return name.startsWith(kCompositeMark); }

// The bytes 61 00 62 become 61 00 FF 62 00 01. Since a 00 inside a part is followed by FF and the
// end by 00 01, the end cannot be mistaken for content.
void appendCompositePart(QByteArray& key, const QByteArray& part)
{
    // 00 becomes 00 FF and the part ends with 00 01: a shorter part sorts
    // before a longer one it begins, and a byte before any other.
    for (const char c : part) {
        key.append(c);
        if (c == '\0') key.append('\xFF');
    }
    key.append('\0').append('\x01');
}

// The parts follow the order of `fields`, so the same fields in another order make a different key
// and need an index of their own.
std::optional<QByteArray> compositeKey(const QVariantMap& data, const QStringList& fields)
{
    QByteArray key;
    for (const QString& field : fields) {
        const auto it = data.constFind(field);
        if (it == data.cend()) return std::nullopt;
        const auto part = value::indexKey(it.value());
        if (!part) return std::nullopt;
        appendCompositePart(key, *part);
    }
    return key;
}

std::optional<QByteArray> keyOf(const QVariantMap& data, const QString& name)
{
    if (isCompositeName(name)) return compositeKey(data, name.mid(1).split(QLatin1Char(',')));
    const auto it = data.constFind(name);
    if (it == data.cend()) return std::nullopt;
    return value::indexKey(it.value());
}

// The id is written in digits, so the first slash ends it and a slash in the field name causes no
// clash: collection 7 and field "a/b" give "7/a/b".
QString NameCache::fieldKey(qint64 cid, const QString& name) { return QString::number(cid) + QLatin1Char('/') + name; }

// The mutex is not held during the query; two threads may both ask and then store the same id. A
// missing name is not cached, so a collection created later is found.
std::optional<qint64> NameCache::collection(sql::Connection& db, const QString& name)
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

std::optional<FieldInfo> NameCache::field(sql::Connection& db, qint64 cid, const QString& name)
{
    const QString key = fieldKey(cid, name);
    {
        std::lock_guard lock(mutex_);
        auto it = fields_.constFind(key);
        if (it != fields_.cend()) return it.value();
    }
    sql::Use q(db.cached("SELECT fid, indexed FROM fields WHERE cid=?1 AND name=?2"));
    q->bind(1, cid).bindText(2, name);
    if (!q->step()) return std::nullopt;
    const qint64 state = q->integer(1);
    const FieldInfo info{q->integer(0), state == 1, state == kIndexBuilding};
    // A cache that skips unindexed fields asks the database again each time, and so notices when
    // the writer completes the index.
    if (info.indexed || cacheUnindexed_) {
        std::lock_guard lock(mutex_);
        fields_.insert(key, info);
    }
    return info;
}

// False can also mean that this cache has not met the field yet: a missing entry yields a default
// FieldInfo, whose `indexed` is false.
bool NameCache::knownIndexed(qint64 cid, const QString& name)
{
    std::lock_guard lock(mutex_);
    return fields_.value(fieldKey(cid, name)).indexed;
}

qint64 NameCache::ensureCollection(sql::Connection& db, const QString& name)
{
    Q_ASSERT(db.inTransaction());
    if (auto cid = collection(db, name)) return *cid;
    sql::Use ins(db.cached("INSERT INTO collections(name) VALUES(?1)"));
    ins->bindText(1, name).step();
    // Looked up again to read the id the insert gave and to cache it.
    return *collection(db, name);
}

FieldInfo NameCache::ensureField(sql::Connection& db, qint64 cid, const QString& name)
{
    Q_ASSERT(db.inTransaction());
    if (auto info = field(db, cid, name)) return *info;
    sql::Use ins(db.cached("INSERT INTO fields(cid, name, indexed) VALUES(?1, ?2, 0)"));
    ins->bind(1, cid).bindText(2, name).step();
    return *field(db, cid, name);
}

void NameCache::setIndexed(qint64 cid, const QString& name, qint64 fid)
{
    std::lock_guard lock(mutex_);
    // Replaces an entry cached as unindexed or building; without this the writer would go on
    // seeing the old state.
    fields_.insert(fieldKey(cid, name), FieldInfo{fid, true});
}

void NameCache::setBuilding(qint64 cid, const QString& name, qint64 fid)
{
    std::lock_guard lock(mutex_);
    if (cacheUnindexed_) fields_.insert(fieldKey(cid, name), FieldInfo{fid, false, true});
}

void NameCache::clear()
{
    std::lock_guard lock(mutex_);
    collections_.clear();
    fields_.clear();
}

// Each document is decoded once for all pending fields. Rows that a background build already wrote
// are replaced by equal ones, so taking over a half-built index is harmless.
void buildIndexes(sql::Connection& db, NameCache& names, qint64 cid, const QStringList& fields)
{
    Q_ASSERT(db.inTransaction());
    QList<std::pair<QString, qint64>> pending; // field, fid
    for (const QString& field : fields) {
        const FieldInfo info = names.ensureField(db, cid, field);
        if (!info.indexed) pending.append({field, info.fid}); // one being built is completed here
    }
    if (pending.isEmpty()) return;
    sql::Use all(db.cached("SELECT id, data FROM docs WHERE cid=?1"));
    all->bind(1, cid);
    while (all->step()) {
        const QVariantMap data = value::decodeFields(all->blob(1));
        const QByteArray id = all->text(0).toUtf8();
        for (const auto& [field, fid] : pending) {
            const auto key = keyOf(data, field);
            if (!key) continue;
            sql::Use ins(db.cached("INSERT OR REPLACE INTO idx(fid, key, id) VALUES(?1, ?2, ?3)"));
            ins->bind(1, fid).bind(2, *key).bindText(3, id).step();
        }
    }
    // Marked only after the whole pass, in the same transaction, so that no reader sees an index
    // called complete with rows lacking.
    for (const auto& [field, fid] : pending) {
        sql::Use mark(db.cached("UPDATE fields SET indexed=1 WHERE fid=?1"));
        mark->bind(1, fid).step();
        names.setIndexed(cid, field, fid);
    }
}

// The caller keeps `resumeAfter` between calls and passes it back unchanged. The budget is looked
// at only after a full batch of 256, so even a budget of 0 moves the build forward.
bool buildIndexChunk(sql::Connection& db, NameCache& names, const QString& collection, const QString& field,
                     QString& resumeAfter, int budgetMs)
{
    Q_ASSERT(db.inTransaction());
    // Nothing to build for a name no document has had: a query that needs
    // it once one does asks for it then (a composite is complete from its
    // collection's first document on, see updateIndex).
    const auto cid = names.collection(db, collection);
    if (!cid) return true;
    // A composite gets its name row here when its collection's documents
    // were all written before it was declared.
    const auto found =
        isCompositeName(field) ? std::optional(names.ensureField(db, *cid, field)) : names.field(db, *cid, field);
    if (!found || found->indexed) return true;
    const FieldInfo info = *found;
    // The mark commits with the first chunk. From then on updateIndex maintains this index, so a
    // document changed between two chunks, behind the point already reached, does not leave a
    // stale row.
    if (!info.building) {
        sql::Use mark(db.cached("UPDATE fields SET indexed=2 WHERE fid=?1"));
        mark->bind(1, info.fid).step();
        names.setBuilding(*cid, field, info.fid);
    }
    QElapsedTimer clock;
    clock.start();
    // Continues by id instead of by offset, so documents added or removed between chunks do not
    // shift the position.
    sql::Use next(db.cached("SELECT id, data FROM docs WHERE cid=?1 AND id>?2 ORDER BY id LIMIT 256"));
    for (;;) {
        next->reset();
        next->bind(1, *cid).bindText(2, resumeAfter.toUtf8());
        int rows = 0;
        while (next->step()) {
            ++rows;
            resumeAfter = next->text(0);
            const auto key = keyOf(value::decodeFields(next->blob(1)), field);
            if (!key) continue;
            sql::Use ins(db.cached("INSERT OR REPLACE INTO idx(fid, key, id) VALUES(?1, ?2, ?3)"));
            ins->bind(1, info.fid).bind(2, *key).bindText(3, resumeAfter.toUtf8()).step();
        }
        // A short batch means the end was reached: 600 documents come as 256, 256 and 88. With
        // exactly 512, a third, empty batch ends the loop.
        if (rows < 256) break;
        if (clock.elapsed() >= budgetMs) return false;
    }
    sql::Use mark(db.cached("UPDATE fields SET indexed=1 WHERE fid=?1"));
    mark->bind(1, info.fid).step();
    names.setIndexed(*cid, field, info.fid);
    return true;
}

namespace {

// The name row of a composite or of a declared field; made complete when the
// collection holds no other document, as nothing is left to build then (a
// store filled from empty never builds them). Other fields' rows are plain.
FieldInfo keptField(sql::Connection& db, NameCache& names, qint64 cid, const QString& collection, const QString& name,
                    const QByteArray& id)
{
    if (auto known = names.field(db, cid, name)) return *known;
    if (!isCompositeName(name) && !isDeclared(collection, name)) return names.ensureField(db, cid, name);
    // The document being written is excluded by its id, as it may already be in the table and its
    // own rows are the business of updateIndex.
    sql::Use other(db.cached("SELECT 1 FROM docs WHERE cid=?1 AND id<>?2 LIMIT 1"));
    other->bind(1, cid).bindText(2, id);
    const bool alone = !other->step();
    FieldInfo info = names.ensureField(db, cid, name);
    if (alone) {
        sql::Use mark(db.cached("UPDATE fields SET indexed=1 WHERE fid=?1"));
        mark->bind(1, info.fid).step();
        names.setIndexed(cid, name, info.fid);
        // `info` is a copy taken before the mark, so it is corrected here for the caller to see
        // the index as kept at once.
        info.indexed = true;
    }
    return info;
}

} // namespace

// Works in two passes over the fields, then over the composites. If kod goes from A to B while uid
// stays, the first pass deletes the row for A, the second inserts the one for B, and uid's row is
// not touched. A new document has nothing to delete, a removed one nothing to insert.
void updateIndex(sql::Connection& db, NameCache& names, const QString& collection, qint64 cid, const QString& id,
                 const std::optional<QVariantMap>& before, const std::optional<QVariantMap>& after)
{
    Q_ASSERT(db.inTransaction());
    static const QVariantMap none;
    const QVariantMap& oldFields = before ? *before : none;
    const QVariantMap& newFields = after ? *after : none;
    const QByteArray idText = id.toUtf8();
    // Only creating or deleting a document changes the count; a change from one state to another
    // leaves it alone.
    if (before.has_value() != after.has_value()) {
        sql::Use size(db.cached("UPDATE collections SET size=size+?1 WHERE cid=?2"));
        size->bind(1, qint64(after ? 1 : -1)).bind(2, cid).step();
    }
    for (auto it = oldFields.cbegin(); it != oldFields.cend(); ++it) {
        const auto oldKey = value::indexKey(it.value());
        if (!oldKey) continue;
        const auto n = newFields.constFind(it.key());
        // No key here means the field is gone or now holds a value that cannot be indexed; in both
        // cases the old row must go.
        const auto newKey = n == newFields.cend() ? std::nullopt : value::indexKey(n.value());
        if (newKey && *newKey == *oldKey) continue;
        const FieldInfo field = names.ensureField(db, cid, it.key());
        if (!field.kept()) continue;
        sql::Use del(db.cached("DELETE FROM idx WHERE fid=?1 AND key=?2 AND id=?3"));
        del->bind(1, field.fid).bind(2, *oldKey).bindText(3, idText).step();
    }
    for (auto it = newFields.cbegin(); it != newFields.cend(); ++it) {
        // Called before the key is examined, so that a field gets its name row even when its value
        // has no index key.
        const FieldInfo field = keptField(db, names, cid, collection, it.key(), idText);
        if (!field.kept()) continue;
        const auto newKey = value::indexKey(it.value());
        if (!newKey) continue;
        const auto o = oldFields.constFind(it.key());
        const auto oldKey = o == oldFields.cend() ? std::nullopt : value::indexKey(o.value());
        if (oldKey && *oldKey == *newKey) continue;
        sql::Use ins(db.cached("INSERT OR REPLACE INTO idx(fid, key, id) VALUES(?1, ?2, ?3)"));
        ins->bind(1, field.fid).bind(2, *newKey).bindText(3, idText).step();
    }
    for (const Composite& c : compositesOf(collection)) {
        const auto oldKey = before ? compositeKey(*before, c.fields) : std::nullopt;
        const auto newKey = after ? compositeKey(*after, c.fields) : std::nullopt;
        // Also called ahead of the comparison: the composite gets its name row even from a
        // document that lacks some of its fields.
        const FieldInfo field = keptField(db, names, cid, collection, c.name, idText);
        // Two missing keys compare equal as well, so a document outside the composite before and
        // after costs no index write.
        if (oldKey == newKey || !field.kept()) continue;
        if (oldKey) {
            sql::Use del(db.cached("DELETE FROM idx WHERE fid=?1 AND key=?2 AND id=?3"));
            del->bind(1, field.fid).bind(2, *oldKey).bindText(3, idText).step();
        }
        if (newKey) {
            sql::Use ins(db.cached("INSERT OR REPLACE INTO idx(fid, key, id) VALUES(?1, ?2, ?3)"));
            ins->bind(1, field.fid).bind(2, *newKey).bindText(3, idText).step();
        }
    }
}

} // namespace cloud::index
