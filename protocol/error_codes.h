#pragma once
// The error code texts of channel answers: the plug-ins send them, the app
// tests them. A code is one word of the answer's error, the message is for
// people.

#include <QString>

namespace error_codes {

// Any channel.
inline const QString kInvalidArgument = QStringLiteral("invalid-argument"); // a malformed call
inline const QString kUnimplemented = QStringLiteral("unimplemented");
inline const QString kUnavailable = QStringLiteral("unavailable");
inline const QString kNotFound = QStringLiteral("not-found");

// The cloud's app instances.
inline const QString kNoApp = QStringLiteral("no-app");
inline const QString kDuplicateApp = QStringLiteral("duplicate-app");

// The document database.
inline const QString kAlreadyExists = QStringLiteral("already-exists");
inline const QString kPermissionDenied = QStringLiteral("permission-denied");
inline const QString kFailedPrecondition = QStringLiteral("failed-precondition");
inline const QString kDeadlineExceeded = QStringLiteral("deadline-exceeded");
inline const QString kAborted = QStringLiteral("aborted"); // a transaction that kept conflicting

// Accounts.
inline const QString kNoCurrentUser = QStringLiteral("no-current-user");
inline const QString kEmailAlreadyInUse = QStringLiteral("email-already-in-use");
inline const QString kWrongPassword = QStringLiteral("wrong-password");
inline const QString kInvalidCredential = QStringLiteral("invalid-credential");
inline const QString kUserNotFound = QStringLiteral("user-not-found");
inline const QString kInvalidEmail = QStringLiteral("invalid-email");
inline const QString kWeakPassword = QStringLiteral("weak-password");
inline const QString kNetworkRequestFailed = QStringLiteral("network-request-failed");
inline const QString kTooManyRequests = QStringLiteral("too-many-requests");
inline const QString kRequiresRecentLogin = QStringLiteral("requires-recent-login");
inline const QString kUserTokenExpired = QStringLiteral("user-token-expired");
inline const QString kInternalError = QStringLiteral("internal-error");

// File storage, and database listeners whose sign-in ended.
inline const QString kUnauthenticated = QStringLiteral("unauthenticated");
inline const QString kObjectNotFound = QStringLiteral("object-not-found");
inline const QString kUnknown = QStringLiteral("unknown");

} // namespace error_codes
