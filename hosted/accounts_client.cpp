/*
 * Sends account requests to the identity toolkit and secure token services, or to an emulator, and
 * turns the replies into AccountResult values. An operation builds a body, post() sends it and
 * waits, and tokensFrom(), failure() or sessionFailure() reads the reply; an empty code marks
 * success. fresh() decides from the expiry whether tokens need refresh(). SignInTokens guards the
 * current set with a mutex and renews it through the client when an ID token is asked for.
 */
#include "accounts_client.h"

#include <QDateTime>
#include <QEventLoop>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

#include "cloud/auth_service.h"

namespace hosted {

namespace {

// A transfer that stalls this long is aborted, which finishes the reply and lets post() return.
constexpr int kTransferTimeoutMs = 30000;

const QString kIdentityToolkit = QStringLiteral("identitytoolkit.googleapis.com");
const QString kSecureToken = QStringLiteral("securetoken.googleapis.com");

AccountResult fail(const QString& code, const QString& message = {})
{
    return AccountResult{code, message.isEmpty() ? cloud::auth_error::message(code) : message, {}};
}

} // namespace

AccountsClient::AccountsClient(HostedOptions options) : options_(std::move(options)) {}

void AccountsClient::setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

// Milliseconds since the epoch; an empty clock_ falls back to the system clock. Expiries are
// computed from this, so they must be compared with the same clock.
qint64 AccountsClient::now() const { return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch(); }

// Looks up only the leading name of the service's message, so text after the first space or colon
// has no effect on the code.
QString AccountsClient::codeForServiceError(const QString& serviceMessage)
{
    using namespace cloud::auth_error;
    // "WEAK_PASSWORD : Password should be at least 6 characters"
    const QString name = serviceMessage.section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0).trimmed();
    static const QHash<QString, QString> codes{
        // Unknown e-mail and wrong password read alike, as with e-mail
        // enumeration protection on.
        {QStringLiteral("INVALID_LOGIN_CREDENTIALS"), kInvalidCredential},
        {QStringLiteral("EMAIL_NOT_FOUND"), kInvalidCredential},
        {QStringLiteral("INVALID_PASSWORD"), kInvalidCredential},
        {QStringLiteral("MISSING_PASSWORD"), kInvalidCredential},
        {QStringLiteral("EMAIL_EXISTS"), kEmailAlreadyInUse},
        {QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"), kTooManyRequests},
        {QStringLiteral("TOKEN_EXPIRED"), kRequiresRecentLogin},
        {QStringLiteral("CREDENTIAL_TOO_OLD_LOGIN_AGAIN"), kRequiresRecentLogin},
        {QStringLiteral("INVALID_EMAIL"), kInvalidEmail},
        {QStringLiteral("MISSING_EMAIL"), kInvalidEmail},
        {QStringLiteral("WEAK_PASSWORD"), kWeakPassword},
        {QStringLiteral("USER_NOT_FOUND"), kUserNotFound},
        {QStringLiteral("INVALID_ID_TOKEN"), kUserTokenExpired},
        {QStringLiteral("INVALID_REFRESH_TOKEN"), kUserTokenExpired},
        {QStringLiteral("USER_DISABLED"), QStringLiteral("user-disabled")},
        {QStringLiteral("OPERATION_NOT_ALLOWED"), QStringLiteral("operation-not-allowed")},
    };
    const auto it = codes.constFind(name);
    if (it != codes.constEnd()) return *it;
    // A name outside the table is only respelled: QUOTA_EXCEEDED becomes quota-exceeded. An empty
    // one, as from a body without an error message, gives internal-error.
    return name.isEmpty() ? QStringLiteral("internal-error")
                          : name.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

// Blocks the caller but not its thread's events: the local loop keeps delivering timers and slots,
// so other code on this thread can run before post() returns.
AccountsClient::Reply AccountsClient::post(const QString& service, const QString& path, const QByteArray& body,
                                           const QByteArray& contentType) const
{
    QUrl url;
    if (options_.authEmulatorHost.isEmpty()) {
        url = QUrl(QStringLiteral("https://%1/v1/%2").arg(service, path));
    } else {
        // The emulator serves every service under its own host, by name.
        url = QUrl(QStringLiteral("http://%1/%2/v1/%3").arg(options_.authEmulatorHost, service, path));
    }
    if (!options_.apiKey.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("key"), options_.apiKey);
        url.setQuery(query);
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(kTransferTimeoutMs);

    QNetworkAccessManager manager;
    if (!options_.authEmulatorHost.isEmpty()) manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = manager.post(request, body);
    // A reply that is already done does not emit finished again, so waiting on it would not end.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Reply answer;
    // Without an HTTP response the attribute is invalid and reads as 0, which failure() takes as a
    // network failure. A body that is not a JSON object becomes an empty one.
    answer.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return answer;
}

AccountsClient::Reply AccountsClient::postJson(const QString& method, const QJsonObject& body) const
{
    return post(kIdentityToolkit, QStringLiteral("accounts:") + method,
                QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
}

AccountResult AccountsClient::failure(const Reply& reply) const
{
    if (reply.httpStatus == 0 || reply.httpStatus >= 500) return fail(cloud::auth_error::kNetworkRequestFailed);
    const QString serviceMessage =
        reply.body.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    const QString code = codeForServiceError(serviceMessage);
    // message() answering with the network failure's text is taken to mean that it does not know
    // the code; status 0 and server errors have already returned above.
    const QString known = cloud::auth_error::message(code);
    // Codes the embedded cloud does not have keep the service's own text.
    const bool ownCode = known != cloud::auth_error::message(cloud::auth_error::kNetworkRequestFailed);
    return fail(code, ownCode ? known : serviceMessage);
}

AccountResult AccountsClient::tokensFrom(const Reply& reply) const
{
    if (reply.httpStatus != 200) return failure(reply);
    const QJsonObject& b = reply.body;
    AccountResult r;
    // The identity toolkit spells its fields in camel case, the token
    // endpoint with underscores.
    auto field = [&](const char* camel, const char* snake) {
        const QString v = b.value(QLatin1String(camel)).toString();
        return v.isEmpty() ? b.value(QLatin1String(snake)).toString() : v;
    };
    r.tokens.uid = field("localId", "user_id");
    r.tokens.email = b.value(QStringLiteral("email")).toString();
    r.tokens.idToken = field("idToken", "id_token");
    r.tokens.refreshToken = field("refreshToken", "refresh_token");
    // The lifetime arrives as text in seconds: "3600" puts the expiry 3,600,000 ms after now(). A
    // missing or unreadable value counts as 0, which makes the expiry equal to now().
    const qint64 lifetimeS = field("expiresIn", "expires_in").toLongLong();
    r.tokens.expiresAtMs = now() + lifetimeS * 1000;
    // A reply with status 200 still fails when the user's id or the ID token is missing, so a
    // successful result carries both.
    if (r.tokens.uid.isEmpty() || r.tokens.idToken.isEmpty())
        return fail(QStringLiteral("internal-error"), QStringLiteral("The accounts service gave no token."));
    return r;
}

AccountResult AccountsClient::signUp(const QString& email, const QString& password)
{
    return tokensFrom(postJson(QStringLiteral("signUp"), QJsonObject{{QStringLiteral("email"), email},
                                                                     {QStringLiteral("password"), password},
                                                                     {QStringLiteral("returnSecureToken"), true}}));
}

AccountResult AccountsClient::signIn(const QString& email, const QString& password)
{
    return tokensFrom(
        postJson(QStringLiteral("signInWithPassword"), QJsonObject{{QStringLiteral("email"), email},
                                                                   {QStringLiteral("password"), password},
                                                                   {QStringLiteral("returnSecureToken"), true}}));
}

// A token that the service no longer takes, when the call only checks the
// sign-in (not a sensitive change): the sign-in was ended elsewhere.
AccountResult AccountsClient::sessionFailure(const Reply& reply) const
{
    AccountResult r = failure(reply);
    // codeForServiceError() maps TOKEN_EXPIRED to kRequiresRecentLogin, which suits a password
    // change or a deletion. lookUp() and refresh() come through here and report kUserTokenExpired
    // instead.
    if (r.code == cloud::auth_error::kRequiresRecentLogin) return fail(cloud::auth_error::kUserTokenExpired);
    return r;
}

// Fills in only the user's id, the e-mail and the given token. The result has no refresh token or
// expiry, so storing it over a full set would lose them.
AccountResult AccountsClient::lookUp(const QString& idToken)
{
    const Reply reply = postJson(QStringLiteral("lookup"), QJsonObject{{QStringLiteral("idToken"), idToken}});
    if (reply.httpStatus != 200) return sessionFailure(reply);
    const QJsonArray users = reply.body.value(QStringLiteral("users")).toArray();
    if (users.isEmpty()) return fail(cloud::auth_error::kUserNotFound);
    const QJsonObject user = users.first().toObject();
    AccountResult r;
    r.tokens.uid = user.value(QStringLiteral("localId")).toString();
    r.tokens.email = user.value(QStringLiteral("email")).toString();
    r.tokens.idToken = idToken;
    return r;
}

AccountResult AccountsClient::reauthenticate(const AccountTokens& current, const QString& email,
                                             const QString& password)
{
    AccountResult r = signIn(email, password);
    // A correct password for some other account counts as a failure, and the tokens just issued
    // for it are dropped.
    if (r.ok() && r.tokens.uid != current.uid) return fail(cloud::auth_error::kUserMismatch);
    return r;
}

// A successful change brings a new token set, which the caller has to store in place of the old
// one.
AccountResult AccountsClient::changePassword(const QString& idToken, const QString& newPassword)
{
    return tokensFrom(postJson(QStringLiteral("update"), QJsonObject{{QStringLiteral("idToken"), idToken},
                                                                     {QStringLiteral("password"), newPassword},
                                                                     {QStringLiteral("returnSecureToken"), true}}));
}

AccountResult AccountsClient::deleteAccount(const QString& idToken)
{
    const Reply reply = postJson(QStringLiteral("delete"), QJsonObject{{QStringLiteral("idToken"), idToken}});
    return reply.httpStatus == 200 ? AccountResult{} : failure(reply);
}

AccountResult AccountsClient::sendPasswordResetEmail(const QString& email)
{
    const Reply reply = postJson(QStringLiteral("sendOobCode"),
                                 QJsonObject{{QStringLiteral("requestType"), QStringLiteral("PASSWORD_RESET")},
                                             {QStringLiteral("email"), email}});
    if (reply.httpStatus == 200) return {};
    // EMAIL_NOT_FOUND arrives here as kInvalidCredential and becomes a success; other failures,
    // such as kTooManyRequests or a lost connection, are still reported.
    AccountResult r = failure(reply);
    // Whether an address has an account is not told.
    if (r.code == cloud::auth_error::kInvalidCredential || r.code == cloud::auth_error::kUserNotFound) return {};
    return r;
}

AccountResult AccountsClient::refresh(const AccountTokens& tokens)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), tokens.refreshToken);
    // This endpoint takes a form, not JSON, and answers with the underscored names that
    // tokensFrom() tries second.
    const Reply reply = post(kSecureToken, QStringLiteral("token"), form.toString(QUrl::FullyEncoded).toUtf8(),
                             "application/x-www-form-urlencoded");
    if (reply.httpStatus != 200) return sessionFailure(reply);
    AccountResult r = tokensFrom(reply);
    // tokensFrom() leaves the e-mail empty when the reply has none, so the known one is carried
    // over.
    if (r.ok() && r.tokens.email.isEmpty()) r.tokens.email = tokens.email;
    return r;
}

// Gives the tokens back without a request only while more than kRefreshMarginMs remains; a
// remainder of exactly the margin already refreshes. Without a sign-in it fails at once, with no
// request.
AccountResult AccountsClient::fresh(const AccountTokens& tokens, qint64 nowMs)
{
    if (!tokens.signedIn()) return fail(cloud::auth_error::kUserTokenExpired);
    if (tokens.expiresAtMs - nowMs > kRefreshMarginMs) return AccountResult{{}, {}, tokens};
    return refresh(tokens);
}

// Waits while idToken() is refreshing, since that holds the same mutex for the whole request.
void SignInTokens::set(const AccountTokens& tokens)
{
    QMutexLocker lock(&mutex_);
    tokens_ = tokens;
}

AccountTokens SignInTokens::get() const
{
    QMutexLocker lock(&mutex_);
    return tokens_;
}

// An empty string with error untouched means that nobody is signed in. When a refresh fails, error
// gets the code and the old token is still returned, so callers must look at error as well as the
// string. Success does not clear error.
QString SignInTokens::idToken(QString* error)
{
    // Held across the refresh, so that callers racing for an expiring token
    // refresh it once.
    QMutexLocker lock(&mutex_);
    if (!tokens_.signedIn()) return {};
    const AccountResult r = client_.fresh(tokens_, client_.now());
    if (!r.ok()) {
        if (error) *error = r.code;
        return tokens_.idToken;
    }
    tokens_ = r.tokens;
    return tokens_.idToken;
}

} // namespace hosted
