#pragma once
// The app core channel, shared by the core plug-in and the app's client.
//
// "initializeApp" {"app", "options"} -> {"app", "options"}: creates a named
//   instance (again with the same options: fine; with others: "duplicate-app").
// "deleteApp" {"app"} -> null ("no-app" when there is none).
// "apps" {} -> list of {"app", "options"}.
// "setDatabaseSettings" {"app", "persistenceEnabled", ...} -> null: the
//   embedded cloud has no device cache to switch, so it only checks the app.
// Malformed calls answer "invalid-argument".

#include <QString>

#include "error_codes.h"

namespace cloud_core_protocol {

inline const QString kChannel = QStringLiteral("korvane/cloud_core");
inline const QString kPlugin = QStringLiteral("firebase_core");

inline const QString kInitializeApp = QStringLiteral("initializeApp");
inline const QString kDeleteApp = QStringLiteral("deleteApp");
inline const QString kApps = QStringLiteral("apps");
inline const QString kSetDatabaseSettings = QStringLiteral("setDatabaseSettings");

inline const QString kApp = QStringLiteral("app");
inline const QString kOptions = QStringLiteral("options");
inline const QString kPersistenceEnabled = QStringLiteral("persistenceEnabled");

inline const QString kDefaultApp = QStringLiteral("[DEFAULT]");

using error_codes::kDuplicateApp;
using error_codes::kInvalidArgument;
using error_codes::kNoApp;

} // namespace cloud_core_protocol
