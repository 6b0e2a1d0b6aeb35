// The owner's pure views: grouping, company list, dashboard counts, export,
// the version editor's start values and warnings.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "admin/owner/company_list.h"
#include "admin/owner/owner_dashboard.h"
#include "admin/owner/system_dashboard.h"
#include "admin/owner/version_editor.h"
#include "frame/update/app_version.h"

namespace {

// The document id goes into id and path but not into data. The uid that ids() reads back later
// therefore has to be added by groupUsersByCompany, and these tests depend on it.
DocumentSnapshot user(const QString& id, const QVariantMap& data)
{
    DocumentSnapshot d;
    d.id = id;
    d.path = QStringLiteral("users/") + id;
    d.exists = true;
    d.data = data;
    return d;
}

// Keeps the members' order, so comparing with a QStringList checks the order as well as the
// content. A member without a uid shows up as an empty string instead of dropping out.
QStringList ids(const QList<MemberMap>& members)
{
    QStringList out;
    for (const MemberMap& m : members) out << m.value("uid").toString();
    return out;
}

// Each document takes one of three ways. The three owner spellings vanish, even o2 with its
// companyId; pending users and flagged registrations go to registrations; the rest join the
// company named by companyId, or by their own id when that is missing or empty.
TEST(CompanyListTest, GroupsByCompanyWithExactRoles)
{
    const QList<DocumentSnapshot> docs = {
        user("o1", {{"role", "superadmin"}}),
        user("o2", {{"role", "super_admin"}, {"companyId", "A"}}),
        user("o3", {{"role", "super"}}),
        user("p1", {{"role", "pending"}, {"companyId", "p1"}}),
        user("p2", {{"companyId", "p2"}}), // no role: pending
        user("r1", {{"role", "admin"}, {"isNewRegistration", true}}),
        user("a1", {{"role", "admin"}, {"companyId", "A"}, {"isNewRegistration", "true"}}), // text: not a flag
        user("s1", {{"role", "stuff"}, {"companyId", "A"}}),
        user("k1", {{"role", "admin"}}),                       // keyless: own company
        user("k2", {{"role", "admin"}, {"companyId", ""}}),    // empty key: own company
        user("n1", {{"role", 7}, {"companyId", QVariant(5)}}), // wrong kinds: pending, own id
        user("x1", {{"role", "Admin"}, {"companyId", "B"}}),
        user("x2", {{"role", "staff"}, {"companyId", "B"}}),
    };
    const UserGroups g = groupUsersByCompany(docs);
    // Input order is kept. r1 is here despite its admin role because its flag is a real boolean,
    // while a1 with the text "true" stays in company A.
    EXPECT_EQ(ids(g.registrations), (QStringList{"p1", "p2", "r1", "n1"}));
    // Keys come in the order in which a company's first member is met, not sorted: B follows k2
    // because x1 is the first document that names it.
    EXPECT_EQ(g.companyKeys, (QStringList{"A", "k1", "k2", "B"}));
    EXPECT_EQ(ids(g.companies.value("A")), (QStringList{"a1", "s1"}));

    const CompanyEntry b = companyEntryFrom("B", g.companies.value("B"));
    // "Admin" is neither administrator nor staff: the first member stands in.
    EXPECT_EQ(b.admin.value("uid"), "x1");
    // The member standing in as administrator is not listed again among the staff.
    EXPECT_EQ(ids(b.staff), QStringList{"x2"});
    // No member of B carries a companyName, so the entry falls back to the placeholder name.
    EXPECT_EQ(b.ad, "İsimsiz Şirket");
    const CompanyEntry a = companyEntryFrom("A", g.companies.value("A"));
    EXPECT_EQ(a.admin.value("uid"), "a1");
    // The role spelled "stuff" counts as staff, just as "staff" does for x2 in company B.
    EXPECT_EQ(ids(a.staff), QStringList{"s1"});
}

// Only a real boolean false makes a company inactive. The number 0 and the text "yes" are not
// booleans, so they leave it active, as a missing field does.
TEST(CompanyListTest, ActiveFlagOnlyWhenBoolean)
{
    struct Case {
        QVariant isActive;
        bool active;
    } cases[] = {{QVariant(), true}, {true, true}, {false, false}, {"yes", true}, {0, true}};
    for (const Case& c : cases) {
        QVariantMap m{{"role", "admin"}, {"uid", "u"}};
        // An invalid QVariant stands for a missing field. Inserting it anyway would test a key
        // that is present with a null value, which is a different case.
        if (c.isActive.isValid()) m.insert("isActive", c.isActive);
        EXPECT_EQ(companyEntryFrom("u", {m}).isActive(), c.active) << c.isActive.toString().toStdString();
    }
}

// Four companies keyed by their administrators' own ids, since only c2 and c3 carry a companyId.
// Company c has the hard cases: a non-ASCII name, an unreadable date, a staff member and a second
// administrator. Ural has no date at all.
UserGroups sample()
{
    return groupUsersByCompany({
        user("z", {{"role", "admin"},
                   {"companyName", "Zeta"},
                   {"email", "z@x.test"},
                   {"createdAt", "2026-03-01T10:00:00.000"}}),
        user("a", {{"role", "admin"},
                   {"companyName", "alfa"},
                   {"email", "b@x.test"},
                   {"createdAt", "2026-05-01T10:00:00.000"}}),
        user("c", {{"role", "admin"}, {"companyName", "Çelik"}, {"email", "a@x.test"}, {"createdAt", "yarın"}}),
        user("c2", {{"role", "staff"}, {"companyId", "c"}, {"email", "Depo.Personel@x.test"}}),
        user("c3", {{"role", "admin"}, {"companyId", "c"}, {"email", "ikinci.admin@x.test"}}),
        user("u", {{"role", "admin"}, {"companyName", "Ural"}, {"email", "u@x.test"}}),
    });
}

QStringList names(const QList<CompanyEntry>& list)
{
    QStringList out;
    for (const CompanyEntry& e : list) out << e.ad;
    return out;
}

// buildCompanyList takes the groups, an already lowered search text, a sort key and an ascending
// flag. Each expected list below fixes the full order for one choice of key and direction, except
// where noted.
TEST(CompanyListTest, SortsAndSearches)
{
    const UserGroups g = sample();
    // Undated first, then the newest.
    EXPECT_EQ(names(buildCompanyList(g, "", company_sort::kDate, false)),
              (QStringList{"Çelik", "Ural", "alfa", "Zeta"}));
    // Ascending puts March before May and the undated companies after both. Only the first two
    // names are compared, so the order between the two undated ones is left open.
    EXPECT_EQ(names(buildCompanyList(g, "", company_sort::kDate, true)).mid(0, 2), (QStringList{"Zeta", "alfa"}));
    // Names compare by character code, not by Turkish or case-blind rules: U and Z come before the
    // lower-case a, and Ç lies beyond plain ASCII, so it is last.
    EXPECT_EQ(names(buildCompanyList(g, "", company_sort::kName, true)),
              (QStringList{"Ural", "Zeta", "alfa", "Çelik"}));
    // The administrators' addresses decide: a@, b@, u@, z@. The staff addresses in company c play
    // no part.
    EXPECT_EQ(names(buildCompanyList(g, "", company_sort::kEmail, true)),
              (QStringList{"Çelik", "alfa", "Ural", "Zeta"}));

    struct Case {
        QString typed;
        QStringList found;
    } cases[] = {
        {"depo.personel", {"Çelik"}}, // a staff member's e-mail
        {"ikinci.admin", {}},         // a second administrator is not searched
        {"ZETA", {"Zeta"}},           // lower-cased
        {".*", {}},                   // no pattern: plain text
        {"   ", {}},                  // not trimmed
        {"çel", {"Çelik"}},
    };
    // The typed text is lowered here, before the call. "depo.personel" still finds the stored
    // "Depo.Personel", so the stored side is lowered inside buildCompanyList.
    for (const Case& c : cases)
        EXPECT_EQ(names(buildCompanyList(g, searchLowered(c.typed), company_sort::kName, true)), c.found)
            << c.typed.toStdString();
    // "İ" lower-cases the same way on both sides, whatever the mapping gives.
    const bool dotted = searchLowered("Çelik").contains(searchLowered("İ"));
    // The expectation is computed, because "İ" may lower to a plain i or to an i with a combining
    // dot. Only the first form occurs in "çelik", and no other searched name or address in the
    // sample has an i.
    EXPECT_EQ(names(buildCompanyList(g, searchLowered("İ"), company_sort::kName, true)),
              dotted ? QStringList{"Çelik"} : QStringList{});
    // The empty text keeps all; the sort survives the filter.
    EXPECT_EQ(buildCompanyList(g, "", company_sort::kName, false).size(), 4);
}

// Runs the dashboard's three steps in order: filter, count, newest first. The maps carry no role,
// so isListedCompanyAdmin does not ask for one; it drops "R" for its registration flag.
TEST(CompanyListTest, DashboardCountsListedAdmins)
{
    const QList<QVariantMap> docs = {
        {{"companyName", "A"}, {"createdAt", "2026-01-01T00:00:00.000"}},
        {{"companyName", "A2"}, {"isActive", false}, {"createdAt", "2026-02-01T00:00:00.000"}},
        {{"companyName", "R"}, {"isNewRegistration", true}},
        {{"companyName", ""}, {"isActive", "yes"}},
    };
    QList<QVariantMap> listed;
    for (const QVariantMap& d : docs)
        if (isListedCompanyAdmin(d)) listed << d;
    // Stops the test on a wrong size, since at(2) further down needs three entries.
    ASSERT_EQ(listed.size(), 3);
    const DashboardCounts c = dashboardCounts(listed);
    EXPECT_EQ(c.total, 3);
    EXPECT_EQ(c.active, 2); // absent and wrong-typed isActive count as active
    // February comes before January, and the entry without a date is last. In the company list's
    // descending date order the undated ones lead instead.
    const QList<QVariantMap> newest = newestCompanies(listed);
    EXPECT_EQ(newest.at(0).value("companyName"), "A2");
    EXPECT_EQ(newest.at(2).value("companyName"), "");
}

// Python's csv module serves as an independent reader, so the quoting is checked by a parser that
// shares no code with the writer. The test needs python3 on the path.
TEST(CompanyListTest, CsvReadsBackWithPythonsReader)
{
    const UserGroups g = groupUsersByCompany({
        user("a", {{"role", "admin"},
                   {"companyName", "Acme, \"Ltd\""},
                   {"email", "a@x.test"},
                   {"isActive", true},
                   {"companyId", "a"},
                   {"createdAt", "2026-03-04T05:06:07.000"}}),
        user("s", {{"role", "staff"}, {"companyId", "a"}, {"email", "line\r\nbreak@x.test"}, {"createdAt", "dün"}}),
    });
    const QString csv = companiesCsv(g);
    EXPECT_TRUE(csv.endsWith("\r\n"));
    QTemporaryDir dir;
    QFile file(dir.filePath("c.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(csv.toUtf8());
    // Closing flushes the buffered bytes; without it the Python process could open a file that is
    // still empty.
    file.close();
    QProcess py;
    // newline='' stops Python from turning the CRLF inside a quoted field into a bare LF, which
    // would break the staff e-mail check. json.dumps writes non-ASCII letters as escapes, so the
    // console encoding cannot damage "İsimsiz".
    py.start("python3", {"-c",
                         "import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], newline='', "
                         "encoding='utf-8')))))",
                         file.fileName()});
    // False when the process could not start or ran past 20 seconds. A script that fails still
    // counts as finished; its output is then empty and the row count below catches it.
    ASSERT_TRUE(py.waitForFinished(20000));
    const QByteArray out = py.readAllStandardOutput();
    const QJsonArray rows = QJsonDocument::fromJson(out).array();
    // Header, administrator and staff member. A line break that was not quoted would give a fourth
    // row.
    ASSERT_EQ(rows.size(), 3) << out.toStdString();
    EXPECT_EQ(rows.at(0).toArray().at(4).toString(), "Durum (Aktif)");
    const QJsonArray admin = rows.at(1).toArray();
    // The comma and the inner quotes come back whole only if the field was quoted and its quotes
    // were doubled.
    EXPECT_EQ(admin.at(1).toString(), "Acme, \"Ltd\"");
    EXPECT_EQ(admin.at(4).toString(), "Aktif");
    EXPECT_EQ(admin.at(5).toString(), "04.03.2026 05:06");
    const QJsonArray staff = rows.at(2).toArray();
    EXPECT_EQ(staff.at(1).toString(), "İsimsiz");
    EXPECT_EQ(staff.at(2).toString(), "line\r\nbreak@x.test");
    // The export shows a missing isActive as passive, whereas the company list and the dashboard
    // count treat it as active.
    EXPECT_EQ(staff.at(4).toString(), "Pasif"); // absent isActive
    EXPECT_EQ(staff.at(5).toString(), "");      // unreadable date
    // Year, month and day without separators, the day padded to two digits: 7 becomes 07.
    EXPECT_EQ(companiesCsvFileName(QDate(2026, 12, 7)), "korvane_sirketler_20261207.csv");
}

// Covers both directions: versionEditorStart reads a stored record into the fields, and
// versionRecordDocument turns the fields back into a document.
TEST(VersionEditorTest, StartsFromStoredFieldsOrDefaults)
{
    // No record at all gives every field its default.
    const VersionFields none = versionEditorStart(std::nullopt);
    EXPECT_EQ(none.minVersion, "2.0.0");
    EXPECT_EQ(none.latestVersion, "2.0.0");
    EXPECT_EQ(none.downloadUrl, defaultDownloadAddress());
    EXPECT_EQ(none.messageTr, "Yeni versiyon mevcut! Lütfen uygulamanızı güncelleyin.");
    EXPECT_EQ(none.messageEn, "New version available! Please update your app.");
    EXPECT_TRUE(none.updateRequired);

    // Each field falls back by itself: the two usable values are kept, while the number and the
    // null are replaced by defaults.
    const VersionFields stored = versionEditorStart(QVariantMap{
        {"min_version", "1.5.0"}, {"latest_version", 3}, {"update_required", false}, {"download_url", QVariant()}});
    EXPECT_EQ(stored.minVersion, "1.5.0");
    EXPECT_EQ(stored.latestVersion, "2.0.0"); // a number: the default
    EXPECT_FALSE(stored.updateRequired);
    EXPECT_EQ(stored.downloadUrl, defaultDownloadAddress());
    // The text "false" is not a boolean, so the default of true stands.
    EXPECT_TRUE(versionEditorStart(QVariantMap{{"update_required", "false"}}).updateRequired);

    VersionFields typed;
    typed.minVersion = "  2.1.0 ";
    typed.messageEn = "";
    // Versions are trimmed on the way out. An emptied message is written as empty, not replaced by
    // the default text.
    const QVariantMap doc = versionRecordDocument(typed);
    EXPECT_EQ(doc.value("min_version"), "2.1.0");
    EXPECT_EQ(doc.value("update_message_en"), "");
    // The six editor fields plus updated_at.
    EXPECT_EQ(doc.size(), 7);
    EXPECT_TRUE(doc.contains("updated_at"));
}

// A warning is a non-empty text beside its field; nothing is refused. Suffixes such as "+9" and
// "-beta" are accepted, and an address needs an http or https scheme, with an empty one allowed
// unless the update is forced.
TEST(VersionEditorTest, WarnsWithoutBlocking)
{
    VersionRules rules;
    // The comparison is handed in, so the editor's check for a minimum above the latest uses
    // isVersionOlder.
    rules.isOlder = [](const QString& a, const QString& b) { return isVersionOlder(a, b); };
    struct Case {
        QString min, latest, url;
        bool forced;
        bool minWarn, latestWarn, urlWarn;
    } cases[] = {
        {"2.0.0", "2.1.0", "https://x.test/d", true, false, false, false},
        {"2.0.0+9", "2.1.0-beta", "http://x.test", false, false, false, false},
        {"", "2.1.0", "https://x.test", false, true, false, false},
        {"iki", "2.1.0", "https://x.test", false, true, false, false},
        {"2.2.0", "2.1.0", "https://x.test", false, true, false, false}, // min above latest
        {"2.0.0", "2.0.0", "", true, false, false, true},                // empty while forced
        {"2.0.0", "2.0.0", "", false, false, false, false},
        {"2.0.0", "2.0.0", "ftp://x.test", false, false, false, true},
        {"2.0.0", "2.0.0", "x.test/indir", false, false, false, true},
    };
    for (const Case& c : cases) {
        VersionFields f;
        f.minVersion = c.min;
        f.latestVersion = c.latest;
        f.downloadUrl = c.url;
        f.updateRequired = c.forced;
        const VersionWarnings w = versionWarnings(f, rules);
        EXPECT_EQ(!w.minVersion.isEmpty(), c.minWarn) << c.min.toStdString();
        EXPECT_EQ(!w.latestVersion.isEmpty(), c.latestWarn) << c.latest.toStdString();
        EXPECT_EQ(!w.downloadUrl.isEmpty(), c.urlWarn) << c.url.toStdString();
    }
}

// Covers the edges of grouping: zero, the last number without a comma, the first group, and two
// commas in a million.
TEST(SystemDashboardTest, CountFormatGroupsThousands)
{
    EXPECT_EQ(countFormat(0), "0");
    EXPECT_EQ(countFormat(999), "999");
    EXPECT_EQ(countFormat(1234), "1,234");
    EXPECT_EQ(countFormat(1000000), "1,000,000");
}

} // namespace
