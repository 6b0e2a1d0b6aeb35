// The accounts calls of the plug-ins, the same from both back ends: the
// embedded cloud's accounts and the accounts emulator, through AuthBackend.
#include "backend_fixture.h"
#include "cloud/auth_service.h"
#include "plugins/auth_backend.h"
#include "plugins/cloud_backend.h"

using namespace conformance;
namespace auth_error = cloud::auth_error;

namespace {

// Runs the same account tests on the embedded cloud and on the accounts emulator, so a difference
// between the two shows up as a failure of one parameter. SetUp builds the back end the parameter
// names and leaves it behind one AuthBackend pointer; the test bodies use only that interface and
// do not ask which one they have. Where the two may rightly differ, a test accepts either form.
class AccountsTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // The local branch returns early, so it runs without the emulator.
        if (GetParam() == Backend::Local) {
            cloud::AuthService::Options options;
            // Password hashing is slow by design; the minimal cost keeps the many sign-ups and
            // sign-ins of these tests quick.
            options.hashCost = cloud::HashCost::Minimal;
            cloud::AuthService::setDefaultOptions(options);
            local_ = cloud::LocalCloud::open(dir_.path());
            ASSERT_TRUE(local_);
            auth_ = makeLocalAuthBackend(local_);
            return;
        }
        KORVANE_NEED_ACCOUNTS_PEER();
        testing_support::HostedPeers::instance().resetAccounts();
        hosted_ = makeHostedBackend(testing_support::HostedPeers::instance().options().toMap());
        ASSERT_TRUE(hosted_);
        // The interface is shared with the back end that made it, and both pointers are kept for
        // the length of the test.
        auth_ = hosted_->auth;
    }
    void TearDown() override
    {
        // Released in the reverse order of creation, the interface before what it was built on.
        // The temporary directory is a member and goes only after this, when the fixture has let
        // go of the cloud stored in it.
        auth_.reset();
        hosted_.reset();
        local_.reset();
    }

    // Usable only after SetUp has succeeded. GoogleTest does not run the test body after a fatal
    // failure or a skip there, so the pointer is not checked.
    AuthBackend& auth() { return *auth_; }
    cloud::AuthSession signedUp(const QString& email, const QString& password = "secret1")
    {
        const cloud::AuthResult r = auth().createUser(email, password);
        EXPECT_TRUE(r.ok()) << r.code.toStdString();
        return r.session;
    }

    QTemporaryDir dir_;
    std::shared_ptr<cloud::LocalCloud> local_;
    std::shared_ptr<CloudBackend> hosted_;
    std::shared_ptr<AuthBackend> auth_;
};

TEST_P(AccountsTest, SignUpSignInAndTheirRefusals)
{
    const cloud::AuthSession me = signedUp("ayse@example.com");
    EXPECT_EQ(me.user.email, "ayse@example.com");
    EXPECT_FALSE(me.user.uid.isEmpty());
    EXPECT_FALSE(me.token.isEmpty());
    const cloud::AuthResult again = auth().signIn("ayse@example.com", "secret1");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.session.user.uid, me.user.uid);

    // Holds finished results: the calls are made one after another while the table is built, and
    // the loop only compares.
    struct Case {
        const char* what;
        cloud::AuthResult result;
        QString code;
    };
    const std::vector<Case> cases{
        {"taken e-mail", auth().createUser("ayse@example.com", "secret2"), auth_error::kEmailAlreadyInUse},
        {"wrong password", auth().signIn("ayse@example.com", "wrong12"), auth_error::kInvalidCredential},
        {"unknown e-mail", auth().signIn("nobody@example.com", "secret1"), auth_error::kInvalidCredential},
        {"short password", auth().createUser("new@example.com", "12345"), auth_error::kWeakPassword},
        {"malformed e-mail", auth().createUser("not-an-address", "secret1"), auth_error::kInvalidEmail},
        {"malformed e-mail at sign-in", auth().signIn("not-an-address", "secret1"), auth_error::kInvalidEmail},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result.code, c.code) << c.what;
        EXPECT_EQ(c.result.message, auth_error::message(c.code)) << c.what;
    }
}

TEST_P(AccountsTest, ReauthenticationPasswordChangeAndDeletion)
{
    const cloud::AuthSession me = signedUp("me@example.com", "before1");
    signedUp("other@example.com");
    EXPECT_TRUE(auth().reauthenticate(me.token, "me@example.com", "before1").ok());
    // These are valid credentials of another account, so only the comparison with the session's
    // account can refuse them.
    EXPECT_EQ(auth().reauthenticate(me.token, "other@example.com", "secret1").code, auth_error::kUserMismatch);
    EXPECT_EQ(auth().reauthenticate(me.token, "me@example.com", "wrong12").code, auth_error::kInvalidCredential);

    // The refused change must leave the session usable, as the next call changes the password with
    // the same token.
    EXPECT_EQ(auth().updatePassword(me.token, "123").code, auth_error::kWeakPassword);
    const cloud::AuthResult changed = auth().updatePassword(me.token, "after12");
    ASSERT_TRUE(changed.ok()) << changed.code.toStdString();
    // The sign-in that changed the password goes on (with the renewed
    // session where the service renews it).
    const QString session = changed.session.token.isEmpty() ? me.token : changed.session.token;
    EXPECT_TRUE(auth().checkSession(session).ok());
    EXPECT_EQ(auth().signIn("me@example.com", "before1").code, auth_error::kInvalidCredential);
    EXPECT_TRUE(auth().signIn("me@example.com", "after12").ok());

    EXPECT_TRUE(auth().sendPasswordResetEmail("me@example.com").ok());
    // An unknown address gets the same answer as a known one, so the result does not tell who has
    // an account.
    EXPECT_TRUE(auth().sendPasswordResetEmail("unknown@example.com").ok());

    ASSERT_TRUE(auth().deleteUser(session).ok());
    EXPECT_EQ(auth().signIn("me@example.com", "after12").code, auth_error::kInvalidCredential);
    // The session must be dead on both back ends, but they may name the reason differently: the
    // account is gone, or its token no longer counts.
    const QString afterDeletion = auth().checkSession(session).code;
    EXPECT_TRUE(afterDeletion == auth_error::kUserNotFound || afterDeletion == auth_error::kUserTokenExpired)
        << afterDeletion.toStdString();
}

TEST_P(AccountsTest, APasswordChangeEndsTheSignInsOfOtherDevices)
{
    const cloud::AuthSession first = signedUp("two@example.com", "before1");
    const cloud::AuthResult second = auth().signIn("two@example.com", "before1");
    ASSERT_TRUE(second.ok());
    // Checked while the session is still good, so that the refusal after the change can be put
    // down to the change.
    EXPECT_TRUE(auth().checkSession(second.session.token).ok());
    // The hosted service revokes by the second a token was issued in.
    testing_support::pumpFor(1100);
    ASSERT_TRUE(auth().updatePassword(first.token, "after12").ok());
    EXPECT_EQ(auth().checkSession(second.session.token).code, auth_error::kUserTokenExpired);
}

// Each test above runs once for each value, with backendName supplying the suffix that tells the
// runs apart in the output.
INSTANTIATE_TEST_SUITE_P(Backends, AccountsTest, ::testing::Values(Backend::Local, Backend::Hosted), backendName);

} // namespace
