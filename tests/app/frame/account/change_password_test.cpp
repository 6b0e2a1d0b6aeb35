/*
 * Drives the password dialog through its widgets against the local cloud and judges the result by
 * signing in afterwards with the old and the new password. Each test opens the dialog over a plain
 * page, fills the three fields and clicks save. Refusals appear in a message bar on the dialog,
 * which stays open; success closes it and shows the bar on the page below. The time limit for a
 * cloud step and the language are shared by all tests, so the fixture puts both back.
 */
#include <QPushButton>
#include <QTest>
#include <sqlite3.h>

#include "app/core/status_colors.h"
#include "app/frame/account/change_password_dialog.h"
#include "app/widgets/message_bar.h"
#include "app/widgets/password_field.h"
#include "support/frame_fixture.h"

using namespace frame_testing;

namespace {

const QString kEmail = "sahip@firma.test";
const QString kOld = "secret123";

class ChangePasswordTest : public FramePageTest {
protected:
    void SetUp() override
    {
        // The base comes first: it sets up the cloud and the navigator that the account and the
        // page need.
        FramePageTest::SetUp();
        createAccount(kEmail, kOld, true);
        page = new QWidget;
        showAsFirstPage(page, QSize(600, 700));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator_));
        // The limit is a static member, so a test that shortens it would otherwise slow-proof or
        // cut short the tests after it.
        savedLimit = ChangePasswordScreen::stepLimitMs;
    }
    void TearDown() override
    {
        ChangePasswordScreen::stepLimitMs = savedLimit;
        // One test ends in English. The restore needs the cloud fixture's event handling, so it
        // runs before the base is torn down.
        ASSERT_TRUE(run(setLanguage("tr")).ok());
        FramePageTest::TearDown();
    }

    ChangePasswordDialog* open()
    {
        ChangePasswordDialog* dialog = openChangePasswordDialog(page);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        return dialog;
    }
    void fill(ChangePasswordDialog* dialog, const QString& current, const QString& next, const QString& repeat)
    {
        ChangePasswordScreen* s = dialog->screen();
        s->currentField()->setText(current);
        s->newField()->setText(next);
        s->repeatField()->setText(repeat);
    }
    // The host belongs to the window, so the dialog and the page have separate bars. No host and
    // no current bar both give an empty text, which makes this usable while polling.
    static QString barText(QWidget* on)
    {
        MessageBarHost* host = MessageBarHost::of(on->window());
        return host && host->current() ? host->current()->text() : QString();
    }
    // Unlike barText this does not check for a missing bar, so call it only after a text has been
    // seen.
    static QColor barColor(QWidget* on) { return MessageBarHost::of(on->window())->current()->background(); }
    // This is a real sign-in: on "ok" the account is the current user afterwards.
    QString signInCode(const QString& password)
    {
        const auto out = run(CloudAuth::instance().signInWithEmailAndPassword(kEmail, password));
        return out.ok() ? QString("ok") : out.code();
    }

    QWidget* page = nullptr;
    int savedLimit = 0;
};

TEST_F(ChangePasswordTest, TheNewPasswordSignsInAndTheOldOneNoLonger)
{
    ChangePasswordDialog* dialog = open();
    // The dialog may be deleted once it closes. The guard turns null then, so the wait below
    // accepts a hidden dialog and a deleted one alike.
    QPointer<ChangePasswordDialog> guard(dialog);
    ChangePasswordScreen* screen = dialog->screen();
    EXPECT_TRUE(screen->currentField()->textHidden());
    EXPECT_EQ(screen->currentField()->echoMode(), QLineEdit::Password);
    screen->currentField()->eyeAction()->trigger();
    EXPECT_EQ(screen->currentField()->echoMode(), QLineEdit::Normal);
    // The repetition differs only by blanks around it: equal once trimmed.
    fill(dialog, kOld, "yeniSifre1", "  yeniSifre1 ");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->isBusy());
    EXPECT_FALSE(screen->saveButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !guard || !guard->isVisible(); }, 15000));
    EXPECT_EQ(barText(page), "✅ " + translate("password_changed_success"));
    EXPECT_EQ(barColor(page), StatusColors::success());

    // Signing out first makes the two results below depend on the passwords alone and not on the
    // session that changed them.
    ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());
    EXPECT_EQ(signInCode(kOld), "invalid-credential");
    EXPECT_EQ(signInCode("yeniSifre1"), "ok");
    // No password reaches the log.
    for (const QString& line : log_) {
        EXPECT_FALSE(line.contains(kOld)) << line.toStdString();
        EXPECT_FALSE(line.contains("yeniSifre1")) << line.toStdString();
    }
}

TEST_F(ChangePasswordTest, AWrongCurrentPasswordIsSaidInTheLanguage)
{
    // The texts are written out and not looked up, so a missing or wrong translation fails as
    // well.
    const struct {
        const char* language;
        const char* text;
    } cases[] = {{"tr", "Mevcut şifreniz hatalı. Lütfen doğru şifreyi girin."},
                 {"en", "Current password is incorrect. Please enter the correct password."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(run(setLanguage(c.language)).ok());
        ChangePasswordDialog* dialog = open();
        fill(dialog, "yanlis-sifre", "yeniSifre1", "yeniSifre1");
        QTest::mouseClick(dialog->screen()->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return barText(dialog) == c.text; }, 15000));
        EXPECT_EQ(barColor(dialog), StatusColors::error());
        EXPECT_EQ(MessageBarHost::of(dialog)->current()->durationMs(), 3000);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->screen()->isBusy());
        // A mistyped password can be corrected without filling in the form again.
        EXPECT_EQ(dialog->screen()->currentField()->text(), "yanlis-sifre"); // kept
        EXPECT_TRUE(logMentions("🔑 Şifre değiştirme Firebase hatası: code=invalid-credential"));
        dialog->reject();
        // Closing clears what was typed.
        EXPECT_TRUE(dialog->screen()->currentField()->text().isEmpty());
        EXPECT_TRUE(dialog->screen()->newField()->text().isEmpty());
        // Runs pending events only after the fields were read, since a closed dialog may be
        // deleted by them.
        testing_support::pumpFor(5);
    }
    EXPECT_EQ(signInCode(kOld), "ok");
}

TEST_F(ChangePasswordTest, InputsAreCheckedBeforeAnyCloudCall)
{
    const struct {
        const char* current;
        const char* next;
        const char* repeat;
        const char* key;
    } cases[] = {
        {"", "yeniSifre1", "yeniSifre1", "fill_all_fields"},
        {"secret123", "", "", "fill_all_fields"},
        {"secret123", "12345", "12345", "password_too_short"},
        {"secret123", "      ", "      ", "fill_all_fields"},
        {"secret123", "yeniSifre1", "yeniSifre2", "passwords_dont_match"},
    };
    for (const auto& c : cases) {
        // The function is called directly, without a dialog. Six blanks count as an empty field
        // and not as a password of sufficient length, because the text is trimmed before it is
        // measured.
        EXPECT_EQ(passwordChangeRefusal(c.current, c.next, c.repeat), std::optional<QString>(translate(c.key)))
            << c.next;
    }
    // Trimming comes before both the length check and the comparison: " abcdef " becomes six
    // characters, which is enough, and equals its repetition. Five characters were refused above.
    EXPECT_EQ(passwordChangeRefusal(kOld, " abcdef ", "abcdef"), std::nullopt);

    // Through the dialog: the message, and nothing sent (no step is logged).
    ChangePasswordDialog* dialog = open();
    fill(dialog, kOld, "12345", "12345");
    QTest::mouseClick(dialog->screen()->saveButton(), Qt::LeftButton);
    // The refusal comes within the click itself, so the screen never stays busy and no wait is
    // needed.
    EXPECT_FALSE(dialog->screen()->isBusy());
    EXPECT_EQ(barText(dialog), translate("password_too_short"));
    // Gives a step started by mistake time to write its log line before its absence is checked.
    testing_support::pumpFor(50);
    EXPECT_FALSE(logMentions("🔑"));
    EXPECT_EQ(signInCode(kOld), "ok");
}

TEST_F(ChangePasswordTest, AHeldUpReauthenticationFallsBackToASignIn)
{
    // Short enough to reach the timeout quickly; it is raised again once the fallback has begun.
    ChangePasswordScreen::stepLimitMs = 400;
    // Another writer holds the accounts file: the re-authentication waits.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((harness_->cloudFolder() + "/auth.db").toUtf8().constData(), &other), SQLITE_OK);
    // An immediate transaction takes SQLite's write lock at once, so other connections cannot
    // write to the file until it ends.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    ChangePasswordDialog* dialog = open();
    QPointer<ChangePasswordDialog> guard(dialog);
    fill(dialog, kOld, "yeniSifre1", "yeniSifre1");
    QTest::mouseClick(dialog->screen()->saveButton(), Qt::LeftButton);
    // The log line is the only outward sign that the first step was given up. Releasing the lock
    // earlier could let the re-authentication succeed, and the fallback would go untested.
    ASSERT_TRUE(waitUntil([&] { return logMentions("🔑 reauthenticate timed out, trying signIn fallback..."); }));
    // The writer lets go: the fallback sign-in and the change go through.
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // Steps that start from here on get ample time, so a slow machine does not run into the short
    // limit again.
    ChangePasswordScreen::stepLimitMs = 30000;
    ASSERT_TRUE(waitUntil([&] { return !guard || !guard->isVisible(); }, 20000));
    EXPECT_EQ(barText(page), "✅ " + translate("password_changed_success"));
    ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());
    EXPECT_EQ(signInCode("yeniSifre1"), "ok");
}

TEST_F(ChangePasswordTest, CancelWhileBusyShowsNothing)
{
    ChangePasswordDialog* dialog = open();
    fill(dialog, kOld, "yeniSifre1", "yeniSifre1");
    QTest::mouseClick(dialog->screen()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(dialog->screen()->isBusy());
    QTest::mouseClick(dialog->screen()->cancelButton(), Qt::LeftButton);
    // Long enough for a late result to arrive. It must be dropped, because the user has already
    // left the dialog.
    testing_support::pumpFor(1500); // the change finishes meanwhile
    EXPECT_TRUE(barText(page).isEmpty());
}

} // namespace
