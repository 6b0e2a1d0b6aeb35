/*
 * Reads a user record from the users document, builds the document of a pending registration, and
 * answers questions about roles. A field of the wrong type rejects the whole document, while an
 * absent one gets a default. The role checks differ in how they treat case and separators, so one
 * cannot stand in for another.
 */
#include "user_record.h"

#include "core/local_time.h"
#include "field_reader.h"

std::optional<UserRecord> userRecordFromDocument(const QVariantMap& doc, const QString& uid, QString* error)
{
    FieldReader fields(doc, FieldMode::Strict);
    const std::optional<QString> email = fields.text(QStringLiteral("email"));
    const std::optional<QString> role = fields.text(QStringLiteral("role"));
    const std::optional<QString> companyId = fields.text(QStringLiteral("companyId"));
    const std::optional<bool> isActive = fields.flag(QStringLiteral("isActive"));
    const std::optional<QString> companyName = fields.text(QStringLiteral("companyName"));
    // Read only for their types: the operations that need them read the document.
    fields.flag(QStringLiteral("isNewRegistration"));
    fields.flag(QStringLiteral("emailVerified"));
    fields.text(QStringLiteral("activeSession"));
    fields.timestamp(QStringLiteral("lastLoginTime"));
    // One check after all the reads covers every field, those read only for their type included.
    // The error text is written only on failure.
    if (const std::optional<FieldError>& wrong = fields.error()) {
        if (error) *error = QStringLiteral("users field %1 is not %2").arg(wrong->field, wrong->expected);
        return std::nullopt;
    }
    UserRecord r;
    r.uid = uid;
    r.email = email.value_or(QString());
    r.role = role.value_or(QStringLiteral("pending"));
    // An account without a companyId is its own company, the same value pendingUserDocument
    // writes.
    r.companyId = companyId.value_or(uid);
    // Absent counts as active, so a pending account must carry an explicit false.
    r.isActive = isActive.value_or(true);
    r.companyName = companyName;
    return r;
}

QVariantMap pendingUserDocument(const QString& uid, const QString& email)
{
    // An empty address is stored as null, not as an empty text.
    return QVariantMap{{QStringLiteral("email"), email.isEmpty() ? QVariant() : QVariant(email)},
                       {QStringLiteral("role"), QStringLiteral("pending")},
                       {QStringLiteral("companyId"), uid},
                       {QStringLiteral("isActive"), false},
                       {QStringLiteral("isNewRegistration"), true},
                       {QStringLiteral("createdAt"), localIsoNow()},
                       {QStringLiteral("companyName"), QStringLiteral("Yeni Şirket")}};
}

QString recordingEmail(const std::optional<AuthUser>& account, const std::optional<UserRecord>& profile)
{
    // The signed-in account's address goes before the profile's; an empty one counts as missing.
    // The result is empty when neither has one.
    if (account && !account->email.isEmpty()) return account->email.toLower();
    if (profile) return profile->email.toLower();
    return QString();
}

namespace roles {

QString compact(const QString& role)
{
    // QString lowers case independently of the locale, so "ADMIN" becomes "admin" on a Turkish
    // system too. "Super-Admin" and "super_admin" both end as "superadmin".
    QString r = role.toLower();
    r.remove(QLatin1Char('_'));
    r.remove(QLatin1Char('-'));
    return r;
}

bool isShellSuperAdmin(const QString& role)
{
    const QString r = compact(role);
    return r == QLatin1String("superadmin") || r == QLatin1String("super");
}

bool isShellAdmin(const QString& role) { return compact(role) == QLatin1String("admin"); }

bool isCompanyStaff(const QString& role)
{
    const QString r = compact(role);
    return r == QLatin1String("staff") || r == QLatin1String("personel");
}

// Separators are kept here: "staff_" passes isCompanyStaff but not this check.
bool isRecordsStaff(const QString& role)
{
    const QString r = role.toLower();
    return r == QLatin1String("staff") || r == QLatin1String("personel");
}

// Accepts "super_admin" in any case, but neither "superadmin" nor "super-admin", which
// isShellSuperAdmin does take.
bool isRecordsAdmin(const QString& role)
{
    const QString r = role.toLower();
    return r == QLatin1String("admin") || r == QLatin1String("super_admin");
}

bool isExactAdmin(const QString& role) { return role == QLatin1String("admin"); }

// Case counts: "Super_Admin" is a super admin to the shell but not here.
bool isPlatformOwnerExact(const QString& role)
{
    return role == QLatin1String("superadmin") || role == QLatin1String("super_admin")
           || role == QLatin1String("super");
}

// Case counts here too, and "stuff" is accepted only by this check.
bool isOwnerListStaff(const QString& role)
{
    return role == QLatin1String("staff") || role == QLatin1String("stuff") || role == QLatin1String("personel");
}

bool isAwaitingApproval(const std::optional<QString>& role)
{
    // A missing role counts as pending, the default userRecordFromDocument uses as well.
    const QString r = role.value_or(QStringLiteral("pending"));
    return r == QLatin1String("pending") || r == QLatin1String("rejected");
}

} // namespace roles
