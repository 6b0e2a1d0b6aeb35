/*
 * Answers the calls that list, initialise and delete app instances, and the database settings
 * call, straight from the shared CloudClientState. The checks run from general to specific: method
 * and argument shape, then the app name, then for the remaining methods that the instance exists.
 * There is no worker and no plug-in object; the channel's handler holds the state itself.
 */
#include "cloud_core_plugin.h"

#include <QVariantMap>
#include <memory>

#include "cloud_client_state.h"
#include "cloud_plugin_calls.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "protocol/cloud_core_protocol.h"

namespace {

using namespace cloud_core_protocol;
using Result = std::shared_ptr<MethodResult>;

// Instances are light (opening the cloud is a file open), so these calls are
// answered on the UI thread, where the client state lives.
void handle(CloudClientState& state, const MethodCall& call, const Result& result)
{
    static const QStringList methods{kInitializeApp, kDeleteApp, kApps, kSetDatabaseSettings};
    const auto args = cloud_plugin::callArguments(call, methods, *result);
    if (!args) return;
    const QString& m = call.method;
    QString app;
    if (!cloud_plugin::appArg(*args, &app)) {
        result->error(kInvalidArgument, QStringLiteral("The app name must be text."));
        return;
    }

    // Handled before any check of the instance, because the list is a valid question while there
    // are none; the answer is then an empty list.
    if (m == kApps) {
        QVariantList apps;
        for (const QString& name : state.appNames())
            apps.append(QVariantMap{{kApp, name}, {kOptions, state.options(name)}});
        result->success(apps);
        return;
    }
    if (m == kInitializeApp) {
        const QVariant optionsArg = args->value(kOptions);
        // Missing or null options pass and become an empty map below, which chooses the embedded
        // cloud.
        if (!optionsArg.isNull() && optionsArg.typeId() != QMetaType::QVariantMap) {
            result->error(kInvalidArgument, QStringLiteral("The options must be a map."));
            return;
        }
        QString error;
        const bool existed = state.isInitialized(app);
        if (!state.initializeApp(app, optionsArg.toMap(), &error)) {
            // The code depends on whether the name was already in use; the message is the reason
            // that initializeApp gave.
            result->error(existed ? kDuplicateApp : kInvalidArgument, error);
            return;
        }
        result->success(QVariantMap{{kApp, app}, {kOptions, state.options(app)}});
        return;
    }
    // From here on the instance exists, which is why the result of deleteApp below need not be
    // looked at.
    if (!cloud_plugin::requireApp(state, app, *result)) return;
    if (m == kDeleteApp) {
        state.deleteApp(app);
        result->success();
        return;
    }
    // kSetDatabaseSettings: the embedded cloud keeps no device cache, so
    // "persistence off" is already how it works.
    const QVariant persistence = args->value(kPersistenceEnabled);
    // A missing value is accepted; one of another type, such as the number 0, is refused.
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
    // The channel object is a temporary; the handler stays registered with the messenger and keeps
    // the state alive through its capture.
    MethodChannel(messenger, kChannel).setMethodCallHandler([state](const MethodCall& call, Result result) {
        handle(*state, call, result);
    });
}
