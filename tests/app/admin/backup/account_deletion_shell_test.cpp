// The company's deletion as an administrator meets it: signed in through the
// sign-in card into the shell, the settings row, the two steps of the
// dialog, and the sign-in card again, with the device's session data gone
// and the session ended once, whoever removes the account's document.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "admin/backup/account_deletion.h"
#include "admin/company/settings_screen.h"
#include "core/encrypted_store.h"
#include "engine/plugin_registrar.h"
#include "frame/account/auth_screen.h"
#include "frame/shell/main_shell.h"
#include "plugins/connectivity_plugin.h"
#include "protocol/cloud_database_protocol.h"
#include "session/device_session.h"
#include "session/inventory_controller.h"
#include "session/offline_queue.h"
#include "session/session_watchdog.h"
#include "support/company_fixture.h"
#include "support/frame_fixture.h"
#include "support/gated_messenger.h"
#include "support/manual_connectivity_source.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"

using namespace frame_testing;

namespace {

constexpr auto kEmail = "yonetici@alfa.test";

// Runs the deletion inside the real shell. A test calls signedInShell(), which wires the counters
// below, then openDeletion() with that shell, presses the delete button itself and waits in
// onSignInCard().
class ShellDeletionTest : public FramePageTest {
protected:
    void SetUp() override
    {
        FramePageTest::SetUp();
        // A static shared by every dialog in the process, so TearDown() puts 2000 back for later
        // tests.
        AccountDeletionDialog::successPauseMs = 50;
        // Offline: the queued scans stay queued until the deletion.
        connectivity_ =
            std::make_unique<PluginRegistrar>("connectivity", &harness_->messengers().hostEnd(), nullptr, nullptr);
        registerConnectivityPluginWithSource(
            connectivity_.get(), std::make_unique<testing_support::ManualConnectivitySource>(QStringList{"none"}));
    }
    void TearDown() override
    {
        AccountDeletionDialog::successPauseMs = 2000;
        FramePageTest::TearDown();
    }

    // The administrator through the sign-in card into the shell, with two
    // scans queued on the device, the company's data and its neighbours.
    MainShell* signedInShell()
    {
        // The account's uid doubles as the company's id, so the documents below belong to the
        // company through uid or companyId.
        uid_ = createAccount(kEmail);
        seed("users/" + uid_, activeAdmin(uid_, kEmail));
        seed("urunler/p1", {{"kod", "8690001"}, {"ad", "Ürün"}, {"uid", uid_}, {"stok", 3}});
        seed("islemler/l1", {{"barkod", "8690001"}, {"uid", uid_}, {"miktar", 1}});
        seed("logs/g1", {{"islem", "x"}, {"uid", uid_}});
        seed("users/staff1", {{"email", "s@alfa.test"}, {"role", "staff"}, {"companyId", uid_}});
        // Same company but an administrator, so it must survive while staff1 goes; urunler/beta
        // belongs to another company.
        seed("users/admin2", {{"email", "a2@alfa.test"}, {"role", "admin"}, {"companyId", uid_}});
        seed("urunler/beta", {{"kod", "B"}, {"uid", "beta"}});

        auto* screen = new AuthScreen(session_.get());
        showAsFirstPage(screen, QSize(1000, 760));
        QObject::connect(navigator_, &Navigator::topPageChanged, navigator_, [this](QWidget* page) {
            if (qobject_cast<AuthScreen*>(page)) ++signInCards_;
        });
        MessageBarHost* host = MessageBarHost::of(navigator_->window(), true);
        QObject::connect(host, &MessageBarHost::currentChanged, host, [this](MessageBar* bar) {
            if (bar) bars_ << bar->text();
        });
        auto* shell = signInOnCard<MainShell>(screen, kEmail);
        if (!shell) return nullptr;
        InventoryController* controller = shell->controller();
        // The shell can be on top before these are ready. Without the waits a removed account
        // document could go unnoticed, and the scans could be queued before the queue has its
        // owner.
        EXPECT_TRUE(waitUntil([&] { return controller->sessionWatchdog->isWatching(); }));
        EXPECT_TRUE(waitUntil([&] { return controller->offlineQueue->owner().has_value(); }));
        for (const char* document : {"DOC-1", "DOC-2"}) {
            QueuedTransaction scan;
            scan.barkod = "8690001";
            scan.urunAdi = "Ürün";
            scan.aktifEvrak = document;
            scan.companyId = uid_;
            scan.userEmail = kEmail;
            scan.userRole = "admin";
            EXPECT_TRUE(run(controller->offlineQueue->enqueue(scan)).ok());
        }
        // The cards counted from here on are those that the deletion brings back.
        signInCards_ = 0;
        return shell;
    }

    // The settings row, the word and the password, up to the delete button.
    AccountDeletionDialog* openDeletion(MainShell* shell)
    {
        // Stops before the delete button, so that a test can put a gate in place first. Returns
        // null when the row or the dialog is not found.
        const int index = shell->tabs().indexOf(ShellTab::Settings);
        EXPECT_GE(index, 0);
        shell->selectTab(index);
        auto* settings = qobject_cast<SettingsScreen*>(shell->pageAt(index));
        if (!settings || !settings->row("account_delete")) return nullptr;
        QWidget* row = settings->row("account_delete");
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
        AccountDeletionDialog* dialog = nullptr;
        waitUntil([&] { return (dialog = shownDialog<AccountDeletionDialog>()) != nullptr; });
        if (!dialog) return nullptr;
        dialog->wordField()->setText(deletionConfirmWord());
        QTest::keyClick(dialog->wordField(), Qt::Key_Return);
        EXPECT_EQ(dialog->phase(), AccountDeletionDialog::Phase::Password);
        dialog->passwordField()->setText("secret123");
        return dialog;
    }

    bool onSignInCard()
    {
        return waitUntil(
            [&] {
                // Ends a running page change at each poll, so the wait does not hang on the
                // animation.
                navigator_->finishTransition();
                return qobject_cast<AuthScreen*>(navigator_->topPage()) != nullptr;
            },
            20000);
    }
    // Compares whole texts in the current language, so the count holds only while the language
    // stays as it was when the bars came.
    int sessionEndBars() const { return int(bars_.count(translate("session_overridden_msg"))); }
    int queuedOnDevice()
    {
        // A second queue object over the same device store, so the count is of what was saved and
        // can be taken after the shell is gone.
        OfflineTransactionQueue onDevice(&EncryptedStore::device(), nullptr);
        return int(run(onDevice.readQueue()).value->size());
    }
    bool sessionIdStored()
    {
        // Two layers: value is the read's outcome, and the optional inside it is empty when no id
        // is stored.
        return run(EncryptedStore::device().read(device_session::kSessionIdKey)).value->has_value();
    }

    std::unique_ptr<PluginRegistrar> connectivity_;
    QString uid_;
    int signInCards_ = 0;
    QStringList bars_;
};

TEST_F(ShellDeletionTest, TheCompanyGoesAndTheSignInCardComesBackOnce)
{
    MainShell* shell = signedInShell();
    ASSERT_NE(shell, nullptr);
    ASSERT_EQ(queuedOnDevice(), 2);
    ASSERT_TRUE(sessionIdStored());
    AccountDeletionDialog* dialog = openDeletion(shell);
    ASSERT_NE(dialog, nullptr);
    // The dialog goes away with the shell, so it is reached only through the guard after the
    // click; the failure text below prints -1 for the phase when it is gone.
    QPointer<AccountDeletionDialog> guard(dialog);
    QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);

    ASSERT_TRUE(onSignInCard()) << (guard ? int(guard->phase()) : -1) << " "
                                << (guard ? (guard->errorText() + "|" + guard->progressText()).toStdString() : "");
    // Leaves time for a second card or a session-end bar, so that the counts below would catch one
    // arriving late.
    testing_support::pumpFor(300);
    EXPECT_EQ(signInCards_, 1);
    // The card has replaced the shell and does not lie on top of it.
    EXPECT_EQ(navigator_->depth(), 1);
    // The deletion removed the account's document itself: no session-end bar.
    EXPECT_EQ(sessionEndBars(), 0);
    EXPECT_EQ(shownDialog<AccountDeletionDialog>(), nullptr);
    EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());

    for (const char* gone : {"urunler/p1", "islemler/l1", "logs/g1", "users/staff1"})
        EXPECT_FALSE(exists(gone)) << gone;
    EXPECT_FALSE(exists("users/" + uid_));
    EXPECT_TRUE(exists("users/admin2"));
    EXPECT_TRUE(exists("urunler/beta"));
    // No logout entry: the company's logs stay empty.
    EXPECT_TRUE(testing_support::serverDocuments(*harness_, "logs").isEmpty());
    // A deletion that finishes clears the queue, from 2 to 0; the test below ends with 2.
    EXPECT_EQ(queuedOnDevice(), 0);
    EXPECT_FALSE(sessionIdStored());

    // The account itself stays: the password still signs in.
    const auto again = run(CloudAuth::instance().signInWithEmailAndPassword(kEmail, "secret123"));
    EXPECT_TRUE(again.ok()) << again.code().toStdString();
}

// The platform owner removes the account's document while the deletion
// waits on the products: the watchdog ends the session, the dialog goes
// with the shell, and the deletion's own end adds nothing.
TEST_F(ShellDeletionTest, TheDocumentRemovedMidRunEndsTheSessionOnce)
{
    MainShell* shell = signedInShell();
    ASSERT_NE(shell, nullptr);
    AccountDeletionDialog* dialog = openDeletion(shell);
    ASSERT_NE(dialog, nullptr);
    QPointer<AccountDeletionDialog> guard(dialog);
    namespace proto = cloud_database_protocol;
    // Holds the product deletion back: a batch commit whose first write is under urunler/. Other
    // calls pass, so the deletion gets that far.
    testing_support::GatedMessenger gate(
        *AppContext::instance().messenger, [](const QString& channel, const QString& method, const QVariantMap& a) {
            if (channel != proto::kChannel || method != proto::kBatchCommit) return false;
            const QVariantList writes = a.value(proto::kWrites).toList();
            return !writes.isEmpty() && writes.first().toMap().value(proto::kPath).toString().startsWith("urunler/");
        });
    BinaryMessenger* real = AppContext::instance().messenger;
    AppContext::instance().messenger = &gate;
    QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
    const bool held = waitUntil([&] { return gate.held() == 1; }, 20000);
    // Put back before the assertion, since a failed ASSERT leaves the test and would leave the
    // application pointing at the local gate.
    AppContext::instance().messenger = real;
    ASSERT_TRUE(held);
    // The islemler documents go before the products, so their absence shows that the deletion is
    // halfway.
    EXPECT_FALSE(exists("islemler/l1"));

    store().remove("users/" + uid_, cloud::Actor::server());
    // The commit is still held, so what brings the card is the removed document and not the
    // deletion's own end.
    ASSERT_TRUE(onSignInCard());
    // Lets the deletion run on after its dialog has left the screen; the pump that follows gives a
    // second card or bar time to show up in the counts.
    gate.release();
    testing_support::pumpFor(1000);
    navigator_->finishTransition();

    EXPECT_EQ(signInCards_, 1);
    EXPECT_EQ(navigator_->depth(), 1);
    EXPECT_EQ(sessionEndBars(), 1);
    // The dialog may be deleted or only hidden by now; both are accepted.
    EXPECT_TRUE(!guard || !guard->isVisible());
    EXPECT_EQ(shownDialog<AccountDeletionDialog>(), nullptr);
    EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
    // The watchdog's end keeps the device's queue for this account's return.
    EXPECT_EQ(queuedOnDevice(), 2);
}

} // namespace
