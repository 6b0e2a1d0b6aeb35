#pragma once
// Where the hosted cloud service is: the project, its database and bucket,
// the web API key, and, for tests, the host:port of each emulator that
// stands in for a service on this machine (plain connections, no TLS).

#include <QString>
#include <QVariantMap>
#include <optional>

namespace hosted {

struct HostedOptions {
    QString projectId;
    QString apiKey;
    QString databaseId = QStringLiteral("(default)");
    QString storageBucket;
    QString firestoreEmulatorHost; // "127.0.0.1:8080"; empty: the service itself
    QString authEmulatorHost;

    // From the cloud options' keys "projectId", "apiKey", "databaseId",
    // "storageBucket", "firestoreEmulatorHost", "authEmulatorHost". Empty and
    // the reason in *error when the project id is missing or a value is not
    // text.
    static std::optional<HostedOptions> fromMap(const QVariantMap& map, QString* error = nullptr);
    QVariantMap toMap() const;

    // "projects/P/databases/D"
    QString databaseName() const;
    // "projects/P/databases/D/documents"
    QString documentsRoot() const;

    friend bool operator==(const HostedOptions&, const HostedOptions&) = default;
};

} // namespace hosted
