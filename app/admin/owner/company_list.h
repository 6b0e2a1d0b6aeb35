#pragma once
// The platform owner's view of the `users` collection: registrations waiting
// for a decision and companies (accounts grouped by `companyId`), searched,
// sorted and exported. Pure: no cloud access, no widgets.
//
// A field read here counts only when it has the expected kind (text, or a
// boolean for isActive and isNewRegistration); anything else counts as
// absent, so a document written by hand cannot pass for another role.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "core/cloud_database.h"

// A users document's fields with one entry added: "uid", the document id.
using MemberMap = QVariantMap;

namespace member_fields {
std::optional<QString> text(const QVariantMap& member, const QString& field);
std::optional<bool> flag(const QVariantMap& member, const QString& field);
// createdAt read as local ISO-8601 text; none when absent or unreadable.
std::optional<QDateTime> created(const QVariantMap& member);
} // namespace member_fields

MemberMap memberMapOf(const DocumentSnapshot& doc);

struct UserGroups {
    QList<MemberMap> registrations;
    // Grouping keys in the order of their first member, each with its members.
    QList<QString> companyKeys;
    QHash<QString, QList<MemberMap>> companies;
};

UserGroups groupUsersByCompany(const QList<DocumentSnapshot>& users);

struct CompanyEntry {
    QString companyId;
    MemberMap admin;
    QList<MemberMap> staff;
    QString ad;
    QString email;
    std::optional<QDateTime> created;
    QList<MemberMap> users;

    // The admin member's isActive; absent counts as active.
    bool isActive() const;
    QStringList memberIds() const;
};

CompanyEntry companyEntryFrom(const QString& key, const QList<MemberMap>& members);

namespace company_sort {
inline const QString kDate = QStringLiteral("tarih");
inline const QString kName = QStringLiteral("isim");
inline const QString kEmail = QStringLiteral("email");
} // namespace company_sort

int compareCompanies(const CompanyEntry& a, const CompanyEntry& b, const QString& sortField, bool ascending);

// searchText is already lower-cased; empty keeps every company.
QList<CompanyEntry> buildCompanyList(const UserGroups& groups, const QString& searchText, const QString& sortField,
                                     bool ascending);

// The language-independent lower-casing of the search.
QString searchLowered(const QString& text);

// The export: header and one row per account, CSV with CR LF row ends.
QList<QStringList> companiesTable(const UserGroups& groups);
QString companiesCsv(const UserGroups& groups);
QString companiesCsvFileName(const QDate& day);
