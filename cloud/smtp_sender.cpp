/*
 * Reads SMTP settings from a JSON file and sends one text mail per connection over a blocking
 * socket. load() returns settings that passed its checks, or nothing and a reason. sendSmtp()
 * hands the mail to a Session, which goes through the SMTP dialogue in its fixed order: greeting,
 * EHLO, optional STARTTLS and login, envelope, message. A step that fails leaves its reason in
 * why_, and fail() passes it on and drops the connection.
 */
#include "smtp_sender.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSslSocket>
#include <QTimeZone>

namespace cloud {

std::optional<SmtpSettings> SmtpSettings::load(const QString& file, QString* error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot read %1").arg(file);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parseError);
    // Broken JSON gives a null document, which is no object either, so this check covers both
    // cases.
    if (!doc.isObject()) {
        if (error) *error = QStringLiteral("%1 is not a JSON object").arg(file);
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    SmtpSettings s;
    s.host = o.value(QStringLiteral("host")).toString().trimmed();
    // A missing or non-string value means "starttls". An unknown word such as "tls" is an error
    // further down, so a typo does not silently choose another mode.
    const QString security = o.value(QStringLiteral("security")).toString(QStringLiteral("starttls")).toLower();
    if (security == QLatin1String("ssl"))
        s.security = Security::Ssl;
    else if (security == QLatin1String("none"))
        s.security = Security::None;
    else if (security == QLatin1String("starttls"))
        s.security = Security::StartTls;
    else {
        if (error) *error = QStringLiteral("unknown SMTP security \"%1\"").arg(security);
        return std::nullopt;
    }
    const int defaultPort = s.security == Security::Ssl ? 465 : s.security == Security::None ? 25 : 587;
    // Kept as an int until the range check: 70000 cast to quint16 at once would become 4464 and
    // pass. A port written as a JSON string counts as missing and gives the default.
    const int port = o.value(QStringLiteral("port")).toInt(defaultPort);
    s.username = o.value(QStringLiteral("username")).toString();
    s.password = o.value(QStringLiteral("password")).toString();
    s.from = o.value(QStringLiteral("from")).toString(s.username).trimmed();
    // Limits each single wait on the socket, not the whole session: 0 becomes 1 second, 900
    // becomes 600.
    s.timeoutMs = qBound(1, o.value(QStringLiteral("timeoutSeconds")).toInt(30), 600) * 1000;
    if (s.host.isEmpty() || port <= 0 || port > 65535 || s.from.isEmpty()) {
        if (error) *error = QStringLiteral("SMTP setting needs host, a valid port and from");
        return std::nullopt;
    }
    // The address goes into MAIL FROM:<...> and the From header, where a line break would start a
    // new line and ">" would end the address early.
    if (s.from.contains(QLatin1Char('\r')) || s.from.contains(QLatin1Char('\n')) || s.from.contains(QLatin1Char('>'))) {
        if (error) *error = QStringLiteral("SMTP from address is malformed");
        return std::nullopt;
    }
    // The setting holds a password: only a file its owner alone can read is trusted with one.
    if (!s.password.isEmpty()
        && (f.permissions()
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther))) {
        if (error) *error = QStringLiteral("%1 holds a password but others may read it (chmod 600 it)").arg(file);
        return std::nullopt;
    }
    s.port = quint16(port);
    return s;
}

namespace {

// Serves one mail and is then done. It keeps a reference to the settings, which must outlive it.
class Session {
public:
    Session(const SmtpSettings& s) : s_(s) {}

    bool run(const SmtpMail& mail, QString* error)
    {
        if (!connect()) return fail(error);
        if (!expect(220, QStringLiteral("greeting"))) return fail(error);
        if (!hello()) return fail(error);
        if (s_.security == SmtpSettings::Security::StartTls) {
            // A server that refuses STARTTLS ends the attempt; the session does not go on in clear
            // text.
            if (!command("STARTTLS", 220, QStringLiteral("STARTTLS"))) return fail(error);
            socket_.startClientEncryption();
            if (!socket_.waitForEncrypted(s_.timeoutMs)) {
                why_ = QStringLiteral("TLS: %1").arg(socket_.errorString());
                return fail(error);
            }
            // SMTP starts over after the TLS handshake, so the client has to introduce itself
            // again.
            if (!hello()) return fail(error);
        }
        // An empty username skips the login. With security "none" a username always leads to the
        // error below, as that connection is never encrypted.
        if (!s_.username.isEmpty()) {
            // Never send credentials in clear.
            if (!socket_.isEncrypted()) {
                why_ = QStringLiteral("refusing to authenticate over an unencrypted connection");
                return fail(error);
            }
            QByteArray plain;
            // PLAIN takes an empty authorization identity, the user and the password, separated by
            // zero bytes: "u" and "p" are sent as AHUAcA==.
            plain.append('\0').append(s_.username.toUtf8()).append('\0').append(s_.password.toUtf8());
            if (!command("AUTH PLAIN " + plain.toBase64(), 235, QStringLiteral("authentication"))) return fail(error);
        }
        if (!command("MAIL FROM:<" + s_.from.toUtf8() + ">", 250, QStringLiteral("MAIL FROM"))) return fail(error);
        // 251 also accepts the recipient: the server will forward the mail.
        if (!command("RCPT TO:<" + mail.to.toUtf8() + ">", 250, QStringLiteral("RCPT TO"), 251)) return fail(error);
        if (!command("DATA", 354, QStringLiteral("DATA"))) return fail(error);
        // content() ends with a line break even for an empty body, so the dot stands alone on its
        // line and ends the message.
        if (!write(content(mail) + ".\r\n")) return fail(error);
        if (!expect(250, QStringLiteral("message"))) return fail(error);
        // The server has already accepted the mail, so the answer to QUIT is ignored; reporting a
        // failure here could make a caller send it twice.
        command("QUIT", 221, QStringLiteral("QUIT"));
        socket_.disconnectFromHost();
        return true;
    }

private:
    bool fail(QString* error)
    {
        if (error) *error = why_;
        socket_.abort();
        return false;
    }

    bool connect()
    {
        if (s_.security == SmtpSettings::Security::Ssl) {
            socket_.connectToHostEncrypted(s_.host, s_.port);
            if (!socket_.waitForEncrypted(s_.timeoutMs)) {
                why_ =
                    QStringLiteral("cannot connect to %1:%2: %3").arg(s_.host).arg(s_.port).arg(socket_.errorString());
                return false;
            }
            return true;
        }
        socket_.connectToHost(s_.host, s_.port);
        if (!socket_.waitForConnected(s_.timeoutMs)) {
            why_ = QStringLiteral("cannot connect to %1:%2: %3").arg(s_.host).arg(s_.port).arg(socket_.errorString());
            return false;
        }
        return true;
    }

    bool hello() { return command("EHLO korvane.local", 250, QStringLiteral("EHLO")); }

    bool write(const QByteArray& bytes)
    {
        socket_.write(bytes);
        // One wait may cover only part of the bytes, so this repeats until the buffer is empty,
        // with the full timeout each round.
        while (socket_.bytesToWrite() > 0) {
            if (!socket_.waitForBytesWritten(s_.timeoutMs)) {
                why_ = QStringLiteral("write failed: %1").arg(socket_.errorString());
                return false;
            }
        }
        return true;
    }

    bool command(const QByteArray& line, int code, const QString& stage, int altCode = -1)
    {
        return write(line + "\r\n") && expect(code, stage, altCode);
    }

    // Reads one (possibly multi-line) reply.
    bool expect(int code, const QString& stage, int altCode = -1)
    {
        QByteArray last;
        for (;;) {
            while (!socket_.canReadLine()) {
                if (!socket_.waitForReadyRead(s_.timeoutMs)) {
                    why_ = QStringLiteral("%1: no answer (%2)").arg(stage, socket_.errorString());
                    return false;
                }
            }
            last = socket_.readLine().trimmed();
            if (last.size() < 3) {
                why_ = QStringLiteral("%1: malformed answer").arg(stage);
                return false;
            }
            // "250-SIZE" announces more lines, while "250 HELP" or a bare "250" is the last. Only
            // that last line is judged and quoted in the error.
            if (last.size() == 3 || last[3] != '-') break;
        }
        const int got = last.left(3).toInt();
        if (got != code && got != altCode) {
            why_ = QStringLiteral("%1 refused: %2").arg(stage, QString::fromUtf8(last));
            return false;
        }
        return true;
    }

    QByteArray content(const SmtpMail& mail) const
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QByteArray out;
        out += "From: <" + s_.from.toUtf8() + ">\r\n";
        out += "To: <" + mail.to.toUtf8() + ">\r\n";
        out += "Subject: =?UTF-8?B?" + mail.subject.toUtf8().toBase64() + "?=\r\n";
        // The C locale keeps day and month names English on any system, and the UTC time makes the
        // fixed +0000 correct.
        out += "Date: " + QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1()
               + " +0000\r\n";
        out += "Message-ID: <" + mail.id.toLatin1() + "@korvane.local>\r\n";
        out += "MIME-Version: 1.0\r\n";
        out += "Content-Type: text/plain; charset=UTF-8\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        const QByteArray body = mail.body.toUtf8().toBase64();
        // MIME allows at most 76 characters per base64 line: a body of 100 bytes encodes to 136
        // characters, sent as lines of 76 and 60.
        for (qsizetype i = 0; i < body.size(); i += 76) out += body.mid(i, 76) + "\r\n";
        return out; // base64 lines never start with "."
    }

    const SmtpSettings& s_;
    QSslSocket socket_;
    QString why_;
};

} // namespace

// Blocks the calling thread for the whole dialogue. True means the server took the mail over, not
// that it was delivered; error is written only on failure and may be null.
bool sendSmtp(const SmtpSettings& settings, const SmtpMail& mail, QString* error)
{
    Session session(settings);
    return session.run(mail, error);
}

} // namespace cloud
