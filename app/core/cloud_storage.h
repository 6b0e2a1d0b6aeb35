#pragma once
// The file storage client of one cloud app instance. Failures throw
// CloudException with plug-in "firebase_storage" and the code text
// ("unauthenticated", "invalid-argument", "object-not-found", ...).

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

struct StoredFile {
    QString path;
    QString contentType;
    qint64 size = 0;
};

class CloudStorage {
public:
    static CloudStorage& instance(); // the default instance
    static QString pluginName();
    static CloudStorage& forApp(const QString& appName);

    // An empty content type stores "application/octet-stream".
    QCoro::Task<StoredFile> putData(QString path, QByteArray bytes, QString contentType = {});
    // The file as it is; an empty content type is guessed from its name.
    QCoro::Task<StoredFile> putFile(QString path, QString localFile, QString contentType = {});
    QCoro::Task<QString> downloadUrl(QString path);

private:
    explicit CloudStorage(QString appName) : app_(std::move(appName)) {}
    QString app_;
};
