/*
 * Creates, configures and deletes named app instances over the core plug-in's method channel, and
 * keeps the options of the initialised ones in a process-wide map. exists(), names() and options()
 * answer from that map without a channel call. The map changes only once the channel has answered,
 * and each change is followed by a matching step on the CloudAuth client of the same name.
 */
#include "cloud_app.h"

#include <QMap>

#include "app_context.h"
#include "cloud_auth.h"
#include "cloud_call.h"
#include "protocol/cloud_core_protocol.h"

namespace {

using namespace cloud_core_protocol;

QMap<QString, QVariantMap>& initialised()
{
    static QMap<QString, QVariantMap> apps;
    return apps;
}

QCoro::Task<QVariant> coreCall(QString method, QVariantMap args)
{
    BinaryMessenger* messenger = AppContext::instance().messenger;
    if (!messenger)
        throw CloudException(kPlugin, error_codes::kUnavailable,
                             QStringLiteral("The engine's channels are not available."));
    MethodChannel channel(messenger, kChannel);
    co_return co_await callChannel(channel, method, args, kPlugin);
}

// Built outside the coroutines: braced maps inside them trip the compiler.
QVariantMap appArgs(const QString& name) { return QVariantMap{{kApp, name}}; }
QVariantMap initArgs(const QString& name, const QVariantMap& options)
{
    return QVariantMap{{kApp, name}, {kOptions, options}};
}
QVariantMap settingsArgs(const QString& name, bool persistence)
{
    return QVariantMap{{kApp, name}, {kPersistenceEnabled, persistence}};
}

} // namespace

const QString CloudApp::kDefaultApp = QStringLiteral("[DEFAULT]");

QCoro::Task<void> CloudApp::initializeApp(QString name, QVariantMap options)
{
    co_await coreCall(kInitializeApp, initArgs(name, options));
    // Recorded before the user is reloaded: if the reload throws, the instance still counts as
    // initialised.
    initialised().insert(name, options);
    co_await CloudAuth::forApp(name).reloadCurrentUser();
}

QCoro::Task<void> CloudApp::deleteApp(QString name)
{
    try {
        co_await coreCall(kDeleteApp, appArgs(name));
    } catch (const CloudException& e) {
        // With kNoApp the local entry and user are dropped as after a success, yet the caller
        // still gets the exception. Other codes leave both in place.
        if (e.code() != kNoApp) throw;
        initialised().remove(name);
        CloudAuth::forApp(name).forget();
        throw;
    }
    initialised().remove(name);
    CloudAuth::forApp(name).forget();
}

QCoro::Task<void> CloudApp::setDatabaseSettings(bool persistenceEnabled, QString name)
{
    co_await coreCall(kSetDatabaseSettings, settingsArgs(name, persistenceEnabled));
}

bool CloudApp::exists(const QString& name) { return initialised().contains(name); }

QStringList CloudApp::names() { return initialised().keys(); }

// An unknown name gives an empty map; exists() tells that apart from empty options.
QVariantMap CloudApp::options(const QString& name) { return initialised().value(name); }
