// The cloud's outbox: one private file per message, and SMTP delivery when
// the cloud folder has an SMTP setting (here to a small SMTP peer on the
// loopback interface).

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

#include "cloud/outbox.h"
#include "cloud/smtp_sender.h"
#include "support/wait.h"

using cloud::Outbox;

namespace {

// The permission bits of everyone but the owner. A file or folder is private when none of them is
// set, so the checks expect the bitwise "and" with this mask to be zero.
constexpr auto kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                               | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

TEST(Outbox, WritesEachMessageAsAPrivateFileAndReadsItBack)
{
    QTemporaryDir dir;
    // The outbox looks for smtp.json in the folder that holds it, here "cloud". There is none, so
    // messages are only stored.
    Outbox box(dir.path() + "/cloud/outbox");
    std::atomic<int> delivered{0};
    // A success adds 1 and a failure 100, so the value 1 checked below means exactly one call, and
    // a good one. It is read right after the sends without waiting: for a message that is only
    // stored, the callback has run by then.
    const QString first = box.send("owner@example.com", "Şifre sıfırlama", "Kod:\n    ABC123\n",
                                   [&](bool ok, const QString&) { delivered += ok ? 1 : 100; });
    const QString second = box.send("staff@example.com", "Second", "Body two");
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(delivered, 1); // no SMTP setting: stored counts as handled
    EXPECT_TRUE(Outbox::isValidId(first));

    EXPECT_FALSE(QFile::permissions(box.folder()) & kGroupOrOther);
    const QStringList files = QDir(box.folder()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 2);
    for (const QString& f : files)
        EXPECT_FALSE(QFile::permissions(box.folder() + "/" + f) & kGroupOrOther) << f.toStdString();

    // The list gives messages in the order they were sent.
    const auto list = box.list();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, first);
    EXPECT_EQ(list[1].id, second);
    const auto m = box.message(first);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->to, "owner@example.com");
    EXPECT_EQ(m->subject, "Şifre sıfırlama");
    EXPECT_EQ(m->body, "Kod:\n    ABC123\n");
    EXPECT_EQ(m->status, "stored");
    EXPECT_TRUE(m->created.isValid());
}

TEST(Outbox, RefusesUnusableMessagesAndIds)
{
    QTemporaryDir dir;
    Outbox box(dir.path() + "/outbox");
    // An address or subject ends up in a header line of the mail, where a line break would start
    // another header such as Bcc. Brackets and spaces are refused because the address is put
    // between angle brackets in the SMTP commands.
    const std::vector<std::pair<QString, QString>> bad = {
        {"", "Subject"},          {"no-at-sign", "Subject"}, {"a@b.com\r\nBcc: spy@example.com", "Subject"},
        {"<a@b.com>", "Subject"}, {"a b@c.com", "Subject"},  {"owner@example.com", "Subject\r\nBcc: spy@example.com"},
    };
    for (const auto& [to, subject] : bad) {
        QString error;
        // A refusal shows only in the empty id and the error text. The callback is not called, so
        // a sender that waits for it must look at the id first.
        bool called = false;
        EXPECT_TRUE(box.send(
                           to, subject, "body", [&](bool, const QString&) { called = true; }, &error)
                        .isEmpty())
            << to.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(called);
    }
    EXPECT_TRUE(QDir(box.folder()).entryList(QDir::Files).isEmpty());
    // An id that belongs to no message gives nothing, and one with path parts must not lead to a
    // file outside the outbox.
    for (const QString id : {"", "../../etc/passwd", "20260101-000000-000-zzzzzzzz", "x"})
        EXPECT_FALSE(box.message(id).has_value()) << id.toStdString();
}

// Speaks just enough SMTP to accept one message, and records what it heard.
class SmtpPeer : public QObject {
public:
    QTcpServer server;
    QStringList commands;
    QByteArray data;
    // Set once the client has said QUIT, when commands and data are complete.
    bool done = false;

    SmtpPeer()
    {
        // Without a port given, the system picks a free one; the tests read it from serverPort()
        // for their setting.
        server.listen(QHostAddress::LocalHost);
        // In SMTP the server speaks first, so the greeting goes out before anything is read. The
        // peer lives on the test's thread and answers only while that thread handles events.
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = server.nextPendingConnection();
            s->write("220 peer ready\r\n");
            connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
        });
    }

private:
    // Kept for the peer, not per connection, so it can follow one conversation at a time.
    bool inData_ = false;
    void read(QTcpSocket* s)
    {
        // One signal may bring several lines or half of one. Whole lines are handled here, and a
        // partial one stays in the socket's buffer until the rest arrives.
        while (s->canReadLine()) {
            const QByteArray line = s->readLine();
            if (inData_) {
                // A dot alone on its line ends the message. The other lines are kept just as they
                // came, line ends included.
                if (line == ".\r\n") {
                    inData_ = false;
                    s->write("250 queued\r\n");
                } else {
                    data += line;
                }
                // Text of the message must not be taken for commands, even if a line happens to
                // start with "MAIL".
                continue;
            }
            const QString cmd = QString::fromUtf8(line.trimmed());
            commands << cmd;
            // The dash in "250-peer" says that more lines follow, the space in "250 OK" ends the
            // reply. No extensions are listed, so neither encryption nor a login is on offer.
            if (cmd.startsWith("EHLO"))
                s->write("250-peer\r\n250 OK\r\n");
            else if (cmd.startsWith("MAIL") || cmd.startsWith("RCPT"))
                s->write("250 OK\r\n");
            else if (cmd == "DATA") {
                inData_ = true;
                s->write("354 go on\r\n");
            } else if (cmd == "QUIT") {
                s->write("221 bye\r\n");
                // The socket closes only after the pending "221 bye" has been written.
                s->disconnectFromHost();
                done = true;
            } else
                s->write("502 not here\r\n");
        }
    }
};

// Writes smtp.json into the folder that holds the outbox, replacing an earlier one. The
// permissions are set after the content; they must keep the owner's write bit if the file is to be
// written again, as in the loop over the cases below.
void writeSmtpSetting(const QString& cloudFolder, const QJsonObject& setting,
                      QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
{
    QFile f(cloudFolder + "/smtp.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(setting).toJson());
    f.close();
    ASSERT_TRUE(QFile::setPermissions(f.fileName(), permissions));
}

TEST(Outbox, TrustsAPasswordOnlyToASettingFileNoOneElseCanRead)
{
    QTemporaryDir dir;
    const QJsonObject withPassword{{"host", "mail.example.com"},
                                   {"username", "mailer"},
                                   {"password", "smtp-secret"},
                                   {"from", "korvane@example.com"}};
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    struct Case {
        QJsonObject setting;
        QFileDevice::Permissions permissions;
        // A setting with a password is refused as soon as the group or others can read it. The
        // last case has no password, so the same open permissions do no harm.
        bool usable;
    } cases[] = {
        {withPassword, owner, true},
        {withPassword, owner | QFileDevice::ReadOther, false},
        {withPassword, owner | QFileDevice::ReadGroup, false},
        {{{"host", "mail.example.com"}, {"from", "korvane@example.com"}}, owner | QFileDevice::ReadOther, true}};
    for (const Case& c : cases) {
        writeSmtpSetting(dir.path(), c.setting, c.permissions);
        QString why;
        EXPECT_EQ(cloud::SmtpSettings::load(dir.path() + "/smtp.json", &why).has_value(), c.usable)
            << why.toStdString();
        // The reason may be shown or logged, so it must not repeat the password.
        if (!c.usable) EXPECT_FALSE(why.contains("smtp-secret"));
    }
}

TEST(Outbox, SendsBySmtpWhenConfigured)
{
    QTemporaryDir dir;
    SmtpPeer peer;
    ASSERT_TRUE(peer.server.isListening());
    writeSmtpSetting(dir.path(), {{"host", "127.0.0.1"},
                                  {"port", int(peer.server.serverPort())},
                                  {"security", "none"},
                                  {"from", "korvane@example.com"}});
    Outbox box(dir.path() + "/outbox");
    // 0 means not called yet, 1 delivered, 2 failed.
    std::atomic<int> result{0};
    const QString id = box.send("owner@example.com", "Doğrulama kodu", "Kodunuz: 123456",
                                [&](bool ok, const QString&) { result = ok ? 1 : 2; });
    ASSERT_FALSE(id.isEmpty());
    // Both conditions are needed: the callback may come before the peer has read QUIT, and the
    // checks below use what the peer has recorded.
    ASSERT_TRUE(testing_support::waitUntil([&] { return result != 0 && peer.done; }));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(peer.commands.contains("MAIL FROM:<korvane@example.com>")) << peer.commands.join(" | ").toStdString();
    EXPECT_TRUE(peer.commands.contains("RCPT TO:<owner@example.com>"));
    EXPECT_TRUE(peer.data.contains("To: <owner@example.com>"));
    // Headers are plain ASCII, so a subject with a letter such as "ğ" travels as an encoded word:
    // its UTF-8 bytes in Base64 between "=?UTF-8?B?" and "?=".
    EXPECT_TRUE(peer.data.contains("Subject: =?UTF-8?B?" + QString("Doğrulama kodu").toUtf8().toBase64() + "?="));
    // The body is sent in Base64 as well. Its 15 bytes make 20 characters without padding, short
    // enough to stand unbroken on one line.
    EXPECT_TRUE(peer.data.contains(QString("Kodunuz: 123456").toUtf8().toBase64()));
    EXPECT_EQ(box.message(id)->status, "sent");
}

TEST(Outbox, KeepsTheMessageAndReportsWhenSmtpFails)
{
    QTemporaryDir dir;
    SmtpPeer peer; // plain connection: credentials must never be sent over it
    writeSmtpSetting(dir.path(), {{"host", "127.0.0.1"},
                                  {"port", int(peer.server.serverPort())},
                                  {"security", "none"},
                                  {"username", "mailer"},
                                  {"password", "smtp-secret"},
                                  {"from", "korvane@example.com"}});
    Outbox box(dir.path() + "/outbox");
    std::atomic<int> result{0};
    QString reason;
    const QString id = box.send("owner@example.com", "Subject", "Body", [&](bool ok, const QString& why) {
        // Stored before result, because the wait below ends as soon as result changes and reason
        // is read right after it.
        reason = why;
        result = ok ? 1 : 2;
    });
    ASSERT_TRUE(testing_support::waitUntil([&] { return result != 0; }));
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(reason.contains("unencrypted")) << reason.toStdString();
    for (const QString& c : peer.commands) EXPECT_FALSE(c.startsWith("AUTH")) << c.toStdString();
    EXPECT_FALSE(reason.contains("smtp-secret"));
    ASSERT_TRUE(box.message(id).has_value());
    // The stored message keeps the failure: its status is "failed: " with text after it, so list
    // and message can still show it later.
    EXPECT_TRUE(box.message(id)->status.startsWith("failed: "));

    // Nobody listening at all: failed as well, the message stays.
    QTcpServer closed;
    // Listening for a moment yields a port number that was free; once closed, nothing answers
    // there and the connection fails.
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    writeSmtpSetting(dir.path(), {{"host", "127.0.0.1"},
                                  {"port", int(port)},
                                  {"security", "none"},
                                  {"from", "korvane@example.com"},
                                  {"timeoutSeconds", 2}});
    // Back to 0 before the second send. The 2 left by the first failure would end the wait at
    // once.
    result = 0;
    const QString id2 =
        box.send("owner@example.com", "Subject", "Body", [&](bool ok, const QString&) { result = ok ? 1 : 2; });
    ASSERT_TRUE(testing_support::waitUntil([&] { return result != 0; }));
    EXPECT_EQ(result, 2);
    // Failed messages are not removed, so both are still listed.
    EXPECT_EQ(box.list().size(), 2);
    EXPECT_TRUE(box.message(id2)->status.startsWith("failed: "));
}

} // namespace
