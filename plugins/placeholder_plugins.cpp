#include "placeholder_plugins.h"

#include <initializer_list>

#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "plugin_channels.h"

namespace {

constexpr const char* kUnimplemented = "unimplemented";

// Every method call and every listen request on the channels is refused
// with "unimplemented" and the message.
void answerUnimplemented(PluginRegistrar* registrar, std::initializer_list<const char*> methodChannels,
                         std::initializer_list<const char*> eventChannels, const QString& message)
{
    if (!registrar || !registrar->messenger()) return;
    for (const char* name : methodChannels) {
        MethodChannel(registrar->messenger(), QString::fromLatin1(name))
            .setMethodCallHandler([message](const MethodCall&, std::shared_ptr<MethodResult> result) {
                result->error(QString::fromLatin1(kUnimplemented), message);
            });
    }
    for (const char* name : eventChannels) {
        StreamHandler handler;
        handler.onListen = [message](const QVariant&, std::unique_ptr<EventSink>) -> std::optional<MethodError> {
            return MethodError{QString::fromLatin1(kUnimplemented), message, {}};
        };
        handler.onCancel = [](const QVariant&) -> std::optional<MethodError> { return std::nullopt; };
        EventChannel(registrar->messenger(), QString::fromLatin1(name)).setStreamHandler(std::move(handler));
    }
}

} // namespace

void registerPrintingPlugin(PluginRegistrar* registrar)
{
    answerUnimplemented(registrar, {plugin_channels::kPrinting}, {},
                        QStringLiteral("Printing is not available in this build yet."));
}

void registerEncryptedStoragePlugin(PluginRegistrar* registrar)
{
    answerUnimplemented(registrar, {plugin_channels::kEncryptedStorage}, {},
                        QStringLiteral("Not implemented: Korvane keeps its encrypted store itself."));
}

void registerPermissionsPlugin(PluginRegistrar* registrar)
{
    answerUnimplemented(registrar, {plugin_channels::kPermissions}, {},
                        QStringLiteral("Not implemented: the desktop asks for no permissions."));
}

void registerSharingPlugin(PluginRegistrar* registrar)
{
    answerUnimplemented(registrar, {plugin_channels::kSharing}, {},
                        QStringLiteral("Not implemented: sharing is not used on the desktop."));
}
