#pragma once
// The cloud one app instance talks to, as the cloud options chose it: the
// embedded local cloud (the default) or the hosted service. The plug-ins
// reach its document database and its accounts through the same two
// interfaces whichever it is, so that the app's channels answer alike.

#include <QString>
#include <QVariantMap>
#include <memory>

#include "auth_backend.h"
#include "document_backend.h"

namespace hosted {
class AccountsClient;
class FirestoreClient;
class SignInTokens;
} // namespace hosted

struct CloudBackend {
    // The embedded cloud, whose file storage the storage plug-in uses; null
    // for the hosted service (its file storage is not reached from here).
    std::shared_ptr<cloud::LocalCloud> local;
    std::shared_ptr<hosted::AccountsClient> accounts; // hosted: kept for signIn's sake
    std::shared_ptr<hosted::SignInTokens> signIn;     // hosted: the tokens the database client sends
    std::shared_ptr<hosted::FirestoreClient> firestore;
    std::shared_ptr<DocumentBackend> documents;
    std::shared_ptr<AuthBackend> auth;

    bool hosted() const { return !local; }
};

// Which back end the options choose: their "backend" is absent or "local"
// (the embedded cloud) or "hosted" (then "projectId" is needed, see
// hosted::HostedOptions). False and the reason in *error for anything else.
bool isHostedChoice(const QVariantMap& options, bool* hosted, QString* error);

// The embedded cloud in a folder; null (the reason in *why) while it cannot
// be opened.
std::shared_ptr<CloudBackend> openLocalBackend(const QString& cloudFolder, QString* why = nullptr);
// The hosted service of the options; null and the reason in *error when
// they do not name one.
std::shared_ptr<CloudBackend> makeHostedBackend(const QVariantMap& options, QString* error = nullptr);
