// Authentication through the app's client, the engine's channels and the
// real auth and core plug-ins, against a cloud in a temporary folder.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

#include "app/core/cloud_app.h"
#include "app/core/cloud_auth.h"
#include "cloud/auth_service.h"
#include "cloud/outbox.h"
#include "support/captured_log.h"
#include "support/cloud_harness.h"

using namespace testing_support;

namespace {

const QString kAdmin = "admin@example.com";
const QString kAdminPassword = "admin-pass-1";

// The auth member refers to the shared CloudAuth instance, which outlives any one harness. SetUp
// puts a harness with an initialised default app behind it before the test body runs; if that
// fails, the fatal assertion keeps the body from running at all.
class CloudAuthPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness = std::make_unique<CloudHarness>();
        const auto init = harness->initializeDefaultApp();
        ASSERT_TRUE(init.ok) << init.error.toStdString();
    }
    std::unique_ptr<CloudHarness> harness;
    CloudAuth& auth = CloudAuth::instance();
};

TEST_F(CloudAuthPluginTest, AnswersTheServiceErrorCodes)
{
    // Creating an account also signs it in, which is why currentUser can be read on the next line.
    ASSERT_TRUE(run(auth.createUserWithEmailAndPassword(kAdmin, kAdminPassword)).ok());
    const QString uid = auth.currentUser()->uid;
    // Holds a function that makes the task rather than the task itself, so a row's call begins
    // when the loop reaches it and not while the table is being built.
    struct Case {
        const char* what;
        std::function<QCoro::Task<void>()> call;
        QString code;
    };
    // Drops the result so that every row has the same task type. The strings are taken by value
    // because a coroutine may still need them after the caller's temporaries are gone, and the
    // lambda is a named local because its captures must outlive the suspended task.
    auto signIn = [&](QString e, QString p) -> QCoro::Task<void> { co_await auth.signInWithEmailAndPassword(e, p); };
    auto create = [&](QString e, QString p) -> QCoro::Task<void> {
        co_await auth.createUserWithEmailAndPassword(e, p);
    };
    const std::vector<Case> cases = {
        {"wrong password", [&] { return signIn(kAdmin, "not-the-password"); }, "invalid-credential"},
        {"unknown e-mail", [&] { return signIn("nobody@example.com", kAdminPassword); }, "invalid-credential"},
        {"malformed e-mail at sign-in", [&] { return signIn("admin.example.com", kAdminPassword); }, "invalid-email"},
        {"e-mail in use", [&] { return create("Admin@Example.com", "another-1"); }, "email-already-in-use"},
        {"malformed e-mail at creation", [&] { return create("   ", "another-1"); }, "invalid-email"},
        {"short password", [&] { return create("new@example.com", "four"); }, "weak-password"},
        {"malformed e-mail for reset", [&] { return auth.sendPasswordResetEmail("x"); }, "invalid-email"},
        {"reset for nobody", [&] { return auth.sendPasswordResetEmail("nobody@example.com"); }, ""},
    };
    for (const Case& c : cases) {
        const auto outcome = run(c.call());
        // An empty code means success, so the last row passes through the same comparison as the
        // failures.
        EXPECT_EQ(outcome.code(), c.code) << c.what;
        if (outcome.error) {
            EXPECT_EQ(outcome.error->plugin(), "firebase_auth") << c.what;
            EXPECT_FALSE(outcome.error->text().contains(kAdminPassword)) << c.what;
        }
        // A failed call leaves the signed-in user alone.
        ASSERT_TRUE(auth.currentUser().has_value()) << c.what;
        EXPECT_EQ(auth.currentUser()->uid, uid) << c.what;
    }
    // The client's view was checked in the loop; this compares the host side, which keeps its own
    // record of who is signed in.
    EXPECT_EQ(harness->state()->currentUser(CloudApp::kDefaultApp).uid, uid);
    // The table holds just one wrong password for this account, too few to lock it, so the right
    // one still works.
    EXPECT_TRUE(run(auth.signInWithEmailAndPassword(kAdmin, kAdminPassword)).ok());
}

TEST_F(CloudAuthPluginTest, AnswersTooManyRequestsAfterFiveFailures)
{
    ASSERT_TRUE(run(auth.createUserWithEmailAndPassword(kAdmin, kAdminPassword)).ok());
    // Registration left the account signed in. Without this sign-out the checks for no current
    // user at the end could not hold.
    ASSERT_TRUE(run(auth.signOut()).ok());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(run(auth.signInWithEmailAndPassword(kAdmin, "guess")).code(), "invalid-credential") << i;
    // The sixth attempt carries the right password and is refused all the same: once five guesses
    // have failed, the password no longer decides the answer.
    const auto locked = run(auth.signInWithEmailAndPassword(kAdmin, kAdminPassword));
    EXPECT_EQ(locked.code(), "too-many-requests");
    EXPECT_FALSE(auth.currentUser().has_value());
    EXPECT_FALSE(harness->state()->currentUser(CloudApp::kDefaultApp).signedIn());
}

TEST(CloudAuthPluginUnreachable, AnswersNetworkRequestFailedWhenTheCloudCannotBeOpened)
{
    QTemporaryDir dir;
    // A plain file stands where the cloud folder's parent directory would have to be, so
    // "file/cloud" cannot be created whatever rights the test runs with.
    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CloudHarness harness(dir.path() + "/device", dir.path() + "/file/cloud");
    ASSERT_TRUE(harness.initializeDefaultApp().ok); // initialising never needs the network
    CloudAuth& auth = CloudAuth::instance();
    EXPECT_FALSE(auth.currentUser().has_value());
    EXPECT_EQ(run(auth.signInWithEmailAndPassword(kAdmin, kAdminPassword)).code(), "network-request-failed");
    EXPECT_EQ(run(auth.createUserWithEmailAndPassword(kAdmin, kAdminPassword)).code(), "network-request-failed");
    EXPECT_EQ(run(auth.sendPasswordResetEmail(kAdmin)).code(), "network-request-failed");
    // Signing out has to work without the cloud, unlike the three calls above.
    EXPECT_TRUE(run(auth.signOut()).ok());
}

// Plays several starts of the app on one device folder and one cloud folder. Each start is a
// CloudHarness; where another follows, the earlier one is closed in its own scope first, so two
// never work on the same folders at once. CloudAuth's shared instance lives on between them, as it
// would not in a real restart.
class CloudAuthPluginRestart : public ::testing::Test {
protected:
    // The first start on the device: an account registered and signed in.
    void registerOnFirstStart()
    {
        // Destroyed when the function returns, which ends the first start. The uid and session
        // strings remain for the tests to compare with.
        CloudHarness first(device, cloudDir);
        ASSERT_TRUE(first.initializeDefaultApp().ok);
        const auto created = run(CloudAuth::instance().createUserWithEmailAndPassword(kAdmin, kAdminPassword));
        ASSERT_TRUE(created.ok());
        uid = created.value->uid;
        session = first.state()->sessionToken(CloudApp::kDefaultApp);
    }

    // Must stay above the two paths: members are initialised in the order of declaration, and both
    // paths read dir.
    QTemporaryDir dir;
    const QString device = dir.path() + "/device", cloudDir = dir.path() + "/cloud";
    QString uid, session;
};

TEST_F(CloudAuthPluginRestart, SignInPersistsOnTheDeviceAcrossRestarts)
{
    // A fatal assertion inside the helper leaves only the helper. The macro makes the test stop as
    // well, instead of going on with an empty uid.
    ASSERT_NO_FATAL_FAILURE(registerOnFirstStart());
    // Kept sealed: neither the account nor its session readable in the file.
    const QString signInFile = device + "/cloud_sign_in.bin";
    ASSERT_TRUE(QFile::exists(signInFile));
    EXPECT_FALSE(QFile::permissions(signInFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // The key lies in the same folder as the sealed file, so it needs the same limits: whoever can
    // read both could open the sign-in.
    EXPECT_FALSE(QFile::permissions(device + "/cloud_sign_in.key") & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    {
        QFile f(signInFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Looks for the plain UTF-8 form of each value, the form it would have in an unsealed
        // file.
        EXPECT_FALSE(bytes.contains(kAdminPassword.toUtf8()));
        EXPECT_FALSE(bytes.contains(uid.toUtf8()));
        EXPECT_FALSE(bytes.contains(kAdmin.toUtf8()));
    }
    {
        CloudHarness second(device, cloudDir);
        // Without this the shared client could still hold the user from the first start, and the
        // checks below would pass even if nothing had been read from the device.
        CloudAuth::instance().forget(); // the new process knows nothing yet
        EXPECT_FALSE(second.state()->currentUser(CloudApp::kDefaultApp).signedIn()); // not initialised yet
        ASSERT_TRUE(second.initializeDefaultApp().ok);
        ASSERT_TRUE(CloudAuth::instance().currentUser().has_value());
        EXPECT_EQ(CloudAuth::instance().currentUser()->uid, uid);
        EXPECT_EQ(CloudAuth::instance().currentUser()->email, kAdmin);
        EXPECT_EQ(second.state()->currentUser(CloudApp::kDefaultApp).uid, uid);
        // Also prepares the third start, which must find nobody signed in: a sign-out has to reach
        // the device's file, not just the memory of the running app.
        ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());
    }
    {
        CloudHarness third(device, cloudDir);
        ASSERT_TRUE(third.initializeDefaultApp().ok);
        EXPECT_FALSE(CloudAuth::instance().currentUser().has_value());
        EXPECT_FALSE(third.state()->currentUser(CloudApp::kDefaultApp).signedIn());
    }
}

// A device that kept its sign-in in the clear (an earlier version) stays
// signed in, and the clear file goes.
TEST_F(CloudAuthPluginRestart, SignInKeptInTheClearMovesIntoTheSealedFile)
{
    ASSERT_NO_FATAL_FAILURE(registerOnFirstStart());
    // Guards the file written below: with an empty token it would not describe a valid sign-in,
    // and a failure later would point at the wrong cause.
    ASSERT_FALSE(session.isEmpty());
    {
        // The layout is an "apps" object keyed by app name, each entry holding uid, email and
        // session. The values are those of the real first start, so the cloud still recognises the
        // session.
        const QJsonObject apps{
            {QString(CloudApp::kDefaultApp), QJsonObject{{"uid", uid}, {"email", kAdmin}, {"session", session}}}};
        // Closed at the end of this block, so the whole text is on disk before the next start
        // reads it.
        QFile clear(device + "/cloud_sign_in.json");
        ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
        clear.write(QJsonDocument(QJsonObject{{"apps", apps}}).toJson());
    }
    // With the sealed file still there the user could be restored from it, and the test would say
    // nothing about the clear one.
    ASSERT_TRUE(QFile::remove(device + "/cloud_sign_in.bin"));
    CloudHarness second(device, cloudDir);
    CloudAuth::instance().forget();
    ASSERT_TRUE(second.initializeDefaultApp().ok);
    ASSERT_TRUE(CloudAuth::instance().currentUser().has_value());
    EXPECT_EQ(CloudAuth::instance().currentUser()->uid, uid);
    // The move has two halves: the clear copy is gone and the sealed one exists again, though it
    // was removed just before this start.
    EXPECT_FALSE(QFile::exists(device + "/cloud_sign_in.json"));
    EXPECT_TRUE(QFile::exists(device + "/cloud_sign_in.bin"));
}

TEST_F(CloudAuthPluginTest, SecondaryInstancesKeepTheirOwnSignIn)
{
    ASSERT_TRUE(run(auth.createUserWithEmailAndPassword(kAdmin, kAdminPassword)).ok());
    const QString adminUid = auth.currentUser()->uid;

    // Takes the default app's options, so both instances work on the same cloud and differ only in
    // their name and in who is signed in.
    ASSERT_TRUE(run(CloudApp::initializeApp("Registrar", CloudApp::options(CloudApp::kDefaultApp))).ok());
    EXPECT_TRUE(CloudApp::exists("Registrar"));
    CloudAuth& registrar = CloudAuth::forApp("Registrar");
    EXPECT_FALSE(registrar.currentUser().has_value());
    // Creating an account signs in the instance that made the call. Done on the default instance,
    // it would have replaced the administrator; here it changes "Registrar" alone.
    const auto staff = run(registrar.createUserWithEmailAndPassword("staff@example.com", "staff-pass-1"));
    ASSERT_TRUE(staff.ok());

    // The administrator stays signed in on the default instance.
    EXPECT_EQ(auth.currentUser()->uid, adminUid);
    const auto reloaded = run(auth.reloadCurrentUser());
    // There are two layers: the outcome's value says that the call succeeded, the optional inside
    // it whether somebody is signed in.
    ASSERT_TRUE(reloaded.ok() && reloaded.value->has_value());
    EXPECT_EQ((*reloaded.value)->uid, adminUid);
    EXPECT_EQ(harness->state()->currentUser(CloudApp::kDefaultApp).uid, adminUid);
    EXPECT_EQ(harness->state()->currentUser("Registrar").uid, staff.value->uid);

    // Deleting the instance ends its sign-in; a new one of that name starts signed out.
    ASSERT_TRUE(run(CloudApp::deleteApp("Registrar")).ok());
    EXPECT_FALSE(CloudApp::exists("Registrar"));
    EXPECT_FALSE(registrar.currentUser().has_value());
    // The client object can still be used after its app is deleted; its calls are answered with an
    // error until an app of that name is initialised again.
    EXPECT_EQ(run(registrar.signOut()).code(), "no-app");
    ASSERT_TRUE(run(CloudApp::initializeApp("Registrar", CloudApp::options(CloudApp::kDefaultApp))).ok());
    // The same client object serves the new instance, so this shows that the staff sign-in did not
    // survive in the client.
    EXPECT_FALSE(registrar.currentUser().has_value());
    EXPECT_EQ(auth.currentUser()->uid, adminUid);

    // Signing out of one instance leaves the other.
    ASSERT_TRUE(run(registrar.signInWithEmailAndPassword("staff@example.com", "staff-pass-1")).ok());
    ASSERT_TRUE(run(registrar.signOut()).ok());
    EXPECT_EQ(run(auth.reloadCurrentUser()).value->value().uid, adminUid);
    ASSERT_TRUE(run(CloudApp::deleteApp("Registrar")).ok());
}

TEST_F(CloudAuthPluginTest, SignInsEndWhenThePasswordChangesOrTheAccountGoesElsewhere)
{
    ASSERT_TRUE(run(auth.createUserWithEmailAndPassword(kAdmin, kAdminPassword)).ok());
    // "Elsewhere": another instance signed in to the same account.
    ASSERT_TRUE(run(CloudApp::initializeApp("Elsewhere", {})).ok());
    // The app was initialised with empty options and still reaches the same cloud, since the
    // sign-in below finds the account made on the default instance.
    CloudAuth& other = CloudAuth::forApp("Elsewhere");
    ASSERT_TRUE(run(other.signInWithEmailAndPassword(kAdmin, kAdminPassword)).ok());

    ASSERT_TRUE(run(auth.reauthenticate(kAdmin, kAdminPassword)).ok());
    ASSERT_TRUE(run(auth.updatePassword("changed-pass-2")).ok());
    EXPECT_TRUE(auth.currentUser().has_value());
    // The reload itself succeeds and brings an empty optional: an ended sign-in is an answer here,
    // not an error. It is also the step at which this client drops its user, so the checks after
    // it depend on it.
    EXPECT_FALSE(run(other.reloadCurrentUser()).value->has_value());
    EXPECT_FALSE(other.currentUser().has_value());
    EXPECT_FALSE(harness->state()->currentUser("Elsewhere").signedIn());
    // The reload has already cleared the user, so the call stops at the missing sign-in before the
    // new password matters.
    EXPECT_EQ(run(other.updatePassword("whatever-3")).code(), "no-current-user");
    EXPECT_EQ(run(other.signInWithEmailAndPassword(kAdmin, kAdminPassword)).code(), "invalid-credential");

    // Deleting the account signs out here and, at its next check, elsewhere.
    ASSERT_TRUE(run(other.signInWithEmailAndPassword(kAdmin, "changed-pass-2")).ok());
    ASSERT_TRUE(run(auth.deleteCurrentUser()).ok());
    EXPECT_FALSE(auth.currentUser().has_value());
    EXPECT_FALSE(harness->state()->currentUser(CloudApp::kDefaultApp).signedIn());
    // Asked before the other client reloads: the host side already answers signed out, while the
    // client follows with the reload on the next line.
    EXPECT_FALSE(harness->state()->currentUser("Elsewhere").signedIn()); // what the database plug-in sees
    EXPECT_FALSE(run(other.reloadCurrentUser()).value->has_value());
    // A deleted account answers like a wrong password, the same code that an unknown address gets.
    EXPECT_EQ(run(auth.signInWithEmailAndPassword(kAdmin, "changed-pass-2")).code(), "invalid-credential");
    ASSERT_TRUE(run(CloudApp::deleteApp("Elsewhere")).ok());
}

// Stands still until the test adds to it, so the age of a sign-in is exact. It is global because
// the clock function captures nothing, and atomic so that it can be read and moved from different
// threads.
std::atomic<qint64> testClock{1'800'000'000'000};

TEST(CloudAuthPluginClock, PasswordChangeAndDeletionNeedARecentSignIn)
{
    // The default options are shared by the whole process, so the previous ones are kept to be put
    // back at the end.
    const auto saved = cloud::AuthService::defaultOptions();
    auto options = saved;
    options.clock = [] { return testClock.load(); };
    // Comes before the harness is built, so that the service behind it starts with the test's
    // clock and the sign-in is stamped with it.
    cloud::AuthService::setDefaultOptions(options);
    {
        CloudHarness harness;
        ASSERT_TRUE(harness.initializeDefaultApp().ok);
        CloudAuth& auth = CloudAuth::instance();
        ASSERT_TRUE(run(auth.createUserWithEmailAndPassword(kAdmin, kAdminPassword)).ok());
        // Six minutes in milliseconds: 6 * 60 * 1000 = 360000. The sign-in made at the clock's
        // starting value is now that old, too old for both calls below.
        testClock += 6 * 60 * 1000;
        EXPECT_EQ(run(auth.updatePassword("changed-pass-2")).code(), "requires-recent-login");
        EXPECT_EQ(run(auth.deleteCurrentUser()).code(), "requires-recent-login");
        EXPECT_TRUE(auth.currentUser().has_value());
        EXPECT_EQ(run(auth.reauthenticate(kAdmin, "wrong-pass")).code(), "invalid-credential");
        // The failed attempt just before must not count as a fresh sign-in, so the answer is the
        // same as earlier.
        EXPECT_EQ(run(auth.updatePassword("changed-pass-2")).code(), "requires-recent-login");
        ASSERT_TRUE(run(auth.reauthenticate(kAdmin, kAdminPassword)).ok());
        // After the successful reauthentication the age no longer stands in the way, and the new
        // password is judged by itself: "short" has five characters. The refusal leaves the
        // sign-in fresh for the next call.
        EXPECT_EQ(run(auth.updatePassword("short")).code(), "weak-password");
        ASSERT_TRUE(run(auth.updatePassword("changed-pass-2")).ok());
        ASSERT_TRUE(run(auth.signOut()).ok());
        // The old password failing and the new one working shows that the change was stored, not
        // just accepted.
        EXPECT_EQ(run(auth.signInWithEmailAndPassword(kAdmin, kAdminPassword)).code(), "invalid-credential");
        EXPECT_TRUE(run(auth.signInWithEmailAndPassword(kAdmin, "changed-pass-2")).ok());
    }
    cloud::AuthService::setDefaultOptions(saved);
}

TEST_F(CloudAuthPluginTest, PasswordsAndCodesNeverReachTheLog)
{
    // SMTP that cannot be reached, so that delivery failures are logged too.
    QTcpServer closed;
    // Listening for a moment makes the system hand out a free port. Once the socket is closed
    // nobody answers there, so the connection is refused without relying on a fixed port number.
    closed.listen(QHostAddress::LocalHost);
    const int port = closed.serverPort();
    closed.close();
    QFile smtp(harness->cloudFolder() + "/smtp.json");
    ASSERT_TRUE(smtp.open(QIODevice::WriteOnly));
    smtp.write(QJsonDocument(QJsonObject{{"host", "127.0.0.1"},
                                         {"port", port},
                                         {"security", "starttls"},
                                         {"username", "mailer"},
                                         {"password", "smtp-secret-9"},
                                         {"from", "korvane@example.com"},
                                         {"timeoutSeconds", 2}})
                   .toJson());
    // Closing writes out the buffered text; the settings must be complete on disk before the reset
    // mail further down is sent.
    smtp.close();

    // Starts before the first call that carries a secret, so the whole sequence is covered.
    CapturedLog captured;
    ASSERT_TRUE(run(auth.createUserWithEmailAndPassword(kAdmin, kAdminPassword)).ok());
    // The outcomes of this call and the next are dropped, as only their log lines matter. Each
    // secret is different, so a leaked one names the call it came from, and two wrong passwords
    // stay below the five that lock the account.
    run(auth.signInWithEmailAndPassword(kAdmin, "wrong-secret-7"));
    run(auth.reauthenticate(kAdmin, "wrong-secret-8"));
    ASSERT_TRUE(run(auth.reauthenticate(kAdmin, kAdminPassword)).ok());
    ASSERT_TRUE(run(auth.updatePassword("new-secret-6")).ok());
    ASSERT_TRUE(run(auth.sendPasswordResetEmail(kAdmin)).ok());
    cloud::Outbox box(harness->cloudFolder() + "/outbox");
    // The status is written before the failure is logged.
    ASSERT_TRUE(waitUntil([&] {
        // The list is read afresh in each round, because delivery runs on after the reset call has
        // returned. Both conditions are needed: a changed status alone could be seen before the
        // failure's log line exists.
        const auto list = box.list();
        return !list.isEmpty() && list.last().status != "stored" && captured.containing("SMTP delivery of") > 0;
    }));
    // Copied only after the delivery failure has been logged, so that line is among those
    // searched.
    const QStringList log = captured.lines();

    const auto mails = box.list();
    ASSERT_EQ(mails.size(), 1);
    // The code is twelve letters or digits alone on a line indented by four spaces. The multiline
    // option lets ^ and $ match at each line of the body, and group 1 leaves out the indentation.
    const auto code =
        QRegularExpression("^    ([A-Za-z0-9]{12})$", QRegularExpression::MultilineOption).match(mails[0].body);
    // Needed before the loop: without a match the captured text is empty, and every log line
    // contains the empty string.
    ASSERT_TRUE(code.hasMatch());
    EXPECT_TRUE(mails[0].status.startsWith("failed: "));
    for (const QString& line : log) {
        for (const QString& secret : {kAdminPassword, QString("wrong-secret-7"), QString("wrong-secret-8"),
                                      QString("new-secret-6"), QString("smtp-secret-9"), code.captured(1)})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

} // namespace
