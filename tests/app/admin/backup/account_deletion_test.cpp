// Deleting the company on the real local cloud: the confirmation word, the
// password, the deletion by pages and what it leaves, and the session's end.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>

#include "admin/backup/account_deletion.h"
#include "admin/company/password_recheck.h"
#include "app/admin/admin_fixture.h"
#include "app/core/cloud_app.h"
#include "cloud/access_rules.h"

namespace admin_testing {
namespace {

using Phase = AccountDeletionDialog::Phase;

// Opens the dialog by itself, without the shell: its two callbacks only count, so the deletion
// runs against the real store while sign-out and the watch's stop stay numbers to check.
class DeletionTest : public SignedInTest {
protected:
    DeletionTest() : SignedInTest(QStringLiteral("yonetici@alfa.test"), QStringLiteral("admin")) {}
    void SetUp() override
    {
        SignedInTest::SetUp();
        AccountDeletionDialog::successPauseMs = 50;
    }
    void TearDown() override
    {
        AccountDeletionDialog::successPauseMs = 2000;
        // Tests swap in counting or refusing checks; the real rules go back while the harness is
        // still up. The language is application-wide, so it goes back too.
        store().setAccessCheck(cloud::isAllowed);
        run(setLanguage("tr"));
        SignedInTest::TearDown();
    }
    QString company() const { return owner.uid; }

    AccountDeletionDialog* open()
    {
        window->show();
        auto* d = new AccountDeletionDialog(
            company(), owner.email, [this] { ++signOuts; }, [this] { ++watchStops; }, window.get());
        d->open();
        guard = d;
        return d;
    }
    void toPassword(AccountDeletionDialog* d)
    {
        d->wordField()->setText(deletionConfirmWord());
        QTest::mouseClick(d->verifyButton(), Qt::LeftButton);
        // A failed ASSERT leaves only this helper, so the test goes on after it.
        ASSERT_EQ(d->phase(), Phase::Password);
    }
    bool settled(AccountDeletionDialog* d)
    {
        // Call this after the click has set Loading, or it returns at once. guard is tested first
        // because d dangles once the dialog is deleted.
        return waitUntil([&] { return !guard || d->phase() != Phase::Loading; }, 60000);
    }
    bool signsIn(const QString& email, const QString& password)
    {
        // Signs in through a second app with the default app's options, so the member's own
        // session is not replaced. The app is removed again so that the name is free for another
        // call.
        run(CloudApp::initializeApp("Check", CloudApp::options(CloudApp::kDefaultApp)));
        const bool ok = run(CloudAuth::forApp("Check").signInWithEmailAndPassword(email, password)).ok();
        run(CloudApp::deleteApp("Check"));
        return ok;
    }

    int signOuts = 0;
    int watchStops = 0;
    QPointer<AccountDeletionDialog> guard;
};

TEST_F(DeletionTest, ConfirmationWordFollowsTheLanguage)
{
    struct Case {
        QString language, typed;
        bool accepted;
    };
    // Spaces around the word are dropped, while case and the dotted İ count: "  SİL " passes in
    // Turkish, "SIL" and "sİl" do not, and in English the Turkish word is refused.
    const QList<Case> cases{{"tr", "SİL", true},     {"tr", "  SİL ", true}, {"tr", "SIL", false},
                            {"tr", "sil", false},    {"tr", "sİl", false},   {"en", "DELETE", true},
                            {"en", "delete", false}, {"en", "SİL", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.language + " " + c.typed).toStdString());
        ASSERT_TRUE(run(setLanguage(c.language)).ok());
        EXPECT_EQ(isDeletionConfirmWord(c.typed), c.accepted);
    }
    // The last case left English, and the dialog is to open with the Turkish word.
    ASSERT_TRUE(run(setLanguage("tr")).ok());
    AccountDeletionDialog* d = open();
    EXPECT_EQ(d->wordField()->placeholderText(), "SİL");
    d->wordField()->setText("SIL");
    QTest::keyClick(d->wordField(), Qt::Key_Return);
    EXPECT_EQ(d->phase(), Phase::Confirm);
    EXPECT_EQ(d->errorText(), translate("account_delete_wrong_input"));
    d->wordField()->setText(" SİL ");
    QTest::keyClick(d->wordField(), Qt::Key_Return);
    EXPECT_EQ(d->phase(), Phase::Password);
    // Enter moved on to the password and pressed no button with it.
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->passwordField()->isVisible());
    // An empty password does nothing.
    QTest::mouseClick(d->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(d->phase(), Phase::Password);
}

TEST_F(DeletionTest, PasswordErrorsKeepEverything)
{
    seed("urunler/p1", {{"kod", "A"}, {"uid", company()}});
    AccountDeletionDialog* d = open();
    toPassword(d);
    d->passwordField()->setText("yanlis");
    QTest::mouseClick(d->deleteButton(), Qt::LeftButton);
    // A refused password brings the dialog back from Loading to the password step, not to the
    // word, before anything is deleted.
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(d->phase(), Phase::Password);
    EXPECT_EQ(d->errorText(), "❌ " + translate("wrong_password"));
    EXPECT_TRUE(exists("urunler/p1"));
    EXPECT_EQ(signOuts, 0);
}

TEST_F(DeletionTest, DeletesTheCompanyByPagesAndKeepsTheRest)
{
    seedMany("islemler", 1000, [&](int) { return QVariantMap{{"barkod", "A"}, {"uid", company()}}; });
    seed("urunler/p1", {{"kod", "A"}, {"uid", company()}});
    seed("logs/l1", {{"islem", "x"}, {"uid", company()}});
    // Of these accounts only staff1 matches on both role and company. admin2 has another role,
    // roleless has none and beta another company, so all three stay.
    seed("users/staff1", {{"email", "s1@alfa.test"}, {"role", "staff"}, {"companyId", company()}});
    seed("users/admin2", {{"email", "a2@alfa.test"}, {"role", "admin"}, {"companyId", company()}});
    seed("users/roleless", {{"email", "r@alfa.test"}, {"companyId", company()}});
    seed("users/beta", {{"email", "b@beta.test"}, {"role", "staff"}, {"companyId", "beta"}});
    seed("urunler/beta", {{"kod", "B"}, {"uid", "beta"}});
    // Shared with the check because the store keeps that function after the test body ends, until
    // TearDown() replaces it.
    auto lineDeletes = std::make_shared<std::atomic<int>>(0);
    store().setAccessCheck([lineDeletes](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
        // Counts and then leaves the decision to the real rules, so the 1000 expected below means
        // one delete per document, none tried twice.
        if (r.collection == "islemler" && r.access == cloud::Access::Delete) ++*lineDeletes;
        return cloud::isAllowed(r, lookup);
    });

    AccountDeletionDialog* d = open();
    QStringList progress;
    toPassword(d);
    d->passwordField()->setText("secret123");
    QObject::connect(d, &AccountDeletionDialog::progressChanged, [&](const QString& text) { progress << text; });
    QTest::mouseClick(d->deleteButton(), Qt::LeftButton);
    waitUntil([&] { return !guard || d->phase() != Phase::Loading; }, 60000);
    ASSERT_TRUE(guard);
    EXPECT_EQ(d->phase(), Phase::Success) << d->errorText().toStdString();
    EXPECT_EQ(d->titleText(), "✅ " + translate("account_delete_success"));
    const QStringList expected{
        translate("account_delete_progress"), "islemler siliniyor...",    "urunler siliniyor...", "logs siliniyor...",
        "Personel hesapları siliniyor...",    "Admin hesabı siliniyor..."};
    QStringList seen;
    // Progress texts can repeat or be others than these, so only the first showing of each
    // expected one is kept: A, A, x, B gives A, B, and the comparison then checks the order.
    for (const QString& p : progress)
        if (expected.contains(p) && !seen.contains(p)) seen << p;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(lineDeletes->load(), 1000);
    EXPECT_TRUE(all("islemler").isEmpty());
    EXPECT_FALSE(exists("urunler/p1"));
    EXPECT_FALSE(exists("logs/l1"));
    EXPECT_FALSE(exists("users/staff1"));
    EXPECT_FALSE(exists("users/" + company()));
    EXPECT_TRUE(exists("users/admin2"));
    EXPECT_TRUE(exists("users/roleless"));
    EXPECT_TRUE(exists("users/beta"));
    EXPECT_TRUE(exists("urunler/beta"));
    EXPECT_EQ(watchStops, 1);
    // Escape does not leave the success view; the sign-out follows once.
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible());
    ASSERT_TRUE(waitUntil([&] { return signOuts == 1; }));
    // Twice the 50 ms pause, to give a second sign-out time to show.
    pumpFor(100);
    EXPECT_EQ(signOuts, 1);
    EXPECT_TRUE(signsIn(owner.email, "secret123"));
}

TEST_F(DeletionTest, AFailureSaysWhatWentBefore)
{
    seedMany("islemler", 600, [&](int) { return QVariantMap{{"barkod", "A"}, {"uid", company()}}; });
    auto deletes = std::make_shared<std::atomic<int>>(0);
    store().setAccessCheck([deletes](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
        // Of 600 documents 450 may go: the 451st delete is refused, so the run stops with 150 left
        // and the message counts 450.
        if (r.collection == "islemler" && r.access == cloud::Access::Delete && ++*deletes > 450) return false;
        return cloud::isAllowed(r, lookup);
    });
    const auto result = run(deleteCompanyAccountData(company(), [](const QString&) {}), 60000);
    ASSERT_TRUE(result.ok());
    // ok() says only that the call came back; the optional inside holds the failure text for the
    // user, so a value here means that the deletion stopped.
    ASSERT_TRUE(result.value->has_value());
    EXPECT_TRUE(result.value->value().startsWith(translate("error_prefix") + ": "));
    EXPECT_TRUE(result.value->value().endsWith(" (450 silindi)"));
    // The account's document goes last, so a failure before it leaves the administrator's record
    // in place.
    EXPECT_TRUE(exists("users/" + company()));
}

} // namespace
} // namespace admin_testing
