// The password re-check in front of a company job, on the real local cloud:
// the password view's errors, the fallback sign-in, the job's outcomes and
// the loading view that cannot be left.

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <sqlite3.h>

#include "admin/company/password_recheck.h"
#include "admin/company/password_verify_dialog.h"
#include "app/admin/admin_fixture.h"

namespace admin_testing {
namespace {

const QString kPassword = QStringLiteral("secret123"); // signUpMember's password

using Phase = PasswordVerifyView::Phase;

// Each test builds a CompanyOperation, passes it to open(), types a password through verify() and
// waits in settled() until the view has left Loading. The job's side is read from runs and
// lastArgument, the dialog's side from its view.
class RecheckTest : public SignedInTest {
protected:
    RecheckTest() : SignedInTest(QStringLiteral("yonetici@alfa.test"), QStringLiteral("admin")) {}
    void TearDown() override
    {
        // The limits outlive a test, so the short values some tests set are put back here. The
        // accounts lock is dropped before the base class tears down, because a failed ASSERT can
        // leave a test while it is still held.
        RecheckLimits::reauthenticateMs = 15000;
        RecheckLimits::signInMs = 15000;
        releaseAccounts();
        SignedInTest::TearDown();
    }

    // A job that counts its runs, reports the given texts and gives result.
    CompanyOperation job(QStringList texts, std::optional<QString> result)
    {
        // Texts and result are captured by value, since the operation runs after job() has
        // returned. The counters are reached through this, so the fixture must outlive the run.
        return [this, texts, result](QString argument, ProgressFn progress) -> QCoro::Task<std::optional<QString>> {
            ++runs;
            lastArgument = argument;
            for (const QString& t : texts) progress(t);
            co_return result;
        };
    }
    PasswordVerifyDialog* open(CompanyOperation operation)
    {
        auto* d = new PasswordVerifyDialog("Stok Eşitle", "firma-1", std::move(operation), window.get());
        window->show();
        d->open();
        // Kept beside the raw pointer because the dialog may be gone once it has closed. After a
        // close, tests ask dialogGuard, which turns null on deletion, and no longer touch d.
        dialogGuard = d;
        return d;
    }
    void verify(PasswordVerifyDialog* d, const QString& password)
    {
        d->view()->passwordField()->setText(password);
        QTest::mouseClick(d->view()->verifyButton(), Qt::LeftButton);
    }
    bool settled(PasswordVerifyDialog* d, int ms = 10000)
    {
        // Returns at once when the phase is not Loading, so it only waits if the click or key
        // before it has already moved the view there.
        return waitUntil([&] { return d->view()->phase() != Phase::Loading; }, ms);
    }
    // Another writer holds the accounts file: every account write waits.
    void holdAccounts()
    {
        ASSERT_EQ(sqlite3_open((harness.cloudFolder() + "/auth.db").toUtf8().constData(), &accounts), SQLITE_OK);
        // IMMEDIATE takes SQLite's write lock at once, without waiting for a first write. Nothing
        // is changed under it, so the ROLLBACK in releaseAccounts() only gives the lock back.
        ASSERT_EQ(sqlite3_exec(accounts, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void releaseAccounts()
    {
        // Does nothing when no lock is held, so a test can release early and TearDown can call it
        // again; clearing the pointer at the end prevents a second close.
        if (!accounts) return;
        sqlite3_exec(accounts, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(accounts);
        accounts = nullptr;
    }

    int runs = 0;
    QString lastArgument;
    QPointer<PasswordVerifyDialog> dialogGuard;
    sqlite3* accounts = nullptr;
};

TEST_F(RecheckTest, PasswordErrorsKeepThePasswordView)
{
    PasswordVerifyDialog* d = open(job({}, std::nullopt));
    // Empty: nothing at all.
    verify(d, "");
    EXPECT_EQ(d->view()->phase(), Phase::Password);
    EXPECT_TRUE(d->view()->errorText().isEmpty());

    const QString wrong = "❌ " + translate("wrong_password");
    struct Case {
        QString password;
        QString error;
    };
    // A single blank is sent as typed; five wrong ones lock the account.
    const QList<Case> cases{{" ", wrong},       {"yanlis1", wrong},
                            {"yanlis2", wrong}, {"yanlis3", wrong},
                            {"yanlis4", wrong}, {kPassword, "❌ " + translate("error_prefix") + ": too-many-requests"}};
    // All entries go into the same dialog, and their order matters: the blank and the four yanlis
    // entries make five failures, so the right password comes sixth and is refused by the lock,
    // not for being wrong.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        verify(d, c.password);
        ASSERT_TRUE(settled(d));
        EXPECT_EQ(d->view()->phase(), Phase::Password);
        EXPECT_EQ(d->view()->errorText(), c.error);
        EXPECT_EQ(d->view()->errorLabel()->text(), c.error);
        EXPECT_EQ(d->view()->passwordField()->text(), c.password); // kept to correct
    }
    EXPECT_EQ(runs, 0);
}

// Enter in the password field verifies, as the button does, and nothing else.
TEST_F(RecheckTest, EnterInThePasswordFieldVerifiesOnly)
{
    PasswordVerifyDialog* d = open(job({}, std::nullopt));
    d->view()->passwordField()->setText("yanlis");
    QTest::keyClick(d->view()->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(settled(d));
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->view()->errorText(), "❌ " + translate("wrong_password"));
    d->view()->passwordField()->setText(kPassword);
    // Key_Return above is the main key, Key_Enter the one on the keypad; they are separate codes
    // in Qt, so both are tried.
    QTest::keyClick(d->view()->passwordField(), Qt::Key_Enter);
    ASSERT_TRUE(settled(d));
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->view()->phase(), Phase::Success);
    EXPECT_EQ(runs, 1);
}

// The card is as tall as the view it shows: no gap above the title after
// the password view grew an error line or gave way to a shorter one.
TEST_F(RecheckTest, TheCardFollowsEachViewsHeight)
{
    bool release = false;
    CompanyOperation held = [&](QString, ProgressFn) -> QCoro::Task<std::optional<QString>> {
        while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return std::nullopt;
    };
    PasswordVerifyDialog* d = open(held);
    // The resize may follow the view change through the event loop, so the height is polled
    // instead of compared once. Fitted means exactly the height the layout asks for at the current
    // width.
    auto fitted = [&] { return waitUntil([&] { return d->height() == d->heightForWidth(d->width()); }, 2000); };
    ASSERT_TRUE(fitted());
    const int asking = d->height();
    verify(d, "yanlis");
    ASSERT_TRUE(settled(d));
    EXPECT_TRUE(fitted()) << d->height() << " for " << d->heightForWidth(d->width());
    EXPECT_GT(d->height(), asking); // the error line
    const int withError = d->height();
    verify(d, kPassword);
    // The held job reports no progress, so the loading view keeps its first text and can be
    // measured until release is set.
    ASSERT_TRUE(waitUntil([&] { return d->view()->statusText() == translate("sync_calculating"); }));
    EXPECT_TRUE(fitted()) << d->height() << " for " << d->heightForWidth(d->width());
    EXPECT_LT(d->height(), withError);
    release = true;
    ASSERT_TRUE(settled(d));
    EXPECT_TRUE(fitted()) << d->height() << " for " << d->heightForWidth(d->width());
}

TEST_F(RecheckTest, NoSignedInUserIsAnUnexpectedError)
{
    ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());
    PasswordVerifyDialog* d = open(job({}, std::nullopt));
    verify(d, kPassword);
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(d->view()->phase(), Phase::Password);
    EXPECT_EQ(d->view()->errorText(), "❌ Beklenmeyen hata: Kullanıcı bulunamadı");
    EXPECT_EQ(runs, 0);
}

TEST_F(RecheckTest, JobOutcomes)
{
    struct Case {
        QStringList progress;
        std::optional<QString> result;
        Phase phase;
        QString shown; // the result view's text
        QString title;
    };
    const QString ok = "✅ " + translate("success_update");
    // With no progress the result view keeps the starting text, with progress it keeps the last
    // one, and an empty last text gives way to a fixed sentence. A returned string means failure
    // and replaces the progress: "yarım" is not shown, "Hata: olmadı" is.
    const QList<Case> cases{
        {{}, std::nullopt, Phase::Success, translate("sync_calculating"), ok},
        {{"1000 işlem tarandı...", "Stoklar güncelleniyor..."},
         std::nullopt,
         Phase::Success,
         "Stoklar güncelleniyor...",
         ok},
        {{""}, std::nullopt, Phase::Success, "İşlem tamamlandı.", ok},
        {{"yarım"}, QString("Hata: olmadı"), Phase::Error, "Hata: olmadı", "❌ " + translate("error_prefix")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        runs = 0;
        PasswordVerifyDialog* d = open(job(c.progress, c.result));
        verify(d, kPassword);
        ASSERT_TRUE(settled(d));
        EXPECT_EQ(d->view()->phase(), c.phase);
        EXPECT_EQ(d->view()->titleText(), c.title);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(lastArgument, "firma-1");
        EXPECT_TRUE(d->view()->closeButton()->isVisible());
        EXPECT_FALSE(d->view()->verifyButton()->isVisible());
        const QLabel* shown = nullptr;
        for (QLabel* l : d->view()->findChildren<QLabel*>())
            if (l->isVisible() && l->text() == c.shown) shown = l;
        EXPECT_NE(shown, nullptr);
        QTest::mouseClick(d->view()->closeButton(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return !dialogGuard || !dialogGuard->isVisible(); }));
        // Either outcome of closing is accepted, deleted or just hidden; a dialog that still
        // exists must have dropped the typed password.
        EXPECT_TRUE(!dialogGuard || dialogGuard->view()->passwordField()->text().isEmpty());
    }
}

TEST_F(RecheckTest, AThrowingJobEndsInTheErrorView)
{
    CompanyOperation throwing = [](QString, ProgressFn) -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("kırıldı");
        // Unreachable, but it makes the lambda a coroutine: without a co_ keyword the exception
        // would leave the call itself instead of being stored in the task and rethrown to whoever
        // awaits it.
        co_return std::nullopt;
    };
    PasswordVerifyDialog* d = open(throwing);
    verify(d, kPassword);
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(d->view()->phase(), Phase::Error);
    EXPECT_EQ(d->view()->errorText(), "❌ Beklenmeyen hata: kırıldı");
}

TEST_F(RecheckTest, LoadingRefusesEscapeAndClose)
{
    bool release = false;
    CompanyOperation held = [&](QString, ProgressFn progress) -> QCoro::Task<std::optional<QString>> {
        ++runs;
        progress("çalışıyor");
        while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return std::nullopt;
    };
    PasswordVerifyDialog* d = open(held);
    verify(d, kPassword);
    // The job's own text shows that it is running, so Escape and close() below meet a job in
    // progress and not the password check.
    ASSERT_TRUE(waitUntil([&] { return d->view()->statusText() == "çalışıyor"; }));
    EXPECT_EQ(d->view()->phase(), Phase::Loading);
    QTest::keyClick(d, Qt::Key_Escape);
    d->close();
    pumpFor(30);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->view()->verifyButton()->isVisible());
    EXPECT_FALSE(d->view()->cancelButton()->isVisible());
    EXPECT_FALSE(d->view()->closeButton()->isVisible());
    bool notice = false;
    for (QLabel* l : d->view()->findChildren<QLabel*>())
        notice |= l->isVisible() && l->text() == "Lütfen uygulamadan çıkmayın...";
    EXPECT_TRUE(notice);
    // A second verify while loading runs nothing more.
    d->view()->verifyPasswordAndRun();
    release = true;
    ASSERT_TRUE(settled(d));
    // One run in total: the extra call went straight to the view, past the hidden button, and was
    // still ignored.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(d->view()->phase(), Phase::Success);
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !dialogGuard || !dialogGuard->isVisible(); }));
}

TEST_F(RecheckTest, AHeldReauthenticationFallsBackToASignIn)
{
    RecheckLimits::reauthenticateMs = 300;
    holdAccounts();
    PasswordVerifyDialog* d = open(job({}, std::nullopt));
    verify(d, kPassword);
    // The lock lasts about 450 ms: longer than the 300 ms given to the re-authentication, far
    // shorter than the 15000 ms TearDown restores for the sign-in, which can then finish after the
    // release.
    pumpFor(450); // the re-authentication has been given up by now
    releaseAccounts();
    ASSERT_TRUE(settled(d, 20000));
    EXPECT_EQ(d->view()->phase(), Phase::Success);
    // Time for the abandoned re-authentication to finish late; it must not start the job a second
    // time.
    pumpFor(100);
    EXPECT_EQ(runs, 1);
}

TEST_F(RecheckTest, BothHeldEndInTheTimeOutText)
{
    RecheckLimits::reauthenticateMs = 200;
    RecheckLimits::signInMs = 200;
    holdAccounts();
    PasswordVerifyDialog* d = open(job({}, std::nullopt));
    verify(d, kPassword);
    ASSERT_TRUE(settled(d));
    // Released only after the view has settled, so neither attempt could get its write through.
    // The two limits of 200 ms add up to far less than the 10 seconds settled() allows.
    releaseAccounts();
    EXPECT_EQ(d->view()->phase(), Phase::Password);
    EXPECT_EQ(d->view()->errorText(), "❌ Bağlantı zaman aşımına uğradı. İnternet hızınızı kontrol edin.");
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace admin_testing
