/*
 * Keeps e-mail and password accounts and their sessions in an SQLite file, and answers sign-in,
 * registration, re-authentication, password change, reset and deletion. Calls that need a slow
 * password hash work in steps: read a snapshot under the database mutex, hash or verify with the
 * mutex released, then lock again and write. State may change in between, so the write step relies
 * on conditions in its SQL, row counts or a second lookup. Tokens and reset codes are stored only
 * as digests or hashes; the plain values go to the caller or into the mail. Calls that end
 * sessions notify the watchers after releasing the database mutex.
 */
#include "auth_service.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <sqlite3.h>

#include "cloud_log.h"
#include "outbox.h"

namespace cloud {

namespace {

// Guards the object behind defaults(); hold it for as long as the returned reference is in use.
QMutex defaultsMutex;
// The static is built on first call, so it is ready even when another static initialiser asks for
// it early.
AuthService::Options& defaults()
{
    static AuthService::Options options;
    return options;
}

} // namespace

// An unlisted code, kNetworkRequestFailed included, falls through to the network text at the end,
// so a new code needs its own branch here.
QString auth_error::message(const QString& code)
{
    using namespace auth_error;
    if (code == kInvalidCredential)
        return QStringLiteral("The supplied auth credential is incorrect, malformed or has expired.");
    if (code == kUserNotFound)
        return QStringLiteral(
            "There is no user record corresponding to this identifier. The user may have been deleted.");
    if (code == kEmailAlreadyInUse) return QStringLiteral("The email address is already in use by another account.");
    if (code == kInvalidEmail) return QStringLiteral("The email address is badly formatted.");
    // The 6 is fixed text, while the checks compare with kMinPasswordLength; change the two
    // together.
    if (code == kWeakPassword) return QStringLiteral("Password should be at least 6 characters.");
    if (code == kTooManyRequests)
        return QStringLiteral(
            "Access to this account has been temporarily disabled due to many failed login attempts. Try again later.");
    if (code == kRequiresRecentLogin)
        return QStringLiteral("This operation is sensitive and requires recent authentication. Log in again before "
                              "retrying this request.");
    if (code == kUserMismatch)
        return QStringLiteral("The supplied credentials do not correspond to the previously signed in user.");
    if (code == kUserTokenExpired)
        return QStringLiteral("The user's credential is no longer valid. The user must sign in again.");
    return QStringLiteral(
        "A network error (such as timeout, interrupted connection or unreachable host) has occurred.");
}

namespace {

// The session part of the result stays empty; the text is looked up from the code, so callers pass
// the code alone.
AuthResult failure(const QString& code) { return AuthResult{code, auth_error::message(code), {}}; }

// An empty code is what marks success. The token is passed through as given: new after signIn and
// createUser, the caller's own elsewhere.
AuthResult success(const QString& uid, const QString& email, const QString& token)
{
    return AuthResult{{}, {}, AuthSession{Caller{uid, email}, token}};
}

QString normalisedEmail(const QString& email) { return email.toLower(); }

// A prepared statement, finalised on scope exit.
class Stmt {
public:
    // A null database or a failed prepare leaves stmt_ null. The binds then do nothing and step()
    // gives SQLITE_ERROR, so callers need to check only the result of step() or exec().
    Stmt(sqlite3* db, const char* sql) : db_(db)
    {
        if (db_ && sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    // Finalising also ends a read that stopped at its first row, so a lookup leaves no open cursor
    // behind. A null statement is accepted.
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    // Parameters count from 1, while the columns read by text() and integer() count from 0.
    Stmt& bind(int i, const QString& v)
    {
        const QByteArray u = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy; the UTF-8 buffer is destroyed when this
        // method returns, before the statement is stepped.
        if (stmt_) sqlite3_bind_text(stmt_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, qint64 v)
    {
        if (stmt_) sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    // For statements that return no rows. True means the statement ran, not that it changed
    // anything; an UPDATE matching no row also succeeds, hence the sqlite3_changes() checks in the
    // callers.
    bool exec() { return step() == SQLITE_DONE; }
    QString text(int col) const
    {
        // The text has to be fetched before its byte count, since fetching may convert the value
        // to UTF-8. SQL NULL becomes a null QString, so a missing reset_hash reads as empty.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(stmt_, col)) : QString();
    }
    qint64 integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A copy of one accounts row, still used after the mutex is released, so it may be older than the
// database by the time of the write.
struct Account {
    QString uid;
    QString email;
    QString hash;
    QString resetHash;
    // Milliseconds since the epoch; 0 when the column is NULL.
    qint64 resetExpires = 0;
};

// session() hands out a row only when the account was found, which is why its callers use account
// without testing it.
struct SessionRow {
    QString uid;
    qint64 authMs = 0;
    std::optional<Account> account; // nullopt: the account was deleted
};

} // namespace

struct AuthService::Impl {
    Options options;
    Outbox& outbox;
    mutable QMutex mutex; // guards db
    // Guards the watchers; held while they run, never together with mutex.
    QMutex watchMutex;
    // Ordered by id, so watchers run in the order they were registered.
    std::map<int, std::function<void()>> watchers;
    int nextWatcher = 1;
    // Call with mutex released: a watcher may ask the service about its session, which takes mutex
    // again and would deadlock. Since watchMutex is held during the calls and is not recursive, a
    // watcher must not register or unregister watchers itself.
    void sessionsEnded()
    {
        QMutexLocker lock(&watchMutex);
        for (const auto& [id, fn] : watchers) fn();
    }
    sqlite3* db = nullptr;
    // Separate from mutex so that computing the first dummy hash does not hold up database work.
    QMutex dummyMutex;
    QString dummyHash;

    Impl(Options o, Outbox& out) : options(std::move(o)), outbox(out) {}
    ~Impl()
    {
        if (db) sqlite3_close_v2(db);
    }

    // One clock for session ages, failure times and reset expiry; an options.clock replaces the
    // system time for all of them together.
    qint64 now() const { return options.clock ? options.clock() : QDateTime::currentMSecsSinceEpoch(); }

    bool open(const QString& file)
    {
        // Created private before SQLite sees it; its journal files inherit the rights.
        if (!QFileInfo::exists(file)) {
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                return false;
        }
        sqlite3* handle = nullptr;
        const QByteArray path = file.toUtf8();
        // Without SQLITE_OPEN_CREATE, SQLite cannot make the file itself with wider rights. The
        // empty file created above counts as a valid new database.
        if (sqlite3_open_v2(path.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr)
            != SQLITE_OK) {
            // SQLite usually returns a handle even when opening fails, and it still has to be
            // closed.
            sqlite3_close_v2(handle);
            return false;
        }
        // Set before the schema runs, so that switching to WAL and creating tables also wait up to
        // 5 seconds for another connection's lock.
        sqlite3_busy_timeout(handle, 5000);
        const char* schema =
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE IF NOT EXISTS accounts(uid TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE,"
            " password_hash TEXT NOT NULL, created_ms INTEGER NOT NULL, reset_hash TEXT, reset_expires_ms INTEGER);"
            "CREATE TABLE IF NOT EXISTS sessions(digest TEXT PRIMARY KEY, uid TEXT NOT NULL, auth_ms INTEGER NOT NULL);"
            "CREATE INDEX IF NOT EXISTS sessions_uid ON sessions(uid);"
            "CREATE TABLE IF NOT EXISTS failures(email TEXT NOT NULL, at_ms INTEGER NOT NULL);"
            "CREATE INDEX IF NOT EXISTS failures_email ON failures(email, at_ms);";
        if (sqlite3_exec(handle, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(handle);
            return false;
        }
        // Assigned only once the schema is in place, so a non-null db means the tables exist;
        // available() relies on this.
        db = handle;
        return true;
    }

    // A hash to verify against when the e-mail is unknown, so that the
    // answer takes as long as for a known one.
    QString dummy()
    {
        QMutexLocker lock(&dummyMutex);
        // Uses the same hashCost as real passwords, or the timing would differ. Made once from a
        // random token that is then dropped; if hashing gave an empty result, the next call tries
        // again.
        if (dummyHash.isEmpty()) dummyHash = hashPassword(randomToken(), options.hashCost);
        return dummyHash;
    }

    // --- everything below runs with mutex held ---

    std::optional<Account> accountByEmail(const QString& email, bool* failed)
    {
        return account("SELECT uid, email, password_hash, reset_hash, reset_expires_ms FROM accounts WHERE email = ?",
                       email, failed);
    }

    std::optional<Account> accountByUid(const QString& uid, bool* failed)
    {
        return account("SELECT uid, email, password_hash, reset_hash, reset_expires_ms FROM accounts WHERE uid = ?",
                       uid, failed);
    }

    // Tells "no such account" (nullopt, failed untouched) from "could not read" (nullopt, failed
    // set). It never resets failed, so the caller must start it at false.
    std::optional<Account> account(const char* sql, const QString& key, bool* failed)
    {
        Stmt s(db, sql);
        s.bind(1, key);
        const int rc = s.step();
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) {
            *failed = true;
            return std::nullopt;
        }
        // Filled by position: both SELECTs above must list their columns in the order of Account's
        // fields.
        return Account{s.text(0), s.text(1), s.text(2), s.text(3), s.isNull(4) ? 0 : s.integer(4)};
    }

    // The session of a token, or the error code that answers for it.
    std::optional<SessionRow> session(const QString& token, QString* code)
    {
        if (token.isEmpty()) {
            *code = auth_error::kUserTokenExpired;
            return std::nullopt;
        }
        Stmt s(db, "SELECT uid, auth_ms FROM sessions WHERE digest = ?");
        // The table holds digests, so the token is digested again for each lookup and cannot be
        // read back from the database.
        s.bind(1, tokenDigest(token));
        const int rc = s.step();
        if (rc == SQLITE_DONE) {
            *code = auth_error::kUserTokenExpired;
            return std::nullopt;
        }
        if (rc != SQLITE_ROW) {
            *code = auth_error::kNetworkRequestFailed;
            return std::nullopt;
        }
        SessionRow row{s.text(0), s.integer(1), std::nullopt};
        bool failed = false;
        row.account = accountByUid(row.uid, &failed);
        if (failed) {
            *code = auth_error::kNetworkRequestFailed;
            return std::nullopt;
        }
        // The session exists but its account is gone, which is the state deleteUser leaves behind;
        // an unknown token gave kUserTokenExpired above.
        if (!row.account) {
            *code = auth_error::kUserNotFound;
            return std::nullopt;
        }
        return row;
    }

    // Counts by address whether or not an account exists, so unknown addresses are locked out like
    // known ones. nullopt means the count could not be read, and callers refuse rather than take
    // it as zero.
    std::optional<int> recentFailures(const QString& email)
    {
        Stmt s(db, "SELECT COUNT(*) FROM failures WHERE email = ? AND at_ms > ?");
        s.bind(1, email).bind(2, now() - kFailureWindowMs);
        if (s.step() != SQLITE_ROW) return std::nullopt;
        return int(s.integer(0));
    }

    // Prunes expired rows of every address first, which keeps the table small. The limits match
    // recentFailures: with a window of 1000 ms at time 5000, a row at 4000 is deleted and one at
    // 4001 still counts.
    void recordFailure(const QString& email)
    {
        Stmt prune(db, "DELETE FROM failures WHERE at_ms <= ?");
        prune.bind(1, now() - kFailureWindowMs).exec();
        Stmt s(db, "INSERT INTO failures(email, at_ms) VALUES(?, ?)");
        s.bind(1, email).bind(2, now()).exec();
    }

    void clearFailures(const QString& email)
    {
        Stmt s(db, "DELETE FROM failures WHERE email = ?");
        s.bind(1, email).exec();
    }

    // A new session for an account; empty when it could not be stored.
    QString openSession(const QString& uid)
    {
        const QString token = randomToken();
        Stmt s(db, "INSERT INTO sessions(digest, uid, auth_ms) VALUES(?, ?, ?)");
        s.bind(1, tokenDigest(token)).bind(2, uid).bind(3, now());
        // The plain token leaves here once; callers treat an empty one as a failure and roll back.
        return s.exec() ? token : QString();
    }

    // IMMEDIATE takes the write lock at the start, so what is read inside the transaction cannot
    // be changed by another connection before the commit. Each successful begin() must reach
    // commit() or rollback() while mutex is still held.
    bool begin() { return sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool commit() { return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; }
    void rollback() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
};

// Affects services constructed later; existing ones keep the copy they were built with.
void AuthService::setDefaultOptions(const Options& options)
{
    QMutexLocker lock(&defaultsMutex);
    defaults() = options;
}

AuthService::Options AuthService::defaultOptions()
{
    QMutexLocker lock(&defaultsMutex);
    return defaults();
}

AuthService::AuthService(const QString& dbFile, Outbox& outbox) : AuthService(dbFile, outbox, defaultOptions()) {}

AuthService::AuthService(const QString& dbFile, Outbox& outbox, Options options)
    : d(std::make_unique<Impl>(std::move(options), outbox))
{
    // A failed open does not throw. The object stays usable, with db null: calls that return an
    // AuthResult then answer kNetworkRequestFailed and signOut does nothing.
    if (!d->open(dbFile)) qCWarning(lcCloud, "AuthService: cannot open the account store %s", qPrintable(dbFile));
}

AuthService::~AuthService() = default;

bool AuthService::available() const { return d->db != nullptr; }

qint64 AuthService::now() const { return d->now(); }

bool AuthService::isValidEmail(const QString& email) { return Outbox::isValidAddress(email); }

// Accepts the password or an unexpired reset code. The address is checked for lockout before any
// hashing, then the secret is verified unlocked, and the session is opened in one transaction with
// the use of the code.
AuthResult AuthService::signIn(const QString& emailIn, const QString& password)
{
    using namespace auth_error;
    if (!available()) return failure(kNetworkRequestFailed);
    const QString email = normalisedEmail(emailIn);
    if (!isValidEmail(email)) return failure(kInvalidEmail);

    std::optional<Account> account;
    {
        QMutexLocker lock(&d->mutex);
        const auto failures = d->recentFailures(email);
        if (!failures) return failure(kNetworkRequestFailed);
        if (*failures >= kMaxFailures) return failure(kTooManyRequests);
        bool failed = false;
        account = d->accountByEmail(email, &failed);
        if (failed) return failure(kNetworkRequestFailed);
    }

    bool passwordOk = false;
    bool resetCodeOk = false;
    if (account) {
        passwordOk = !password.isEmpty() && verifyPassword(account->hash, password);
        // The code is tried only after the password fails, so a correct password leaves a pending
        // reset untouched. Expiry is exclusive: a code expiring at 10000 works at 9999 and not at
        // 10000.
        if (!passwordOk && !password.isEmpty() && !account->resetHash.isEmpty() && now() < account->resetExpires)
            resetCodeOk = verifyPassword(account->resetHash, password);
    } else {
        // The result is ignored; the call only spends the time a real check would take.
        verifyPassword(d->dummy(), password);
    }

    QMutexLocker lock(&d->mutex);
    if (!passwordOk && !resetCodeOk) {
        d->recordFailure(email);
        return failure(kInvalidCredential);
    }
    if (!d->begin()) return failure(kNetworkRequestFailed);
    if (resetCodeOk) {
        // The code becomes the password, once; sessions opened with the old one end.
        Stmt use(d->db, "UPDATE accounts SET password_hash = reset_hash, reset_hash = NULL, reset_expires_ms = NULL"
                        " WHERE uid = ? AND reset_hash = ?");
        use.bind(1, account->uid).bind(2, account->resetHash);
        Stmt end(d->db, "DELETE FROM sessions WHERE uid = ?");
        end.bind(1, account->uid);
        // Two sign-ins can verify the same code at once. The first clears reset_hash, so the
        // second matches no row, gets 0 changes and is refused. The count has to be read before
        // end runs, as the DELETE would replace it.
        if (!use.exec() || sqlite3_changes(d->db) != 1 || !end.exec()) {
            d->rollback();
            // After the rollback, otherwise the failure row would be undone with the rest.
            d->recordFailure(email);
            return failure(kInvalidCredential);
        }
    }
    // Inside the transaction, so the old failures come back if the session cannot be stored.
    d->clearFailures(email);
    const QString token = d->openSession(account->uid);
    if (token.isEmpty() || !d->commit()) {
        d->rollback();
        return failure(kNetworkRequestFailed);
    }
    // Watchers must not run while mutex is held; see sessionsEnded.
    lock.unlock();
    if (resetCodeOk) d->sessionsEnded();
    return success(account->uid, account->email, token);
}

// Looks the address up twice: first to refuse a taken one without paying for a hash, then inside
// the transaction, because another registration may have finished while the hash was computed.
AuthResult AuthService::createUser(const QString& emailIn, const QString& password)
{
    using namespace auth_error;
    if (!available()) return failure(kNetworkRequestFailed);
    const QString email = normalisedEmail(emailIn);
    if (!isValidEmail(email)) return failure(kInvalidEmail);
    // Counts code points, not UTF-16 units: three emoji outside the basic plane count as 3, though
    // QString::size() would say 6.
    if (password.toUcs4().size() < kMinPasswordLength) return failure(kWeakPassword);
    {
        QMutexLocker lock(&d->mutex);
        bool failed = false;
        const auto existing = d->accountByEmail(email, &failed);
        if (failed) return failure(kNetworkRequestFailed);
        if (existing) return failure(kEmailAlreadyInUse);
    }
    const QString hash = hashPassword(password, d->options.hashCost);
    if (hash.isEmpty()) return failure(kNetworkRequestFailed);

    QMutexLocker lock(&d->mutex);
    if (!d->begin()) return failure(kNetworkRequestFailed);
    bool failed = false;
    if (d->accountByEmail(email, &failed) || failed) {
        d->rollback();
        return failure(failed ? kNetworkRequestFailed : kEmailAlreadyInUse);
    }
    QString uid;
    // Tries up to five random ids until one is free. A read error sets failed for good, so later
    // rounds cannot pick an id either and uid stays empty.
    for (int attempt = 0; attempt < 5 && uid.isEmpty(); ++attempt) {
        const QString candidate = randomAlphanumeric(kUidLength);
        if (!d->accountByUid(candidate, &failed) && !failed) uid = candidate;
    }
    Stmt insert(d->db, "INSERT INTO accounts(uid, email, password_hash, created_ms) VALUES(?, ?, ?, ?)");
    insert.bind(1, uid).bind(2, email).bind(3, hash).bind(4, now());
    // uid is tested first, so the statement bound with an empty id is never run.
    if (uid.isEmpty() || !insert.exec()) {
        d->rollback();
        return failure(kNetworkRequestFailed);
    }
    const QString token = d->openSession(uid);
    if (token.isEmpty() || !d->commit()) {
        d->rollback();
        return failure(kNetworkRequestFailed);
    }
    return success(uid, email, token);
}

// Proves the password again for a live session and renews its auth_ms, which updatePassword and
// deleteUser require to be recent. The token stays the same. A reset code is not accepted here,
// only the current password.
AuthResult AuthService::reauthenticate(const QString& token, const QString& emailIn, const QString& password)
{
    using namespace auth_error;
    if (!available()) return failure(kNetworkRequestFailed);
    const QString email = normalisedEmail(emailIn);
    std::optional<SessionRow> current;
    std::optional<Account> account;
    {
        QMutexLocker lock(&d->mutex);
        QString code;
        current = d->session(token, &code);
        if (!current) return failure(code);
        if (!isValidEmail(email)) return failure(kInvalidEmail);
        const auto failures = d->recentFailures(email);
        if (!failures) return failure(kNetworkRequestFailed);
        if (*failures >= kMaxFailures) return failure(kTooManyRequests);
        bool failed = false;
        account = d->accountByEmail(email, &failed);
        if (failed) return failure(kNetworkRequestFailed);
    }
    // For an unknown address the comma expression runs the dummy check for its time and then
    // yields false, so account is set whenever ok is true.
    const bool ok = account ? !password.isEmpty() && verifyPassword(account->hash, password)
                            : (verifyPassword(d->dummy(), password), false);
    QMutexLocker lock(&d->mutex);
    if (!ok) {
        d->recordFailure(email);
        return failure(kInvalidCredential);
    }
    d->clearFailures(email);
    // Compared only after the password proved right, so a caller who does not know it sees
    // kInvalidCredential and not that the address belongs to someone else.
    if (account->uid != current->uid) return failure(kUserMismatch);
    Stmt refresh(d->db, "UPDATE sessions SET auth_ms = ? WHERE digest = ?");
    refresh.bind(1, now()).bind(2, tokenDigest(token));
    if (!refresh.exec()) return failure(kNetworkRequestFailed);
    // No row changed means the session was ended while the password was being verified.
    if (sqlite3_changes(d->db) != 1) return failure(kUserTokenExpired);
    return success(account->uid, account->email, token);
}

// Needs a session authenticated within kRecentLoginMs. The new hash, the removal of any pending
// reset code and the end of the other sessions are committed together; the caller's own session
// survives.
AuthResult AuthService::updatePassword(const QString& token, const QString& newPassword)
{
    using namespace auth_error;
    if (!available()) return failure(kNetworkRequestFailed);
    std::optional<SessionRow> current;
    {
        QMutexLocker lock(&d->mutex);
        QString code;
        current = d->session(token, &code);
        if (!current) return failure(code);
    }
    if (newPassword.toUcs4().size() < kMinPasswordLength) return failure(kWeakPassword);
    // An age of exactly kRecentLoginMs still passes. Checked before hashing, so a refused call
    // stays cheap.
    if (now() - current->authMs > kRecentLoginMs) return failure(kRequiresRecentLogin);
    const QString hash = hashPassword(newPassword, d->options.hashCost);
    if (hash.isEmpty()) return failure(kNetworkRequestFailed);

    QMutexLocker lock(&d->mutex);
    if (!d->begin()) return failure(kNetworkRequestFailed);
    Stmt set(d->db, "UPDATE accounts SET password_hash = ?, reset_hash = NULL, reset_expires_ms = NULL WHERE uid = ?");
    set.bind(1, hash).bind(2, current->uid);
    // Read before the DELETE below overwrites the change count. An account deleted during hashing
    // gives 0 changes and ends as kUserNotFound.
    const bool updated = set.exec() && sqlite3_changes(d->db) == 1;
    // Other devices signed in with the old password must sign in again.
    Stmt others(d->db, "DELETE FROM sessions WHERE uid = ? AND digest <> ?");
    others.bind(1, current->uid).bind(2, tokenDigest(token));
    if (!updated || !others.exec() || !d->commit()) {
        d->rollback();
        return failure(updated ? kNetworkRequestFailed : kUserNotFound);
    }
    lock.unlock();
    d->sessionsEnded();
    return success(current->uid, current->account->email, token);
}

// Hashes nothing, so the session check and the delete share a single hold of the mutex.
AuthResult AuthService::deleteUser(const QString& token)
{
    using namespace auth_error;
    if (!available()) return failure(kNetworkRequestFailed);
    QMutexLocker lock(&d->mutex);
    QString code;
    const auto current = d->session(token, &code);
    if (!current) return failure(code);
    if (now() - current->authMs > kRecentLoginMs) return failure(kRequiresRecentLogin);
    // Sessions stay, so that every device still holding one learns that the
    // account is gone ("user-not-found"); each drops its own at sign-out.
    Stmt del(d->db, "DELETE FROM accounts WHERE uid = ?");
    del.bind(1, current->uid);
    if (!del.exec()) return failure(kNetworkRequestFailed);
    // Built from the snapshot read before the delete, as the row no longer exists.
    const AuthResult done = success(current->uid, current->account->email, token);
    lock.unlock();
    // The session rows remain, but checkSession now fails for them, so watchers are told as if
    // they had ended.
    d->sessionsEnded();
    return done;
}

// Stores the hash of a new code, then mails the code itself. The old password keeps working until
// signIn accepts the code, and a second request replaces the first one's code.
AuthResult AuthService::sendPasswordResetEmail(const QString& emailIn)
{
    using namespace auth_error;
    if (!available()) return failure(kNetworkRequestFailed);
    const QString email = normalisedEmail(emailIn);
    if (!isValidEmail(email)) return failure(kInvalidEmail);
    std::optional<Account> account;
    {
        QMutexLocker lock(&d->mutex);
        bool failed = false;
        account = d->accountByEmail(email, &failed);
        if (failed) return failure(kNetworkRequestFailed);
    }
    if (!account) return AuthResult{}; // nothing tells a stranger whether the account exists

    const QString code = randomAlphanumeric(12);
    const QString codeHash = hashPassword(code, d->options.hashCost);
    if (codeHash.isEmpty()) return failure(kNetworkRequestFailed);
    {
        // Stored before sending, so a delivered code is already known to the database.
        QMutexLocker lock(&d->mutex);
        Stmt set(d->db, "UPDATE accounts SET reset_hash = ?, reset_expires_ms = ? WHERE uid = ?");
        set.bind(1, codeHash).bind(2, now() + kResetCodeLifetimeMs).bind(3, account->uid);
        if (!set.exec()) return failure(kNetworkRequestFailed);
    }
    const QString body =
        QStringLiteral(
            "Merhaba,\n\n"
            "Korvane hesabınız (%1) için bir şifre sıfırlama isteği aldık. Bir saat içinde bu e-posta adresi ve "
            "aşağıdaki kodu şifre olarak girerek oturum açın; kod o anda yeni şifreniz olur. Ardından Ayarlar'dan "
            "şifrenizi değiştirin.\n\n"
            "We received a request to reset the password of your Korvane account (%1). Within one hour, sign in "
            "with this e-mail address and the code below as the password; the code then becomes your password. "
            "Afterwards change it in Settings.\n\n"
            "    %2\n\n"
            "Bu isteği siz yapmadıysanız bu e-postayı yok sayın; şifreniz değişmez.\n"
            "If you did not ask for this, ignore this e-mail; your password stays as it is.\n")
            .arg(account->email, code);
    QString why;
    // An empty return from send means the mail was not accepted; the code is then withdrawn, since
    // nobody will receive it.
    if (d->outbox.send(account->email, QStringLiteral("Korvane: şifre sıfırlama / password reset"), body, {}, &why)
            .isEmpty()) {
        QMutexLocker lock(&d->mutex);
        Stmt undo(d->db, "UPDATE accounts SET reset_hash = NULL, reset_expires_ms = NULL WHERE uid = ?");
        undo.bind(1, account->uid).exec();
        return failure(kNetworkRequestFailed);
    }
    return AuthResult{};
}

void AuthService::signOut(const QString& token)
{
    if (!available() || token.isEmpty()) return;
    QMutexLocker lock(&d->mutex);
    Stmt s(d->db, "DELETE FROM sessions WHERE digest = ?");
    // An unknown or already removed token changes no row, and the watchers are left alone.
    if (!s.bind(1, tokenDigest(token)).exec() || sqlite3_changes(d->db) == 0) return;
    lock.unlock();
    d->sessionsEnded();
}

// Ids start at 1 and are not reused, so an old id cannot remove a later watcher.
int AuthService::watchSessionEnds(std::function<void()> fn)
{
    QMutexLocker lock(&d->watchMutex);
    const int id = d->nextWatcher++;
    d->watchers.emplace(id, std::move(fn));
    return id;
}

// Waits for a notification in progress, so once this returns fn is not running and will not be
// called again. An unknown id does nothing.
void AuthService::unwatchSessionEnds(int id)
{
    QMutexLocker lock(&d->watchMutex);
    d->watchers.erase(id);
}

// Reads only: it neither renews auth_ms nor removes anything, so it can be called as often as
// needed, also from a watcher.
AuthResult AuthService::checkSession(const QString& token)
{
    if (!available()) return failure(auth_error::kNetworkRequestFailed);
    QMutexLocker lock(&d->mutex);
    QString code;
    const auto current = d->session(token, &code);
    if (!current) return failure(code);
    return success(current->uid, current->account->email, token);
}

// A nullopt with error left untouched means there is no such account; error is written only when
// the store could not be opened or read, and may be null.
std::optional<Caller> AuthService::findAccount(const QString& email, QString* error)
{
    if (!available()) {
        if (error) *error = QStringLiteral("the account store cannot be opened");
        return std::nullopt;
    }
    QMutexLocker lock(&d->mutex);
    bool failed = false;
    const auto account = d->accountByEmail(normalisedEmail(email), &failed);
    if (failed && error) *error = QStringLiteral("the account store cannot be read");
    if (!account) return std::nullopt;
    return Caller{account->uid, account->email};
}

} // namespace cloud
