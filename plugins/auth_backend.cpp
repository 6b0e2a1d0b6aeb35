#include "auth_backend.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "cloud/local_cloud.h"
#include "hosted/accounts_client.h"

namespace {

class LocalAuthBackend : public AuthBackend {
public:
    explicit LocalAuthBackend(std::shared_ptr<cloud::LocalCloud> cloud) : cloud_(std::move(cloud)) {}

    cloud::AuthResult signIn(const QString& email, const QString& password) override
    {
        return auth().signIn(email, password);
    }
    cloud::AuthResult createUser(const QString& email, const QString& password) override
    {
        return auth().createUser(email, password);
    }
    cloud::AuthResult reauthenticate(const QString& session, const QString& email, const QString& password) override
    {
        return auth().reauthenticate(session, email, password);
    }
    cloud::AuthResult updatePassword(const QString& session, const QString& newPassword) override
    {
        return auth().updatePassword(session, newPassword);
    }
    cloud::AuthResult deleteUser(const QString& session) override { return auth().deleteUser(session); }
    cloud::AuthResult sendPasswordResetEmail(const QString& email) override
    {
        return auth().sendPasswordResetEmail(email);
    }
    void signOut(const QString& session) override { auth().signOut(session); }
    cloud::AuthResult checkSession(const QString& session) override { return auth().checkSession(session); }

private:
    cloud::AuthService& auth() { return cloud_->auth(); }
    std::shared_ptr<cloud::LocalCloud> cloud_;
};

// The session text of the hosted service: the account and its tokens.
QString sessionText(const hosted::AccountTokens& t)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("uid"), t.uid},
                                                       {QStringLiteral("email"), t.email},
                                                       {QStringLiteral("idToken"), t.idToken},
                                                       {QStringLiteral("refreshToken"), t.refreshToken},
                                                       {QStringLiteral("expiresAtMs"), double(t.expiresAtMs)}})
                                 .toJson(QJsonDocument::Compact));
}

hosted::AccountTokens tokensOf(const QString& session)
{
    const QJsonObject o = QJsonDocument::fromJson(session.toUtf8()).object();
    return hosted::AccountTokens{o.value(QStringLiteral("uid")).toString(), o.value(QStringLiteral("email")).toString(),
                                 o.value(QStringLiteral("idToken")).toString(),
                                 o.value(QStringLiteral("refreshToken")).toString(),
                                 qint64(o.value(QStringLiteral("expiresAtMs")).toDouble())};
}

cloud::AuthResult resultOf(const hosted::AccountResult& r)
{
    cloud::AuthResult out{r.code, r.message, {}};
    if (r.ok() && r.tokens.signedIn())
        out.session = cloud::AuthSession{cloud::Caller{r.tokens.uid, r.tokens.email}, sessionText(r.tokens)};
    return out;
}

class HostedAuthBackend : public AuthBackend {
public:
    HostedAuthBackend(std::shared_ptr<hosted::AccountsClient> client, std::shared_ptr<hosted::SignInTokens> signIn,
                      std::function<void()> changed)
        : client_(std::move(client)),
          signIn_(std::move(signIn)),
          changed_(std::move(changed))
    {}

    cloud::AuthResult signIn(const QString& email, const QString& password) override
    {
        return resultOf(client_->signIn(email, password));
    }
    cloud::AuthResult createUser(const QString& email, const QString& password) override
    {
        return resultOf(client_->signUp(email, password));
    }
    cloud::AuthResult reauthenticate(const QString& session, const QString& email, const QString& password) override
    {
        return resultOf(client_->reauthenticate(tokensOf(session), email, password));
    }
    cloud::AuthResult updatePassword(const QString& session, const QString& newPassword) override
    {
        const hosted::AccountResult fresh = client_->fresh(tokensOf(session), client_->now());
        if (!fresh.ok()) return resultOf(fresh);
        return resultOf(client_->changePassword(fresh.tokens.idToken, newPassword));
    }
    cloud::AuthResult deleteUser(const QString& session) override
    {
        const hosted::AccountResult fresh = client_->fresh(tokensOf(session), client_->now());
        if (!fresh.ok()) return resultOf(fresh);
        return resultOf(client_->deleteAccount(fresh.tokens.idToken));
    }
    cloud::AuthResult sendPasswordResetEmail(const QString& email) override
    {
        return resultOf(client_->sendPasswordResetEmail(email));
    }
    // The service keeps no session to end: the device forgets its tokens.
    void signOut(const QString&) override {}
    cloud::AuthResult checkSession(const QString& session) override
    {
        // A refresh proves the sign-in was not ended; a look-up that the
        // account still exists.
        const hosted::AccountResult fresh = client_->fresh(tokensOf(session), client_->now());
        if (!fresh.ok()) return resultOf(fresh);
        const hosted::AccountResult who = client_->lookUp(fresh.tokens.idToken);
        if (!who.ok()) return resultOf(who);
        return resultOf(fresh);
    }
    void adopt(const QString& session) override
    {
        signIn_->set(session.isEmpty() ? hosted::AccountTokens{} : tokensOf(session));
        if (changed_) changed_();
    }
    bool checksRemotely() const override { return true; }

private:
    std::shared_ptr<hosted::AccountsClient> client_;
    std::shared_ptr<hosted::SignInTokens> signIn_;
    std::function<void()> changed_;
};

} // namespace

std::unique_ptr<AuthBackend> makeLocalAuthBackend(std::shared_ptr<cloud::LocalCloud> cloud)
{
    return std::make_unique<LocalAuthBackend>(std::move(cloud));
}

std::unique_ptr<AuthBackend> makeHostedAuthBackend(std::shared_ptr<hosted::AccountsClient> client,
                                                   std::shared_ptr<hosted::SignInTokens> signIn,
                                                   std::function<void()> changed)
{
    return std::make_unique<HostedAuthBackend>(std::move(client), std::move(signIn), std::move(changed));
}
