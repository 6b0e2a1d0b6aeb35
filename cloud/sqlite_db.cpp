/*
 * Runs SQL through prepared statements and turns SQLite error codes into StoreError "unavailable",
 * so callers handle exceptions rather than return codes. A connection owns its statements and
 * lends them out by reference; a caller binds from index 1, steps until false, reads columns from
 * index 0 while a row stands, then resets. Transactions run their BEGIN and COMMIT through the
 * same cache.
 */
#include "sqlite_db.h"

#include <sqlite3.h>

#include "document_types.h"

namespace cloud::sql {

void fail(sqlite3* db, const char* what)
{
    const QString detail = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    throw StoreError(errc::Unavailable, QStringLiteral("database %1 failed: %2").arg(QLatin1String(what), detail));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, qint64 v)
{
    if (sqlite3_bind_int64(stmt_, index, v) != SQLITE_OK) fail(sqlite3_db_handle(stmt_), "bind");
    return *this;
}

Statement& Statement::bind(int index, double v)
{
    if (sqlite3_bind_double(stmt_, index, v) != SQLITE_OK) fail(sqlite3_db_handle(stmt_), "bind");
    return *this;
}

Statement& Statement::bind(int index, const QByteArray& blob)
{
    // An empty QByteArray may have a null pointer; SQLite would store NULL.
    static const char empty = 0;
    const char* data = blob.isEmpty() ? &empty : blob.constData();
    if (sqlite3_bind_blob(stmt_, index, data, int(blob.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(sqlite3_db_handle(stmt_), "bind");
    return *this;
}

Statement& Statement::bindText(int index, const QByteArray& utf8)
{
    static const char empty = 0;
    const char* data = utf8.isEmpty() ? &empty : utf8.constData();
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; the QString overload passes a
    // temporary that is gone before step() runs.
    if (sqlite3_bind_text(stmt_, index, data, int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(sqlite3_db_handle(stmt_), "bind");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    sqlite3* db = sqlite3_db_handle(stmt_);
    sqlite3_reset(stmt_);
    fail(db, "step");
}

void Statement::reset()
{
    // Resetting keeps the bound values, so they are cleared separately; otherwise the next user of
    // a cached statement would inherit any parameter it left unbound.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

qint64 Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }
bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

QByteArray Statement::blob(int col) const
{
    const void* p = sqlite3_column_blob(stmt_, col);
    const int n = sqlite3_column_bytes(stmt_, col);
    // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come back
    // empty; isNull() tells them apart.
    return p ? QByteArray(static_cast<const char*>(p), n) : QByteArray();
}

QString Statement::text(int col) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p ? QString::fromUtf8(p, n) : QString();
}

Connection::Connection(const QString& file, bool readOnly, const char* vfs)
{
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db_, flags, vfs) != SQLITE_OK) {
        const QString detail = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
        // A failed open can still leave a handle to close, and the destructor does not run when a
        // constructor throws. The message is copied first because it belongs to the handle.
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(errc::Unavailable, QStringLiteral("cannot open the database %1: %2").arg(file, detail));
    }
    sqlite3_extended_result_codes(db_, 1);
    // Writers wait for each other instead of failing at once.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

Connection::~Connection()
{
    // Statements must be finalized first: sqlite3_close refuses with SQLITE_BUSY while any remain,
    // and the cache would otherwise be destroyed only after this body.
    cache_.clear();
    sqlite3_close(db_);
}

void Connection::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString detail = QString::fromUtf8(message ? message : "");
        sqlite3_free(message);
        throw StoreError(errc::Unavailable, QStringLiteral("database statement failed: %1").arg(detail));
    }
}

Statement& Connection::cached(const char* sql)
{
    auto it = cache_.find(sql);
    if (it != cache_.end()) return *it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) fail(db_, "prepare");
    // The slot is made only after a successful prepare, so a failure caches nothing. The map holds
    // pointers, so returned references survive later insertions.
    auto& slot = cache_[sql];
    slot = std::make_unique<Statement>(stmt);
    return *slot;
}

qint64 Connection::changes() const { return sqlite3_changes64(db_); }

void Connection::run(const char* sql)
{
    Use statement(cached(sql));
    statement->step();
}

bool Connection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

Transaction::Transaction(Connection& c, bool immediate) : c_(c) { c_.run(immediate ? "BEGIN IMMEDIATE" : "BEGIN"); }

Transaction::~Transaction()
{
    // Calls SQLite directly and ignores the result, because run() can throw and a destructor must
    // not.
    if (open_) sqlite3_exec(c_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    // If COMMIT throws, open_ stays true and the destructor still rolls back.
    c_.run("COMMIT");
    open_ = false;
}

} // namespace cloud::sql
