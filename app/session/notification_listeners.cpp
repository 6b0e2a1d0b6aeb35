/*
 * Turns two live queries into shell messages: unread notifications of one account, and newly
 * registered users. Each listener hands its ResubscribingListener a function that opens the query,
 * and reports every snapshot to it as a success and every stream error as a failure, so that the
 * query can be opened again. What must outlast such a reopening, the last unread count, the start
 * time and the ids already announced, is therefore kept in the listener objects and not in the
 * subscription.
 */
#include "notification_listeners.h"

#include "collections.h"
#include "core/dev_log.h"
#include "core/local_time.h"
#include "core/status_colors.h"
#include "core/translations.h"

namespace {

// A missing field and a stored null both give the fallback; a stored empty text is returned as it
// is.
QString textOr(const QVariantMap& data, const QString& field, const QString& fallback)
{
    const QVariant value = data.value(field);
    return value.isValid() && !value.isNull() ? value.toString() : fallback;
}

// Fills {email} and {company} in one pass, so that text inside a value is
// never taken for a placeholder.
QString fillPlaceholders(const QString& pattern, const QList<QPair<QString, QString>>& values)
{
    QString out;
    qsizetype at = 0;
    while (at < pattern.size()) {
        // The placeholder that starts earliest wins, whatever its place in values, and only the
        // pattern is searched. With the pattern "{email} ({company})", the email "{company}" and
        // the company "X", the first round copies "{company}" and moves at to 7, the second finds
        // the real placeholder at 9, and the result is "{company} (X)".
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
        // A placeholder must not be empty: at would then stand still and the loop would not end.
        at = best + values[which].first.size();
    }
    return out + pattern.mid(at);
}

} // namespace

Query unreadNotificationsQuery(const QString& accountId)
{
    return CloudDatabase::instance()
        .collection(collections::kNotifications)
        .where(QStringLiteral("toUid"), QStringLiteral("=="), accountId)
        .where(QStringLiteral("isRead"), QStringLiteral("=="), false)
        .limit(UnreadNotificationsListener::kLimit);
}

UnreadNotificationsListener::UnreadNotificationsListener(QObject* parent) : QObject(parent) {}

void UnreadNotificationsListener::start(const QString& accountId)
{
    // Run again for each reopening, so the account id is captured by value.
    stream_.start([this, accountId] {
        return unreadNotificationsQuery(accountId).snapshots(
            [this](const QuerySnapshot& snapshot) { onUnreadNotifications(snapshot); },
            [this](const CloudException& error) {
                devLog(QStringLiteral("Bildirim stream hatası: ") + error.text());
                stream_.failed();
            });
    });
}

void UnreadNotificationsListener::stop() { stream_.stop(); }

void UnreadNotificationsListener::onUnreadNotifications(const QuerySnapshot& snapshot)
{
    stream_.succeeded();
    const int n = snapshot.size();
    const int previous = unreadCount_;
    // Only growth is announced: 2 to 5 shows a message, 5 to 3 does not. The count outlives a
    // reopening, so a stream that comes back with the same 3 unread stays silent.
    if (previous < n && n > 0 && onMessage_) {
        // No order is asked for: the first by document id.
        const QVariantMap& first = snapshot.docs.first().data;
        onMessage_(QStringLiteral("🔔 ") + textOr(first, QStringLiteral("title"), QString()) + QStringLiteral(": ")
                       + textOr(first, QStringLiteral("message"), QString()),
                   StatusColors::notification(), kMessageMs);
    }
    unreadCount_ = n;
    emit unreadCountUpdated(n);
}

RegistrationListener::RegistrationListener(QObject* parent) : QObject(parent) {}

void RegistrationListener::start()
{
    // Set here and not in the opening function below: a reopened query must ask from the same
    // start time and still know which ids were announced.
    startTime_ = localIsoNow();
    announced_.clear();
    stream_.start([this] {
        return CloudDatabase::instance()
            .collection(collections::kUsers)
            .where(QStringLiteral("isNewRegistration"), QStringLiteral("=="), true)
            .where(QStringLiteral("createdAt"), QStringLiteral(">="), startTime_)
            .snapshots([this](const QuerySnapshot& snapshot) { onNewRegistrations(snapshot); },
                       [this](const CloudException& error) {
                           devLog(QStringLiteral("Kayıt dinleyici hatası: ") + error.text());
                           stream_.failed();
                       });
    });
}

void RegistrationListener::stop() { stream_.stop(); }

void RegistrationListener::onNewRegistrations(const QuerySnapshot& snapshot)
{
    stream_.succeeded();
    for (const DocumentChange& change : snapshot.docChanges) {
        // A listener opened again lists every registration since the start.
        if (change.type != DocumentChange::Type::Added || announced_.contains(change.doc.id)) continue;
        // Noted before the callback is checked, so a registration that arrives while none is set
        // is not announced later either.
        announced_.insert(change.doc.id);
        const QString email = textOr(change.doc.data, QStringLiteral("email"), QStringLiteral("?"));
        const QString company = textOr(change.doc.data, QStringLiteral("companyName"), QStringLiteral("?"));
        if (!onMessage_) continue;
        const QString text =
            fillPlaceholders(translate(QStringLiteral("msg_new_registration")),
                             {{QStringLiteral("{email}"), email}, {QStringLiteral("{company}"), company}});
        onMessage_(text, StatusColors::notification(), kMessageMs);
    }
}
