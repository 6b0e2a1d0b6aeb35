/*
 * Reads which cloud the options choose and builds the CloudBackend for it. The hosted parts are
 * tied together by callbacks: the database client asks the instance's sign-in for a token, and a
 * replaced sign-in makes that client reopen its listeners. Both callbacks hold weak pointers, so
 * neither part keeps the other alive.
 */
#include "cloud_backend.h"

#include "cloud/local_cloud.h"
#include "hosted/accounts_client.h"
#include "hosted/firestore_client.h"

bool isHostedChoice(const QVariantMap& options, bool* hosted, QString* error)
{
    const QVariant choice = options.value(QStringLiteral("backend"));
    // A value that is not text becomes "?", which matches neither name: the number 5 is refused,
    // with "?" in the message.
    const QString name = choice.typeId() == QMetaType::QString ? choice.toString() : QStringLiteral("?");
    if (!choice.isValid() || choice.isNull() || name == QLatin1String("local")) {
        *hosted = false;
        return true;
    }
    if (name == QLatin1String("hosted")) {
        *hosted = true;
        return true;
    }
    if (error) *error = QStringLiteral("The cloud back end \"%1\" is not available here.").arg(name);
    return false;
}

std::shared_ptr<CloudBackend> openLocalBackend(const QString& cloudFolder, QString* why)
{
    auto local = cloud::LocalCloud::open(cloudFolder, why);
    // The reason is already in *why, and nothing half built is returned.
    if (!local) return nullptr;
    auto backend = std::make_shared<CloudBackend>();
    backend->local = local;
    backend->documents = makeLocalDocumentBackend(local);
    backend->auth = makeLocalAuthBackend(local);
    return backend;
}

std::shared_ptr<CloudBackend> makeHostedBackend(const QVariantMap& options, QString* error)
{
    const std::optional<hosted::HostedOptions> hostedOptions = hosted::HostedOptions::fromMap(options, error);
    if (!hostedOptions) return nullptr;
    auto backend = std::make_shared<CloudBackend>();
    backend->accounts = std::make_shared<hosted::AccountsClient>(*hostedOptions);
    backend->signIn = std::make_shared<hosted::SignInTokens>(*backend->accounts);
    // The database acts as whoever is signed in on the instance now.
    std::weak_ptr<hosted::SignInTokens> signIn = backend->signIn;
    backend->firestore = std::make_shared<hosted::FirestoreClient>(*hostedOptions, [signIn] {
        const auto tokens = signIn.lock();
        // Once the sign-in object is gone the client gets an empty token instead of a stale one.
        return tokens ? tokens->idToken() : QString();
    });
    backend->documents = makeHostedDocumentBackend(backend->firestore);
    // A new sign-in opens the listeners' stream again under its token.
    std::weak_ptr<hosted::FirestoreClient> firestore = backend->firestore;
    // Run after adopt, so the reopened stream already asks for the new token.
    backend->auth = makeHostedAuthBackend(backend->accounts, backend->signIn, [firestore] {
        if (auto client = firestore.lock()) client->reconnectListeners();
    });
    return backend;
}
