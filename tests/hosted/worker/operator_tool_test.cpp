// The operator tool against a hosted project, run as the operator runs it:
// set-role with the project's options and server credentials, and the outbox
// of the jobs worker that sent a code.
#include "support/tool_run.h"
#include "worker_fixture.h"

using namespace worker_test;
using testing_support::runCloudTool;
using testing_support::ToolRun;
using testing_support::waitUntil;

namespace {

TEST_F(JobsWorkerTest, SetRoleOnTheHostedProjectAndTheWorkersOutbox)
{
    hosted::AccountsClient accounts(HostedPeers::instance().options());
    const hosted::AccountResult owner = accounts.signUp("owner@example.com", "secret1");
    ASSERT_TRUE(owner.ok()) << owner.code.toStdString();
    const QString uid = owner.tokens.uid;
    const QStringList hostedArgs{"--options", optionsFile(), "--credentials", credentialsFile()};

    // No profile yet: one the owner can use at once.
    ToolRun r = runCloudTool(hostedArgs + QStringList{"set-role", "Owner@Example.com", "superadmin"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("superadmin")) << r.out.toStdString();
    QVariantMap profile = owner_->get("users/" + uid).data;
    EXPECT_EQ(profile.value("role").toString(), "superadmin");
    EXPECT_EQ(profile.value("email").toString(), "owner@example.com");
    EXPECT_EQ(profile.value("companyId").toString(), uid);

    // An existing profile keeps everything but the role.
    set("users/" + uid, {{"email", "owner@example.com"}, {"role", "admin"}, {"companyId", "c-1"}, {"isActive", true}});
    r = runCloudTool(hostedArgs + QStringList{"set-role", "owner@example.com", "superadmin"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    profile = owner_->get("users/" + uid).data;
    EXPECT_EQ(profile.value("role").toString(), "superadmin");
    EXPECT_EQ(profile.value("companyId").toString(), "c-1");

    // Refusals: an unknown account, credentials that are neither kind, an
    // options file of the embedded cloud, half of what a hosted project needs.
    write(temp_.filePath("bad-credentials.json"), R"({"type": "user"})");
    write(temp_.filePath("local-options.json"), R"({"backend": "local"})");
    const struct {
        QStringList args;
        int exitCode;
        const char* says;
    } refusals[] = {
        {hostedArgs + QStringList{"set-role", "nobody@example.com", "superadmin"}, 1, "no account"},
        {{"--options", optionsFile(), "--credentials", temp_.filePath("bad-credentials.json"), "set-role",
          "owner@example.com", "superadmin"},
         1,
         "neither"},
        {{"--options", temp_.filePath("local-options.json"), "--credentials", credentialsFile(), "set-role",
          "owner@example.com", "superadmin"},
         1,
         "hosted"},
        {{"--options", optionsFile(), "set-role", "owner@example.com", "superadmin"}, 1, "--credentials"},
    };
    for (const auto& c : refusals) {
        r = runCloudTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    EXPECT_EQ(owner_->get("users/" + uid).data.value("role").toString(), "superadmin");

    // The worker's outbox, read with the folder the worker was started with.
    auto w = worker("w1", 5);
    w->start();
    set("verification_codes/" + uid,
        {{"email", "owner@example.com"}, {"code", "482913"}, {"clientCreatedAt", "2026-12-17T10:00:00.000"}});
    ASSERT_TRUE(waitUntil([&] { return owner_->get("verification_codes/" + uid).data.value("sent").toBool(); }, 30000))
        << log("w1/w1.log").toStdString();
    r = runCloudTool({"--cloud", temp_.filePath("w1"), "outbox"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("owner@example.com")) << r.out.toStdString();
    const QString id = r.out.section(' ', 0, 0);
    r = runCloudTool({"--cloud", temp_.filePath("w1"), "outbox", id});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("482913")) << r.out.toStdString();
    w->terminate();
}

} // namespace
