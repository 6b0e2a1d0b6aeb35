#pragma once
// A small blocking SMTP client for the outbox: one message per connection.
// Runs on a worker thread.

#include <QString>
#include <optional>

namespace cloud {

struct SmtpSettings {
    QString host;
    quint16 port = 587;
    enum class Security { StartTls, Ssl, None } security = Security::StartTls;
    QString username;
    QString password;
    QString from;
    int timeoutMs = 30000;

    // Reads the JSON setting; nullopt with the reason when it is unusable.
    static std::optional<SmtpSettings> load(const QString& file, QString* error);
};

struct SmtpMail {
    QString id; // becomes the Message-ID
    QString to;
    QString subject;
    QString body;
};

// Sends one message; false with the reason (never the password) on failure.
bool sendSmtp(const SmtpSettings& settings, const SmtpMail& mail, QString* error);

} // namespace cloud
