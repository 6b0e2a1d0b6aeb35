#include "cloud_storage_plugin.h"

#include <QVariantMap>
#include <memory>

#include "cloud/access_rules.h"
#include "cloud/document_store.h"
#include "cloud/file_storage.h"
#include "cloud_backend.h"
#include "cloud_client_state.h"
#include "cloud_plugin_calls.h"
#include "cloud_plugin_worker.h"
#include "engine/plugin_registrar.h"
#include "hosted/accounts_client.h"
#include "hosted/storage_client.h"
#include "protocol/cloud_storage_protocol.h"

namespace {

using namespace cloud_storage_protocol;
using Result = std::shared_ptr<MethodResult>;

class StoragePlugin {
public:
    explicit StoragePlugin(std::shared_ptr<CloudClientState> state) : state_(std::move(state)) {}

    void handle(const MethodCall& call, const Result& result)
    {
        static const QStringList methods{kPutData, kPutFile, kGetDownloadUrl};
        const auto args = cloud_plugin::callArguments(call, methods, *result);
        if (!args) return;
        const QString& m = call.method;
        QString app, path, file, contentType;
        const QVariant data = args->value(kData);
        if (!cloud_plugin::appArg(*args, &app) || !cloud_plugin::textArg(*args, kPath, &path)
            || !cloud_plugin::textArg(*args, kFile, &file) || !cloud_plugin::textArg(*args, kContentType, &contentType)
            || (m == kPutData && data.typeId() != QMetaType::QByteArray)) {
            result->error(kInvalidArgument, QStringLiteral("Malformed arguments of %1.").arg(m));
            return;
        }
        const QByteArray bytes = data.toByteArray();
        worker_.enqueue([this, m, app, path, file, contentType, bytes, result]() -> CloudPluginWorker::Work {
            if (!cloud_plugin::requireApp(*state_, app, *result)) return {};
            const cloud::Caller caller = state_->currentUser(app);
            if (!caller.signedIn()) {
                result->error(kUnauthenticated,
                              QStringLiteral("User is not authenticated, please authenticate and try again."));
                return {};
            }
            auto backend = state_->backendFor(app);
            if (!backend) {
                result->error(kUnknown, cloud_plugin::unreachableMessage());
                return {};
            }
            if (backend->hosted())
                return hostedWork(*backend, state_->currentUser(app), m, path, file, contentType, bytes, result);
            auto cloud = backend->local;
            // The answer is thread-safe, so the worker gives it directly.
            return [=]() -> CloudPluginWorker::Finish {
                cloud::FileStorage& storage = cloud->storage();
                QString code, message;
                if (m == kGetDownloadUrl) {
                    if (auto url = storage.downloadUrl(caller, path, &code, &message))
                        result->success(*url);
                    else
                        result->error(code, message);
                    return {};
                }
                const auto object = m == kPutData ? storage.putData(caller, path, bytes, contentType, &code, &message)
                                                  : storage.putFile(caller, path, file, contentType, &code, &message);
                if (object)
                    result->success(
                        QVariantMap{{kPath, object->path}, {kContentType, object->contentType}, {kSize, object->size}});
                else
                    result->error(code, message);
                return {};
            };
        });
    }

private:
    // The hosted file storage, with the caller's ID token; the storage rules
    // as the client knows them refuse early what the service would refuse,
    // reading the caller's users document with the same sign-in.
    static CloudPluginWorker::Work hostedWork(const CloudBackend& backend, const cloud::Caller& caller,
                                              const QString& m, const QString& path, const QString& file,
                                              const QString& contentType, const QByteArray& bytes, const Result& result)
    {
        auto storage = backend.storage;
        auto signIn = backend.signIn;
        auto documents = backend.documents;
        return [=]() -> CloudPluginWorker::Finish {
            QString tokenError;
            const QString token = signIn->idToken(&tokenError);
            if (token.isEmpty() && !tokenError.isEmpty()) {
                result->error(kUnknown, QStringLiteral("The sign-in could not be renewed (%1).").arg(tokenError));
                return {};
            }
            const hosted::StorageClient::AccessCheck allowed = [&](bool write, const QString& p) {
                return cloud::isStorageAllowed(
                    cloud::StorageRequest{caller, write, p}, [&](const QString& docPath) -> std::optional<QVariantMap> {
                        const cloud::Document doc = documents->get(docPath, cloud::Actor::client(caller));
                        return doc.exists ? std::optional<QVariantMap>(doc.data) : std::nullopt;
                    });
            };
            hosted::StorageResult r;
            try {
                if (m == kGetDownloadUrl)
                    r = storage->downloadUrl(token, path, allowed);
                else if (m == kPutData)
                    r = storage->putData(token, path, bytes, contentType, allowed);
                else
                    r = storage->putFile(token, path, file, contentType, allowed);
            } catch (const cloud::StoreError& e) {
                // The users document could not be read.
                r = hosted::StorageResult{
                    e.code() == QLatin1String("permission-denied") ? e.code() : kUnknown, e.message(), {}, {}};
            }
            if (!r.ok())
                result->error(r.code, r.message);
            else if (m == kGetDownloadUrl)
                result->success(r.url);
            else
                result->success(
                    QVariantMap{{kPath, r.object.path}, {kContentType, r.object.contentType}, {kSize, r.object.size}});
            return {};
        };
    }

    std::shared_ptr<CloudClientState> state_;
    CloudPluginWorker worker_;
};

} // namespace

void registerCloudStoragePlugin(PluginRegistrar* registrar)
{
    BinaryMessenger* messenger = registrar->messenger();
    cloud_plugin::serve(messenger, kChannel,
                        std::make_shared<StoragePlugin>(CloudClientState::forMessenger(messenger)));
}
