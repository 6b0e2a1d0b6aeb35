/*
 * Runs the account and password calls of one app instance over the authentication plug-in's
 * channel and keeps the resulting user in memory. Every request goes through call(), which adds
 * the instance's name and, on codes that end the sign-in, drops the user before passing the error
 * on. Changes of the cached user go through setUser(), so userChanged() is emitted in one place.
 * CloudApp has the client reload or forget its user as the instance comes and goes.
 */
#include "cloud_auth.h"

#include <QHash>
#include <memory>

#include "app_context.h"
#include "cloud_app.h"
#include "cloud_call.h"
#include "protocol/cloud_auth_protocol.h"

namespace {

using namespace cloud_auth_protocol;

// A null or non-map answer converts to an empty map, so it has no uid and means "nobody signed
// in". A missing email is tolerated and becomes an empty string.
std::optional<AuthUser> userFrom(const QVariant& value)
{
    const QVariantMap m = value.toMap();
    const QString uid = m.value(kUid).toString();
    if (uid.isEmpty()) return std::nullopt;
    return AuthUser{uid, m.value(kEmail).toString()};
}

// Answers after which this device is no longer signed in on the instance.
bool endsSignIn(const QString& code)
{
    return code == error_codes::kUserNotFound || code == error_codes::kUserTokenExpired || code == kNoCurrentUser
           || code == kNoApp;
}

// Built outside the coroutines: braced maps inside them trip the compiler.
QVariantMap credentials(const QString& email, const QString& password)
{
    return QVariantMap{{kEmail, email}, {kPassword, password}};
}

QVariantMap oneArg(const QString& key, const QString& value) { return QVariantMap{{key, value}}; }

} // namespace

QString CloudAuth::pluginName() { return cloud_auth_protocol::kPlugin; }

CloudAuth& CloudAuth::instance() { return forApp(CloudApp::kDefaultApp); }

CloudAuth& CloudAuth::forApp(const QString& appName)
{
    // Kept for the whole process: callers hold references.
    static QHash<QString, CloudAuth*> clients;
    // A reference to the map's slot: operator[] adds a null pointer for a new name, and the
    // assignment below fills it in place.
    CloudAuth*& client = clients[appName];
    if (!client) client = new CloudAuth(appName);
    return *client;
}

CloudAuth::CloudAuth(QString appName) : app_(std::move(appName)) {}

void CloudAuth::setUser(std::optional<AuthUser> user)
{
    // Worked out before the move empties user. The second half is reached only when both sides
    // agree on having a value, so *user_ is there to compare. The same uid with a new email counts
    // as a change.
    const bool changed = user.has_value() != user_.has_value() || (user && !(*user == *user_));
    user_ = std::move(user);
    if (changed) emit userChanged();
}

void CloudAuth::forget() { setUser(std::nullopt); }

QCoro::Task<QVariant> CloudAuth::call(QString method, QVariantMap args)
{
    BinaryMessenger* messenger = AppContext::instance().messenger;
    if (!messenger)
        throw CloudException(kPlugin, error_codes::kNetworkRequestFailed,
                             QStringLiteral("The engine's channels are not available."));
    args.insert(kApp, app_);
    MethodChannel channel(messenger, kChannel);
    try {
        co_return co_await callChannel(channel, method, args, kPlugin);
    } catch (const CloudException& e) {
        // For these three methods the code concerns the address passed in, not the cached user: a
        // "user not found" for a mistyped reset address must not sign anyone out.
        if (endsSignIn(e.code()) && method != kSignIn && method != kCreateUser && method != kSendPasswordResetEmail)
            setUser(std::nullopt);
        throw;
    }
}

QCoro::Task<std::optional<AuthUser>> CloudAuth::reloadCurrentUser()
{
    const QVariant value = co_await call(kCurrentUser, QVariantMap());
    setUser(userFrom(value));
    // A copy: QCoro moves from a non-const lvalue given to co_return.
    std::optional<AuthUser> user = user_;
    co_return user;
}

QCoro::Task<AuthUser> CloudAuth::signInWithEmailAndPassword(QString email, QString password)
{
    const auto user = userFrom(co_await call(kSignIn, credentials(email, password)));
    if (!user) throw CloudException(kPlugin, error_codes::kInternalError, QStringLiteral("The sign-in gave no user."));
    setUser(user);
    co_return *user;
}

QCoro::Task<AuthUser> CloudAuth::createUserWithEmailAndPassword(QString email, QString password)
{
    const auto user = userFrom(co_await call(kCreateUser, credentials(email, password)));
    if (!user)
        throw CloudException(kPlugin, error_codes::kInternalError, QStringLiteral("The new account gave no user."));
    setUser(user);
    co_return *user;
}

QCoro::Task<AuthUser> CloudAuth::reauthenticate(QString email, QString password)
{
    const auto user = userFrom(co_await call(kReauthenticate, credentials(email, password)));
    if (!user)
        throw CloudException(kPlugin, error_codes::kInternalError,
                             QStringLiteral("The re-authentication gave no user."));
    setUser(user);
    co_return *user;
}

QCoro::Task<void> CloudAuth::updatePassword(QString newPassword)
{
    co_await call(kUpdatePassword, oneArg(kNewPassword, newPassword));
}

QCoro::Task<void> CloudAuth::sendPasswordResetEmail(QString email)
{
    co_await call(kSendPasswordResetEmail, oneArg(kEmail, email));
}

QCoro::Task<void> CloudAuth::deleteCurrentUser()
{
    co_await call(kDeleteCurrentUser, QVariantMap());
    // Reached only on success; after a failure the user stays unless call() dropped it.
    setUser(std::nullopt);
}

QCoro::Task<void> CloudAuth::signOut()
{
    try {
        co_await call(kSignOut, QVariantMap());
    } catch (const CloudException&) {
        // Locally the user is gone whatever the answer.
        setUser(std::nullopt);
        throw;
    }
    setUser(std::nullopt);
}
