/*
 * Keeps two live queries open and turns their snapshots into shell messages and an unread count.
 * Each start drops the old subscription before opening a new one, and the snapshot handlers call
 * onMessage_ only if it has been set. The unread listener compares each count with the last one,
 * while the registration listener looks at the individual document changes.
 */
#include "notification_listeners.h"

#include "app_theme.h"
#include "framework/dev_log.h"
#include "framework/local_time.h"
#include "translations.h"

namespace {

QString textOr(const QVariantMap& data, const QString& field, const QString& fallback)
{
    const QVariant value = data.value(field);
    // The fallback covers a missing or null field only; a stored empty text stays empty.
    return value.isValid() && !value.isNull() ? value.toString() : fallback;
}

// Fills {email} and {company} in one pass, so that text inside a value is
// never taken for a placeholder.
QString fillPlaceholders(const QString& pattern, const QList<QPair<QString, QString>>& values)
{
    QString out;
    qsizetype at = 0;
    // Each turn takes the nearest placeholder and moves past it in the pattern, never in the
    // inserted value. With "{email} / {company}", the values "a{company}" and "X" give "a{company}
    // / X": the first match ends at 7, the next starts at 10 and ends at 19. Placeholders must not
    // be empty, or the position would not advance.
    while (at < pattern.size()) {
        qsizetype best = -1;
        int which = -1;
        for (int i = 0; i < values.size(); ++i) {
            const qsizetype found = pattern.indexOf(values[i].first, at);
            if (found >= 0 && (best < 0 || found < best)) {
                best = found;
                which = i;
            }
        }
        if (best < 0) break;
        out += pattern.mid(at, best - at) + values[which].second;
        at = best + values[which].first.size();
    }
    return out + pattern.mid(at);
}

} // namespace

UnreadNotificationsListener::UnreadNotificationsListener(QObject* parent) : QObject(parent) {}

void UnreadNotificationsListener::start(const QString& accountId)
{
    subscription_.remove();
    subscription_ = CloudDatabase::instance()
                        .collection(QStringLiteral("notifications"))
                        .where(QStringLiteral("toUid"), QStringLiteral("=="), accountId)
                        .where(QStringLiteral("isRead"), QStringLiteral("=="), false)
                        .limit(kLimit)
                        .snapshots([this](const QuerySnapshot& snapshot) { onUnreadNotifications(snapshot); },
                                   [](const CloudException& error) {
                                       devLog(QStringLiteral("Bildirim stream hatası: ") + error.text());
                                   });
}

void UnreadNotificationsListener::stop() { subscription_.remove(); }

void UnreadNotificationsListener::onUnreadNotifications(const QuerySnapshot& snapshot)
{
    const int n = snapshot.size();
    const int previous = unreadCount_;
    // Only growth shows a message: going from 2 to 3 does, 3 to 2 or 3 to 3 does not. Since the
    // count starts at 0, the first snapshot with unread items also shows one.
    if (previous < n && n > 0 && onMessage_) {
        // No order is asked for: the first by document id.
        const QVariantMap& first = snapshot.docs.first().data;
        onMessage_(QStringLiteral("🔔 ") + textOr(first, QStringLiteral("title"), QString()) + QStringLiteral(": ") +
                       textOr(first, QStringLiteral("message"), QString()),
                   StatusColors::notification(), kMessageMs);
    }
    // Stored before the signal, so a slot that calls unreadCount() gets the new number.
    unreadCount_ = n;
    emit unreadCountUpdated(n);
}

RegistrationListener::RegistrationListener(QObject* parent) : QObject(parent) {}

void RegistrationListener::start()
{
    subscription_.remove();
    // Renewed at each start, so registrations made while the listener was stopped are not
    // announced. The query compares it as text with createdAt, which registrationDocument also
    // fills from localIsoNow.
    startTime_ = localIsoNow();
    subscription_ = CloudDatabase::instance()
                        .collection(QStringLiteral("users"))
                        .where(QStringLiteral("isNewRegistration"), QStringLiteral("=="), true)
                        .where(QStringLiteral("createdAt"), QStringLiteral(">="), startTime_)
                        .snapshots([this](const QuerySnapshot& snapshot) { onNewRegistrations(snapshot); },
                                   [](const CloudException& error) {
                                       devLog(QStringLiteral("Kayıt dinleyici hatası: ") + error.text());
                                   });
}

void RegistrationListener::stop() { subscription_.remove(); }

void RegistrationListener::onNewRegistrations(const QuerySnapshot& snapshot)
{
    for (const DocumentChange& change : snapshot.docChanges) {
        // Later edits to a matching document arrive as other change types and must not announce it
        // again.
        if (change.type != DocumentChange::Type::Added) continue;
        const QString email = textOr(change.doc.data, QStringLiteral("email"), QStringLiteral("?"));
        const QString company = textOr(change.doc.data, QStringLiteral("companyName"), QStringLiteral("?"));
        if (!onMessage_) continue;
        const QString text = fillPlaceholders(translate(QStringLiteral("msg_new_registration")),
                                              {{QStringLiteral("{email}"), email}, {QStringLiteral("{company}"), company}});
        onMessage_(text, StatusColors::notification(), kMessageMs);
    }
}
