#pragma once
// Files of the embedded cloud: objects under relative paths such as
// "iade_fotolari/<company>/<ms>.jpg", kept in a folder; the download URL is
// the object's file:// URL. Thread-safe (each write lands whole by rename).

#include <QByteArray>
#include <QString>
#include <optional>

namespace cloud {

struct StoredObject {
    QString path;
    QString contentType;
    qint64 size = 0;
};

class FileStorage {
public:
    explicit FileStorage(const QString& folder);

    // Error codes of the calls below.
    static inline const QString kInvalidArgument = QStringLiteral("invalid-argument");
    static inline const QString kObjectNotFound = QStringLiteral("object-not-found");
    static inline const QString kUnknown = QStringLiteral("unknown");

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

    const QString& folder() const { return folder_; }

private:
    QString objectFile(const QString& path) const;
    QString metaFile(const QString& path) const;

    QString folder_;
};

} // namespace cloud
