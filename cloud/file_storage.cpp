/*
 * Keeps objects as plain files under one folder, with the content type of each in a parallel tree
 * of JSON files. The overloads that take a caller pass through allowed() first and then call the
 * ones without, which check only their arguments. putFile() reads a local file and ends in
 * putData(), where the size limit and both writes are. Failures come back as an empty optional,
 * with a code and a message in the caller's optional out-parameters.
 */
#include "file_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QUrl>

namespace cloud {

namespace {

// Either pointer may be null when the caller does not want that part.
void setError(QString* code, QString* message, const QString& c, const QString& m)
{
    if (code) *code = c;
    if (message) *message = m;
}

// QSaveFile writes to a temporary file and renames it on commit(), so a failed write leaves an
// earlier file of that name as it was.
bool writeWhole(const QString& file, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

} // namespace

// Made absolute once, so later changes of the working directory do not move the storage, and file
// URLs get a full path.
FileStorage::FileStorage(const QString& folder) : folder_(QDir(folder).absolutePath()) { QDir().mkpath(folder_); }

bool FileStorage::isValidPath(const QString& path)
{
    // The limit counts UTF-8 bytes, not characters: 600 letters "ü" take 1200 bytes and are
    // refused.
    if (path.isEmpty() || path.toUtf8().size() > 1024) return false;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\')) return false;
    }
    // A leading, trailing or doubled slash yields an empty segment, so "/a", "a/" and "a//b" are
    // refused. A ".." segment would climb out of the objects folder; "a..b" is an ordinary name.
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString& s : segments) {
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..")) return false;
    }
    return true;
}

// Joins the text as it is, so the path must have passed isValidPath() first.
QString FileStorage::objectFile(const QString& path) const { return folder_ + QStringLiteral("/objects/") + path; }

// The separate tree keeps the metadata of "a" (meta/a.json) apart from an object that is itself
// called "a.json" (objects/a.json).
QString FileStorage::metaFile(const QString& path) const
{
    return folder_ + QStringLiteral("/meta/") + path + QStringLiteral(".json");
}

std::optional<StoredObject> FileStorage::putData(const QString& path, const QByteArray& bytes,
                                                 const QString& contentType, QString* code, QString* message)
{
    if (!isValidPath(path)) {
        setError(code, message, kInvalidArgument, QStringLiteral("Invalid storage path \"%1\"").arg(path));
        return std::nullopt;
    }
    if (contentType.contains(QLatin1Char('\r')) || contentType.contains(QLatin1Char('\n'))
        || contentType.size() > 255) {
        setError(code, message, kInvalidArgument, QStringLiteral("Invalid content type"));
        return std::nullopt;
    }
    // An object of exactly kMaxObjectBytes is still accepted.
    if (bytes.size() > kMaxObjectBytes) {
        setError(
            code, message, kInvalidArgument,
            QStringLiteral("\"%1\" is larger than the %2 bytes an object may hold").arg(path).arg(kMaxObjectBytes));
        return std::nullopt;
    }
    const QString type = contentType.isEmpty() ? QStringLiteral("application/octet-stream") : contentType;
    StoredObject object{path, type, bytes.size()};
    const QJsonObject meta{{QStringLiteral("contentType"), type}, {QStringLiteral("size"), double(bytes.size())}};
    // The metadata is written only once the bytes are in place; if the first write fails, the
    // second is not tried.
    if (!writeWhole(objectFile(path), bytes)
        || !writeWhole(metaFile(path), QJsonDocument(meta).toJson(QJsonDocument::Compact))) {
        setError(code, message, kUnknown, QStringLiteral("Cannot store \"%1\"").arg(path));
        return std::nullopt;
    }
    return object;
}

std::optional<StoredObject> FileStorage::putFile(const QString& path, const QString& localFile,
                                                 const QString& contentType, QString* code, QString* message)
{
    if (!isValidPath(path)) {
        setError(code, message, kInvalidArgument, QStringLiteral("Invalid storage path \"%1\"").arg(path));
        return std::nullopt;
    }
    QFile f(localFile);
    if (localFile.isEmpty() || !QFileInfo(localFile).isFile() || !f.open(QIODevice::ReadOnly)) {
        setError(code, message, kInvalidArgument, QStringLiteral("Cannot read the file \"%1\"").arg(localFile));
        return std::nullopt;
    }
    // Never more than one byte past the limit is read, however large the
    // file (or however much it grows meanwhile).
    const QByteArray bytes = f.read(kMaxObjectBytes + 1);
    QString type = contentType;
    // Goes by the file name alone, without looking at the contents; an unknown extension gives
    // application/octet-stream.
    if (type.isEmpty()) type = QMimeDatabase().mimeTypeForFile(localFile, QMimeDatabase::MatchExtension).name();
    // A file over the limit arrives as kMaxObjectBytes + 1 bytes, which is enough for the size
    // check there to refuse it.
    return putData(path, bytes, type, code, message);
}

void FileStorage::setAccessCheck(AccessCheck check) { access_ = std::move(check); }

// The path is validated before it touches the disk or reaches the access check, so that check sees
// only well-formed paths.
bool FileStorage::allowed(const Caller& caller, bool write, const QString& path, QString* code, QString* message) const
{
    if (!caller.signedIn()) {
        setError(code, message, kUnauthenticated,
                 QStringLiteral("User is not authenticated, please authenticate and try again."));
        return false;
    }
    if (!isValidPath(path)) {
        setError(code, message, kInvalidArgument, QStringLiteral("Invalid storage path \"%1\"").arg(path));
        return false;
    }
    // Looked up for writes only, to tell creating from overwriting; for a read it is false even if
    // the object exists.
    const bool exists = write && QFileInfo::exists(objectFile(path));
    // With no access check set, every request is denied.
    if (!access_ || !access_(StorageRequest{caller, write, path, exists})) {
        setError(code, message, kPermissionDenied,
                 QStringLiteral("User does not have permission to access \"%1\".").arg(path));
        return false;
    }
    return true;
}

std::optional<StoredObject> FileStorage::putData(const Caller& caller, const QString& path, const QByteArray& bytes,
                                                 const QString& contentType, QString* code, QString* message)
{
    if (!allowed(caller, true, path, code, message)) return std::nullopt;
    return putData(path, bytes, contentType, code, message);
}

std::optional<StoredObject> FileStorage::putFile(const Caller& caller, const QString& path, const QString& localFile,
                                                 const QString& contentType, QString* code, QString* message)
{
    if (!allowed(caller, true, path, code, message)) return std::nullopt;
    return putFile(path, localFile, contentType, code, message);
}

std::optional<QString> FileStorage::downloadUrl(const Caller& caller, const QString& path, QString* code,
                                                QString* message) const
{
    // Permission comes before existence, so a caller who is denied gets the same error whether or
    // not the object exists.
    if (!allowed(caller, false, path, code, message)) return std::nullopt;
    return downloadUrl(path, code, message);
}

std::optional<StoredObject> FileStorage::metadata(const QString& path) const
{
    if (!isValidPath(path) || !QFileInfo(objectFile(path)).isFile()) return std::nullopt;
    QFile f(metaFile(path));
    // The size is taken from the stored file, not from the JSON; the type here is the fallback.
    StoredObject object{path, QStringLiteral("application/octet-stream"), QFileInfo(objectFile(path)).size()};
    if (f.open(QIODevice::ReadOnly)) {
        const QJsonObject meta = QJsonDocument::fromJson(f.readAll()).object();
        // Missing or damaged JSON parses to an empty object, so the fallback type stays.
        object.contentType = meta.value(QStringLiteral("contentType")).toString(object.contentType);
    }
    return object;
}

std::optional<QString> FileStorage::downloadUrl(const QString& path, QString* code, QString* message) const
{
    if (!isValidPath(path)) {
        setError(code, message, kInvalidArgument, QStringLiteral("Invalid storage path \"%1\"").arg(path));
        return std::nullopt;
    }
    if (!QFileInfo(objectFile(path)).isFile()) {
        setError(code, message, kObjectNotFound, QStringLiteral("Object \"%1\" does not exist.").arg(path));
        return std::nullopt;
    }
    // A file URL on this machine, with special characters percent-encoded: a space becomes %20.
    return QUrl::fromLocalFile(objectFile(path)).toString(QUrl::FullyEncoded);
}

} // namespace cloud
