#pragma once
// The authentication channel, shared by the auth plug-in and the app's client.
//
// Every call's arguments are a map with "app" (the app instance name; absent:
// the default instance) and the fields named below. A user travels as a map
// {"uid", "email"}; "currentUser" answers such a map or null. Errors carry the
// service's code text ("invalid-credential", "too-many-requests", ...), plus
// "no-app" (instance not initialised), "no-current-user" and
// "invalid-argument" (malformed call).

#include <QString>

#include "error_codes.h"

namespace cloud_auth_protocol {

inline const QString kChannel = QStringLiteral("korvane/cloud_auth");
inline const QString kPlugin = QStringLiteral("firebase_auth"); // the error's plug-in name in the app

inline const QString kCurrentUser = QStringLiteral("currentUser");                       // -> user | null
inline const QString kSignIn = QStringLiteral("signInWithEmailAndPassword");             // email, password -> user
inline const QString kCreateUser = QStringLiteral("createUserWithEmailAndPassword");     // email, password -> user
inline const QString kReauthenticate = QStringLiteral("reauthenticate");                 // email, password -> user
inline const QString kUpdatePassword = QStringLiteral("updatePassword");                 // newPassword -> null
inline const QString kSendPasswordResetEmail = QStringLiteral("sendPasswordResetEmail"); // email -> null
inline const QString kDeleteCurrentUser = QStringLiteral("deleteCurrentUser");           // -> null
inline const QString kSignOut = QStringLiteral("signOut");                               // -> null

inline const QString kApp = QStringLiteral("app");
inline const QString kEmail = QStringLiteral("email");
inline const QString kPassword = QStringLiteral("password");
inline const QString kNewPassword = QStringLiteral("newPassword");
inline const QString kUid = QStringLiteral("uid");

using error_codes::kInvalidArgument;
using error_codes::kNoApp;
using error_codes::kNoCurrentUser;

} // namespace cloud_auth_protocol
