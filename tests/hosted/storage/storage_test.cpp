// Return photos through the app's own storage client over the real plug-ins,
// once on the embedded cloud and once with hosted options naming the
// emulators: stored with their content type and read back from the download
// address; paths of another company refused by the client before anything is
// sent (the storage emulator here judges only "signed in").
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/core/cloud_app.h"
#include "app/core/cloud_auth.h"
#include "app/core/cloud_storage.h"
#include "cloud/document_store.h"
#include "cloud/local_cloud.h"
#include "hosted/firestore_client.h"
#include "hosted/rest_call.h"
#include "hosted/storage_client.h"
#include "support/cloud_harness.h"
#include "support/hosted_peers.h"

using testing_support::CloudHarness;
using testing_support::HostedPeers;
using testing_support::run;

namespace {

enum class Backend { Local, Hosted };

// Gives each case a readable suffix in place of the index gtest would use, for example
// Backends/ReturnPhotoStorageTest.APhotoIsStoredWithItsTypeAndReadBackFromItsAddress/Local.
std::string backendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Local ? "Local" : "Hosted";
}

// SetUp chooses the cloud from the parameter, signUp and fetch hide what differs between the two,
// and the test bodies talk to CloudStorage alone, so one body serves both backends.
class ReturnPhotoStorageTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (hosted()) {
            KORVANE_NEED_DOCUMENTS_PEER();
            KORVANE_NEED_ACCOUNTS_PEER();
            KORVANE_NEED_STORAGE_PEER();
            HostedPeers::instance().resetDocuments();
            HostedPeers::instance().resetAccounts();
            HostedPeers::instance().resetStorage();
        }
        ASSERT_TRUE(temp_.isValid());
        // The signed-in state belongs to a process-wide instance that outlives the fixture, so an
        // earlier case's user is dropped before an app is initialized.
        CloudAuth::instance().forget();
        harness_ = std::make_unique<CloudHarness>(temp_.filePath("device"), temp_.filePath("cloud"));
        if (!hosted()) {
            ASSERT_TRUE(harness_->initializeDefaultApp().ok);
            return;
        }
        QVariantMap options = HostedPeers::instance().options().toMap();
        options.insert("backend", "hosted");
        // The hosted case goes through the app's own initializeApp, with the backend key added to
        // the peers' options, rather than through the harness's default app.
        const auto init = run(CloudApp::initializeApp(CloudApp::kDefaultApp, options));
        ASSERT_TRUE(init.ok()) << init.code().toStdString();
    }
    void TearDown() override
    {
        // Also runs when an assertion in SetUp failed; resetting a harness that was never made
        // does nothing.
        CloudAuth::instance().forget();
        harness_.reset();
    }

    bool hosted() const { return GetParam() == Backend::Hosted; }

    // A signed-in member of a company of its own (the account's uid), its
    // profile written with the rules off.
    QString signUp(const QString& email, const QString& role = "admin", const QString& company = {})
    {
        const auto created = run(CloudAuth::instance().createUserWithEmailAndPassword(email, "secret1"));
        EXPECT_TRUE(created.ok()) << created.code().toStdString();
        // EXPECT does not stop the function, and a failed result has no value to read a uid from.
        // Callers assert that the returned uid is not empty.
        if (!created.ok()) return {};
        const QString uid = created.value->uid;
        // With no company given, the uid doubles as the company id, which is why the tests put
        // signUp's return value into the company segment of their paths.
        const QVariantMap profile{
            {"email", email}, {"role", role}, {"companyId", company.isEmpty() ? uid : company}, {"isActive", true}};
        const cloud::Write write{cloud::WriteKind::Set, "users/" + uid, profile, false};
        if (hosted()) {
            hosted::FirestoreClient owner(HostedPeers::instance().options(false),
                                          hosted::FirestoreClient::ownerToken());
            owner.commit(QList<cloud::Write>{write});
        } else {
            harness_->state()->cloudFor(CloudApp::kDefaultApp)->store().commit({write}, cloud::Actor::server());
        }
        return uid;
    }

    // What the download address gives to whoever holds it.
    struct Fetched {
        QByteArray bytes;
        QByteArray contentType;
    };
    Fetched fetch(const QString& address)
    {
        const QUrl url(address);
        // A file address is read straight from disk and carries no content type. A file that
        // cannot be opened gives empty bytes, which then fail the caller's comparison.
        if (url.isLocalFile()) {
            QFile f(url.toLocalFile());
            return {f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), {}};
        }
        const hosted::HttpReply reply = hosted::httpRequest(QNetworkRequest(url), "GET", {}, true);
        // A fatal assertion cannot be used in a function that returns a value, so a bad status is
        // recorded and the body still goes back.
        EXPECT_EQ(reply.status, 200) << address.toStdString();
        return {reply.body, reply.header("Content-Type")};
    }

    QTemporaryDir temp_;
    std::unique_ptr<CloudHarness> harness_;
};

TEST_P(ReturnPhotoStorageTest, APhotoIsStoredWithItsTypeAndReadBackFromItsAddress)
{
    CloudStorage& storage = CloudStorage::instance();
    // Runs before any sign-up, since the expected code depends on nobody being signed in.
    EXPECT_EQ(run(storage.putData("iade_fotolari/x/1.jpg", "bytes", "image/jpeg")).code(), "unauthenticated");

    const QString company = signUp("admin@example.com");
    ASSERT_FALSE(company.isEmpty());
    QByteArray photo(300 * 1024, '\0');
    // Gives 0, 131, 11, 142 and so on, repeating only every 251 bytes. That period divides no
    // power-of-two block size, so a lost or swapped block would show in the comparison.
    for (qsizetype i = 0; i < photo.size(); ++i) photo[i] = char((i * 131) % 251);
    const QString path = "iade_fotolari/" + company + "/1734430000000.jpg";
    const auto stored = run(storage.putData(path, photo, "image/jpeg"));
    ASSERT_TRUE(stored.ok()) << stored.code().toStdString() << " " << stored.error->text().toStdString();
    EXPECT_EQ(stored.value->path, path);
    EXPECT_EQ(stored.value->contentType, "image/jpeg");
    EXPECT_EQ(stored.value->size, photo.size());

    const auto address = run(storage.downloadUrl(path));
    ASSERT_TRUE(address.ok()) << address.code().toStdString();
    const Fetched fetched = fetch(*address.value);
    EXPECT_EQ(fetched.bytes, photo);
    // Checked for the hosted case only, as fetch leaves the type empty for a local file. The
    // prefix match tolerates parameters after the type.
    if (hosted()) EXPECT_TRUE(fetched.contentType.startsWith("image/jpeg")) << fetched.contentType.toStdString();

    // A file from the disk, its type guessed from its name.
    const QString local = temp_.filePath("return.png");
    {
        // The inner scope closes the file, so its bytes are flushed before putFile reads it.
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG\r\n\x1a\n-not-really");
    }
    const auto fromFile = run(storage.putFile("iade_fotolari/" + company + "/2.png", local));
    ASSERT_TRUE(fromFile.ok()) << fromFile.code().toStdString();
    EXPECT_EQ(fromFile.value->contentType, "image/png");

    struct Case {
        const char* name;
        QString path;
        QString code;
    };
    // The second path starts in the member's own company folder and is still refused, for its
    // parent segment.
    const std::vector<Case> cases{
        {"missing object", "iade_fotolari/" + company + "/none.jpg", "object-not-found"},
        {"parent segment", "iade_fotolari/" + company + "/../x.jpg", "invalid-argument"},
        {"empty path", "", "invalid-argument"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(storage.downloadUrl(c.path)).code(), c.code) << c.name;
}

// The storage rules as the client knows them (the emulator here only asks
// for a sign-in): return photos of one's own company only.
class ReturnPhotoPathsTest : public ReturnPhotoStorageTest {};

TEST_P(ReturnPhotoPathsTest, AnotherCompanysPathIsRefusedByTheClient)
{
    CloudStorage& storage = CloudStorage::instance();
    const QString other = signUp("other@example.com");
    ASSERT_FALSE(other.isEmpty());
    const QString theirs = "iade_fotolari/" + other + "/1.jpg";
    // The other company's photo has to exist, so that the refused download below cannot be
    // mistaken for a missing object.
    ASSERT_TRUE(run(storage.putData(theirs, "their photo", "image/jpeg")).ok());
    ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());

    const QString mine = signUp("admin@example.com");
    ASSERT_FALSE(mine.isEmpty());
    EXPECT_EQ(run(storage.putData("iade_fotolari/" + other + "/2.jpg", "x", "image/jpeg")).code(), "permission-denied");
    EXPECT_EQ(run(storage.downloadUrl(theirs)).code(), "permission-denied");
    // Here the company is the member's own and only the top folder is wrong.
    EXPECT_EQ(run(storage.putData("elsewhere/" + mine + "/1.jpg", "x", "image/jpeg")).code(), "permission-denied");
    // One byte over the limit on a permitted path, so size is the only ground for refusal.
    EXPECT_EQ(run(storage.putData("iade_fotolari/" + mine + "/big.jpg",
                                  QByteArray(hosted::StorageClient::kMaxObjectBytes + 1, 'x'), "image/jpeg"))
                  .code(),
              "invalid-argument");
    // The same member's ordinary upload succeeds, which shows that the refusals above came from
    // path or size and not from the sign-in.
    EXPECT_TRUE(run(storage.putData("iade_fotolari/" + mine + "/1.jpg", "mine", "image/jpeg")).ok());
}

INSTANTIATE_TEST_SUITE_P(Backends, ReturnPhotoStorageTest, ::testing::Values(Backend::Local, Backend::Hosted),
                         backendName);
// A derived fixture is a suite of its own: it needs this instantiation and does not run the base
// suite's test again.
INSTANTIATE_TEST_SUITE_P(Backends, ReturnPhotoPathsTest, ::testing::Values(Backend::Hosted), backendName);

} // namespace
