#pragma once
// A thin RAII layer over the SQLite C API: one connection with its cached
// prepared statements. A connection is used by one thread at a time.

#include <QByteArray>
#include <QString>
#include <memory>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace cloud::sql {

// How long a connection waits for a lock another holds before it fails.
inline constexpr int kBusyTimeoutMs = 10000;

class Statement {
public:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, qint64 v);
    Statement& bind(int index, double v);
    Statement& bind(int index, const QByteArray& blob); // as BLOB
    Statement& bindText(int index, const QByteArray& utf8);
    Statement& bindText(int index, const QString& text) { return bindText(index, text.toUtf8()); }

    // True while a row is available; throws StoreError "unavailable" on failure.
    bool step();
    void reset();

    qint64 integer(int col) const;
    double real(int col) const;
    bool isNull(int col) const;
    QByteArray blob(int col) const;
    QString text(int col) const;

private:
    sqlite3_stmt* stmt_;
};

// Resets a cached statement when leaving the scope, so that it never keeps
// a read open.
class Use {
public:
    explicit Use(Statement& s) : s_(s) {}
    ~Use() { s_.reset(); }
    Statement* operator->() { return &s_; }
    Statement& operator*() { return s_; }

private:
    Statement& s_;
};

class Connection {
public:
    // Throws StoreError "unavailable" when the file cannot be opened. `vfs`
    // names SQLite's file layer (the platform's by default).
    Connection(const QString& file, bool readOnly, const char* vfs = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const char* sql);
    // One statement without rows, prepared once (BEGIN, COMMIT: a read's
    // transaction costs no parsing).
    void run(const char* sql);
    // Prepared once per connection, keyed by the text's address (use literals).
    Statement& cached(const char* sql);
    qint64 changes() const;
    // Inside BEGIN ... COMMIT (SQLite is out of its autocommit mode).
    bool inTransaction() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, std::unique_ptr<Statement>> cache_;
};

// BEGIN ... COMMIT, rolled back when left without commit().
class Transaction {
public:
    Transaction(Connection& c, bool immediate);
    ~Transaction();
    void commit();

private:
    Connection& c_;
    bool open_ = true;
};

[[noreturn]] void fail(sqlite3* db, const char* what);

} // namespace cloud::sql
