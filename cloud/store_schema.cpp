#include "store_schema.h"

#include "document_types.h"
#include "sqlite_db.h"

namespace cloud::schema {

namespace {

[[noreturn]] void refuse(const QString& why) { throw StoreError(errc::Unavailable, why); }

bool hasTable(sql::Connection& db, const char* name)
{
    sql::Use q(db.cached("SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?1"));
    q->bindText(1, QByteArray(name));
    return q->step();
}

bool hasAnyTable(sql::Connection& db)
{
    sql::Use q(db.cached("SELECT 1 FROM sqlite_schema WHERE type='table' LIMIT 1"));
    return q->step();
}

bool hasColumn(sql::Connection& db, const char* table, const char* column)
{
    sql::Use q(db.cached("SELECT 1 FROM pragma_table_info(?1) WHERE name=?2"));
    q->bindText(1, QByteArray(table)).bindText(2, QByteArray(column));
    return q->step();
}

// Version 1: the tables as first laid out (the `meta` table comes with the
// first upgrade of any key).
void createStoreTables(sql::Connection& db)
{
    db.exec("CREATE TABLE collections(cid INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
            "CREATE TABLE fields(fid INTEGER PRIMARY KEY, cid INTEGER NOT NULL, name TEXT NOT NULL,"
            " indexed INTEGER NOT NULL DEFAULT 0, UNIQUE(cid, name));"
            "CREATE TABLE docs(cid INTEGER NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL,"
            " PRIMARY KEY(cid, id)) WITHOUT ROWID;"
            "CREATE TABLE idx(fid INTEGER NOT NULL, key BLOB NOT NULL, id TEXT NOT NULL,"
            " PRIMARY KEY(fid, key, id)) WITHOUT ROWID;");
}

// Version 2: version 1 was recorded by stores that did not read it, through
// a change of layout: those made before indexes were built on demand have no
// `fields.indexed` and indexed every field, so the flag comes set for them.
void addIndexedFlag(sql::Connection& db)
{
    if (!hasColumn(db, "fields", "indexed"))
        db.exec("ALTER TABLE fields ADD COLUMN indexed INTEGER NOT NULL DEFAULT 1");
}

// Version 3: every document carries the time of the commit that last
// changed it (`docs.updated`, microseconds since the epoch). Documents stored
// before take the time of the upgrade, as the column's default, so the
// upgrade rewrites no row however large the store.
void addUpdateTimes(sql::Connection& db)
{
    if (hasColumn(db, "docs", "updated")) return;
    const QByteArray sql = "ALTER TABLE docs ADD COLUMN updated INTEGER NOT NULL DEFAULT "
                           + QByteArray::number(Timestamp::now().toMicroseconds());
    db.exec(sql.constData());
}

// Version 4: each collection keeps the number of its documents
// (`collections.size`), so that a whole collection is counted without reading
// it; counted once here for a store made before. And the journal of changed
// documents (`journal(seq, cid, id, updated, writer)`: one row per document a
// commit changed, by which store instance), so that other processes on the
// file learn what changed; only its latest rows are kept.
void addSizesAndJournal(sql::Connection& db)
{
    if (!hasColumn(db, "collections", "size"))
        db.exec("ALTER TABLE collections ADD COLUMN size INTEGER NOT NULL DEFAULT 0;"
                "UPDATE collections SET size=(SELECT count(*) FROM docs WHERE docs.cid=collections.cid);");
    db.exec("CREATE TABLE IF NOT EXISTS journal(seq INTEGER PRIMARY KEY AUTOINCREMENT, cid INTEGER NOT NULL,"
            " id TEXT NOT NULL, updated INTEGER NOT NULL, writer INTEGER NOT NULL)");
}

const QList<Step> kStoreSteps{
    {1, createStoreTables},
    {2, addIndexedFlag},
    {3, addUpdateTimes},
    {4, addSizesAndJournal},
};

} // namespace

void checkIsStore(sql::Connection& db)
{
    if (!hasTable(db, "meta") && hasAnyTable(db))
        refuse(QStringLiteral("it holds tables but no schema version, so it is not a document store"));
}

int version(sql::Connection& db, const char* key)
{
    if (!hasTable(db, "meta")) return 0;
    sql::Use q(db.cached("SELECT value FROM meta WHERE key=?1"));
    q->bindText(1, QByteArray(key));
    return q->step() ? int(q->integer(0)) : 0;
}

void upgrade(sql::Connection& db, const char* key, const QList<Step>& steps)
{
    Q_ASSERT(!steps.isEmpty() && !db.inTransaction());
    const int latest = steps.last().version;
    sql::Transaction tx(db, true); // the version is read and raised by one writer
    if (!hasTable(db, "meta")) {
        checkIsStore(db);
        db.exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID");
    }
    const int found = version(db, key);
    if (found > latest)
        refuse(QStringLiteral("its %1 version is %2, newer than this program reads (%3)")
                   .arg(QLatin1String(key))
                   .arg(found)
                   .arg(latest));
    if (found == latest) return; // nothing written: the transaction rolls back
    for (qsizetype i = 0; i < steps.size(); ++i) {
        Q_ASSERT(steps[i].version == int(i) + 1); // every version has its step, in order
        if (steps[i].version > found) steps[i].apply(db);
    }
    {
        sql::Use put(db.cached("INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)"));
        put->bindText(1, QByteArray(key)).bind(2, qint64(latest)).step();
    }
    tx.commit();
}

void upgradeStore(sql::Connection& db)
{
    Q_ASSERT(kStoreSteps.last().version == kStoreVersion);
    upgrade(db, kStoreKey, kStoreSteps);
}

} // namespace cloud::schema
