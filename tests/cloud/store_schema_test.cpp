// Opening stores of other versions. The fixture, written by the cloud before
// the store read its schema version, is upgraded and keeps every document,
// index and summary, also in the older layouts that version covered; a store
// of a newer version, a damaged file and a database that is not a store are
// refused with the file named, and left as they were.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cloud/document_store.h"
#include "cloud/document_summaries.h"
#include "cloud/document_value.h"
#include "cloud/local_cloud.h"
#include "cloud/store_schema.h"
#include "store_fixture.h"
#include "store_fixture_documents.h"

namespace {

const cloud::Actor kServer = cloud::Actor::server();

// With the variable unset the path starts at /tests, and the copy in SetUp fails with that path in
// its message.
QString fixtureFile() { return qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/tests/fixtures/cloud/store.db"; }

// SQL run on a closed store file, as another program would.
void execSql(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char* message = nullptr;
    // An empty string is valid here: sqlite3_exec runs nothing and returns SQLITE_OK, which the
    // layout without changes relies on.
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    // The message is copied before it is freed, and is null when the SQL succeeded.
    const QString why = QString::fromUtf8(message ? message : "");
    sqlite3_free(message);
    // Closed before the check, because a failing ASSERT returns from this helper at once and would
    // leave the connection open. It ends the helper, not the test that called it.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why.toStdString();
}

// The first column of the first row, or -1 when the file cannot be read, the SQL does not compile
// or no row comes. An SQL NULL reads as 0.
qint64 sqlNumber(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    // Read-only, so that a look at the file neither creates nor changes it.
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    qint64 n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

QByteArray bytesOf(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the older store kept: written before arrays directly inside arrays
// were refused, so not passed through today's checks.
QByteArray stored(const QVariantMap& fields)
{
    // The literals are widened first, as the store gives integers back as qint64. Callers compare
    // these bytes rather than the maps, since QVariant's == takes numbers of different types as
    // equal, such as qint64 1 and double 1.0.
    return cloud::value::encodeFields(store_testing::widened(fields).toMap());
}

// A document must match all the filters; an empty list selects the whole collection.
cloud::Query where(const QString& collection, const QList<cloud::Filter>& filters)
{
    cloud::Query q;
    q.collection = collection;
    q.filters = filters;
    return q;
}

// Gives each test its own writable copy of the fixture in a temporary folder, so that upgrades and
// damage stay away from the original. The folder and the copy go when the test ends.
class StoreSchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(fixtureFile(), file())) << fixtureFile().toStdString();
        // QFile::copy carries the permissions over, so a read-only source tree would give a copy
        // that cannot be upgraded.
        QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // The name must be the one LocalCloud::open looks for in the folder it is given.
    QString file() const { return dir.filePath("store.db"); }

    QTemporaryDir dir;
};

// SQL that turns the fixture into a layout that stores of version 1 had.
struct Layout {
    const char* name;
    const char* sql;
    // Whether each row of `fields` must have its indexed flag set after the upgrade.
    bool everyFieldIndexed;
};
// Each SQL text undoes a later layout change on a fresh copy. In the last one, SQLite sorts any
// TEXT before any BLOB, so tarih < x'' picks the rows with a text date, which are the members, and
// tarih = x'' the row of totals of each sid.
const Layout kLayouts[] = {
    {"as the fixture was written", "", false},
    {"from before indexes were built on demand (no indexed flag; every field was indexed)",
     "ALTER TABLE fields DROP COLUMN indexed;", true},
    {"with the summaries' members and totals in two tables",
     "CREATE TABLE summary_members(sid TEXT NOT NULL, tarih TEXT NOT NULL, line TEXT NOT NULL,"
     " PRIMARY KEY(sid, tarih, line)) WITHOUT ROWID;"
     "CREATE TABLE summary_state(sid TEXT PRIMARY KEY, lines INTEGER NOT NULL, whole INTEGER NOT NULL,"
     " real REAL NOT NULL, reals INTEGER NOT NULL) WITHOUT ROWID;"
     "INSERT INTO summary_members SELECT sid, tarih, line FROM summary_rows WHERE tarih < x'';"
     "INSERT INTO summary_state SELECT sid, lines, whole, real, reals FROM summary_rows WHERE tarih = x'';"
     "DROP TABLE summary_rows;",
     false},
};

} // namespace

TEST_F(StoreSchemaTest, AStoreOfTheFirstVersionIsUpgradedAndKeepsEverything)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        // The round before left an upgraded file here, and QFile::copy does not overwrite an
        // existing one.
        QFile::remove(file());
        ASSERT_TRUE(QFile::copy(fixtureFile(), file()));
        QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Guards the test itself: a fixture already at a newer version would make the upgrade
        // checks pass without an upgrade.
        ASSERT_EQ(sqlNumber(file(), "SELECT value FROM meta WHERE key='schema'"), 1);
        execSql(file(), layout.sql);

        // Taken before the open, so it is a lower bound for the update times the upgrade gives
        // out.
        const qint64 upgradeStart = cloud::Timestamp::now().toMicroseconds();
        QString error;
        // Opened through LocalCloud because the writes below expect the summaries to follow, and
        // no hook is added here.
        auto local = cloud::LocalCloud::open(dir.path(), &error);
        ASSERT_TRUE(local) << error.toStdString();
        cloud::DocumentStore& store = local->store();

        // Every document, exactly, and no other; each takes the time of the
        // upgrade as its update time.
        QHash<QString, int> perCollection;
        // Holds the first document's update time; the others must equal it, which shows one time
        // for the whole upgrade.
        std::optional<cloud::Timestamp> upgraded;
        for (const auto& [path, fields] : store_fixture::documents()) {
            const cloud::Document doc = store.get(path, kServer);
            ASSERT_TRUE(doc.exists) << path.toStdString();
            EXPECT_EQ(cloud::value::encodeFields(doc.data), stored(fields)) << path.toStdString();
            // The first path segment is the collection: `urunler/p1` counts for `urunler`, which
            // ends at 3.
            ++perCollection[path.section('/', 0, 0)];
            ASSERT_TRUE(doc.updateTime.has_value()) << path.toStdString();
            if (!upgraded) upgraded = doc.updateTime;
            EXPECT_EQ(doc.updateTime, upgraded) << path.toStdString();
        }
        EXPECT_GE(upgraded->toMicroseconds(), upgradeStart);
        // The loop above proves that each expected document is there; equal counts prove that
        // these collections hold nothing more.
        for (auto it = perCollection.cbegin(); it != perCollection.cend(); ++it)
            EXPECT_EQ(store.count(where(it.key(), {}), kServer), it.value()) << it.key().toStdString();

        // Its summaries, which go on following the lines from the kept totals.
        const QList<QVariantMap> summaries = store_fixture::summaries();
        EXPECT_EQ(store.count(where("evraklar", {}), kServer), summaries.size());
        for (const QVariantMap& s : summaries)
            EXPECT_EQ(
                cloud::value::encodeFields(store.get("evraklar/" + cloud::summaries::summaryIdOfLine(s), kServer).data),
                stored(s))
                << s.value("evrak").toString().toStdString();
        const QString evr1 = "evraklar/" + cloud::summaries::summaryIdOfLine(summaries[0]);
        // Same uid, evrak, islem and kaydeden as l2, so the new line falls into the first summary.
        QVariantMap line = store_fixture::documents()[5].second; // islemler/l2
        line.insert("miktar", qint64(1));
        line.insert("tarih", "2024-05-04T10:00:00.000");
        store.set("islemler/l5", line, kServer);
        // Writes after the upgrade must get later times than it, for the line and for the summary
        // changed along with it.
        EXPECT_LT(*upgraded, *store.get("islemler/l5", kServer).updateTime);
        EXPECT_LT(*upgraded, *store.get(evr1, kServer).updateTime);
        // 7.5 + 1 = 8.5. Without l2 it is 8.5 - 2.5 = 6, and the newest date is still l5's.
        EXPECT_EQ(store.get(evr1, kServer).data.value("count"), QVariant(8.5));
        store.remove("islemler/l2", kServer);
        EXPECT_EQ(store.get(evr1, kServer).data.value("count"), QVariant(qint64(6)));
        EXPECT_EQ(store.get(evr1, kServer).data.value("sonTarih"), "2024-05-04T10:00:00.000");
        // With the newest line gone the date must fall back to l1's, 09:00, so the upgrade has to
        // keep the members' dates and not just the latest one.
        store.remove("islemler/l5", kServer);
        EXPECT_EQ(store.get(evr1, kServer).data.value("sonTarih"), "2024-05-01T09:00:00.000");

        // Its indexes answer as before.
        const auto products = store.query(where("urunler", {{"uid", cloud::FilterOp::Equal, "firma1"},
                                                            {"kod", cloud::FilterOp::Equal, "8690000000024"}}),
                                          kServer);
        ASSERT_EQ(products.size(), 1);
        EXPECT_EQ(products[0].id, "p2");
        // Both l2 and l5 are removed by now, which leaves l1 alone under firma1's EVR-1.
        EXPECT_EQ(store.count(where("islemler", {{"uid", cloud::FilterOp::Equal, "firma1"},
                                                 {"evrak", cloud::FilterOp::Equal, "EVR-1"}}),
                              kServer),
                  1);

        // Whole collections are counted from the sizes the upgrade counted.
        for (const char* name : {"islemler", "urunler", "evraklar"})
            EXPECT_EQ(store.count(where(name, {}), kServer),
                      sqlNumber(file(), QStringLiteral("SELECT count(*) FROM docs JOIN collections c USING (cid)"
                                                       " WHERE c.name='%1'")
                                            .arg(QLatin1String(name))
                                            .toUtf8()
                                            .constData()))
                << name;

        // The wait comes before closing because the flags read from `fields` below depend on
        // finished index builds. After the reset `store` refers to a destroyed object, so the
        // remaining checks read the file.
        store.waitForIndexes(); // they are built in the background
        local.reset();
        EXPECT_EQ(sqlNumber(file(), "SELECT value FROM meta WHERE key='schema'"), cloud::schema::kStoreVersion);
        EXPECT_EQ(sqlNumber(file(), "SELECT value FROM meta WHERE key='summaries'"), cloud::summaries::kSchemaVersion);
        EXPECT_EQ(
            sqlNumber(file(), "SELECT count(*) FROM sqlite_schema WHERE name IN ('summary_state', 'summary_members')"),
            0);
        // The product query above filtered on kod, so this field must have its index in each
        // layout.
        EXPECT_EQ(sqlNumber(file(), "SELECT indexed FROM fields f JOIN collections c USING (cid)"
                                    " WHERE c.name='urunler' AND f.name='kod'"),
                  1);
        // The minimum is 1 when each field has its flag set, and 0 as soon as one field was left
        // without an index.
        EXPECT_EQ(sqlNumber(file(), "SELECT min(indexed) FROM fields"), layout.everyFieldIndexed ? 1 : 0);
    }
}

TEST_F(StoreSchemaTest, AFreshStoreStartsAtTheCurrentVersions)
{
    // A folder of its own, since the test's usual one already holds the fixture's copy.
    QTemporaryDir fresh;
    {
        QString error;
        auto local = cloud::LocalCloud::open(fresh.path(), &error);
        ASSERT_TRUE(local) << error.toStdString();
        // Written as an int and expected back below as a qint64. The block then ends, which closes
        // the store before its file is read.
        local->store().set("a/b", {{"x", 1}}, kServer);
    }
    const QString freshFile = fresh.filePath("store.db");
    EXPECT_EQ(sqlNumber(freshFile, "SELECT value FROM meta WHERE key='schema'"), cloud::schema::kStoreVersion);
    EXPECT_EQ(sqlNumber(freshFile, "SELECT value FROM meta WHERE key='summaries'"), cloud::summaries::kSchemaVersion);
    // Opening again upgrades nothing and keeps the document.
    auto store = cloud::DocumentStore::open(freshFile);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->get("a/b", kServer).data.value("x"), QVariant(qint64(1)));
}

TEST_F(StoreSchemaTest, AStoreOfANewerVersionIsRefusedAndLeftAsItIs)
{
    {
        // Both version rows must exist and be current first, because the cases change them with
        // UPDATE, which does nothing to a missing row.
        auto local = cloud::LocalCloud::open(dir.path()); // brought to the current versions
        ASSERT_TRUE(local);
    }
    const struct {
        const char* name;
        QString sql;
    } cases[] = {
        {"the store's own tables",
         QStringLiteral("UPDATE meta SET value=%1 WHERE key='schema'").arg(cloud::schema::kStoreVersion + 1)},
        {"the summaries' side tables",
         QStringLiteral("UPDATE meta SET value=%1 WHERE key='summaries'").arg(cloud::summaries::kSchemaVersion + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both versions are set back to current before one is raised. Otherwise the first case's
        // raised schema version would still be there in the second and could cause the refusal by
        // itself.
        execSql(file(), "UPDATE meta SET value=" + QString::number(cloud::schema::kStoreVersion)
                            + " WHERE key='schema'; UPDATE meta SET value="
                            + QString::number(cloud::summaries::kSchemaVersion) + " WHERE key='summaries';" + c.sql);
        // Read after the edit, so the comparison covers what the refused open did and nothing
        // else.
        const QByteArray before = bytesOf(file());
        QString error;
        EXPECT_FALSE(cloud::LocalCloud::open(dir.path(), &error));
        EXPECT_TRUE(error.contains(file())) << error.toStdString();
        EXPECT_TRUE(error.contains("newer")) << error.toStdString();
        EXPECT_EQ(bytesOf(file()), before);
    }
}

TEST_F(StoreSchemaTest, ADamagedFileOrAnotherDatabaseIsRefusedNeverRecreated)
{
    const QByteArray fixture = bytesOf(fixtureFile());
    QByteArray badHeader = fixture;
    // The first 16 bytes of an SQLite file are its fixed header string; without it SQLite does not
    // take the file for a database. The rest stays as it was.
    badHeader.replace(0, 16, QByteArray(16, 'x'));
    // The last case starts from an empty file, which SQLite treats as a new database, so its SQL
    // makes a valid one that lacks the store's tables.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* sql; // run on the file after writing the bytes
    } cases[] = {
        {"text in place of a database", QByteArray("not a database\n").repeated(300), ""},
        {"a store whose header is overwritten", badHeader, ""},
        {"a store cut after its first page", fixture.left(4096), ""},
        {"another program's database", QByteArray(), "CREATE TABLE accounts(uid TEXT PRIMARY KEY, name TEXT);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file());
        {
            QFile f(file());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        if (*c.sql) execSql(file(), c.sql);
        const QByteArray before = bytesOf(file());
        // The second attempt shows that the first refusal did not put a new store in place that
        // would then open.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QString error;
            EXPECT_FALSE(cloud::LocalCloud::open(dir.path(), &error));
            EXPECT_TRUE(error.contains(file())) << error.toStdString();
        }
        EXPECT_EQ(bytesOf(file()), before);
    }
}
