/*
 * Sends file storage requests for one app instance over the engine's method channel. Each
 * operation packs its arguments, with the app name, into a map and awaits the channel's answer.
 * Upload answers are unpacked into a StoredFile, a download address into a string. Clients are
 * created on first request, one per app name, and kept for the process.
 */
#include "cloud_storage.h"

#include <QHash>

#include "app_context.h"
#include "cloud_app.h"
#include "cloud_call.h"
#include "protocol/cloud_storage_protocol.h"

namespace {

using namespace cloud_storage_protocol;

QCoro::Task<QVariant> storageCall(QString method, QVariantMap args)
{
    // Looked up on each call, so a replaced messenger is used from the next call on.
    BinaryMessenger* messenger = AppContext::instance().messenger;
    if (!messenger) throw CloudException(kPlugin, kUnknown, QStringLiteral("The engine's channels are not available."));
    // Lives in the coroutine frame, so it lasts until the answer has arrived.
    MethodChannel channel(messenger, kChannel);
    co_return co_await callChannel(channel, method, args, kPlugin);
}

StoredFile storedFrom(const QVariant& value)
{
    // Missing entries become empty strings and size 0; an incomplete answer does not throw.
    const QVariantMap m = value.toMap();
    return StoredFile{m.value(kPath).toString(), m.value(kContentType).toString(), m.value(kSize).toLongLong()};
}

// Built outside the coroutines: braced maps inside them trip the compiler.
QVariantMap putArgs(const QString& app, const QString& path, const QString& key, const QVariant& what,
                    const QString& contentType)
{
    return QVariantMap{{kApp, app}, {kPath, path}, {key, what}, {kContentType, contentType}};
}

QVariantMap pathArgs(const QString& app, const QString& path) { return QVariantMap{{kApp, app}, {kPath, path}}; }

} // namespace

CloudStorage& CloudStorage::instance() { return forApp(CloudApp::kDefaultApp); }

CloudStorage& CloudStorage::forApp(const QString& appName)
{
    static QHash<QString, CloudStorage*> clients;
    // A reference to the hash slot: an unknown name inserts a null pointer, which the next line
    // fills in place.
    CloudStorage*& client = clients[appName];
    if (!client) client = new CloudStorage(appName);
    return *client;
}

QCoro::Task<StoredFile> CloudStorage::putData(QString path, QByteArray bytes, QString contentType)
{
    co_return storedFrom(co_await storageCall(kPutData, putArgs(app_, path, kData, bytes, contentType)));
}

QCoro::Task<StoredFile> CloudStorage::putFile(QString path, QString localFile, QString contentType)
{
    co_return storedFrom(co_await storageCall(kPutFile, putArgs(app_, path, kFile, localFile, contentType)));
}

QCoro::Task<QString> CloudStorage::downloadUrl(QString path)
{
    co_return (co_await storageCall(kGetDownloadUrl, pathArgs(app_, path))).toString();
}

QString CloudStorage::pluginName() { return cloud_storage_protocol::kPlugin; }
