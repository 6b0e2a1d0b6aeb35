// The access rules as an app meets them: every request goes through the
// database or storage client, the channel and the plug-in, signed in as one
// account. Two tables: the rules (role x operation x own or other company),
// and the queries of the app and of its screens still to come, each allowed
// for the role that makes it, beside foreign and unconstrained queries,
// which are refused whether or not anything would match.
#include <functional>
#include <gtest/gtest.h>

#include "app/core/cloud_app.h"
#include "app/core/cloud_auth.h"
#include "app/core/cloud_database.h"
#include "app/core/cloud_storage.h"
#include "cloud/document_store.h"
#include "cloud/file_storage.h"
#include "support/cloud_harness.h"
#include "support/company_fixture.h"

using namespace testing_support;

namespace {

using Request = std::function<QCoro::Task<void>()>;

// One line of a rules table. The request is kept as a function rather than a running task, because
// outcome() has to change the signed-in account first and only then start the operation. The what
// text is printed when the row fails, so it should identify the row by itself.
struct Row {
    const char* what;
    QString actor; // e-mail; empty: signed out
    Request request;
    // Compared as text with what outcome() returns, so a refusal must match the exact code:
    // "permission-denied" for a signed-in account without the right, "unauthenticated" for the
    // signed-out download.
    const char* expected; // "ok" or the error code
};

// These two fetch the database instance on each call instead of keeping a reference, so nothing
// obtained under one test's harness is carried over into the next.
CollectionReference col(const QString& name) { return CloudDatabase::instance().collection(name); }
DocumentReference ref(const QString& path) { return CloudDatabase::instance().doc(path); }

// The parameters of these small coroutines are taken by value on purpose. A coroutine copies them
// into its own frame, while a reference to a temporary such as "users/" + pending.uid would dangle
// once the task suspends and the calling lambda has returned.
QCoro::Task<void> read(QString path) { co_await ref(path).get(); }
QCoro::Task<void> update(QString path, QVariantMap data) { co_await ref(path).update(data); }
// Writes the whole document at the path. The tables use it both for creating an account's document
// and for trying to write over an existing one, so what a row tests depends on whether an earlier
// row left a document there.
QCoro::Task<void> set(QString path, QVariantMap data) { co_await ref(path).set(data); }
QCoro::Task<void> remove(QString path) { co_await ref(path).remove(); }
QCoro::Task<void> add(QString collection, QVariantMap data) { co_await col(collection).add(data); }
// The content is a few placeholder bytes. What the rows vary is the path and the account, while
// the declared type stays image/jpeg throughout.
QCoro::Task<void> upload(QString path) { co_await CloudStorage::instance().putData(path, "jpeg", "image/jpeg"); }
// Asks for the file's address and fetches no content, so the verdict on a download row is the
// verdict on obtaining that address.
QCoro::Task<void> download(QString path) { co_await CloudStorage::instance().downloadUrl(path); }
// A staff scan's raise of its own line beside a rename of the product, which
// staff may not make: the batch goes whole or not at all.
QCoro::Task<void> raiseAndRename()
{
    // The first write is one that staff may make alone, as an earlier row of ProductsAndLines
    // shows. If the batch were applied in part, the quantity of lStaff would end at 4 instead of 3
    // and the closing check of that test would catch it.
    WriteBatch batch = CloudDatabase::instance().batch();
    batch.update(ref("islemler/lStaff"), {{"miktar", FieldValue::increment(1)}});
    // The refused half: staff may change stok on this product but not ad. The new name differs
    // from the one the administrator gives in the same test, so a leaked write would show in the
    // final check on pA.
    batch.update(ref("urunler/pA"), {{"ad", "Somun"}});
    co_await batch.commit();
}

// A query read and counted: both must be allowed.
QCoro::Task<void> list(Query q)
{
    // A refusal here ends the coroutine by exception, so the count is not attempted and the code
    // reported is that of the read. An "ok" therefore means that the read and the count both
    // passed.
    co_await q.get();
    co_await q.count();
}

// Fixture with two companies, a and b, each identified by the uid of its administrator, plus
// accounts that belong to neither. SetUp() creates the accounts through the client and seeds the
// data as the server. The tests then hand tables to expectAll(), which passes each row to
// outcome(), and finally look at the server's copy through stored() to see that refused writes
// left no trace.
class RulesThroughChannels : public ::testing::Test {
protected:
    // The order matters: the app must exist before accounts can be made, and the accounts must
    // exist before the seed data, which embeds their uids. A failed ASSERT here is fatal, and the
    // test framework then skips the test body, so the tables do not run on a half-built world.
    void SetUp() override
    {
        ASSERT_TRUE(cloud.initializeDefaultApp().ok);
        admin = signUpMember(cloud, "admin@a.co", "admin");
        // Passing the administrator's uid puts the account into that company. The inactive account
        // below belongs to the same company but is switched off, so the pair shows what activity
        // alone decides.
        staff = signUpMember(cloud, "staff@a.co", "staff", admin.uid);
        inactive = signUpMember(cloud, "off@a.co", "personel", admin.uid, false);
        pending = signUpMember(cloud, "new@c.co", "pending");
        // Begins as an ordinary pending account. It becomes the refused one only when a row of
        // NotificationsUsersAndLogs lets the owner delete its users document.
        rejected = signUpMember(cloud, "rej@c.co", "pending");
        otherAdmin = signUpMember(cloud, "admin@b.co", "admin");
        owner = signUpMember(cloud, "owner@k.co", "superadmin");
        // An account without any users document yet (about to register).
        const auto created = run(CloudAuth::instance().createUserWithEmailAndPassword("fresh@d.co", "secret123"));
        // Checked before the value is dereferenced on the next line.
        ASSERT_TRUE(created.ok());
        fresh = created.value->uid;
        // Must name the account that is signed in when SetUp() ends. outcome() skips the sign-in
        // when the actor equals current, so a wrong value here would run the first rows under
        // another account.
        current = "fresh@d.co";

        const QString a = admin.uid, b = otherAdmin.uid;
        // pA is the product that gets changed, pDel the one that gets deleted, so the rows about
        // one do not disturb the other. Both belong to company a and carry the same barcode.
        for (const char* id : {"pA", "pDel"}) serverSet(cloud, QString("urunler/") + id, product(a, "869", "Genel", 5));
        // The category is what marks a placeholder left by a scan of an unknown barcode. Staff may
        // delete this product, whereas pDel, with an ordinary category, is refused to them.
        serverSet(cloud, "urunler/pU", product(a, "870", "Tanımsız", 1));
        // Shares barcode 869 with company a's products, so a query for it in company b really has
        // something to find. The stock of 7 is checked again after the refused write attempts.
        serverSet(cloud, "urunler/pB", product(b, "869", "Genel", 7));
        for (const char* id : {"lStaff", "lStaffDel"})
            serverSet(cloud, QString("islemler/") + id, line(a, "staff@a.co"));
        // Same company as the staff lines but another recorder, which separates the rule about the
        // recorder from the rule about the company.
        serverSet(cloud, "islemler/lAdmin", line(a, "admin@a.co"));
        serverSet(cloud, "islemler/lB", line(b, "admin@b.co"));
        // Addressed to the staff member and not to the administrator, so marking it read can be
        // tried by the recipient and by someone else of the same company.
        serverSet(cloud, "notifications/nStaff", {{"toUid", staff.uid}, {"isRead", false}, {"title", "x"}});
        serverSet(cloud, "logs/gA", {{"uid", a}, {"islem", "Barkod Okutma"}, {"zaman", "2026-01-02T10:00:00.000"}});
        // The only seeded entry of another company's log. The administrator of company a is
        // refused its deletion first, then the owner deletes it, so those two rows must stay in
        // that order.
        serverSet(cloud, "logs/gB", {{"uid", b}, {"islem", "Barkod Okutma"}, {"zaman", "2020-01-02T10:00:00.000"}});
        serverSet(cloud, "evraklar/eA", {{"uid", a}, {"evrak", "E1"}, {"sonTarih", "2026-01-02T10:00:00.000"}});
        // Already completed, so a client that could set it back to pending would be restarting
        // finished work. A row in StorageAndRebuildRequests tries exactly that.
        serverSet(cloud, "migration_requests/mA", {{"companyId", a}, {"status", "completed"}});
        serverSet(cloud, "app_config/version_control", {{"min_version", "1.0.0"}});
        cloud::FileStorage& files = storage();
        // Put straight into the server's storage, without going through the client. The download
        // rows thus have a file to ask for that does not depend on an upload row having succeeded.
        files.putData("iade_fotolari/" + a + "/1.jpg", "a", "image/jpeg");
        files.putData("iade_fotolari/" + b + "/1.jpg", "b", "image/jpeg");
    }

    // Returns the store behind the default app, owned by the harness state. The reference must not
    // outlive the cloud member.
    cloud::FileStorage& storage() { return cloud.state()->cloudFor(CloudApp::kDefaultApp)->storage(); }

    // The uid field holds the company, that is the administrator's uid, not the uid of whoever
    // adds the product. The rules compare it with the company of the signed-in account.
    static QVariantMap product(const QString& uid, const QString& kod, const QString& kat, qint64 stok)
    {
        return {{"uid", uid}, {"kod", kod}, {"ad", "Vida"}, {"kat", kat}, {"stok", stok}};
    }
    // Here uid is again the company, while kaydeden holds the e-mail of the member who recorded
    // the line. Staff rights to write depend on both. The quantity starts at 1, which the final
    // checks count from.
    static QVariantMap line(const QString& uid, const QString& recorder)
    {
        return {{"uid", uid},
                {"kaydeden", recorder},
                {"barkod", "869"},
                {"evrak", "E1"},
                {"islem", "type_purchase"},
                {"miktar", 1},
                {"tarih", "2026-01-02T10:00:00.000"},
                {"depo", "MERKEZ"}};
    }
    // Builds a notice that is valid in shape: unread and stamped by the server. Rows then change
    // one thing at a time, such as recipient, type or sender. The sender matters for
    // "new_registration", where it has to be the e-mail of the signed-in account.
    static QVariantMap notice(const QString& to, const QString& type, const QString& from = QString())
    {
        return {{"toUid", to},
                {"type", type},
                {"title", "t"},
                {"message", "m"},
                {"fromEmail", from},
                {"isRead", false},
                {"createdAt", FieldValue::serverTimestamp()}};
    }

    // Signs in as the account (or out, for an empty e-mail) and runs the request.
    QString outcome(const QString& email, const Request& request)
    {
        // Consecutive rows of one actor share a sign-in. This holds only while nothing else
        // changes the session, so a request that signs in or out by itself would leave current out
        // of step.
        if (email != current) {
            if (email.isEmpty()) {
                EXPECT_TRUE(run(CloudAuth::instance().signOut()).ok());
            } else {
                // All accounts share one password, so a new account in the fixture has to be
                // created with the same one to be usable as an actor.
                const auto in = run(CloudAuth::instance().signInWithEmailAndPassword(email, "secret123"));
                EXPECT_TRUE(in.ok()) << email.toStdString() << ": " << in.code().toStdString();
            }
            current = email;
        }
        // The request is invoked here, after the account change, because invoking it is what
        // starts the task. Both endings become one string, which lets a table state success and
        // refusal in the same column.
        const auto out = run(request());
        return out.ok() ? QStringLiteral("ok") : out.code();
    }

    void expectAll(const std::vector<Row>& rows)
    {
        // Rows run in table order on the same data and may build on each other: a deletion, for
        // example, has to follow the refused attempts on the same document. EXPECT lets the
        // remaining rows run after a failure, though later failures may then be consequences of
        // the first.
        for (const Row& r : rows) EXPECT_EQ(outcome(r.actor, r.request), r.expected) << r.what;
    }

    // Reads as the server, so the check does not depend on who is signed in or on what that
    // account may read.
    QVariantMap stored(const QString& path) { return serverStore(cloud).get(path, cloud::Actor::server()).data; }

    // Inside the class this member has the same name as the cloud namespace. Both remain usable,
    // because a name in front of :: is looked up among namespaces and types only, so cloud::Actor
    // still means the namespace.
    CloudHarness cloud;
    UserRecord admin, staff, inactive, pending, rejected, otherAdmin, owner;
    // The uid of the account that has no users document. There is no UserRecord for it, since that
    // document is what its registration row creates.
    QString fresh;
    // E-mail of the signed-in account, empty when signed out. Written by SetUp() and outcome()
    // only.
    QString current;
};

// Covers who may write products and lines. The rows come in pairs that differ in one respect, such
// as the role, the company or the recorder, so that a wrong verdict points at one condition.
TEST_F(RulesThroughChannels, ProductsAndLines)
{
    const QString a = admin.uid, b = otherAdmin.uid;
    // Increments rather than fixed values, so each accepted write leaves a countable trace: two
    // accepted raises of a line that starts at 1 must give 3.
    const QVariantMap stockUp{{"stok", FieldValue::increment(1)}};
    const QVariantMap lineUp{{"miktar", FieldValue::increment(1)}};
    expectAll({
        // Products: administrators define them; staff add them and move their stock.
        {"admin adds a product", "admin@a.co", [=, this] { return add("urunler", product(a, "1", "Genel", 0)); }, "ok"},
        {"admin adds one to another company", "admin@a.co",
         [=, this] { return add("urunler", product(b, "1", "G", 0)); }, "permission-denied"},
        {"staff add a product", "staff@a.co", [=, this] { return add("urunler", product(a, "2", "Genel", 0)); }, "ok"},
        {"staff scan: stock moves", "staff@a.co", [=, this] { return update("urunler/pA", stockUp); }, "ok"},
        {"staff rename a product", "staff@a.co",
         [] {
             return update("urunler/pA", {{"ad", "Civata"}});
         },
         "permission-denied"},
        {"admin renames it", "admin@a.co",
         [] {
             // The same write that staff were refused in the row before, so the role alone makes
             // the difference.
             return update("urunler/pA", {{"ad", "Civata"}});
         },
         "ok"},
        {"staff remove a scan's placeholder", "staff@a.co", [] { return remove("urunler/pU"); }, "ok"},
        {"staff remove a defined product", "staff@a.co", [] { return remove("urunler/pDel"); }, "permission-denied"},
        {"admin removes it", "admin@a.co", [] { return remove("urunler/pDel"); }, "ok"},
        {"staff move another company's stock", "staff@a.co", [=, this] { return update("urunler/pB", stockUp); },
         "permission-denied"},
        {"inactive member reads a product", "off@a.co", [] { return read("urunler/pA"); }, "permission-denied"},
        {"pending account reads a product", "new@c.co", [] { return read("urunler/pA"); }, "permission-denied"},
        {"owner reads any company's product", "owner@k.co", [] { return read("urunler/pB"); }, "ok"},
        {"owner writes one", "owner@k.co", [=, this] { return update("urunler/pB", stockUp); }, "permission-denied"},
        // Lines: staff write only the lines they recorded.
        {"staff raise their own line", "staff@a.co", [=, this] { return update("islemler/lStaff", lineUp); }, "ok"},
        {"staff raise the admin's line", "staff@a.co", [=, this] { return update("islemler/lAdmin", lineUp); },
         "permission-denied"},
        {"admin raises a staff line", "admin@a.co", [=, this] { return update("islemler/lStaff", lineUp); }, "ok"},
        {"staff scan a new line", "staff@a.co", [=, this] { return add("islemler", line(a, "staff@a.co")); }, "ok"},
        {"staff replay another member's scan", "staff@a.co",
         [=, this] { return add("islemler", line(a, "admin@a.co")); }, "permission-denied"},
        {"staff remove their own line", "staff@a.co", [] { return remove("islemler/lStaffDel"); }, "ok"},
        {"staff remove the admin's line", "staff@a.co", [] { return remove("islemler/lAdmin"); }, "permission-denied"},
        {"admin removes another company's line", "admin@a.co", [] { return remove("islemler/lB"); },
         "permission-denied"},
        {"admin reads another company's line", "admin@a.co", [] { return read("islemler/lB"); }, "permission-denied"},
        {"a batch with one refused write", "staff@a.co", [] { return raiseAndRename(); }, "permission-denied"},
    });
    // Nothing refused above changed anything.
    EXPECT_EQ(stored("urunler/pB").value("stok").toLongLong(), 7);
    // This line met both a refused raise and a refused deletion, and must still hold its seeded
    // quantity.
    EXPECT_EQ(stored("islemler/lAdmin").value("miktar").toLongLong(), 1);
    // Starting from 1, the staff member's raise gives 2 and the administrator's gives 3. The
    // refused batch would have made it 4.
    EXPECT_EQ(stored("islemler/lStaff").value("miktar").toLongLong(), 3) << "raised twice, not by the refused batch";
    // Shows two things at once: the administrator's rename arrived, and neither the refused
    // batch's "Somun" nor the seeded "Vida" is there.
    EXPECT_EQ(stored("urunler/pA").value("ad"), "Civata");
    EXPECT_TRUE(serverStore(cloud).get("islemler/lB", cloud::Actor::server()).exists);
}

// Follows accounts through registration, approval and refusal, so the order of the rows carries
// meaning: each step finds the users documents as the earlier steps left them.
TEST_F(RulesThroughChannels, NotificationsUsersAndLogs)
{
    const QString a = admin.uid, b = otherAdmin.uid;
    // The document of a company registering itself: an active administrator whose companyId is its
    // own uid. It is accepted for an account without history, and refused for one whose document
    // exists or whose registration was refused before.
    const auto registration = [](const QString& uid, const QString& email) {
        return QVariantMap{{"email", email},
                           {"role", "admin"},
                           {"companyId", uid},
                           {"isActive", true},
                           {"isNewRegistration", true},
                           {"emailVerified", false},
                           {"createdAt", "2026-01-02T10:00:00.000"},
                           {"companyName", "Yeni Şirket"},
                           {"lastLoginTime", FieldValue::serverTimestamp()}};
    };
    // What a refused account may still write about itself: role pending and not active. Compared
    // with registration(), it grants nothing until the owner approves.
    const QVariantMap pendingDoc{{"email", "rej@c.co"}, {"role", "pending"},         {"companyId", rejected.uid},
                                 {"isActive", false},   {"isNewRegistration", true}, {"companyName", "Yeni Şirket"}};
    const QVariantMap staffDoc{{"email", "n@a.co"}, {"role", "staff"}, {"companyId", a}, {"isActive", true}};
    expectAll({
        // Notifications along the system's own roads.
        {"member alerts its administrator", "staff@a.co",
         [=, this] { return add("notifications", notice(a, "low_stock")); }, "ok"},
        {"member alerts another company", "staff@a.co",
         [=, this] { return add("notifications", notice(b, "low_stock")); }, "permission-denied"},
        {"member forges an approval", "staff@a.co",
         [=, this] { return add("notifications", notice(pending.uid, "account_approved")); }, "permission-denied"},
        {"admin reports to itself", "admin@a.co", [=, this] { return add("notifications", notice(a, "daily_report")); },
         "ok"},
        {"admin reports to its staff", "admin@a.co",
         [=, this] { return add("notifications", notice(staff.uid, "daily_report")); }, "permission-denied"},
        {"owner approves", "owner@k.co",
         [=, this] { return add("notifications", notice(pending.uid, "account_approved")); }, "ok"},
        {"an unread notice written read", "owner@k.co",
         [=, this] {
             // Starts from the notice the owner was just allowed to send and flips one field, so
             // the refusal can only come from the read flag.
             QVariantMap n = notice(pending.uid, "account_approved");
             n.insert("isRead", true);
             return add("notifications", n);
         },
         "permission-denied"},
        {"recipient marks read", "staff@a.co",
         [] {
             return update("notifications/nStaff", {{"isRead", true}});
         },
         "ok"},
        {"someone else marks it", "admin@a.co",
         [] {
             // The same change the recipient was allowed to make. Being the administrator of the
             // recipient's company is not enough.
             return update("notifications/nStaff", {{"isRead", true}});
         },
         "permission-denied"},
        // Registration, approval, refusal: no account approves itself.
        {"a new account registers", "fresh@d.co",
         [=, this] { return set("users/" + fresh, registration(fresh, "fresh@d.co")); }, "ok"},
        {"and tells the owner", "fresh@d.co",
         [=, this] { return add("notifications", notice(owner.uid, "new_registration", "fresh@d.co")); }, "ok"},
        {"in someone else's name", "fresh@d.co",
         [=, this] { return add("notifications", notice(owner.uid, "new_registration", "x@y.co")); },
         "permission-denied"},
        {"pending account makes itself admin", "new@c.co",
         [=, this] {
             // Must run while the account is still pending. The approval further down makes the
             // same change of role and activity as the owner, after which this row would no longer
             // test self-promotion.
             return update("users/" + pending.uid, {{"role", "admin"}, {"isActive", true}});
         },
         "permission-denied"},
        {"pending account registers over its document", "new@c.co",
         [=, this] { return set("users/" + pending.uid, registration(pending.uid, "new@c.co")); }, "permission-denied"},
        {"pending account removes its document", "new@c.co", [=, this] { return remove("users/" + pending.uid); },
         "permission-denied"},
        {"owner refuses a registration", "owner@k.co", [=, this] { return remove("users/" + rejected.uid); }, "ok"},
        {"refused account registers afresh", "rej@c.co",
         [=, this] { return set("users/" + rejected.uid, registration(rejected.uid, "rej@c.co")); },
         "permission-denied"},
        {"refused account waits again", "rej@c.co", [=, this] { return set("users/" + rejected.uid, pendingDoc); },
         "ok"},
        {"owner approves a registration", "owner@k.co",
         [=, this] {
             return update("users/" + pending.uid,
                           {{"role", "admin"}, {"isActive", true}, {"isNewRegistration", false}});
         },
         "ok"},
        {"admin adds a staff member", "admin@a.co", [=, this] { return set("users/newStaff", staffDoc); }, "ok"},
        {"admin adds one to another company", "admin@a.co",
         [=, this] {
             // A copy with another company, written to a path of its own. Using newStaff again
             // would be a write over the document that the row before created, not a creation.
             QVariantMap doc = staffDoc;
             doc.insert("companyId", b);
             return set("users/newStaff2", doc);
         },
         "permission-denied"},
        {"staff raise their own role", "staff@a.co",
         [=, this] {
             return update("users/" + staff.uid, {{"role", "admin"}});
         },
         "permission-denied"},
        {"admin reads a member of the company", "admin@a.co", [=, this] { return read("users/" + staff.uid); }, "ok"},
        {"other admin reads a foreign member", "admin@b.co", [=, this] { return read("users/" + staff.uid); },
         "permission-denied"},
        // The activity log.
        {"member logs a scan", "staff@a.co",
         [=, this] {
             return add("logs", {{"uid", a}, {"islem", "Barkod Okutma"}});
         },
         "ok"},
        {"member logs into another company", "staff@a.co",
         [=, this] {
             return add("logs", {{"uid", b}, {"islem", "Barkod Okutma"}});
         },
         "permission-denied"},
        {"admin reads the company's log", "admin@a.co", [] { return read("logs/gA"); }, "ok"},
        {"staff read it", "staff@a.co", [] { return read("logs/gA"); }, "permission-denied"},
        {"admin rewrites an entry", "admin@a.co",
         [] {
             // Even the administrator, who may read the log of the company, cannot alter an entry.
             return update("logs/gA", {{"islem", "x"}});
         },
         "permission-denied"},
        {"admin clears another company's entry", "admin@a.co", [] { return remove("logs/gB"); }, "permission-denied"},
        {"owner cleans the log", "owner@k.co", [] { return remove("logs/gB"); }, "ok"},
    });
    EXPECT_EQ(stored("users/" + staff.uid).value("role"), "staff");
    // The owner deleted this document, the attempt to return as an administrator was refused, and
    // the pending document was then accepted. The role shows that the last of these is what
    // remains.
    EXPECT_EQ(stored("users/" + rejected.uid).value("role"), "pending");
}

// Storage paths carry the company in their second part, so the rules judge an upload by folder
// name, company and account. Rebuild requests are judged by the fields of the document instead.
TEST_F(RulesThroughChannels, StorageAndRebuildRequests)
{
    const QString a = admin.uid, b = otherAdmin.uid;
    const auto request = [=, this](const QString& company, const QString& by, const QString& status) {
        return QVariantMap{{"companyId", company},
                           {"requestedBy", by},
                           {"status", status},
                           {"createdAt", FieldValue::serverTimestamp()}};
    };
    expectAll({
        {"member uploads a return photo", "staff@a.co", [=, this] { return upload("iade_fotolari/" + a + "/2.jpg"); },
         "ok"},
        {"member uploads into another company", "staff@a.co",
         [=, this] { return upload("iade_fotolari/" + b + "/2.jpg"); }, "permission-denied"},
        {"member uploads elsewhere", "staff@a.co", [=, this] { return upload("elsewhere/" + a + "/2.jpg"); },
         "permission-denied"},
        {"pending account uploads", "new@c.co", [=, this] { return upload("iade_fotolari/" + pending.uid + "/1.jpg"); },
         "permission-denied"},
        {"member reads the company's photo", "staff@a.co",
         [=, this] { return download("iade_fotolari/" + a + "/1.jpg"); }, "ok"},
        {"other company reads it", "admin@b.co", [=, this] { return download("iade_fotolari/" + a + "/1.jpg"); },
         "permission-denied"},
        {"owner reads any photo", "owner@k.co", [=, this] { return download("iade_fotolari/" + b + "/1.jpg"); }, "ok"},
        {"signed out", "", [=, this] { return download("iade_fotolari/" + a + "/1.jpg"); }, "unauthenticated"},
        // Summary rebuild requests: pending, in the administrator's own name.
        {"admin asks for a rebuild", "admin@a.co",
         [=, this] { return add("migration_requests", request(a, "admin@a.co", "pending")); }, "ok"},
        {"asked as already running", "admin@a.co",
         [=, this] { return add("migration_requests", request(a, "admin@a.co", "running")); }, "permission-denied"},
        {"asked in someone else's name", "admin@a.co",
         [=, this] { return add("migration_requests", request(a, "staff@a.co", "pending")); }, "permission-denied"},
        {"staff ask", "staff@a.co",
         [=, this] { return add("migration_requests", request(a, "staff@a.co", "pending")); }, "permission-denied"},
        {"for another company", "admin@b.co",
         [=, this] { return add("migration_requests", request(a, "admin@b.co", "pending")); }, "permission-denied"},
        {"member follows a request", "staff@a.co", [] { return read("migration_requests/mA"); }, "ok"},
        {"other company follows it", "admin@b.co", [] { return read("migration_requests/mA"); }, "permission-denied"},
        {"admin moves a request on", "admin@a.co",
         [] {
             return update("migration_requests/mA", {{"status", "pending"}});
         },
         "permission-denied"},
    });
    // Asks for the file of the refused upload, not for 1.jpg, which SetUp() had put into the same
    // folder.
    EXPECT_FALSE(storage().metadata("iade_fotolari/" + b + "/2.jpg").has_value());
}

// Every query of the app and of the screens still to come, as the role that
// makes it asks; and what a prying client might ask instead.
TEST_F(RulesThroughChannels, QueriesAreJudgedByTheirFilters)
{
    const QString a = admin.uid, b = otherAdmin.uid;
    const auto q = [](const QString& collection) { return col(collection); };
    // The company filter that makes a member's query on lines acceptable. Cases add further
    // filters to it, which can only narrow the result.
    const auto lines = [=, this] { return q("islemler").where("uid", "==", a); };
    // U+F8FF sorts after the characters of ordinary barcodes, so the range from "869" up to this
    // value covers the codes that begin with 869. "8690" lies inside, while "870" is already
    // greater at its second character.
    const QString end = QString("869") + QChar(0xF8FF);
    const QVariantList owners{"superadmin", "super", "super_admin"};
    // Like Row, but it holds a builder for a query instead of a request, since each case is run
    // through the same list() coroutine.
    struct Case {
        const char* what;
        QString actor;
        std::function<Query()> query;
        const char* expected;
    };
    const std::vector<Case> cases{
        // Frame: profile and company name, notifications, registrations.
        {"company name of staff", "staff@a.co",
         [=, this] { return q("users").where("companyId", "==", a).where("role", "==", "admin").limit(1); }, "ok"},
        {"company name of inactive staff", "off@a.co",
         [=, this] { return q("users").where("companyId", "==", a).where("role", "==", "admin").limit(1); }, "ok"},
        {"the owner, for a registration notice", "fresh@d.co",
         [=, this] { return q("users").where("role", "in", owners).limit(1); }, "ok"},
        {"unread notifications", "new@c.co",
         [=, this] {
             // A pending account may follow its own notifications, although it is refused the
             // products, even those under its own uid.
             return q("notifications").where("toUid", "==", pending.uid).where("isRead", "==", false).limit(100);
         },
         "ok"},
        {"the notifications dialog", "staff@a.co",
         [=, this] { return q("notifications").where("toUid", "==", staff.uid).orderBy("createdAt", true).limit(50); },
         "ok"},
        {"mark all read, delete all", "staff@a.co",
         [=, this] { return q("notifications").where("toUid", "==", staff.uid); }, "ok"},
        {"new registrations", "owner@k.co",
         [=, this] {
             // Has no company filter, which is acceptable because the owner asks. Times are stored
             // as ISO text, whose alphabetical order is also the order in time, so a text
             // comparison works as a date range.
             return q("users").where("isNewRegistration", "==", true).where("createdAt", ">=", "2026-01-01T00:00:00");
         },
         "ok"},
        // Scanning.
        {"the product index", "staff@a.co", [=, this] { return q("urunler").where("uid", "==", a); }, "ok"},
        {"the line of a scan", "admin@a.co",
         [=, this] {
             return lines()
                 .where("evrak", "==", "E1")
                 .where("barkod", "==", "869")
                 .where("islem", "==", "type_purchase")
                 .limit(1);
         },
         "ok"},
        {"the line of a staff scan or a replay", "staff@a.co",
         [=, this] {
             // Differs from the administrator's query by the recorder filter. Staff may raise only
             // lines they recorded, so the scan has to find the member's own line and not a
             // colleague's line for the same barcode.
             return lines()
                 .where("evrak", "==", "E1")
                 .where("barkod", "==", "869")
                 .where("islem", "==", "type_purchase")
                 .where("kaydeden", "==", "staff@a.co")
                 .limit(1);
         },
         "ok"},
        {"the product of a scan", "staff@a.co",
         [=, this] { return q("urunler").where("uid", "==", a).where("kod", "==", "869").limit(1); }, "ok"},
        {"a transfer's shipment lines", "staff@a.co",
         [=, this] { return lines().where("evrak", "==", "E1").where("islem", "==", "type_shipment").limit(1); }, "ok"},
        {"the process screen's lines", "staff@a.co",
         [=, this] {
             return lines()
                 .where("evrak", "==", "E1")
                 .where("kaydeden", "==", "staff@a.co")
                 .where("islem", "==", "type_purchase")
                 .orderBy("tarih", true)
                 .limit(10);
         },
         "ok"},
        // Catalogue, documents and reports.
        {"the document history", "staff@a.co",
         [=, this] {
             // The seeded summary has no kaydeden field, so a correct verdict here does not rest
             // on a matching document.
             return q("evraklar")
                 .where("uid", "==", a)
                 .where("kaydeden", "==", "staff@a.co")
                 .orderBy("sonTarih", true)
                 .limit(100);
         },
         "ok"},
        {"a document's lines", "staff@a.co",
         [=, this] {
             // No recorder filter although staff ask: reading covers the lines of the whole
             // company, while writing is limited to their own.
             return lines()
                 .where("evrak", "==", "E1")
                 .where("islem", "==", "type_purchase")
                 .orderBy("tarih", true)
                 .limit(500);
         },
         "ok"},
        {"document deletion: its lines", "admin@a.co", [=, this] { return lines().where("evrak", "==", "E1"); }, "ok"},
        {"document deletion: its products", "admin@a.co",
         [=, this] {
             return q("urunler").where("uid", "==", a).where("kod", "in", QVariantList{"869", "870"});
         },
         "ok"},
        {"an export, page after page", "staff@a.co",
         [=, this] { return lines().where("kaydeden", "==", "staff@a.co").limit(1000); }, "ok"},
        {"the daily report's notices", "admin@a.co",
         [=, this] { return q("notifications").where("toUid", "==", a).where("type", "==", "daily_report"); }, "ok"},
        {"the daily report's lines", "admin@a.co",
         [=, this] { return lines().where("tarih", ">=", "2026-01-02").where("tarih", "<", "2026-01-03"); }, "ok"},
        {"a product's barcodes", "staff@a.co",
         [=, this] { return lines().where("barkod", ">=", "869").where("barkod", "<", end); }, "ok"},
        // Settings, data management and administration.
        {"stock resynchronisation, backup", "admin@a.co", [=, this] { return lines().orderBy("__name__").limit(1000); },
         "ok"},
        {"bulk deletion", "admin@a.co", [=, this] { return q("urunler").where("uid", "==", a).limit(450); }, "ok"},
        {"account deletion: the log", "admin@a.co", [=, this] { return q("logs").where("uid", "==", a).limit(450); },
         "ok"},
        {"account deletion: the staff", "admin@a.co",
         [=, this] {
             // The excluded roles keep the administrator's own document out of this deletion
             // query.
             return q("users")
                 .where("companyId", "==", a)
                 .where("role", "not-in", QVariantList{"admin", "super_admin"})
                 .limit(450);
         },
         "ok"},
        {"the staff tab", "admin@a.co", [=, this] { return q("users").where("companyId", "==", a); }, "ok"},
        {"the owner's panel", "owner@k.co", [=, this] { return q("users"); }, "ok"},
        {"a company switched on or off", "owner@k.co", [=, this] { return q("users").where("companyId", "==", b); },
         "ok"},
        {"the owner's dashboard", "owner@k.co", [=, this] { return q("users").where("role", "==", "admin"); }, "ok"},
        {"the system counters", "owner@k.co", [=, this] { return q("islemler"); }, "ok"},
        {"the log browser", "owner@k.co", [=, this] { return q("logs").orderBy("zaman", true).limit(10); }, "ok"},
        {"the log search", "owner@k.co",
         [=, this] {
             // The same prefix range as for barcodes, here on the text of the entry: "Barkod
             // Okutma" lies between "Bar" and "Bar" followed by U+F8FF. The range field is also
             // the first sort key, with the time second.
             return q("logs")
                 .where("islem", ">=", "Bar")
                 .where("islem", "<=", QString("Bar") + QChar(0xF8FF))
                 .orderBy("islem")
                 .orderBy("zaman", true)
                 .limit(10);
         },
         "ok"},
        {"the log cleanup", "owner@k.co", [=, this] { return q("logs").where("zaman", "<", "2025-01-01"); }, "ok"},
        // Prying: another company's data, or no company at all.
        {"another company's barcode (it exists)", "staff@a.co",
         [=, this] { return q("urunler").where("uid", "==", b).where("kod", "==", "869"); }, "permission-denied"},
        {"another company's barcode (it does not)", "staff@a.co",
         [=, this] { return q("urunler").where("uid", "==", b).where("kod", "==", "000"); }, "permission-denied"},
        {"a barcode in any company", "staff@a.co", [=, this] { return q("urunler").where("kod", "==", "869"); },
         "permission-denied"},
        {"own and another company", "admin@a.co",
         [=, this] {
             // One permitted value in the list does not carry the other: since b is among the
             // values, the whole query is refused instead of being cut down to company a.
             return q("islemler").where("uid", "in", QVariantList{a, b});
         },
         "permission-denied"},
        {"every line", "admin@a.co", [=, this] { return q("islemler").limit(1); }, "permission-denied"},
        {"whether an e-mail is registered (it is)", "staff@a.co",
         [=, this] { return q("users").where("email", "==", "admin@b.co"); }, "permission-denied"},
        {"whether an e-mail is registered (it is not)", "staff@a.co",
         [=, this] { return q("users").where("email", "==", "nobody@x.co"); }, "permission-denied"},
        {"another company's staff", "admin@a.co", [=, this] { return q("users").where("companyId", "==", b); },
         "permission-denied"},
        {"the company's staff, as staff", "staff@a.co", [=, this] { return q("users").where("companyId", "==", a); },
         "permission-denied"},
        {"every administrator", "admin@a.co", [=, this] { return q("users").where("role", "==", "admin"); },
         "permission-denied"},
        {"someone else's notifications", "staff@a.co", [=, this] { return q("notifications").where("toUid", "==", a); },
         "permission-denied"},
        {"the log, as staff", "staff@a.co", [=, this] { return q("logs").where("uid", "==", a); }, "permission-denied"},
        {"another company's log", "admin@a.co", [=, this] { return q("logs").where("uid", "==", b); },
         "permission-denied"},
        {"summaries of a recorder in any company", "staff@a.co",
         [=, this] { return q("evraklar").where("kaydeden", "==", "staff@a.co"); }, "permission-denied"},
        {"pending requests of every company", "admin@a.co",
         [=, this] { return q("migration_requests").where("status", "==", "pending"); }, "permission-denied"},
        {"a pending account's own company", "new@c.co",
         [=, this] { return q("urunler").where("uid", "==", pending.uid); }, "permission-denied"},
        {"the version record, listed", "", [=, this] { return q("app_config"); }, "permission-denied"},
    };
    // These cases only read, so apart from the signed-in account they leave nothing behind and can
    // be reordered or extended freely.
    for (const Case& c : cases) {
        const std::function<Query()> build = c.query;
        // The query is built inside the request, after the account change, and passed by value
        // into list(), whose frame keeps it alive across the read and the count.
        EXPECT_EQ(outcome(c.actor, [build] { return list(build()); }), c.expected) << c.what;
    }
}

// A listener reports a refusal through its error callback instead of a thrown exception, so it
// needs its own way of collecting the outcome, but the verdicts must agree with those on plain
// queries.
TEST_F(RulesThroughChannels, ListenersAreJudgedLikeTheirQueries)
{
    // Borrows outcome() for its sign-in and ignores the result of the read. The listener is opened
    // afterwards, so it is judged as the new account.
    const auto listenOutcome = [&](const QString& email, const Query& query) {
        outcome(email, [] { return read("app_config/version_control"); }); // signs in
        QString result;
        // Both callbacks write to the local result by reference. The registration is declared
        // after it and held until the function returns, so result exists for as long as the
        // registration does.
        ListenerRegistration reg = query.snapshots([&](const QuerySnapshot&) { result = "ok"; },
                                                   [&](const CloudException& e) { result = e.code(); });
        // The callbacks arrive later, so the test waits for whichever comes first. If neither
        // does, this check fails and the empty result fails the comparison in the caller as well.
        EXPECT_TRUE(waitUntil([&] { return !result.isEmpty(); }));
        return result;
    };
    // The owner's panel listens to every account; staff may not, whatever exists.
    EXPECT_EQ(listenOutcome("owner@k.co", col("users")), "ok");
    EXPECT_EQ(listenOutcome("staff@a.co", col("users")), "permission-denied");
    EXPECT_EQ(listenOutcome("staff@a.co", col("urunler").where("uid", "==", otherAdmin.uid)), "permission-denied");
    // No company has this uid, while the one in the line above has a product. Equal refusals show
    // that opening a listener does not tell the two apart.
    EXPECT_EQ(listenOutcome("staff@a.co", col("urunler").where("uid", "==", "no-such-company")), "permission-denied");
}

} // namespace
