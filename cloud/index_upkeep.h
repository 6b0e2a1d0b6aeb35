#pragma once
// The field index of the document store: collection and field names as small
// integers, a field's index built on the first query that needs it, and the
// index rows kept in step with every document the writer puts.
//
// The index invariant: a row (fid, key, id) is in `idx` exactly when field
// fid is marked indexed and document id of the field's collection holds a
// scalar there whose index key is key. The writer changes `idx` only inside
// the transaction that changes the document, so a reader never sees the two
// apart. Fields nobody queries are never indexed and cost a write nothing.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <mutex>
#include <optional>

namespace cloud::sql {
class Connection;
}

namespace cloud::index {

// A composite index lives in `idx` like a field's, under a name in `fields`
// that no document field has (a control character, then the field names);
// its key is each field's key in turn, escaped so that the composite keys
// sort as the tuples of their parts do and one part never runs into the next.
QString compositeName(const QStringList& fields);
bool isCompositeName(const QString& name);
// The key of the document's values of the fields; none when one is missing
// or holds no scalar (the document is then not in the index).
std::optional<QByteArray> compositeKey(const QVariantMap& data, const QStringList& fields);
// The part of a composite key that one field's key makes.
void appendCompositePart(QByteArray& key, const QByteArray& part);
// The key of an index named `name` (a field's or a composite's) in a document.
std::optional<QByteArray> keyOf(const QVariantMap& data, const QString& name);

// `fields.indexed`: 0 none, 1 complete (queries use it), 2 being built
// (commits keep it, queries do not use it yet).
struct FieldInfo {
    qint64 fid = 0;
    bool indexed = false;
    bool building = false;
    bool kept() const { return indexed || building; }
};
inline constexpr int kIndexBuilding = 2;

// Collection and field ids, cached. Names are never removed, so an entry once
// seen stays right, with one exception: the writer's cache may hold names of
// a transaction that was rolled back, and is cleared then.
class NameCache {
public:
    // The writer keeps every field it has seen; readers keep only fields
    // already indexed, since that never changes back.
    explicit NameCache(bool cacheUnindexed) : cacheUnindexed_(cacheUnindexed) {}

    std::optional<qint64> collection(sql::Connection& db, const QString& name);
    std::optional<FieldInfo> field(sql::Connection& db, qint64 cid, const QString& name);
    // Known to be indexed, without asking the database.
    bool knownIndexed(qint64 cid, const QString& name);

    // Writer only, inside its transaction: the id, made when new.
    qint64 ensureCollection(sql::Connection& db, const QString& name);
    FieldInfo ensureField(sql::Connection& db, qint64 cid, const QString& name);
    void setIndexed(qint64 cid, const QString& name, qint64 fid);
    void setBuilding(qint64 cid, const QString& name, qint64 fid);

    void clear();

private:
    static QString fieldKey(qint64 cid, const QString& name);

    const bool cacheUnindexed_;
    std::mutex mutex_;
    QHash<QString, qint64> collections_;
    QHash<QString, FieldInfo> fields_;
};

// Writer only, inside its transaction: indexes every document's values of
// the fields not indexed yet (in one pass over the collection) and marks
// them indexed from then on.
void buildIndexes(sql::Connection& db, NameCache& names, qint64 cid, const QStringList& fields);

// Writer only, inside its transaction: one chunk of the background build of
// a field's index (see index_builder.h): marks it being built, indexes the
// documents after `resumeAfter` in id order for about `budgetMs`, and marks
// it complete when none is left; true then.
bool buildIndexChunk(sql::Connection& db, NameCache& names, const QString& collection, const QString& field,
                     QString& resumeAfter, int budgetMs);

// Writer only, inside its transaction: the index rows of one document moved
// from `before` to `after` (nullopt: no document), its composite indexes'
// rows, and the collection's size with it. Every field and composite gets its
// name row, so that an index built later knows it.
void updateIndex(sql::Connection& db, NameCache& names, const QString& collection, qint64 cid, const QString& id,
                 const std::optional<QVariantMap>& before, const std::optional<QVariantMap>& after);

} // namespace cloud::index
