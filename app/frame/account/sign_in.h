#pragma once
// Signing in and registering, without widgets: the sign-in screen asks, the
// e-mail code service and dialog confirm the address in between.
//
// Registering creates the account and writes its `users` document as the
// administrator of a company of its own (not yet confirmed); an address that
// already has an account may be taken over only when it is an unfinished
// registration (see mayTakeOver) with the same password. Signing in starts a
// device session: a new id on the users document and on the device.
//
// Device storage: "saved_email" and "session_id" in the encrypted store,
// "keep_me_logged_in" in the preferences.

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "core/cloud_call.h"
#include "session/device_session.h"
#include "session/profile_loader.h"

namespace sign_in {

// A failure the authentication service answered (its code is the user's
// mistake, e.g. "wrong-password"), rather than the database or the network.
bool isAuthError(const CloudException& error);

// Registering again may take over only a registration that never finished:
// its e-mail was never confirmed (a missing flag counts as confirmed) and it
// was never activated.
bool mayTakeOver(const QVariantMap& usersDocument);
// The users document of a new registration.
QVariantMap registrationDocument(const QString& uid, const QString& email, const QString& sessionId);

struct Registration {
    QString uid;
    QString sessionId; // kept on the device once the address is confirmed
};

// Creates (or takes over) the account and writes its users document; the
// platform owner is told, without waiting. Throws CloudException; an address
// that may not be taken over is "email-already-in-use" of the auth service.
// Nobody stays signed in when it throws.
QCoro::Task<Registration> registerAccount(QString email, QString password);

// The registration is given up: its document and account go, and nobody
// stays signed in. Failures are only logged.
QCoro::Task<void> removeUnfinishedRegistration(QString uid, bool cancelled);

struct SignedIn {
    QString uid;
    bool confirmEmail = false; // the profile says the address is not confirmed yet
    bool refused = false;      // another device holds the session: signed out again
};

// Signs in, applies the one-device rule and starts the device session.
// Throws CloudException.
QCoro::Task<SignedIn> signIn(QString email, QString password, DeviceSessionPlace place = {});
// The session reset's sign-in: the rule is not asked and nothing is written.
QCoro::Task<SignedIn> signInForReset(QString email, QString password, DeviceSessionPlace place = {});
// The users document says the address is not confirmed yet (exactly false).
QCoro::Task<bool> needsEmailConfirmation(DeviceSessionPlace place, QString uid);

// The device keeps the session id of a confirmed registration.
QCoro::Task<void> keepSession(QString sessionId);

// "Remember me": the address is kept and the next start signs in again
// without a check; otherwise both are forgotten.
QCoro::Task<void> storeRememberMe(QString email, bool remember);
// The remembered address, if any (a store that cannot be read is logged).
QCoro::Task<std::optional<QString>> savedEmail();

QCoro::Task<void> sendPasswordReset(QString email);

// The signed-in account's profile for the session (signInProfileLoad). None
// when nobody is signed in.
QCoro::Task<std::optional<LoadedProfile>> loadSignedInProfile();

} // namespace sign_in
