#include "cloud_core_plugin.h"

#include <QVariantMap>
#include <memory>

#include "cloud_client_state.h"
#include "cloud_core_protocol.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

namespace {

using namespace cloud_core_protocol;
using Result = std::shared_ptr<MethodResult>;

// Instances are light (opening the cloud is a file open), so these calls are
// answered on the UI thread, where the client state lives.
void handle(CloudClientState& state, const MethodCall& call, const Result& result)
{
    const QString& m = call.method;
    if (m != kInitializeApp && m != kDeleteApp && m != kApps && m != kSetDatabaseSettings) {
        result->notImplemented();
        return;
    }
    if (!call.arguments.isNull() && call.arguments.typeId() != QMetaType::QVariantMap) {
        result->error(kInvalidArgument, QStringLiteral("The arguments of %1 must be a map.").arg(m));
        return;
    }
    const QVariantMap args = call.arguments.toMap();
    const QVariant appArg = args.value(kApp);
    if (!appArg.isNull() && appArg.typeId() != QMetaType::QString) {
        result->error(kInvalidArgument, QStringLiteral("The app name must be text."));
        return;
    }
    const QString app = appArg.isNull() ? kDefaultApp : appArg.toString();

    if (m == kApps) {
        QVariantList apps;
        for (const QString& name : state.appNames())
            apps.append(QVariantMap{{kApp, name}, {kOptions, state.options(name)}});
        result->success(apps);
        return;
    }
    if (m == kInitializeApp) {
        const QVariant optionsArg = args.value(kOptions);
        if (!optionsArg.isNull() && optionsArg.typeId() != QMetaType::QVariantMap) {
            result->error(kInvalidArgument, QStringLiteral("The options must be a map."));
            return;
        }
        QString error;
        const bool existed = state.isInitialized(app);
        if (!state.initializeApp(app, optionsArg.toMap(), &error)) {
            result->error(existed ? kDuplicateApp : kInvalidArgument, error);
            return;
        }
        result->success(QVariantMap{{kApp, app}, {kOptions, state.options(app)}});
        return;
    }
    if (!state.isInitialized(app)) {
        result->error(kNoApp, QStringLiteral("No cloud app named \"%1\" has been initialised.").arg(app));
        return;
    }
    if (m == kDeleteApp) {
        state.deleteApp(app);
        result->success();
        return;
    }
    // kSetDatabaseSettings: the embedded cloud keeps no device cache, so
    // "persistence off" is already how it works.
    const QVariant persistence = args.value(kPersistenceEnabled);
    if (!persistence.isNull() && persistence.typeId() != QMetaType::Bool) {
        result->error(kInvalidArgument, QStringLiteral("persistenceEnabled must be a boolean."));
        return;
    }
    result->success();
}

} // namespace

void registerCloudCorePlugin(PluginRegistrar* registrar)
{
    BinaryMessenger* messenger = registrar->messenger();
    auto state = CloudClientState::forMessenger(messenger);
    MethodChannel(messenger, kChannel).setMethodCallHandler([state](const MethodCall& call, Result result) {
        handle(*state, call, result);
    });
}
