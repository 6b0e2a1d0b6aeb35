// The owner's rights through the real channel: each of the panel's,
// dashboards' and editor's requests, made by the platform owner and by every
// other kind of caller, with two companies on the cloud. Only the owner
// passes; the company administrator's own staff switch and account deletion
// still pass for it.

#include <QCoro/QCoroTimer>

#include "app/core/cloud_app.h"
#include "app/core/cloud_database.h"
#include "owner_fixture.h"

namespace owner_testing {
namespace {

// The request's outcome without its value.
template <typename T> QCoro::Task<void> discard(QCoro::Task<T> task) { co_await std::move(task); }
// Takes the batch by value so that it lives in the coroutine's frame. The caller's local batch is
// gone as soon as its lambda returns, while the commit may still be waiting.
QCoro::Task<void> commitBatch(WriteBatch batch) { co_await batch.commit(); }

// Adds to the owner fixture what these tests need: a known set of documents, a switch of caller,
// and a listener that can be awaited like any other request.
class AccessTest : public OwnerTest {
protected:
    // Puts back the documents that the requests change or delete: companies adminA and adminB, one
    // pending user and one new registration. Without this, a request could meet what an earlier
    // one left behind.
    void reseed()
    {
        seed("users/" + owner.uid, {{"email", owner.email}, {"role", "superadmin"}, {"isActive", true}});
        seed("users/adminA",
             {{"email", "a@alfa.test"}, {"role", "admin"}, {"companyId", "adminA"}, {"isActive", true}});
        seed("users/staffA",
             {{"email", "s@alfa.test"}, {"role", "staff"}, {"companyId", "adminA"}, {"isActive", true}});
        seed("users/adminB",
             {{"email", "b@beta.test"}, {"role", "admin"}, {"companyId", "adminB"}, {"isActive", true}});
        seed("users/pend", {{"email", "p@x.test"}, {"role", "pending"}, {"companyId", "pend"}, {"isActive", false}});
        seed("users/reg", {{"email", "r@x.test"},
                           {"role", "admin"},
                           {"companyId", "reg"},
                           {"isActive", true},
                           {"isNewRegistration", true},
                           {"emailVerified", false}});
        // The log and the line belong to company B, so a caller from company A who reaches for
        // them crosses the company border.
        seed("logs/logB", {{"islem", "Giriş"}, {"uid", "adminB"}, {"zaman", "2026-01-01T00:00:00.000"}});
        seed("islemler/lineB", {{"uid", "adminB"}, {"miktar", 1}});
    }
    // Replaces the default app's current user directly in the harness state, with no sign-in. It
    // holds for every request until the next call.
    void actAs(const QString& uid, const QString& email)
    {
        harness.state()->setCurrentUser(CloudApp::kDefaultApp, cloud::Caller{uid, email});
    }
    // Turns an open-ended listener into a task that ends with the first snapshot or the first
    // error. There is no time limit here: if neither callback came, the loop would go on waiting.
    static QCoro::Task<void> listenOnce(Query query)
    {
        // The callbacks write to these locals by reference. They live in the coroutine's frame
        // across each sleep, and being declared before r they are destroyed after it.
        bool done = false;
        std::optional<CloudException> error;
        ListenerRegistration r = query.snapshots([&](const QuerySnapshot&) { done = true; },
                                                 [&](const CloudException& e) {
                                                     error = e;
                                                     // An error has to end the wait too; otherwise a
                                                     // refused listen would never return.
                                                     done = true;
                                                 });
        while (!done) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        // Thrown here and not in the callback, so that it travels through the awaited task and its
        // code reaches the caller.
        if (error) throw *error;
    }
};

// Runs twelve requests as five callers, sixty runs in all. The owner must succeed in each of its
// twelve, and the other four callers must be refused every time.
TEST_F(AccessTest, OnlyTheOwnerMakesTheOwnersRequests)
{
    CloudDatabase db = CloudDatabase::instance();
    const CollectionReference users = db.collection("users");
    using Op = std::function<QCoro::Task<void>()>;
    // Holds functions, not tasks. A QCoro task starts running when its coroutine is called, so
    // each request must be created only after actAs has chosen the caller.
    const QList<std::pair<QString, Op>> ops = {
        {"record save",
         [&] {
             return db.doc("app_config/version_control").set({{"min_version", "2.0.0"}});
         }},
        {"users listen", [&] { return listenOnce(users); }},
        {"company batch",
         [&] {
             WriteBatch b = db.batch();
             // The same kind of switch the administrator of A may use on its own staff at the end
             // of this test, but aimed at company B.
             b.update(users.doc("adminB"), {{"isActive", false}});
             return commitBatch(b);
         }},
        {"promotion",
         [&] {
             // staffA belongs to company A, yet its administrator is refused too: making someone
             // an administrator is the owner's right even inside one company. For the staff caller
             // this is an attempt to promote itself.
             return users.doc("staffA").update({{"role", "admin"}});
         }},
        {"approval",
         [&] {
             return users.doc("reg").update(
                 {{"role", "admin"}, {"isActive", true}, {"isNewRegistration", false}, {"companyName", "R"}});
         }},
        {"rejection", [&] { return users.doc("pend").remove(); }},
        {"company document",
         [&] {
             return users.doc("newco").set({{"email", "n@n.test"},
                                            {"role", "admin"},
                                            {"companyId", "newco"},
                                            {"isActive", true},
                                            {"isNewRegistration", false}});
         }},
        {"approval notice",
         [&] {
             return discard(db.collection("notifications")
                                .add({{"toUid", "reg"},
                                      {"type", "account_approved"},
                                      {"title", "t"},
                                      {"message", "m"},
                                      {"isRead", false},
                                      {"createdAt", FieldValue::serverTimestamp()}}));
         }},
        {"counts", [&] { return discard(db.collection("islemler").count()); }},
        {"log list", [&] { return discard(db.collection("logs").orderBy("zaman", true).limit(10).get()); }},
        {"cross-company log deletion", [&] { return db.doc("logs/logB").remove(); }},
        {"panel log",
         [&] {
             // The entry names the owner whoever sends it, so for the other callers it is also a
             // log line written under somebody else's uid.
             return discard(db.collection("logs").add({{"islem", "Admin Atama"},
                                                       {"detay", "x"},
                                                       {"kullanici", owner.email},
                                                       {"uid", owner.uid},
                                                       {"zaman", "2026-01-01T00:00:00.000"}}));
         }},
    };
    // The empty caller at the end stands for nobody being signed in.
    const QList<std::pair<QString, cloud::Caller>> callers = {
        {"owner", {owner.uid, owner.email}},
        {"admin of A", {"adminA", "a@alfa.test"}},
        {"staff of A", {"staffA", "s@alfa.test"}},
        {"pending", {"pend", "p@x.test"}},
        {"signed out", {}},
    };
    for (const auto& [who, caller] : callers) {
        for (const auto& [what, op] : ops) {
            // Needed before each single request: the rejection deletes users/pend, for example,
            // and the next caller must find it there again.
            reseed();
            actAs(caller.uid, caller.email);
            const auto out = run(op());
            // Switched back before the result is judged, so the next reseed starts with the owner
            // as the current user.
            actAs(owner.uid, owner.email);
            // The others must fail with exactly this code. A missing document or a malformed
            // request would also fail, but would not show that the rules refused it.
            if (who == "owner")
                EXPECT_TRUE(out.ok()) << who.toStdString() << " / " << what.toStdString() << ": "
                                      << out.code().toStdString();
            else
                EXPECT_EQ(out.code(), "permission-denied") << who.toStdString() << " / " << what.toStdString();
        }
    }
    // The administrator's own staff switch and account deletion stay.
    reseed();
    // The counterpart to the refusals above: within its own company the administrator keeps these
    // two rights. The switch comes first, because the deletion removes the document it needs.
    actAs("adminA", "a@alfa.test");
    EXPECT_TRUE(run(users.doc("staffA").update({{"isActive", false}})).ok());
    EXPECT_TRUE(run(users.doc("staffA").remove()).ok());
}

// An approval passes only if companyId is absent or equals the registration's own id, both before
// and after the update. A foreign, empty or non-text value already stored blocks it, even when the
// update leaves that field alone.
TEST_F(AccessTest, ApprovalMayNotMoveARegistrationIntoAnotherCompany)
{
    CloudDatabase db = CloudDatabase::instance();
    struct Case {
        QVariant before;
        QVariant after;
        bool allowed;
    } cases[] = {
        {QVariant(), QVariant(), true},         // absent stays absent
        {QString("reg"), QString("reg"), true}, // its own id
        {QString("adminB"), QString("adminB"), false},
        {QString(""), QString(""), false},
        {7, 7, false},
        {QString("reg"), QString("adminB"), false}, // moved in the update itself
    };
    for (const Case& c : cases) {
        QVariantMap doc{{"email", "r@x.test"}, {"role", "pending"}, {"isActive", false}};
        // An invalid QVariant means that the stored document has no companyId at all.
        if (c.before.isValid()) doc.insert("companyId", c.before);
        seed("users/reg", doc);
        QVariantMap approval{{"role", "admin"}, {"isActive", true}, {"isNewRegistration", false}, {"companyName", "R"}};
        // The field is sent only when it changes. Of the six cases only the last, "reg" to
        // "adminB", sends it; the others test what is already stored.
        if (c.after != c.before) approval.insert("companyId", c.after);
        const auto out = run(db.doc("users/reg").update(approval));
        EXPECT_EQ(out.ok(), c.allowed) << c.before.toString().toStdString() << " -> "
                                       << c.after.toString().toStdString();
    }
}

} // namespace
} // namespace owner_testing
