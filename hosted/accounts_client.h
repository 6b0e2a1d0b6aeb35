#pragma once
// The hosted accounts service over its REST API: the identity toolkit's
// account calls and the secure-token endpoint that refreshes ID tokens.
// Calls block until answered and may be made from any thread (each call runs
// its own network access manager in a local event loop); the plug-ins call
// them from their worker threads. Errors come back as the same code texts
// the embedded cloud's accounts give (cloud::auth_error). Tokens and
// passwords are never logged.

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <functional>

#include "hosted_options.h"

namespace hosted {

// What a sign-in leaves on the device: the account and its two tokens.
struct AccountTokens {
    QString uid;
    QString email;
    QString idToken;      // proves the sign-in to the services, about an hour
    QString refreshToken; // gets a new ID token
    qint64 expiresAtMs = 0;
    bool signedIn() const { return !uid.isEmpty(); }
};

struct AccountResult {
    QString code; // empty on success, else one of cloud::auth_error (or the service's own, lower-cased)
    QString message;
    AccountTokens tokens; // sign-up, sign-in, re-authentication, password change, refresh
    bool ok() const { return code.isEmpty(); }
};

class AccountsClient {
public:
    // An ID token is refreshed when it has less than this left.
    static constexpr qint64 kRefreshMarginMs = 5 * 60 * 1000;

    explicit AccountsClient(HostedOptions options);

    AccountResult signUp(const QString& email, const QString& password);
    AccountResult signIn(const QString& email, const QString& password);
    // The account of an ID token ("user-not-found" once deleted,
    // "user-token-expired" once its sign-ins were ended, e.g. by a password
    // change on another device).
    AccountResult lookUp(const QString& idToken);
    // Proves the password of the signed-in account again: a fresh sign-in
    // that must be the same account ("user-mismatch").
    AccountResult reauthenticate(const AccountTokens& current, const QString& email, const QString& password);
    // Gives the new tokens: the service ends the account's other sign-ins.
    AccountResult changePassword(const QString& idToken, const QString& newPassword);
    AccountResult deleteAccount(const QString& idToken);
    // An unknown e-mail is answered with success, like the embedded cloud.
    AccountResult sendPasswordResetEmail(const QString& email);
    AccountResult refresh(const AccountTokens& tokens);
    // The tokens as they are while the ID token has kRefreshMarginMs left,
    // else refreshed.
    AccountResult fresh(const AccountTokens& tokens, qint64 nowMs);

    // Maps the service's error text ("EMAIL_EXISTS", "WEAK_PASSWORD : ...")
    // to an error code.
    static QString codeForServiceError(const QString& serviceMessage);

    // Milliseconds since the epoch; the system clock unless replaced.
    void setClock(std::function<qint64()> clock);
    qint64 now() const;

private:
    struct Reply {
        int httpStatus = 0; // 0: no answer from the service
        QJsonObject body;
    };
    Reply post(const QString& service, const QString& path, const QByteArray& body,
               const QByteArray& contentType) const;
    Reply postJson(const QString& method, const QJsonObject& body) const;
    AccountResult failure(const Reply& reply) const;
    AccountResult sessionFailure(const Reply& reply) const;
    AccountResult tokensFrom(const Reply& reply) const;

    HostedOptions options_;
    std::function<qint64()> clock_;
};

// The current sign-in of one app instance, shared by the callers that need
// an ID token: hands out a fresh one, refreshing it before it expires.
// Thread-safe.
class SignInTokens {
public:
    explicit SignInTokens(AccountsClient& client) : client_(client) {}

    void set(const AccountTokens& tokens);
    AccountTokens get() const;
    // The ID token to send, refreshed when needed; empty when nobody is
    // signed in. On a failed refresh the code is in *error and the sign-in
    // stays as it was.
    QString idToken(QString* error = nullptr);

private:
    AccountsClient& client_;
    mutable QMutex mutex_;
    AccountTokens tokens_;
};

} // namespace hosted
