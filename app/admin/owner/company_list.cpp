/*
 * Sorts user documents into waiting registrations and companies, then turns the companies into a
 * searched, ordered list or a CSV export. groupUsersByCompany() comes first, and its UserGroups
 * feeds both buildCompanyList() and companiesTable(). The hash has no order of its own, so both
 * walk companyKeys. The functions keep no state between calls, and fields are read through the
 * typed readers in member_fields.
 */
#include "company_list.h"

#include <QLocale>
#include <algorithm>

#include "session/user_record.h"

namespace {
const QString kUid = QStringLiteral("uid");
const QString kRole = QStringLiteral("role");
const QString kCompanyId = QStringLiteral("companyId");
const QString kEmail = QStringLiteral("email");
const QString kCompanyName = QStringLiteral("companyName");
const QString kIsActive = QStringLiteral("isActive");
const QString kIsNewRegistration = QStringLiteral("isNewRegistration");
const QString kCreatedAt = QStringLiteral("createdAt");
} // namespace

namespace member_fields {

// A missing field yields an invalid QVariant, so absent and wrong kind end alike. The kind is
// tested before toString(), which would turn a stored number 5 into "5". An empty string counts as
// present.
std::optional<QString> text(const QVariantMap& member, const QString& field)
{
    const QVariant v = member.value(field);
    if (v.metaType().id() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

std::optional<bool> flag(const QVariantMap& member, const QString& field)
{
    const QVariant v = member.value(field);
    // toBool() alone would accept the text "true" or the number 1; here both count as absent, and
    // the caller chooses what absence means.
    if (v.metaType().id() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

std::optional<QDateTime> created(const QVariantMap& member)
{
    const auto text = member_fields::text(member, kCreatedAt);
    if (!text) return std::nullopt;
    QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(*text, Qt::ISODate);
    // Unreadable text becomes an empty optional, so callers never have to test a QDateTime for
    // validity.
    if (!time.isValid()) return std::nullopt;
    return time;
}

} // namespace member_fields

using member_fields::flag;
using member_fields::text;

MemberMap memberMapOf(const DocumentSnapshot& doc)
{
    MemberMap m = doc.data;
    // Inserted after the copy, so a stored field of the same name is replaced by the document id.
    m.insert(kUid, doc.id);
    return m;
}

UserGroups groupUsersByCompany(const QList<DocumentSnapshot>& users)
{
    UserGroups groups;
    for (const DocumentSnapshot& doc : users) {
        const MemberMap member = memberMapOf(doc);
        // An empty company id would gather every keyless account in one
        // company: such an account keys by its own id.
        const QString companyId = text(member, kCompanyId).value_or(QString());
        const QString key = companyId.isEmpty() ? doc.id : companyId;
        // A missing or non-text role counts as pending, which sends the account to the
        // registrations.
        const QString role = text(member, kRole).value_or(QStringLiteral("pending"));
        // Comes before the registration test, so a platform owner appears neither there nor in a
        // company, and therefore not in the export.
        if (roles::isPlatformOwnerExact(role)) continue;
        // Comparing the optional with true holds only for a stored true; absent and false both go
        // on to the companies. A company whose accounts are all still registrations gets no key.
        if (role == QLatin1String("pending") || flag(member, kIsNewRegistration) == true) {
            groups.registrations << member;
            continue;
        }
        auto it = groups.companies.find(key);
        if (it == groups.companies.end()) {
            // The key is noted only when its hash entry is made, so companyKeys has no duplicates
            // and matches the keys of companies.
            groups.companyKeys << key;
            it = groups.companies.insert(key, {});
        }
        it->append(member);
    }
    return groups;
}

bool CompanyEntry::isActive() const { return flag(admin, kIsActive).value_or(true); }

QStringList CompanyEntry::memberIds() const
{
    QStringList ids;
    for (const MemberMap& m : users) ids << m.value(kUid).toString();
    return ids;
}

// The first exact admin stands for the company, or else the first member; with no members the
// admin map stays empty and the fallbacks below apply. Staff is picked by role alone, so a first
// member standing in as admin can be listed there too.
CompanyEntry companyEntryFrom(const QString& key, const QList<MemberMap>& members)
{
    CompanyEntry e;
    e.companyId = key;
    e.users = members;
    const auto admin = std::find_if(members.begin(), members.end(), [](const MemberMap& m) {
        return roles::isExactAdmin(text(m, kRole).value_or(QString()));
    });
    if (admin != members.end())
        e.admin = *admin;
    else if (!members.isEmpty())
        e.admin = members.first();
    for (const MemberMap& m : members)
        if (roles::isOwnerListStaff(text(m, kRole).value_or(QString()))) e.staff << m;
    e.ad = text(e.admin, kCompanyName).value_or(QStringLiteral("İsimsiz Şirket"));
    e.email = text(e.admin, kEmail).value_or(QString());
    e.created = member_fields::created(e.admin);
    return e;
}

// Any sort field other than name or email means the date. Ascending puts dated companies before
// undated ones, and two undated ones are equal.
int compareCompanies(const CompanyEntry& a, const CompanyEntry& b, const QString& sortField, bool ascending)
{
    int result = 0;
    if (sortField == company_sort::kName) {
        // Compares by character code, not by a language's rules: "Z" comes before "a".
        result = a.ad.compare(b.ad);
    } else if (sortField == company_sort::kEmail) {
        result = a.email.compare(b.email);
    } else if (a.created && b.created) {
        result = *a.created < *b.created ? -1 : (*b.created < *a.created ? 1 : 0);
    } else if (a.created) {
        result = -1;
    } else if (b.created) {
        result = 1;
    }
    result = result < 0 ? -1 : (result > 0 ? 1 : 0);
    // Turns the whole order round, the undated rule included: a dated against an undated company
    // gives -1 ascending and 1 descending.
    return ascending ? result : -result;
}

QString searchLowered(const QString& text) { return text.toLower(); }

QList<CompanyEntry> buildCompanyList(const UserGroups& groups, const QString& searchText, const QString& sortField,
                                     bool ascending)
{
    QList<CompanyEntry> list;
    list.reserve(groups.companyKeys.size());
    for (const QString& key : groups.companyKeys) {
        CompanyEntry e = companyEntryFrom(key, groups.companies.value(key));
        if (!searchText.isEmpty()) {
            // Only the stored text is lowered here, so a search for "ACME" would not find "Acme",
            // while "acme" does.
            bool found = searchLowered(e.ad).contains(searchText) || searchLowered(e.email).contains(searchText);
            for (int i = 0; !found && i < e.staff.size(); ++i)
                found = searchLowered(text(e.staff.at(i), kEmail).value_or(QString())).contains(searchText);
            if (!found) continue;
        }
        list << std::move(e);
    }
    // Stable, so companies that compare equal keep the order of companyKeys in both directions.
    std::stable_sort(list.begin(), list.end(), [&](const CompanyEntry& a, const CompanyEntry& b) {
        return compareCompanies(a, b, sortField, ascending) < 0;
    });
    return list;
}

QList<QStringList> companiesTable(const UserGroups& groups)
{
    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("Sirket ID"), QStringLiteral("Sirket Adi"),    QStringLiteral("Admin E-Posta"),
                        QStringLiteral("Rol"),       QStringLiteral("Durum (Aktif)"), QStringLiteral("Kayit Tarihi")};
    // A fixed locale keeps the date column the same whatever the user's language.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    for (const QString& key : groups.companyKeys) {
        for (const MemberMap& m : groups.companies.value(key)) {
            const auto created = member_fields::created(m);
            // The account's own stored id is written, so one grouped under its document id has an
            // empty first column. Only a stored true gives "Aktif".
            rows << QStringList{text(m, kCompanyId).value_or(QString()),
                                text(m, kCompanyName).value_or(QStringLiteral("İsimsiz")),
                                text(m, kEmail).value_or(QString()),
                                text(m, kRole).value_or(QString()),
                                flag(m, kIsActive) == true ? QStringLiteral("Aktif") : QStringLiteral("Pasif"),
                                created ? en.toString(*created, QStringLiteral("dd.MM.yyyy HH:mm")) : QString()};
        }
    }
    return rows;
}

QString companiesCsv(const UserGroups& groups)
{
    QString out;
    for (const QStringList& row : companiesTable(groups)) {
        QStringList fields;
        for (const QString& field : row) {
            const bool quote = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
                               || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'));
            if (!quote) {
                fields << field;
                continue;
            }
            QString escaped = field;
            // Inner quotes are doubled before the outer pair is added, or the outer pair would be
            // doubled too: A "B" becomes "A ""B""".
            escaped.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            fields << QLatin1Char('"') + escaped + QLatin1Char('"');
        }
        // The last row gets its line end as well; with no companies the result is the header row
        // alone.
        out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out;
}

QString companiesCsvFileName(const QDate& day)
{
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("korvane_sirketler_") + en.toString(day, QStringLiteral("yyyyMMdd")) + QStringLiteral(".csv");
}
