/*
 * Checks how a user document becomes a typed record, how role texts are classified, and how the
 * session model reports its changes. The conversion runs over a table of documents and either
 * gives a record or an error text. The role tests pin down that each predicate has its own idea of
 * equal spelling, so one cannot stand in for another. The model test counts change signals through
 * a series of setters and a reset.
 */
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "engine/cloud_types.h"
#include "session/session_model.h"
#include "session/user_record.h"

namespace {

// One row of the conversion table. When ok is false the expected values after it are not looked
// at, so failing rows leave them empty.
struct Conversion {
    const char* name;
    QVariantMap doc;
    bool ok;
    QString email, role, companyId;
    bool isActive;
    std::optional<QString> companyName;
};

class UserRecordConversion : public ::testing::TestWithParam<Conversion> {};

TEST_P(UserRecordConversion, Converts)
{
    const Conversion& c = GetParam();
    QString error;
    // The uid passed here also serves as the companyId when the document has none, which is why
    // the default rows expect "u1" there.
    const auto r = userRecordFromDocument(c.doc, "u1", &error);
    // This has to be an ASSERT: the lines below read through the optional, which must hold a value
    // by then.
    ASSERT_EQ(r.has_value(), c.ok) << c.name << " " << error.toStdString();
    if (!c.ok) {
        // A refused document must also say why, so callers can rely on a non-empty error text.
        EXPECT_FALSE(error.isEmpty());
        return;
    }
    EXPECT_EQ(r->uid, "u1");
    EXPECT_EQ(r->email, c.email);
    EXPECT_EQ(r->role, c.role);
    EXPECT_EQ(r->companyId, c.companyId);
    EXPECT_EQ(r->isActive, c.isActive);
    EXPECT_EQ(r->companyName, c.companyName);
}

// A default-constructed QVariant is invalid and plays the part of a null field in the documents
// below.
const QVariant kNull;

// Absent and null fields take defaults, but a present value of the wrong type refuses the whole
// document, even for a field whose default would do. The role keeps its spelling, as "Super_Admin"
// shows. Tests are named by index because the row names contain spaces, which GoogleTest does not
// allow in test names.
INSTANTIATE_TEST_SUITE_P(
    Documents, UserRecordConversion,
    ::testing::Values(
        Conversion{"empty document gives the defaults", {}, true, "", "pending", "u1", true, std::nullopt},
        Conversion{"full document",
                   {{"email", "a@b.co"},
                    {"role", "Super_Admin"},
                    {"companyId", "c9"},
                    {"isActive", false},
                    {"companyName", "Ada Ltd"},
                    {"isNewRegistration", true},
                    {"emailVerified", false},
                    {"activeSession", "s-1"},
                    {"lastLoginTime", QVariant::fromValue(CloudTimestamp{100, 0})}},
                   true,
                   "a@b.co",
                   "Super_Admin",
                   "c9",
                   false,
                   QString("Ada Ltd")},
        Conversion{"nulls count as absent",
                   {{"email", kNull},
                    {"role", kNull},
                    {"companyId", kNull},
                    {"isActive", kNull},
                    {"companyName", kNull},
                    {"lastLoginTime", kNull},
                    {"activeSession", kNull}},
                   true,
                   "",
                   "pending",
                   "u1",
                   true,
                   std::nullopt},
        Conversion{"isActive stored as text fails", {{"isActive", "true"}}, false, {}, {}, {}, {}, {}},
        Conversion{"lastLoginTime stored as text fails", {{"lastLoginTime", "2026-01-01"}}, false, {}, {}, {}, {}, {}},
        Conversion{"role stored as a number fails", {{"role", 1}}, false, {}, {}, {}, {}, {}},
        Conversion{"emailVerified stored as text fails", {{"emailVerified", "yes"}}, false, {}, {}, {}, {}, {}},
        Conversion{"isNewRegistration as a number fails", {{"isNewRegistration", 0}}, false, {}, {}, {}, {}, {}},
        Conversion{"activeSession as a number fails", {{"activeSession", 5}}, false, {}, {}, {}, {}, {}},
        Conversion{"companyName as a map fails", {{"companyName", QVariantMap{}}}, false, {}, {}, {}, {}, {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// One role text with the answer expected from each of the eight predicates, in the column order of
// the table below.
struct RoleCase {
    QString role;
    bool shellSuper, shellAdmin, companyStaff, recordsStaff, recordsAdmin, exactAdmin, ownerExact, ownerListStaff;
};

TEST(Roles, EachTestAppliesItsOwnNormalisation)
{
    // The shell tests ignore case and separators, so "ad_min" is an admin there, while the records
    // tests ignore case only. "Super_Admin" is therefore a super admin for the shell and an admin
    // for records, but the exact owner test refuses it. "superadmin" without the underscore is not
    // a records admin, and "stuff" is accepted only by the owner list.
    const RoleCase cases[] = {
        // role          shellSup shellAdm coStaff recStaff recAdmin exactAdm ownerEx ownerStaff
        {"admin", false, true, false, false, true, true, false, false},
        {"Admin", false, true, false, false, true, false, false, false},
        {"staff", false, false, true, true, false, false, false, true},
        {"STAFF", false, false, true, true, false, false, false, false},
        {"personel", false, false, true, true, false, false, false, true},
        {"stuff", false, false, false, false, false, false, false, true},
        {"superadmin", true, false, false, false, false, false, true, false},
        {"super_admin", true, false, false, false, true, false, true, false},
        {"Super_Admin", true, false, false, false, true, false, false, false},
        {"super-admin", true, false, false, false, false, false, false, false},
        {"super", true, false, false, false, false, false, true, false},
        {"ad_min", false, true, false, false, false, false, false, false},
        {"pending", false, false, false, false, false, false, false, false},
    };
    for (const RoleCase& c : cases) {
        // Names the role in any failure, as the checks alone would show only true or false.
        SCOPED_TRACE(c.role.toStdString());
        EXPECT_EQ(roles::isShellSuperAdmin(c.role), c.shellSuper);
        EXPECT_EQ(roles::isShellAdmin(c.role), c.shellAdmin);
        EXPECT_EQ(roles::isCompanyStaff(c.role), c.companyStaff);
        EXPECT_EQ(roles::isRecordsStaff(c.role), c.recordsStaff);
        EXPECT_EQ(roles::isRecordsAdmin(c.role), c.recordsAdmin);
        EXPECT_EQ(roles::isExactAdmin(c.role), c.exactAdmin);
        EXPECT_EQ(roles::isPlatformOwnerExact(c.role), c.ownerExact);
        EXPECT_EQ(roles::isOwnerListStaff(c.role), c.ownerListStaff);
    }
}

TEST(Roles, ApprovalStateCountsAnAbsentRoleAsPending)
{
    // No role at all waits for approval just like "pending" and "rejected". The match is exact, so
    // "Pending" with a capital does not count.
    EXPECT_TRUE(roles::isAwaitingApproval(std::nullopt));
    EXPECT_TRUE(roles::isAwaitingApproval(QString("pending")));
    EXPECT_TRUE(roles::isAwaitingApproval(QString("rejected")));
    EXPECT_FALSE(roles::isAwaitingApproval(QString("Pending")));
    EXPECT_FALSE(roles::isAwaitingApproval(QString("admin")));
}

TEST(SessionModel, SettersNotifyAndResetKeepsTheThemeMode)
{
    SessionModel model;
    EXPECT_FALSE(model.profile().has_value());
    EXPECT_EQ(model.companyName(), "KORVANE");
    EXPECT_EQ(model.themeMode(), ThemeMode::System);
    // The spy is attached after the defaults are read, so its count covers only the calls that
    // follow.
    QSignalSpy spy(&model, &SessionModel::changed);

    // Dereferencing the result without a check relies on this document being convertible; a role
    // given as text is.
    model.setProfile(*userRecordFromDocument({{"role", "admin"}}, "u1"));
    model.setCompanyName("KORVANE"); // unchanged value still notifies
    model.setThemeMode(ThemeMode::Dark);
    EXPECT_EQ(spy.count(), 3);

    // The reset clears the profile and restores the name but sends a single signal, taking the
    // count from 3 to 4. The theme mode is left alone, so Dark stays.
    model.resetSession();
    EXPECT_EQ(spy.count(), 4);
    EXPECT_FALSE(model.profile().has_value());
    EXPECT_EQ(model.companyName(), "KORVANE");
    EXPECT_EQ(model.themeMode(), ThemeMode::Dark);
}

} // namespace
