/*
 * Gives an account a fresh session id in two places, its users document and the encrypted store,
 * and decides from that document whether a sign-in may go on. checkRule does the read and leaves
 * the decision to ruleAllows, a plain function of the snapshot and a clock value. The starts
 * differ in which copy they write first and in which failures they swallow: the device writes of
 * startAtSignIn and takeOver stand outside the try, so their exceptions reach the caller. The
 * coroutines take their arguments by value because they still use them after suspending.
 */
#include "device_session.h"

#include <QDateTime>
#include <QUuid>

#include "activity_log_entry.h"
#include "collections.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/encrypted_store.h"
#include "core/timeout.h"

CloudAuth& DeviceSessionPlace::auth() const { return app.isEmpty() ? CloudAuth::instance() : CloudAuth::forApp(app); }

CloudDatabase DeviceSessionPlace::database() const
{
    return app.isEmpty() ? CloudDatabase::instance() : CloudDatabase::forApp(app);
}

EncryptedStore& DeviceSessionPlace::deviceStore() const { return store ? *store : EncryptedStore::device(); }

qint64 DeviceSessionPlace::nowUs() const
{
    // The system clock counts milliseconds, hence the factor 1000; a clock set in localNowUs must
    // already give microseconds.
    return localNowUs ? localNowUs() : QDateTime::currentMSecsSinceEpoch() * 1000;
}

namespace device_session {

namespace {

DocumentReference usersDoc(const DeviceSessionPlace& place, const QString& uid)
{
    return place.database().collection(collections::kUsers).doc(uid);
}

QVariantMap sessionFields(const QString& sessionId)
{
    return QVariantMap{{QStringLiteral("activeSession"), sessionId},
                       {QStringLiteral("lastLoginTime"), FieldValue::serverTimestamp()}};
}

// Carries no lastLoginTime, so opening the shell does not itself restart the 12 hours.
QVariantMap sessionIdField(const QString& sessionId) { return {{QStringLiteral("activeSession"), sessionId}}; }

// A value that is there and not null.
bool present(const QVariantMap& data, const QString& field)
{
    const auto it = data.constFind(field);
    return it != data.cend() && it->isValid() && !it->isNull();
}

} // namespace

QString newSessionId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool ruleAllows(const DocumentSnapshot& usersDocument, qint64 nowUs)
{
    const QVariantMap& data = usersDocument.data;
    if (!usersDocument.exists || !present(data, QStringLiteral("activeSession"))) return true;
    if (!present(data, QStringLiteral("lastLoginTime"))) return false;
    const QVariant login = data.value(QStringLiteral("lastLoginTime"));
    // A login time of another kind gives (nowUs - (nowUs - 13 h)) / 1 h = 13, which passes the
    // limit of 12.
    const qint64 loginUs =
        cloudvalue::isTimestamp(login) ? login.value<CloudTimestamp>().toMicroseconds() : nowUs - 13 * kHourUs;
    // Whole hours, truncated towards zero: a time ahead of the clock gives 0.
    const qint64 hours = (nowUs - loginUs) / kHourUs;
    // A session 11 h 59 min old counts as 11 hours and still refuses; at exactly 12 h it lets go.
    return hours >= kLockHours;
}

QCoro::Task<bool> checkRule(DeviceSessionPlace place, QString uid)
{
    QString failure;
    try {
        const DocumentSnapshot doc =
            co_await withTimeout(usersDoc(place, uid).get(), place.ruleTimeoutMs, CloudDatabase::pluginName());
        co_return ruleAllows(doc, place.nowUs());
    } catch (const CloudException& e) {
        // A timeout gets its own line and then also the general one below, since both handlers
        // fall through to the same end.
        if (e.code() == error_codes::kDeadlineExceeded)
            devLog(QStringLiteral("Session check timed out, proceeding..."));
        failure = errorText(e);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    devLog(QStringLiteral("Session check error (could be missing lastAppVersion): ") + failure);
    co_return true;
}

QCoro::Task<QString> startAtSignIn(DeviceSessionPlace place, QString uid)
{
    const QString sessionId = newSessionId();
    try {
        co_await usersDoc(place, uid).update(sessionFields(sessionId));
    } catch (const std::exception& e) {
        // The sign-in goes on even so, with the new id on the device while the document may still
        // name an older one.
        devLog(QStringLiteral("Session update error: ") + errorText(e));
    }
    co_await place.deviceStore().write(kSessionIdKey, sessionId);
    co_return sessionId;
}

QCoro::Task<void> startForShell(DeviceSessionPlace place, QString uid)
{
    try {
        const QString sessionId = newSessionId();
        co_await place.deviceStore().write(kSessionIdKey, sessionId);
        co_await usersDoc(place, uid).update(sessionIdField(sessionId));
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Session ID yazma hatası: ") + errorText(e));
    }
}

QCoro::Task<QString> takeOver(DeviceSessionPlace place, QString uid, QString email)
{
    const QString sessionId = newSessionId();
    try {
        co_await usersDoc(place, uid).update(sessionFields(sessionId));
        ActivityLogEntry entry;
        entry.islem = QStringLiteral("Session Reset");
        entry.detay = QStringLiteral("Kullanıcı oturumu manuel olarak sıfırladı");
        entry.kullanici = email;
        entry.uid = uid;
        // Microseconds back to the milliseconds QDateTime takes.
        entry.zaman = QDateTime::fromMSecsSinceEpoch(place.nowUs() / 1000);
        // Shares the try with the update: a failed update writes no log entry, and a failed entry
        // leaves the new id on the document.
        co_await place.database().collection(collections::kLogs).add(activityLogEntryToMap(entry));
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Session reset update log error: ") + errorText(e));
    }
    co_await place.deviceStore().write(kSessionIdKey, sessionId);
    co_return sessionId;
}

} // namespace device_session
