/*
 * Creates registration codes, has them mailed by a cloud job and checks what the user types. Both
 * sides meet in one document per uid: sending writes the code there and listens until the job
 * marks it sent or failed, or stays silent too long; checking reads it, counts wrong tries and
 * finally marks the user as verified. Ages are measured by the server's clock where it can be
 * reached, with the local clock as fallback. Failures come back as a VerificationResult with a
 * text to show.
 */
#include "email_verification_service.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <sodium.h>

#include "core/cloud_database.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/local_time.h"
#include "session/collections.h"

namespace {

// Field names of the code document, plus one the user's record does not share; writing and reading
// go through the same constants.
const QString kUid = QStringLiteral("uid");
const QString kEmail = QStringLiteral("email");
const QString kCode = QStringLiteral("code");
const QString kType = QStringLiteral("type");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kClientCreatedAt = QStringLiteral("clientCreatedAt");
const QString kExpiresAt = QStringLiteral("expiresAt");
const QString kVerified = QStringLiteral("verified");
const QString kAttempts = QStringLiteral("attempts");
const QString kSent = QStringLiteral("sent");
const QString kError = QStringLiteral("error");
const QString kLastCheck = QStringLiteral("lastCheck");
// Named in the failure when the device has no secure random source.
const QString kRandomSource = QStringLiteral("sodium");

// The answers the code dialog shows are Turkish in both languages: the tables
// hold no keys for them.
const QString kInvalidDomain =
    QStringLiteral("Geçersiz e-posta adresi girdiniz. Lütfen ulaşılamayan e-postalar kullanmayın.");
const QString kInvalidFormat = QStringLiteral("E-posta formatı geçersiz.");
const QString kMailServerSilent = QStringLiteral("E-posta sunucusu yanıt vermedi. Lütfen tekrar deneyin.");
const QString kNotSent = QStringLiteral("E-posta gönderilemedi, lütfen geçerli bir e-posta adresi kullanın.");
const QString kWaitSeconds = QStringLiteral("Lütfen %1 saniye bekleyin.");
const QString kUnexpected = QStringLiteral("Beklenmeyen bir hata oluştu");
const QString kCodeSent = QStringLiteral("Doğrulama kodu gönderildi.");
const QString kCodeMissing = QStringLiteral("Doğrulama kodu bulunamadı. Yeni kod gönderin.");
const QString kCodeInvalid = QStringLiteral("Doğrulama kodu geçersiz. Yeni kod gönderin.");
const QString kTooManyAttempts = QStringLiteral("Çok fazla hatalı deneme. Yeni kod gönderin.");
const QString kCodeExpired = QStringLiteral("Doğrulama kodunun süresi doldu. Yeni kod gönderin.");
const QString kAddressConfirmed = QStringLiteral("E-posta başarıyla doğrulandı!");
const QString kWrongCode = QStringLiteral("Yanlış kod. %1 deneme hakkınız kaldı.");
const QString kCheckFailed = QStringLiteral("Bir hata oluştu. Lütfen tekrar deneyin.");

// The two flags matter to the dialog, which empties its input when either is set.
VerificationResult failure(const QString& message, bool expired = false, bool tooMany = false)
{
    return VerificationResult{false, message, expired, tooMany};
}

// The reasons come from the mail job's error field, except that a silent job is turned into
// "timeout" by the sender. An unknown or empty reason gets the general text.
QString sendFailureMessage(const QString& reason)
{
    if (reason == QLatin1String("invalid_domain")) return kInvalidDomain;
    if (reason == QLatin1String("invalid_format")) return kInvalidFormat;
    if (reason == QLatin1String("timeout")) return kMailServerSilent;
    return kNotSent;
}

// Built outside the coroutines: braced maps inside them trip the compiler.
QVariantMap oneField(const QString& field, const QVariant& value)
{
    QVariantMap m;
    m.insert(field, value);
    return m;
}

// Starts a code with no wrong attempts and not yet sent. createdAt is filled in by the server and
// is what the throttle and deadline prefer; expiresAt is computed from the device's time, so
// 12:00:00 gives 12:05:00.
QVariantMap codeDocument(const QString& uid, const QString& email, const QString& code, const QDateTime& now)
{
    return QVariantMap{{kUid, uid},
                       {kEmail, email},
                       {kCode, code},
                       {kType, QStringLiteral("registration")},
                       {kCreatedAt, FieldValue::serverTimestamp()},
                       {kClientCreatedAt, localIsoText(now)},
                       {kExpiresAt, localIsoText(now.addSecs(EmailVerificationService::kCodeLifetimeSeconds))},
                       {kVerified, false},
                       {kAttempts, 0},
                       {kSent, false}};
}

// Gives nothing for a missing field or another type, which lets callers choose their fallback.
std::optional<QDateTime> timestampOf(const QVariant& value)
{
    if (!cloudvalue::isTimestamp(value)) return std::nullopt;
    return value.value<CloudTimestamp>().toDateTime();
}

// The code's deadline: the server's creation time + 300 s, so that the check
// compares two times of the same clock; the device-written `expiresAt` only
// for a document without one.
std::optional<QDateTime> deadlineOf(const QVariantMap& data)
{
    if (const auto created = timestampOf(data.value(kCreatedAt)))
        return created->addSecs(EmailVerificationService::kCodeLifetimeSeconds);
    const QVariant expires = data.value(kExpiresAt);
    // Without a server time and without a readable text there is no deadline, and the check then
    // treats the code as invalid.
    if (expires.typeId() != QMetaType::QString) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(expires.toString(), Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

// What the mail job said about one code.
class MailJobWatch : public QObject {
    Q_OBJECT
public:
    // Waiting is the start; the other three are final. Silent covers both a passed limit and a
    // broken listener.
    enum class Outcome { Waiting, Sent, Failed, Silent };

    explicit MailJobWatch(int silenceMs)
    {
        silence_.setSingleShot(true);
        silence_.setTimerType(Qt::PreciseTimer);
        silence_.setInterval(silenceMs);
        connect(&silence_, &QTimer::timeout, this,
                [this] { decide(Outcome::Silent, QStringLiteral("no answer in time")); });
        silence_.start();
    }

    void onSnapshot(const DocumentSnapshot& snapshot)
    {
        // Snapshots that arrive after the decision must not change it or restart the timer.
        if (outcome != Outcome::Waiting) return;
        silence_.start(); // the limit counts from the latest news
        // A missing document is news but no verdict: the limit starts over and the wait goes on.
        if (!snapshot.exists) return;
        // Tested before the error field, so a document that has both counts as sent.
        if (snapshot.data.value(kSent).toBool()) {
            decide(Outcome::Sent, QString());
            return;
        }
        const QVariant error = snapshot.data.value(kError);
        if (error.isValid() && !error.isNull()) decide(Outcome::Failed, error.toString());
    }
    void onError(const QString& error)
    {
        // A listener error leaves the mail's fate unknown, so it is treated like silence rather
        // than as a refusal by the job.
        if (outcome == Outcome::Waiting) decide(Outcome::Silent, error);
    }

    Outcome outcome = Outcome::Waiting;
    QString detail;

signals:
    void decided();

private:
    void decide(Outcome o, const QString& text)
    {
        // Outcome and detail are set before the signal, because the coroutine waiting for it reads
        // them when it resumes.
        outcome = o;
        detail = text;
        silence_.stop();
        emit decided();
    }
    QTimer silence_;
};

// The server's clock now, learned by writing a server timestamp into the
// code's document and reading it back.
QCoro::Task<QDateTime> serverNow(DocumentReference ref)
{
    // The server fills in the value when it stores the write, so reading it back gives its clock.
    // This costs two round trips, and errors go to the callers, which both fall back to now().
    co_await ref.update(oneField(kLastCheck, FieldValue::serverTimestamp()));
    const DocumentSnapshot back = co_await ref.get();
    const auto time = timestampOf(back.data.value(kLastCheck));
    if (!time)
        throw CloudException(CloudDatabase::pluginName(), error_codes::kInvalidArgument,
                             QStringLiteral("lastCheck is not a timestamp"));
    co_return *time;
}

} // namespace

EmailVerificationService::EmailVerificationService() : EmailVerificationService(Options{}) {}

EmailVerificationService::EmailVerificationService(Options options) : options_(std::move(options)) {}

// A clock supplied in the options replaces the device's time wherever this class needs the local
// time.
QDateTime EmailVerificationService::now() const
{
    return options_.localClock ? options_.localClock() : QDateTime::currentDateTime();
}

CollectionReference EmailVerificationService::codes() const
{
    return CloudDatabase::instance().collection(collections::kVerificationCodes);
}

CollectionReference EmailVerificationService::users() const
{
    return CloudDatabase::instance().collection(collections::kUsers);
}

// randombytes_uniform(900000) gives 0 to 899999, so the codes run from 100000 to 999999 and have
// six digits with no leading zero. sodium_init may be called repeatedly; a negative result means
// failure, and the empty string tells the caller so.
QString EmailVerificationService::generateVerificationCode()
{
    if (sodium_init() < 0) return {};
    return QString::number(100000 + randombytes_uniform(900000));
}

// Goes through three stages: the throttle, writing a new code, and waiting for the mail job's
// verdict. The strings are taken by value because they must survive the suspensions.
QCoro::Task<VerificationResult> EmailVerificationService::sendVerificationCode(QString email, QString uid)
{
    const DocumentReference ref = codes().doc(uid);

    // 1. The resend throttle, by the server's creation time of the last code.
    try {
        const DocumentSnapshot last = co_await ref.get();
        if (last.exists) {
            if (const auto created = timestampOf(last.data.value(kCreatedAt))) {
                // Both times from the server's clock: a device clock that is
                // off neither lengthens nor shortens the minute.
                QDateTime serverTime;
                try {
                    serverTime = co_await serverNow(ref);
                } catch (const std::exception& e) {
                    devLog(QStringLiteral("Sunucu ping atılamadı, cihaza güveniliyor: ") + errorText(e));
                    serverTime = now();
                }
                const qint64 s = created->secsTo(serverTime);
                if (s < kResendSeconds) {
                    // With a limit of 60 s and a code made 20 s ago, the user is told to wait 40.
                    // If a fallback clock runs 30 s behind, s is -30 and the plain difference
                    // would be 90; the clamp keeps it at 60.
                    const qint64 wait = std::clamp<qint64>(qint64(kResendSeconds) - s, 1, qint64(kResendSeconds));
                    co_return failure(kWaitSeconds.arg(wait));
                }
            }
        }
    } catch (const std::exception&) {
        // The throttle is a courtesy; a failed read does not stop the send.
    }

    // Declared outside the try because the outcome is read after it, and before the listener so
    // that it is destroyed later than the listener whose callbacks point to it.
    std::unique_ptr<MailJobWatch> watch;
    ListenerRegistration listener;
    try {
        const QString code = generateVerificationCode();
        if (code.isEmpty())
            throw CloudException(kRandomSource, error_codes::kUnavailable, QStringLiteral("no secure random source"));
        const QDateTime created = now();

        try {
            // The old code goes first; if that fails, the set below still writes the new one to
            // the same document.
            co_await ref.remove();
        } catch (const std::exception& e) {
            devLog(QStringLiteral("Eski kod silinemedi (önemli değil): ") + errorText(e));
        }

        co_await ref.set(codeDocument(uid, email, code, created));
        devLog(QStringLiteral("Doğrulama kodu oluşturuldu, cloud function bekleniyor: ") + email);

        watch = std::make_unique<MailJobWatch>(options_.jobSilenceMs);
        MailJobWatch* w = watch.get();
        listener = ref.snapshots([w](const DocumentSnapshot& s) { w->onSnapshot(s); },
                                 [w](const CloudException& e) { w->onError(e.text()); });
        // The callbacks may have decided already. Waiting then for a signal that has been emitted
        // would never end, so the outcome is tested first.
        if (w->outcome == MailJobWatch::Outcome::Waiting) co_await qCoro(w, &MailJobWatch::decided);
        listener.remove();
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Doğrulama kodu gönderme hatası: ") + errorText(e));
        co_return failure(kUnexpected);
    }

    QString reason;
    switch (watch->outcome) {
    case MailJobWatch::Outcome::Sent:
        co_return VerificationResult{true, kCodeSent};
    case MailJobWatch::Outcome::Failed:
        reason = watch->detail;
        break;
    case MailJobWatch::Outcome::Silent:
        devLog(QStringLiteral("Email gönderim timeout: Cloud Function yanıt vermedi (") + watch->detail
               + QStringLiteral(")"));
        reason = QStringLiteral("timeout");
        break;
    // Leaves the reason empty, which sendFailureMessage answers with the general text.
    case MailJobWatch::Outcome::Waiting:
        break;
    }
    devLog(QStringLiteral("E-posta gönderilemedi: ") + reason);
    co_return failure(sendFailureMessage(reason));
}

// Tests in order: existence, a usable code and deadline, the attempt limit, expiry, and last the
// code itself. A correct code is therefore still refused once the limit or the deadline has
// passed.
QCoro::Task<VerificationResult> EmailVerificationService::checkVerificationCode(QString typedCode, QString uid)
{
    const DocumentReference ref = codes().doc(uid);
    try {
        const DocumentSnapshot doc = co_await ref.get();
        if (!doc.exists) co_return failure(kCodeMissing);
        const QVariant code = doc.data.value(kCode);
        const std::optional<QDateTime> deadline = deadlineOf(doc.data);
        if (!code.isValid() || code.isNull() || !deadline) co_return failure(kCodeInvalid);

        // A missing counter reads as 0, which means no wrong tries yet.
        const qint64 attempts = doc.data.value(kAttempts).toLongLong();
        if (attempts > kMaxWrongAttempts - 1) co_return failure(kTooManyAttempts, false, true);

        // The server's clock, learned by writing a server timestamp.
        QDateTime checkTime;
        try {
            checkTime = co_await serverNow(ref);
        } catch (const std::exception& e) {
            devLog(QStringLiteral("Sunucu ping atılamadı, cihaza güveniliyor: ") + errorText(e));
            checkTime = now();
        }
        // The comparison is strict, so a check at exactly the deadline still passes.
        if (checkTime > *deadline) co_return failure(kCodeExpired, true, false);

        if (typedCode.trimmed() == code.toString()) {
            co_await ref.update(oneField(kVerified, true));
            // Success is reported only after both writes; if either throws, the user gets the
            // general failure and can try again.
            co_await users().doc(uid).update(oneField(QStringLiteral("emailVerified"), true));
            co_return VerificationResult{true, kAddressConfirmed};
        }
        // Incremented by the server rather than written as attempts + 1, so checks that run at the
        // same time are all counted.
        co_await ref.update(oneField(kAttempts, FieldValue::increment(qint64(1))));
        // attempts was read before this try was added, hence the extra 1. With a limit of 5, the
        // first wrong code leaves 4 and the fifth leaves 0.
        co_return failure(kWrongCode.arg(kMaxWrongAttempts - 1 - attempts));
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Doğrulama hatası: ") + errorText(e));
        co_return failure(kCheckFailed);
    }
}

#include "email_verification_service.moc"
