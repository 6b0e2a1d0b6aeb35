/*
 * Answers the calls of the auth channel in three steps. The arguments are read as the call
 * arrives. When its turn on the worker comes, prepare reads the client state on the UI thread and
 * answers at once what needs no service. The function it returns makes the blocking call to the
 * back end without touching the client state. Back on the UI thread, finish stores the sign-in
 * that came out of it and answers. A call that has been answered early returns an empty function,
 * so nothing further runs for it.
 */
#include "cloud_auth_plugin.h"

#include <QVariantMap>
#include <memory>

#include "cloud/auth_service.h"
#include "cloud_client_state.h"
#include "cloud_plugin_calls.h"
#include "cloud_plugin_worker.h"
#include "engine/plugin_registrar.h"
#include "protocol/cloud_auth_protocol.h"

namespace {

using namespace cloud_auth_protocol;
using Result = std::shared_ptr<MethodResult>;

QVariantMap userMap(const cloud::Caller& user) { return QVariantMap{{kUid, user.uid}, {kEmail, user.email}}; }

class AuthPlugin {
public:
    explicit AuthPlugin(std::shared_ptr<CloudClientState> state) : state_(std::move(state)) {}

    void handle(const MethodCall& call, const Result& result)
    {
        static const QStringList methods{kCurrentUser,       kSignIn,         kCreateUser,
                                         kReauthenticate,    kUpdatePassword, kSendPasswordResetEmail,
                                         kDeleteCurrentUser, kSignOut};
        // Nothing is answered here when the arguments are refused, so callArguments must have
        // answered through the result itself.
        const auto args = cloud_plugin::callArguments(call, methods, *result);
        if (!args) return;
        const QString& m = call.method;
        QString app, email, password, newPassword;
        // All four texts are read whatever the method, so a malformed newPassword fails a sign-in
        // too.
        if (!cloud_plugin::appArg(*args, &app) || !cloud_plugin::textArg(*args, kEmail, &email)
            || !cloud_plugin::textArg(*args, kPassword, &password)
            || !cloud_plugin::textArg(*args, kNewPassword, &newPassword)) {
            result->error(kInvalidArgument, QStringLiteral("Malformed arguments of %1.").arg(m));
            return;
        }
        // The arguments are copied because the call's data is gone by the time the queue reaches
        // it; the plug-in itself is held only by a bare this.
        worker_.enqueue([this, m, app, email, password, newPassword, result]() -> CloudPluginWorker::Work {
            return prepare(m, app, email, password, newPassword, result);
        });
    }

private:
    // On the UI thread, when the call's turn has come.
    CloudPluginWorker::Work prepare(const QString& m, const QString& app, const QString& email, const QString& password,
                                    const QString& newPassword, const Result& result)
    {
        if (!cloud_plugin::requireApp(*state_, app, *result)) return {};
        if (m == kCurrentUser) {
            // With the embedded cloud this lookup also checks the session, and may drop a sign-in
            // that has ended; the answer is then null, as for nobody.
            const cloud::Caller user = state_->currentUser(app);
            result->success(user.signedIn() ? QVariant(userMap(user)) : QVariant());
            return {};
        }
        // Null while the embedded cloud's folder cannot be opened. The sign-out has to be tested
        // before the general failure below, or the user could not leave the account while the
        // cloud is away.
        auto backend = state_->backendFor(app);
        if (m == kSignOut && !backend) {
            // Signing out always works, even when the service is out of reach.
            state_->setSignIn(app, {}, {});
            result->success();
            return {};
        }
        if (!backend) {
            result->error(
                cloud::auth_error::kNetworkRequestFailed,
                QStringLiteral(
                    "A network error (such as timeout, interrupted connection or unreachable host) has occurred."));
            return {};
        }
        const QString token = state_->sessionToken(app);
        // These three act on the account already signed in. Without this test they would reach the
        // service with an empty token.
        const bool needsUser = m == kReauthenticate || m == kUpdatePassword || m == kDeleteCurrentUser;
        if (needsUser && !state_->currentUser(app).signedIn()) {
            result->error(kNoCurrentUser, QStringLiteral("No user is currently signed in."));
            return {};
        }
        // The lambda below captures by value, and naming state_ in it would capture this instead.
        // The copy keeps the state alive until finish has run.
        auto state = state_;
        return [=]() -> CloudPluginWorker::Finish {
            AuthBackend& auth = *backend->auth;
            cloud::AuthResult r;
            if (m == kSignIn || m == kCreateUser) {
                // The old session is ended only after the new one was granted, so a wrong password
                // leaves the earlier user signed in.
                r = m == kSignIn ? auth.signIn(email, password) : auth.createUser(email, password);
                // A new sign-in replaces the instance's earlier one.
                if (r.ok() && !token.isEmpty()) auth.signOut(token);
            } else if (m == kReauthenticate) {
                r = auth.reauthenticate(token, email, password);
            } else if (m == kUpdatePassword) {
                r = auth.updatePassword(token, newPassword);
            } else if (m == kDeleteCurrentUser) {
                r = auth.deleteUser(token);
                if (r.ok()) auth.signOut(token);
            } else if (m == kSendPasswordResetEmail) {
                r = auth.sendPasswordResetEmail(email);
            } else if (m == kSignOut) {
                // Here r stays as constructed, and finish reaches its sign-out branch only because
                // a default AuthResult counts as ok.
                auth.signOut(token);
            }
            return [=]() { finish(state, m, app, r, result); };
        };
    }

    // Back on the UI thread.
    static void finish(const std::shared_ptr<CloudClientState>& state, const QString& m, const QString& app,
                       const cloud::AuthResult& r, const Result& result)
    {
        if (!r.ok()) {
            // The session is gone for good: this device is signed out.
            if (r.code == cloud::auth_error::kUserNotFound || r.code == cloud::auth_error::kUserTokenExpired) {
                // For these three methods the code speaks of the email that was typed, not of the
                // session kept on the device, so the current sign-in stays.
                if (m != kSignIn && m != kCreateUser && m != kSendPasswordResetEmail) state->setSignIn(app, {}, {});
            }
            result->error(r.code, r.message);
            return;
        }
        if (m == kSignIn || m == kCreateUser) {
            // Stored before the answer goes out, so that a call the application makes on receiving
            // it finds the new user.
            state->setSignIn(app, r.session.user, r.session.token);
            result->success(userMap(r.session.user));
        } else if (m == kReauthenticate) {
            renewSession(*state, app, r);
            result->success(userMap(r.session.user));
        } else if (m == kDeleteCurrentUser || m == kSignOut) {
            state->setSignIn(app, {}, {});
            result->success();
        } else {
            // A password reset email comes through here as well and changes nothing on the device.
            if (m == kUpdatePassword) renewSession(*state, app, r);
            result->success();
        }
    }

    // A re-authentication or password change that gave the sign-in new
    // tokens (the hosted service does): the device keeps those from now on.
    static void renewSession(CloudClientState& state, const QString& app, const cloud::AuthResult& r)
    {
        // No token, or the one already kept, means that there is nothing to store; this also
        // spares the watchers a sign-in that did not change.
        if (r.session.token.isEmpty() || r.session.token == state.sessionToken(app)) return;
        const cloud::Caller user = state.currentUser(app);
        // The token is kept only if the instance still has the account that the answer is about.
        // If account A was renewed but B is signed in by now, A's token must not be stored under
        // B.
        if (user.signedIn() && user.uid == r.session.user.uid) state.setSignIn(app, user, r.session.token);
    }

    std::shared_ptr<CloudClientState> state_;
    // Declared after state_ and so destroyed before it, because queued calls read state_ through
    // this.
    CloudPluginWorker worker_;
};

} // namespace

void registerCloudAuthPlugin(PluginRegistrar* registrar)
{
    BinaryMessenger* messenger = registrar->messenger();
    cloud_plugin::serve(messenger, kChannel, std::make_shared<AuthPlugin>(CloudClientState::forMessenger(messenger)));
}
