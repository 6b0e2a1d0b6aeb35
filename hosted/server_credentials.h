#pragma once
// The credentials a server-side process (the jobs worker, the operator
// tool) acts with against the hosted project, from a JSON file:
//   {"type": "service_account", "client_email": ..., "private_key": "-----BEGIN PRIVATE KEY-----...",
//    "private_key_id": ...}   a service account's key: each service gets a
//                             self-signed token (RS256, an hour long, for that
//                             service's address), made anew before it ends;
//   {"type": "emulator_owner"} the emulators' administrator token ("owner").
// The key never leaves the process and is never logged.

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>

namespace hosted {

class ServerCredentials {
public:
    static inline const QString kFirestoreAudience = QStringLiteral("https://firestore.googleapis.com/");
    static inline const QString kAccountsAudience = QStringLiteral("https://identitytoolkit.googleapis.com/");

    static std::shared_ptr<ServerCredentials> fromFile(const QString& file, QString* error);
    static std::shared_ptr<ServerCredentials> fromJson(const QByteArray& json, QString* error);
    static std::shared_ptr<ServerCredentials> emulatorOwner();

    // The bearer token for a service's address; empty (reason in *error)
    // when it cannot be made.
    QString bearer(const QString& audience, QString* error = nullptr);
    bool isEmulatorOwner() const { return privateKeyPem_.isEmpty(); }

    // Seconds since the epoch; the system clock unless replaced (tests).
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

private:
    QString clientEmail_;
    QString keyId_;
    QByteArray privateKeyPem_;
    std::function<qint64()> clock_;
    QMutex mutex_;
    struct Token {
        QString text;
        qint64 expiresAt = 0;
    };
    QHash<QString, Token> tokens_;
};

} // namespace hosted
