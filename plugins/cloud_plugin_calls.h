#pragma once
// What the cloud plug-ins share around a call: its map of arguments, the app
// instance it names, the answers every cloud channel gives alike, and putting
// a plug-in on its channel.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "engine/method_channel.h"

class CloudClientState;

namespace cloud_plugin {

// The same codes on every cloud channel.
inline const QString kInvalidArgument = QStringLiteral("invalid-argument");
inline const QString kNoApp = QStringLiteral("no-app");

// The arguments of a call to one of `methods`: a map, or none at all. Another
// method answers "unimplemented", arguments that are not a map
// "invalid-argument"; both give nullopt.
std::optional<QVariantMap> callArguments(const MethodCall& call, const QStringList& methods, MethodResult& result);

// A text argument: absent or null gives the fallback; present but not text
// is malformed (false).
bool textArg(const QVariantMap& args, const QString& key, QString* out, const QString& fallback = {});

// The app instance a call names ("app"; absent: the default one); false when
// it is not text.
bool appArg(const QVariantMap& args, QString* app);

QString noAppMessage(const QString& app);
// Answers "no-app" and gives false when the instance was not initialised.
bool requireApp(const CloudClientState& state, const QString& app, MethodResult& result);

// The cloud folder of an instance cannot be opened now.
QString unreachableMessage();

// Hands the channel's calls to plugin->handle(call, result); the channel
// keeps the plug-in.
template <typename Plugin>
void serve(BinaryMessenger* messenger, const QString& channel, std::shared_ptr<Plugin> plugin)
{
    MethodChannel(messenger, channel)
        .setMethodCallHandler(
            [plugin = std::move(plugin)](const MethodCall& call, std::shared_ptr<MethodResult> result) {
                plugin->handle(call, result);
            });
}

} // namespace cloud_plugin
