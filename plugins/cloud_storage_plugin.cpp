#include "cloud_storage_plugin.h"

#include <QVariantMap>
#include <memory>

#include "cloud/file_storage.h"
#include "cloud_client_state.h"
#include "cloud_plugin_worker.h"
#include "cloud_storage_protocol.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

namespace {

using namespace cloud_storage_protocol;
using Result = std::shared_ptr<MethodResult>;

bool textArg(const QVariantMap& args, const QString& key, QString* out, const QString& fallback = {})
{
    const auto it = args.constFind(key);
    if (it == args.constEnd() || it->isNull()) {
        *out = fallback;
        return true;
    }
    if (it->typeId() != QMetaType::QString) return false;
    *out = it->toString();
    return true;
}

class StoragePlugin {
public:
    explicit StoragePlugin(std::shared_ptr<CloudClientState> state) : state_(std::move(state)) {}

    void handle(const MethodCall& call, const Result& result)
    {
        const QString& m = call.method;
        if (m != kPutData && m != kPutFile && m != kGetDownloadUrl) {
            result->notImplemented();
            return;
        }
        if (!call.arguments.isNull() && call.arguments.typeId() != QMetaType::QVariantMap) {
            result->error(kInvalidArgument, QStringLiteral("The arguments of %1 must be a map.").arg(m));
            return;
        }
        const QVariantMap args = call.arguments.toMap();
        QString app, path, file, contentType;
        const QVariant data = args.value(kData);
        if (!textArg(args, kApp, &app, QString::fromLatin1(CloudClientState::kDefaultApp)) || !textArg(args, kPath, &path)
            || !textArg(args, kFile, &file) || !textArg(args, kContentType, &contentType)
            || (m == kPutData && data.typeId() != QMetaType::QByteArray)) {
            result->error(kInvalidArgument, QStringLiteral("Malformed arguments of %1.").arg(m));
            return;
        }
        const QByteArray bytes = data.toByteArray();
        worker_.enqueue([this, m, app, path, file, contentType, bytes, result]() -> CloudPluginWorker::Work {
            if (!state_->isInitialized(app)) {
                result->error(kNoApp, QStringLiteral("No cloud app named \"%1\" has been initialised.").arg(app));
                return {};
            }
            if (!state_->currentUser(app).signedIn()) {
                result->error(kUnauthenticated, QStringLiteral("User is not authenticated, please authenticate and try again."));
                return {};
            }
            auto cloud = state_->cloudFor(app);
            if (!cloud) {
                result->error(kUnknown, QStringLiteral("The cloud cannot be reached."));
                return {};
            }
            // The answer is thread-safe, so the worker gives it directly.
            return [=]() -> CloudPluginWorker::Finish {
                cloud::FileStorage& storage = cloud->storage();
                QString code, message;
                if (m == kGetDownloadUrl) {
                    if (auto url = storage.downloadUrl(path, &code, &message))
                        result->success(*url);
                    else
                        result->error(code, message);
                    return {};
                }
                const auto object = m == kPutData ? storage.putData(path, bytes, contentType, &code, &message)
                                                  : storage.putFile(path, file, contentType, &code, &message);
                if (object)
                    result->success(QVariantMap{{kPath, object->path}, {kContentType, object->contentType},
                                                {kSize, object->size}});
                else
                    result->error(code, message);
                return {};
            };
        });
    }

private:
    std::shared_ptr<CloudClientState> state_;
    CloudPluginWorker worker_;
};

} // namespace

void registerCloudStoragePlugin(PluginRegistrar* registrar)
{
    BinaryMessenger* messenger = registrar->messenger();
    auto plugin = std::make_shared<StoragePlugin>(CloudClientState::forMessenger(messenger));
    MethodChannel(messenger, kChannel).setMethodCallHandler([plugin](const MethodCall& call, Result result) {
        plugin->handle(call, result);
    });
}
