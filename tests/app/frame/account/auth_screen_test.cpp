// The sign-in and registration screen driven through its widgets against the
// real local cloud: error messages, registration with the code from the
// outbox, take-over rules, remember me and the password reset.

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "core/cloud_errors.h"
#include "core/encrypted_store.h"
#include "core/preferences.h"
#include "frame/account/active_session_dialog.h"
#include "frame/account/auth_screen.h"
#include "frame/account/email_verification_dialog.h"
#include "frame/account/pending_approval_screen.h"
#include "frame/account/privacy_policy_dialog.h"
#include "support/frame_fixture.h"
#include "widgets/message_bar.h"

using namespace frame_testing;

namespace {

// Adds to the page fixture a record of the screen's messages and waits for its asynchronous
// results. The waits give up after 15 seconds and do not fail the test themselves, so callers
// check what they return.
class AuthScreenTest : public FramePageTest {
protected:
    // A fresh screen as the first page of a navigator, as the app shows it.
    AuthScreen* open()
    {
        auto* screen = new AuthScreen(session_.get());
        // Text and colour are appended together, so the last entries of both lists belong to the
        // same message. The lists are not cleared here: a test that opens several screens clears
        // them itself.
        QObject::connect(screen, &AuthScreen::messageShown, [this](const QString& text, const QColor& color) {
            messages_ << text;
            colors_ << color;
        });
        showAsFirstPage(screen, QSize(900, 760));
        screen_ = screen;
        return screen;
    }
    void type(const QString& email, const QString& password)
    {
        screen_->emailInput()->setText(email);
        screen_->passwordInput()->setText(password);
    }
    // The count is the total since the list was last cleared, not the number of new messages.
    // Without a clear in between, a second wait for one message returns at once.
    bool waitMessage(int count = 1)
    {
        return waitUntil([&] { return messages_.size() >= count; }, 15000);
    }
    // Returns null when no dialog appears in time. The assignment inside the condition keeps the
    // dialog found by the last poll.
    EmailVerificationDialog* waitDialog()
    {
        EmailVerificationDialog* d = nullptr;
        waitUntil([&] { return (d = shownDialog<EmailVerificationDialog>()) != nullptr; }, 15000);
        return d;
    }
    // Waits until another page is on top or the screen has been deleted, then completes the page
    // change. After a timeout the screen itself may be returned, so a test that depends on leaving
    // has to compare the result or check what follows from it.
    QWidget* waitLeft()
    {
        waitUntil([&] { return navigator_->topPage() != screen_.data() || screen_.isNull(); }, 15000);
        navigator_->finishTransition();
        return navigator_->topPage();
    }
    // The outer value belongs to the finished read, the inner optional to the key: nullopt means
    // that no address is stored.
    std::optional<QString> savedEmail() { return *run(EncryptedStore::device().read("saved_email")).value; }
    // The refusal is a child view of the screen that can exist while hidden, so both its presence
    // and its visibility are awaited. It may still be null after a timeout.
    ActiveSessionDialog* waitRefusal(AuthScreen* screen)
    {
        waitUntil([&] { return screen->activeSessionDialog() && screen->activeSessionDialog()->isVisible(); }, 15000);
        return screen->activeSessionDialog();
    }
    // The shell starts a device session of its own: the device and the
    // document name the same id once it has written both.
    bool deviceSessionSettled(const QString& uid)
    {
        // Both sides are read again on every poll, because the two writes finish at different
        // times. A device without an id counts as not settled, so two missing values never pass as
        // equal.
        return waitUntil([&] {
            const std::optional<QString> id = *run(EncryptedStore::device().read("session_id")).value;
            return id && stored("users/" + uid).value("activeSession") == *id;
        });
    }

    // Becomes null when the navigator deletes the screen, which lets waitLeft notice a screen that
    // is already gone.
    QPointer<AuthScreen> screen_;
    QStringList messages_;
    QList<QColor> colors_;
};

TEST_F(AuthScreenTest, SignInFailuresShowTheMessageOfTheirCode)
{
    createAccount("owner@example.com", "secret123");
    AuthScreen* screen = open();
    struct Case {
        const char* name;
        QString email, password, code;
    };
    // An unknown address and a wrong password expect the same code, so the message does not tell
    // whether an account exists.
    const Case cases[] = {
        {"unknown address", "nobody@example.com", "secret123", "invalid-credential"},
        {"wrong password", "owner@example.com", "wrong-one", "invalid-credential"},
        {"malformed address", "owner-at-example", "secret123", "invalid-email"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, otherwise waitMessage would be satisfied by the message of the
        // case before.
        messages_.clear();
        colors_.clear();
        type(c.email, c.password);
        screen->submitButton()->click();
        // The click marks the screen busy before it returns, so this needs no wait. By the time
        // the message is shown the screen must be usable again.
        EXPECT_TRUE(screen->isBusy());
        ASSERT_TRUE(waitMessage());
        EXPECT_EQ(messages_.last(), authErrorKey(c.code));
        EXPECT_EQ(colors_.last(), QColor("#F44336"));
        EXPECT_FALSE(screen->isBusy());
        EXPECT_TRUE(screen->submitButton()->isEnabled());
        EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
    }
    // After five failures for one address the service holds it back, even
    // with the right password.
    for (int i = 0; i < 6 && messages_.last() != authErrorKey("too-many-requests"); ++i) {
        // The table above has already spent one failure on this address, so the number of attempts
        // needed here is not fixed. The loop makes at most six and stops at the first refusal for
        // too many requests. Its condition reads the last message, which is why each round must
        // wait for one after clearing.
        messages_.clear();
        type("owner@example.com", "wrong-again");
        screen->submitButton()->click();
        ASSERT_TRUE(waitMessage());
    }
    EXPECT_EQ(messages_.last(), authErrorKey("too-many-requests"));
    messages_.clear();
    type("owner@example.com", "secret123");
    screen->submitButton()->click();
    ASSERT_TRUE(waitMessage());
    EXPECT_EQ(messages_.last(), authErrorKey("too-many-requests"));
    EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
}

TEST_F(AuthScreenTest, AnUnreachableCloudIsANetworkError)
{
    // The cloud's folder cannot be opened: every call fails as offline.
    harness_.reset();
    QTemporaryDir blocked;
    // A plain file at the path where the cloud expects its folder makes opening fail without
    // touching any permissions.
    QFile file(blocked.path() + "/cloud");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // a file where the folder should be
    file.close();
    harness_ = std::make_unique<testing_support::CloudHarness>(blocked.path() + "/device", blocked.path() + "/cloud");
    // The new harness has its own device folder, so the variable is moved to it before the app is
    // initialized and the screen opened.
    qputenv("KORVANE_DEVICE_DIR", harness_->deviceFolder().toUtf8());
    harness_->initializeDefaultApp();

    AuthScreen* screen = open();
    type("owner@example.com", "secret123");
    screen->submitButton()->click();
    ASSERT_TRUE(waitMessage());
    // The address has no account in this cloud either, but the expected message is the network
    // one: an unreachable cloud must not look like wrong credentials.
    EXPECT_EQ(messages_.last(), authErrorKey("network-request-failed"));
    EXPECT_FALSE(screen->isBusy());
}

TEST_F(AuthScreenTest, RegistrationWithTheCodeFromTheOutboxReachesTheShell)
{
    AuthScreen* screen = open();
    screen->createAccountButton()->click();
    ASSERT_TRUE(screen->registerMode());
    // The blanks around the address are deliberate: the stored document and the outbox are checked
    // below under the trimmed address.
    type("  new.owner@example.com ", "secret123");
    EXPECT_FALSE(screen->submitButton()->isEnabled()); // consent first
    // Return in the password field is a second way to submit, and it must respect the missing
    // consent just as the disabled button does.
    QTest::keyClick(screen->passwordInput(), Qt::Key_Return);
    // Runs the event loop briefly, so that a submission started from a queued event would show as
    // busy.
    testing_support::pumpFor(50);
    EXPECT_FALSE(screen->isBusy());

    screen->privacyBox()->click();
    ASSERT_TRUE(screen->submitButton()->isEnabled());
    screen->submitButton()->click();
    EmailVerificationDialog* dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);

    // The account is signed in and its document written while the code is still being asked for.
    // Confirmation changes that document later; it does not create it.
    const auto user = CloudAuth::instance().currentUser();
    ASSERT_TRUE(user.has_value());
    QVariantMap doc = stored("users/" + user->uid);
    EXPECT_EQ(doc.value("email"), "new.owner@example.com");
    EXPECT_EQ(doc.value("role"), "admin");
    // Whoever registers founds a company of their own, identified by their user id.
    EXPECT_EQ(doc.value("companyId"), user->uid);
    EXPECT_EQ(doc.value("isActive"), QVariant(true));
    EXPECT_EQ(doc.value("emailVerified"), QVariant(false));
    EXPECT_EQ(doc.value("companyName"), "Yeni Şirket");
    EXPECT_FALSE(doc.value("activeSession").toString().isEmpty());
    // Nothing is kept on the device before the code is confirmed.
    EXPECT_FALSE(run(EncryptedStore::device().read("session_id")).value->has_value());

    const QString code = latestCode("new.owner@example.com");
    // Checked before typing, so a missing mail fails here and not as a refused code.
    ASSERT_EQ(code.size(), 6);
    QTest::keyClicks(dialog->codeInput(), code);
    dialog->confirmButton()->click();

    QWidget* next = waitLeft();
    // This is the real check that the screen was left, since waitLeft returns the same page when
    // it times out.
    ASSERT_NE(next, screen_.data());
    EXPECT_NE(next->objectName(), "PendingApprovalScreen"); // active: the shell
    // Read again, because the copy taken above still says that the address is unconfirmed.
    doc = stored("users/" + user->uid);
    EXPECT_EQ(doc.value("emailVerified"), QVariant(true));
    EXPECT_EQ(doc.value("lastAppVersion"), "2.0.0");
    EXPECT_TRUE(deviceSessionSettled(user->uid));
    ASSERT_TRUE(session_->profile().has_value());
    EXPECT_EQ(session_->profile()->uid, user->uid);
    EXPECT_EQ(session_->companyName(), "Yeni Şirket");
}

TEST_F(AuthScreenTest, ACancelledRegistrationRemovesTheAccount)
{
    AuthScreen* screen = open();
    screen->createAccountButton()->click();
    screen->privacyBox()->setChecked(true);
    type("quitter@example.com", "secret123");
    screen->submitButton()->click();
    EmailVerificationDialog* dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    // Taken before the cancel, which signs the user out and leaves no current user to ask.
    const QString uid = CloudAuth::instance().currentUser()->uid;
    dialog->cancelButton()->click();

    // The cancellation runs through the cloud, so the checks below wait for its closing message.
    ASSERT_TRUE(waitMessage());
    EXPECT_EQ(messages_.last(), translate("registration_cancelled"));
    EXPECT_EQ(colors_.last(), QColor("#FF9800"));
    EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
    EXPECT_FALSE(exists("users/" + uid));
    // The password is the right one, so this refusal shows that the account itself was deleted and
    // not merely signed out.
    EXPECT_EQ(run(CloudAuth::instance().signInWithEmailAndPassword("quitter@example.com", "secret123")).code(),
              "invalid-credential");
    EXPECT_EQ(navigator_->topPage(), screen);
}

TEST_F(AuthScreenTest, RegisteringAgainTakesOverOnlyAnUnfinishedRegistration)
{
    struct Case {
        const char* name;
        std::optional<QVariantMap> doc; // nullopt: no users document
        QString password;
        bool takesOver;
    };
    // The one kind of document that may be taken over. Each variant below changes a single field
    // of it, so a failing case points at the field that was ignored.
    const QVariantMap unfinished{
        {"role", "admin"}, {"isActive", false}, {"isNewRegistration", true}, {"emailVerified", false}};
    QVariantMap confirmed = unfinished;
    confirmed["emailVerified"] = true;
    QVariantMap noFlag = unfinished;
    noFlag.remove("emailVerified");
    QVariantMap active = unfinished;
    active["isActive"] = true;
    const Case cases[] = {
        {"confirmed", confirmed, "secret123", false},
        {"flag missing counts as confirmed", noFlag, "secret123", false},
        {"unconfirmed but active", active, "secret123", false},
        {"unfinished, wrong password", unfinished, "other-pass", false},
        {"unfinished", unfinished, "secret123", true},
        {"no users document", std::nullopt, "secret123", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own address, taken0 to taken5, so that neither an account nor a count
        // of failed sign-ins carries over to the next.
        const QString email = QString("taken%1@example.com").arg(n++);
        const QString uid = createAccount(email, "secret123");
        if (c.doc) {
            // The table cannot know the user id, so the fields that depend on the account are
            // filled in here.
            QVariantMap doc = *c.doc;
            doc["email"] = email;
            doc["companyId"] = uid;
            seed("users/" + uid, doc);
        }
        AuthScreen* screen = open();
        messages_.clear();
        screen->createAccountButton()->click();
        screen->privacyBox()->setChecked(true);
        type(email, c.password);
        screen->submitButton()->click();
        if (c.takesOver) {
            EmailVerificationDialog* dialog = waitDialog();
            ASSERT_NE(dialog, nullptr);
            // The same user id shows that the existing account is reused: the right password
            // proves ownership, and no second account is made.
            EXPECT_EQ(CloudAuth::instance().currentUser()->uid, uid);
            EXPECT_EQ(stored("users/" + uid).value("role"), "admin"); // written anew
            // The unfinished document was seeded with false, so true can only come from the new
            // registration. In the case without a document it shows that one was created.
            EXPECT_EQ(stored("users/" + uid).value("isActive"), QVariant(true));
            // Cancelling signs the user out again, and waiting for its message keeps the tail of
            // this case out of the next one.
            dialog->cancelButton()->click();
            ASSERT_TRUE(waitMessage());
        } else {
            ASSERT_TRUE(waitMessage());
            EXPECT_EQ(messages_.last(), authErrorKey("email-already-in-use"));
            EXPECT_FALSE(CloudAuth::instance().currentUser().has_value()); // signed out first
            // The refused attempt must leave the document as it was. For the case without the flag
            // both sides are invalid values, so a flag added by mistake would fail too.
            if (c.doc) EXPECT_EQ(stored("users/" + uid).value("emailVerified"), c.doc->value("emailVerified"));
        }
    }
}

TEST_F(AuthScreenTest, RememberMeIsKeptOnlyAfterTheAddressIsConfirmed)
{
    const QString uid = createAccount("owner@example.com", "secret123");
    QVariantMap doc = activeAdmin(uid, "owner@example.com");
    // The flag has to be present and false. A missing flag counts as confirmed, and then no code
    // would be asked for.
    doc["emailVerified"] = false;
    seed("users/" + uid, doc);

    AuthScreen* screen = open();
    type("owner@example.com", "secret123");
    screen->rememberMeBox()->setChecked(true);
    screen->submitButton()->click();
    EmailVerificationDialog* dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->cancelButton()->click();
    // No message is awaited here; the end of the cancelled sign-in is seen by the user being
    // signed out.
    ASSERT_TRUE(waitUntil([&] { return !CloudAuth::instance().currentUser().has_value(); }));
    EXPECT_EQ(navigator_->topPage(), screen); // the form stays
    EXPECT_EQ(screen->emailInput()->text(), "owner@example.com");
    EXPECT_FALSE(savedEmail().has_value());
    EXPECT_FALSE(Preferences().contains("keep_me_logged_in"));

    // The session the first attempt started is this device's, and is
    // refused like any other; the reset asks for the code before it writes.
    screen->submitButton()->click();
    ActiveSessionDialog* refusal = waitRefusal(screen);
    ASSERT_NE(refusal, nullptr);
    // Resetting takes the session over, but the address is still unconfirmed, so the code dialog
    // comes up a second time before the sign-in can finish.
    refusal->resetButton()->click();
    dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    // The first attempt may have sent a code of its own, so the latest one is typed.
    QTest::keyClicks(dialog->codeInput(), latestCode("owner@example.com"));
    dialog->confirmButton()->click();
    waitLeft();
    EXPECT_EQ(savedEmail(), std::optional<QString>("owner@example.com"));
    EXPECT_EQ(Preferences().getBool("keep_me_logged_in"), std::optional(true));

    // The next start shows the address with the box ticked.
    AuthScreen* again = open();
    // The saved address is read asynchronously after the screen opens, so the ticked box is the
    // sign that loading has finished.
    ASSERT_TRUE(waitUntil([&] { return again->rememberMe(); }));
    EXPECT_EQ(again->emailInput()->text(), "owner@example.com");
    // The cursor stands behind the last character, at position 17 for this address.
    EXPECT_EQ(again->emailInput()->cursorPosition(), int(QString("owner@example.com").size()));

    // Signing in with the box off forgets both.
    run(CloudAuth::instance().signOut());
    again->rememberMeBox()->setChecked(false);
    // Only the password is typed: the address was filled in from the device.
    again->passwordInput()->setText("secret123");
    again->submitButton()->click();
    // The sign-out above did not release the session held in the user's document, so this sign-in
    // is refused first as well.
    ActiveSessionDialog* held = waitRefusal(again);
    ASSERT_NE(held, nullptr);
    held->resetButton()->click();
    waitLeft();
    EXPECT_FALSE(savedEmail().has_value());
    EXPECT_FALSE(Preferences().contains("keep_me_logged_in"));
}

TEST_F(AuthScreenTest, AnAccountWithoutAProfileGetsAPendingOneAndWaitsForApproval)
{
    // Creates the sign-in account alone. No users document is seeded, and the sign-in has to
    // notice that and write one.
    const QString uid = createAccount("staff@example.com", "secret123");
    AuthScreen* screen = open();
    type("staff@example.com", "secret123");
    screen->submitButton()->click();
    QWidget* next = waitLeft();
    EXPECT_EQ(next->objectName(), "PendingApprovalScreen");
    const QVariantMap doc = stored("users/" + uid);
    EXPECT_EQ(doc.value("role"), "pending");
    EXPECT_EQ(doc.value("isActive"), QVariant(false));
    EXPECT_EQ(doc.value("companyId"), uid);
    EXPECT_EQ(doc.value("companyName"), "Yeni Şirket");
    // The session must carry the same inactive state as the stored document, since the app works
    // from the session's profile.
    EXPECT_FALSE(session_->profile()->isActive);
}

TEST_F(AuthScreenTest, AProfileWithoutTheFlagIsNotAskedForACodeAndStartsADeviceSession)
{
    const QString uid = createAccount("owner@example.com", "secret123");
    seed("users/" + uid, activeAdmin(uid, "owner@example.com")); // no emailVerified
    AuthScreen* screen = open();
    type("owner@example.com", "secret123");
    screen->submitButton()->click();
    QWidget* next = waitLeft();
    EXPECT_EQ(shownDialog<EmailVerificationDialog>(), nullptr);
    EXPECT_NE(next->objectName(), "PendingApprovalScreen");
    EXPECT_EQ(session_->companyName(), "Acme Depo");
    const QVariantMap doc = stored("users/" + uid);
    // Checks the type of the value: a time stored as text or as a plain number would not pass.
    EXPECT_TRUE(cloud::value::isTimestamp(doc.value("lastLoginTime")));
    EXPECT_TRUE(deviceSessionSettled(uid));
    // No mail at all shows that no code was requested, which is stronger than the dialog not being
    // visible.
    EXPECT_EQ(mailsTo("owner@example.com"), 0);
}

TEST_F(AuthScreenTest, ModesConsentAndInputs)
{
    AuthScreen* screen = open();
    type("a@example.com", "pw123456");
    screen->submitButton()->setEnabled(true);
    screen->switchToRegister();
    // Switching to registration empties both fields, while switching back further down keeps the
    // address and drops only the password.
    EXPECT_TRUE(screen->emailInput()->text().isEmpty());
    EXPECT_TRUE(screen->passwordInput()->text().isEmpty());
    EXPECT_FALSE(screen->privacyAccepted());
    EXPECT_EQ(screen->titleLabel()->text(), translate("register_title"));
    EXPECT_FALSE(screen->rememberMeBox()->isVisible());
    EXPECT_TRUE(screen->privacyBox()->isVisible());

    // The privacy dialog's accept button gives the consent.
    screen->openPrivacyPolicy();
    auto* policy = shownDialog<PrivacyPolicyDialog>();
    ASSERT_NE(policy, nullptr);
    policy->acceptButton()->click();
    EXPECT_TRUE(screen->privacyAccepted());
    EXPECT_TRUE(screen->submitButton()->isEnabled());

    // Typed again because entering registration emptied the fields; without it the check that the
    // address stays would prove nothing.
    type("a@example.com", "pw123456");
    screen->switchToLoginButton()->click();
    EXPECT_EQ(screen->emailInput()->text(), "a@example.com"); // the address stays
    EXPECT_TRUE(screen->passwordInput()->text().isEmpty());
    EXPECT_EQ(screen->submitButton()->text(), translate("login_btn"));

    // Empty fields do nothing.
    screen->submitButton()->click();
    // The address is still filled in from the switch above, so the missing password alone is
    // enough to stop the submission.
    EXPECT_FALSE(screen->isBusy());

    // The eye shows and hides the password.
    EXPECT_EQ(screen->passwordInput()->echoMode(), QLineEdit::Password);
    // The eye is the last action added to the line edit. An action added after it would be
    // triggered here instead.
    screen->passwordInput()->actions().last()->trigger();
    EXPECT_EQ(screen->passwordInput()->echoMode(), QLineEdit::Normal);
    EXPECT_FALSE(screen->passwordHidden());

    // The language menu switches the texts at once.
    screen->chooseLanguage("en");
    // The change of language completes asynchronously, so the texts are compared only once it is
    // in force.
    ASSERT_TRUE(waitUntil([&] { return currentLanguage() == "en"; }));
    EXPECT_TRUE(screen->languageButton()->text().contains("EN"));
    EXPECT_EQ(screen->createAccountButton()->text(), "Create Account");
    // The language is shared by the whole process, and other tests compare with Turkish wording.
    run(setLanguage("tr"));
}

TEST_F(AuthScreenTest, PasswordResetMessages)
{
    createAccount("owner@example.com", "secret123");
    AuthScreen* screen = open();
    screen->forgotPasswordButton()->click();
    // The messages are not cleared in this test, so the counts 1, 2 and 3 name the message each
    // click has to add.
    ASSERT_TRUE(waitMessage(1));
    EXPECT_EQ(messages_.last(), translate("email") + " gerekli.");
    EXPECT_EQ(colors_.last(), QColor("#FF9800"));

    screen->emailInput()->setText(" owner@example.com ");
    screen->forgotPasswordButton()->click();
    ASSERT_TRUE(waitMessage(2));
    EXPECT_EQ(messages_.last(), "E-posta gönderildi.");
    EXPECT_EQ(colors_.last(), QColor("#4CAF50"));
    // Exactly one mail: the click with the empty field sent none, and the blanks around the
    // address were removed before sending.
    EXPECT_EQ(mailsTo("owner@example.com"), 1);

    screen->emailInput()->setText("not an address");
    screen->forgotPasswordButton()->click();
    ASSERT_TRUE(waitMessage(3));
    EXPECT_EQ(messages_.last(), authErrorKey("invalid-email"));
    // The colours separate the three outcomes: orange for missing input, green for success and red
    // for a refusal by the service.
    EXPECT_EQ(colors_.last(), QColor("#F44336"));
}

} // namespace
