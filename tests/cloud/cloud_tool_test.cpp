// The operator tool korvane-cloud, run as the operator runs it, on a cloud
// in a temporary folder.

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

#include "cloud/auth_service.h"
#include "cloud/document_store.h"
#include "cloud/local_cloud.h"
#include "cloud/outbox.h"
#include "support/tool_run.h"
#include "support/wait.h"

namespace {

using testing_support::runCloudTool;
using testing_support::ToolRun;

// Runs the tool as a child process against a folder that this process already has open as a cloud,
// then checks its exit code, its output and what it left in the store. SetUp opens the cloud on a
// fresh folder, the tests seed accounts, profiles and mails through it, and runCloudTool gets the
// same folder after --cloud. What the tool writes is read back through the store opened here,
// either by a plain get or through listeners that were running before the tool started.
class CloudToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so an unset variable shows up
        // here and not as a row of failed tool runs.
        ASSERT_FALSE(qEnvironmentVariable("KORVANE_BUNDLE_DIR").isEmpty());
        cloud = cloud::LocalCloud::open(dir.path(), &error);
        ASSERT_TRUE(cloud) << error.toStdString();
    }
    // Declared before the cloud and so destroyed after it: the fixture lets go of its cloud before
    // QTemporaryDir deletes the folder.
    QTemporaryDir dir;
    QString error;
    std::shared_ptr<cloud::LocalCloud> cloud;
};

TEST_F(CloudToolTest, SetRoleMakesAnAccountThePlatformOwner)
{
    const auto owner = cloud->auth().createUser("owner@example.com", "owner-pass-1");
    ASSERT_TRUE(owner.ok());
    const QString uid = owner.session.user.uid;

    // No profile yet: one is made that the owner can use at once.
    ToolRun r = runCloudTool({"--cloud", dir.path(), "set-role", "Owner@Example.com", "superadmin"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    cloud::Document doc = cloud->store().get("users/" + uid, cloud::Actor::server());
    ASSERT_TRUE(doc.exists);
    EXPECT_EQ(doc.data.value("role").toString(), "superadmin");
    EXPECT_EQ(doc.data.value("email").toString(), "owner@example.com");
    EXPECT_EQ(doc.data.value("companyId").toString(), uid);
    EXPECT_EQ(doc.data.value("isActive").toBool(), true);

    // An existing profile keeps everything but the role.
    cloud->store().set("users/" + uid,
                       {{"email", "Owner@Example.com"},
                        {"role", "admin"},
                        {"companyId", uid},
                        {"isActive", true},
                        {"companyName", "ACME"},
                        {"activeSession", "s-1"}},
                       cloud::Actor::server());
    // Both spellings, superadmin before and super_admin now, are accepted and end up in the
    // profile as given.
    r = runCloudTool({"--cloud", dir.path(), "set-role", "owner@example.com", "super_admin"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    doc = cloud->store().get("users/" + uid, cloud::Actor::server());
    EXPECT_EQ(doc.data.value("role").toString(), "super_admin");
    EXPECT_EQ(doc.data.value("companyName").toString(), "ACME");
    EXPECT_EQ(doc.data.value("email").toString(), "Owner@Example.com");
    EXPECT_EQ(doc.data.value("activeSession").toString(), "s-1");
}

TEST_F(CloudToolTest, RefusesWrongUsageAndUnknownAccounts)
{
    // Exit code 2 stands for a command line that is wrong as written: no command, a missing or
    // blank role, an unknown command, too many arguments. Exit code 1 stands for a well-formed
    // command whose target is not there: an account, a message or a cloud folder.
    const std::vector<std::pair<QStringList, int>> cases = {
        {{}, 2},
        {{"--cloud"}, 2},
        {{"--cloud", dir.path(), "set-role", "owner@example.com"}, 2},
        {{"--cloud", dir.path(), "set-role", "owner@example.com", "  "}, 2},
        {{"--cloud", dir.path(), "set-role", "nobody@example.com", "superadmin"}, 1},
        {{"--cloud", dir.path(), "drop-everything"}, 2},
        {{"--cloud", dir.path(), "outbox", "a", "b"}, 2},
        {{"--cloud", dir.path(), "outbox", "../../etc/passwd"}, 1},
        {{"--cloud", dir.path() + "/none", "outbox"}, 1},
    };
    for (const auto& [args, code] : cases) {
        const ToolRun r = runCloudTool(args);
        EXPECT_EQ(r.exitCode, code) << args.join(' ').toStdString();
        // A refusal has to say something on stderr whichever code it ends with.
        EXPECT_FALSE(r.err.isEmpty()) << args.join(' ').toStdString();
    }
    EXPECT_FALSE(cloud->store().get("users/nobody", cloud::Actor::server()).exists);
}

TEST_F(CloudToolTest, ListsAndShowsTheOutbox)
{
    ToolRun r = runCloudTool({"--cloud", dir.path(), "outbox"});
    // An outbox without mail is a normal answer and not an error, so exit code 0 goes with the
    // word empty.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("empty"));

    // send returns the id of the message. The list starts the message's line with that id, and the
    // same id then selects the message to show.
    const QString first = cloud->outbox().send("owner@example.com", "Şifre sıfırlama", "Kod:\n    ABCdef123456\n");
    const QString second = cloud->outbox().send("staff@example.com", "Doğrulama kodu", "123456");
    ASSERT_FALSE(first.isEmpty());
    r = runCloudTool({"--cloud", dir.path(), "outbox"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One line per message, in the order sent. Skipping empty parts drops the piece that a final
    // newline leaves, so two mails give size 2.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(first) && lines[0].contains("owner@example.com")
                && lines[0].contains("Şifre sıfırlama"));
    EXPECT_TRUE(lines[1].startsWith(second) && lines[1].contains("staff@example.com"));

    r = runCloudTool({"--cloud", dir.path(), "outbox", first});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("To: owner@example.com"));
    EXPECT_TRUE(r.out.contains("Subject: Şifre sıfırlama"));
    // The four leading spaces belong to the mail text, so the body has to be printed without
    // trimming.
    EXPECT_TRUE(r.out.contains("    ABCdef123456"));
}

// The tool is another process on the same store: what it commits reaches the
// listeners of this one, its document, query and count listeners alike.
TEST_F(CloudToolTest, ARoleSetByTheToolReachesListenersOfARunningCloud)
{
    const auto owner = cloud->auth().createUser("owner@example.com", "owner-pass-1");
    ASSERT_TRUE(owner.ok());
    const QString uid = owner.session.user.uid;
    cloud::DocumentStore& store = cloud->store();
    store.set("users/" + uid, {{"role", "admin"}, {"email", "owner@example.com"}, {"companyId", uid}},
              cloud::Actor::server());

    // Guards role, owners and admins, which the callbacks write while this thread reads them.
    std::mutex mutex;
    QString role;
    QStringList owners;
    // No count can be -1, so reading 1 later proves that the count listener has delivered.
    qint64 admins = -1;
    cloud::Query ownersQuery;
    ownersQuery.collection = "users";
    ownersQuery.filters = {{"role", cloud::FilterOp::Equal, "superadmin"}};
    // The copy keeps the collection and swaps the filter. One role change then moves the user from
    // one query to the other: owners goes from empty to the uid, admins from 1 to 0.
    cloud::Query adminsQuery = ownersQuery;
    adminsQuery.filters = {{"role", cloud::FilterOp::Equal, "admin"}};
    const QList<cloud::ListenerId> ids{
        store.listenDocument("users/" + uid, cloud::Actor::server(),
                             [&](const cloud::Document* d, const cloud::StoreError*) {
                                 std::lock_guard lock(mutex);
                                 role = d->data.value("role").toString();
                             }),
        store.listenQuery(ownersQuery, cloud::Actor::server(),
                          [&](const cloud::QuerySnapshot* s, const cloud::StoreError*) {
                              std::lock_guard lock(mutex);
                              owners.clear();
                              for (const cloud::Document& d : s->docs) owners.append(d.id);
                          }),
        store.listenCount(adminsQuery, cloud::Actor::server(), [&](const qint64* n, const cloud::StoreError*) {
            std::lock_guard lock(mutex);
            admins = *n;
        })};
    // The first results have to be in before the tool runs; otherwise a listener could start on
    // the new role and no change would be seen arriving.
    store.waitForListeners();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(role, "admin");
        ASSERT_EQ(admins, 1);
    }

    const ToolRun r = runCloudTool({"--cloud", dir.path(), "set-role", "owner@example.com", "superadmin"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Started once the tool has exited, so its run time does not count, only the delivery.
    QElapsedTimer since;
    since.start();
    // The listeners deliver separately, so the condition asks for the three values together. 5000
    // ms is the point of giving up; the tighter limit is checked below.
    EXPECT_TRUE(testing_support::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return role == "superadmin" && owners == QStringList{uid} && admins == 0;
        },
        5000));
    // A poll every few tens of milliseconds: well within 200 ms on an idle machine.
    EXPECT_LT(since.elapsed(), 1000);
    // The callbacks refer to locals of this test, so the listeners are removed before those go out
    // of scope.
    for (cloud::ListenerId id : ids) store.removeListener(id);
}

} // namespace
