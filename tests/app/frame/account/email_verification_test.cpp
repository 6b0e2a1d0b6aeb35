// E-mail codes against the real local cloud and its mail job: the code comes
// from the outbox, wrong attempts are counted, expiry is judged by the
// server's clock, the resend throttle, and the dialog's behaviour.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "core/status_colors.h"
#include "frame/account/email_verification_dialog.h"
#include "frame/account/email_verification_service.h"
#include "support/frame_fixture.h"
#include "widgets/message_bar.h"

using namespace frame_testing;

namespace {

// Every test starts from one seeded admin whose address is not yet confirmed. The account, its
// users document and its code document all hang on uid_, so it must be set before any helper runs.
// The helpers call the real service and wait for its answer, and ageCode moves a stored time
// instead of sleeping, which is how expiry and throttle are tested in moments.
class EmailCodeTest : public FrameCloudTest {
protected:
    void SetUp() override
    {
        FrameCloudTest::SetUp();
        uid_ = createAccount(kEmail, "secret123", true);
        // emailVerified starts as false, so a later true can only come from a check that
        // succeeded.
        seed("users/" + uid_, QVariantMap{{"email", kEmail},
                                          {"role", "admin"},
                                          {"companyId", uid_},
                                          {"isActive", true},
                                          {"isNewRegistration", true},
                                          {"emailVerified", false}});
    }
    // There is one code document per user. A new send writes to the same path, so the newest code
    // replaces the one before it.
    QString codePath() const { return "verification_codes/" + uid_; }
    // Moves the code's server creation time back, as if it was written earlier.
    void ageCode(int seconds)
    {
        // The age is counted from now and not from the stored value, so calls do not add up:
        // ageCode(45) followed by ageCode(60) leaves a code 60 seconds old. For 61 seconds,
        // 61000000 microseconds are taken off. The cast to qint64 comes before the product, since
        // an int would overflow from 2148 seconds on. expiresAt and clientCreatedAt stay as they
        // were.
        store().update(codePath(),
                       {{"createdAt", QVariant::fromValue(cloud::Timestamp::fromMicroseconds(
                                          cloud::Timestamp::now().toMicroseconds() - qint64(seconds) * 1000000))}},
                       cloud::Actor::server());
    }
    // A refusal comes back as a value with ok false and a message, not as a failed run, so the
    // tests read the result's fields.
    VerificationResult send(EmailVerificationService& s) { return *run(s.sendVerificationCode(kEmail, uid_)).value; }
    VerificationResult check(EmailVerificationService& s, const QString& code)
    {
        return *run(s.checkVerificationCode(code, uid_)).value;
    }

    static inline const QString kEmail = "owner@example.com";
    QString uid_;
};

// Follows one code the whole way: sent, mailed, stored, checked, and the address marked as
// confirmed in the users document.
TEST_F(EmailCodeTest, TheMailedCodeConfirmsTheAddress)
{
    EmailVerificationService service;
    const VerificationResult sent = send(service);
    ASSERT_TRUE(sent.ok) << sent.message.toStdString();
    EXPECT_EQ(sent.message, "Doğrulama kodu gönderildi.");

    const QString code = latestCode(kEmail);
    ASSERT_EQ(code.size(), 6);
    const QVariantMap doc = stored(codePath());
    // The code read from the outbox must equal the stored one. Reading it from the document alone
    // would not show that the mail carried it.
    EXPECT_EQ(doc.value("code"), code);
    EXPECT_EQ(doc.value("type"), "registration");
    EXPECT_EQ(doc.value("uid"), uid_);
    EXPECT_EQ(doc.value("attempts").toLongLong(), 0);
    EXPECT_EQ(doc.value("sent"), QVariant(true));
    EXPECT_TRUE(cloud::value::isTimestamp(doc.value("createdAt")));
    // The two written times are compared with each other and not with the present, so the five
    // minutes (300 seconds) hold whatever the clock said when they were written.
    const QDateTime client = QDateTime::fromString(doc.value("clientCreatedAt").toString(), Qt::ISODateWithMs);
    EXPECT_EQ(client.secsTo(QDateTime::fromString(doc.value("expiresAt").toString(), Qt::ISODateWithMs)), 300);

    // Blanks around the code, as a paste may bring them, must not make it wrong.
    const VerificationResult ok = check(service, " " + code + " ");
    ASSERT_TRUE(ok.ok) << ok.message.toStdString();
    EXPECT_EQ(ok.message, "E-posta başarıyla doğrulandı!");
    // A successful check writes to two documents: verified on the code and emailVerified on the
    // user.
    EXPECT_EQ(stored(codePath()).value("verified"), QVariant(true));
    EXPECT_EQ(stored("users/" + uid_).value("emailVerified"), QVariant(true));

    // The code never reaches the developer log.
    for (const QString& line : log_) EXPECT_FALSE(line.contains(code)) << line.toStdString();
}

// Five wrong attempts use up a code, and only a new send opens the way again.
TEST_F(EmailCodeTest, FiveWrongCodesAreCountedAndANewCodeStartsAgain)
{
    EmailVerificationService service;
    ASSERT_TRUE(send(service).ok);
    const QString code = latestCode(kEmail);
    // The wrong code must differ from the mailed one, which could happen to be 111111; then 222222
    // is used.
    const QString wrong = code == "111111" ? "222222" : "111111";
    // The first wrong code leaves 5 - 1 = 4 attempts and the fifth leaves 0. The fifth is still
    // answered as a wrong code; tooManyAttempts is set from the sixth check on.
    for (int left : {4, 3, 2, 1, 0}) {
        const VerificationResult r = check(service, wrong);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.tooManyAttempts);
        EXPECT_EQ(r.message, QString("Yanlış kod. %1 deneme hakkınız kaldı.").arg(left));
    }
    EXPECT_EQ(stored(codePath()).value("attempts").toLongLong(), 5);
    // The limit comes before the comparison. If the code were compared first, the right one would
    // pass here and confirm the address.
    const VerificationResult refused = check(service, code); // even the right one
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.tooManyAttempts);
    EXPECT_EQ(refused.message, "Çok fazla hatalı deneme. Yeni kod gönderin.");
    EXPECT_NE(stored("users/" + uid_).value("emailVerified"), QVariant(true));

    ageCode(61); // past the resend throttle
    // The new send sets attempts back to 0, so the block belongs to the used-up code and not to
    // the account.
    ASSERT_TRUE(send(service).ok);
    EXPECT_EQ(stored(codePath()).value("attempts").toLongLong(), 0);
    EXPECT_TRUE(check(service, latestCode(kEmail)).ok);
}

// Runs the service with a device clock that is wrong in either direction; the verdict must follow
// createdAt, which ageCode moves, and not the device.
TEST_F(EmailCodeTest, ExpiryIsJudgedByTheServersClock)
{
    // A device clock an hour behind the server's cannot keep a code alive.
    EmailVerificationService::Options behind;
    // The clock is read anew at each call, so it runs on an hour late instead of standing still.
    behind.localClock = [] { return QDateTime::currentDateTime().addSecs(-3600); };
    EmailVerificationService service(behind);
    ASSERT_TRUE(send(service).ok);
    const QString code = latestCode(kEmail);

    ageCode(299);
    EXPECT_TRUE(cloud::value::isTimestamp(stored(codePath()).value("createdAt")));
    // This replaces the age of 299 seconds set above, so the code is now 301 seconds old, one
    // second past its life of 300.
    ageCode(301);
    const VerificationResult r = check(service, code);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.expired);
    EXPECT_EQ(r.message, "Doğrulama kodunun süresi doldu. Yeni kod gönderin.");
    // Even a check that refuses the code leaves a server timestamp in lastCheck.
    EXPECT_TRUE(cloud::value::isTimestamp(stored(codePath()).value("lastCheck")));

    // A device clock far ahead does not expire a fresh code either.
    EmailVerificationService::Options ahead;
    ahead.localClock = [] { return QDateTime::currentDateTime().addDays(2); };
    EmailVerificationService later(ahead);
    // This send is let through because the earlier code already counts as 301 seconds old, well
    // past the throttle's 60.
    ASSERT_TRUE(send(later).ok);
    EXPECT_TRUE(check(later, latestCode(kEmail)).ok);
}

// None of the documents seeded here has a createdAt, so what is refused depends on the fields that
// are written. A missing document, a missing code, an unreadable expiry and a past expiry are
// tried in turn.
TEST_F(EmailCodeTest, MissingOrBrokenCodesAreRefused)
{
    EmailVerificationService service;
    EXPECT_EQ(check(service, "123456").message, "Doğrulama kodu bulunamadı. Yeni kod gönderin.");
    // The expiry lies far ahead, so the refusal can only be due to the absent code.
    seed(codePath(), {{"uid", uid_}, {"email", kEmail}, {"expiresAt", "2099-01-01T00:00:00.000"}, {"sent", true}});
    EXPECT_EQ(check(service, "123456").message, "Doğrulama kodu geçersiz. Yeni kod gönderin.");
    // Here the code is present and matches, but with neither a server time nor a readable expiry
    // its age cannot be judged, and it is refused as invalid, not as expired.
    seed(codePath(), {{"uid", uid_}, {"code", "123456"}, {"expiresAt", "not a time"}, {"sent", true}});
    EXPECT_EQ(check(service, "123456").message, "Doğrulama kodu geçersiz. Yeni kod gönderin.");
    // A document without the server's time falls back to the written expiry.
    seed(codePath(), {{"uid", uid_}, {"code", "123456"}, {"expiresAt", "2000-01-01T00:00:00.000"}, {"sent", true}});
    EXPECT_TRUE(check(service, "123456").expired);
}

// Covers the throttle from both sides: refused sends change neither the code nor the number of
// mails, and a send after the full minute goes through.
TEST_F(EmailCodeTest, ASecondSendWithinAMinuteIsRefusedAndWritesNothing)
{
    EmailVerificationService service;
    ASSERT_TRUE(send(service).ok);
    const QVariantMap first = stored(codePath());

    const VerificationResult again = send(service);
    EXPECT_FALSE(again.ok);
    // A second may tick over between the two sends, so 59 is accepted as well as 60.
    EXPECT_TRUE(again.message == "Lütfen 60 saniye bekleyin." || again.message == "Lütfen 59 saniye bekleyin.")
        << again.message.toStdString();
    // The code stays as it was (only the server's time was asked for).
    for (const char* field : {"code", "createdAt", "expiresAt", "attempts", "sent"})
        EXPECT_EQ(stored(codePath()).value(field), first.value(field)) << field;
    EXPECT_EQ(mailsTo(kEmail), 1);

    // With 45 of the 60 seconds gone, 15 are left.
    ageCode(45);
    EXPECT_EQ(send(service).message, "Lütfen 15 saniye bekleyin.");

    // The minute is measured on the server's clock alone: a device clock
    // ten minutes behind or ahead neither stretches nor shortens it.
    EmailVerificationService::Options behind;
    behind.localClock = [] { return QDateTime::currentDateTime().addSecs(-600); };
    EmailVerificationService slow(behind);
    EmailVerificationService::Options ahead;
    ahead.localClock = [] { return QDateTime::currentDateTime().addSecs(600); };
    EmailVerificationService fast(ahead);
    // Refused sends do not start the minute again: after the one above, both services still report
    // 15 seconds.
    EXPECT_EQ(send(slow).message, "Lütfen 15 saniye bekleyin.");
    EXPECT_EQ(send(fast).message, "Lütfen 15 saniye bekleyin.");

    // At a full 60 seconds the wait is over, so the bound itself is already allowed.
    ageCode(60);
    EXPECT_TRUE(send(slow).ok);
    EXPECT_EQ(mailsTo(kEmail), 2);
}

// Calls the service directly because send() is tied to kEmail. The malformed address gets as far
// as the mail job, whose answer invalid_format goes to the log while the user sees a readable
// sentence.
TEST_F(EmailCodeTest, TheMailJobsAnswersBecomeMessages)
{
    EmailVerificationService service;
    const VerificationResult bad = *run(service.sendVerificationCode("not-an-address", uid_)).value;
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.message, "E-posta formatı geçersiz.");
    EXPECT_TRUE(logMentions("E-posta gönderilemedi: invalid_format"));
}

// Points the mail job at a local server that never speaks, so that only the service's own limit
// can end the wait.
TEST_F(EmailCodeTest, AMailJobThatNeverAnswersEndsInATimeout)
{
    // An SMTP server that accepts and then says nothing: the job waits on it.
    QTcpServer silent;
    // No port is given, so the system picks a free one; the same number goes into smtp.json below.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    // Connections are taken but never answered. The sockets belong to the server object and are
    // deleted with it, so the list only points at them.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
    QFile smtp(harness_->cloudFolder() + "/smtp.json");
    ASSERT_TRUE(smtp.open(QIODevice::WriteOnly));
    smtp.write(
        QString(
            R"({"host": "127.0.0.1", "port": %1, "security": "none", "from": "k@example.com", "timeoutSeconds": 3})")
            .arg(silent.serverPort())
            .toUtf8());
    // Closing writes the buffered text to disk; the file has to be complete before the send below
    // reads its settings.
    smtp.close();

    EmailVerificationService::Options quick;
    // 400 ms lies well under the 3 seconds given in smtp.json, so the service gives up first.
    quick.jobSilenceMs = 400;
    EmailVerificationService service(quick);
    QElapsedTimer timer;
    timer.start();
    const VerificationResult r = send(service);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "E-posta sunucusu yanıt vermedi. Lütfen tekrar deneyin.");
    // Only a lower bound is tested: a slow machine may take longer, but an answer before 400 ms
    // would mean the wait was cut short.
    EXPECT_GE(timer.elapsed(), 400);
    EXPECT_TRUE(logMentions("Email gönderim timeout: Cloud Function yanıt vermedi ("));
    EXPECT_TRUE(exists(codePath())); // the written document stays
}

// ---- the dialog --------------------------------------------------------------------

TEST_F(EmailCodeTest, TheDialogConfirmsOnlySixCharactersAndClosesWithTrue)
{
    EmailVerificationService service;
    ASSERT_TRUE(send(service).ok);
    const QString code = latestCode(kEmail);

    EmailVerificationDialog dialog(kEmail, uid_, &service);
    dialog.show();
    QTest::keyClicks(dialog.codeInput(), code.left(5));
    // Five characters are too few to start a check. The loop runs on for 100 ms so that a check
    // started by mistake would have time to raise attempts.
    dialog.confirmButton()->click();
    testing_support::pumpFor(100);
    EXPECT_FALSE(dialog.isVerifying());
    EXPECT_EQ(stored(codePath()).value("attempts").toLongLong(), 0); // nothing was checked

    // setText lets the blank in, which typing would drop. The dialog counts six characters and
    // starts the check; the service finds a wrong code and uses up one attempt, leaving 4.
    dialog.codeInput()->setText(code.left(5) + " "); // six characters, the blank counts
    dialog.confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog.isVerifying(); }));
    EXPECT_EQ(dialog.errorText(), "Yanlış kod. 4 deneme hakkınız kaldı.");

    // The field is emptied first because keyClicks adds to the text that is there.
    dialog.codeInput()->clear();
    QTest::keyClicks(dialog.codeInput(), code);
    // Return in the field confirms just as the button does, and success both accepts and hides the
    // dialog.
    QTest::keyClick(dialog.codeInput(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return dialog.result() == QDialog::Accepted && !dialog.isVisible(); }));
}

TEST_F(EmailCodeTest, TheDialogEmptiesTheInputWhenTheCodeIsExpiredAndStaysOpenOnEscape)
{
    EmailVerificationService service;
    ASSERT_TRUE(send(service).ok);
    // 400 seconds is past the life of 300, so the right code entered below can only fail because
    // of its age.
    ageCode(400);
    EmailVerificationDialog dialog(kEmail, uid_, &service);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    dialog.codeInput()->setText(latestCode(kEmail));
    dialog.confirm();
    ASSERT_TRUE(waitUntil([&] { return !dialog.isVerifying(); }));
    EXPECT_EQ(dialog.errorText(), "Doğrulama kodunun süresi doldu. Yeni kod gönderin.");
    EXPECT_TRUE(dialog.codeInput()->text().isEmpty());
    dialog.cancelButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// The dialog's buttons are wholly in view (inside the dialog and, when it
// scrolls, inside its viewport) and the bar over the dialog covers neither.
void expectButtonsClearOfTheBar(EmailVerificationDialog& dialog, MessageBarHost& host)
{
    // A bar must be showing when this is called, as current() is used without a test. Its geometry
    // is read in the dialog's coordinates, so the viewport and the buttons are mapped to the
    // dialog before they are compared.
    const QRect bar = host.current()->geometry();
    EXPECT_TRUE(dialog.rect().contains(bar));
    QRect visible = dialog.rect();
    if (QScrollArea* scroll = dialog.scrollArea())
        visible = QRect(scroll->viewport()->mapTo(&dialog, QPoint(0, 0)), scroll->viewport()->size());
    for (QPushButton* button : {dialog.cancelButton(), dialog.confirmButton()}) {
        const QRect area(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        EXPECT_FALSE(area.intersects(bar)) << button->objectName().toStdString();
        EXPECT_TRUE(visible.contains(area)) << button->objectName().toStdString() << " is not in full view";
    }
}

// At 420 px the dialog stays inside the window, and the resend's result bar
// stands above the buttons instead of over them.
TEST_F(EmailCodeTest, TheDialogFitsANarrowWindowAndItsBarLeavesTheButtonsFree)
{
    EmailVerificationService service;
    ASSERT_TRUE(send(service).ok);
    QWidget window;
    window.resize(420, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // With a tick of 1 ms the 60 steps of the countdown pass almost at once, while the server's
    // minute has barely begun. That is how the resend button can be unlocked and its send still be
    // refused.
    EmailVerificationDialog dialog(kEmail, uid_, &service, &window, /*tickMs=*/1);
    dialog.open();
    ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
    // The dialog's corner goes through global coordinates to reach those of the window.
    const QRect inWindow(window.mapFromGlobal(dialog.mapToGlobal(QPoint(0, 0))), dialog.size());
    EXPECT_LE(dialog.width(), 420 - 2 * AppDialog::kHorizontalInset);
    EXPECT_TRUE(window.rect().contains(inWindow)) << inWindow.x() << "," << inWindow.y();

    // Only digits, from typing or a paste.
    QApplication::clipboard()->setText("123 456");
    dialog.codeInput()->paste();
    EXPECT_EQ(dialog.codeInput()->text(), "123456");
    dialog.codeInput()->clear();
    // Letters, the dash and the blank are dropped one by one, so 4, 5, 6 and 7 remain.
    QTest::keyClicks(dialog.codeInput(), "4a5-6 7");
    EXPECT_EQ(dialog.codeInput()->text(), "4567");

    // A resend within the minute is refused with a bar.
    ASSERT_TRUE(waitUntil([&] { return dialog.canResend(); }));
    dialog.resendButton()->click();
    MessageBarHost* host = nullptr;
    // The lambda stores the host as it polls, so after the wait host is set and has a bar, as the
    // helper needs.
    ASSERT_TRUE(waitUntil([&] { return (host = MessageBarHost::of(&dialog)) && host->current(); }));
    expectButtonsClearOfTheBar(dialog, *host);
}

// In a window lower than the dialog its content scrolls; while a bar shows,
// the content stops above the bar, so that the buttons scrolled to the end
// are in full view and clear of it. Whether the bar came before the window
// was lowered or after, and when the bar goes, the card holds content again.
TEST_F(EmailCodeTest, InALowWindowTheScrolledButtonsStayClearOfTheBar)
{
    EmailVerificationService service;
    ASSERT_TRUE(send(service).ok);
    for (const bool barFirst : {false, true}) {
        SCOPED_TRACE(barFirst ? "bar, then a low window" : "low window, then a bar");
        QWidget window;
        window.resize(420, barFirst ? 800 : 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // A tick of 1000 seconds keeps the countdown still, so no change of the button's text
        // disturbs the measured layout.
        EmailVerificationDialog dialog(kEmail, uid_, &service, &window, /*tickMs=*/1000 * 1000);
        dialog.open();
        ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
        const auto showBar = [&] {
            showMessage(&dialog, QStringLiteral("Lütfen 45 saniye bekleyin."), StatusColors::error(), 60000);
        };
        if (barFirst) {
            showBar();
            window.resize(420, 300);
        }
        ASSERT_TRUE(waitUntil([&] { return dialog.height() <= 300 - 2 * AppDialog::kVerticalInset; }));
        QScrollArea* scroll = dialog.scrollArea();
        ASSERT_NE(scroll, nullptr) << "the dialog fits a 300 px window without scrolling";
        QScrollBar* bar = scroll->verticalScrollBar();
        ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
        bar->setValue(bar->maximum());
        // Taken before the bar appears only in the second round, which is why the comparison below
        // is left out when the bar came first.
        const int viewportAlone = scroll->viewport()->height();
        if (!barFirst) showBar();

        MessageBarHost* host = MessageBarHost::of(&dialog);
        ASSERT_TRUE(host && host->current());
        testing_support::pumpFor(100); // layouts settle
        // The bar makes the viewport lower and the scroll range longer, so the old end position
        // may fall short; scroll to the end again.
        bar->setValue(bar->maximum());
        const QRect barArea = host->current()->geometry();
        // A y equal to the height is the first row below the viewport, so it may equal the bar's
        // top without a pixel shared.
        const int viewportBottom = scroll->viewport()->mapTo(&dialog, QPoint(0, scroll->viewport()->height())).y();
        EXPECT_LE(viewportBottom, barArea.top()) << "content shows under the bar";
        EXPECT_GT(scroll->viewport()->height(), 0);
        if (!barFirst) EXPECT_LT(scroll->viewport()->height(), viewportAlone);
        expectButtonsClearOfTheBar(dialog, *host);

        host->hideCurrent();
        // With the bar gone no room is kept free, and the viewport reaches down to the scroll
        // area's edge again.
        EXPECT_EQ(dialog.roomBelow(), 0);
        EXPECT_EQ(scroll->viewport()->mapTo(&dialog, QPoint(0, scroll->viewport()->height())).y(),
                  scroll->mapTo(&dialog, QPoint(0, scroll->height())).y());
    }
}

TEST_F(EmailCodeTest, ResendUnlocksAfterTheCountdownAndStartsItAgain)
{
    EmailVerificationService service;
    ASSERT_TRUE(send(service).ok);
    // At 5 ms a tick the 60 steps take about 300 ms, long enough to see the locked state and short
    // enough to wait for the end.
    EmailVerificationDialog dialog(kEmail, uid_, &service, nullptr, /*tickMs=*/5);
    dialog.show();
    EXPECT_FALSE(dialog.resendButton()->isEnabled());
    EXPECT_TRUE(dialog.resendButton()->text().endsWith("(60 s)"));
    dialog.resendCode(); // locked: nothing happens
    EXPECT_EQ(mailsTo(kEmail), 1);

    ASSERT_TRUE(waitUntil([&] { return dialog.canResend(); }));
    EXPECT_EQ(dialog.countdown(), 0);
    EXPECT_TRUE(dialog.resendButton()->isEnabled());
    EXPECT_FALSE(dialog.resendButton()->text().contains("s)"));

    // The dialog's countdown and the server's minute are separate. Only some 300 ms have really
    // passed, so without this the service would refuse the resend.
    ageCode(61);
    dialog.resendButton()->click();
    // The button locks on the click itself, before the send is done, so a second click cannot
    // start another send.
    EXPECT_FALSE(dialog.canResend());
    ASSERT_TRUE(waitUntil([&] { return mailsTo(kEmail) == 2; }));
    // The countdown starts again from 60 once the send is done.
    ASSERT_TRUE(waitUntil([&] { return dialog.countdown() < 60 && !dialog.canResend(); }));
    EXPECT_EQ(stored(codePath()).value("code"), latestCode(kEmail));
}

} // namespace
