#pragma once
// The in-memory copy of one `users` document, the document of an account
// that has none yet, and the role tests each operation applies to the
// stored role.

#include <QString>
#include <QVariantMap>
#include <optional>

#include "core/cloud_auth.h"

struct UserRecord {
    QString uid;
    QString email;
    QString role = QStringLiteral("pending"); // as stored, no case change
    QString companyId;
    bool isActive = true;
    std::optional<QString> companyName;
};

// Builds the record from a users document and the account id. Null values
// count as absent; a field of another type fails (nullopt, reason in *error).
std::optional<UserRecord> userRecordFromDocument(const QVariantMap& document, const QString& uid,
                                                 QString* error = nullptr);

// The users document written for a signed-in account that has none: a
// pending member of a company of its own. The e-mail is none when empty.
QVariantMap pendingUserDocument(const QString& uid, const QString& email);

// The e-mail that records a user's scans (`kaydeden`): the signed-in
// account's, else the profile's, in lower case; empty when neither has one.
QString recordingEmail(const std::optional<AuthUser>& account, const std::optional<UserRecord>& profile);

namespace roles {
// Lower-cased, then every "_" and every "-" removed.
QString compact(const QString& role);

bool isShellSuperAdmin(const QString& role);    // compact: superadmin | super
bool isShellAdmin(const QString& role);         // compact: admin
bool isCompanyStaff(const QString& role);       // compact: staff | personel
bool isRecordsStaff(const QString& role);       // lower-case: staff | personel
bool isRecordsAdmin(const QString& role);       // lower-case: admin | super_admin
bool isExactAdmin(const QString& role);         // exactly admin
bool isPlatformOwnerExact(const QString& role); // exactly superadmin | super_admin | super
bool isOwnerListStaff(const QString& role);     // exactly staff | stuff | personel
// An absent role counts as pending.
bool isAwaitingApproval(const std::optional<QString>& role); // exactly pending | rejected
} // namespace roles
