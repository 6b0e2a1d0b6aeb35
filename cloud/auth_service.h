#pragma once
// Accounts of the embedded cloud: e-mail, Argon2id password hash and uid, in
// one SQLite file. A sign-in opens a session whose token the device keeps;
// the service stores only a digest of it. Thread-safe: password hashing runs
// outside the lock, so one slow hash does not hold up other callers.

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "local_cloud.h"
#include "password_hash.h"

namespace cloud {

class Outbox;

// Error code texts, as the app tests them.
namespace auth_error {
inline const QString kUserNotFound = QStringLiteral("user-not-found");
inline const QString kWrongPassword = QStringLiteral("wrong-password");
inline const QString kInvalidCredential = QStringLiteral("invalid-credential");
inline const QString kEmailAlreadyInUse = QStringLiteral("email-already-in-use");
inline const QString kInvalidEmail = QStringLiteral("invalid-email");
inline const QString kWeakPassword = QStringLiteral("weak-password");
inline const QString kNetworkRequestFailed = QStringLiteral("network-request-failed");
inline const QString kTooManyRequests = QStringLiteral("too-many-requests");
inline const QString kRequiresRecentLogin = QStringLiteral("requires-recent-login");
inline const QString kUserMismatch = QStringLiteral("user-mismatch");
inline const QString kUserTokenExpired = QStringLiteral("user-token-expired");
// The service's text for a code (unknown codes read as a network failure).
QString message(const QString& code);
} // namespace auth_error

struct AuthSession {
    Caller user;
    QString token; // proves the sign-in; kept on the device, never logged
};

struct AuthResult {
    QString code;    // empty on success, else one of auth_error
    QString message; // the service's text for the code
    AuthSession session;
    bool ok() const { return code.isEmpty(); }
};

class AuthService {
public:
    struct Options {
        HashCost hashCost = HashCost::Interactive;
        // Milliseconds since the epoch; empty: the system clock.
        std::function<qint64()> clock;
    };

    static constexpr int kMinPasswordLength = 6;
    static constexpr int kMaxFailures = 5;                     // per e-mail ...
    static constexpr qint64 kFailureWindowMs = 15 * 60 * 1000; // ... within this time
    static constexpr qint64 kRecentLoginMs = 5 * 60 * 1000;    // for password change and deletion
    static constexpr qint64 kResetCodeLifetimeMs = 60 * 60 * 1000;
    static constexpr int kUidLength = 28;

    // The options the two-argument constructor uses (how the local cloud
    // builds its service). Tests lower the hash cost here.
    static void setDefaultOptions(const Options& options);
    static Options defaultOptions();

    AuthService(const QString& dbFile, Outbox& outbox);
    AuthService(const QString& dbFile, Outbox& outbox, Options options);
    ~AuthService();
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    // False when the account file cannot be opened: every call then answers
    // "network-request-failed".
    bool available() const;
    qint64 now() const;

    // With e-mail enumeration protection: an unknown e-mail and a wrong
    // password both give "invalid-credential". A password-reset code mailed
    // earlier also signs in, once, and becomes the password.
    AuthResult signIn(const QString& email, const QString& password);
    // Creates the account and signs it in.
    AuthResult createUser(const QString& email, const QString& password);
    // Proves the password of the session's own account again.
    AuthResult reauthenticate(const QString& token, const QString& email, const QString& password);
    // Needs a sign-in or re-authentication within kRecentLoginMs. Ends every
    // other session of the account.
    AuthResult updatePassword(const QString& token, const QString& newPassword);
    // Needs a recent sign-in like updatePassword. Ends every session of the account.
    AuthResult deleteUser(const QString& token);
    // Mails a one-time reset code through the outbox. An unknown e-mail is
    // answered with success and nothing is sent.
    AuthResult sendPasswordResetEmail(const QString& email);
    // Ends the session (unknown tokens are ignored).
    void signOut(const QString& token);
    // Whether a session still holds: "user-not-found" when its account was
    // deleted, "user-token-expired" when it was ended (password changed
    // elsewhere, signed out), "network-request-failed" when unreachable.
    AuthResult checkSession(const QString& token);

    // Watching for sessions that end: fn runs, on the thread of the call that
    // ended them, after a sign-out, a password change (the other sessions),
    // an account deletion or a password-reset code used to sign in. The
    // watcher asks checkSession which of its sessions are gone. Once
    // unwatchSessionEnds returns, fn is not running and is not called again.
    int watchSessionEnds(std::function<void()> fn);
    void unwatchSessionEnds(int id);

    // For the operator tool: the account of an e-mail.
    std::optional<Caller> findAccount(const QString& email, QString* error = nullptr);

    static bool isValidEmail(const QString& email);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace cloud
