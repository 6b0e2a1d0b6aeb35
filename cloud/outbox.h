#pragma once
// Mail that the cloud sends (password resets, e-mail codes). Every message is
// written as one file, readable only by the user, to the outbox folder; when
// the cloud folder holds an SMTP setting ("smtp.json") it is also sent by
// SMTP in the background.
//
// smtp.json: {"host": "...", "port": 587, "security": "starttls" | "ssl" | "none",
//             "username": "...", "password": "...", "from": "korvane@example.com",
//             "timeoutSeconds": 30}
// Credentials are only ever sent over an encrypted connection, and a setting
// with a password is used only when no one but its owner can read the file.

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <optional>

namespace cloud {

struct OutboxMessage {
    QString id;
    QString to;
    QString subject;
    QString body;
    QDateTime created;
    // "stored" (no SMTP setting, or not tried yet), "sent", or "failed: <reason>".
    QString status;
};

class Outbox {
public:
    // Called once a message has been handled: by SMTP when configured (on a
    // worker thread), else at once inside send(). ok is false with a reason
    // when SMTP refused or could not be reached.
    using Delivered = std::function<void(bool ok, const QString& error)>;

    // folder: the outbox folder; the SMTP setting is looked for in its parent
    // (the cloud folder).
    explicit Outbox(const QString& folder);
    ~Outbox(); // waits for deliveries still running
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Writes the message and starts its delivery. Gives the message id, or an
    // empty text (reason in *error, delivered not called) when the address or
    // subject is unusable or the file cannot be written. Thread-safe.
    QString send(const QString& to, const QString& subject, const QString& body, Delivered delivered = {},
                 QString* error = nullptr);

    // Oldest first.
    QList<OutboxMessage> list() const;
    // nullopt for an unknown or malformed id.
    std::optional<OutboxMessage> message(const QString& id) const;

    const QString& folder() const { return folder_; }
    QString smtpSettingsFile() const;

    static bool isValidId(const QString& id);
    static bool isValidAddress(const QString& address);

private:
    void writeStatus(const QString& id, const QString& status) const;

    QString folder_;
    QThreadPool deliveries_;
};

} // namespace cloud
