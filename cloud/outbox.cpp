/*
 * Stores each outgoing mail as a text file named by its id and, if an SMTP setting exists, queues
 * it on a one-thread pool. The .eml file is written before the delivery is queued, and the worker
 * then records the outcome in a .status file beside it. Reading rebuilds a message from those two
 * files, so readers depend on the folder alone.
 */
#include "outbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <sodium.h>

#include "cloud_log.h"
#include "private_file.h"
#include "smtp_sender.h"

namespace cloud {

namespace {

// Ids begin with the time, to the millisecond, kept strictly increasing
// within the process so that name order is sending order.
QString newId()
{
    static std::atomic<qint64> last{0};
    qint64 ms = QDateTime::currentMSecsSinceEpoch();
    qint64 previous = last.load();
    // A failed exchange reloads previous, so the loop retries against the newest value. On success
    // previous still holds the replaced value, so the next line arrives at what was stored: with
    // last and the clock both at 1000, that is 1001.
    while (!last.compare_exchange_weak(previous, std::max(ms, previous + 1))) {}
    ms = std::max(ms, previous + 1);
    unsigned char raw[4];
    randombytes_buf(raw, sizeof raw);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))
           + QLatin1Char('-') + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), sizeof raw).toHex());
}

bool hasLineBreak(const QString& s)
{
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')) || s.contains(QChar(0));
}

} // namespace

Outbox::Outbox(const QString& folder) : folder_(QDir(folder).absolutePath())
{
    if (sodium_init() < 0) qFatal("libsodium cannot be initialised");
    deliveries_.setMaxThreadCount(1); // one connection at a time, in order
    if (QDir().mkpath(folder_))
        QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Queued deliveries capture this and write status files through folder_, so they must end before
// the members go.
Outbox::~Outbox() { deliveries_.waitForDone(); }

QString Outbox::smtpSettingsFile() const { return QFileInfo(folder_).absolutePath() + QStringLiteral("/smtp.json"); }

bool Outbox::isValidId(const QString& id)
{
    // The id becomes part of a file path in message(); this pattern lets no slash or dot through.
    static const QRegularExpression re(QStringLiteral("^[0-9]{8}-[0-9]{6}-[0-9]{3}-[0-9a-f]{8}$"));
    return re.match(id).hasMatch();
}

bool Outbox::isValidAddress(const QString& address)
{
    static const QRegularExpression re(
        QStringLiteral("^[^\\s@<>()\\[\\],;:\"\\\\]+@[^\\s@<>()\\[\\],;:\"\\\\]+\\.[^\\s@<>()\\[\\],;:\"\\\\.]+$"));
    return address.size() <= 254 && re.match(address).hasMatch();
}

QString Outbox::send(const QString& to, const QString& subject, const QString& body, Delivered delivered,
                     QString* error)
{
    if (!isValidAddress(to)) {
        if (error) *error = QStringLiteral("invalid recipient address");
        return {};
    }
    // A break here would end the Subject line early, and message() would read the rest as further
    // headers or as body.
    if (hasLineBreak(subject)) {
        if (error) *error = QStringLiteral("the subject must be one line");
        return {};
    }
    const QString id = newId();
    const QDateTime created = QDateTime::currentDateTimeUtc();
    QByteArray text;
    text += "To: " + to.toUtf8() + "\n";
    text += "Subject: " + subject.toUtf8() + "\n";
    text += "Date: " + created.toString(Qt::ISODateWithMs).toUtf8() + "\n\n";
    text += body.toUtf8();
    if (!QDir().mkpath(folder_) || !writePrivateFile(folder_ + QLatin1Char('/') + id + QStringLiteral(".eml"), text)) {
        if (error) *error = QStringLiteral("cannot write to the outbox %1").arg(folder_);
        return {};
    }

    // Without a setting no status file is written, so message() reports the mail as stored.
    const QString settingsFile = smtpSettingsFile();
    if (!QFileInfo::exists(settingsFile)) {
        if (delivered) delivered(true, {});
        return id;
    }
    SmtpMail mail{id, to, subject, body};
    // The job holds copies of the mail and path because it can outlive this call; the setting is
    // loaded when the job runs, not when it is queued.
    deliveries_.start([this, settingsFile, mail, delivered = std::move(delivered)]() {
        QString why;
        bool ok = false;
        if (auto settings = SmtpSettings::load(settingsFile, &why)) ok = sendSmtp(*settings, mail, &why);
        // Written before the callback runs, so that a callback reading the message back can find
        // the outcome.
        writeStatus(mail.id, ok ? QStringLiteral("sent") : QStringLiteral("failed: ") + why);
        if (!ok) qCWarning(lcCloud, "Outbox: SMTP delivery of %s failed: %s", qPrintable(mail.id), qPrintable(why));
        if (delivered) delivered(ok, why);
    });
    return id;
}

void Outbox::writeStatus(const QString& id, const QString& status) const
{
    writePrivateFile(folder_ + QLatin1Char('/') + id + QStringLiteral(".status"), status.toUtf8());
}

std::optional<OutboxMessage> Outbox::message(const QString& id) const
{
    if (!isValidId(id)) return std::nullopt;
    QFile f(folder_ + QLatin1Char('/') + id + QStringLiteral(".eml"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString text = QString::fromUtf8(f.readAll());
    OutboxMessage m;
    m.id = id;
    // Only the first blank line separates head from body, so a body may hold blank lines of its
    // own.
    const qsizetype split = text.indexOf(QStringLiteral("\n\n"));
    const QString head = split < 0 ? text : text.left(split);
    m.body = split < 0 ? QString() : text.mid(split + 2);
    for (const QString& line : head.split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        if (colon < 0) continue;
        const QString key = line.left(colon);
        const QString value = line.mid(colon + 2);
        if (key == QLatin1String("To"))
            m.to = value;
        else if (key == QLatin1String("Subject"))
            m.subject = value;
        else if (key == QLatin1String("Date"))
            m.created = QDateTime::fromString(value, Qt::ISODateWithMs);
    }
    QFile status(folder_ + QLatin1Char('/') + id + QStringLiteral(".status"));
    m.status = status.open(QIODevice::ReadOnly) ? QString::fromUtf8(status.readAll()) : QStringLiteral("stored");
    return m;
}

QList<OutboxMessage> Outbox::list() const
{
    QList<OutboxMessage> out;
    // Ids begin with the time, so name order is time order.
    const QStringList files = QDir(folder_).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        // Dropping the four characters of .eml leaves the id; a file whose name is no valid id is
        // left out.
        if (auto m = message(file.chopped(4))) out.append(*m);
    }
    return out;
}

} // namespace cloud
