#include "user_record.h"

#include <QMetaType>

#include "core/cloud_database.h"
#include "core/local_time.h"

namespace {

bool present(const QVariantMap& doc, const char* key)
{
    const auto it = doc.constFind(QLatin1String(key));
    return it != doc.cend() && it->isValid() && !it->isNull();
}

bool fail(QString* error, const char* field, const char* expected)
{
    if (error) *error = QStringLiteral("users field %1 is not %2").arg(QLatin1String(field), QLatin1String(expected));
    return false;
}

bool readText(const QVariantMap& doc, const char* key, std::optional<QString>& out, QString* error)
{
    if (!present(doc, key)) return true;
    const QVariant v = doc.value(QLatin1String(key));
    if (v.typeId() != QMetaType::QString) return fail(error, key, "a text");
    out = v.toString();
    return true;
}

bool readBool(const QVariantMap& doc, const char* key, std::optional<bool>& out, QString* error)
{
    if (!present(doc, key)) return true;
    const QVariant v = doc.value(QLatin1String(key));
    if (v.typeId() != QMetaType::Bool) return fail(error, key, "a boolean");
    out = v.toBool();
    return true;
}

} // namespace

std::optional<UserRecord> userRecordFromDocument(const QVariantMap& doc, const QString& uid, QString* error)
{
    std::optional<QString> email, role, companyId, companyName, activeSession;
    std::optional<bool> isActive, isNewRegistration, emailVerified;
    if (!readText(doc, "email", email, error) || !readText(doc, "role", role, error)
        || !readText(doc, "companyId", companyId, error) || !readBool(doc, "isActive", isActive, error)
        || !readText(doc, "companyName", companyName, error)
        // Read only for their types: the operations that need them read the document.
        || !readBool(doc, "isNewRegistration", isNewRegistration, error)
        || !readBool(doc, "emailVerified", emailVerified, error)
        || !readText(doc, "activeSession", activeSession, error))
        return std::nullopt;
    if (present(doc, "lastLoginTime") && !cloudvalue::isTimestamp(doc.value(QStringLiteral("lastLoginTime")))) {
        fail(error, "lastLoginTime", "a timestamp");
        return std::nullopt;
    }
    UserRecord r;
    r.uid = uid;
    r.email = email.value_or(QString());
    r.role = role.value_or(QStringLiteral("pending"));
    r.companyId = companyId.value_or(uid);
    r.isActive = isActive.value_or(true);
    r.companyName = companyName;
    return r;
}

QVariantMap pendingUserDocument(const QString& uid, const QString& email)
{
    return QVariantMap{{QStringLiteral("email"), email.isEmpty() ? QVariant() : QVariant(email)},
                       {QStringLiteral("role"), QStringLiteral("pending")},
                       {QStringLiteral("companyId"), uid},
                       {QStringLiteral("isActive"), false},
                       {QStringLiteral("isNewRegistration"), true},
                       {QStringLiteral("createdAt"), localIsoNow()},
                       {QStringLiteral("companyName"), QStringLiteral("Yeni Şirket")}};
}

namespace roles {

QString compact(const QString& role)
{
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

bool isRecordsStaff(const QString& role)
{
    const QString r = role.toLower();
    return r == QLatin1String("staff") || r == QLatin1String("personel");
}

bool isRecordsAdmin(const QString& role)
{
    const QString r = role.toLower();
    return r == QLatin1String("admin") || r == QLatin1String("super_admin");
}

bool isExactAdmin(const QString& role) { return role == QLatin1String("admin"); }

bool isPlatformOwnerExact(const QString& role)
{
    return role == QLatin1String("superadmin") || role == QLatin1String("super_admin")
           || role == QLatin1String("super");
}

bool isOwnerListStaff(const QString& role)
{
    return role == QLatin1String("staff") || role == QLatin1String("stuff") || role == QLatin1String("personel");
}

bool isAwaitingApproval(const std::optional<QString>& role)
{
    const QString r = role.value_or(QStringLiteral("pending"));
    return r == QLatin1String("pending") || r == QLatin1String("rejected");
}

} // namespace roles
