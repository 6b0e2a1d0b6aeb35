// The profile of a shell opened without one, its live sync, and the company
// administrator cache on a moved clock, on the real local cloud.

#include <QElapsedTimer>

#include "cloud/value_types.h"
#include "frame/shell/main_shell.h"
#include "frame/shell/shell_tabs.h"
#include "session/inventory_controller.h"
#include "session/profile_sync.h"
#include "support/company_fixture.h"
#include "support/frame_fixture.h"
#include "support/tool_run.h"

using namespace frame_testing;

namespace {

class ProfileSyncTest : public FrameCloudTest {
protected:
    void SetUp() override
    {
        FrameCloudTest::SetUp();
        CompanyAdminCache::instance().reset();
        CompanyAdminCache::instance().setClock([this] { return now_; });
    }
    void TearDown() override
    {
        shell_.reset();
        CompanyAdminCache::instance().setClock({});
        CompanyAdminCache::instance().reset();
        FrameCloudTest::TearDown();
    }
    // An administrator of its company and a staff member of it; the staff
    // member is signed in when asked.
    void company(bool staffSignedIn)
    {
        admin_ = createAccount("owner@example.com");
        seed("users/" + admin_, activeAdmin(admin_, "owner@example.com"));
        staff_ = createAccount("staff@example.com", "secret123", staffSignedIn);
        seed("users/" + staff_, QVariantMap{{"email", "staff@example.com"},
                                            {"role", "staff"},
                                            {"companyId", admin_},
                                            {"isActive", true},
                                            {"companyName", "Eski Ad"}});
    }
    void renameCompany(const QString& name)
    {
        store().update("users/" + admin_, {{"companyName", name}}, cloud::Actor::server());
    }
    QString cachedName(const QString& company, bool force = false)
    {
        const auto got = run(companyAdminCache(company, force));
        EXPECT_TRUE(got.ok()) << got.code().toStdString() << " "
                              << (got.error ? got.error->message().toStdString() : "");
        return got.ok() && *got.value ? (**got.value).value("companyName").toString() : QString("<none>");
    }
    MainShell* openShell()
    {
        shell_ = std::make_unique<MainShell>(&session_, [](ShellTab, const ShellPageContext&) { return new QWidget; });
        shell_->resize(1000, 700);
        shell_->show();
        return shell_.get();
    }

    CompanyAdminCache::Clock::time_point now_ = CompanyAdminCache::Clock::time_point(std::chrono::hours(1));
    QString admin_;
    QString staff_;
    SessionModel session_;
    std::unique_ptr<MainShell> shell_;
};

TEST_F(ProfileSyncTest, TheAdministratorCacheServesOneCompanyForUnderFiveMinutes)
{
    company(false);
    // The platform owner may look at every company.
    const QString owner = createAccount("boss@example.com", "secret123", true);
    seed("users/" + owner, QVariantMap{{"role", "superadmin"}, {"companyId", owner}, {"isActive", true}});
    EXPECT_EQ(cachedName(admin_), "Acme Depo");
    renameCompany("Yeni Ad");
    now_ += std::chrono::microseconds(299'999'999);
    EXPECT_EQ(cachedName(admin_), "Acme Depo");
    EXPECT_EQ(cachedName(admin_, true), "Yeni Ad"); // forced
    renameCompany("Üçüncü Ad");
    now_ += std::chrono::seconds(300);
    EXPECT_EQ(cachedName(admin_), "Üçüncü Ad");

    // Nothing found for a company keeps the entry, which serves only its own.
    EXPECT_EQ(cachedName("no-such-company"), "<none>");
    renameCompany("Dördüncü Ad");
    EXPECT_EQ(cachedName(admin_), "Üçüncü Ad");
}

TEST_F(ProfileSyncTest, AShellWithoutAProfileLoadsItAndStaffTakeTheAdministratorsName)
{
    company(true);
    MainShell* shell = openShell();
    EXPECT_TRUE(shell->showsProgressOnly());
    ASSERT_TRUE(waitUntil([&] { return !shell->showsProgressOnly(); }));
    EXPECT_EQ(session_.profile()->role, "staff");
    EXPECT_TRUE(waitUntil([&] { return shell->controller()->notificationsSubscription->isListening(); }));
    EXPECT_EQ(session_.companyName(), "Acme Depo");
    EXPECT_EQ(shell->tabs(), shellTabsForRole("staff"));

    // A promotion reaches the shell live; a record it cannot take keeps the profile.
    store().update("users/" + staff_, {{"role", "admin"}}, cloud::Actor::server());
    ASSERT_TRUE(waitUntil([&] { return shell->tabs().size() == 6; }));
    EXPECT_EQ(session_.companyName(), "Eski Ad"); // an administrator's own name
    store().update("users/" + staff_, {{"isActive", "yes"}}, cloud::Actor::server());
    testing_support::pumpFor(300);
    EXPECT_EQ(session_.profile()->role, "admin");
    EXPECT_TRUE(session_.profile()->isActive);
    EXPECT_TRUE(logMentions("Profil sync hatası: "));
}

// The operator tool is another process on the cloud folder: a role it sets
// reaches the open shell's session model and its tabs without a restart.
TEST_F(ProfileSyncTest, ARoleSetByTheOperatorToolReachesTheOpenShell)
{
    company(true);
    MainShell* shell = openShell();
    ASSERT_TRUE(waitUntil([&] { return !shell->showsProgressOnly(); }));
    ASSERT_EQ(session_.profile()->role, "staff");
    ASSERT_EQ(shell->tabs(), shellTabsForRole("staff"));
    // The first load's read of the company's administrator is done: one that
    // ran after the tool made this account an administrator too could find it.
    ASSERT_TRUE(waitUntil([&] { return session_.companyName() == "Acme Depo"; }));
    int changes = 0;
    QObject::connect(&session_, &SessionModel::changed, shell, [&] { ++changes; });

    const struct {
        QString role;
        QString companyName;
    } steps[] = {{"admin", "Eski Ad"}, {"staff", "Acme Depo"}};
    for (const auto& step : steps) {
        const int before = changes;
        const testing_support::ToolRun r = testing_support::runCloudTool(
            {"--cloud", harness_->cloudFolder(), "set-role", "STAFF@example.com", step.role});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(waitUntil([&] { return session_.profile()->role == step.role; }, 5000)) << qPrintable(step.role);
        // Polled every few tens of milliseconds; a second leaves room for a busy machine.
        EXPECT_LT(since.elapsed(), 1000) << qPrintable(step.role);
        EXPECT_GT(changes, before);
        EXPECT_TRUE(waitUntil([&] { return shell->tabs() == shellTabsForRole(step.role); })) << qPrintable(step.role);
        EXPECT_TRUE(waitUntil([&] { return session_.companyName() == step.companyName; }))
            << qPrintable(step.role) << " " << qPrintable(session_.companyName());
        // The rest of the profile is the tool's to keep.
        EXPECT_EQ(session_.profile()->companyId, admin_);
        EXPECT_TRUE(session_.profile()->isActive);
    }
}

TEST_F(ProfileSyncTest, OnlyTheExactAdministratorRestartsTheDailyReport)
{
    int n = 0;
    for (const QString role : {"admin", "Admin"}) {
        const QString email = QString("admin%1@example.com").arg(++n);
        const QString uid = createAccount(email, "secret123", true);
        QVariantMap doc = activeAdmin(uid, email);
        doc.insert("role", role);
        seed("users/" + uid, doc);
        session_.resetSession();
        MainShell* shell = openShell();
        QStringList restarted;
        shell->controller()->onRestartDailyReport = [&](const QString& companyId) { restarted << companyId; };
        ASSERT_TRUE(waitUntil([&] { return session_.profile().has_value(); })) << qPrintable(role);
        ASSERT_TRUE(waitUntil([&] { return !shell->showsProgressOnly(); })) << qPrintable(role);
        EXPECT_EQ(restarted, role == "admin" ? QStringList{uid} : QStringList{}) << qPrintable(role);
        shell_.reset();
        ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());
    }
}

TEST_F(ProfileSyncTest, ARefusedReadIsLoggedAndTheProgressPageStays)
{
    company(false);
    // Nobody signed in: the read of another account's document is refused.
    const auto loaded = run(loadUserProfile(staff_, &session_));
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded.value->has_value());
    EXPECT_FALSE(session_.profile().has_value());
    EXPECT_TRUE(logMentions("Profil yukleme hatasi: "));
}

} // namespace
