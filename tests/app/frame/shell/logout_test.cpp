// Logout from the shell on the real local cloud: every step runs, each on its
// own, and the sign-in card comes back with the remembered address.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include "core/app_context.h"
#include "core/encrypted_store.h"
#include "core/preferences.h"
#include "core/query_cache.h"
#include "frame/account/active_session_dialog.h"
#include "frame/account/auth_screen.h"
#include "frame/account/sign_in.h"
#include "frame/shell/main_shell.h"
#include "protocol/cloud_database_protocol.h"
#include "session/device_session.h"
#include "session/inventory_controller.h"
#include "session/logout.h"
#include "session/profile_sync.h"
#include "session/session_watchdog.h"
#include "support/company_fixture.h"
#include "support/frame_fixture.h"
#include "support/gated_messenger.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"

using namespace frame_testing;

namespace {

// Gives the query cache an entry to hold, so that a size of 0 after the logout means it was
// cleared.
QCoro::Task<int> cachedOne() { co_return 1; }

// Signs an administrator in through the card and counts the logout records on the server. The
// tests share uid_, which signedInShell sets, so it must run before logoutEntries or any path
// built from uid_.
class LogoutTest : public FramePageTest {
protected:
    // An administrator signed in with remember me, in the shell.
    MainShell* signedInShell(const QString& email = "owner@example.com")
    {
        // The account and its users document must both exist before the card is submitted.
        uid_ = createAccount(email);
        seed("users/" + uid_, activeAdmin(uid_, email));
        auto* screen = new AuthScreen(session_.get());
        showAsFirstPage(screen, QSize(1000, 760));
        auto* shell = signInOnCard<MainShell>(screen, email);
        if (shell) {
            // Start-up continues after the shell appears. Waiting for the watchdog and the
            // products means a logout has running parts to stop; a failed sign-in skips this and
            // returns null, which the callers check.
            EXPECT_TRUE(waitUntil([&] { return shell->controller()->sessionWatchdog->isWatching(); }));
            EXPECT_TRUE(waitUntil([&] { return shell->controller()->productsLoaded(); }));
        }
        return shell;
    }
    int logoutEntries()
    {
        int n = 0;
        // Each comparison chain yields 0 or 1, so n grows only for a record where the action,
        // detail, uid and user name all match. Other log records do not disturb the count.
        for (const cloud::Document& d : testing_support::serverDocuments(*harness_, "logs"))
            n += d.data.value("islem") == translate("log_logout") && d.data.value("detay") == "Oturum kapatıldı"
                 && d.data.value("uid") == uid_ && d.data.value("kullanici") == "owner@example.com";
        return n;
    }
    QString uid_;
};

TEST_F(LogoutTest, TheSettingsLogoutFreesTheSessionAndReturnsToTheCard)
{
    MainShell* shell = signedInShell();
    ASSERT_NE(shell, nullptr);
    run(QueryCache::instance().getOrFetch<int>("k", [] { return cachedOne(); }));
    const QString adminCompany = uid_;
    run(companyAdminCache(adminCompany, true));
    InventoryController* controller = shell->controller();
    // Without a listening subscription beforehand, the logout would have less to shut down than in
    // real use.
    ASSERT_TRUE(controller->notificationsSubscription->isListening());

    shell->logout();
    // The cast gives null while the shell is still on top, so this waits for the page change
    // itself.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthScreen*>(navigator_->topPage()) != nullptr; }, 15000));
    navigator_->finishTransition();
    auto* card = qobject_cast<AuthScreen*>(navigator_->topPage());
    // The address is waited for separately, since it may reach the field after the card is shown.
    EXPECT_TRUE(waitUntil([&] { return card->emailInput()->text() == "owner@example.com"; }));

    EXPECT_FALSE(stored("users/" + uid_).contains("activeSession"));
    EXPECT_EQ(logoutEntries(), 1);
    // The result holds an optional of its own: the inner one tells whether the key is stored.
    EXPECT_FALSE(run(EncryptedStore::device().read("session_id")).value->has_value());
    EXPECT_EQ(QueryCache::instance().size(), 0);
    EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
    // Kept: the preferences, the remembered address, the session model, the
    // administrator cache.
    EXPECT_EQ(Preferences().getBool("keep_me_logged_in"), std::optional(true));
    EXPECT_EQ(*run(EncryptedStore::device().read("saved_email")).value, std::optional<QString>("owner@example.com"));
    EXPECT_TRUE(session_->profile().has_value());
    const auto cached = run(companyAdminCache(adminCompany));
    EXPECT_TRUE(cached.ok());

    // The next sign-in, here or on another device, meets no dialog.
    card->passwordInput()->setText("secret123");
    // Only the password is typed, because the remembered address already fills the other field.
    card->submitButton()->click();
    EXPECT_TRUE(waitUntil([&] { return qobject_cast<MainShell*>(navigator_->topPage()) != nullptr; }, 15000));
    // A leftover activeSession on the users document is what this guards against, as checked above
    // on the server.
    EXPECT_EQ(shownDialog<ActiveSessionDialog>(), nullptr);
}

TEST_F(LogoutTest, EveryStepRunsWhenEarlierOnesFail)
{
    MainShell* shell = signedInShell();
    ASSERT_NE(shell, nullptr);
    InventoryController* controller = shell->controller();
    run(QueryCache::instance().getOrFetch<int>("k", [] { return cachedOne(); }));
    // No profile, and the store's file replaced by a folder.
    SessionModel empty;
    const QString file = EncryptedStore::device().options().filePath;
    // The file has to go first, since mkpath cannot create a folder where a file of that name
    // stands. With a folder there, the store can no longer open its path as a file.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));

    // The cleanup is called directly, without the shell's navigation, so the controller can be
    // examined afterwards. It reports ok even though a step inside it fails.
    ASSERT_TRUE(run(signOutAndCleanup(controller, &empty)).ok());
    // This shows that the local step really failed; otherwise the checks below would prove nothing
    // about the steps after it.
    EXPECT_TRUE(logMentions("Local session temizleme hatası: "));
    // The session is freed although the model passed in has no profile, so this step does not
    // depend on it.
    EXPECT_FALSE(stored("users/" + uid_).contains("activeSession"));
    EXPECT_EQ(logoutEntries(), 0); // no company without a profile
    EXPECT_FALSE(controller->notificationsSubscription->isListening());
    EXPECT_FALSE(controller->versionWatch.isListening());
    EXPECT_TRUE(controller->productList().isEmpty());
    EXPECT_EQ(QueryCache::instance().size(), 0);
    EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
    // The watchdog judged nothing of the logout's own writes.
    EXPECT_FALSE(controller->sessionWatchdog->hasEnded());
}

// The database channel's calls on one account's users document.
bool onUsersDocument(const QString& channel, const QVariantMap& arguments, const QString& uid)
{
    // The path must be equal, not just begin alike: for uid "u1", "users/u1" matches but
    // "users/u1/x" does not.
    return channel == cloud_database_protocol::kChannel
           && arguments.value(cloud_database_protocol::kPath).toString() == "users/" + uid;
}

TEST_F(LogoutTest, AFailedSessionDeleteStillSignsOutOnceWithoutTheSessionEnd)
{
    MainShell* shell = signedInShell();
    ASSERT_NE(shell, nullptr);
    const QString uid = uid_;
    // The gate wraps the real messenger and holds the calls its filter accepts, here updates of
    // this account's users document.
    testing_support::GatedMessenger gate(
        *AppContext::instance().messenger, [uid](const QString& channel, const QString& method, const QVariantMap& a) {
            return method == cloud_database_protocol::kDocumentUpdate && onUsersDocument(channel, a, uid);
        });
    BinaryMessenger* real = AppContext::instance().messenger;
    // Swapped in only after the sign-in, which updates the same document and would otherwise be
    // held too.
    AppContext::instance().messenger = &gate;
    shell->logout();
    const bool held = waitUntil([&] { return gate.held() == 1; });
    // Restored before the assertion, because a failed ASSERT leaves the test and destroys the gate
    // while the global pointer would still refer to it.
    AppContext::instance().messenger = real;
    ASSERT_TRUE(held);
    // The held update now ends in an error, and the logout has to carry on from there.
    gate.fail("unavailable", "the cloud cannot be reached");

    ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthScreen*>(navigator_->topPage()) != nullptr; }, 15000));
    navigator_->finishTransition();
    EXPECT_TRUE(logMentions("Session silme hatası: "));
    // A depth of 1 means the card replaced the shell; a second return to the card stacked on top
    // would show here.
    EXPECT_EQ(navigator_->depth(), 1);
    EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
    EXPECT_EQ(logoutEntries(), 1);
    // Nothing judged the logout as the end of the session: no bar.
    testing_support::pumpFor(300);
    MessageBarHost* host = MessageBarHost::of(navigator_->window());
    // No host or no bar passes as well; only a bar with the overridden-session text fails.
    EXPECT_TRUE(!host || !host->current() || host->current()->text() != translate("session_overridden_msg"));
}

TEST_F(LogoutTest, AShellDisposedDuringItsDeviceSessionStartLeavesNoListener)
{
    const QString uid = createAccount("owner@example.com", "secret123", true);
    seed("users/" + uid, activeAdmin(uid, "owner@example.com"));
    UserRecord profile;
    profile.uid = uid;
    profile.email = "owner@example.com";
    profile.role = "admin";
    profile.companyId = uid;
    // The profile is set by hand, so the shell can be built directly, without the sign-in card.
    session_->setProfile(profile);

    int watches = 0;
    testing_support::GatedMessenger gate(
        *AppContext::instance().messenger,
        [uid, &watches](const QString& channel, const QString& method, const QVariantMap& a) {
            if (!onUsersDocument(channel, a, uid)) return false;
            // Snapshot listeners on the users document are counted but let through; only updates
            // are held.
            watches += method == cloud_database_protocol::kDocumentSnapshots;
            return method == cloud_database_protocol::kDocumentUpdate;
        });
    BinaryMessenger* real = AppContext::instance().messenger;
    AppContext::instance().messenger = &gate;
    // The gate is already in place, so the update made while the shell starts its device session
    // is caught.
    auto shell = std::make_unique<MainShell>(session_.get());
    const bool held = waitUntil([&] { return gate.held() == 1; });
    // The shell is destroyed while its update is still unanswered, which is the moment under test.
    shell.reset();
    ASSERT_TRUE(held);
    gate.release();
    // The field on the server proves the update went through after the shell was gone, so anything
    // waiting on it could now resume.
    ASSERT_TRUE(waitUntil([&] { return stored("users/" + uid).contains("activeSession"); }));
    testing_support::pumpFor(300);
    // The gate stays installed through the pause, since its filter does the counting and a late
    // listener would otherwise go unseen.
    AppContext::instance().messenger = real;
    EXPECT_EQ(watches, 0);
}

} // namespace
