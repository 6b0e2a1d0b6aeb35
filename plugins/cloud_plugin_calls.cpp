/*
 * Screens a cloud call before a plug-in acts on it. callArguments and requireApp answer the call
 * themselves when they refuse it, so their caller must return without answering again. textArg and
 * appArg only return false and leave the error to the caller.
 */
#include "cloud_plugin_calls.h"

#include "cloud_client_state.h"

namespace cloud_plugin {

std::optional<QVariantMap> callArguments(const MethodCall& call, const QStringList& methods, MethodResult& result)
{
    if (!methods.contains(call.method)) {
        result.notImplemented();
        return std::nullopt;
    }
    // Null arguments pass, and toMap below turns them into an empty map, so later lookups find
    // their keys absent.
    if (!call.arguments.isNull() && call.arguments.typeId() != QMetaType::QVariantMap) {
        result.error(kInvalidArgument, QStringLiteral("The arguments of %1 must be a map.").arg(call.method));
        return std::nullopt;
    }
    return call.arguments.toMap();
}

bool textArg(const QVariantMap& args, const QString& key, QString* out, const QString& fallback)
{
    const auto it = args.constFind(key);
    if (it == args.constEnd() || it->isNull()) {
        *out = fallback;
        return true;
    }
    // Nothing is converted: a number 7 is refused rather than read as "7", and out keeps its
    // former value.
    if (it->typeId() != QMetaType::QString) return false;
    *out = it->toString();
    return true;
}

bool appArg(const QVariantMap& args, QString* app)
{
    return textArg(args, QStringLiteral("app"), app, QString::fromLatin1(CloudClientState::kDefaultApp));
}

QString noAppMessage(const QString& app)
{
    return QStringLiteral("No cloud app named \"%1\" has been initialised.").arg(app);
}

bool requireApp(const CloudClientState& state, const QString& app, MethodResult& result)
{
    if (state.isInitialized(app)) return true;
    result.error(kNoApp, noAppMessage(app));
    return false;
}

QString unreachableMessage() { return QStringLiteral("The cloud cannot be reached."); }

} // namespace cloud_plugin
