// The staff tab on the real local cloud, as the shell builds it: the live
// list, the switch, deletion and account creation through "Registrar".

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "admin/owner/owner_dialogs.h"
#include "admin/staff/staff_management_screen.h"
#include "admin/staff/staff_service.h"
#include "app/admin/admin_fixture.h"
#include "app/core/cloud_app.h"
#include "app/core/cloud_errors.h"
#include "app/core/status_colors.h"
#include "app/session/user_record.h"
#include "cloud/access_rules.h"
#include "frame/shell/shell_tabs.h"
#include "widgets/switch_button.h"

namespace admin_testing {
namespace {

// Signs in as an administrator whose address has capitals, so checks on a log's user lower-case
// both sides first. Apart from staffIdOf, signsInElsewhere and redMessage, the helpers go through
// tab, so a test calls openTab before card or fillAddDialog.
class StaffTest : public SignedInTest {
protected:
    StaffTest() : SignedInTest(QStringLiteral("Yonetici@Alfa.test"), QStringLiteral("admin")) {}

    // Goes through buildShellPage rather than constructing the screen, so the cast also proves
    // that ShellTab::Staff leads to this class. It returns once the first load has ended;
    // documents seeded later still arrive through the live list. The checks are EXPECT because
    // gtest's ASSERT macros need a function that returns void.
    StaffManagementScreen* openTab()
    {
        ShellPageContext context;
        context.session = &session;
        auto* page = buildShellPage(ShellTab::Staff, context);
        tab = qobject_cast<StaffManagementScreen*>(page);
        EXPECT_NE(tab, nullptr);
        show(page);
        EXPECT_TRUE(waitUntil([&] { return !tab->loading(); }));
        return tab;
    }
    // Waits up to 5000 ms and gives null when the card never comes, so use it for cards that
    // should exist. To prove that a card is absent, ask tab->cardFor directly, which costs no such
    // wait.
    StaffCard* card(const QString& id)
    {
        StaffCard* found = nullptr;
        waitUntil([&] { return (found = tab->cardFor(id)) != nullptr; }, 5000);
        return found;
    }
    // Compares the address exactly, case included, and returns an empty id when no profile has it.
    // Tests use that empty id to tell whether a profile was written.
    QString staffIdOf(const QString& email)
    {
        for (const cloud::Document& d : all("users"))
            if (d.data.value("email") == email) return d.id;
        return {};
    }
    // Types both texts exactly as given, spaces included, so any trimming seen afterwards was done
    // by the code under test. Save is left to the caller, who can put a QPointer on the dialog
    // before it closes.
    AddStaffDialog* fillAddDialog(const QString& email, const QString& password)
    {
        tab->addButton()->click();
        auto* d = dialog<AddStaffDialog>();
        EXPECT_NE(d, nullptr);
        if (!d) return nullptr;
        d->emailField()->setText(email);
        d->passwordField()->setText(password);
        return d;
    }
    // Tries the password on a separate app instance, so the administrator's sign-in on the default
    // app is not replaced. The outcome is kept before the instance is deleted, and the deletion
    // frees the name for the next call.
    bool signsInElsewhere(const QString& email, const QString& password, const QString& app = "Check")
    {
        if (!CloudApp::exists(app) && !run(CloudApp::initializeApp(app, CloudApp::options(CloudApp::kDefaultApp))).ok())
            return false;
        const bool ok = run(CloudAuth::forApp(app).signInWithEmailAndPassword(email, password)).ok();
        run(CloudApp::deleteApp(app));
        return ok;
    }
    // The text alone would not tell a failure from a success, so the recorded entry with this text
    // must also carry the error colour.
    bool redMessage(const QString& text)
    {
        return messageShown(text) && std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
                   return m.first == text && m.second == StatusColors::error();
               });
    }

    StaffManagementScreen* tab = nullptr;
};

TEST_F(StaffTest, ListsTheCompanysOtherUsersLive)
{
    // A stored null for isActive must read as active; only s2, with an explicit false, shows its
    // switch off.
    seed("users/s1",
         {{"email", "bir@alfa.test"}, {"role", "staff"}, {"companyId", owner.uid}, {"isActive", QVariant()}});
    seed("users/s2", {{"email", "iki@alfa.test"}, {"role", "staff"}, {"companyId", owner.uid}, {"isActive", false}});
    seed("users/b1", {{"email", "el@beta.test"}, {"role", "staff"}, {"companyId", "beta"}, {"isActive", true}});
    openTab();
    // Four user documents exist at this point: the owner's, s1, s2 and b1. Two must remain after
    // the owner's own and the other company's are left out.
    ASSERT_TRUE(waitUntil([&] { return tab->cards().size() == 2; }));
    EXPECT_EQ(tab->cardFor(owner.uid), nullptr); // the administrator's own document
    EXPECT_EQ(tab->cardFor("b1"), nullptr);      // another company's member
    StaffCard* nullActive = card("s1");
    ASSERT_NE(nullActive, nullptr);
    EXPECT_TRUE(nullActive->isActive());
    EXPECT_TRUE(nullActive->activeSwitch()->isChecked());
    EXPECT_FALSE(card("s2")->activeSwitch()->isChecked());

    // This profile arrives after the list has opened and has no isActive field at all; it must
    // still get a card.
    seed("users/s3", {{"email", "uc@alfa.test"}, {"role", "staff"}, {"companyId", owner.uid}});
    EXPECT_NE(card("s3"), nullptr);
    // The removal bypasses the tab, so the card can only go away through the live list.
    serverRemove(harness, "users/s1");
    EXPECT_TRUE(waitUntil([&] { return tab->cardFor("s1") == nullptr; }));
}

TEST_F(StaffTest, SwitchStoresTheValueAndARefusalFallsBack)
{
    seed("users/s1", {{"email", "bir@alfa.test"}, {"role", "staff"}, {"companyId", owner.uid}, {"isActive", true}});
    openTab();
    card("s1")->activeSwitch()->click();
    // The stored value and the card are awaited separately, since the write can land before the
    // list has caught up. Both must be false before the second click, or that click would not ask
    // for true.
    EXPECT_TRUE(waitUntil([&] { return stored("users/s1").value("isActive") == false; }));
    EXPECT_TRUE(waitUntil([&] { return card("s1") && !card("s1")->isActive(); }));

    // Refuses only updates in users and passes every other request to the normal rules, so the
    // live list can keep reading while the write fails.
    store().setAccessCheck([](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
        return r.collection != "users" || r.access != cloud::Access::Update ? cloud::isAllowed(r, lookup) : false;
    });
    // This click asks for false to true. With the update refused, the switch must come back to off
    // and the stored value must stay false.
    card("s1")->activeSwitch()->click();
    EXPECT_TRUE(waitUntil([&] { return card("s1") && !card("s1")->activeSwitch()->isChecked(); }));
    EXPECT_EQ(stored("users/s1").value("isActive"), false);
    store().setAccessCheck(cloud::isAllowed);
}

TEST_F(StaffTest, AddCreatesTheAccountWithoutSigningTheAdministratorOut)
{
    openTab();
    AddStaffDialog* d = fillAddDialog("  Yeni.Kisi@Alfa.test ", "gizli123");
    ASSERT_NE(d, nullptr);
    // The dialog may be hidden or already deleted once it has closed. The QPointer turns null on
    // deletion, so the wait below covers both without touching a dead object.
    QPointer<AddStaffDialog> guard(d);
    d->saveButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !guard || !guard->isVisible(); }));
    EXPECT_TRUE(messageShown("..."));
    ASSERT_TRUE(messageShown(translate("success_add")));

    const QString id = staffIdOf("Yeni.Kisi@Alfa.test"); // trimmed, case kept
    ASSERT_FALSE(id.isEmpty());
    const QVariantMap doc = stored("users/" + id);
    EXPECT_EQ(doc.value("role"), "staff");
    EXPECT_EQ(doc.value("companyId"), owner.uid);
    EXPECT_EQ(doc.value("isActive"), true);
    EXPECT_EQ(doc.value("emailVerified"), true);
    EXPECT_EQ(doc.value("lastAppVersion"), "1.0.0");
    EXPECT_FALSE(doc.value("createdAt").toString().isEmpty());
    EXPECT_NE(card(id), nullptr);

    // The new account is made through the registrar instance. Afterwards the default app must
    // still hold the administrator, and the registrar must be gone so that its name is free for
    // the next add.
    ASSERT_TRUE(CloudAuth::instance().currentUser().has_value());
    EXPECT_EQ(CloudAuth::instance().currentUser()->uid, owner.uid);
    EXPECT_FALSE(CloudApp::exists(kRegistrarApp));
    EXPECT_TRUE(signsInElsewhere("Yeni.Kisi@Alfa.test", "gizli123"));

    // A second instance signed in as the new account reads its own profile
    // as staff of this company, and the company's products but no others.
    seed("urunler/mine", {{"kod", "K1"}, {"uid", owner.uid}});
    // A product that really exists under another uid gives both queries below something to prove:
    // the first must leave it out, and the second must be refused rather than come back empty.
    seed("urunler/theirs", {{"kod", "K2"}, {"uid", "beta"}});
    ASSERT_TRUE(run(CloudApp::initializeApp("SecondDevice", CloudApp::options(CloudApp::kDefaultApp))).ok());
    const auto signedIn =
        run(CloudAuth::forApp("SecondDevice").signInWithEmailAndPassword("Yeni.Kisi@Alfa.test", "gizli123"));
    ASSERT_TRUE(signedIn.ok()) << signedIn.code().toStdString();
    EXPECT_EQ(signedIn.value->uid, id);
    const CloudDatabase second = CloudDatabase::forApp("SecondDevice");
    // Reading from the server instead of a cache makes the access rules for the new account decide
    // the answer.
    const auto profile = run(second.collection("users").doc(id).get(Source::Server));
    ASSERT_TRUE(profile.ok()) << profile.code().toStdString();
    const QString role = profile.value->get("role").toString();
    // The stored role has to pass both staff checks and fail the shell administrator check, since
    // different parts of the app ask different ones.
    EXPECT_TRUE(roles::isCompanyStaff(role) && roles::isRecordsStaff(role)) << role.toStdString();
    EXPECT_FALSE(roles::isShellAdmin(role));
    EXPECT_EQ(profile.value->get("companyId"), owner.uid);
    const auto products = run(second.collection("urunler").where("uid", "==", owner.uid).get(Source::Server));
    ASSERT_TRUE(products.ok()) << products.code().toStdString();
    ASSERT_EQ(products.value->size(), 1);
    EXPECT_EQ(products.value->docs.first().id, "mine");
    EXPECT_EQ(run(second.collection("urunler").where("uid", "==", "beta").get(Source::Server)).code(),
              "permission-denied");
    // The administrator's session here is untouched by the other instance.
    EXPECT_EQ(CloudAuth::instance().currentUser()->uid, owner.uid);
    run(CloudApp::deleteApp("SecondDevice"));

    const auto logs = logsWith(translate("log_staff_add"));
    // Exactly one entry is expected, filed under the company's uid and naming the administrator
    // who did the adding, not the new account.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].value("detay"), "Personel eklendi: Yeni.Kisi@Alfa.test");
    EXPECT_EQ(logs[0].value("kullanici").toString().toLower(), owner.email.toLower());
    EXPECT_EQ(logs[0].value("uid"), owner.uid);
}

TEST_F(StaffTest, FieldsAreCheckedAsTypedAndSentTrimmed)
{
    openTab();
    struct Case {
        QString email, password;
        bool closes;
        QString message; // the mapped text after error_prefix, when it closes
    };
    // The dialog checks the raw text and the service gets the trimmed text. Three spaces are not
    // empty, so the dialog closes, but they trim to nothing and fail as invalid-email. " abcd "
    // has six characters as typed and passes, then trims to four and fails as weak-password. The
    // empty address and the five characters of "12345" are stopped in the dialog.
    const QList<Case> cases{
        {"", "gizli123", false, {}},
        {"a@alfa.test", "12345", false, {}},
        {"   ", "gizli123", true, authErrorKey("invalid-email")},
        {"kisa@alfa.test", " abcd ", true, authErrorKey("weak-password")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.email + "|" + c.password).toStdString());
        // Messages left from the previous case could otherwise satisfy or spoil this one's checks.
        messages.clear();
        AddStaffDialog* d = fillAddDialog(c.email, c.password);
        ASSERT_NE(d, nullptr);
        QPointer<AddStaffDialog> guard(d);
        d->saveButton()->click();
        if (!c.closes) {
            // Nothing is supposed to happen here, so there is no condition to wait for; the event
            // loop simply gets 50 ms in which a wrong close or message could appear.
            pumpFor(50);
            EXPECT_TRUE(guard && guard->isVisible());
            EXPECT_TRUE(messages.isEmpty());
            // The dialog that stayed open has to go before the next round, or the lookup in
            // fillAddDialog could find it instead of the new one.
            guard->reject();
            waitUntil([&] { return !guard || !guard->isVisible(); });
            continue;
        }
        EXPECT_TRUE(redMessage(translate("error_prefix") + ": " + c.message));
        // A failed creation must clean up the registrar just as a successful one does.
        EXPECT_FALSE(CloudApp::exists(kRegistrarApp));
    }
    // The one remaining profile is the administrator's; none of the four cases may have written
    // another.
    EXPECT_EQ(all("users").size(), 1);
}

TEST_F(StaffTest, TwoAddsAtOnceBothFinish)
{
    openTab();
    StaffService service;
    bool doneA = false, doneB = false;
    // An empty optional means success; a value is the error text.
    std::optional<QString> a, b;
    // Both calls are started before the event loop runs again, so they overlap while needing the
    // same registrar name. Neither may delete or reuse the instance while the other still depends
    // on it.
    QCoro::connect(service.createStaffAccount(owner.uid, "a@alfa.test", "gizli123"), tab, [&](auto r) {
        a = r;
        doneA = true;
    });
    QCoro::connect(service.createStaffAccount(owner.uid, "b@alfa.test", "gizli123"), tab, [&](auto r) {
        b = r;
        doneB = true;
    });
    ASSERT_TRUE(waitUntil([&] { return doneA && doneB; }, 20000));
    // gtest evaluates the streamed part only when the check fails, which is exactly when the
    // optional holds a text, so the dereference is valid.
    EXPECT_FALSE(a.has_value()) << a->toStdString();
    EXPECT_FALSE(b.has_value()) << b->toStdString();
    EXPECT_FALSE(staffIdOf("a@alfa.test").isEmpty());
    EXPECT_FALSE(staffIdOf("b@alfa.test").isEmpty());
    EXPECT_FALSE(CloudApp::exists(kRegistrarApp));
    EXPECT_EQ(CloudAuth::instance().currentUser()->uid, owner.uid);
}

TEST_F(StaffTest, ALeftoverRegistrarIsReplaced)
{
    // Sets up what an interrupted add would leave behind: the registrar instance still exists and
    // has another account signed in. The next creation must succeed in spite of it and delete the
    // instance at the end.
    ASSERT_TRUE(run(CloudApp::initializeApp(kRegistrarApp, CloudApp::options(CloudApp::kDefaultApp))).ok());
    ASSERT_TRUE(
        run(CloudAuth::forApp(kRegistrarApp).createUserWithEmailAndPassword("eski@alfa.test", "gizli123")).ok());
    const auto result = run(StaffService().createStaffAccount(owner.uid, "yeni@alfa.test", "gizli123"));
    ASSERT_TRUE(result.ok());
    // Two layers are checked: ok() says that the call itself completed, and the empty optional
    // inside says that the service reported no error.
    EXPECT_FALSE(result.value->has_value());
    EXPECT_FALSE(CloudApp::exists(kRegistrarApp));
    EXPECT_FALSE(staffIdOf("yeni@alfa.test").isEmpty());
}

TEST_F(StaffTest, RefusedProfileKeepsTheAccount)
{
    openTab();
    // Only the creation of a profile is refused, so the sign-up goes through and the failure falls
    // between the two steps.
    store().setAccessCheck([](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
        return r.collection == "users" && r.access == cloud::Access::Create ? false : cloud::isAllowed(r, lookup);
    });
    const auto result = run(StaffService().createStaffAccount(owner.uid, "red@alfa.test", "gizli123"));
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result.value->has_value());
    // The service returns its own prefix with the raw code; turning that into the permission text
    // is left to the tab, as checked further down.
    EXPECT_TRUE(result.value->value().startsWith("Kullanıcı verisi oluşturulamadı: "));
    EXPECT_TRUE(result.value->value().contains("permission-denied"));
    EXPECT_FALSE(CloudApp::exists(kRegistrarApp));

    // Through the tab the refusal reads as the permission text.
    AddStaffDialog* d = fillAddDialog("red2@alfa.test", "gizli123");
    ASSERT_NE(d, nullptr);
    d->saveButton()->click();
    EXPECT_TRUE(redMessage(kPermissionDeniedText));
    store().setAccessCheck(cloud::isAllowed);
    // Two accounts were created but neither got a profile, so only the administrator's document is
    // there. The sign-in below shows that the first account was not rolled back.
    EXPECT_EQ(all("users").size(), 1);
    EXPECT_TRUE(signsInElsewhere("red@alfa.test", "gizli123"));
}

TEST_F(StaffTest, DeleteRemovesTheProfileAndLogsTheStoredCompany)
{
    seed("users/s1", {{"email", "bir@alfa.test"}, {"role", "staff"}, {"companyId", owner.uid}});
    openTab();
    card("s1")->deleteButton()->click();
    auto* confirm = dialog<ConfirmDialog>("DeleteStaffDialog");
    ASSERT_NE(confirm, nullptr);
    confirm->actionButton()->click();
    // The message is awaited first because deletion runs asynchronously; the document, the card
    // and the log are looked at after it.
    ASSERT_TRUE(messageShown(translate("staff_deleted")));
    EXPECT_FALSE(exists("users/s1"));
    EXPECT_TRUE(waitUntil([&] { return tab->cardFor("s1") == nullptr; }));
    const auto logs = logsWith(translate("log_staff_delete"));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].value("detay"), "Personel silindi: bir@alfa.test");
    EXPECT_EQ(logs[0].value("uid"), owner.uid);
    EXPECT_EQ(logs[0].value("kullanici").toString().toLower(), owner.email.toLower());
}

TEST_F(StaffTest, DeleteOutcomes)
{
    seed("users/s1", {{"email", "bir@alfa.test"}, {"role", "staff"}, {"companyId", owner.uid}});
    seed("users/s2", {{"email", "iki@alfa.test"}, {"role", "staff"}, {"companyId", owner.uid}});
    openTab();
    // Cancel keeps it.
    card("s1")->deleteButton()->click();
    auto* cancel = dialog<ConfirmDialog>("DeleteStaffDialog");
    ASSERT_NE(cancel, nullptr);
    cancel->cancelButton()->click();
    pumpFor(50);
    EXPECT_TRUE(exists("users/s1"));

    // A refused delete is red and changes nothing.
    store().setAccessCheck([](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
        return r.collection == "users" && r.access == cloud::Access::Delete ? false : cloud::isAllowed(r, lookup);
    });
    card("s1")->deleteButton()->click();
    dialog<ConfirmDialog>("DeleteStaffDialog")->actionButton()->click();
    EXPECT_TRUE(messageStarting(translate("error_prefix") + ": "));
    EXPECT_TRUE(exists("users/s1"));
    store().setAccessCheck(cloud::isAllowed);

    // Gone already: green all the same, no log.
    messages.clear();
    card("s2")->deleteButton()->click();
    auto* confirm = dialog<ConfirmDialog>("DeleteStaffDialog");
    ASSERT_NE(confirm, nullptr);
    // The profile vanishes while the confirmation is open. Removing it any earlier would take the
    // card away and leave no button to press.
    serverRemove(harness, "users/s2");
    confirm->actionButton()->click();
    EXPECT_TRUE(messageShown(translate("staff_deleted")));
    // No deletion by this tab succeeded anywhere in the test, so the cancelled and refused
    // attempts must not have logged anything either.
    EXPECT_TRUE(logsWith(translate("log_staff_delete")).isEmpty());
}

} // namespace
} // namespace admin_testing
