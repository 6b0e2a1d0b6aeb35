/*
 * Serves the file storage channel: storing bytes, storing a file and giving a download URL.
 * StoragePlugin::handle checks the argument types at once, then queues a job on its worker. The
 * job's first half checks app, user and back end on the UI thread; its second half calls the
 * storage on the pool thread and answers from there. Each path through the job answers the result
 * once, and a refusal in the first half returns empty work, so the queue moves on.
 */
#include "cloud_storage_plugin.h"

#include <QVariantMap>
#include <memory>

#include "cloud/file_storage.h"
#include "cloud_backend.h"
#include "cloud_client_state.h"
#include "cloud_plugin_calls.h"
#include "cloud_plugin_worker.h"
#include "engine/plugin_registrar.h"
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
        // Absent text passes as an empty string, so a missing path reaches the storage, whose code
        // and message then form the answer. Data has no such fallback: without it the variant is
        // invalid, its type is not QByteArray, and kPutData is refused.
        if (!cloud_plugin::appArg(*args, &app) || !cloud_plugin::textArg(*args, kPath, &path)
            || !cloud_plugin::textArg(*args, kFile, &file) || !cloud_plugin::textArg(*args, kContentType, &contentType)
            || (m == kPutData && data.typeId() != QMetaType::QByteArray)) {
            result->error(kInvalidArgument, QStringLiteral("Malformed arguments of %1.").arg(m));
            return;
        }
        const QByteArray bytes = data.toByteArray();
        worker_.enqueue([this, m, app, path, file, contentType, bytes, result]() -> CloudPluginWorker::Work {
            if (!cloud_plugin::requireApp(*state_, app, *result)) return {};
            // Read when the job's turn comes, not when the call arrived, so the user may have
            // changed while earlier jobs ran.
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
            if (backend->hosted()) {
                // The hosted service's file storage has no client here yet.
                result->error(kUnknown, QStringLiteral("File storage is not available with the hosted cloud."));
                return {};
            }
            auto cloud = backend->local;
            // The answer is thread-safe, so the worker gives it directly.
            return [=]() -> CloudPluginWorker::Finish {
                // Works only on copies captured by value and leaves state_ alone, since this runs
                // off the UI thread.
                cloud::FileStorage& storage = cloud->storage();
                QString code, message;
                if (m == kGetDownloadUrl) {
                    if (auto url = storage.downloadUrl(caller, path, &code, &message))
                        result->success(*url);
                    else
                        result->error(code, message);
                    // An empty Finish is enough because the answer is already given; the worker
                    // still clears its busy flag and starts the next job.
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
    std::shared_ptr<CloudClientState> state_;
    // Must stay declared after state_: members are destroyed in reverse order, and the worker's
    // destructor still runs queued jobs, which read state_.
    CloudPluginWorker worker_;
};

} // namespace

void registerCloudStoragePlugin(PluginRegistrar* registrar)
{
    BinaryMessenger* messenger = registrar->messenger();
    cloud_plugin::serve(messenger, kChannel,
                        std::make_shared<StoragePlugin>(CloudClientState::forMessenger(messenger)));
}
