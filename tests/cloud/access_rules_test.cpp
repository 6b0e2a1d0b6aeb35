// The access rules of the cloud database, decided against a small in-memory
// world of two companies, their members in every state, and platform owners.

#include <QHash>
#include <QStringList>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "cloud/access_rules.h"
#include "cloud/value_types.h"

using cloud::Access;

namespace {

// The value goes into the QVariant as a cloud::Timestamp and not as text, and the difference is
// tested: a notification whose createdAt is a date string is refused even though the same row with
// a matching stamp passes. The second member is fixed at 0, so two stamps made from equal seconds
// hold equal members, which lets kNow in a document match the request's time.
QVariant stamp(qint64 seconds) { return QVariant::fromValue(cloud::Timestamp{seconds, 0}); }

// Takes the base by value, so the stored document or shared constant handed in stays as it was and
// one base can serve many rows. A key already present is replaced and a new key is added:
// with(product, {{"stok", 2}}) turns the 3 of urunler/pA into 2 and keeps its other fields. A null
// QVariant stays in the result as a key that holds null; to take a key away, use without().
QVariantMap with(QVariantMap base, const QVariantMap& changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) base.insert(it.key(), it.value());
    return base;
}

// Drops the key altogether, which the rules may judge differently from a key that holds null.
// Removing a key that is not there changes nothing and raises no error, so a misspelt key would
// leave the row testing the unchanged document.
QVariantMap without(QVariantMap base, const QString& key)
{
    base.remove(key);
    return base;
}

const char* accessName(Access a)
{
    // There is no default label, so a compiler that checks switches over enums can warn when
    // Access gains a value that is not named here. The return after the switch serves values
    // outside the listed ones and keeps every path returning a string.
    switch (a) {
    case Access::Get:
        return "Get";
    case Access::List:
        return "List";
    case Access::Create:
        return "Create";
    case Access::Update:
        return "Update";
    case Access::Delete:
        return "Delete";
    }
    return "?";
}

// The commit time the rules see for a write.
const QVariant kNow = stamp(1700000500);

// One request. `before` left out means "as stored in the world" (nothing for
// a path the world does not hold). A query names its collection as the path
// and gives its filters.
struct Case {
    // Also names the document the rules look up for the account, users/<caller>. An id with no
    // such document, such as "nodoc" or "newbie", stands for an account that is signed in but has
    // no document yet.
    QString caller; // account id; empty: signed out
    Access access;
    QString path; // "collection/id", or "collection" for a query
    // The whole document as it would stand after the write, not just the changed fields, so rows
    // build it from the stored one using with() or without(). Reads, queries and deletes leave it
    // empty; an empty value on a create or update is itself a case, tested at the end.
    std::optional<QVariantMap> after;
    bool allowed;
    // Two layers of optional keep three cases apart. Outer empty (the default, or a bare
    // std::nullopt) takes the document from the world; outer set with an empty inner, written
    // std::optional<QVariantMap>(), says that no document exists even if the world holds one; a
    // plain map replaces what the world holds. So a create on verification_codes/regA can be
    // tested although the constructor stores that path.
    std::optional<std::optional<QVariantMap>> before = std::nullopt;
    // Handed on for Access::List alone; decide() passes null for the other kinds, so filters set
    // on such a row would have no effect.
    QList<cloud::Filter> filters = {};
};

// Builds the filter most queries here use. The rules judge a query by its filters and not by the
// documents it would return, so the filter value must itself name the permitted company, recipient
// or role.
cloud::Filter eq(const QString& field, const QVariant& value) { return {field, cloud::FilterOp::Equal, value}; }
// A filter that accepts several values at once. It is used to check that one value outside the
// permitted set spoils the whole query, as in companyId in {admA, admB} asked by admA.
cloud::Filter in(const QString& field, const QVariantList& values) { return {field, cloud::FilterOp::In, values}; }

// Builds a List case with no document before or after, since a query is aimed at a collection. The
// collection name goes into the path field without a slash, the form decide() expects for a query.
Case query(const QString& caller, const QString& collection, const QList<cloud::Filter>& filters, bool allowed)
{
    return Case{caller, Access::List, collection, std::nullopt, allowed, std::nullopt, filters};
}

// GoogleTest makes a new fixture object for each test, so every test starts from the same world.
// Deciding a case changes nothing in that world either: a row that may delete a document does not
// remove it for the rows after it, and rows can be added or reordered freely.
class AccessRulesTest : public ::testing::Test {
protected:
    // The accounts differ in one or two fields at a time, so that a row's outcome can be traced to
    // a role, a company or an activation state. Many rows build on these values through stored(),
    // so a change to a field here shifts the meaning of rows in several tests. Storing the same
    // path twice would keep the later document.
    AccessRulesTest()
    {
        // Company A, founded by admA; admA2 was promoted later.
        put("users/admA", {{"email", "a@alfa.test"},
                           {"role", "admin"},
                           {"companyId", "admA"},
                           {"isActive", true},
                           {"emailVerified", true},
                           {"isNewRegistration", false},
                           {"companyName", "Alfa"},
                           {"activeSession", "s-1"},
                           {"lastLoginTime", stamp(1700000000)},
                           {"createdAt", "2024-01-01T10:00:00.000"}});
        // The capital letter in the role is deliberate material: this account gets an
        // administrator's rights in the tables, so roles have to be compared without regard to
        // case. Its company id differs from its own id, which shows that administrators are not
        // recognised by owning the id of the company.
        put("users/admA2", {{"role", "Admin"}, {"companyId", "admA"}, {"isActive", true}, {"emailVerified", true}});
        put("users/staffA", {{"email", "Staff@alfa.test"},
                             {"role", "staff"},
                             {"companyId", "admA"},
                             {"isActive", true},
                             {"emailVerified", true},
                             {"lastAppVersion", "1.0.0"}});
        // Has no isActive field at all and is still expected to read company data, so a missing
        // field counts as active. The role is in capitals and in its other spelling, and must be
        // treated like staff.
        put("users/persA", {{"role", "PERSONEL"}, {"companyId", "admA"}});
        // The key is present but holds null. The tables expect the same as for a missing field:
        // the member counts as active.
        put("users/nullActA", {{"role", "staff"}, {"companyId", "admA"}, {"isActive", QVariant()}});
        put("users/inactA", {{"role", "staff"}, {"companyId", "admA"}, {"isActive", false}, {"emailVerified", true}});
        // Holds the text "true" and not a boolean. It must not count as active, so a rule that
        // converts the value with QVariant::toBool() would let this account in, because that call
        // turns the text into true.
        put("users/textActA", {{"role", "staff"}, {"companyId", "admA"}, {"isActive", "true"}});
        // Active and in the company, yet refused company data: activation alone gives no rights
        // without a suitable role. The next account, with no role at all, checks the same for a
        // missing field.
        put("users/rejA", {{"role", "rejected"}, {"companyId", "admA"}, {"isActive", true}});
        put("users/noroleA", {{"companyId", "admA"}, {"isActive", true}});
        // Carries an owner's role and a company id together. It reads like an owner but may not
        // write company data, and neither the company's administrator nor another owner may delete
        // it.
        put("users/ownerInA", {{"role", "super_admin"}, {"companyId", "admA"}, {"isActive", true}});
        // Company B: its administrator's document has no companyId.
        put("users/admB", {{"role", "admin"}, {"isActive", true}, {"companyName", "Beta"}});
        // A member of company B whose companyId is the id of users/admB. That document has no
        // companyId itself, so the two agree only if an administrator without the field is taken
        // to own the company named by its own id.
        put("users/staffB", {{"role", "staff"}, {"companyId", "admB"}, {"isActive", true}});
        // Accounts on their way in.
        put("users/pendA", {{"email", "p@x.test"},
                            {"role", "pending"},
                            {"companyId", "pendA"},
                            {"isActive", false},
                            {"isNewRegistration", true},
                            {"createdAt", "2024-02-01T10:00:00.000"},
                            {"companyName", "Yeni Şirket"}});
        put("users/regA", registration("regA"));
        // Equal to a fresh registration but for the activation. It is the one stored account that
        // may register over its existing document; see the test on registering again.
        put("users/regOff", with(registration("regOff"), {{"isActive", false}}));
        // An account whose document was deleted (rejected, removed, or a
        // cancelled registration) and one that took a pending document since.
        put("user_tombstones/gone", {{"deletedAt", stamp(1700000050)}});
        put("user_tombstones/backPend", {{"deletedAt", stamp(1700000050)}});
        put("users/backPend", {{"role", "pending"}, {"companyId", "backPend"}, {"isActive", false}});
        put("users/rejPend",
            {{"role", "rejected"}, {"companyId", "rejPend"}, {"isActive", false}, {"isNewRegistration", true}});
        // Companies the owner switched off: one registered, one created by the owner.
        put("users/passiveAdm", {{"role", "admin"},
                                 {"companyId", "passiveAdm"},
                                 {"isActive", false},
                                 {"emailVerified", true},
                                 {"isNewRegistration", false}});
        // Differs from passiveAdm in having no emailVerified field. Both are switched off with
        // isNewRegistration false, and neither may register again or delete its own document.
        put("users/createdAdm",
            {{"role", "admin"}, {"companyId", "createdAdm"}, {"isActive", false}, {"isNewRegistration", false}});
        // Platform owners in the spellings the operator may use.
        put("users/owner", {{"role", "superadmin"}, {"email", "boss@korvane.test"}});
        put("users/owner2", {{"role", "super_admin"}, {"isActive", true}});
        put("users/owner3", {{"role", "Super"}});
        put("users/owner4", {{"role", "Super-Admin"}});
        // An explicit false takes the owner's rights away, while owner, owner3 and owner4 have no
        // isActive field and keep theirs. This account appears in nearly every table as the
        // counterpart to them.
        put("users/ownerOff", {{"role", "superadmin"}, {"isActive", false}});

        // The stock of 3 is the starting value for the rows on stock changes. The uid field holds
        // the company's id, not that of the member who added the product.
        put("urunler/pA", {{"kod", "8690001"}, {"ad", "Vida"}, {"kat", "Hırdavat"}, {"uid", "admA"}, {"stok", 3}});
        put("urunler/pB", {{"kod", "8690002"}, {"uid", "admB"}, {"stok", 1}});
        put("islemler/lA", {{"barkod", "8690001"},
                            {"islem", "type_purchase"},
                            {"evrak", "E1"},
                            {"uid", "admA"},
                            {"miktar", 1},
                            {"kaydeden", "staff@alfa.test"}});
        put("islemler/lB", {{"barkod", "8690002"}, {"uid", "admB"}, {"miktar", 1}});
        put("islemler/lOwn", {{"barkod", "8690001"},
                              {"islem", "type_shipment"},
                              {"evrak", "E1"},
                              {"uid", "admA"},
                              {"miktar", 2},
                              {"kaydeden", "staffa@mail.test"}});
        // The category "Tanımsız" is what sets this placeholder apart from a defined product.
        // Staff may delete this one but not urunler/pA, and may not change the category in either
        // direction.
        put("urunler/pU", {{"kod", "8690009"}, {"ad", "?"}, {"kat", "Tanımsız"}, {"uid", "admA"}, {"stok", 0}});
        put("evraklar/eA", {{"uid", "admA"}, {"evrak", "E1"}});
        put("evraklar/eB", {{"uid", "admB"}, {"evrak", "E9"}});
        put("logs/gA", {{"islem", "Barkod Okutma"}, {"uid", "admA"}, {"zaman", "2024-03-01T09:00:00.000"}});
        put("logs/gB", {{"islem", "Barkod Okutma"}, {"uid", "admB"}});
        // createdAt is earlier than kNow here, which does no harm: the time is compared when a
        // notification is created, while marking it read must leave the stored time alone.
        put("notifications/nStaffA", {{"toUid", "staffA"},
                                      {"type", "low_stock"},
                                      {"title", "⚠️ Düşük Stok Uyarısı"},
                                      {"message", "m"},
                                      {"fromEmail", "Sistem"},
                                      {"isRead", false},
                                      {"createdAt", stamp(1700000100)}});
        put("verification_codes/regA", {{"uid", "regA"}, {"code", "123456"}, {"attempts", 0}, {"sent", false}});
        put("migration_requests/mA", {{"companyId", "admA"}, {"status", "pending"}, {"createdAt", stamp(1700000200)}});
        put("migration_requests/mB", {{"companyId", "admB"}, {"status", "pending"}});
        put("app_config/version_control", {{"min_version", "1.0.0"}, {"latest_version", "2.0.0"}});
        // Shares the collection with the public version record, so that rows can show the public
        // reading is tied to that one document id and not to the collection.
        put("app_config/secret", {{"x", 1}});
    }

    // Builds what an account writes when it registers a company: an administrator of the company
    // with its own id, active at once, but with the address unconfirmed and the registration mark
    // set. It is static and takes the id, so the constructor can store it and rows can propose it
    // for accounts the world does not hold.
    static QVariantMap registration(const QString& uid)
    {
        return {{"email", uid + "@new.test"},
                {"role", "admin"},
                {"companyId", uid},
                {"isActive", true},
                {"isNewRegistration", true},
                {"emailVerified", false},
                {"createdAt", "2024-02-02T10:00:00.000"},
                {"companyName", "Yeni Şirket"},
                {"activeSession", "s-new"},
                {"lastLoginTime", stamp(1700000300)}};
    }

    // Builds the document of an account that waits for approval. It has no emailVerified key,
    // unlike registration(), and that absence matters: a stored false together with an inactive
    // state is what lets regOff register again.
    static QVariantMap pending(const QString& uid)
    {
        return {{"email", uid + "@new.test"},  {"role", "pending"},         {"companyId", uid},
                {"isActive", false},           {"isNewRegistration", true}, {"createdAt", "2024-02-02T10:00:00.000"},
                {"companyName", "Yeni Şirket"}};
    }

    void put(const QString& path, const QVariantMap& doc) { world_.insert(path, doc); }
    // Gives an empty map for a path the world does not hold, without any error. A row based on a
    // mistyped path would then test an almost empty document, so a new row should name a path put
    // by the constructor.
    QVariantMap stored(const QString& path) const { return world_.value(path); }

    // Turns a case into the request the rules receive, answers their lookups from the world and
    // returns the decision. The comparison with the expected result is left to expectAll(); the
    // only thing checked here is the number of lookups.
    bool decide(const Case& c)
    {
        const bool isQuery = c.access == Access::List;
        // For a query this is -1 and is not used. For "urunler/pA" it is 7, so the collection is
        // the first 7 characters and the id starts at position 8. "/x" gives an empty collection
        // and "users/" an empty id, which the last test relies on.
        const int slash = c.path.indexOf(QLatin1Char('/'));
        // Must be declared outside the branches below and live until isAllowed() has returned,
        // because the request holds a pointer into it and not a copy.
        std::optional<QVariantMap> before;
        // A value given by the case wins over the world, even when it says that there is no
        // document. The world is asked only when the case is silent, so a Create on a stored path
        // such as urunler/pB carries that stored document as its earlier state.
        if (c.before)
            before = *c.before;
        else if (!isQuery && world_.contains(c.path))
            before = world_.value(c.path);

        cloud::RuleRequest request;
        request.caller = {c.caller, c.caller.isEmpty() ? QString() : c.caller + "@mail.test"};
        request.access = c.access;
        request.collection = isQuery ? c.path : c.path.left(slash);
        request.id = isQuery ? QString() : c.path.mid(slash + 1);
        // A null pointer means that there is no document, which differs from a pointer to an empty
        // map. The same holds for the resulting document on the next line, which points into the
        // case itself.
        request.before = before ? &*before : nullptr;
        request.after = c.after ? &*c.after : nullptr;
        // Non-null even when the query has no filters, so the rules can tell an unfiltered query,
        // which asks for the whole collection, from a request for a single document.
        request.filters = isQuery ? &c.filters : nullptr;
        // Reads carry no time. For writes it is the same value the rows put in createdAt, which is
        // how a document stamped by the server is imitated.
        if (!isQuery && c.access != Access::Get) request.now = kNow;

        int lookups = 0;
        // Captures by reference, which is sound because the lookup is used within this call. A
        // path that is not stored gives no value, so the rules see an account without a document
        // as missing and not as an empty map.
        const cloud::DocumentLookup lookup = [&](const QString& path) -> std::optional<QVariantMap> {
            // Counts before the world is searched, so a lookup that finds nothing uses up the
            // allowance as well. Asking twice for the same path counts as two.
            ++lookups;
            if (!world_.contains(path)) return std::nullopt;
            return world_.value(path);
        };
        const bool allowed = cloud::isAllowed(request, lookup);
        // The caller's own document and at most one other: the recipient of
        // a registration notice, or the account's tombstone.
        EXPECT_LE(lookups, 2) << describe(c);
        return allowed;
    }

    // Names the caller, the kind of request and the path for failure messages. The three texts go
    // into a single arg() call, which fills the places in one pass, so a percent sign in one of
    // them cannot be taken for another place marker.
    static std::string describe(const Case& c)
    {
        return QStringLiteral("%1 %2 %3")
            .arg(c.caller.isEmpty() ? QStringLiteral("<signed out>") : c.caller, QLatin1String(accessName(c.access)),
                 c.path)
            .toStdString();
    }

    // Runs a whole table. EXPECT_EQ does not stop at a failure, so one run reports every wrong
    // row, and the row number in the message counts from 0 within the table that was passed in.
    void expectAll(const std::vector<Case>& cases)
    {
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            EXPECT_EQ(decide(c), c.allowed)
                << "row " << i << ": " << describe(c) << (c.allowed ? " should be allowed" : " should be refused");
        }
    }

    // Every request kind on one stored document of company A, for one caller.
    std::vector<Case> allOps(const QString& caller, const QString& path, bool read, bool write,
                             std::optional<bool> create = std::nullopt)
    {
        // The stored document serves twice: its uid becomes the filter of the query, so the query
        // asks for exactly the company that owns the document, and its copy is what the create and
        // update rows propose.
        const QVariantMap doc = stored(path);
        const QString collection = path.left(path.indexOf('/'));
        // The new path must not be in the world, or decide() would supply an earlier document and
        // the row would no longer test a plain creation. For staffA and a product it is
        // "urunler/new-staffA".
        const QString newPath = collection + "/new-" + caller;
        // The rows come out in a fixed order, so a failure message's row 0 is the read, 1 the
        // query, 2 the creation, 3 the update and 4 the deletion. The update sets stok and miktar
        // on either collection: on a product, miktar is a field outside the stock, which is why
        // staff are refused there although they may change stok.
        return {
            {caller, Access::Get, path, std::nullopt, read},
            query(caller, collection, {eq("uid", doc.value("uid"))}, read),
            {caller, Access::Create, newPath, doc, create.value_or(write)},
            {caller, Access::Update, path, with(doc, {{"stok", 4}, {"miktar", 2}}), write},
            {caller, Access::Delete, path, std::nullopt, write},
        };
    }

    // Keyed by "collection/id", the same form the rules use in their lookups. It is filled by the
    // constructor and only read afterwards.
    QHash<QString, QVariantMap> world_;
};

// ---- products and transaction lines -------------------------------------------

TEST_F(AccessRulesTest, CompanyDataIsForActiveMembersOfTheCompany)
{
    // Writes here change a line's quantity and a product's quantity field
    // besides its stock, as only administrators may (staff: below).
    struct Row {
        const char* caller;
        // write stands for creation, update and deletion together; the loop below replaces the
        // expectation for creation where staff differ from it.
        bool read, write;
    };
    // The owners read every company's data but write none of it. "nodoc" has no user document, and
    // the empty caller is signed out; both are refused throughout. Each caller is tried on a
    // product and on a line of company A, so administrators and staff of company B belong to the
    // refused group.
    const Row rows[] = {
        {"admA", true, true},       {"admA2", true, true},     {"staffA", true, false},    {"persA", true, false},
        {"nullActA", true, false},  {"inactA", false, false},  {"textActA", false, false}, {"rejA", false, false},
        {"noroleA", false, false},  {"pendA", false, false},   {"regA", false, false},     {"admB", false, false},
        {"staffB", false, false},   {"owner", true, false},    {"owner3", true, false},    {"owner4", true, false},
        {"ownerOff", false, false}, {"ownerInA", true, false}, {"nodoc", false, false},    {"", false, false},
    };
    const QStringList staff{"staffA", "persA", "nullActA"};
    // Two documents, 20 callers and 5 requests make 200 decisions. The row number in a failure
    // starts again at 0 for each caller, so the caller and path in the message are needed to find
    // the place.
    for (const char* path : {"urunler/pA", "islemler/lA"}) {
        for (const Row& row : rows) {
            // Staff add products; the line copied here is someone else's.
            const bool staffCreates = staff.contains(row.caller) && QString(path).startsWith("urunler");
            // An empty optional lets allOps() fall back on row.write for the creation. For staff
            // and a product it is true, so the creation is expected to pass while the update and
            // deletion in the same table are still expected to fail.
            expectAll(allOps(row.caller, path, row.read, row.write, staffCreates ? std::optional(true) : std::nullopt));
        }
    }
}

TEST_F(AccessRulesTest, StaffWriteOnlyWhatScanningNeeds)
{
    // Copies of the stored documents, so each row shows only the field it changes. An update is
    // judged by the difference between these and the proposed document, which is why changing one
    // extra field is enough to turn an allowed row into a refused one.
    const QVariantMap product = stored("urunler/pA");
    const QVariantMap placeholder = stored("urunler/pU");
    const QVariantMap own = stored("islemler/lOwn");  // recorded by staffA (staffa@mail.test)
    const QVariantMap theirs = stored("islemler/lA"); // recorded by someone else
    // The paired rows fix the limits. Moving the stock from 3 to 2 passes, while the same change
    // together with a new kod fails, so every changed field must be permitted and not just one.
    // For lines, both the stored and the proposed recorder must be the caller: rewriting the
    // recorder of lA to one's own address does not make the line one's own.
    expectAll({
        // Products: added, their stock moved and stamped, placeholders of
        // scans removed; nothing else.
        {"staffA", Access::Create, "urunler/new", with(product, {{"kod", "1"}}), true},
        {"staffA", Access::Update, "urunler/pA", with(product, {{"stok", 2}}), true},
        {"persA", Access::Update, "urunler/pA", with(product, {{"lastLowStockAlertAt", "2024-03-01T10:00:00"}}), true},
        {"staffA", Access::Update, "urunler/pA", with(product, {{"ad", "Civata"}}), false},
        {"staffA", Access::Update, "urunler/pA", with(product, {{"kat", "Tanımsız"}}), false},
        {"staffA", Access::Update, "urunler/pA", with(product, {{"minStok", 2}}), false},
        {"staffA", Access::Update, "urunler/pA", with(product, {{"stok", 2}, {"kod", "9"}}), false},
        {"staffA", Access::Update, "urunler/pA", without(product, "ad"), false},
        {"staffA", Access::Delete, "urunler/pU", std::nullopt, true},
        {"staffA", Access::Delete, "urunler/pA", std::nullopt, false},
        // A placeholder's stock may move, but it cannot be made a definition.
        {"staffA", Access::Update, "urunler/pU", with(placeholder, {{"kat", "Genel"}}), false},
        // Lines: only those the member recorded, before and after.
        {"staffA", Access::Create, "islemler/n", with(own, {{"evrak", "E2"}}), true},
        {"staffA", Access::Create, "islemler/n", with(own, {{"kaydeden", "Staffa@mail.test"}}), false},
        {"staffA", Access::Create, "islemler/n", theirs, false},
        {"staffA", Access::Create, "islemler/n", without(own, "kaydeden"), false},
        {"staffA", Access::Update, "islemler/lOwn", with(own, {{"miktar", 3}, {"tarih", "t"}}), true},
        {"staffA", Access::Update, "islemler/lOwn", with(own, {{"kaydeden", "staff@alfa.test"}}), false},
        {"staffA", Access::Update, "islemler/lA", with(theirs, {{"miktar", 2}}), false},
        {"staffA", Access::Update, "islemler/lA", with(theirs, {{"kaydeden", "staffa@mail.test"}}), false},
        {"staffA", Access::Delete, "islemler/lOwn", std::nullopt, true},
        {"staffA", Access::Delete, "islemler/lA", std::nullopt, false},
        {"persA", Access::Delete, "islemler/lOwn", std::nullopt, false},
        // Administrators keep every right.
        {"admA", Access::Update, "islemler/lOwn", with(own, {{"miktar", 9}}), true},
        {"admA", Access::Delete, "islemler/lOwn", std::nullopt, true},
        {"admA", Access::Update, "urunler/pA", with(product, {{"ad", "Civata"}, {"minStok", 4}}), true},
        {"admA2", Access::Delete, "urunler/pA", std::nullopt, true},
    });
}

TEST_F(AccessRulesTest, CompanyDataNeverChangesCompany)
{
    // Belongs to admA. The rows change or drop its uid, the field that ties it to the company,
    // because a check of either the stored or the proposed document alone would let a product slip
    // from one company to another.
    const QVariantMap product = stored("urunler/pA");
    // The creation on urunler/pB shows why the earlier document counts whatever the request is
    // called: the proposed uid is admA's own, but the path already holds company B's product. The
    // last row is the opposite case, an update with no earlier document, which is judged as a
    // creation and passes.
    expectAll({
        // A member cannot move a product to another company or write into one.
        {"staffA", Access::Update, "urunler/pA", with(product, {{"uid", "admB"}}), false},
        {"staffA", Access::Update, "urunler/pA", without(product, "uid"), false},
        {"staffA", Access::Create, "urunler/x", with(product, {{"uid", "admB"}}), false},
        {"staffA", Access::Create, "urunler/x", without(product, "uid"), false},
        {"staffA", Access::Update, "urunler/pB", with(stored("urunler/pB"), {{"stok", 0}}), false},
        {"staffA", Access::Delete, "islemler/lB", std::nullopt, false},
        {"staffA", Access::Get, "islemler/lB", std::nullopt, false},
        // Restoring a backup under an id another company holds is an update of
        // that company's document: refused.
        {"admA", Access::Create, "urunler/pB", with(stored("urunler/pB"), {{"uid", "admA"}}), false},
        // Company B's administrator, whose document has no companyId, owns B.
        {"admB", Access::Create, "islemler/x", with(stored("islemler/lB"), {{"miktar", 2}}), true},
        {"admB", Access::Update, "urunler/pB", with(stored("urunler/pB"), {{"stok", 2}}), true},
        // The product id of a scan: an automatic set with merge creates it.
        {"staffA", Access::Update, "urunler/auto", product, true, std::optional<QVariantMap>()},
    });
}

TEST_F(AccessRulesTest, MissingDocumentsMayBeLookedFor)
{
    // Reading a missing document is allowed for products, lines and users so that the caller
    // learns it is absent and not that it is forbidden. A code document is stricter: its id is the
    // account's id, so ownership can be judged without the document. The update of a missing
    // product by "nodoc" fails although its uid names a real company.
    expectAll({
        // The low-stock check and line removal read documents that may be gone.
        {"staffA", Access::Get, "urunler/gone", std::nullopt, true},
        {"staffA", Access::Get, "islemler/gone", std::nullopt, true},
        {"staffA", Access::Delete, "islemler/gone", std::nullopt, true},
        // The notification recipient check and the first sign-in.
        {"nodoc", Access::Get, "users/nodoc", std::nullopt, true},
        {"staffA", Access::Get, "users/nobody", std::nullopt, true},
        {"", Access::Get, "users/nobody", std::nullopt, false},
        {"", Access::Get, "urunler/gone", std::nullopt, false},
        // An e-mail code document is looked at only by its account.
        {"staffA", Access::Get, "verification_codes/other", std::nullopt, false},
        {"regB", Access::Get, "verification_codes/regB", std::nullopt, true},
        // Missing documents never make a write possible.
        {"nodoc", Access::Update, "urunler/gone", QVariantMap{{"uid", "admA"}}, false},
    });
}

// ---- document summaries -------------------------------------------------------

TEST_F(AccessRulesTest, SummariesAreReadOnlyForTheCompany)
{
    const QVariantMap summary = stored("evraklar/eA");
    std::vector<Case> cases;
    // The three queries for each member show that the filter must name the member's own company. A
    // filter on another field is refused even when it would happen to match company A's documents,
    // because the rules cannot see that from the filter.
    for (const char* caller : {"admA", "staffA", "persA"}) {
        cases.push_back(query(caller, "evraklar", {eq("uid", "admA")}, true));
        cases.push_back(query(caller, "evraklar", {eq("uid", "admB")}, false));
        cases.push_back(query(caller, "evraklar", {eq("kaydeden", "staff@alfa.test")}, false));
    }
    // Tries both ways of reaching a summary, by path and by query, so that neither is open to a
    // caller the other one refuses. admB is active but belongs to the other company.
    for (const char* caller : {"inactA", "pendA", "admB", "", "nodoc"}) {
        cases.push_back({caller, Access::Get, "evraklar/eA", std::nullopt, false});
        cases.push_back(query(caller, "evraklar", {eq("uid", "admA")}, false));
    }
    // The owner may ask for a company it does not belong to; its document has no companyId at all.
    cases.push_back(query("owner", "evraklar", {eq("uid", "admB")}, true));
    // Only the server-side job writes summaries.
    for (const char* caller : {"admA", "staffA", "owner"}) {
        // Proposes an unchanged copy of a good summary, so the refusal can come only from the kind
        // of request and not from a faulty document.
        cases.push_back({caller, Access::Create, "evraklar/x", summary, false});
        cases.push_back({caller, Access::Update, "evraklar/eA", with(summary, {{"count", 3}}), false});
        cases.push_back({caller, Access::Delete, "evraklar/eA", std::nullopt, false});
    }
    expectAll(cases);
}

// ---- activity log -------------------------------------------------------------

TEST_F(AccessRulesTest, LogEntriesAreAddedByMembersAndClearedByAdministrators)
{
    // A complete entry for company A. Rows change or drop its uid, since that field decides whose
    // log the entry joins.
    const QVariantMap entryA{{"islem", "Barkod Okutma"},
                             {"detay", "d"},
                             {"kullanici", "User"},
                             {"uid", "admA"},
                             {"zaman", "2024-03-02T09:00:00.000"}};
    // Has no uid on purpose; each row adds the one it tests. The text in islem is what sets a
    // reset apart: inactA may log this entry under its own id, but not entryA under the same id.
    const QVariantMap reset{{"islem", "Session Reset"},
                            {"detay", "Kullanıcı oturumu manuel olarak sıfırladı"},
                            {"kullanici", "x"},
                            {"zaman", "2024-03-02T09:00:00.000"}};
    // The uid of an entry means two things here. For ordinary entries it is the company's id, so
    // staffA writes admA; for a reset it is the account's own id, so even an inactive account or
    // one without a document may write it. An administrator's query needs a filter on its company,
    // while the owner may query with none.
    expectAll({
        // Scans, logout, backups and staff changes by active members.
        {"admA", Access::Create, "logs/n", entryA, true},
        {"staffA", Access::Create, "logs/n", entryA, true},
        {"persA", Access::Create, "logs/n", entryA, true},
        {"inactA", Access::Create, "logs/n", entryA, false},
        {"pendA", Access::Create, "logs/n", entryA, false},
        {"admB", Access::Create, "logs/n", entryA, false},
        {"staffA", Access::Create, "logs/n", with(entryA, {{"uid", "admB"}}), false},
        {"staffA", Access::Create, "logs/n", without(entryA, "uid"), false},
        {"", Access::Create, "logs/n", entryA, false},
        // The owner's panel logs under the owner's own company id only.
        {"owner", Access::Create, "logs/n", with(entryA, {{"uid", "owner"}}), true},
        {"owner", Access::Create, "logs/n", entryA, false},
        {"ownerOff", Access::Create, "logs/n", with(entryA, {{"uid", "ownerOff"}}), false},
        // A session reset is logged under the account's own id, whatever its state.
        {"inactA", Access::Create, "logs/n", with(reset, {{"uid", "inactA"}}), true},
        {"nodoc", Access::Create, "logs/n", with(reset, {{"uid", "nodoc"}}), true},
        {"staffA", Access::Create, "logs/n", with(reset, {{"uid", "staffA"}}), true},
        {"inactA", Access::Create, "logs/n", with(reset, {{"uid", "admA"}}), false},
        {"inactA", Access::Create, "logs/n", with(entryA, {{"uid", "inactA"}}), false},
        // Reading and deleting: the company's administrators (account
        // deletion) and the owner (log browser and cleanup).
        query("admA", "logs", {eq("uid", "admA")}, true),
        {"admA2", Access::Delete, "logs/gA", std::nullopt, true},
        query("staffA", "logs", {eq("uid", "admA")}, false),
        {"staffA", Access::Delete, "logs/gA", std::nullopt, false},
        query("admA", "logs", {eq("uid", "admB")}, false),
        query("admA", "logs", {}, false),
        {"admA", Access::Delete, "logs/gB", std::nullopt, false},
        query("owner", "logs", {}, true),
        {"owner2", Access::Delete, "logs/gB", std::nullopt, true},
        {"ownerOff", Access::Delete, "logs/gB", std::nullopt, false},
        // The log is never rewritten.
        {"admA", Access::Update, "logs/gA", with(stored("logs/gA"), {{"detay", "x"}}), false},
        {"owner", Access::Update, "logs/gA", with(stored("logs/gA"), {{"detay", "x"}}), false},
    });
}

// ---- notifications --------------------------------------------------------------

TEST_F(AccessRulesTest, NotificationsBelongToTheirRecipient)
{
    // The rows copy this stored notification, in which isRead is false. Setting it to true is the
    // one change the recipient may make, and the refused rows change, add to or drop something
    // else.
    const QVariantMap n = stored("notifications/nStaffA");
    // The query with both admA and staffA as recipients is refused although one of them is the
    // caller: each value of the filter must be permitted. The last row supplies its own earlier
    // document, in which fromEmail holds null. Comparing only the values read from both maps would
    // see null on each side and miss the dropped key, so the rule has to compare the keys too.
    expectAll({
        query("staffA", "notifications", {eq("toUid", "staffA"), eq("isRead", false)}, true),
        query("staffA", "notifications", {eq("toUid", "staffA"), eq("type", "daily_report")}, true),
        {"staffA", Access::Get, "notifications/nStaffA", std::nullopt, true},
        {"staffA", Access::Update, "notifications/nStaffA", with(n, {{"isRead", true}}), true},
        {"staffA", Access::Delete, "notifications/nStaffA", std::nullopt, true},
        // Not even the company's administrator reads someone else's.
        query("admA", "notifications", {eq("toUid", "staffA")}, false),
        query("admA", "notifications", {in("toUid", {"admA", "staffA"})}, false),
        query("admA", "notifications", {eq("type", "low_stock")}, false),
        {"admA", Access::Update, "notifications/nStaffA", with(n, {{"isRead", true}}), false},
        {"admA", Access::Delete, "notifications/nStaffA", std::nullopt, false},
        {"", Access::Get, "notifications/nStaffA", std::nullopt, false},
        query("owner", "notifications", {eq("toUid", "staffA")}, true),
        {"owner", Access::Delete, "notifications/nStaffA", std::nullopt, false},
        // Marking read is the only change; forwarding or rewriting is refused.
        {"staffA", Access::Update, "notifications/nStaffA", with(n, {{"toUid", "admA"}}), false},
        {"staffA", Access::Update, "notifications/nStaffA", with(n, {{"isRead", true}, {"title", "x"}}), false},
        {"staffA", Access::Update, "notifications/nStaffA", with(n, {{"createdAt", stamp(5)}}), false},
        {"staffA", Access::Update, "notifications/nStaffA", without(n, "message"), false},
        // Dropping a field that holds null is a change too.
        {"staffA", Access::Update, "notifications/nStaffA", without(n, "fromEmail"), false,
         with(n, {{"fromEmail", QVariant()}})},
    });
}

TEST_F(AccessRulesTest, NotificationsAreCreatedOnlyAlongTheSystemsRoads)
{
    // What every accepted notification has in common: unread and stamped with the time of the
    // request. Recipient and type are missing, since each row supplies them through note().
    const QVariantMap base{{"title", "t"}, {"message", "m"}, {"isRead", false}, {"createdAt", kNow}};
    // Builds in three layers, and later ones win: the common fields, then recipient and type, then
    // the extra fields. So note("pendA", "account_approved", {{"isRead", true}}) is a complete
    // notification with just that one fault.
    const auto note = [&](const char* to, const char* type, const QVariantMap& extra = {}) {
        return with(with(base, {{"toUid", to}, {"type", type}}), extra);
    };
    // Hides the fixture's registration() function inside this test, so the name here means the
    // notice sent to the owner. The sender's address is the one decide() gives to regA; other
    // callers must replace it to speak in their own name.
    const QVariantMap registration = note("owner", "new_registration", {{"fromEmail", "regA@mail.test"}});
    // Each type has its own permitted sender and recipient: low_stock goes to the administrator
    // whose id is the company's id, even when admA2 sends it, and daily_report goes back to the
    // administrator who sends it. For new_registration the rules must look up the recipient,
    // because ownerOff is refused. createdAt must be equal to the request's time: stamp(1) fails,
    // and so does a date as text.
    expectAll({
        // A member's low-stock alert goes to its company's administrator.
        {"staffA", Access::Create, "notifications/x", note("admA", "low_stock", {{"fromEmail", "Sistem"}}), true},
        {"admA2", Access::Create, "notifications/x", note("admA", "low_stock"), true},
        {"staffA", Access::Create, "notifications/x", note("admB", "low_stock"), false},
        {"staffA", Access::Create, "notifications/x", note("staffA", "low_stock"), false},
        {"inactA", Access::Create, "notifications/x", note("admA", "low_stock"), false},
        // An administrator's daily report goes to itself.
        {"admA", Access::Create, "notifications/x", note("admA", "daily_report"), true},
        {"admA", Access::Create, "notifications/x", note("staffA", "daily_report"), false},
        {"staffA", Access::Create, "notifications/x", note("staffA", "daily_report"), false},
        // A registering account tells the platform owner, in its own name.
        {"regA", Access::Create, "notifications/x", registration, true},
        {"regA", Access::Create, "notifications/x", with(registration, {{"fromUid", "regA"}}), true},
        {"regA", Access::Create, "notifications/x", with(registration, {{"fromEmail", "boss@korvane.test"}}), false},
        {"regA", Access::Create, "notifications/x", with(registration, {{"fromUid", "admA"}}), false},
        {"regA", Access::Create, "notifications/x", with(registration, {{"toUid", "admA"}}), false},
        {"regA", Access::Create, "notifications/x", with(registration, {{"toUid", "ownerOff"}}), false},
        {"admA", Access::Create, "notifications/x", with(registration, {{"fromEmail", "admA@mail.test"}}), false},
        {"nodoc", Access::Create, "notifications/x", with(registration, {{"fromEmail", "nodoc@mail.test"}}), false},
        // Only the platform owner approves; a forged approval is refused.
        {"owner", Access::Create, "notifications/x", note("pendA", "account_approved"), true},
        {"owner2", Access::Create, "notifications/x", note("admB", "anything"), true},
        {"staffA", Access::Create, "notifications/x", note("pendA", "account_approved"), false},
        {"pendA", Access::Create, "notifications/x", note("pendA", "account_approved"), false},
        {"ownerOff", Access::Create, "notifications/x", note("pendA", "account_approved"), false},
        // Created unread, at the server's time, to someone.
        {"owner", Access::Create, "notifications/x", note("pendA", "account_approved", {{"isRead", true}}), false},
        {"admA", Access::Create, "notifications/x", note("admA", "daily_report", {{"createdAt", stamp(1)}}), false},
        {"admA", Access::Create, "notifications/x",
         note("admA", "daily_report", {{"createdAt", "2024-03-01T10:00:00.000"}}), false},
        {"admA", Access::Create, "notifications/x", without(note("admA", "daily_report"), "isRead"), false},
        {"owner", Access::Create, "notifications/x", note("", "account_approved"), false},
        {"owner", Access::Create, "notifications/x", without(note("x", "account_approved"), "toUid"), false},
        {"", Access::Create, "notifications/x", registration, false},
    });
}

// ---- e-mail codes -------------------------------------------------------------

TEST_F(AccessRulesTest, EmailCodesOnlyForTheirAccount)
{
    // The id of the document is the account's id, so the caller can be matched against the path
    // alone. The uid field repeats it.
    const QVariantMap code = stored("verification_codes/regA");
    // The creation passes an explicit "no earlier document", because the world already holds this
    // path and would otherwise supply one. The owner's row shows that it may look at a code; the
    // loop below shows that it may not change or delete it.
    std::vector<Case> cases = {
        {"regA", Access::Get, "verification_codes/regA", std::nullopt, true},
        {"regA", Access::Update, "verification_codes/regA", with(code, {{"attempts", 1}}), true},
        {"regA", Access::Delete, "verification_codes/regA", std::nullopt, true},
        {"regA", Access::Create, "verification_codes/regA", code, true, std::optional<QVariantMap>()},
        {"owner", Access::Get, "verification_codes/regA", std::nullopt, true},
        {"", Access::Get, "verification_codes/regA", std::nullopt, false},
    };
    // The owner is part of this list, which is why the loop holds no read: the owner may read the
    // code and the others may not. The refusal for an administrator's read is added after the
    // loop.
    for (const char* other : {"admA", "staffA", "owner", "nodoc"}) {
        // Sets attempts to the 0 it already has, so the proposed document equals the stored one.
        // Another account is refused even when its write would change nothing.
        cases.push_back({other, Access::Update, "verification_codes/regA", with(code, {{"attempts", 0}}), false});
        cases.push_back({other, Access::Delete, "verification_codes/regA", std::nullopt, false});
    }
    cases.push_back({"admA", Access::Get, "verification_codes/regA", std::nullopt, false});
    expectAll(cases);
}

// ---- summary rebuild requests ---------------------------------------------------

TEST_F(AccessRulesTest, RebuildRequestsByCompanyAdministrators)
{
    // A request that admA may send as it stands. The address is admA's sign-in address from
    // decide(), so every other caller needs a different requestedBy, and admA2 fails with this one
    // although it administers the same company.
    const QVariantMap request{
        {"companyId", "admA"}, {"requestedBy", "admA@mail.test"}, {"status", "pending"}, {"createdAt", kNow}};
    // A new request must start as "pending"; "running", "completed" or no status at all is
    // refused, as those states are the job's to set. The owner may read every request but not
    // create one, since it administers no company. Reading is wider than creating: active staff
    // may follow their company's request.
    expectAll({
        {"admA", Access::Create, "migration_requests/r", request, true},
        {"admA2", Access::Create, "migration_requests/r", with(request, {{"requestedBy", "admA2@mail.test"}}), true},
        {"admA2", Access::Create, "migration_requests/r", request, false}, // in someone else's name
        {"admA", Access::Create, "migration_requests/r", with(request, {{"requestedBy", ""}}), false},
        {"admA", Access::Create, "migration_requests/r", without(request, "requestedBy"), false},
        {"admA", Access::Create, "migration_requests/r", with(request, {{"status", "running"}}), false},
        {"admA", Access::Create, "migration_requests/r", with(request, {{"status", "completed"}}), false},
        {"admA", Access::Create, "migration_requests/r", without(request, "status"), false},
        {"staffA", Access::Create, "migration_requests/r", request, false},
        {"admB", Access::Create, "migration_requests/r", request, false},
        {"passiveAdm", Access::Create, "migration_requests/r", with(request, {{"companyId", "passiveAdm"}}), false},
        {"owner", Access::Create, "migration_requests/r", request, false},
        {"admA", Access::Create, "migration_requests/r", without(request, "companyId"), false},
        {"admA", Access::Get, "migration_requests/mA", std::nullopt, true},
        {"staffA", Access::Get, "migration_requests/mA", std::nullopt, true},
        {"admA", Access::Get, "migration_requests/mB", std::nullopt, false},
        {"inactA", Access::Get, "migration_requests/mA", std::nullopt, false},
        query("owner", "migration_requests", {}, true),
        query("admA", "migration_requests", {eq("companyId", "admA")}, true),
        query("admA", "migration_requests", {eq("companyId", "admB")}, false),
        query("admA", "migration_requests", {eq("status", "pending")}, false),
        // Only the server-side job moves a request on.
        {"admA", Access::Update, "migration_requests/mA",
         with(stored("migration_requests/mA"), {{"status", "completed"}}), false},
        {"admA", Access::Delete, "migration_requests/mA", std::nullopt, false},
        {"owner", Access::Delete, "migration_requests/mA", std::nullopt, false},
    });
}

// ---- version control ------------------------------------------------------------

TEST_F(AccessRulesTest, VersionRecordReadByAnyoneWrittenByTheOwner)
{
    // Changes every field the stored record has and adds several others, so the owner's right to
    // write is not tied to a fixed change. The record is a whole replacement and is not built on
    // the stored one.
    const QVariantMap record{{"min_version", "2.0.0"},   {"latest_version", "2.1.0"}, {"download_url", "https://x"},
                             {"update_message_tr", "a"}, {"update_message_en", "b"},  {"update_required", true},
                             {"updated_at", stamp(9)}};
    // The public read holds even when the record is missing, so a signed-out caller can ask before
    // it has been created. That is the explicit empty earlier document in the fifth row. Listing
    // the collection is refused to an administrator because it would return the secret as well.
    // The misc rows supply an earlier document, as the world holds none, so that the read is
    // judged on an existing document.
    expectAll({
        {"", Access::Get, "app_config/version_control", std::nullopt, true},
        {"pendA", Access::Get, "app_config/version_control", std::nullopt, true},
        query("admA", "app_config", {}, false),
        query("owner", "app_config", {}, true),
        {"", Access::Get, "app_config/version_control", std::nullopt, true, std::optional<QVariantMap>()},
        {"owner", Access::Update, "app_config/version_control", record, true},
        {"owner2", Access::Update, "app_config/version_control", record, true},
        {"owner3", Access::Create, "app_config/version_control", record, true, std::optional<QVariantMap>()},
        {"owner4", Access::Update, "app_config/version_control", record, true},
        {"ownerOff", Access::Update, "app_config/version_control", record, false},
        {"admA", Access::Update, "app_config/version_control", record, false},
        {"", Access::Update, "app_config/version_control", record, false},
        {"owner", Access::Delete, "app_config/version_control", std::nullopt, false},
        // Nothing else in the collection is public.
        {"", Access::Get, "app_config/secret", std::nullopt, false},
        {"admA", Access::Get, "app_config/secret", std::nullopt, false},
        {"owner", Access::Get, "app_config/secret", std::nullopt, true},
        {"owner", Access::Update, "app_config/secret", QVariantMap{{"x", 2}}, false},
        // Unknown collections are closed to everyone but the owner's reading.
        {"admA", Access::Create, "misc/x", QVariantMap{{"uid", "admA"}}, false},
        {"admA", Access::Get, "misc/x", std::nullopt, false, QVariantMap{{"uid", "admA"}}},
        {"owner", Access::Get, "misc/x", std::nullopt, true, QVariantMap{{"uid", "admA"}}},
    });
}

// ---- users: reading ---------------------------------------------------------------

TEST_F(AccessRulesTest, UserDocumentsReadByTheirOwnerCompanyAndPlatformOwner)
{
    // A query passes only if its filters alone prove that every result may be read. For staff that
    // takes both the company and the role "admin"; either one alone is refused. Likewise the
    // search for owners accepts a list of owner roles, but adding "admin" to the list spoils it.
    // Single reads follow the stored document: staffB may read owner3, while pendA may not read
    // admA.
    expectAll({
        // One's own document, whatever its state.
        {"pendA", Access::Get, "users/pendA", std::nullopt, true},
        {"inactA", Access::Get, "users/inactA", std::nullopt, true},
        {"rejA", Access::Get, "users/rejA", std::nullopt, true},
        {"textActA", Access::Get, "users/textActA", std::nullopt, true},
        {"", Access::Get, "users/admA", std::nullopt, false},
        // Administrators list their company for the staff tab and deletion.
        query("admA", "users", {eq("companyId", "admA")}, true),
        query("admA2", "users", {eq("companyId", "admA"), {"role", cloud::FilterOp::NotIn, QVariantList{"admin"}}},
              true),
        query("admA", "users", {eq("companyId", "admB")}, false),
        query("admB", "users", {eq("companyId", "admA")}, false),
        query("admA", "users", {in("companyId", {"admA", "admB"})}, false),
        query("passiveAdm", "users", {eq("companyId", "passiveAdm")}, false),
        // Staff read the company's administrators for the company name, even
        // while inactive (the sign-in still has to reach the waiting screen).
        query("staffA", "users", {eq("companyId", "admA"), eq("role", "admin")}, true),
        query("inactA", "users", {eq("companyId", "admA"), eq("role", "admin")}, true),
        query("passiveAdm", "users", {eq("companyId", "passiveAdm"), eq("role", "admin")}, true),
        {"staffA", Access::Get, "users/admA", std::nullopt, true},
        {"inactA", Access::Get, "users/admA", std::nullopt, true},
        query("staffA", "users", {eq("companyId", "admA")}, false),
        query("staffA", "users", {eq("companyId", "admA"), eq("role", "staff")}, false),
        query("staffB", "users", {eq("companyId", "admA"), eq("role", "admin")}, false),
        query("nodoc", "users", {eq("companyId", "nodoc"), eq("role", "admin")}, false),
        {"pendA", Access::Get, "users/admA", std::nullopt, false},
        {"nodoc", Access::Get, "users/admA", std::nullopt, false},
        // Anyone signed in finds the platform owner to send a registration
        // notice, and nothing else: no probing for an e-mail or a company.
        query("regA", "users", {in("role", {"superadmin", "super", "super_admin"})}, true),
        query("nodoc", "users", {eq("role", "super_admin")}, true),
        {"staffB", Access::Get, "users/owner3", std::nullopt, true},
        query("", "users", {in("role", {"superadmin", "super", "super_admin"})}, false),
        query("regA", "users", {in("role", {"superadmin", "admin"})}, false),
        query("staffA", "users", {eq("email", "a@alfa.test")}, false),
        query("staffA", "users", {eq("role", "admin")}, false),
        // The owner's panel, dashboard and registration listener read every document.
        query("owner", "users", {}, true),
        query("owner2", "users", {eq("role", "admin")}, true),
        query("owner4", "users",
              {eq("isNewRegistration", true), {"createdAt", cloud::FilterOp::GreaterOrEqual, "2024"}}, true),
        query("admA", "users", {eq("isNewRegistration", true)}, false),
        query("ownerOff", "users", {}, false),
    });
}

// ---- users: one's own document -----------------------------------------------------

TEST_F(AccessRulesTest, NewAccountsCreateOnlyTheirOwnStartingDocument)
{
    // Typed as an optional document and not as a bare nullopt, so in the last row it fills the
    // outer layer of the field and states outright that no document exists.
    const std::optional<QVariantMap> none;
    // Only two shapes are accepted: the full registration, or a pending document that is plainly
    // inactive. Dropping isActive from the latter is refused because a missing field counts as
    // active. For an account with a tombstone the registration is closed, both as a creation
    // ("gone") and as an update of the pending document it has since received ("backPend").
    expectAll({
        // Registration and the document of an account that signs in without one.
        {"newbie", Access::Create, "users/newbie", registration("newbie"), true},
        {"newbie", Access::Create, "users/newbie", pending("newbie"), true},
        {"newbie", Access::Create, "users/newbie", without(pending("newbie"), "companyId"), true},
        {"newbie", Access::Create, "users/newbie", without(pending("newbie"), "role"), true}, // counts as pending
        // Anything more is refused.
        {"newbie", Access::Create, "users/newbie", with(pending("newbie"), {{"isActive", true}}), false},
        {"newbie", Access::Create, "users/newbie", without(pending("newbie"), "isActive"), false},
        {"newbie", Access::Create, "users/newbie", with(pending("newbie"), {{"companyId", "admA"}}), false},
        {"newbie", Access::Create, "users/newbie", with(registration("newbie"), {{"companyId", "admA"}}), false},
        {"newbie", Access::Create, "users/newbie", with(registration("newbie"), {{"isNewRegistration", false}}), false},
        {"newbie", Access::Create, "users/newbie", without(registration("newbie"), "emailVerified"), false},
        {"newbie", Access::Create, "users/newbie", with(registration("newbie"), {{"role", "superadmin"}}), false},
        {"newbie", Access::Create, "users/newbie", with(pending("newbie"), {{"role", "staff"}}), false},
        {"newbie", Access::Create, "users/newbie", with(pending("newbie"), {{"role", "staff"}, {"companyId", "admA"}}),
         false},
        {"", Access::Create, "users/newbie", pending("newbie"), false},
        // An account whose document was ever deleted may wait for approval
        // again, but not found a company on its own.
        {"gone", Access::Create, "users/gone", pending("gone"), true},
        {"gone", Access::Create, "users/gone", registration("gone"), false},
        {"backPend", Access::Update, "users/backPend", registration("backPend"), false},
        // The marks themselves are the server's alone.
        {"gone", Access::Delete, "user_tombstones/gone", std::nullopt, false},
        {"owner", Access::Get, "user_tombstones/gone", std::nullopt, false},
        {"owner", Access::Delete, "user_tombstones/gone", std::nullopt, false},
        query("owner", "user_tombstones", {}, false),
        // An account writes no one else's document this way.
        {"newbie", Access::Create, "users/other", pending("other"), false, none},
    });
}

TEST_F(AccessRulesTest, OwnDocumentChangesKeepRoleCompanyAndActivation)
{
    // The stored documents are the base of each row, so the tested change is the only difference.
    // A field left out of the proposed document counts as removed, and that is how the logout row
    // drops activeSession.
    const QVariantMap admA = stored("users/admA");
    const QVariantMap staffA = stored("users/staffA");
    // An account may change everyday fields in any state, even inactive or pending, but not role,
    // company, activation, registration mark or creation time. Dropping a field is refused like
    // changing it: inactA without its isActive would count as active. emailVerified may go from
    // false to true but not back, and an allowed change does not cover a forbidden one made in the
    // same write.
    expectAll({
        // Session start and reset, logout, version stamp, daily report copies,
        // company name: the document's timestamps stay as they were.
        {"admA", Access::Update, "users/admA", with(admA, {{"activeSession", "s-2"}, {"lastLoginTime", stamp(5)}}),
         true},
        {"admA", Access::Update, "users/admA", without(admA, "activeSession"), true},
        {"staffA", Access::Update, "users/staffA",
         with(staffA, {{"lastAppVersion", "2.0.0"}, {"lastAppVersionInt", 20000}, {"lastActive", stamp(6)}}), true},
        {"admA", Access::Update, "users/admA", with(admA, {{"dailyReportEnabled", true}, {"dailyReportTime", "19:00"}}),
         true},
        {"staffA", Access::Update, "users/staffA", with(staffA, {{"companyName", "Gama"}}), true},
        {"inactA", Access::Update, "users/inactA", with(stored("users/inactA"), {{"activeSession", "s-9"}}), true},
        {"pendA", Access::Update, "users/pendA", with(stored("users/pendA"), {{"lastActive", stamp(6)}}), true},
        // The e-mail code check confirms the address; it is never unconfirmed.
        {"regA", Access::Update, "users/regA", with(stored("users/regA"), {{"emailVerified", true}}), true},
        {"admA", Access::Update, "users/admA", with(admA, {{"emailVerified", false}}), false},
        {"admA", Access::Update, "users/admA", without(admA, "emailVerified"), false},
        // Role, company and activation are not the account's to change.
        {"staffA", Access::Update, "users/staffA", with(staffA, {{"role", "admin"}}), false},
        {"persA", Access::Update, "users/persA", with(stored("users/persA"), {{"role", "superadmin"}}), false},
        {"staffA", Access::Update, "users/staffA", with(staffA, {{"companyId", "admB"}}), false},
        {"staffA", Access::Update, "users/staffA", without(staffA, "companyId"), false},
        {"inactA", Access::Update, "users/inactA", with(stored("users/inactA"), {{"isActive", true}}), false},
        {"inactA", Access::Update, "users/inactA", without(stored("users/inactA"), "isActive"), false},
        {"admA", Access::Update, "users/admA", with(admA, {{"isActive", false}}), false},
        {"pendA", Access::Update, "users/pendA", with(stored("users/pendA"), {{"role", "admin"}}), false},
        {"regA", Access::Update, "users/regA", with(stored("users/regA"), {{"isNewRegistration", false}}), false},
        {"admA", Access::Update, "users/admA", with(admA, {{"createdAt", "2020-01-01T00:00:00.000"}}), false},
        {"admA", Access::Update, "users/admA", with(admA, {{"activeSession", "s-2"}, {"role", "superadmin"}}), false},
    });
}

TEST_F(AccessRulesTest, RegisteringAgainTakesOverOnlyUnfinishedRegistrations)
{
    // Taking over needs all of it at once in the stored document: inactive, emailVerified present
    // and false, and the registration mark still set, as in regOff. That is why pendA may not even
    // write emailVerified false, which would bring its document close to that state and open the
    // way to a registration in a second step. regA fails because it is active already.
    expectAll({
        // A registration whose e-mail was never confirmed and which is not
        // active (written, then switched off before it was finished).
        {"regOff", Access::Update, "users/regOff", registration("regOff"), true},
        // A pending account stays pending: it never wrote emailVerified false.
        {"pendA", Access::Update, "users/pendA", registration("pendA"), false},
        {"pendA", Access::Update, "users/pendA", with(stored("users/pendA"), {{"emailVerified", false}}), false},
        // Already active, already confirmed, decided on by the owner, created
        // by the owner, or refused: no take-over.
        {"regA", Access::Update, "users/regA", with(registration("regA"), {{"activeSession", "x"}, {"createdAt", "y"}}),
         false},
        {"passiveAdm", Access::Update, "users/passiveAdm", registration("passiveAdm"), false},
        {"createdAdm", Access::Update, "users/createdAdm", registration("createdAdm"), false},
        {"rejPend", Access::Update, "users/rejPend", registration("rejPend"), false},
        {"inactA", Access::Update, "users/inactA", registration("inactA"), false},
        // Only into the registration document of the account's own company.
        {"pendA", Access::Update, "users/pendA", with(registration("pendA"), {{"companyId", "admA"}}), false},
        {"pendA", Access::Update, "users/pendA", with(registration("pendA"), {{"role", "super"}}), false},
        {"pendA", Access::Update, "users/pendA", with(registration("pendA"), {{"emailVerified", true}}), false},
    });
}

TEST_F(AccessRulesTest, OwnDocumentRemovedOnlyByAnActiveAdministrator)
{
    // regA may delete its document although its address is unconfirmed: the active administrator
    // role is enough. Staff and pending accounts have no such right, and passiveAdm and createdAdm
    // lack it because they are inactive. An owner may not remove itself either, so its document
    // stays under the operator's control.
    expectAll({
        {"regA", Access::Delete, "users/regA", std::nullopt, true}, // cancelled registration
        {"admA", Access::Delete, "users/admA", std::nullopt, true}, // account deletion
        {"admB", Access::Delete, "users/admB", std::nullopt, true},
        {"staffA", Access::Delete, "users/staffA", std::nullopt, false},
        {"pendA", Access::Delete, "users/pendA", std::nullopt, false},
        // A company switched off cannot clear its way to a fresh registration.
        {"passiveAdm", Access::Delete, "users/passiveAdm", std::nullopt, false},
        {"createdAdm", Access::Delete, "users/createdAdm", std::nullopt, false},
        {"owner", Access::Delete, "users/owner", std::nullopt, false},
    });
}

// ---- users: the company administrator -----------------------------------------------

TEST_F(AccessRulesTest, AdministratorsManageTheirCompanyStaff)
{
    // A staff document that admA may create as it stands. Here the caller and the id in the path
    // differ, unlike a registration, so the right comes from the caller's own document and not
    // from the id.
    const QVariantMap staffDoc{{"email", "New@alfa.test"},
                               {"role", "staff"},
                               {"companyId", "admA"},
                               {"isActive", true},
                               {"emailVerified", true},
                               {"lastAppVersion", "1.0.0"},
                               {"createdAt", "2024-04-01T08:00:00.000"}};
    const QVariantMap staffA = stored("users/staffA");
    // The new account's role must be a staff role and its company the caller's own. On existing
    // members the administrator may change isActive alone and must write a boolean: the text
    // "false" is refused, as a value that is neither state. admA2 may switch off or delete admA,
    // the company's founder, but an owner's account is out of reach even inside the company.
    expectAll({
        // Staff creation writes the new account's document from the
        // administrator's own session.
        {"admA", Access::Create, "users/newStaff", staffDoc, true},
        {"admA2", Access::Create, "users/newStaff", with(staffDoc, {{"role", "personel"}}), true},
        {"admA", Access::Create, "users/newStaff", with(staffDoc, {{"role", "admin"}}), false},
        {"admA", Access::Create, "users/newStaff", with(staffDoc, {{"role", "superadmin"}}), false},
        {"admA", Access::Create, "users/newStaff", with(staffDoc, {{"companyId", "admB"}}), false},
        {"admA", Access::Create, "users/newStaff", without(staffDoc, "companyId"), false},
        {"staffA", Access::Create, "users/newStaff", staffDoc, false},
        {"passiveAdm", Access::Create, "users/newStaff", with(staffDoc, {{"companyId", "passiveAdm"}}), false},
        {"admB", Access::Create, "users/newStaff", staffDoc, false},
        // Switching members on and off, nothing else.
        {"admA", Access::Update, "users/staffA", with(staffA, {{"isActive", false}}), true},
        {"admA", Access::Update, "users/inactA", with(stored("users/inactA"), {{"isActive", true}}), true},
        {"admA2", Access::Update, "users/admA", with(stored("users/admA"), {{"isActive", false}}), true},
        {"admA", Access::Update, "users/staffA", with(staffA, {{"isActive", "false"}}), false},
        {"admA", Access::Update, "users/staffA", with(staffA, {{"role", "admin"}}), false},
        {"admA", Access::Update, "users/staffA", with(staffA, {{"isActive", false}, {"email", "x@y"}}), false},
        {"admA", Access::Update, "users/staffA", with(staffA, {{"companyId", "admB"}}), false},
        {"admA", Access::Update, "users/staffB", with(stored("users/staffB"), {{"isActive", false}}), false},
        {"admA", Access::Update, "users/ownerInA", with(stored("users/ownerInA"), {{"isActive", false}}), false},
        {"staffA", Access::Update, "users/persA", with(stored("users/persA"), {{"isActive", false}}), false},
        {"passiveAdm", Access::Update, "users/passiveAdm", with(stored("users/passiveAdm"), {{"isActive", true}}),
         false},
        // Staff removal and account deletion.
        {"admA", Access::Delete, "users/staffA", std::nullopt, true},
        {"admA", Access::Delete, "users/inactA", std::nullopt, true},
        {"admA2", Access::Delete, "users/admA", std::nullopt, true},
        {"admA", Access::Delete, "users/staffB", std::nullopt, false},
        {"admA", Access::Delete, "users/ownerInA", std::nullopt, false},
        {"staffA", Access::Delete, "users/persA", std::nullopt, false},
        {"inactA", Access::Delete, "users/staffA", std::nullopt, false},
    });
}

// ---- users: the platform owner ---------------------------------------------------------

TEST_F(AccessRulesTest, PlatformOwnerManagesAccountsButMakesNoOwners)
{
    const QVariantMap pendA = stored("users/pendA");
    // A company made by the owner and not by a registration: active, with the registration mark
    // already false. Its companyId equals the id in the path, users/gama.
    const QVariantMap created{{"email", "ceo@gama.test"},
                              {"role", "admin"},
                              {"companyId", "gama"},
                              {"companyName", "Gama"},
                              {"isActive", true},
                              {"isNewRegistration", false},
                              {"createdAt", "2024-05-01T08:00:00.000"}};
    // Changes four fields of the pending document in one write and leaves companyId at pendA, so
    // the approved account administers the company named by its own id.
    const QVariantMap approval =
        with(pendA, {{"role", "admin"}, {"isActive", true}, {"isNewRegistration", false}, {"companyName", "Delta"}});
    std::vector<Case> cases;
    // Repeats the table for each spelling of the role, so a spelling that is recognised for
    // reading but not for managing accounts would show up. The failure message names the caller,
    // which tells the spellings apart.
    for (const char* owner : {"owner", "owner2", "owner3", "owner4"}) {
        cases.push_back({owner, Access::Update, "users/pendA", approval, true});
        cases.push_back(
            {owner, Access::Update, "users/staffA", with(stored("users/staffA"), {{"role", "admin"}}), true});
        // Switches off a whole company through its administrator, whose document has no companyId.
        // The owner's right does not depend on that field.
        cases.push_back({owner, Access::Update, "users/admB", with(stored("users/admB"), {{"isActive", false}}), true});
        cases.push_back({owner, Access::Create, "users/gama", created, true});
        cases.push_back({owner, Access::Delete, "users/pendA", std::nullopt, true});
        cases.push_back({owner, Access::Delete, "users/staffB", std::nullopt, true});
        // Owners are made by the operator only, and leave each other alone.
        cases.push_back(
            {owner, Access::Update, "users/staffA", with(stored("users/staffA"), {{"role", "super"}}), false});
        // Takes the accepted document and changes only the role, so the refusal is due to the role
        // that would make a new owner. The spelling differs from the "super" tried on the update
        // above, to cover both.
        cases.push_back({owner, Access::Create, "users/gama", with(created, {{"role", "super_admin"}}), false});
        cases.push_back(
            {owner, Access::Update, "users/ownerOff", with(stored("users/ownerOff"), {{"isActive", true}}), false});
        // The target holds an owner's role and a company id. The role decides: it is protected
        // although the owner may delete ordinary members such as staffB.
        cases.push_back({owner, Access::Delete, "users/ownerInA", std::nullopt, false});
    }
    // The owner's own session and version stamp.
    cases.push_back(
        {"owner", Access::Update, "users/owner", with(stored("users/owner"), {{"activeSession", "s"}}), true});
    // A switched-off owner is no owner.
    cases.push_back({"ownerOff", Access::Update, "users/pendA", approval, false});
    // Repeats with ownerOff what the loop allows the active owners, using the same documents, so
    // the activation is the only reason for the other result.
    cases.push_back({"ownerOff", Access::Delete, "users/pendA", std::nullopt, false});
    cases.push_back({"ownerOff", Access::Create, "users/gama", created, false});
    expectAll(cases);
}

// ---- file storage ------------------------------------------------------------------------

TEST_F(AccessRulesTest, ReturnPhotosStayInTheirCompany)
{
    const struct {
        const char* caller;
        // True asks to store a file and false to read one; storage has just these two kinds of
        // request here.
        bool write;
        // The second part of the path is the company's id and is compared with the caller's
        // company. Further folders below it are accepted, as in "x/y.jpg", but a path that ends at
        // the company, "iade_fotolari/admA", names no file and is refused.
        const char* path;
        bool allowed;
    } cases[] = {
        {"staffA", true, "iade_fotolari/admA/1700000000000.jpg", true},
        {"admA2", true, "iade_fotolari/admA/x/y.jpg", true},
        {"staffA", true, "iade_fotolari/admB/1.jpg", false},
        {"staffA", true, "iade_fotolari/admA", false},
        {"staffA", true, "other/admA/1.jpg", false},
        {"inactA", true, "iade_fotolari/admA/1.jpg", false},
        {"pendA", true, "iade_fotolari/pendA/1.jpg", false},
        {"owner", true, "iade_fotolari/owner/1.jpg", false},
        {"", true, "iade_fotolari/admA/1.jpg", false},
        {"staffA", false, "iade_fotolari/admA/1.jpg", true},
        {"admB", false, "iade_fotolari/admA/1.jpg", false},
        {"staffA", false, "elsewhere/admA/1.jpg", false},
        {"owner", false, "iade_fotolari/admB/1.jpg", true},
        {"owner3", false, "elsewhere/x", true},
        {"ownerOff", false, "iade_fotolari/admB/1.jpg", false},
        {"", false, "iade_fotolari/admA/1.jpg", false},
    };
    // Owners read any path, even outside the photo folder, yet may not write, not even beneath
    // their own id. Members read and write in the one folder of their company while they are
    // active, and company B's administrator is kept out of company A's folder.
    for (const auto& c : cases) {
        const QString caller = c.caller;
        const cloud::StorageRequest request{
            {caller, caller.isEmpty() ? QString() : caller + "@mail.test"}, c.write, c.path};
        // Storage rules are asked through their own function but use the same world of user
        // documents, so the roles and activation states mean the same as for the database. The
        // number of lookups is not limited here as it is in decide().
        const bool allowed = cloud::isStorageAllowed(request, [&](const QString& path) -> std::optional<QVariantMap> {
            if (!world_.contains(path)) return std::nullopt;
            return world_.value(path);
        });
        EXPECT_EQ(allowed, c.allowed) << c.caller << (c.write ? " writes " : " reads ") << c.path;
    }
}

// ---- requests the store may send in odd shapes ---------------------------------------------

TEST_F(AccessRulesTest, MalformedRequestsAreRefused)
{
    // The first row supplies an empty map as the earlier document, so the refusal cannot be put
    // down to a missing one; what is wrong is the empty id. The second has an empty collection
    // with a document that would suit admA's company. The last two are writes admA could otherwise
    // make, with a null pointer where the resulting document should be, so the rules have to check
    // it before reading any field.
    expectAll({
        {"admA", Access::Get, "users/", std::nullopt, false, QVariantMap{}},
        {"admA", Access::Create, "/x", QVariantMap{{"uid", "admA"}}, false},
        // A write without the resulting document.
        {"admA", Access::Update, "urunler/pA", std::nullopt, false},
        {"admA", Access::Create, "urunler/x", std::nullopt, false},
    });
}

} // namespace
