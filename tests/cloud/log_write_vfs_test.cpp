// The store's writer holds its log appends back until a transaction is
// whole. What another connection reads must never tell: every committed
// transaction is there at once, and in the files as they are when the commit
// returns (what a crash leaves), whatever the writer's sync setting, however
// large; one rolled back is not.

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cloud/log_write_vfs.h"

namespace {

class Db {
public:
    Db(const QString& file, const char* vfs)
    {
        EXPECT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db_,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, vfs),
                  SQLITE_OK);
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const std::string& sql)
    {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
    }
    // The one value a query gives; -1 when it fails.
    qint64 value(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return -1;
        const qint64 v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        return v;
    }

    std::string text(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return {};
        std::string v;
        if (sqlite3_step(s) == SQLITE_ROW) v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return v;
    }

private:
    sqlite3* db_ = nullptr;
};

constexpr const char* kCheck = "SELECT count(*) * 1000000 + sum(n) FROM t";

// The database and its log as they are now, copied as a crash would leave
// them (without the shared index, which is rebuilt from the log).
qint64 afterACrash(const QString& file)
{
    QTemporaryDir copy;
    const QString to = copy.filePath("crashed.db");
    if (!QFile::copy(file, to) || !QFile::copy(file + "-wal", to + "-wal")) return -2;
    Db crashed(to, nullptr);
    return crashed.value(kCheck);
}

TEST(LogWriteVfs, EveryCommittedTransactionIsReadAtOnceAndSurvivesACrashWhateverTheSyncSetting)
{
    // The sync setting, and the file's options: psow=0 makes SQLite pad
    // each transaction's end to a whole sector with copies of its last frame.
    const struct {
        const char* sync;
        const char* options;
    } cases[] = {{"FULL", ""}, {"NORMAL", ""}, {"OFF", ""}, {"FULL", "?psow=0"}, {"NORMAL", "?psow=0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sync) + c.options);
        QTemporaryDir dir;
        const QString file = dir.filePath("store.db");
        Db writer("file:" + file + c.options, cloud::sql::logWriteVfs());
        writer.exec(std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + c.sync
                    + "; PRAGMA cache_size=20; CREATE TABLE t(k INTEGER PRIMARY KEY, n INTEGER, pad BLOB)");
        Db reader(file, nullptr); // the platform's own layer, as another process reads
        qint64 rows = 0, sum = 0;
        // Small transactions, then ones far larger than the writer's cache
        // (pages spill into the log and are read back and written again
        // before the commit, whose frame headers are then rewritten) and
        // than the layer holds back at once.
        for (int rowsPerTransaction : {1, 3, 40, 2500, 1, 2}) {
            writer.exec("BEGIN");
            for (int i = 0; i < rowsPerTransaction; ++i, ++rows) {
                sum += rows % 7;
                writer.exec("INSERT INTO t VALUES(" + std::to_string(rows) + ", " + std::to_string(rows % 7)
                            + ", randomblob(900))");
            }
            writer.exec("UPDATE t SET n = n + 1 WHERE k % 2 = 0");
            sum += (rows + 1) / 2;
            writer.exec("COMMIT");
            const qint64 expected = rows * 1000000 + sum;
            EXPECT_EQ(reader.value(kCheck), expected) << rowsPerTransaction << " rows a transaction";
            EXPECT_EQ(afterACrash(file), expected) << rowsPerTransaction << " rows a transaction, after a crash";
        }
        EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
    }
}

TEST(LogWriteVfs, ARolledBackTransactionLeavesNothingAfterItsPagesSpilled)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("store.db");
    Db writer(file, cloud::sql::logWriteVfs());
    writer.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=20;"
                "CREATE TABLE t(k INTEGER PRIMARY KEY, n INTEGER, pad BLOB);"
                "INSERT INTO t VALUES(1, 5, randomblob(900))");
    writer.exec("BEGIN");
    for (int i = 2; i < 3000; ++i) writer.exec("INSERT INTO t VALUES(" + std::to_string(i) + ", 1, randomblob(900))");
    writer.exec("ROLLBACK");
    writer.exec("INSERT INTO t VALUES(2, 7, randomblob(900))");
    Db reader(file, nullptr);
    EXPECT_EQ(reader.value(kCheck), 2 * 1000000 + 12);
    writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_EQ(reader.value(kCheck), 2 * 1000000 + 12);
    EXPECT_EQ(writer.value(kCheck), 2 * 1000000 + 12);
}

} // namespace
