// The one-device rule at sign-in and the session's end on the real local
// cloud: the refusal and its dialog, the reset, and two devices of one
// account (this one the real main shell on the default app instance, the
// other a secondary instance with its own encrypted store).

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "cloud/value_types.h"
#include "core/cloud_app.h"
#include "core/encrypted_store.h"
#include "core/preferences.h"
#include "core/query_cache.h"
#include "core/status_colors.h"
#include "engine/plugin_registrar.h"
#include "frame/account/active_session_dialog.h"
#include "frame/account/auth_screen.h"
#include "frame/account/email_verification_dialog.h"
#include "frame/account/sign_in.h"
#include "frame/shell/main_shell.h"
#include "session/device_session.h"
#include "session/inventory_controller.h"
#include "session/offline_queue.h"
#include "session/session_watchdog.h"
#include "support/company_fixture.h"
#include "support/frame_fixture.h"
#include "support/manual_connectivity_source.h"
#include "widgets/message_bar.h"

using namespace frame_testing;

namespace {

// Drives the rule that an account's session belongs to one device at a time, from the sign-in form
// to the running shell. The tests either seed a user document whose activeSession names another
// holder, or take the session over from a second app instance, and then check the dialog, the
// document, the log entries and the bar on the first device. The form signs in on the default app
// and the device store, while second_ pairs another app instance with a store of its own, so the
// two share only the cloud. The derived fixture first brings this device up to a running watchdog,
// because its tests measure how quickly a change in the cloud ends the shell.
QCoro::Task<int> cachedOne() { co_return 1; }

class SessionRuleTest : public FramePageTest {
protected:
    // Builds the second device after the base set-up, since it copies the default app's options
    // and puts its files under harness_'s device folder.
    void SetUp() override
    {
        FramePageTest::SetUp();
        // The same options make both instances talk to the same cloud, while the separate app name
        // gives each its own signed-in user.
        ASSERT_TRUE(run(CloudApp::initializeApp("SecondDevice", CloudApp::options(CloudApp::kDefaultApp))).ok());
        const QString folder = harness_->deviceFolder() + "/second";
        QDir().mkpath(folder);
        // Store and key files of its own keep the session id of one device from overwriting the
        // other's.
        secondStore_ = std::make_unique<EncryptedStore>(
            EncryptedStore::Options{folder + "/store.bin", folder + "/store.key", false});
        second_.app = "SecondDevice";
        // second_ borrows this pointer and secondStore_ owns it, so the store has to stay alive as
        // long as second_ is in use.
        second_.store = secondStore_.get();
    }
    // The store is released last, after both the second app's sign-in and the base fixture are
    // done. From then on second_ holds a dangling pointer and must not be used.
    void TearDown() override
    {
        CloudAuth::forApp("SecondDevice").forget();
        FramePageTest::TearDown();
        secondStore_.reset();
    }

    // Listens for messages before the screen is shown, so one sent while it appears is recorded
    // too.
    AuthScreen* open()
    {
        auto* screen = new AuthScreen(session_.get());
        watchMessages(screen);
        showAsFirstPage(screen, QSize(1000, 760));
        return screen;
    }
    // Kept apart from open() because a sign-in card that the app itself brings up after a session
    // end has to be connected as well. The colour is dropped; only texts are compared.
    void watchMessages(AuthScreen* screen)
    {
        QObject::connect(screen, &AuthScreen::messageShown,
                         [this](const QString& text, const QColor&) { messages_ << text; });
    }
    // Returns as soon as the button is clicked, with the sign-in still under way. Callers follow
    // it with waitRefusal() or waitShell().
    void signInOn(AuthScreen* screen, const QString& email, const QString& password = "secret123")
    {
        screen->emailInput()->setText(email);
        screen->passwordInput()->setText(password);
        screen->submitButton()->click();
    }
    // The result of the wait is dropped: after 15 seconds without a dialog this returns whatever
    // the screen holds, so callers check for null before they touch a button.
    ActiveSessionDialog* waitRefusal(AuthScreen* screen)
    {
        waitUntil([&] { return screen->activeSessionDialog() && screen->activeSessionDialog()->isVisible(); }, 15000);
        return screen->activeSessionDialog();
    }
    // Gives null when the top page is still something else after the wait. The transition is
    // finished by hand so that the shell is settled when the test goes on.
    MainShell* waitShell()
    {
        waitUntil([&] { return qobject_cast<MainShell*>(navigator_->topPage()) != nullptr; }, 15000);
        navigator_->finishTransition();
        return qobject_cast<MainShell*>(navigator_->topPage());
    }
    // An active administrator whose session was started elsewhere ago.
    QString heldAdmin(const QString& email, qint64 agoSeconds)
    {
        const QString uid = createAccount(email);
        QVariantMap doc = activeAdmin(uid, email);
        // No device here is given this text as its id. If it is still there later, nobody took the
        // session; if it differs, somebody did.
        doc.insert("activeSession", "elsewhere");
        // Timestamps count microseconds: 60 seconds ago means 60,000,000 less than now. Twelve
        // hours is 43,200,000,000, beyond 32 bits, which is why agoSeconds is a qint64.
        doc.insert("lastLoginTime", QVariant::fromValue(cloud::Timestamp::fromMicroseconds(
                                        cloud::Timestamp::now().toMicroseconds() - agoSeconds * 1000000)));
        seed("users/" + uid, doc);
        return uid;
    }
    // Adds one for each log document that matches both the action and the account, as the whole
    // condition counts as 0 or 1.
    int resetEntries(const QString& uid)
    {
        int n = 0;
        for (const cloud::Document& d : testing_support::serverDocuments(*harness_, "logs"))
            n += d.data.value("islem") == "Session Reset" && d.data.value("uid") == uid;
        return n;
    }
    // Two layers: the outer value is the outcome of the read and is taken for granted, the inner
    // optional is empty when the store holds no session id.
    std::optional<QString> storedId(EncryptedStore& store)
    {
        return *run(store.read(device_session::kSessionIdKey)).value;
    }
    // An absent host or bar gives an empty text, so a comparison fails in the test instead of
    // crashing it.
    QString barText() const
    {
        MessageBarHost* host = MessageBarHost::of(navigator_->window());
        return host && host->current() ? host->current()->text() : QString();
    }

    // The second device as the session functions take it: an app name and a borrowed store.
    DeviceSessionPlace second_;
    std::unique_ptr<EncryptedStore> secondStore_;
    // Texts from each watched screen in order of arrival. Nothing clears the list within a test.
    QStringList messages_;
};

TEST_F(SessionRuleTest, ARefusalSignsOutAndCancelStaysOnTheForm)
{
    // 11 * 3600 + 3599 is 43,199 seconds, one short of the twelve hours at which a later test
    // expects no lock.
    const QString uid = heldAdmin("owner@example.com", 11 * 3600 + 3599);
    AuthScreen* screen = open();
    signInOn(screen, "owner@example.com");
    ActiveSessionDialog* dialog = waitRefusal(screen);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(screen->isBusy());
    // Checked before any button is pressed: the refusal itself has signed the user out, so Cancel
    // has nothing left to undo.
    EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
    dialog->cancelButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !screen->activeSessionDialog(); }));
    EXPECT_EQ(navigator_->topPage(), screen);
    EXPECT_EQ(stored("users/" + uid).value("activeSession"), "elsewhere");
    EXPECT_EQ(resetEntries(uid), 0);
    // A refused sign-in must not leave a session id on the device either.
    EXPECT_FALSE(storedId(EncryptedStore::device()).has_value());
}

TEST_F(SessionRuleTest, AResetTakesTheSessionOverAndEntersTheShell)
{
    const QString uid = heldAdmin("owner@example.com", 60);
    AuthScreen* screen = open();
    screen->rememberMeBox()->setChecked(false);
    // Set after the box is cleared, so that the key's absence at the end proves the sign-in
    // removed it and not merely that it was never written.
    Preferences().setBool("keep_me_logged_in", true); // an earlier remember me
    signInOn(screen, "owner@example.com");
    ActiveSessionDialog* dialog = waitRefusal(screen);
    ASSERT_NE(dialog, nullptr);

    // A wrong password in the form writes nothing.
    screen->passwordInput()->setText("wrong-one");
    // The refusal signed the user out, so the reset signs in again with whatever the form holds at
    // this moment. With the wrong text it must stop before it touches the session or the log.
    dialog->resetButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !messages_.isEmpty(); }, 15000));
    EXPECT_FALSE(screen->isBusy());
    EXPECT_EQ(stored("users/" + uid).value("activeSession"), "elsewhere");
    EXPECT_EQ(resetEntries(uid), 0);

    screen->passwordInput()->setText("secret123");
    // The second attempt is started on the screen directly, not through the dialog's button.
    screen->sessionReset();
    ASSERT_NE(waitShell(), nullptr);
    EXPECT_TRUE(messages_.contains(translate("session_reset_success")));
    // One entry after two attempts: the failed one left no trace in the log.
    EXPECT_EQ(resetEntries(uid), 1);
    const QVariantMap doc = stored("users/" + uid);
    EXPECT_NE(doc.value("activeSession"), "elsewhere");
    EXPECT_TRUE(cloud::value::isTimestamp(doc.value("lastLoginTime")));
    // Remember me as the form says.
    EXPECT_FALSE(Preferences().contains("keep_me_logged_in"));
}

TEST_F(SessionRuleTest, AResetOfAnUnconfirmedAddressAsksForTheCodeFirst)
{
    const QString uid = heldAdmin("owner@example.com", 60);
    // Starts from the stored document, so that activeSession and the recent login time stay and
    // the refusal still comes first.
    QVariantMap doc = stored("users/" + uid);
    doc.insert("emailVerified", false);
    seed("users/" + uid, doc);
    AuthScreen* screen = open();
    signInOn(screen, "owner@example.com");
    ActiveSessionDialog* refusal = waitRefusal(screen);
    ASSERT_NE(refusal, nullptr);
    refusal->resetButton()->click();
    EmailVerificationDialog* code = nullptr;
    // The assignment inside the condition keeps the dialog that ended the wait for the steps
    // below.
    ASSERT_TRUE(waitUntil([&] { return (code = shownDialog<EmailVerificationDialog>()) != nullptr; }, 15000));
    EXPECT_FALSE(latestCode("owner@example.com").isEmpty());
    code->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !CloudAuth::instance().currentUser().has_value(); }));
    // The code comes before the takeover: giving up at the code leaves the other holder's session
    // as it was.
    EXPECT_EQ(stored("users/" + uid).value("activeSession"), "elsewhere");
    EXPECT_EQ(resetEntries(uid), 0);
}

TEST_F(SessionRuleTest, ASessionOfTwelveHoursNoLongerLocks)
{
    // Exactly 43,200 seconds, and older by the time the form is sent, so the limit itself already
    // counts as expired.
    const QString uid = heldAdmin("owner@example.com", 12 * 3600);
    AuthScreen* screen = open();
    signInOn(screen, "owner@example.com");
    ASSERT_NE(waitShell(), nullptr);
    EXPECT_EQ(shownDialog<ActiveSessionDialog>(), nullptr);
    EXPECT_NE(stored("users/" + uid).value("activeSession"), "elsewhere");
}

// Signs this device in through the form and waits for its shell's watchdog.
class TwoDevicesTest : public SessionRuleTest {
protected:
    // Waits for the watchdog too, so that the two seconds allowed in expectEnded() are not spent
    // on the shell's start-up. The checks are EXPECT because an ASSERT cannot be used in a
    // function that returns a value; callers test the result for null.
    MainShell* firstDevice(const QString& email)
    {
        AuthScreen* screen = open();
        signInOn(screen, email);
        MainShell* shell = waitShell();
        EXPECT_NE(shell, nullptr);
        if (shell) EXPECT_TRUE(waitUntil([&] { return shell->controller()->sessionWatchdog->isWatching(); }));
        return shell;
    }
    // The first device ended: the orange bar over the sign-in card, signed out.
    void expectEnded(const QString& within)
    {
        // Starts when this helper is called, so the printed time leaves out the write that ended
        // the session.
        QElapsedTimer took;
        took.start();
        // Two seconds is the most the watchdog may take to bring the sign-in card back.
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthScreen*>(navigator_->topPage()) != nullptr; }, 2000))
            << qPrintable(within);
        std::printf("%s: the first device left after %lld ms\n", qPrintable(within), qint64(took.elapsed()));
        EXPECT_EQ(barText(), translate("session_overridden_msg")) << qPrintable(within);
        MessageBar* bar = MessageBarHost::of(navigator_->window())->current();
        EXPECT_EQ(bar->background(), StatusColors::warning());
        // Over the sign-in card, not under it.
        navigator_->finishTransition();
        // Gives the bar time to come to the front. The outcome is dropped here because the same
        // check is repeated below as an expectation. childAt() returns the deepest widget, perhaps
        // a label inside the bar, hence the ancestor test.
        waitUntil([&] {
            QWidget* atBar = navigator_->childAt(bar->mapTo(navigator_, bar->rect().center()));
            return atBar == bar || bar->isAncestorOf(atBar);
        });
        QWidget* atBar = navigator_->childAt(bar->mapTo(navigator_, bar->rect().center()));
        EXPECT_TRUE(atBar == bar || bar->isAncestorOf(atBar)) << qPrintable(within);
        // Waited for, since signing out may finish after the page has already changed.
        EXPECT_TRUE(waitUntil([] { return !CloudAuth::instance().currentUser().has_value(); })) << qPrintable(within);
    }
};

TEST_F(TwoDevicesTest, ATakeOverOnTheSecondDeviceEndsTheFirstAndBack)
{
    const QString uid = createAccount("owner@example.com");
    seed("users/" + uid, activeAdmin(uid, "owner@example.com"));
    MainShell* shell = firstDevice("owner@example.com");
    ASSERT_NE(shell, nullptr);
    const std::optional<QString> firstId = storedId(EncryptedStore::device());
    EXPECT_EQ(stored("users/" + uid).value("activeSession"), *firstId);
    // Leaves one entry in the cache, so that the size of 0 after the takeover shows that the
    // session's end emptied it.
    run(QueryCache::instance().getOrFetch<int>("k", [] { return cachedOne(); }));
    ASSERT_EQ(QueryCache::instance().size(), 1);

    // The second device: refused (fresh), then resets.
    const auto refused = run(sign_in::signIn("owner@example.com", "secret123", second_));
    ASSERT_TRUE(refused.ok());
    // A refusal is a successful result with a flag, not an error, so ok() alone does not mean that
    // the device got in.
    EXPECT_TRUE(refused.value->refused);
    EXPECT_FALSE(CloudAuth::forApp("SecondDevice").currentUser().has_value());
    // The refusal signed the second device out, so it has to sign in again before takeOver()
    // writes the new session.
    ASSERT_TRUE(run(sign_in::signInForReset("owner@example.com", "secret123", second_)).ok());
    // Started before the takeover, so unlike the timer in expectEnded() this one includes the
    // write.
    QElapsedTimer took;
    took.start();
    const auto secondId = run(device_session::takeOver(second_, uid, "owner@example.com"));
    ASSERT_TRUE(secondId.ok());
    expectEnded("takeover");
    std::printf("takeover write to the first device's sign-in card: %lld ms\n", qint64(took.elapsed()));
    EXPECT_EQ(storedId(EncryptedStore::device()), firstId); // kept
    EXPECT_EQ(stored("users/" + uid).value("activeSession"), *secondId.value);
    EXPECT_EQ(QueryCache::instance().size(), 0);

    // The second device watches; the first comes back with a reset.
    SessionWatchdog secondWatch(second_);
    std::optional<SessionEvent> secondEnded;
    // Watching starts before the first device signs in again, so the change of holder falls within
    // the watch.
    secondWatch.watchUserDocument([&](SessionEvent e, const QString&) { secondEnded = e; }, uid);
    // The app made this card when the session ended, so open() never connected its messages.
    auto* again = qobject_cast<AuthScreen*>(navigator_->topPage());
    watchMessages(again);
    signInOn(again, "owner@example.com");
    // Refused even though this device still stores its old id: the document now names the second
    // device's.
    ActiveSessionDialog* dialog = waitRefusal(again);
    ASSERT_NE(dialog, nullptr);
    dialog->resetButton()->click();
    EXPECT_TRUE(waitUntil([&] { return secondEnded.has_value(); }, 15000));
    EXPECT_EQ(secondEnded, SessionEvent::sessionOverridden);
    EXPECT_NE(waitShell(), nullptr);
}

TEST_F(TwoDevicesTest, AStaleSessionIsTakenWithoutTheDialogAndStillEndsTheFirst)
{
    const QString uid = createAccount("owner@example.com");
    seed("users/" + uid, activeAdmin(uid, "owner@example.com"));
    ASSERT_NE(firstDevice("owner@example.com"), nullptr);
    // Ages the running session to thirteen hours as the server, leaving activeSession alone, so
    // the first shell keeps running until the next sign-in.
    store().update("users/" + uid,
                   {{"lastLoginTime", QVariant::fromValue(cloud::Timestamp::fromMicroseconds(
                                          cloud::Timestamp::now().toMicroseconds() - 13 * 3600 * qint64(1000000)))}},
                   cloud::Actor::server());
    const auto signedIn = run(sign_in::signIn("owner@example.com", "secret123", second_));
    ASSERT_TRUE(signedIn.ok());
    // No takeOver() follows here: signIn() itself takes an expired session, and that alone must
    // end the first device.
    EXPECT_FALSE(signedIn.value->refused);
    expectEnded("stale session");
}

TEST_F(TwoDevicesTest, TheAdministratorSwitchingOffOrRemovingAStaffMemberEndsIt)
{
    const QString admin = createAccount("owner@example.com");
    seed("users/" + admin, activeAdmin(admin, "owner@example.com"));
    // The administrator works on the second app instance, because the default one is needed for
    // the staff member's shell.
    ASSERT_TRUE(
        run(CloudAuth::forApp("SecondDevice").signInWithEmailAndPassword("owner@example.com", "secret123")).ok());
    const QList<std::pair<QString, std::function<QCoro::Task<void>(DocumentReference)>>> cases{
        {"switched off",
         [](DocumentReference ref) {
             return ref.update({{"isActive", false}});
         }},
        {"removed", [](DocumentReference ref) { return ref.remove(); }},
    };
    int n = 0;
    for (const auto& [name, change] : cases) {
        // Each round needs a new account, as the one before was left switched off or removed:
        // staff1, then staff2.
        const QString email = QString("staff%1@example.com").arg(++n);
        const QString staff = createAccount(email);
        seed("users/" + staff, QVariantMap{{"email", email},
                                           {"role", "staff"},
                                           {"companyId", admin},
                                           {"isActive", true},
                                           {"companyName", "Acme Depo"}});
        ASSERT_NE(firstDevice(email), nullptr) << qPrintable(name);
        const auto done = run(change(CloudDatabase::forApp("SecondDevice").collection("users").doc(staff)));
        ASSERT_TRUE(done.ok()) << qPrintable(name) << " " << done.code().toStdString();
        // Both cases end with the same bar as a takeover, since expectEnded() compares with one
        // fixed message.
        expectEnded(name);
    }
}

// Scans queued offline outlive a session that the watchdog ends: another
// company's account signed in on the device neither sees nor posts them,
// and they post under their own account when it comes back.
TEST_F(TwoDevicesTest, QueuedScansWaitForTheirOwnAccountAcrossASessionEnd)
{
    // Online, so that each shell decides its start-up pass.
    PluginRegistrar registrar("connectivity", &harness_->messengers().hostEnd(), nullptr, nullptr);
    registerConnectivityPluginWithSource(
        &registrar, std::make_unique<testing_support::ManualConnectivitySource>(QStringList{"wifi"}));
    const QString a = createAccount("a@example.com");
    seed("users/" + a, activeAdmin(a, "a@example.com"));
    seed("urunler/pA", QVariantMap{{"kod", "8690001"}, {"ad", "Ürün A"}, {"kat", "Genel"}, {"uid", a}, {"stok", 10}});
    const QString b = createAccount("b@example.com");
    seed("users/" + b, activeAdmin(b, "b@example.com"));

    MainShell* shell = firstDevice("a@example.com");
    ASSERT_NE(shell, nullptr);
    for (int i = 0; i < 2; ++i) {
        // Each entry carries its own company and user. The rest of the test depends on these and
        // not on who is signed in when the queue is read.
        QueuedTransaction t;
        t.barkod = "8690001";
        t.urunAdi = "Ürün A";
        t.urunIdForLog = "pA";
        t.formSecilenIslem = "type_purchase";
        t.aktifEvrak = QString("ALIM-%1").arg(i + 1);
        t.aktifDepo = "MERKEZ";
        t.companyId = a;
        t.userEmail = "a@example.com";
        t.userRole = "admin";
        ASSERT_TRUE(run(shell->controller()->offlineQueue->enqueue(t)).ok());
    }
    ASSERT_TRUE(run(shell->controller()->offlineQueue->refreshQueueCounts()).ok());
    ASSERT_EQ(shell->controller()->offlineQueue->pendingCount(), 2);

    ASSERT_TRUE(run(sign_in::signInForReset("a@example.com", "secret123", second_)).ok());
    ASSERT_TRUE(run(device_session::takeOver(second_, a, "a@example.com")).ok());
    expectEnded("takeover");

    // Another company on this device: nothing of A's is counted or posted.
    auto* card = qobject_cast<AuthScreen*>(navigator_->topPage());
    ASSERT_NE(card, nullptr);
    signInOn(card, "b@example.com");
    MainShell* other = waitShell();
    ASSERT_NE(other, nullptr);
    // Before the start-up pass is decided, a count of 0 could simply mean that the queue has not
    // been looked at yet.
    ASSERT_TRUE(waitUntil([&] { return other->controller()->startupSyncDecided(); }));
    EXPECT_EQ(other->controller()->pendingOfflineCount, 0);
    // Even a sync asked for outright must succeed with nothing to do while another company is
    // signed in.
    const auto nothing = run(other->controller()->syncOfflineQueue(), 20000);
    ASSERT_TRUE(nothing.ok());
    EXPECT_EQ(nothing.value->synced, 0);
    EXPECT_TRUE(testing_support::serverDocuments(*harness_, "islemler").isEmpty());

    // A again (its session is held by the second device: the reset).
    other->logout();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthScreen*>(navigator_->topPage()) != nullptr; }, 15000));
    card = qobject_cast<AuthScreen*>(navigator_->topPage());
    // B's logout left A's entries where they were.
    OfflineTransactionQueue onDevice(&EncryptedStore::device(), nullptr);
    EXPECT_EQ(run(onDevice.readQueue()).value->size(), 2);
    signInOn(card, "a@example.com");
    ActiveSessionDialog* dialog = waitRefusal(card);
    ASSERT_NE(dialog, nullptr);
    dialog->resetButton()->click();
    MainShell* back = waitShell();
    ASSERT_NE(back, nullptr);
    // No sync is requested here; the returning shell has to post both entries by itself.
    ASSERT_TRUE(waitUntil([&] { return testing_support::serverDocuments(*harness_, "islemler").size() == 2; }, 20000));
    for (const cloud::Document& line : testing_support::serverDocuments(*harness_, "islemler")) {
        EXPECT_EQ(line.data.value("uid"), a);
        EXPECT_EQ(line.data.value("kaydeden").toString().toLower(), "a@example.com");
    }
    // Ten in stock and two purchases of one unit each make 12. An entry posted twice would show
    // here as a higher number.
    EXPECT_EQ(stored("urunler/pA").value("stok").toLongLong(), 12);
    EXPECT_TRUE(waitUntil([&] { return back->controller()->pendingOfflineCount == 0; }));
    // An empty failed store shows that the count fell to 0 by posting, not by setting entries
    // aside.
    EXPECT_TRUE(run(back->controller()->offlineQueue->readFailedStore()).value->isEmpty());
}

} // namespace
