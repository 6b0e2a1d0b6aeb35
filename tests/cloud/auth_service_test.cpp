// Accounts of the embedded cloud, on the service itself with a movable clock.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cloud/auth_service.h"
#include "cloud/outbox.h"

using namespace cloud;
namespace code = cloud::auth_error;

namespace {

// In milliseconds, the unit of nowMs and of the service's own time limits, so the two can be added
// directly.
constexpr qint64 kMinute = 60 * 1000;

// Each TEST_F gets a new fixture, and with it its own folder, account store and outbox, so
// accounts and failure counts never carry over between tests. The member order matters: dir must
// exist before the paths below are built from it, and auth, declared last, is destroyed before the
// folder is removed.
class AuthServiceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The service reads this through the lambda passed to auth on every clock call, so assigning
    // to it moves time at once and no test has to sleep. It stands still unless a test changes it.
    qint64 nowMs = 1'800'000'000'000;
    Outbox outbox{dir.path() + "/outbox"};
    AuthService auth{dir.path() + "/auth.db", outbox,
                     AuthService::Options{HashCost::Minimal, [this] { return nowMs; }}};

    // Uses EXPECT because ASSERT only compiles in functions returning void. A failed creation is
    // therefore reported with its code, but the calling test goes on with whatever session the
    // result holds.
    AuthSession create(const QString& email, const QString& password)
    {
        const AuthResult r = auth.createUser(email, password);
        EXPECT_TRUE(r.ok()) << r.code.toStdString();
        return r.session;
    }

    // Reads the hash from the database file over a second, read-only connection, so the tests see
    // what was really stored and not what the service reports. The result is an empty string when
    // no row has this uid.
    QString storedHash(const QString& uid)
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2((dir.path() + "/auth.db").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT password_hash FROM accounts WHERE uid = ?", -1, &st, nullptr);
        const QByteArray u = uid.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text; -1 means it is read up to
        // the terminating zero.
        sqlite3_bind_text(st, 1, u.constData(), -1, SQLITE_TRANSIENT);
        QString hash;
        if (sqlite3_step(st) == SQLITE_ROW)
            hash = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        // The column text belongs to the statement, so it had to be copied into hash before this
        // call. Finalizing comes before closing because sqlite3_close refuses to close a
        // connection that still has statements.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return hash;
    }
};

TEST_F(AuthServiceTest, CreatesAccountsWithHashedPasswordsAndSignsThemIn)
{
    const AuthSession created = create("Owner@Example.com", "secret-1");
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{28}$").match(created.user.uid).hasMatch())
        << created.user.uid.toStdString();
    // Addresses are stored in lower case. That is why the sign-in below succeeds with yet another
    // spelling.
    EXPECT_EQ(created.user.email, "owner@example.com");
    EXPECT_FALSE(created.token.isEmpty());

    const QString hash = storedHash(created.user.uid);
    EXPECT_TRUE(hash.startsWith("$argon2id$")) << hash.toStdString();
    EXPECT_FALSE(hash.contains("secret-1"));

    const AuthResult signedIn = auth.signIn("owner@example.COM", "secret-1");
    ASSERT_TRUE(signedIn.ok()) << signedIn.code.toStdString();
    EXPECT_EQ(signedIn.session.user.uid, created.user.uid);
    // Each sign-in opens a session of its own; it doesn't hand back the token from creation.
    EXPECT_NE(signedIn.session.token, created.token);
    EXPECT_TRUE(auth.checkSession(signedIn.session.token).ok());

    const AuthSession other = create("second@example.com", "secret-2");
    EXPECT_NE(other.user.uid, created.user.uid);
}

TEST_F(AuthServiceTest, AnswersEachBadRequestWithItsCodeAndChangesNothing)
{
    const AuthSession owner = create("owner@example.com", "secret-1");
    // The call is stored as a function so that it runs inside the loop, in table order, and not
    // while the table is being built.
    struct Case {
        const char* what;
        std::function<AuthResult()> call;
        QString expected;
    };
    // A wrong password and an unknown address share one code, so the answer doesn't reveal whether
    // an account exists. Each case should break one rule only: the unknown session, for example,
    // comes with a password long enough to pass, so that the token decides the code.
    const std::vector<Case> cases = {
        {"sign-in, wrong password", [&] { return auth.signIn("owner@example.com", "secret-2"); },
         code::kInvalidCredential},
        {"sign-in, unknown e-mail", [&] { return auth.signIn("nobody@example.com", "secret-1"); },
         code::kInvalidCredential},
        {"sign-in, empty password", [&] { return auth.signIn("owner@example.com", ""); }, code::kInvalidCredential},
        {"sign-in, malformed e-mail", [&] { return auth.signIn("owner.example.com", "secret-1"); },
         code::kInvalidEmail},
        {"create, e-mail in use", [&] { return auth.createUser("OWNER@example.com", "another1"); },
         code::kEmailAlreadyInUse},
        {"create, malformed e-mail", [&] { return auth.createUser("owner@", "secret-1"); }, code::kInvalidEmail},
        {"create, no domain dot", [&] { return auth.createUser("a@b", "secret-1"); }, code::kInvalidEmail},
        {"create, blank e-mail", [&] { return auth.createUser(" ", "secret-1"); }, code::kInvalidEmail},
        {"create, header injection", [&] { return auth.createUser("x@y.com\r\nBcc: z@w.com", "secret-1"); },
         code::kInvalidEmail},
        {"create, five characters", [&] { return auth.createUser("new@example.com", "12345"); }, code::kWeakPassword},
        {"create, empty password", [&] { return auth.createUser("new@example.com", ""); }, code::kWeakPassword},
        {"reset, malformed e-mail", [&] { return auth.sendPasswordResetEmail("nope"); }, code::kInvalidEmail},
        {"reauthenticate, other account's e-mail",
         [&] { return auth.reauthenticate(owner.token, "nobody@example.com", "x"); }, code::kInvalidCredential},
        {"update, weak password", [&] { return auth.updatePassword(owner.token, "short"); }, code::kWeakPassword},
        {"update, unknown session", [&] { return auth.updatePassword("not-a-token", "long enough"); },
         code::kUserTokenExpired},
        {"delete, no session", [&] { return auth.deleteUser(""); }, code::kUserTokenExpired},
    };
    for (const Case& c : cases) {
        const AuthResult r = c.call();
        EXPECT_EQ(r.code, c.expected) << c.what;
        EXPECT_FALSE(r.message.isEmpty()) << c.what;
        // Most passwords in the table contain this word, so a message that echoed one of them back
        // would be caught here.
        EXPECT_FALSE(r.message.contains("secret")) << c.what;
    }
    // Nothing changed: the account still signs in with its password, no other account appeared.
    EXPECT_TRUE(auth.signIn("owner@example.com", "secret-1").ok());
    // The two weak-password cases used this address, so an account here would mean the row was
    // written before the password was checked.
    EXPECT_FALSE(auth.findAccount("new@example.com").has_value());
    EXPECT_TRUE(auth.checkSession(owner.token).ok());
    EXPECT_TRUE(outbox.list().isEmpty());
}

// Failures fall at minutes 0 to 4, and an address is locked while five of them lie within the last
// 15 minutes. The start is kept because nowMs is overwritten at every step.
TEST_F(AuthServiceTest, LocksAnEmailOutAfterFiveFailuresWithinFifteenMinutes)
{
    create("owner@example.com", "secret-1");
    create("other@example.com", "secret-2");
    const qint64 start = nowMs;
    for (int i = 0; i < 5; ++i) {
        nowMs = start + i * kMinute;
        // The fifth failure still gets the ordinary code; the lock shows from the next attempt on.
        EXPECT_EQ(auth.signIn("owner@example.com", "wrong").code, code::kInvalidCredential) << "attempt " << i + 1;
    }
    // The sixth attempt is refused even with the right password ...
    nowMs = start + 5 * kMinute;
    EXPECT_EQ(auth.signIn("owner@example.com", "secret-1").code, code::kTooManyRequests);
    // The count belongs to the normalised address, so a different spelling doesn't get round the
    // lock.
    EXPECT_EQ(auth.signIn("OWNER@example.com", "secret-1").code, code::kTooManyRequests);
    // ... while another e-mail is not affected.
    EXPECT_TRUE(auth.signIn("other@example.com", "secret-2").ok());

    // Once the first failure is 15 minutes old only four remain in the window.
    nowMs = start + 15 * kMinute - 1;
    EXPECT_EQ(auth.signIn("owner@example.com", "secret-1").code, code::kTooManyRequests);
    nowMs = start + 15 * kMinute;
    // At exactly 15 minutes the failure from minute 0 drops out, leaving those of minutes 1 to 4.
    // This also shows that refused attempts are not counted: the three made above would otherwise
    // bring the total to seven and keep the address locked.
    EXPECT_TRUE(auth.signIn("owner@example.com", "secret-1").ok());
}

// The clock never moves here, so no failure can age out and only the successful sign-in can clear
// the count. Without that, the first failure of the second round would be the fifth and the next
// one would be answered with the lock code.
TEST_F(AuthServiceTest, SuccessClearsTheFailureCountAndUnknownEmailsAreCountedToo)
{
    create("owner@example.com", "secret-1");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(auth.signIn("owner@example.com", "wrong").code, code::kInvalidCredential);
    EXPECT_TRUE(auth.signIn("owner@example.com", "secret-1").ok());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(auth.signIn("owner@example.com", "wrong").code, code::kInvalidCredential);
    EXPECT_TRUE(auth.signIn("owner@example.com", "secret-1").ok());

    // An address without an account locks in the same way, so the lock doesn't reveal which
    // addresses are registered.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(auth.signIn("ghost@example.com", "guess").code, code::kInvalidCredential);
    EXPECT_EQ(auth.signIn("ghost@example.com", "guess").code, code::kTooManyRequests);
}

TEST_F(AuthServiceTest, PasswordChangeNeedsARecentSignInAndEndsOtherSessions)
{
    const AuthSession here = create("owner@example.com", "secret-1");
    const AuthSession elsewhere = auth.signIn("owner@example.com", "secret-1").session;
    const AuthSession stranger = create("stranger@example.com", "secret-9");

    // One minute past the five-minute window, so the session is still valid but too old for
    // sensitive changes.
    nowMs += 6 * kMinute;
    EXPECT_EQ(auth.updatePassword(here.token, "brand-new").code, code::kRequiresRecentLogin);
    EXPECT_EQ(auth.deleteUser(here.token).code, code::kRequiresRecentLogin);
    EXPECT_EQ(auth.reauthenticate(here.token, "owner@example.com", "wrong").code, code::kInvalidCredential);
    // These credentials are correct but belong to another account, hence a different code from the
    // wrong password above.
    EXPECT_EQ(auth.reauthenticate(here.token, "stranger@example.com", "secret-9").code, code::kUserMismatch);
    ASSERT_TRUE(auth.reauthenticate(here.token, "owner@example.com", "secret-1").ok());

    ASSERT_TRUE(auth.updatePassword(here.token, "brand-new").ok());
    EXPECT_EQ(auth.signIn("owner@example.com", "secret-1").code, code::kInvalidCredential);
    EXPECT_TRUE(auth.signIn("owner@example.com", "brand-new").ok());
    EXPECT_TRUE(auth.checkSession(here.token).ok());
    // The session that made the change survives, the account's other one ends, and the stranger's
    // is untouched.
    EXPECT_EQ(auth.checkSession(elsewhere.token).code, code::kUserTokenExpired);
    EXPECT_TRUE(auth.checkSession(stranger.token).ok());

    // The recent sign-in window is five minutes from the re-authentication.
    nowMs += AuthService::kRecentLoginMs;
    // Exactly five minutes after the re-authentication still counts as recent; the limit is
    // inclusive.
    EXPECT_TRUE(auth.updatePassword(here.token, "brand-new-2").ok());
    // One millisecond more than a full window, so the session is too old even if counted from the
    // change just made.
    nowMs += 1 + AuthService::kRecentLoginMs;
    EXPECT_EQ(auth.updatePassword(here.token, "brand-new-3").code, code::kRequiresRecentLogin);
}

TEST_F(AuthServiceTest, DeletedAccountsEndEverySessionAndFreeTheEmail)
{
    const AuthSession here = create("owner@example.com", "secret-1");
    const AuthSession elsewhere = auth.signIn("owner@example.com", "secret-1").session;
    ASSERT_TRUE(auth.deleteUser(here.token).ok());

    // A session whose account is gone gets its own code, unlike a signed-out one, which is
    // reported as expired at the end of this test.
    EXPECT_EQ(auth.checkSession(elsewhere.token).code, code::kUserNotFound);
    EXPECT_EQ(auth.updatePassword(elsewhere.token, "whatever").code, code::kUserNotFound);
    EXPECT_EQ(auth.signIn("owner@example.com", "secret-1").code, code::kInvalidCredential);
    EXPECT_FALSE(auth.findAccount("owner@example.com").has_value());

    const AuthSession again = create("owner@example.com", "secret-2");
    // The address can be registered again, but as a new account with a new uid, so nothing keyed
    // by the old uid passes to it.
    EXPECT_NE(again.user.uid, here.user.uid);

    auth.signOut(again.token);
    EXPECT_EQ(auth.checkSession(again.token).code, code::kUserTokenExpired);
}

// Finds the code as a line of its own, indented by four spaces and exactly 12 letters or digits
// long; the multiline option lets the anchors match at each line. Returns an empty string if there
// is none, which callers must check. A change to the mail's layout has to be matched here.
QString resetCodeIn(const QString& body)
{
    const auto m = QRegularExpression("^    ([A-Za-z0-9]{12})$", QRegularExpression::MultilineOption).match(body);
    return m.hasMatch() ? m.captured(1) : QString();
}

TEST_F(AuthServiceTest, ResetMailCarriesAOneTimeCodeThatBecomesThePassword)
{
    // An unknown e-mail is answered like a known one, and nothing is sent.
    EXPECT_TRUE(auth.sendPasswordResetEmail("nobody@example.com").ok());
    EXPECT_TRUE(outbox.list().isEmpty());

    const AuthSession before = create("owner@example.com", "secret-1");
    ASSERT_TRUE(auth.sendPasswordResetEmail("Owner@Example.com").ok());
    const auto mails = outbox.list();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].to, "owner@example.com");
    const QString resetCode = resetCodeIn(mails[0].body);
    ASSERT_FALSE(resetCode.isEmpty()) << mails[0].body.toStdString();

    // Until it is used the old password still works.
    EXPECT_TRUE(auth.signIn("owner@example.com", "secret-1").ok());
    // Signing in with the code makes it the password: the old one stops working and earlier
    // sessions end. The sign-in with the old password just before didn't cancel the code.
    const AuthResult withCode = auth.signIn("owner@example.com", resetCode);
    ASSERT_TRUE(withCode.ok()) << withCode.code.toStdString();
    EXPECT_EQ(withCode.session.user.uid, before.user.uid);
    EXPECT_EQ(auth.signIn("owner@example.com", "secret-1").code, code::kInvalidCredential);
    EXPECT_EQ(auth.checkSession(before.token).code, code::kUserTokenExpired);
    EXPECT_TRUE(auth.signIn("owner@example.com", resetCode).ok()); // now simply the password
}

TEST_F(AuthServiceTest, ResetCodeExpiresAfterAnHour)
{
    create("owner@example.com", "secret-1");
    ASSERT_TRUE(auth.sendPasswordResetEmail("owner@example.com").ok());
    // value(0) yields an empty mail when the list is empty, so a missing mail fails at the next
    // assertion and not as an out-of-range access.
    const QString resetCode = resetCodeIn(outbox.list().value(0).body);
    ASSERT_FALSE(resetCode.isEmpty());
    // At exactly the lifetime the code is already refused, so this limit is exclusive, unlike the
    // recent sign-in window. An expired code leaves the old password in force.
    nowMs += AuthService::kResetCodeLifetimeMs;
    EXPECT_EQ(auth.signIn("owner@example.com", resetCode).code, code::kInvalidCredential);
    EXPECT_TRUE(auth.signIn("owner@example.com", "secret-1").ok());
}

TEST_F(AuthServiceTest, AccountStoreIsPrivateToTheUser)
{
    create("owner@example.com", "secret-1");
    const auto perms = QFile::permissions(dir.path() + "/auth.db");
    EXPECT_TRUE(perms & QFileDevice::ReadOwner);
    // Fails if even one of the four group or other bits is set.
    EXPECT_FALSE(
        perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

// Builds its own service because the fixture uses the minimal hash cost. The clock option is left
// empty, as no step here depends on moving time.
TEST(AuthServiceCost, ProductSettingIsArgon2idInteractive)
{
    QTemporaryDir dir;
    Outbox outbox(dir.path() + "/outbox");
    AuthService auth(dir.path() + "/auth.db", outbox, AuthService::Options{HashCost::Interactive, {}});
    const AuthResult created = auth.createUser("owner@example.com", "secret-1");
    ASSERT_TRUE(created.ok());
    EXPECT_TRUE(auth.signIn("owner@example.com", "secret-1").ok());
    EXPECT_EQ(auth.signIn("owner@example.com", "secret-2").code, code::kInvalidCredential);

    sqlite3* db = nullptr;
    sqlite3_open_v2((dir.path() + "/auth.db").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    // No uid filter is needed, since this store holds a single account.
    sqlite3_prepare_v2(db, "SELECT password_hash FROM accounts", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const QString hash = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    // The encoded hash carries its own parameters: Argon2 version 19, 65536 KiB (64 MiB) of
    // memory, two passes and one lane. Changing the product's cost setting must be matched here.
    EXPECT_TRUE(hash.startsWith("$argon2id$v=19$m=65536,t=2,p=1$")) << hash.toStdString();
}

// A regular file stands where the store's parent folder should be, so the database can't be
// opened. The constructor still returns, and each call then reports the network code in place of
// one about the account or password.
TEST(AuthServiceUnavailable, EveryCallAnswersNetworkRequestFailed)
{
    QTemporaryDir dir;
    QFile blocker(dir.path() + "/not-a-folder");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Outbox outbox(dir.path() + "/outbox");
    AuthService auth(dir.path() + "/not-a-folder/auth.db", outbox, AuthService::Options{HashCost::Minimal, {}});
    EXPECT_FALSE(auth.available());
    // The calls run while this list is built; the loop below only compares the collected codes.
    const std::vector<std::pair<const char*, AuthResult>> results = {
        {"signIn", auth.signIn("owner@example.com", "secret-1")},
        {"createUser", auth.createUser("owner@example.com", "secret-1")},
        {"reauthenticate", auth.reauthenticate("t", "owner@example.com", "secret-1")},
        {"updatePassword", auth.updatePassword("t", "secret-2")},
        {"deleteUser", auth.deleteUser("t")},
        {"sendPasswordResetEmail", auth.sendPasswordResetEmail("owner@example.com")},
        {"checkSession", auth.checkSession("t")},
    };
    for (const auto& [what, r] : results) EXPECT_EQ(r.code, code::kNetworkRequestFailed) << what;
}

} // namespace
