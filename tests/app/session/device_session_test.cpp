// The one-device session: the sign-in rule, the watchdog's judgement and the
// watchdog itself on the real local cloud, with a second device as a
// secondary app instance with its own encrypted store.

#include <QDir>
#include <QElapsedTimer>
#include <QUuid>

#include "cloud/value_types.h"
#include "core/async.h"
#include "core/cloud_app.h"
#include "core/encrypted_store.h"
#include "protocol/cloud_database_protocol.h"
#include "session/device_session.h"
#include "session/session_watchdog.h"
#include "support/company_fixture.h"
#include "support/frame_fixture.h"
#include "support/gated_messenger.h"

using namespace frame_testing;
using device_session::kHourUs;

namespace {

constexpr qint64 kMinuteUs = 60'000'000;
constexpr qint64 kSecondUs = 1'000'000;
// A fixed noon, turned from milliseconds into microseconds. It is passed to the rule as the
// current time, so the cases near the limit do not depend on the clock or the time zone.
const qint64 kNowUs = QDateTime(QDate(2026, 12, 17), QTime(12, 0)).toMSecsSinceEpoch() * 1000;

// Keeps two cases apart: std::nullopt is a document that does not exist, an empty map one that
// exists without fields.
DocumentSnapshot snapshot(const std::optional<QVariantMap>& data)
{
    DocumentSnapshot doc;
    doc.id = "u1";
    doc.exists = data.has_value();
    if (data) doc.data = *data;
    return doc;
}

// A negative argument gives a login ahead of kNowUs, as from a device whose clock runs fast.
QVariant loginAgo(qint64 us) { return QVariant::fromValue(CloudTimestamp::fromMicroseconds(kNowUs - us)); }

TEST(SessionRule, LocksTheAccountForTwelveWholeHours)
{
    const QVariantMap held{{"activeSession", "other"}};
    // Works on a copy of held, so every row starts from an account held by another session and
    // differs in one field.
    auto with = [&](const QString& field, const QVariant& value) {
        QVariantMap d = held;
        d.insert(field, value);
        return d;
    };
    struct Case {
        const char* name;
        std::optional<QVariantMap> data;
        bool allowed;
    };
    // A missing or null login time keeps the account locked, whereas a value of another type opens
    // it. The limit itself counts as passed: 43,199 seconds after the login is refused and 43,200
    // is allowed. An empty activeSession still holds the account, unlike a null one.
    const QList<Case> cases{
        {"no document", std::nullopt, true},
        {"no activeSession", QVariantMap{{"lastLoginTime", loginAgo(0)}}, true},
        {"null activeSession", QVariantMap{{"activeSession", QVariant()}, {"lastLoginTime", loginAgo(0)}}, true},
        {"no lastLoginTime", held, false},
        {"null lastLoginTime", with("lastLoginTime", QVariant()), false},
        {"text lastLoginTime", with("lastLoginTime", "yesterday"), true},
        {"number lastLoginTime", with("lastLoginTime", 42), true},
        {"fresh", with("lastLoginTime", loginAgo(0)), false},
        {"11:59:59", with("lastLoginTime", loginAgo(12 * kHourUs - kSecondUs)), false},
        {"12:00:00", with("lastLoginTime", loginAgo(12 * kHourUs)), true},
        {"a minute ahead", with("lastLoginTime", loginAgo(-kMinuteUs)), false},
        {"empty activeSession", QVariantMap{{"activeSession", ""}, {"lastLoginTime", loginAgo(0)}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(device_session::ruleAllows(snapshot(c.data), kNowUs), c.allowed) << c.name;
}

TEST(SessionWatchdogJudgement, EndsOnlyForDeletionSwitchingOffOrAnotherId)
{
    using Kind = SessionVerdict::Kind;
    const std::optional<QString> mine = QString("mine");
    struct Case {
        const char* name;
        std::optional<QVariantMap> data;
        std::optional<QString> stored;
        bool pendingWrites;
        Kind kind;
        SessionEvent event;
    };
    // Fills the event column of the Keep rows, where it is not compared.
    const auto S = SessionEvent::sessionOverridden;
    // Being switched off ends the session even when the id matches, but only for a boolean false:
    // the text, 0 and null keep it. A pending local write keeps the session for a missing document
    // as well as for another id. Ids are not converted, so the number 7 does not match the stored
    // text 7.
    const QList<Case> cases{
        {"deleted", std::nullopt, mine, false, Kind::End, SessionEvent::accountDeleted},
        {"own pending write", std::nullopt, mine, true, Kind::Keep, S},
        {"no data", QVariantMap{}, mine, false, Kind::Keep, S},
        {"switched off", QVariantMap{{"isActive", false}, {"activeSession", "mine"}}, mine, false, Kind::End,
         SessionEvent::accountDeactivated},
        {"isActive as text", QVariantMap{{"isActive", "false"}, {"activeSession", "mine"}}, mine, false, Kind::Keep, S},
        {"isActive as 0", QVariantMap{{"isActive", 0}, {"activeSession", "mine"}}, mine, false, Kind::Keep, S},
        {"isActive null", QVariantMap{{"isActive", QVariant()}, {"activeSession", "mine"}}, mine, false, Kind::Keep, S},
        {"no activeSession", QVariantMap{{"isActive", true}}, std::nullopt, false, Kind::Keep, S},
        {"null activeSession", QVariantMap{{"activeSession", QVariant()}}, mine, false, Kind::Keep, S},
        {"same id", QVariantMap{{"activeSession", "mine"}}, mine, false, Kind::Keep, S},
        {"another id", QVariantMap{{"activeSession", "theirs"}}, mine, false, Kind::End, S},
        {"another id, pending", QVariantMap{{"activeSession", "theirs"}}, mine, true, Kind::Keep, S},
        {"no stored id", QVariantMap{{"activeSession", "theirs"}}, std::nullopt, false, Kind::End, S},
        {"empty id", QVariantMap{{"activeSession", ""}}, mine, false, Kind::End, S},
        {"numeric id", QVariantMap{{"activeSession", 7}}, QString("7"), false, Kind::End, S},
    };
    for (const Case& c : cases) {
        DocumentSnapshot doc = snapshot(c.data);
        doc.metadata.hasPendingWrites = c.pendingWrites;
        // The last argument says that the stored id has been read, which lets an unset id count as
        // a mismatch rather than as not yet known.
        const SessionVerdict v = judgeSessionSnapshot(doc, c.stored, true);
        EXPECT_EQ(v.kind, c.kind) << c.name;
        if (v.kind == Kind::End) EXPECT_EQ(v.event, c.event) << c.name;
    }
    // The store is read only when the id decides.
    EXPECT_EQ(judgeSessionSnapshot(snapshot(QVariantMap{{"activeSession", "x"}}), std::nullopt, false).kind,
              Kind::NeedsStoredId);
    // A deletion is judged without the stored id, so here the same false leads straight to an
    // ending with its message.
    EXPECT_EQ(judgeSessionSnapshot(snapshot(std::nullopt), std::nullopt, false).message,
              "Hesabınız silindiği için oturumunuz sonlandırıldı.");
    EXPECT_EQ(sessionEventText(SessionEvent::accountDeactivated), "SessionEvent.accountDeactivated");
}

// Two devices of one account on one local cloud: this one (the default app
// instance and the device's store) and a second one with its own store.
class DeviceSessionTest : public FrameCloudTest {
protected:
    // Sets up the second device after the base class, whose harness supplies the folder. Its store
    // gets its own file and key below that folder, so the two devices share only the cloud.
    void SetUp() override
    {
        FrameCloudTest::SetUp();
        ASSERT_TRUE(run(CloudApp::initializeApp("SecondDevice", CloudApp::options(CloudApp::kDefaultApp))).ok());
        const QString folder = harness_->deviceFolder() + "/second";
        QDir().mkpath(folder);
        secondStore_ = std::make_unique<EncryptedStore>(
            EncryptedStore::Options{folder + "/store.bin", folder + "/store.key", false});
        second_.app = "SecondDevice";
        // A plain pointer: secondStore_ keeps the ownership and has to live as long as second_ is
        // used.
        second_.store = secondStore_.get();
    }
    // Signs the second instance out and closes its store before the base class tears down the
    // surroundings they were built on.
    void TearDown() override
    {
        CloudAuth::forApp("SecondDevice").forget();
        secondStore_.reset();
        FrameCloudTest::TearDown();
    }

    // An active administrator signed in on this device.
    QString admin(const QString& email = "owner@example.com")
    {
        const QString uid = createAccount(email, "secret123", true);
        // Written after the account exists, because the document is filed under the uid that
        // createAccount returns.
        seed("users/" + uid, activeAdmin(uid, email));
        return uid;
    }
    std::optional<QString> storedId(EncryptedStore& store)
    {
        // Needs a read that succeeded, since the outer value is dereferenced unchecked. A store
        // without an id gives an unset inner value.
        return *run(store.read(device_session::kSessionIdKey)).value;
    }

    // Stands for the second device. A default-constructed DeviceSessionPlace stands for this one.
    DeviceSessionPlace second_;
    std::unique_ptr<EncryptedStore> secondStore_;
};

TEST_F(DeviceSessionTest, TheRuleFailsOpenWithItsLogLines)
{
    const QString uid = admin();
    QVariantMap doc = activeAdmin(uid, "owner@example.com");
    doc.insert("activeSession", "other");
    doc.insert("lastLoginTime", QVariant::fromValue(cloud::Timestamp::now()));
    seed("users/" + uid, doc);
    DeviceSessionPlace here;
    // The control for what follows: with a fresh login by another session a readable document is
    // refused, so the later answers of true can come only from the failed reads.
    EXPECT_EQ(run(device_session::checkRule(here, uid)).value, std::optional(false));

    // A read the rules refuse (nobody signed in on that instance).
    EXPECT_EQ(run(device_session::checkRule(second_, uid)).value, std::optional(true));
    EXPECT_TRUE(logMentions("Session check error (could be missing lastAppVersion): "));
    // Checked before the time-out is provoked, as its line is expected in the log further down.
    EXPECT_FALSE(logMentions("Session check timed out"));

    // A read held past a shortened limit.
    using namespace cloud_database_protocol;
    // Holds back document reads only; calls on other channels or with other methods are not
    // matched by the filter.
    testing_support::GatedMessenger gate(*AppContext::instance().messenger,
                                         [](const QString& channel, const QString& method, const QVariantMap&) {
                                             return channel == kChannel && method == kDocumentGet;
                                         });
    BinaryMessenger* real = AppContext::instance().messenger;
    AppContext::instance().messenger = &gate;
    // Shortened so that the test need not wait out the normal limit.
    here.ruleTimeoutMs = 200;
    const auto late = run(device_session::checkRule(here, uid));
    // The real messenger is put back before the gate leaves its scope, otherwise the context would
    // point to a destroyed object. Only then is the held read released, after the rule has already
    // answered.
    AppContext::instance().messenger = real;
    gate.release();
    EXPECT_EQ(late.value, std::optional(true));
    EXPECT_TRUE(logMentions("Session check timed out, proceeding..."));
}

TEST_F(DeviceSessionTest, TheShellsStartWritesTheDeviceFirstAndAFailureIsOnlyLogged)
{
    const QString uid = admin();
    ASSERT_TRUE(run(device_session::startForShell(DeviceSessionPlace{}, uid)).ok());
    const std::optional<QString> id = storedId(EncryptedStore::device());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(stored("users/" + uid).value("activeSession"), *id);
    // The id is a random UUID, version 4.
    EXPECT_EQ(QUuid::fromString(*id).version(), QUuid::Random);

    // A missing document: the device keeps its new id, the document nothing.
    store().remove("users/" + uid, cloud::Actor::server());
    ASSERT_TRUE(run(device_session::startForShell(DeviceSessionPlace{}, uid)).ok());
    // The new id reached the device although the document could not be updated, which shows that
    // the device's store does not wait for the document.
    EXPECT_NE(storedId(EncryptedStore::device()), id);
    EXPECT_TRUE(logMentions("Session ID yazma hatası: "));
}

class WatchdogTest : public DeviceSessionTest {
protected:
    // Filled by the watchdog's callback through a pointer. The tests declare it before the
    // watchdog, so it is destroyed after it.
    struct Ended {
        int count = 0;
        std::optional<SessionEvent> event;
    };
    // This device's watchdog, once its session start has written.
    std::unique_ptr<SessionWatchdog> watch(const QString& uid, Ended* ended)
    {
        auto dog = std::make_unique<SessionWatchdog>();
        // The start runs on by itself while watch waits below. The callback counts its calls, so
        // that a second ending would show as well as a missing one.
        startDetached(dog->start(uid, [ended](SessionEvent e, const QString&) {
            ++ended->count;
            ended->event = e;
        }));
        // The start first writes the device session and only then subscribes. A test that changed
        // the document earlier could have its change overwritten or missed.
        EXPECT_TRUE(waitUntil([&] { return dog->isWatching(); }));
        return dog;
    }
};

TEST_F(WatchdogTest, ASecondDeviceTakingOverEndsThisSessionOnce)
{
    const QString uid = admin();
    Ended ended;
    auto dog = watch(uid, &ended);
    // Remembered from before the takeover, to show later that the losing device's store is left
    // alone.
    const std::optional<QString> mine = storedId(EncryptedStore::device());
    EXPECT_EQ(stored("users/" + uid).value("activeSession"), *mine);

    ASSERT_TRUE(
        run(CloudAuth::forApp("SecondDevice").signInWithEmailAndPassword("owner@example.com", "secret123")).ok());
    // A fresh session: the second device is refused, and takes it over.
    EXPECT_EQ(run(device_session::checkRule(second_, uid)).value, std::optional(false));
    QElapsedTimer took;
    took.start();
    // Writes a new id to the second device's store and to the user document. The first device
    // learns of it only through its subscription to that document.
    const auto theirs = run(device_session::takeOver(second_, uid, "owner@example.com"));
    ASSERT_TRUE(theirs.ok());
    ASSERT_TRUE(waitUntil([&] { return ended.count > 0; }, 2000));
    std::printf("takeover seen by the first device after %lld ms\n", qint64(took.elapsed()));
    EXPECT_EQ(ended.event, SessionEvent::sessionOverridden);
    EXPECT_EQ(storedId(*secondStore_), *theirs.value);
    EXPECT_EQ(stored("users/" + uid).value("activeSession"), *theirs.value);
    EXPECT_EQ(storedId(EncryptedStore::device()), mine); // kept
    // The watchdog stopped watching by itself; the test has not called stop.
    EXPECT_FALSE(dog->isWatching());

    // Later changes end nothing more.
    store().update("users/" + uid, {{"isActive", false}}, cloud::Actor::server());
    // Switching the account off would end a watched session, so this leaves time for a wrong
    // second call to arrive.
    testing_support::pumpFor(200);
    EXPECT_EQ(ended.count, 1);

    int resets = 0;
    // Adds 1 when both comparisons hold and 0 otherwise, so only resets logged for this account
    // count.
    for (const cloud::Document& d : testing_support::serverDocuments(*harness_, "logs"))
        resets += d.data.value("islem") == "Session Reset" && d.data.value("uid") == uid;
    EXPECT_EQ(resets, 1);
}

TEST_F(WatchdogTest, ChangesThatEndAndChangesThatDoNot)
{
    const QString uid = admin();
    struct Case {
        const char* name;
        std::function<void()> change;
        // Unset for a change that has to leave the session running.
        std::optional<SessionEvent> ends;
    };
    const QString path = "users/" + uid;
    // The changes only run later, in the loop, and refer to path, which therefore has to stay in
    // scope until then.
    const QList<Case> cases{
        {"isActive removed",
         [&] {
             store().update(path, {{"isActive", cloud::value::deleteField()}}, cloud::Actor::server());
         },
         std::nullopt},
        {"isActive as text",
         [&] {
             store().update(path, {{"isActive", "false"}}, cloud::Actor::server());
         },
         std::nullopt},
        {"own write",
         [&] {
             run(CloudDatabase::instance().doc(path).update({{"lastAppVersion", "2.0.0"}}));
         },
         std::nullopt},
        {"activeSession removed",
         [&] {
             store().update(path, {{"activeSession", cloud::value::deleteField()}}, cloud::Actor::server());
         },
         std::nullopt},
        {"switched off",
         [&] {
             store().update(path, {{"isActive", false}}, cloud::Actor::server());
         },
         SessionEvent::accountDeactivated},
        {"deleted", [&] { store().remove(path, cloud::Actor::server()); }, SessionEvent::accountDeleted},
    };
    for (const Case& c : cases) {
        // Restores the full document, since the case before may have removed a field, switched the
        // account off or deleted it.
        seed(path, activeAdmin(uid, "owner@example.com"));
        Ended ended;
        auto dog = watch(uid, &ended);
        // Lets the snapshots of the start itself pass first, so that what is counted next comes
        // from the change.
        testing_support::pumpFor(100);
        c.change();
        if (c.ends) {
            EXPECT_TRUE(waitUntil([&] { return ended.count == 1; }, 2000)) << c.name;
            EXPECT_EQ(ended.event, c.ends) << c.name;
        } else {
            // The absence of a call can only be shown by waiting; 300 ms is the time a wrong
            // ending gets to appear.
            testing_support::pumpFor(300);
            EXPECT_EQ(ended.count, 0) << c.name;
        }
    }
}

TEST_F(WatchdogTest, AfterStopOrOnceALogoutBeganNothingIsJudgedOrSubscribed)
{
    const QString uid = admin();
    Ended ended;
    auto dog = watch(uid, &ended);
    dog->beginLogout();
    // Another id would normally end the session as overridden. After beginLogout the same change
    // goes unreported.
    store().update("users/" + uid, {{"activeSession", "elsewhere"}}, cloud::Actor::server());
    testing_support::pumpFor(300);
    EXPECT_EQ(ended.count, 0);

    // Stopped while its device session start runs: it never subscribes.
    auto late = std::make_unique<SessionWatchdog>();
    startDetached(late->start(uid, [&](SessionEvent, const QString&) { ++ended.count; }));
    // Already true here because the start runs up to its first wait before startDetached returns,
    // so stop is certain to hit it halfway.
    EXPECT_TRUE(late->isStartingDeviceSession());
    late->stop();
    // Waits for the interrupted start to finish. Checked earlier, isWatching would be false simply
    // because the subscription had not been reached yet.
    EXPECT_TRUE(waitUntil([&] { return !late->isStartingDeviceSession(); }));
    EXPECT_FALSE(late->isWatching());
}

} // namespace
