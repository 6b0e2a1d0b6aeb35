#pragma once
// Files of the embedded cloud: objects under relative paths such as
// "iade_fotolari/<company>/<ms>.jpg", kept in a folder with their content
// type; the download URL is the object's file:// URL. Objects hold at most
// kMaxObjectBytes. Clients' requests go through the calls that take the
// caller, checked against the storage rules (access_rules.h) before anything
// is read or written. Thread-safe (each write lands whole by rename).

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "access_rules.h"

namespace cloud {

struct StoredObject {
    QString path;
    QString contentType;
    qint64 size = 0;
};

class FileStorage {
public:
    explicit FileStorage(const QString& folder);

    static constexpr qint64 kMaxObjectBytes = 50 * 1024 * 1024;

    // Error codes of the calls below.
    static inline const QString kInvalidArgument = QStringLiteral("invalid-argument");
    static inline const QString kObjectNotFound = QStringLiteral("object-not-found");
    static inline const QString kUnknown = QStringLiteral("unknown");
    static inline const QString kUnauthenticated = QStringLiteral("unauthenticated");
    static inline const QString kPermissionDenied = QStringLiteral("permission-denied");

    // Whether a client may do what it asks; refuses everything until set
    // (the local cloud sets isStorageAllowed over its users documents).
    using AccessCheck = std::function<bool(const StorageRequest&)>;
    void setAccessCheck(AccessCheck check);

    // A path is relative, of non-empty segments separated by "/", without
    // "." or ".." segments, backslashes or control characters, at most 1024
    // bytes in UTF-8.
    static bool isValidPath(const QString& path);

    // On failure nullopt, with the code in *code and a text in *message.
    std::optional<StoredObject> putData(const QString& path, const QByteArray& bytes, const QString& contentType,
                                        QString* code = nullptr, QString* message = nullptr);
    // Copies a local file; without a content type it is guessed from the name.
    std::optional<StoredObject> putFile(const QString& path, const QString& localFile, const QString& contentType,
                                        QString* code = nullptr, QString* message = nullptr);
    std::optional<QString> downloadUrl(const QString& path, QString* code = nullptr, QString* message = nullptr) const;
    std::optional<StoredObject> metadata(const QString& path) const;

    // The same for a client: "unauthenticated" when nobody is signed in,
    // "permission-denied" when the rules refuse.
    std::optional<StoredObject> putData(const Caller& caller, const QString& path, const QByteArray& bytes,
                                        const QString& contentType, QString* code = nullptr,
                                        QString* message = nullptr);
    std::optional<StoredObject> putFile(const Caller& caller, const QString& path, const QString& localFile,
                                        const QString& contentType, QString* code = nullptr,
                                        QString* message = nullptr);
    std::optional<QString> downloadUrl(const Caller& caller, const QString& path, QString* code = nullptr,
                                       QString* message = nullptr) const;

    const QString& folder() const { return folder_; }

private:
    QString objectFile(const QString& path) const;
    QString metaFile(const QString& path) const;
    bool allowed(const Caller& caller, bool write, const QString& path, QString* code, QString* message) const;

    QString folder_;
    AccessCheck access_;
};

} // namespace cloud
