/*
 * Claims three channels with a handler that reads neither method nor arguments and answers with a
 * fixed error. The register functions differ only in the channel and the message they pass to the
 * shared helper.
 */
#include "placeholder_plugins.h"

#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "protocol/plugin_channels.h"

namespace {

// Every call on the channel, listen requests included, is refused with
// "unimplemented" and the message.
void answerUnimplemented(PluginRegistrar* registrar, const char* channel, const QString& message)
{
    // With no messenger there is no channel to claim, and registration does nothing.
    if (!registrar || !registrar->messenger()) return;
    // The channel object is a temporary, gone after this statement, so the handler carries its own
    // copy of the message.
    MethodChannel(registrar->messenger(), QString::fromLatin1(channel))
        .setMethodCallHandler([message](const MethodCall&, std::shared_ptr<MethodResult> result) {
            result->error(QStringLiteral("unimplemented"), message);
        });
}

} // namespace

void registerEncryptedStoragePlugin(PluginRegistrar* registrar)
{
    answerUnimplemented(registrar, plugin_channels::kEncryptedStorage,
                        QStringLiteral("Not implemented: Korvane keeps its encrypted store itself."));
}

void registerPermissionsPlugin(PluginRegistrar* registrar)
{
    answerUnimplemented(registrar, plugin_channels::kPermissions,
                        QStringLiteral("Not implemented: the desktop asks for no permissions."));
}

void registerSharingPlugin(PluginRegistrar* registrar)
{
    answerUnimplemented(registrar, plugin_channels::kSharing,
                        QStringLiteral("Not implemented: sharing is not used on the desktop."));
}
