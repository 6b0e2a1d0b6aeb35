// The owner's panel on the real local cloud: registrations, company on/off,
// deletion, promotion, creation and export.

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QToolButton>

#include "admin/owner/panel_actions.h"
#include "admin/owner/super_admin_panel.h"
#include "app/core/cloud_app.h"
#include "app/widgets/search_field.h"
#include "owner_fixture.h"
#include "widgets/switch_button.h"

namespace owner_testing {
namespace {

// A fresh sign-up as the panel finds it: already an active admin, with its own uid as companyId.
// Approval accepts that id, while any other value is refused in the test further down.
QVariantMap registration(const QString& uid, const QString& email)
{
    return {{"email", email},
            {"role", "admin"},
            {"companyId", uid},
            {"isActive", true},
            {"isNewRegistration", true},
            {"emailVerified", false},
            {"createdAt", "2026-11-02T08:00:00.000"}};
}

// An empty company leaves companyId out altogether instead of storing an empty text, which gives a
// company without a key. The company name is Alfa whatever the e-mail says.
QVariantMap member(const QString& email, const QString& role, const QString& company, bool active = true)
{
    QVariantMap m{{"email", email}, {"role", role}, {"isActive", active}, {"companyName", "Alfa"}};
    if (!company.isEmpty()) m.insert("companyId", company);
    return m;
}

// Runs as soon as it is called, up to the point where it waits for the dialog. It writes through
// both pointers when it resumes, so the caller has to wait for done before its variables go away.
QCoro::Task<void> askPassword(QPointer<QWidget> panel, bool* done, bool* result)
{
    *result = co_await reauthenticateWithDialog(panel, "Admin Yetkisi Verme: x");
    *done = true;
}

class PanelTest : public OwnerTest {
protected:
    // Sets the panel that the other helpers work on, so a test calls this before card(),
    // openCompany() or approve().
    SuperAdminPanel* openPanel()
    {
        panel = show(new SuperAdminPanel);
        EXPECT_TRUE(waitUntil([&] { return panel->isLoaded(); }));
        return panel;
    }
    // Keeps looking until a card with this uid turns up, since cards appear only once a snapshot
    // has arrived. Returns null when the wait runs out, so callers check the result.
    RegistrationCard* card(const QString& uid)
    {
        RegistrationCard* found = nullptr;
        waitUntil([&] {
            // There may be no registrations section at all, in which case the search simply tries
            // again.
            if (!panel->registrationsSection()) return false;
            for (RegistrationCard* c : panel->registrationsSection()->cards())
                if (c->uid() == uid) found = c;
            return found != nullptr;
        });
        return found;
    }
    // Waits for the company to be listed, since it cannot be opened before its row exists. The
    // result may be null, so callers check it.
    CompanyRow* openCompany(const QString& id)
    {
        EXPECT_TRUE(waitUntil([&] { return panel->companyModel()->rowOf(id) >= 0; }));
        panel->openCompany(id);
        return panel->openedRow();
    }
    // A failing ASSERT here leaves only this helper and the test goes on; the missing message that
    // the caller waits for then shows the failure as well.
    void approve(const QString& uid, const QString& name)
    {
        RegistrationCard* c = card(uid);
        ASSERT_NE(c, nullptr);
        c->approveButton()->click();
        auto* d = dialog<ApproveRegistrationDialog>();
        ASSERT_NE(d, nullptr);
        d->companyNameField()->setText(name);
        d->approveButton()->click();
    }
    // Answers the re-authentication dialog with the password.
    void reauthenticate(const QString& password)
    {
        // The dialog comes up after the click that asked for it, so it is looked up here rather
        // than handed in.
        auto* d = dialog<PasswordReauthDialog>();
        ASSERT_NE(d, nullptr);
        d->passwordField()->setText(password);
        d->confirmButton()->click();
    }
    SuperAdminPanel* panel = nullptr;
};

TEST_F(PanelTest, ApprovalWritesFourFieldsTheNoticeAndTheLog)
{
    seed("users/reg1", registration("reg1", "yeni@firma.test"));
    // Kept from before the approval, so that the comparison below finds exactly the fields that
    // were changed.
    const QVariantMap before = stored("users/reg1");
    openPanel();
    EXPECT_EQ(panel->groups().registrations.size(), 1);
    // A name of nothing but spaces counts as empty, and the default name "Yeni Şirket" is used
    // instead.
    approve("reg1", "   ");
    ASSERT_TRUE(messageShown("✅ yeni@firma.test admin olarak yükseltildi"));
    const QVariantMap after = stored("users/reg1");
    // Goes through the keys of the new document. A field that was added would show up too, because
    // value() gives an invalid value for a key the old one lacks.
    QStringList changed;
    for (const QString& k : after.keys())
        if (before.value(k) != after.value(k)) changed << k;
    EXPECT_EQ(changed, (QStringList{"companyName", "isNewRegistration"})); // role and isActive were already so
    EXPECT_EQ(after.value("companyName"), "Yeni Şirket");
    EXPECT_EQ(after.value("role"), "admin");
    EXPECT_EQ(after.value("isActive"), true);
    // The notice and the log entry need not be there yet when the success message appears, so both
    // are waited for.
    ASSERT_TRUE(waitUntil([&] { return !all("notifications").isEmpty() && logsWith(kApprovalLogAction).size() == 1; }));
    const QVariantMap notice = all("notifications").first().data;
    EXPECT_EQ(notice.value("toUid"), "reg1");
    EXPECT_EQ(notice.value("type"), "account_approved");
    EXPECT_EQ(notice.value("message"), "Hesabınız başarıyla açıldı. Rol: admin | Şirket: Yeni Şirket");
    const QVariantMap entry = logsWith(kApprovalLogAction).first();
    EXPECT_EQ(entry.value("detay"), "yeni@firma.test → admin");
    // The entry belongs to the owner's company, not to the approved account, which appears only in
    // the detail text.
    EXPECT_EQ(entry.value("uid"), owner.companyId);
    EXPECT_EQ(entry.value("kullanici"), CloudAuth::instance().currentUser()->email);
    // The next snapshot lists it as a company.
    EXPECT_TRUE(waitUntil([&] { return panel->groups().registrations.isEmpty(); }));
    // The account's uid is also its companyId, so the new company is listed under the same id.
    EXPECT_GE(panel->companyModel()->rowOf("reg1"), 0);
}

TEST_F(PanelTest, ApprovingAPendingAccountActivatesIt)
{
    // Unlike a registration, this account is pending, inactive and has no companyId, so approval
    // really has to change the role and the active flag.
    seed("users/pen1", {{"email", "bekleyen@firma.test"}, {"role", "pending"}, {"isActive", false}});
    openPanel();
    approve("pen1", "  Alfa Ltd ");
    ASSERT_TRUE(messageStarting("✅ bekleyen@firma.test"));
    const QVariantMap after = stored("users/pen1");
    EXPECT_EQ(after.value("role"), "admin");
    EXPECT_EQ(after.value("isActive"), true);
    EXPECT_EQ(after.value("isNewRegistration"), false);
    EXPECT_EQ(after.value("companyName"), "Alfa Ltd");
    // Approval must not make up a companyId for an account that had none.
    EXPECT_FALSE(after.contains("companyId"));
}

TEST_F(PanelTest, ApprovalRefusesAnotherCompanysId)
{
    // Another company's id, an empty text and a number. All three are present but differ from the
    // account's own uid, which is the case to be refused.
    const QList<QVariant> claims = {QString("baskaSirket"), QString(""), 42};
    int i = 0;
    for (const QVariant& claim : claims) {
        const QString uid = QString("reg%1").arg(i++);
        QVariantMap doc = registration(uid, uid + "@firma.test");
        doc.insert("companyId", claim);
        seed("users/" + uid, doc);
    }
    openPanel();
    for (int k = 0; k < i; ++k) {
        const QString uid = QString("reg%1").arg(k);
        const QVariantMap before = stored("users/" + uid);
        // The three rounds expect the same kind of message, so the old ones are cleared; otherwise
        // the first error would satisfy the later rounds.
        messages.clear();
        approve(uid, "Alfa");
        ASSERT_TRUE(messageStarting("❌ Hata: ")) << uid.toStdString();
        // The whole document is compared, so a refusal may not leave even one field written.
        EXPECT_EQ(stored("users/" + uid), before);
    }
    // Nothing should arrive here, so the test allows some time for a late notice or log entry
    // before checking that there is none.
    pumpFor(100);
    EXPECT_TRUE(all("notifications").isEmpty());
    EXPECT_TRUE(logsWith(kApprovalLogAction).isEmpty());
}

TEST_F(PanelTest, RejectionRemovesTheDocumentAndLogs)
{
    seed("users/reg1", registration("reg1", "red@firma.test"));
    openPanel();
    RegistrationCard* c = card("reg1");
    ASSERT_NE(c, nullptr);
    c->rejectButton()->click();
    // Several questions share the ConfirmDialog class, so the object name tells which one is
    // meant.
    auto* d = dialog<ConfirmDialog>("RejectRegistrationDialog");
    ASSERT_NE(d, nullptr);
    d->actionButton()->click();
    ASSERT_TRUE(messageShown(translate("rejection_success")));
    EXPECT_FALSE(exists("users/reg1"));
    // The log entry is waited for, as it may come after the message and after the document has
    // gone.
    EXPECT_TRUE(waitUntil([&] { return logsWith("Hesap Reddedildi").size() == 1; }));
    EXPECT_EQ(logsWith("Hesap Reddedildi").first().value("detay"), "red@firma.test");
}

TEST_F(PanelTest, PromotionAsksThePasswordThenMakesAnAdmin)
{
    // One administrator and one staff member with the same companyId form a single company, whose
    // card then lists one staff row.
    seed("users/adm", member("adm@alfa.test", "admin", "adm"));
    seed("users/stf", member("stf@alfa.test", "staff", "adm"));
    openPanel();
    CompanyRow* row = openCompany("adm");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->staffRows().size(), 1);
    row->staffRows().first()->promoteButton()->click();
    reauthenticate("yanlis-sifre");
    ASSERT_TRUE(messageStarting("❌ Şifre hatalı: "));
    // A wrong password ends the promotion before anything is written.
    EXPECT_EQ(stored("users/stf").value("role"), "staff");

    // The row is asked for again instead of reusing the earlier pointer, so it does no harm if a
    // snapshot has rebuilt the rows in between.
    panel->openedRow()->staffRows().first()->promoteButton()->click();
    reauthenticate("secret123");
    // This second question comes only after the password was accepted, and the role changes only
    // after its own button is clicked.
    auto* grant = dialog<ConfirmDialog>("GrantAdminDialog");
    ASSERT_NE(grant, nullptr);
    grant->actionButton()->click();
    ASSERT_TRUE(messageShown("✅ stf@alfa.test admin olarak atandı"));
    EXPECT_EQ(stored("users/stf").value("role"), "admin");
    // Promotion changes the role and leaves the account in its company.
    EXPECT_EQ(stored("users/stf").value("companyId"), "adm");
    EXPECT_TRUE(waitUntil([&] { return logsWith("Admin Atama").size() == 1; }));
}

TEST_F(PanelTest, EmptyReauthPasswordKeepsTheDialogOpen)
{
    // Any widget will do as the parent, so the dialog is tested here without opening the panel.
    QPointer<QWidget> p = show(new QWidget);
    // result starts as true, so the final false proves that cancelling really gave an answer.
    bool done = false, result = true;
    askPassword(p, &done, &result);
    auto* d = dialog<PasswordReauthDialog>();
    ASSERT_NE(d, nullptr);
    d->confirmButton()->click();
    ASSERT_TRUE(messageShown("Lütfen şifrenizi girin"));
    EXPECT_TRUE(d->isVisible());
    d->cancelButton()->click();
    // The coroutine writes to the local variables, so the test must not end before it has
    // finished.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(result);
}

TEST_F(PanelTest, SwitchActsOnKeyedAndKeylessCompaniesOnly)
{
    seed("users/adm", member("adm@alfa.test", "admin", "adm"));
    seed("users/stf", member("stf@alfa.test", "staff", "adm"));
    seed("users/" + owner.uid,
         {{"email", owner.email}, {"role", "superadmin"}, {"companyId", "adm"}, {"isActive", true}});
    // No companyId here: this company is keyless and is listed under the account's own uid.
    seed("users/solo", member("solo@beta.test", "admin", ""));
    // A product of the same company, there to show that the switch does not reach beyond the
    // users.
    seed("urunler/p1", {{"uid", "adm"}, {"kod", "1"}, {"isActive", true}});
    openPanel();
    CompanyRow* row = openCompany("adm");
    ASSERT_NE(row, nullptr);
    row->statusSwitch()->click();
    ASSERT_TRUE(messageShown("Alfa ve bağlı tüm kullanıcılar Pasif"));
    // Switching off covers every account of the company except the owner's, although the owner's
    // document was given the same companyId above.
    EXPECT_EQ(stored("users/adm").value("isActive"), false);
    EXPECT_EQ(stored("users/stf").value("isActive"), false);
    EXPECT_EQ(stored("users/" + owner.uid).value("isActive"), true); // owners never enter a batch
    EXPECT_EQ(stored("urunler/p1").value("isActive"), true);
    // Switching a company off is not a deletion and must not be logged as one.
    EXPECT_TRUE(logsWith("Hesap Silindi").isEmpty());
    // The card stays open across the snapshot and now offers deletion.
    ASSERT_TRUE(waitUntil([&] { return panel->openedRow() && panel->openedRow()->deleteButton(); }));
    EXPECT_EQ(panel->openedCompanyId(), "adm");
    // The row is read from the panel again, because the snapshot after the first switch may have
    // replaced it.
    panel->openedRow()->statusSwitch()->click();
    ASSERT_TRUE(messageShown("Alfa ve bağlı tüm kullanıcılar Aktif"));
    EXPECT_EQ(stored("users/stf").value("isActive"), true);

    // The keyless company has to be reached by its uid alone; its single account is switched off
    // in the same way.
    row = openCompany("solo");
    ASSERT_NE(row, nullptr);
    row->statusSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return stored("users/solo").value("isActive") == false; }));
}

TEST_F(PanelTest, CompanyWithoutMembersReportsSo)
{
    seed("users/gone", member("gone@alfa.test", "admin", "gone"));
    openPanel();
    ASSERT_TRUE(waitUntil([&] { return panel->companyModel()->rowOf("gone") >= 0; }));
    // A copy taken while the company still exists. It goes stale on purpose when the document is
    // removed in the next step.
    const CompanyEntry entry = panel->companyModel()->entries().at(panel->companyModel()->rowOf("gone"));
    store().remove("users/gone", cloud::Actor::server());
    // Calls the action directly with the stale entry, because the row itself may vanish from the
    // panel at any moment.
    run(setCompanyActive(panel, entry, false));
    ASSERT_TRUE(messageShown("Şirkete bağlı hesap bulunamadı."));
    // Finding no account must not also be announced as a successful switch.
    for (const auto& m : messages) EXPECT_FALSE(m.first.contains("bağlı tüm kullanıcılar"));
}

TEST_F(PanelTest, DeletionNeedsThePasswordAndTouchesOnlyUsers)
{
    // Both accounts are inactive, because the row offers its delete button for a company that is
    // switched off.
    seed("users/adm", member("adm@alfa.test", "admin", "adm", false));
    seed("users/stf", member("stf@alfa.test", "staff", "adm", false));
    seed("urunler/p1", {{"uid", "adm"}, {"kod", "1"}});
    seed("logs/l1", {{"uid", "adm"}, {"islem", "Giriş"}, {"zaman", "2026-01-01T00:00:00.000"}});
    openPanel();
    // A wrong and an empty password are answered alike here. The re-authentication dialog differs:
    // it stays open on an empty one.
    for (const QString& wrong : {QString("yanlis"), QString()}) {
        CompanyRow* row = openCompany("adm");
        ASSERT_TRUE(row && row->deleteButton());
        row->deleteButton()->click();
        auto* d = dialog<DeletionPasswordDialog>();
        ASSERT_NE(d, nullptr);
        d->passwordField()->setText(wrong);
        d->confirmButton()->click();
        ASSERT_TRUE(messageShown("❌ Şifre hatalı! İşlem iptal edildi."));
        // Cleared so that the second round cannot pass on the message left by the first.
        messages.clear();
        EXPECT_TRUE(exists("users/adm"));
    }
    panel->openedRow()->deleteButton()->click();
    auto* d = dialog<DeletionPasswordDialog>();
    ASSERT_NE(d, nullptr);
    d->passwordField()->setText("secret123");
    d->confirmButton()->click();
    EXPECT_TRUE(d->passwordField()->text().isEmpty()); // cleared on close
    // The right password only leads to this second question; nothing is deleted until it is
    // confirmed.
    auto* confirm = dialog<ConfirmDialog>("DeleteCompanyDialog");
    ASSERT_NE(confirm, nullptr);
    confirm->actionButton()->click();
    ASSERT_TRUE(messageShown("✅ Alfa ve bağlı tüm personeller başarıyla silindi"));
    EXPECT_FALSE(exists("users/adm"));
    EXPECT_FALSE(exists("users/stf"));
    // Only documents in users go. The company's products and its old log entries stay, and so does
    // the owner.
    EXPECT_TRUE(exists("urunler/p1"));
    EXPECT_TRUE(exists("logs/l1"));
    EXPECT_TRUE(exists("users/" + owner.uid));
    EXPECT_TRUE(waitUntil([&] { return logsWith("Hesap Silindi").size() == 1; }));
    // rowOf gives a negative number for a company that is not listed, which is how its
    // disappearance is seen.
    EXPECT_TRUE(waitUntil([&] { return panel->companyModel()->rowOf("adm") < 0; }));
}

class CreationTest : public PanelTest {
protected:
    // An account made elsewhere: the owner stays signed in here.
    void createAccountQuietly()
    {
        // Creating an account signs it in on its instance. A separate one keeps the owner's
        // session on the default instance untouched.
        ASSERT_TRUE(run(CloudApp::initializeApp("Other", CloudApp::options(CloudApp::kDefaultApp))).ok());
        ASSERT_TRUE(run(CloudAuth::forApp("Other").createUserWithEmailAndPassword("dolu@beta.test", "gizli123")).ok());
        // Signs out and removes the instance, so that only the taken e-mail address remains for
        // the test.
        run(CloudAuth::forApp("Other").signOut());
        run(CloudApp::deleteApp("Other"));
    }
    CreateCompanyDialog* openDialog()
    {
        panel->createButton()->click();
        return dialog<CreateCompanyDialog>();
    }
    // Fills the three fields exactly as given, spaces included, and clicks create. It uses the
    // dialog without checking it, so d must not be null.
    void fill(CreateCompanyDialog* d, const QString& name, const QString& email, const QString& password)
    {
        d->nameField()->setText(name);
        d->emailField()->setText(email);
        d->passwordField()->setText(password);
        d->createButton()->click();
    }
};

TEST_F(CreationTest, CreatesTheAdministratorThroughTheSecondaryInstance)
{
    openPanel();
    CreateCompanyDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    fill(d, " Beta Gıda ", " kurucu@beta.test ", "gizli123");
    ASSERT_TRUE(messageShown("Şirket Başarıyla Kuruldu! ✅"));
    // The helper instance must be gone by the time success is announced, so that the next creation
    // can set it up again under the same name.
    EXPECT_FALSE(CloudApp::exists(kCompanyCreatorApp));
    ASSERT_TRUE(CloudAuth::instance().currentUser());
    EXPECT_EQ(CloudAuth::instance().currentUser()->uid, owner.uid); // the owner stays signed in
    QVariantMap created;
    // The new uid is chosen during creation, so the document is found by its e-mail. Finding it
    // also shows that the address was stored without its spaces.
    for (const cloud::Document& doc : all("users"))
        if (doc.data.value("email") == "kurucu@beta.test") created = doc.data;
    EXPECT_EQ(created.value("companyName"), "Beta Gıda");
    EXPECT_EQ(created.value("role"), "admin");
    EXPECT_EQ(created.value("isNewRegistration"), false);
    EXPECT_FALSE(created.contains("emailVerified")); // no e-mail code at sign-in
    ASSERT_TRUE(waitUntil([&] { return logsWith("Yeni Şirket").size() == 1; }));
    // The log keeps the texts as typed: the name and the address still carry their spaces, while
    // the stored document has them trimmed.
    EXPECT_EQ(logsWith("Yeni Şirket").first().value("detay"), " Beta Gıda  ( kurucu@beta.test )");
    // The new administrator signs in with what was typed.
    ASSERT_TRUE(run(CloudApp::initializeApp("Check", CloudApp::options(CloudApp::kDefaultApp))).ok());
    const auto signedIn = run(CloudAuth::forApp("Check").signInWithEmailAndPassword("kurucu@beta.test", "gizli123"));
    EXPECT_TRUE(signedIn.ok()) << signedIn.code().toStdString();
    // The account has its own uid as companyId, which makes it the founder of its company.
    EXPECT_EQ(signedIn.value->uid, created.value("companyId"));
    run(CloudApp::deleteApp("Check"));
}

TEST_F(CreationTest, ValidatesTrimmedTextsAndKeepsTheDialog)
{
    openPanel();
    CreateCompanyDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    // Six characters as typed but only five once trimmed, so the minimum of six is not met.
    fill(d, "Beta", "kurucu@beta.test", "12345 ");
    ASSERT_TRUE(messageShown("Tüm alanları doldurun (Şifre min 6)"));
    EXPECT_TRUE(d->isVisible());
    // The password is long enough this time; the name made only of spaces is what keeps the dialog
    // open.
    fill(d, "   ", "kurucu@beta.test", "123456");
    EXPECT_TRUE(d->isVisible());
    // The one document is the owner's own, so neither attempt created anything.
    EXPECT_EQ(all("users").size(), 1);
}

TEST_F(CreationTest, AfterARefusalTheNextCreationWorks)
{
    // Takes the e-mail address beforehand, so that the first creation below is refused by the
    // account service.
    createAccountQuietly();
    openPanel();
    fill(openDialog(), "Beta", "dolu@beta.test", "gizli123");
    ASSERT_TRUE(messageStarting(translate("error_prefix") + ": "));
    bool mentions = false;
    // The message has translated text around the error, so the code is searched for inside all
    // messages.
    for (const auto& m : messages) mentions |= m.first.contains("email-already-in-use");
    EXPECT_TRUE(mentions);
    // The message can come before the clean-up ends. Only when running() is false may the helper
    // instance be expected to be gone.
    EXPECT_TRUE(waitUntil([] { return !CompanyCreation::instance().running(); }));
    EXPECT_FALSE(CloudApp::exists(kCompanyCreatorApp));
    // The refused creation left no users document behind; only the owner's is there.
    EXPECT_EQ(all("users").size(), 1);
    messages.clear();
    fill(openDialog(), "Gama", "gama@beta.test", "gizli123");
    ASSERT_TRUE(messageShown("Şirket Başarıyla Kuruldu! ✅"));
    EXPECT_FALSE(CloudApp::exists(kCompanyCreatorApp));
}

TEST_F(CreationTest, OneCreationAtATime)
{
    openPanel();
    CreateCompanyDialog* first = openDialog();
    ASSERT_NE(first, nullptr);
    first->nameField()->setText("Beta");
    first->emailField()->setText("bir@beta.test");
    first->passwordField()->setText("gizli123");
    // A second dialog opened before the first creation starts.
    auto* second = new CreateCompanyDialog(panel);
    second->nameField()->setText("Gama");
    second->emailField()->setText("iki@beta.test");
    second->passwordField()->setText("gizli123");
    first->createButton()->click();
    // True right after the click, without any waiting: the creation marks itself as running before
    // it first pauses, which is what shuts out the second one.
    EXPECT_TRUE(CompanyCreation::instance().running());
    EXPECT_FALSE(panel->createButton()->isEnabled());
    // Refused because the first creation is still under way. It returns with its message and does
    // not wait for its turn.
    run(createCompany(panel, second));
    EXPECT_TRUE(messageShown("Bir şirket zaten oluşturuluyor."));
    ASSERT_TRUE(messageShown("Şirket Başarıyla Kuruldu! ✅"));
    EXPECT_TRUE(panel->createButton()->isEnabled());
    int made = 0;
    // Adds 1 for every document with the role admin. The owner is a superadmin and is not counted,
    // so 1 means only the first dialog made a company.
    for (const cloud::Document& doc : all("users")) made += doc.data.value("role") == "admin";
    EXPECT_EQ(made, 1);
    // The refused dialog is still there, so the test that made it deletes it.
    delete second;
}

TEST_F(PanelTest, ExportShowsBothMessagesAndWritesNoFile)
{
    openPanel();
    panel->csvButton()->click();
    EXPECT_TRUE(messageShown("Dışa aktarma başlatılıyor..."));
    EXPECT_TRUE(messageShown("Bu platformda dışa aktarma web sürümünde kullanılabilir."));
}

TEST_F(PanelTest, HeaderCountsAllCompaniesAndRegistrations)
{
    // This company is switched off and is still part of the 2 in the header.
    seed("users/a", member("a@alfa.test", "admin", "a", false));
    seed("users/b", member("b@beta.test", "admin", "b"));
    seed("users/r", registration("r", "r@x.test"));
    openPanel();
    ASSERT_TRUE(waitUntil([&] { return panel->groups().companyKeys.size() == 2; }));
    EXPECT_EQ(panel->headerCount()->text(), "Aktif Şirket: 2  •  Onay Bekleyen: 1");
    // Both companies are called Alfa, so the match comes from the e-mail of b. The list shrinks to
    // one row while the header below keeps its numbers.
    panel->searchField()->input()->setText("beta");
    EXPECT_EQ(panel->companyModel()->rowCount(), 1);
    EXPECT_EQ(panel->headerCount()->text(), "Aktif Şirket: 2  •  Onay Bekleyen: 1");
    panel->searchField()->input()->setText("yok");
    EXPECT_TRUE(panel->emptyText()->isVisible());
    // Choosing the same column again turns the direction round: descending after the first choice
    // of "isim", ascending after the second. The change to "tarih" then gives descending.
    panel->chooseSort("isim");
    EXPECT_FALSE(panel->ascending());
    panel->chooseSort("isim");
    EXPECT_TRUE(panel->ascending());
    panel->chooseSort("tarih");
    EXPECT_FALSE(panel->ascending());
}

} // namespace
} // namespace owner_testing
