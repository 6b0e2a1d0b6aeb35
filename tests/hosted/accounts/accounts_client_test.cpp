// The accounts client against the accounts emulator: every call the app
// makes, and the error codes it must give alike with the embedded cloud.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "cloud/auth_service.h"
#include "hosted/accounts_client.h"
#include "support/hosted_peers.h"
#include "support/private_network.h"
#include "support/wait.h"

using hosted::AccountResult;
using hosted::AccountsClient;
using hosted::AccountTokens;
using testing_support::HostedPeers;
namespace auth_error = cloud::auth_error;

namespace {

// Runs the accounts client against the emulator and checks the tokens or the error code that come
// back. The fixture resets the emulator's accounts and builds a new client for each test, so tests
// may count on their addresses being free and on a clock set in one not reaching another. Most
// tests sign up an account through the helper and pass its tokens on to the later calls. Two tests
// at the end use no fixture: one points a client at an unreachable service, the other checks the
// mapping of service texts to codes.
class AccountsClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stands first because the lines after it already talk to the emulator.
        KORVANE_NEED_ACCOUNTS_PEER();
        HostedPeers::instance().resetAccounts();
        client_ = std::make_unique<AccountsClient>(HostedPeers::instance().options());
    }

    // A failed sign-up is reported but does not stop the test, so the caller goes on with whatever
    // tokens the result held. The default password has seven characters, above the minimum of six.
    AccountTokens signedUp(const QString& email, const QString& password = QStringLiteral("secret1"))
    {
        const AccountResult r = client_->signUp(email, password);
        EXPECT_TRUE(r.ok()) << r.code.toStdString();
        return r.tokens;
    }

    // The password-reset codes the emulator would have mailed.
    QStringList resetMailsTo()
    {
        // Reads the emulator's own list of issued codes over HTTP, bypassing the client under
        // test. A body that is not JSON parses to an empty document and so gives an empty list,
        // not an error.
        const auto reply =
            testing_support::peerRequest("GET", QStringLiteral("http://127.0.0.1:%1/emulator/v1/projects/%2/oobCodes")
                                                    .arg(HostedPeers::instance().accountsPort())
                                                    .arg(testing_support::kEmulatorProject));
        // Other kinds of code can stand in the same list, so only password resets are kept. An
        // address appears once for each mail.
        QStringList to;
        for (const auto& v : QJsonDocument::fromJson(reply.body).object().value("oobCodes").toArray())
            if (v.toObject().value("requestType").toString() == "PASSWORD_RESET")
                to << v.toObject().value("email").toString();
        return to;
    }

    std::unique_ptr<AccountsClient> client_;
};

TEST_F(AccountsClientTest, SignUpThenSignInGivesTheSameAccountAndAnHourOfToken)
{
    // Taken before the sign-up so that the request time falls inside the tolerance. The lifetime
    // must be 3,600,000 ms give or take 60,000, that is from 3,540,000 to 3,660,000.
    const qint64 before = client_->now();
    const AccountTokens up = signedUp("ayse@example.com");
    EXPECT_FALSE(up.uid.isEmpty());
    EXPECT_EQ(up.email, "ayse@example.com");
    EXPECT_FALSE(up.idToken.isEmpty());
    EXPECT_FALSE(up.refreshToken.isEmpty());
    EXPECT_NEAR(double(up.expiresAtMs - before), 3600e3, 60e3);

    const AccountResult in = client_->signIn("ayse@example.com", "secret1");
    ASSERT_TRUE(in.ok()) << in.code.toStdString();
    EXPECT_EQ(in.tokens.uid, up.uid);

    // Only the token is handed over, so the uid and e-mail have to be resolved from it.
    const AccountResult who = client_->lookUp(in.tokens.idToken);
    ASSERT_TRUE(who.ok()) << who.code.toStdString();
    EXPECT_EQ(who.tokens.uid, up.uid);
    EXPECT_EQ(who.tokens.email, "ayse@example.com");
}

TEST_F(AccountsClientTest, RefusalsGiveTheEmbeddedCloudsCodes)
{
    signedUp("taken@example.com");
    // The call is stored as a function and runs in the loop below, after the whole table has been
    // built.
    struct Case {
        const char* what;
        std::function<AccountResult()> call;
        QString code;
    };
    // A wrong password and an unknown e-mail share one code, so a caller cannot tell from it
    // whether an address has an account. The short password has five characters, one below the
    // limit.
    const std::vector<Case> cases{
        {"sign-up of a taken e-mail", [&] { return client_->signUp("taken@example.com", "secret2"); },
         auth_error::kEmailAlreadyInUse},
        {"sign-in with a wrong password", [&] { return client_->signIn("taken@example.com", "wrong12"); },
         auth_error::kInvalidCredential},
        {"sign-in of an unknown e-mail", [&] { return client_->signIn("nobody@example.com", "secret1"); },
         auth_error::kInvalidCredential},
        {"sign-up with a short password", [&] { return client_->signUp("new@example.com", "12345"); },
         auth_error::kWeakPassword},
        {"sign-up with a malformed e-mail", [&] { return client_->signUp("not-an-address", "secret1"); },
         auth_error::kInvalidEmail},
        {"look-up of a made-up token", [&] { return client_->lookUp("not-a-token"); }, auth_error::kUserTokenExpired},
    };
    for (const Case& c : cases) {
        const AccountResult r = c.call();
        EXPECT_EQ(r.code, c.code) << c.what;
        // The message is looked up from the code, so the wording matches wherever the same code is
        // given.
        EXPECT_EQ(r.message, auth_error::message(c.code)) << c.what;
        // A refusal must carry no token, or a caller that looked only at the tokens would take it
        // for a sign-in.
        EXPECT_TRUE(r.tokens.idToken.isEmpty()) << c.what;
    }
}

TEST_F(AccountsClientTest, ReauthenticationProvesTheSameAccountOnly)
{
    const AccountTokens me = signedUp("me@example.com");
    signedUp("other@example.com");
    EXPECT_TRUE(client_->reauthenticate(me, "me@example.com", "secret1").ok());
    // The password is the right one for the other account, so the refusal comes from comparing the
    // accounts, not from the password.
    EXPECT_EQ(client_->reauthenticate(me, "other@example.com", "secret1").code, auth_error::kUserMismatch);
    EXPECT_EQ(client_->reauthenticate(me, "me@example.com", "wrong12").code, auth_error::kInvalidCredential);
}

TEST_F(AccountsClientTest, PasswordChangeReplacesThePassword)
{
    const AccountTokens me = signedUp("change@example.com", "before1");
    const AccountResult changed = client_->changePassword(me.idToken, "after12");
    ASSERT_TRUE(changed.ok()) << changed.code.toStdString();
    // The change returns tokens of its own for the same account, and the last check below goes on
    // with those.
    EXPECT_EQ(changed.tokens.uid, me.uid);
    EXPECT_FALSE(changed.tokens.idToken.isEmpty());
    EXPECT_EQ(client_->signIn("change@example.com", "before1").code, auth_error::kInvalidCredential);
    EXPECT_TRUE(client_->signIn("change@example.com", "after12").ok());
    EXPECT_EQ(client_->changePassword(changed.tokens.idToken, "123").code, auth_error::kWeakPassword);
}

TEST_F(AccountsClientTest, DeletionEndsTheAccount)
{
    const AccountTokens me = signedUp("gone@example.com");
    ASSERT_TRUE(client_->deleteAccount(me.idToken).ok());
    EXPECT_EQ(client_->signIn("gone@example.com", "secret1").code, auth_error::kInvalidCredential);
    // A token of a deleted account gives a different code from a made-up one, which the refusals
    // test expects as kUserTokenExpired.
    EXPECT_EQ(client_->lookUp(me.idToken).code, auth_error::kUserNotFound);
    // The address is free again.
    EXPECT_TRUE(client_->signUp("gone@example.com", "secret1").ok());
}

TEST_F(AccountsClientTest, ResetMailGoesToKnownAddressesAndUnknownOnesAreNotTold)
{
    signedUp("known@example.com");
    EXPECT_TRUE(client_->sendPasswordResetEmail("known@example.com").ok());
    // The result is the same as for a known address; only the emulator's list shows that no mail
    // was made. Comparing the whole list also catches a second mail to the known one.
    EXPECT_TRUE(client_->sendPasswordResetEmail("unknown@example.com").ok());
    EXPECT_EQ(resetMailsTo(), QStringList{"known@example.com"});
}

TEST_F(AccountsClientTest, TokensAreRefreshedBeforeTheyExpire)
{
    const AccountTokens me = signedUp("fresh@example.com");
    qint64 clock = client_->now();
    // The client reads the local variable through the reference, so assigning to it moves the
    // client's time without waiting. The variable must outlive the last call made through the
    // client.
    client_->setClock([&] { return clock; });

    // Well before expiry: kept as they are, without asking the service.
    const AccountResult early = client_->fresh(me, clock);
    ASSERT_TRUE(early.ok());
    EXPECT_EQ(early.tokens.idToken, me.idToken);

    hosted::SignInTokens session(*client_);
    session.set(me);
    EXPECT_EQ(session.idToken(), me.idToken);

    // Within the margin: a new hour for the same account (the emulator may
    // mint the same text within one second).
    clock = me.expiresAtMs - AccountsClient::kRefreshMarginMs + 1000;
    QString error;
    const QString renewed = session.idToken(&error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(session.get().uid, me.uid);
    EXPECT_EQ(session.get().email, me.email);
    // This proves the renewal: the old expiry equals clock + margin - 1000 and would fall a second
    // short of this bound.
    EXPECT_GT(session.get().expiresAtMs, clock + AccountsClient::kRefreshMarginMs);
    const AccountResult who = client_->lookUp(renewed);
    ASSERT_TRUE(who.ok());
    EXPECT_EQ(who.tokens.uid, me.uid);

    // A copy with only the refresh token spoiled, so the refusal can have no other cause.
    AccountTokens forged = me;
    forged.refreshToken = "not-a-refresh-token";
    EXPECT_EQ(client_->refresh(forged).code, auth_error::kUserTokenExpired);
}

TEST_F(AccountsClientTest, SignInsOfOtherDevicesEndWithAPasswordChange)
{
    const AccountTokens first = signedUp("devices@example.com", "before1");
    const AccountResult second = client_->signIn("devices@example.com", "before1");
    ASSERT_TRUE(second.ok());
    // The service revokes by the second a token was issued in.
    testing_support::pumpFor(1100);
    ASSERT_TRUE(client_->changePassword(first.idToken, "after12").ok());
    EXPECT_EQ(client_->lookUp(second.tokens.idToken).code, auth_error::kUserTokenExpired);
}

TEST(AccountsClientOffline, NoServiceMeansNetworkRequestFailed)
{
    // No fixture and no emulator are needed, since the request is meant to fail before any service
    // answers.
    hosted::HostedOptions options = testing_support::unreachableOptions();
    AccountsClient client(options);
    const AccountResult r = client.signIn("ayse@example.com", "secret1");
    EXPECT_EQ(r.code, auth_error::kNetworkRequestFailed);
    EXPECT_EQ(r.message, auth_error::message(auth_error::kNetworkRequestFailed));
}

TEST(AccountsClientErrors, ServiceTextsMapToCodes)
{
    // Text after the colon is explanation and does not take part in the match. A name without an
    // entry of its own is turned to lower case with hyphens, so "QUOTA_EXCEEDED : Exceeded quota"
    // gives "quota-exceeded".
    const std::vector<std::pair<QString, QString>> cases{
        {"INVALID_LOGIN_CREDENTIALS", auth_error::kInvalidCredential},
        {"EMAIL_EXISTS", auth_error::kEmailAlreadyInUse},
        {"TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled",
         auth_error::kTooManyRequests},
        {"TOKEN_EXPIRED", auth_error::kRequiresRecentLogin},
        {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", auth_error::kRequiresRecentLogin},
        {"WEAK_PASSWORD : Password should be at least 6 characters", auth_error::kWeakPassword},
        {"USER_DISABLED", "user-disabled"},
        {"QUOTA_EXCEEDED : Exceeded quota", "quota-exceeded"},
        {"", "internal-error"},
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(AccountsClient::codeForServiceError(text), code) << text.toStdString();
}

} // namespace
