#pragma once
// The names of the cloud's collections (and of the one configuration
// document) the application reads and writes, each written once here.

#include <QString>

namespace collections {
inline const QString kUsers = QStringLiteral("users");                          // one per account
inline const QString kProducts = QStringLiteral("urunler");                     // ProductRecord
inline const QString kLines = QStringLiteral("islemler");                       // TransactionRecord
inline const QString kSummaries = QStringLiteral("evraklar");                   // document summaries
inline const QString kLogs = QStringLiteral("logs");                            // ActivityLogEntry
inline const QString kNotifications = QStringLiteral("notifications");          // one per message
inline const QString kVerificationCodes = QStringLiteral("verification_codes"); // one per account
inline const QString kAppConfig = QStringLiteral("app_config");
inline const QString kVersionControl = QStringLiteral("version_control"); // the document of app_config
} // namespace collections
