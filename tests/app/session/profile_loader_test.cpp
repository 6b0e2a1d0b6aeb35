/*
 * Runs loadProfile against seeded cloud documents, once with the options of signInProfileLoad and
 * once with those of startUpProfileLoad, and compares outcome, company name and error. Each load
 * gets an account of its own, created first and then given its users document, or none. One test
 * walks a table of profiles that load; the other checks that a malformed field fails both ways.
 */
#include <gtest/gtest.h>

#include "session/profile_loader.h"
#include "support/frame_fixture.h"

namespace {

using namespace frame_testing;

class ProfileLoaderTest : public FrameCloudTest {
protected:
    // A signed-in account whose users document is doc (none: no document).
    AuthUser account(const QString& email, const std::optional<QVariantMap>& doc)
    {
        const QString uid = createAccount(email, "secret123", /*staySignedIn=*/true);
        // An empty map still seeds a document without fields; only nullopt leaves the account with
        // no document at all.
        if (doc) seed("users/" + uid, *doc);
        return AuthUser{uid, email};
    }
};

// The same documents loaded by the sign-in's rules and by the start-up's.
TEST_F(ProfileLoaderTest, TheTwoLoadsDifferOnlyWhereTheirRulesSay)
{
    // Two sources for the name of acme, deliberately different: the staff row expects the sign-in
    // load to take it from users/acme and the start-up load from this administrator.
    seed("users/boss", {{"role", "admin"}, {"companyId", "acme"}, {"companyName", "Anadolu Depo"}});
    seed("users/acme", {{"companyId", "acme"}, {"companyName", "Acme Şirket Kaydı"}}); // no administrator
    struct Case {
        const char* name;
        std::optional<QVariantMap> doc;
        LoadedProfile::Outcome signInOutcome, startUpOutcome;
        QString signInCompany, startUpCompany;
    };
    using Outcome = LoadedProfile::Outcome;
    // An empty expected company stands where the outcome is not Loaded; the loop skips the name
    // check there.
    const Case cases[] = {
        {"staff: the company document, or the administrator",
         QVariantMap{{"role", "staff"}, {"companyId", "acme"}, {"companyName", "Own Name"}}, Outcome::Loaded,
         Outcome::Loaded, "Acme Şirket Kaydı", "Anadolu Depo"},
        {"staff of a company without either", QVariantMap{{"role", "staff"}, {"companyId", "nobody"}}, Outcome::Loaded,
         Outcome::Loaded, "Yeni Şirket", "KORVANE"},
        {"an administrator's own name", QVariantMap{{"role", "admin"}, {"companyName", "Kendi Depom"}}, Outcome::Loaded,
         Outcome::Loaded, "Kendi Depom", "Kendi Depom"},
        {"an unconfirmed address", QVariantMap{{"role", "admin"}, {"emailVerified", false}}, Outcome::Loaded,
         Outcome::Unconfirmed, "Yeni Şirket", ""},
        {"an empty profile", QVariantMap{}, Outcome::Loaded, Outcome::Empty, "Yeni Şirket", ""},
        {"no profile: a pending one is written", std::nullopt, Outcome::Loaded, Outcome::Loaded, "Yeni Şirket",
         "Yeni Şirket"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool signIn : {true, false}) {
            // A new account for every load, user0 to user11 over six rows: the load without a
            // document writes one, which a second load of the same account would find.
            const AuthUser user = account(QString("user%1@example.com").arg(n++), c.doc);
            const auto loaded = run(loadProfile(user, signIn ? signInProfileLoad() : startUpProfileLoad()));
            ASSERT_TRUE(loaded.ok()) << loaded.code().toStdString();
            EXPECT_EQ(loaded.value->outcome, signIn ? c.signInOutcome : c.startUpOutcome) << signIn;
            if (loaded.value->outcome != Outcome::Loaded) continue;
            EXPECT_EQ(loaded.value->companyName, signIn ? c.signInCompany : c.startUpCompany) << signIn;
            EXPECT_EQ(loaded.value->profile.uid, user.uid);
            // Read back from the store, so this proves the pending profile was written and not
            // just returned.
            if (!c.doc) EXPECT_EQ(stored("users/" + user.uid).value("role"), "pending");
        }
    }
}

TEST_F(ProfileLoaderTest, AProfileThatCannotBeReadFailsBothLoads)
{
    for (const bool signIn : {true, false}) {
        SCOPED_TRACE(signIn);
        // isActive holds text instead of a bool, and the error message must name that field.
        const AuthUser user =
            account(signIn ? "a@example.com" : "b@example.com", QVariantMap{{"role", "admin"}, {"isActive", "yes"}});
        const auto loaded = run(loadProfile(user, signIn ? signInProfileLoad() : startUpProfileLoad()));
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.code(), "invalid-argument");
        EXPECT_TRUE(loaded.error->message().contains("isActive")) << loaded.error->message().toStdString();
    }
}

} // namespace
