// App instances and file storage through the app's clients and the real
// plug-ins, and malformed calls on the three channels.

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/core/cloud_app.h"
#include "app/core/cloud_auth.h"
#include "app/core/cloud_storage.h"
#include "cloud/document_store.h"
#include "cloud/file_storage.h"
#include "engine/method_channel.h"
#include "engine/standard_codec.h"
#include "protocol/cloud_auth_protocol.h"
#include "protocol/cloud_core_protocol.h"
#include "protocol/cloud_storage_protocol.h"
#include "support/channel_call.h"
#include "support/cloud_harness.h"

using namespace testing_support;

namespace {

QByteArray readUrl(const QString& url)
{
    QFile f(QUrl(url).toLocalFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reaches the plug-ins at three levels: the app's clients, raw calls with odd arguments, and raw
// bytes that need not be a message at all. The harness state serves to prepare data on the host
// side and to check what a call left behind.
class CloudPluginsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness = std::make_unique<CloudHarness>();
        const auto init = harness->initializeDefaultApp();
        ASSERT_TRUE(init.ok) << init.error.toStdString();
    }

    // One raw call on a channel; gives the error code ("" on success).
    QString rawCall(const QString& channel, const QString& method, const QVariant& args)
    {
        return callChannel(harness->appEnd(), channel, method, args).code();
    }

    // Skips the encoding that callChannel does, so it can send what no encoder would produce.
    // Gives the error code, "" for a reply that decodes as a success, or "timeout" when no reply
    // comes.
    QString rawBytes(const QString& channel, const QByteArray& bytes)
    {
        bool done = false;
        QString code;
        harness->appEnd().send(channel, bytes, [&](const QByteArray& reply) {
            QVariant value;
            MethodError error;
            // decodeReply returns false for an error reply and then fills in error; on success
            // code stays empty.
            if (!MethodChannel::decodeReply(reply, value, error, channel)) code = error.code;
            done = true;
        });
        if (!waitUntil([&] { return done; })) return "timeout";
        return code;
    }

    // The cloud's own store behind the default app. Writing here needs no signed-in user, so a
    // test can set up documents directly.
    cloud::DocumentStore& serverStore() { return harness->state()->cloudFor(CloudApp::kDefaultApp)->store(); }

    std::unique_ptr<CloudHarness> harness;
};

TEST_F(CloudPluginsTest, StoresFilesForSignedInUsers)
{
    CloudStorage& storage = CloudStorage::instance();
    const QString path = "iade_fotolari/company1/1700000000000.jpg";
    // Four bytes and the five letters of "photo" make the length of 9. The first bytes are no
    // valid text, so a transfer that treated the data as a string would change it.
    const QByteArray jpeg("\xFF\xD8\xFF\xE0photo", 9);

    // Nobody is signed in yet, and that is answered first, although the file does not exist
    // either.
    EXPECT_EQ(run(storage.putData(path, jpeg, "image/jpeg")).code(), "unauthenticated");
    EXPECT_EQ(run(storage.downloadUrl(path)).code(), "unauthenticated");

    // A member of company1 (the administrator whose company it is).
    const auto created = run(CloudAuth::instance().createUserWithEmailAndPassword("admin@example.com", "admin-pass-1"));
    ASSERT_TRUE(created.ok());
    // Access follows the user's document: companyId "company1" matches the folder below
    // iade_fotolari in the path. It is written as the server because the new account has no
    // company yet that could grant it anything.
    serverStore().set("users/" + created.value->uid, {{"role", "admin"}, {"companyId", "company1"}, {"isActive", true}},
                      cloud::Actor::server());
    const auto stored = run(storage.putData(path, jpeg, "image/jpeg"));
    ASSERT_TRUE(stored.ok()) << stored.code().toStdString();
    EXPECT_EQ(stored.value->size, jpeg.size());
    EXPECT_EQ(stored.value->contentType, "image/jpeg");
    const auto url = run(storage.downloadUrl(path));
    ASSERT_TRUE(url.ok());
    EXPECT_TRUE(url.value->startsWith("file://"));
    EXPECT_EQ(readUrl(*url.value), jpeg);

    QTemporaryDir dir;
    QFile local(dir.path() + "/photo.jpg");
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("raw photo");
    // Closed before the upload, so the text is on disk when putFile reads it.
    local.close();
    const auto file = run(storage.putFile("iade_fotolari/company1/2.jpg", local.fileName()));
    ASSERT_TRUE(file.ok());
    // No type was passed and the content is plain text, so the type can only come from the .jpg
    // ending.
    EXPECT_EQ(file.value->contentType, "image/jpeg");
    EXPECT_EQ(readUrl(*run(storage.downloadUrl("iade_fotolari/company1/2.jpg")).value), "raw photo");

    // The first two paths are refused for their form, before any lookup. The third is well formed
    // and in the user's own company, so its absence may be told.
    const std::vector<std::pair<QString, QString>> failures = {
        {"../../outside.jpg", "invalid-argument"},
        {"/absolute.jpg", "invalid-argument"},
        {"iade_fotolari/company1/missing.jpg", "object-not-found"},
    };
    for (const auto& [badPath, expected] : failures) {
        const auto outcome = run(storage.downloadUrl(badPath));
        EXPECT_EQ(outcome.code(), expected) << badPath.toStdString();
        EXPECT_EQ(outcome.error->plugin(), "firebase_storage");
    }
    EXPECT_EQ(run(storage.putData("../../outside.jpg", jpeg)).code(), "invalid-argument");
    EXPECT_FALSE(QFile::exists(harness->cloudFolder() + "/outside.jpg"));
    // A missing local file is an error in the caller's arguments, unlike a missing stored one,
    // which answers object-not-found.
    EXPECT_EQ(run(storage.putFile("iade_fotolari/company1/3.jpg", dir.path() + "/missing.jpg")).code(),
              "invalid-argument");
    // A client can be made for an app that does not exist; the error comes with its first call.
    EXPECT_EQ(run(CloudStorage::forApp("Nope").downloadUrl(path)).code(), "no-app");

    // Other companies' photos are neither written nor read, present or not.
    EXPECT_EQ(run(storage.putData("iade_fotolari/company2/1.jpg", jpeg, "image/jpeg")).code(), "permission-denied");
    EXPECT_EQ(run(storage.putData("elsewhere/1.jpg", jpeg, "image/jpeg")).code(), "permission-denied");
    // Stored through the host side, which does not ask who is signed in. Now 9.jpg exists and
    // 8.jpg does not, and both downloads must give the same code, so the answer does not reveal
    // which files another company has.
    ASSERT_TRUE(harness->state()
                    ->cloudFor(CloudApp::kDefaultApp)
                    ->storage()
                    .putData("iade_fotolari/company2/9.jpg", jpeg, "image/jpeg"));
    EXPECT_EQ(run(storage.downloadUrl("iade_fotolari/company2/9.jpg")).code(), "permission-denied");
    EXPECT_EQ(run(storage.downloadUrl("iade_fotolari/company2/8.jpg")).code(), "permission-denied");
    // An account without a company (no users document yet) stores nothing.
    ASSERT_TRUE(run(CloudAuth::instance().createUserWithEmailAndPassword("new@example.com", "new-pass-12")).ok());
    // Creating the second account replaced the administrator as the current user. Even the path
    // that was written and read earlier is now denied.
    EXPECT_EQ(run(storage.putData("iade_fotolari/company1/4.jpg", jpeg, "image/jpeg")).code(), "permission-denied");
    EXPECT_EQ(run(storage.downloadUrl(path)).code(), "permission-denied");
}

TEST_F(CloudPluginsTest, ManagesAppInstancesAndTheDatabaseSettingsCall)
{
    EXPECT_TRUE(run(CloudApp::setDatabaseSettings(false)).ok());
    // Initialising an existing app again with the same options is accepted; only different ones,
    // as on the next line, count as a duplicate.
    EXPECT_TRUE(run(CloudApp::initializeApp(CloudApp::kDefaultApp, CloudApp::options(CloudApp::kDefaultApp))).ok());
    EXPECT_EQ(run(CloudApp::initializeApp(CloudApp::kDefaultApp, {{"projectId", "other"}})).code(), "duplicate-app");

    ASSERT_TRUE(run(CloudApp::initializeApp("CompanyCreator", CloudApp::options(CloudApp::kDefaultApp))).ok());
    EXPECT_TRUE(harness->state()->isInitialized("CompanyCreator"));
    EXPECT_EQ(harness->state()->options("CompanyCreator"), CloudApp::options(CloudApp::kDefaultApp));
    EXPECT_TRUE(run(CloudApp::setDatabaseSettings(false, "CompanyCreator")).ok());
    ASSERT_TRUE(run(CloudApp::deleteApp("CompanyCreator")).ok());
    EXPECT_FALSE(harness->state()->isInitialized("CompanyCreator"));
    // The second deletion is an error rather than a silent success, and so is any setting for the
    // deleted app.
    EXPECT_EQ(run(CloudApp::deleteApp("CompanyCreator")).code(), "no-app");
    EXPECT_EQ(run(CloudApp::setDatabaseSettings(false, "CompanyCreator")).code(), "no-app");
    EXPECT_TRUE(harness->state()->isInitialized(CloudApp::kDefaultApp));
}

TEST_F(CloudPluginsTest, MalformedCallsGetAnErrorAndChangeNothing)
{
    using namespace cloud_auth_protocol;
    // The plain kChannel is the authentication one, through the using directive; the other two
    // need their namespace.
    const QString auth = kChannel, core = cloud_core_protocol::kChannel, storage = cloud_storage_protocol::kChannel;
    struct Case {
        QString channel;
        QString method;
        QVariant args;
        QString code;
    };
    // The rows go from a wrong container, through wrong types and unknown apps, to unknown
    // methods. Leaving out "app" is no error in itself: kUpdatePassword without it gets as far as
    // no-current-user, and kDeleteCurrentUser does so even with no arguments at all.
    const std::vector<Case> cases = {
        {auth, kSignIn, QVariantList{"admin@example.com", "admin-pass-1"}, "invalid-argument"},
        {auth, kSignIn, QVariantMap{{"app", 5}, {"email", "a@b.com"}, {"password", "x"}}, "invalid-argument"},
        {auth, kCreateUser, QVariantMap{{"email", 42}, {"password", "admin-pass-1"}}, "invalid-argument"},
        {auth, kCreateUser, QVariantMap{{"email", "a@b.com"}, {"password", QByteArray("bytes")}}, "invalid-argument"},
        {auth, kSignIn, QVariantMap{{"app", "Nope"}, {"email", "a@b.com"}, {"password", "x"}}, "no-app"},
        {auth, kUpdatePassword, QVariantMap{{"newPassword", "long-enough"}}, "no-current-user"},
        {auth, kDeleteCurrentUser, QVariant(), "no-current-user"},
        {auth, "dropAllAccounts", QVariantMap{}, "unimplemented"},
        {core, cloud_core_protocol::kInitializeApp, QVariantMap{{"app", "X"}, {"options", "text"}}, "invalid-argument"},
        {core, cloud_core_protocol::kInitializeApp, QVariantMap{{"app", ""}}, "invalid-argument"},
        {core, cloud_core_protocol::kInitializeApp,
         QVariantMap{{"app", "X"}, {"options", QVariantMap{{"backend", "hosted"}}}}, "invalid-argument"},
        {core, cloud_core_protocol::kDeleteApp, QVariantMap{{"app", "Nope"}}, "no-app"},
        {core, cloud_core_protocol::kSetDatabaseSettings, QVariantMap{{"persistenceEnabled", "no"}},
         "invalid-argument"},
        {core, cloud_core_protocol::kApps, QString("not a map"), "invalid-argument"},
        {storage, cloud_storage_protocol::kPutData, QVariantMap{{"path", "a.txt"}, {"data", "text, not bytes"}},
         "invalid-argument"},
        {storage, cloud_storage_protocol::kGetDownloadUrl, QVariantMap{{"path", 7}}, "invalid-argument"},
        {storage, "deleteEverything", QVariantMap{}, "unimplemented"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rawCall(c.channel, c.method, c.args), c.code)
            << c.channel.toStdString() << " " << c.method.toStdString();
    for (const QString& channel : {auth, core, storage}) {
        // The length is passed because the data contains a zero byte, at which a plain C string
        // would end: three bytes and the seven letters of "garbage" make 10.
        EXPECT_EQ(rawBytes(channel, QByteArray("\x07\xff\x00garbage", 10)), "malformed-message")
            << channel.toStdString();
        EXPECT_EQ(rawBytes(channel, QByteArray()), "malformed-message") << channel.toStdString();
    }

    // Nothing was created, and the plug-ins still answer.
    EXPECT_FALSE(harness->state()->isInitialized("X"));
    EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
    // The address appears in several rejected rows. That it is unknown here, and can be registered
    // on the next line instead of being in use, shows that none of them created an account.
    EXPECT_EQ(run(CloudAuth::instance().signInWithEmailAndPassword("a@b.com", "admin-pass-1")).code(),
              "invalid-credential");
    EXPECT_TRUE(run(CloudAuth::instance().createUserWithEmailAndPassword("a@b.com", "admin-pass-1")).ok());
    // The same method was refused above for a text argument; with a map it succeeds, which gives
    // the empty code.
    EXPECT_EQ(rawCall(core, cloud_core_protocol::kApps, QVariantMap{}), "");
}

} // namespace
