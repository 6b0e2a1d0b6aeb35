/*
 * Runs the account steps behind the sign-in and registration screens as coroutines over the
 * authentication service, the users collection and the device's storage. Registering creates the
 * account, or tries takeOver when the address is in use, then writes the users document and hands
 * back a session id that keepSession can store later. Signing in authenticates first, then asks
 * the one-device rule, and only then starts a new device session. Failures that must end in a
 * signed-out state are held in an exception_ptr until the sign-out has run.
 */
#include "sign_in.h"

#include "core/async.h"
#include "core/cloud_auth.h"
#include "core/cloud_database.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/encrypted_store.h"
#include "core/local_time.h"
#include "core/preferences.h"
#include "session/collections.h"
#include "session/device_session.h"
#include "session/field_reader.h"
#include "session/notification_service.h"
#include "session/sign_out.h"

namespace sign_in {

namespace {

const QString kSavedEmail = QStringLiteral("saved_email");
const QString kKeepMeLoggedIn = QStringLiteral("keep_me_logged_in");
const QString kNewCompany = QStringLiteral("Yeni Şirket");

CloudException emailInUse()
{
    // Carries the same plugin and code as the service's own answer, so callers handle a refused
    // takeover and a plain duplicate address alike.
    return CloudException(CloudAuth::pluginName(), error_codes::kEmailAlreadyInUse,
                          QStringLiteral("The e-mail address is already in use by another account."));
}

CollectionReference users() { return CloudDatabase::instance().collection(collections::kUsers); }

// The address has an account: an unfinished registration with the same
// password may be done again; anything else is refused.
QCoro::Task<AuthUser> takeOver(QString email, QString password)
{
    AuthUser user;
    try {
        user = co_await CloudAuth::instance().signInWithEmailAndPassword(email, password);
    } catch (const CloudException& e) {
        // A wrong password is reported as an address in use, since the person is registering, not
        // signing in. Other errors, such as a lost connection, pass through unchanged.
        if (isAuthError(e) && (e.code() == error_codes::kWrongPassword || e.code() == error_codes::kInvalidCredential))
            throw emailInUse();
        throw;
    }
    bool refuse = false;
    // C++ does not allow co_await inside a catch block, so the error is kept here and rethrown
    // after the sign-out below.
    std::exception_ptr failure;
    try {
        const DocumentSnapshot existing = co_await users().doc(user.uid).get();
        // An account with no users document is not refused: registerAccount then writes one.
        refuse = existing.exists && !mayTakeOver(existing.data);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || refuse) {
        // Not taken over: nobody stays signed in on an account that is not ours.
        co_await signOutQuietly();
        // A read failure goes out as itself; only a document that was read and refused becomes the
        // address-in-use error.
        if (failure) std::rethrow_exception(failure);
        throw emailInUse();
    }
    co_return user;
}

// The service lives in the frame for as long as the call runs.
QCoro::Task<void> notifyOwnerOfRegistration(QString address)
{
    NotificationService service;
    co_await service.notifySuperAdminOfRegistration(address);
}

} // namespace

bool isAuthError(const CloudException& error) { return error.plugin() == CloudAuth::pluginName(); }

bool mayTakeOver(const QVariantMap& usersDocument)
{
    FieldReader fields(usersDocument, FieldMode::Lenient);
    return fields.flag(QStringLiteral("emailVerified")) == false && fields.flag(QStringLiteral("isActive")) != true;
}

// The uid doubles as companyId, which gives each registration a company of its own. createdAt is
// local time as text, while lastLoginTime is filled in by the server when the write arrives.
QVariantMap registrationDocument(const QString& uid, const QString& email, const QString& sessionId)
{
    return QVariantMap{{QStringLiteral("email"), email},
                       {QStringLiteral("role"), QStringLiteral("admin")},
                       {QStringLiteral("companyId"), uid},
                       {QStringLiteral("isActive"), true},
                       {QStringLiteral("isNewRegistration"), true},
                       {QStringLiteral("emailVerified"), false},
                       {QStringLiteral("createdAt"), localIsoNow()},
                       {QStringLiteral("companyName"), kNewCompany},
                       {QStringLiteral("activeSession"), sessionId},
                       {QStringLiteral("lastLoginTime"), FieldValue::serverTimestamp()}};
}

QCoro::Task<Registration> registerAccount(QString email, QString password)
{
    AuthUser user;
    bool inUse = false;
    try {
        user = co_await CloudAuth::instance().createUserWithEmailAndPassword(email, password);
    } catch (const CloudException& e) {
        // Only the address-in-use answer leads on to takeOver; everything else leaves at once,
        // before anything has been written.
        if (!isAuthError(e) || e.code() != error_codes::kEmailAlreadyInUse) throw;
        inUse = true;
    }
    if (inUse) user = co_await takeOver(email, password);

    // Made before the write because the same id goes into the document and back to the caller.
    const QString sessionId = device_session::newSessionId();
    std::exception_ptr writeFailure;
    try {
        // set replaces the whole document, so after a takeover no fields of the earlier one
        // remain.
        co_await users().doc(user.uid).set(registrationDocument(user.uid, email, sessionId));
    } catch (...) {
        writeFailure = std::current_exception();
    }
    if (writeFailure) {
        co_await signOutQuietly();
        std::rethrow_exception(writeFailure);
    }

    // Started only after the document is written, so a failed registration is not announced. The
    // coroutine takes the address by value and can outlive this call.
    startDetached(notifyOwnerOfRegistration(email)); // its result is not needed
    co_return Registration{user.uid, sessionId};
}

QCoro::Task<void> removeUnfinishedRegistration(QString uid, bool cancelled)
{
    const QString prefix = cancelled ? QStringLiteral("Registration cancel ") : QString();
    try {
        // The document goes first, while the account is still signed in. Each step has its own try
        // block, so a failed removal does not keep the account from being deleted.
        co_await users().doc(uid).remove();
    } catch (const std::exception& e) {
        devLog(prefix + QStringLiteral("Firestore clean up error: ") + errorText(e));
    }
    try {
        co_await CloudAuth::instance().deleteCurrentUser();
    } catch (const std::exception& e) {
        devLog(prefix + QStringLiteral("Auth clean up error: ") + errorText(e));
    }
    co_await signOutQuietly();
}

QCoro::Task<SignedIn> signIn(QString email, QString password, DeviceSessionPlace place)
{
    const AuthUser user = co_await place.auth().signInWithEmailAndPassword(email, password);

    // One device at a time: a session held elsewhere refuses the sign-in.
    const bool allowed = co_await device_session::checkRule(place, user.uid);
    if (!allowed) {
        // Signs out through the same place that signed in, which need not be the default service
        // instance.
        co_await signOutQuietly(place.auth());
        co_return SignedIn{user.uid, false, true};
    }
    co_await device_session::startAtSignIn(place, user.uid);
    const bool unconfirmed = co_await needsEmailConfirmation(place, user.uid);
    co_return SignedIn{user.uid, unconfirmed, false};
}

QCoro::Task<SignedIn> signInForReset(QString email, QString password, DeviceSessionPlace place)
{
    const AuthUser user = co_await place.auth().signInWithEmailAndPassword(email, password);
    const bool unconfirmed = co_await needsEmailConfirmation(place, user.uid);
    co_return SignedIn{user.uid, unconfirmed, false};
}

QCoro::Task<bool> needsEmailConfirmation(DeviceSessionPlace place, QString uid)
{
    const DocumentSnapshot profile = co_await place.database().collection(collections::kUsers).doc(uid).get();
    // Only a stored false asks for confirmation. A missing document or a missing flag gives false
    // here, so such an account goes on without the step.
    co_return profile.exists&& FieldReader(profile.data, FieldMode::Lenient).flag(QStringLiteral("emailVerified"))
        == false;
}

QCoro::Task<void> keepSession(QString sessionId)
{
    co_await EncryptedStore::device().write(device_session::kSessionIdKey, sessionId);
}

QCoro::Task<void> storeRememberMe(QString email, bool remember)
{
    if (remember) {
        // The address is written before the preference is set: if the store throws,
        // keep_me_logged_in is not turned on without a saved address.
        co_await EncryptedStore::device().write(kSavedEmail, email);
        Preferences().setBool(kKeepMeLoggedIn, true);
    } else {
        co_await EncryptedStore::device().remove(kSavedEmail);
        Preferences().remove(kKeepMeLoggedIn);
    }
}

QCoro::Task<std::optional<QString>> savedEmail()
{
    try {
        co_return co_await EncryptedStore::device().read(kSavedEmail);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Kayıtlı e-posta okunamadı: ") + errorText(e));
    }
    // Reached only after a failed read, so the caller sees the same result as when no address was
    // saved.
    co_return std::nullopt;
}

QCoro::Task<void> sendPasswordReset(QString email) { co_await CloudAuth::instance().sendPasswordResetEmail(email); }

QCoro::Task<std::optional<LoadedProfile>> loadSignedInProfile()
{
    const std::optional<AuthUser> user = CloudAuth::instance().currentUser();
    if (!user) co_return std::nullopt;
    co_return co_await loadProfile(*user, signInProfileLoad());
}

} // namespace sign_in
