#pragma once
// The accounts service as the cloud auth plug-in sees it, whichever back end
// answers: the embedded cloud's accounts, or the hosted accounts service
// through its REST client. A sign-in is a session text that the device
// keeps and hands back with each call that needs it (never logged); calls
// that renew it (a password change, a session check that refreshed the
// tokens) give the new text in the result's session. Any thread may call;
// errors are the same code texts from both (cloud::auth_error).

#include <QString>
#include <functional>
#include <memory>

#include "cloud/auth_service.h"

namespace hosted {
class AccountsClient;
class SignInTokens;
} // namespace hosted

class AuthBackend {
public:
    virtual ~AuthBackend() = default;

    virtual cloud::AuthResult signIn(const QString& email, const QString& password) = 0;
    virtual cloud::AuthResult createUser(const QString& email, const QString& password) = 0;
    virtual cloud::AuthResult reauthenticate(const QString& session, const QString& email, const QString& password) = 0;
    virtual cloud::AuthResult updatePassword(const QString& session, const QString& newPassword) = 0;
    virtual cloud::AuthResult deleteUser(const QString& session) = 0;
    virtual cloud::AuthResult sendPasswordResetEmail(const QString& email) = 0;
    virtual void signOut(const QString& session) = 0;
    // Whether the sign-in still holds: "user-not-found" once the account is
    // deleted, "user-token-expired" once the sign-in was ended elsewhere.
    virtual cloud::AuthResult checkSession(const QString& session) = 0;
    // The sign-in the app instance now acts as (empty: nobody), for the
    // other services of the same back end. The embedded cloud's services
    // take the caller of each call as it is; the hosted ones get its tokens.
    virtual void adopt(const QString& session) {}
    // Whether checkSession asks the service over the network (then it is
    // not asked on the UI thread).
    virtual bool checksRemotely() const { return false; }
};

std::unique_ptr<AuthBackend> makeLocalAuthBackend(std::shared_ptr<cloud::LocalCloud> cloud);
// `signIn` is the instance's sign-in that the other hosted clients read;
// `changed` runs after adopt() replaced it.
std::unique_ptr<AuthBackend> makeHostedAuthBackend(std::shared_ptr<hosted::AccountsClient> client,
                                                   std::shared_ptr<hosted::SignInTokens> signIn,
                                                   std::function<void()> changed = {});
