/*
 * Writes staff profiles to the users collection and creates staff accounts without touching the
 * default instance's session. A creation first waits for its turn, then sets up the secondary
 * instance, creates the account there, stores the profile through the default database and drops
 * the instance again. Creation and deletion return an optional failure text and write an activity
 * log entry only after success. A failed log write never turns that success into a failure.
 */
#include "staff_service.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QTimer>
#include <deque>

#include "core/cloud_app.h"
#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/local_time.h"
#include "core/translations.h"
#include "session/activity_log_entry.h"
#include "session/collections.h"

namespace {
const QString kEmail = QStringLiteral("email");
const QString kCompanyId = QStringLiteral("companyId");
const QString kUnknownUser = QStringLiteral("Bilinmiyor");
const QString kIsActive = QStringLiteral("isActive");

// One creation at a time, in the order asked: a waiting creation deleting the
// running one's "Registrar" would end it half-way.
class CreationTurns {
public:
    static CreationTurns& instance()
    {
        // One queue for the whole process, because the secondary instance is shared by name,
        // whatever StaffService object asks. No lock guards the members, so turns have to be taken
        // and released on one thread.
        static CreationTurns turns;
        return turns;
    }

    QCoro::Task<void> acquire()
    {
        // A free turn is taken without suspending. Otherwise the caller queues a timer that stays
        // stopped until release() starts it; the coroutine owns the timer, the queue holds only a
        // raw pointer.
        if (!busy_) {
            busy_ = true;
            co_return;
        }
        auto ticket = std::make_unique<QTimer>();
        ticket->setSingleShot(true);
        QTimer* raw = ticket.get();
        waiting_.push_back(raw);
        co_await qCoro(raw, &QTimer::timeout);
        // Ownership of the turn passed over with the ticket.
    }

    void release()
    {
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        // busy_ stays true while the turn is handed on, so a newcomer cannot slip in. With A
        // running and B and C queued, A's release starts B's timer and leaves C; a D arriving
        // before B wakes queues behind C.
        QTimer* next = waiting_.front();
        waiting_.pop_front();
        // A zero timeout resumes the next creation from the event loop, not from inside the
        // destructor that called release().
        next->start(0);
    }

private:
    bool busy_ = false;
    std::deque<QTimer*> waiting_;
};

// Gives the turn back however the creation ends.
struct TurnHeld {
    ~TurnHeld() { CreationTurns::instance().release(); }
};

QString signedInEmail()
{
    const auto user = CloudAuth::instance().currentUser();
    return user && !user->email.isEmpty() ? user->email : kUnknownUser;
}

// Parameters are taken by value because the coroutine can outlive the caller's variables.
QCoro::Task<void> logQuietly(CloudDatabase db, ActivityLogEntry entry)
{
    try {
        co_await db.collection(collections::kLogs).add(activityLogEntryToMap(entry));
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Personel log hatası: ") + errorText(e));
    }
}

// Deletes the secondary instance when it exists; failures only logged.
QCoro::Task<void> dropRegistrar()
{
    if (!CloudApp::exists(kRegistrarApp)) co_return;
    try {
        co_await CloudApp::deleteApp(kRegistrarApp);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Registrar silinemedi: ") + errorText(e));
    }
}

QString creationFailureText(const std::exception& error)
{
    // Only errors raised by the auth plugin have codes that authErrorKey is asked about; others
    // get the general text with the detail in brackets.
    const auto* cloud = dynamic_cast<const CloudException*>(&error);
    if (cloud && cloud->plugin() == CloudAuth::pluginName()) return authErrorKey(cloud->code());
    return translate(QStringLiteral("err_unknown")) + QStringLiteral(" (") + errorText(error) + QStringLiteral(")");
}
} // namespace

QVariantMap StaffService::staffDocument(const QString& email, const QString& companyId)
{
    return {{kEmail, email},
            {QStringLiteral("role"), QStringLiteral("staff")},
            {kCompanyId, companyId},
            {kIsActive, true},
            {QStringLiteral("emailVerified"), true},
            {QStringLiteral("lastAppVersion"), QStringLiteral("1.0.0")},
            {QStringLiteral("createdAt"), localIsoNow()}};
}

// Changes the one field and has no handler: unlike the two methods below, a failed write reaches
// the caller as an exception.
QCoro::Task<void> StaffService::setStaffActive(QString staffId, bool value) const
{
    const QVariantMap change{{kIsActive, value}};
    co_await db_.collection(collections::kUsers).doc(staffId).update(change);
}

QCoro::Task<std::optional<QString>> StaffService::deleteStaffMember(QString staffId) const
{
    const DocumentReference ref = db_.collection(collections::kUsers).doc(staffId);
    QVariant email;
    QVariant companyId;
    bool found = false;
    std::optional<QString> failure;
    try {
        // The profile is read before it is removed, since the log entry needs its email and
        // company afterwards.
        const DocumentSnapshot doc = co_await ref.get();
        found = doc.exists;
        if (found) {
            email = doc.get(kEmail);
            companyId = doc.get(kCompanyId);
            co_await ref.remove();
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // A profile that did not exist leaves failure empty, so it returns none like a success, but
    // without a log entry.
    if (failure || !found) co_return failure;
    if (companyId.isNull() || !companyId.isValid()) co_return std::nullopt;
    ActivityLogEntry entry;
    entry.islem = translate(QStringLiteral("log_staff_delete"));
    const QString shown = email.isValid() && !email.isNull() ? email.toString() : staffId;
    entry.detay = QStringLiteral("Personel silindi: ") + shown;
    entry.kullanici = signedInEmail();
    entry.uid = companyId.toString();
    co_await logQuietly(db_, entry);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> StaffService::createStaffAccount(QString companyId, QString email,
                                                                     QString password) const
{
    co_await CreationTurns::instance().acquire();
    // Must follow acquire() directly: from here each exit gives the turn back, and it is held
    // until the log write at the end has finished.
    TurnHeld turn;
    co_await dropRegistrar();
    QString uid;
    // Failures are kept here instead of returned at once, because the instance must still be
    // dropped and co_await is not allowed inside a catch handler.
    std::optional<QString> failure;
    try {
        co_await CloudApp::initializeApp(kRegistrarApp, CloudApp::options(CloudApp::kDefaultApp));
        const AuthUser user = co_await CloudAuth::forApp(kRegistrarApp).createUserWithEmailAndPassword(email, password);
        uid = user.uid;
    } catch (const std::exception& e) {
        failure = creationFailureText(e);
    }
    if (!failure) {
        try {
            // The account's uid becomes the document id, which ties the profile to the account.
            co_await db_.collection(collections::kUsers).doc(uid).set(staffDocument(email, companyId));
        } catch (const std::exception& e) {
            devLog(QStringLiteral("Staff create SET error: ") + errorText(e));
            failure = QStringLiteral("Kullanıcı verisi oluşturulamadı: ") + errorText(e);
        }
    }
    // Whatever happened, no session of another account stays on this device.
    co_await dropRegistrar();
    if (failure) co_return failure;
    ActivityLogEntry entry;
    entry.islem = translate(QStringLiteral("log_staff_add"));
    entry.detay = QStringLiteral("Personel eklendi: ") + email;
    entry.kullanici = signedInEmail();
    entry.uid = companyId;
    co_await logQuietly(db_, entry);
    co_return std::nullopt;
}
