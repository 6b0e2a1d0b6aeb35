// The pending-approval screen on the real local cloud: the decision on the
// account's document, the platform owner's approval from a second app
// instance, the approval notification, and the refusal.

#include <QLabel>
#include <QPushButton>

#include "cloud/value_types.h"
#include "core/cloud_app.h"
#include "core/encrypted_store.h"
#include "frame/account/auth_screen.h"
#include "frame/account/pending_approval_screen.h"
#include "frame/account/pending_approval_service.h"
#include "frame/shell/main_shell.h"
#include "frame/shell/shell_side_bar.h"
#include "frame/shell/shell_tabs.h"
#include "support/company_fixture.h"
#include "support/frame_fixture.h"

using namespace frame_testing;

namespace {

// Only a real boolean true in isActive counts as active; the text "true" and the number 1 are
// refused. Among active accounts, an absent role or "pending" waits and "rejected" is refused,
// while any other role tried here is approved. The comparison is case-sensitive: "Pending" is
// approved.
TEST(PendingDecision, ActiveAndRole)
{
    struct Case {
        QVariant active;
        QVariant role; // invalid: absent
        PendingDecision decision;
    };
    const auto A = PendingDecision::Approved, W = PendingDecision::Wait, R = PendingDecision::Refused;
    const QList<Case> cases{
        {true, "admin", A},       {true, "staff", A},    {true, "Pending", A}, {true, "pending", W},
        {true, QVariant(), W},    {true, "rejected", R}, {false, "admin", R},  {false, "pending", R},
        {QVariant(), "admin", R}, {"true", "admin", R},  {1, "admin", R},
    };
    for (const Case& c : cases) {
        QVariantMap doc;
        // An invalid QVariant leaves the field out of the document, which tests an absent field
        // and not an empty one.
        if (c.active.isValid()) doc.insert("isActive", c.active);
        if (c.role.isValid()) doc.insert("role", c.role);
        EXPECT_EQ(pendingDecision(doc), c.decision)
            << c.active.toString().toStdString() << " " << c.role.toString().toStdString();
    }
}

// Uses two app instances: the default one holds the waiting user and OwnerDevice the platform
// owner. Each has its own sign-in, so the owner can act without replacing the user whose screen is
// being watched.
class PendingApprovalTest : public FramePageTest {
protected:
    void SetUp() override
    {
        FramePageTest::SetUp();
        // The second instance takes the default app's options, so both work on the same cloud and
        // a change made by one reaches the other.
        ASSERT_TRUE(run(CloudApp::initializeApp("OwnerDevice", CloudApp::options(CloudApp::kDefaultApp))).ok());
    }
    void TearDown() override
    {
        // The owner's sign-in is dropped first, while the base fixture still stands.
        CloudAuth::forApp("OwnerDevice").forget();
        FramePageTest::TearDown();
    }

    // A signed-in account waiting on its screen, with a device session.
    PendingApprovalScreen* waiting(const QVariantMap& fields)
    {
        uid_ = createAccount("new@example.com", "secret123", true);
        QVariantMap doc{{"email", "new@example.com"},  {"companyId", uid_},
                        {"companyName", "Yeni Depo"},  {"isNewRegistration", true},
                        {"activeSession", "device-1"}, {"lastLoginTime", QVariant::fromValue(cloud::Timestamp::now())}};
        // The caller's fields go in last and replace defaults of the same name. role and isActive
        // have no default, so each test must give them.
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) doc.insert(it.key(), it.value());
        seed("users/" + uid_, doc);
        // The device keeps the same id as activeSession in the document; the refusal test checks
        // that both are left in place.
        run(EncryptedStore::device().write("session_id", "device-1"));
        // The record carries no role, so a role found in the profile later must have come from the
        // approval.
        UserRecord pending;
        pending.uid = uid_;
        pending.companyId = uid_;
        pending.isActive = doc.value("isActive").toBool();
        session_->setProfile(pending);
        auto* screen = new PendingApprovalScreen(session_.get());
        showAsFirstPage(screen, QSize(1000, 760));
        return screen;
    }
    void signInOwner()
    {
        const QString owner = createAccount("boss@example.com");
        // The owner's document with its role is in place before the sign-in.
        seed("users/" + owner,
             QVariantMap{
                 {"email", "boss@example.com"}, {"role", "superadmin"}, {"companyId", owner}, {"isActive", true}});
        ASSERT_TRUE(
            run(CloudAuth::forApp("OwnerDevice").signInWithEmailAndPassword("boss@example.com", "secret123")).ok());
    }
    // Finds only a dialog that is visible, whereas notices() also counts hidden ones; a count of 0
    // therefore means that the dialog is really gone.
    PendingNoticeDialog* notice(PendingNoticeDialog::Kind kind)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<PendingNoticeDialog*>(w); d && d->isVisible() && d->kind() == kind) return d;
        return nullptr;
    }
    int notices(PendingNoticeDialog::Kind kind)
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<PendingNoticeDialog*>(w); d && d->kind() == kind) ++n;
        return n;
    }
    QString uid_;
};

// Goes from the notification through the owner's approval to the shell, with the waiting screen on
// top until the shell replaces it.
TEST_F(PendingApprovalTest, TheOwnersApprovalLeadsToTheShellWithTheNewRole)
{
    signInOwner();
    PendingApprovalScreen* screen = waiting({{"role", "pending"}, {"isActive", true}});
    EXPECT_TRUE(screen->watch()->isWatchingNotifications());
    // This one is already read and must not be shown; the title checked below proves that the
    // dialog belongs to n1.
    seed("notifications/old",
         QVariantMap{
             {"toUid", uid_}, {"type", "account_approved"}, {"isRead", true}, {"title", "eski"}, {"message", "eski"}});
    seed("notifications/n1", QVariantMap{{"toUid", uid_},
                                         {"type", "account_approved"},
                                         {"isRead", false},
                                         {"title", "Hesabınız onaylandı"},
                                         {"message", "<b>Hoş geldiniz</b>"}});
    ASSERT_TRUE(waitUntil([&] { return notice(PendingNoticeDialog::Kind::Notification) != nullptr; }))
        << log_.join("\n").toStdString();
    PendingNoticeDialog* shown = notice(PendingNoticeDialog::Kind::Notification);
    EXPECT_EQ(shown->title(), "Hesabınız onaylandı");
    EXPECT_EQ(shown->message(), "<b>Hoş geldiniz</b>");
    // Showing the notification is enough to mark it as read; the button has not been pressed yet.
    EXPECT_TRUE(waitUntil([&] { return stored("notifications/n1").value("isRead") == true; }));
    shown->reject(); // an Escape or an outside click
    EXPECT_TRUE(shown->isVisible());
    shown->button()->click();
    EXPECT_TRUE(waitUntil([&] { return notices(PendingNoticeDialog::Kind::Notification) == 0; }));

    // The approval is written with the owner's own sign-in, not as the server, so it also shows
    // that this account is allowed to make the change.
    const auto approved = run(CloudDatabase::forApp("OwnerDevice")
                                  .collection("users")
                                  .doc(uid_)
                                  .update({{"role", "admin"}, {"isActive", true}, {"isNewRegistration", false}}));
    ASSERT_TRUE(approved.ok()) << approved.code().toStdString();
    ASSERT_TRUE(waitUntil([&] { return notice(PendingNoticeDialog::Kind::Approved) != nullptr; }));
    EXPECT_EQ(notice(PendingNoticeDialog::Kind::Approved)->title(), translate("account_approved_title"));
    // The notice appears over the waiting screen, and the shell follows without a click on it,
    // hence the longer wait below.
    EXPECT_EQ(navigator_->topPage(), screen);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MainShell*>(navigator_->topPage()) != nullptr; }, 5000));
    navigator_->finishTransition();
    auto* shell = qobject_cast<MainShell*>(navigator_->topPage());
    EXPECT_EQ(session_->profile()->role, "admin");
    EXPECT_EQ(shell->tabs(), shellTabsForRole("admin"));
    EXPECT_EQ(shell->tabs().size(), 6);
    EXPECT_EQ(session_->companyName(), "Yeni Depo");
    EXPECT_EQ(notices(PendingNoticeDialog::Kind::Notification), 0);
}

// isActive false decides here: the role is still "pending", yet the account is refused instead of
// kept waiting. Leaving the notice signs the user out.
TEST_F(PendingApprovalTest, ARefusalKeepsBothIdsAndLeadsToTheSignInCard)
{
    waiting({{"role", "pending"}, {"isActive", false}});
    ASSERT_TRUE(waitUntil([&] { return notice(PendingNoticeDialog::Kind::Rejected) != nullptr; }));
    PendingNoticeDialog* refusal = notice(PendingNoticeDialog::Kind::Rejected);
    EXPECT_EQ(refusal->title(), translate("account_rejected_title"));
    // reject() does not close this notice either; its button is the only way on that is tried
    // here.
    refusal->reject();
    EXPECT_TRUE(refusal->isVisible());
    refusal->button()->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthScreen*>(navigator_->topPage()) != nullptr; }));
    EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
    // Signing out this way clears neither the session id in the document nor the one on the
    // device.
    EXPECT_EQ(stored("users/" + uid_).value("activeSession"), "device-1");
    EXPECT_EQ(*run(EncryptedStore::device().read("session_id")).value, std::optional<QString>("device-1"));
}

TEST_F(PendingApprovalTest, AnUnreadableApprovalWaitsAndTheLogoutButtonStillWorks)
{
    PendingApprovalScreen* screen = waiting({{"role", "pending"}, {"isActive", true}});
    // The watch must be running before the update, so that the approval reaches the screen as a
    // change.
    EXPECT_TRUE(waitUntil([&] { return screen->watch()->isWatchingUser(); }));
    // Approved, but with a company id the record cannot take.
    store().update("users/" + uid_, {{"role", "admin"}, {"companyId", 12}}, cloud::Actor::server());
    // Nothing is expected to happen, so there is no condition to wait for; the loop runs for a
    // fixed 300 ms to give a wrong notice time to appear.
    testing_support::pumpFor(300);
    EXPECT_EQ(notices(PendingNoticeDialog::Kind::Approved), 0);
    EXPECT_EQ(navigator_->topPage(), screen);
    screen->logoutButton()->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthScreen*>(navigator_->topPage()) != nullptr; }));
    EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
}

} // namespace
