#include "storage_client.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QNetworkRequest>
#include <QUrl>

#include "rest_call.h"

namespace hosted {

namespace {

constexpr int kTransferTimeoutMs = 120000;

const QString kUnauthenticated = QStringLiteral("unauthenticated");
const QString kPermissionDenied = QStringLiteral("permission-denied");

StorageResult fail(const QString& code, const QString& message) { return StorageResult{code, message, {}, {}}; }

StorageResult tooLarge(qint64 size)
{
    return fail(cloud::FileStorage::kInvalidArgument,
                QStringLiteral("An object holds at most %1 bytes; this one has %2.")
                    .arg(StorageClient::kMaxObjectBytes)
                    .arg(size));
}

// The service's answer as the embedded storage's error codes.
StorageResult failureOf(const HttpReply& reply, const QString& path)
{
    const QString said = QJsonDocument::fromJson(reply.body)
                             .object()
                             .value(QStringLiteral("error"))
                             .toObject()
                             .value(QStringLiteral("message"))
                             .toString();
    switch (reply.status) {
    case 0:
        return fail(cloud::FileStorage::kUnknown, QStringLiteral("The file storage cannot be reached."));
    case 400:
        return fail(cloud::FileStorage::kInvalidArgument, said.isEmpty() ? QStringLiteral("Bad request") : said);
    case 401:
        return fail(kUnauthenticated, QStringLiteral("User is not authenticated, please authenticate and try again."));
    case 403:
        return fail(kPermissionDenied, QStringLiteral("User does not have permission to access \"%1\".").arg(path));
    case 404:
        return fail(cloud::FileStorage::kObjectNotFound, QStringLiteral("Object \"%1\" does not exist.").arg(path));
    case 413:
        return tooLarge(-1);
    default:
        return fail(cloud::FileStorage::kUnknown, QStringLiteral("The file storage answered %1%2")
                                                      .arg(reply.status)
                                                      .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said));
    }
}

QString encodedPath(const QString& path) { return QString::fromLatin1(QUrl::toPercentEncoding(path)); }

} // namespace

StorageClient::StorageClient(HostedOptions options) : options_(std::move(options)) {}

QString StorageClient::objectsUrl() const
{
    const QString base = options_.storageEmulatorHost.isEmpty()
                             ? QStringLiteral("https://firebasestorage.googleapis.com")
                             : QStringLiteral("http://") + options_.storageEmulatorHost;
    return base + QStringLiteral("/v0/b/") + options_.storageBucket + QStringLiteral("/o");
}

StorageResult StorageClient::check(const QString& idToken, bool write, const QString& path,
                                   const AccessCheck& allowed) const
{
    if (!cloud::FileStorage::isValidPath(path))
        return fail(cloud::FileStorage::kInvalidArgument, QStringLiteral("Invalid storage path \"%1\"").arg(path));
    if (idToken.isEmpty())
        return fail(kUnauthenticated, QStringLiteral("User is not authenticated, please authenticate and try again."));
    if (options_.storageBucket.isEmpty())
        return fail(cloud::FileStorage::kUnknown, QStringLiteral("The cloud options name no storage bucket."));
    if (allowed && !allowed(write, path))
        return fail(kPermissionDenied, QStringLiteral("User does not have permission to access \"%1\".").arg(path));
    return {};
}

StorageResult StorageClient::putData(const QString& idToken, const QString& path, const QByteArray& bytes,
                                     const QString& contentType, const AccessCheck& allowed)
{
    if (bytes.size() > kMaxObjectBytes) return tooLarge(bytes.size());
    if (contentType.contains(QLatin1Char('\r')) || contentType.contains(QLatin1Char('\n')) || contentType.size() > 255)
        return fail(cloud::FileStorage::kInvalidArgument, QStringLiteral("Invalid content type"));
    if (StorageResult refused = check(idToken, true, path, allowed); !refused.ok()) return refused;
    const QString type = contentType.isEmpty() ? QStringLiteral("application/octet-stream") : contentType;

    QNetworkRequest request(QUrl(objectsUrl() + QStringLiteral("?name=") + encodedPath(path), QUrl::StrictMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, type);
    request.setRawHeader("Authorization", "Firebase " + idToken.toUtf8());
    request.setTransferTimeout(kTransferTimeoutMs);
    const HttpReply reply = httpRequest(request, "POST", bytes, !options_.storageEmulatorHost.isEmpty());
    if (reply.status != 200) return failureOf(reply, path);
    const QJsonObject meta = QJsonDocument::fromJson(reply.body).object();
    StorageResult out;
    out.object.path = meta.value(QStringLiteral("name")).toString(path);
    out.object.contentType = meta.value(QStringLiteral("contentType")).toString(type);
    out.object.size = meta.value(QStringLiteral("size")).toString().toLongLong();
    return out;
}

StorageResult StorageClient::putFile(const QString& idToken, const QString& path, const QString& localFile,
                                     const QString& contentType, const AccessCheck& allowed)
{
    if (StorageResult refused = check(idToken, true, path, allowed); !refused.ok()) return refused;
    const QFileInfo info(localFile);
    QFile f(localFile);
    if (localFile.isEmpty() || !info.isFile() || !f.open(QIODevice::ReadOnly))
        return fail(cloud::FileStorage::kInvalidArgument, QStringLiteral("Cannot read the file \"%1\"").arg(localFile));
    if (info.size() > kMaxObjectBytes) return tooLarge(info.size());
    const QByteArray bytes = f.read(kMaxObjectBytes + 1);
    if (bytes.size() > kMaxObjectBytes) return tooLarge(bytes.size());
    QString type = contentType;
    if (type.isEmpty()) type = QMimeDatabase().mimeTypeForFile(localFile, QMimeDatabase::MatchExtension).name();
    return putData(idToken, path, bytes, type, allowed);
}

StorageResult StorageClient::downloadUrl(const QString& idToken, const QString& path, const AccessCheck& allowed)
{
    if (StorageResult refused = check(idToken, false, path, allowed); !refused.ok()) return refused;
    const QString objectUrl = objectsUrl() + QLatin1Char('/') + encodedPath(path);
    QNetworkRequest request{QUrl(objectUrl, QUrl::StrictMode)};
    request.setRawHeader("Authorization", "Firebase " + idToken.toUtf8());
    request.setTransferTimeout(kTransferTimeoutMs);
    const HttpReply reply = httpRequest(request, "GET", {}, !options_.storageEmulatorHost.isEmpty());
    if (reply.status != 200) return failureOf(reply, path);
    // The first of the object's download tokens opens it to whoever holds
    // the address, as the service's own download addresses do.
    const QString tokens =
        QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("downloadTokens")).toString();
    const QString token = tokens.section(QLatin1Char(','), 0, 0);
    if (token.isEmpty())
        return fail(cloud::FileStorage::kUnknown, QStringLiteral("Object \"%1\" has no download token.").arg(path));
    StorageResult out;
    out.url = objectUrl + QStringLiteral("?alt=media&token=") + QString::fromLatin1(QUrl::toPercentEncoding(token));
    return out;
}

} // namespace hosted
