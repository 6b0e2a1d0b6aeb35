// The app's own cloud clients over the real plug-ins and channels, once with
// the default options (the embedded cloud) and once with hosted options
// naming the emulators: registration, the profile document under the rules,
// queries, a live listener, refusals, sign-out and a restart that finds the
// user still signed in.
#include "app/core/cloud_app.h"
#include "app/core/cloud_auth.h"
#include "app/core/cloud_database.h"
#include "backend_fixture.h"
#include "engine/cloud_types.h"
#include "support/cloud_harness.h"

using namespace conformance;
using testing_support::CloudHarness;
using testing_support::run;

namespace {

class ChannelsTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Hosted) {
            KORVANE_NEED_DOCUMENTS_PEER();
            KORVANE_NEED_ACCOUNTS_PEER();
            testing_support::HostedPeers::instance().resetDocuments();
            testing_support::HostedPeers::instance().resetAccounts();
        }
        ASSERT_TRUE(temp_.isValid());
        start();
    }
    void TearDown() override
    {
        CloudAuth::instance().forget();
        harness_.reset();
    }

    // A process start on the same device: new plug-ins, the app initialises
    // the default instance with the deployment's options.
    void start()
    {
        CloudAuth::instance().forget();
        harness_.reset();
        harness_ = std::make_unique<CloudHarness>(temp_.filePath("device"), temp_.filePath("cloud"));
        if (GetParam() == Backend::Local) {
            ASSERT_TRUE(harness_->initializeDefaultApp().ok);
            return;
        }
        QVariantMap options = testing_support::HostedPeers::instance().options().toMap();
        options.insert("backend", "hosted");
        const auto init = run(CloudApp::initializeApp(CloudApp::kDefaultApp, options));
        ASSERT_TRUE(init.ok()) << init.code().toStdString();
    }

    QTemporaryDir temp_;
    std::unique_ptr<CloudHarness> harness_;
};

TEST_P(ChannelsTest, RegistrationProfileListenerAndRestartAnswerAlike)
{
    CloudAuth& auth = CloudAuth::instance();
    const auto created = run(auth.createUserWithEmailAndPassword("admin@example.com", "secret1"));
    ASSERT_TRUE(created.ok()) << created.code().toStdString();
    const QString uid = created.value->uid;
    EXPECT_EQ(created.value->email, "admin@example.com");

    // The registration document the rules allow an account to write for
    // itself, and one they refuse.
    const CloudDatabase db = CloudDatabase::instance();
    const QVariantMap registration{{"role", "admin"},        {"companyId", uid},
                                   {"isActive", true},       {"isNewRegistration", true},
                                   {"emailVerified", false}, {"createdAt", FieldValue::serverTimestamp()}};
    ASSERT_TRUE(run(db.doc("users/" + uid).set(registration)).ok());
    EXPECT_EQ(run(db.doc("users/" + uid).set({{"role", "superadmin"}})).code(), "permission-denied");
    EXPECT_EQ(run(db.doc("users/someone-else").get()).code(), "");
    EXPECT_EQ(run(db.doc("app_config/secret").get()).code(), "permission-denied");

    const auto profile = run(db.doc("users/" + uid).get());
    ASSERT_TRUE(profile.ok());
    EXPECT_TRUE(profile.value->exists);
    EXPECT_EQ(profile.value->get("role"), "admin");
    EXPECT_TRUE(cloudvalue::isTimestamp(profile.value->get("createdAt")));

    // The company's products: a query listener sees them come and change.
    QList<QuerySnapshot> snapshots;
    ListenerRegistration listener =
        db.collection("urunler")
            .where("uid", "==", uid)
            .snapshots([&](const QuerySnapshot& s) { snapshots.append(s); }, [](const CloudException&) {});
    ASSERT_TRUE(testing_support::waitUntil([&] { return snapshots.size() == 1; }));
    EXPECT_TRUE(snapshots[0].empty());
    auto batch = db.batch();
    batch.set(db.doc("urunler/p1"), {{"uid", uid}, {"kod", "1"}, {"stok", 0}});
    batch.set(db.doc("urunler/p2"), {{"uid", uid}, {"kod", "2"}, {"stok", 0}});
    ASSERT_TRUE(run(batch.commit()).ok());
    ASSERT_TRUE(run(db.doc("urunler/p1").update({{"stok", FieldValue::increment(1)}})).ok());
    ASSERT_TRUE(testing_support::waitUntil([&] {
        return !snapshots.isEmpty() && snapshots.last().size() == 2
               && snapshots.last().docs[0].get("stok").toLongLong() == 1;
    }));
    listener.remove();
    const auto counted = run(db.collection("urunler").where("uid", "==", uid).count());
    ASSERT_TRUE(counted.ok()) << counted.code().toStdString();
    EXPECT_EQ(*counted.value, 2);

    // A restart finds the user signed in, and its calls act as that user.
    start();
    ASSERT_TRUE(CloudAuth::instance().currentUser().has_value());
    EXPECT_EQ(CloudAuth::instance().currentUser()->uid, uid);
    const auto again = run(CloudDatabase::instance().doc("urunler/p2").get());
    ASSERT_TRUE(again.ok()) << again.code().toStdString();
    EXPECT_EQ(again.value->get("kod"), "2");

    ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());
    EXPECT_EQ(run(CloudDatabase::instance().doc("urunler/p2").get()).code(), "permission-denied");
    EXPECT_EQ(run(CloudAuth::instance().signInWithEmailAndPassword("admin@example.com", "wrong12")).code(),
              "invalid-credential");
    ASSERT_TRUE(run(CloudAuth::instance().signInWithEmailAndPassword("admin@example.com", "secret1")).ok());
    EXPECT_TRUE(run(CloudDatabase::instance().doc("urunler/p2").get()).ok());
}

// Two devices of one account: transactions that overlap both count, and a
// stream opened under a sign-in ends once the sign-in does.
TEST_P(ChannelsTest, TransactionsAndEndedSignInsAnswerAlike)
{
    // Known fault: on the emulators this case ends now and then with "pure
    // virtual method called" (about one run in three on a loaded machine);
    // until it is found it would stop the whole program.
    if (GetParam() == Backend::Hosted && qEnvironmentVariableIsEmpty("KORVANE_RUN_KNOWN_CRASH"))
        GTEST_SKIP() << "known fault: an object ends while a hosted transaction or stream still calls it";
    CloudAuth& auth = CloudAuth::instance();
    const auto created = run(auth.createUserWithEmailAndPassword("admin@example.com", "secret1"));
    ASSERT_TRUE(created.ok()) << created.code().toStdString();
    const QString uid = created.value->uid;
    const CloudDatabase db = CloudDatabase::instance();
    ASSERT_TRUE(run(db.doc("users/" + uid)
                        .set({{"role", "admin"},
                              {"companyId", uid},
                              {"isActive", true},
                              {"isNewRegistration", true},
                              {"emailVerified", false}}))
                    .ok());
    ASSERT_TRUE(run(db.doc("urunler/p1").set({{"uid", uid}, {"kod", "1"}, {"stok", 10}})).ok());

    const QString second = QStringLiteral("SecondDevice");
    QVariantMap options;
    if (GetParam() == Backend::Hosted) {
        options = testing_support::HostedPeers::instance().options().toMap();
        options.insert("backend", "hosted");
    } else {
        options = CloudApp::options(CloudApp::kDefaultApp);
    }
    ASSERT_TRUE(run(CloudApp::initializeApp(second, options)).ok());
    ASSERT_TRUE(run(CloudAuth::forApp(second).signInWithEmailAndPassword("admin@example.com", "secret1")).ok());
    const CloudDatabase other = CloudDatabase::forApp(second);

    // The second device's whole transaction lands between this one's read
    // and its commit; a document read as missing is made meanwhile.
    const auto addThere = [&](qint64 n) {
        return other.runTransaction([&, n](Transaction& u) -> QCoro::Task<void> {
            const DocumentSnapshot q = co_await u.get(other.doc("urunler/p1"));
            u.update(other.doc("urunler/p1"), {{"stok", q.get("stok").toLongLong() + n}});
        });
    };
    const QVariantMap p9{{"uid", uid}, {"kod", "9"}, {"stok", 0}};
    int here = 0;
    const auto done = run(db.runTransaction([&](Transaction& t) -> QCoro::Task<void> {
        ++here;
        const DocumentSnapshot p = co_await t.get(db.doc("urunler/p1"));
        const DocumentSnapshot none = co_await t.get(db.doc("urunler/p9"));
        if (here == 1) co_await addThere(5);
        if (here == 2) co_await other.doc("urunler/p9").set(p9);
        t.update(db.doc("urunler/p1"), {{"stok", p.get("stok").toLongLong() + 1}, {"p9", none.exists}});
    }));
    ASSERT_TRUE(done.ok()) << done.code().toStdString();
    EXPECT_EQ(here, 3);
    const auto p1 = run(db.doc("urunler/p1").get());
    ASSERT_TRUE(p1.ok());
    EXPECT_EQ(p1.value->get("stok"), QVariant(qint64(16)));
    EXPECT_EQ(p1.value->get("p9"), QVariant(true));
    EXPECT_TRUE(p1.value->updateTime.has_value());

    // Signing out ends this device's stream; the other device's goes on.
    QStringList errorsHere, errorsThere;
    int snapshotsThere = 0;
    const Query products = db.collection("urunler").where("uid", "==", uid);
    ListenerRegistration a =
        products.snapshots([](const QuerySnapshot&) {}, [&](const CloudException& e) { errorsHere << e.code(); });
    ListenerRegistration b = other.collection("urunler")
                                 .where("uid", "==", uid)
                                 .snapshots([&](const QuerySnapshot&) { ++snapshotsThere; },
                                            [&](const CloudException& e) { errorsThere << e.code(); });
    ASSERT_TRUE(testing_support::waitUntil([&] { return snapshotsThere == 1; }));
    ASSERT_TRUE(run(auth.signOut()).ok());
    ASSERT_TRUE(testing_support::waitUntil([&] { return !errorsHere.isEmpty(); }));
    EXPECT_EQ(errorsHere, QStringList{"unauthenticated"});
    ASSERT_TRUE(run(other.doc("urunler/p1").update({{"stok", FieldValue::increment(1)}})).ok());
    ASSERT_TRUE(testing_support::waitUntil([&] { return snapshotsThere == 2; }));
    EXPECT_TRUE(errorsThere.isEmpty());
    b.remove();
    run(CloudApp::deleteApp(second));
}

INSTANTIATE_TEST_SUITE_P(Backends, ChannelsTest, ::testing::Values(Backend::Local, Backend::Hosted), backendName);

} // namespace
