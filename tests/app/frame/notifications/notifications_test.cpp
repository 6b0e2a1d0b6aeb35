// Notifications against a local cloud in a temporary folder, through the
// app's database client, the engine's channels and the real plug-ins.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "cloud/document_store.h"
#include "core/cloud_auth.h"
#include "core/dev_log.h"
#include "core/local_time.h"
#include "core/translations.h"
#include "engine/cloud_types.h"
#include "frame/notifications/notification_row.h"
#include "frame/notifications/notifications_dialog.h"
#include "session/notification_listeners.h"
#include "session/notification_service.h"
#include "support/frame_fixture.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"
#include "widgets/message_bar.h"

namespace {

using testing_support::pumpFor;
using testing_support::run;
using testing_support::waitUntil;

// Checks how notifications are sent, marked, deleted, counted live and shown in the dialog. The
// tests prepare and inspect documents as the server, while the service, the listeners and the
// dialog act as the signed-in account; signing out or naming another account's uid is therefore
// enough to provoke a refusal. The service does not throw on a refusal but returns a text or false
// and leaves a line in log_, which the tests search by its beginning. Listeners and dialog change
// only when a snapshot arrives, so expected changes are waited for, and a short pumpFor() stands
// where nothing may come.
const cloud::Actor kServer = cloud::Actor::server();

// Waits until the object is gone. Deletions asked for inside event delivery
// wait for the outermost loop, which a test never runs: run them here.
template <typename T> bool waitDeleted(const QPointer<T>& object)
{
    // The QPointer turns null by itself when the object dies, which makes it usable as the
    // condition. A null receiver below means the pending deletions of all objects are run, not
    // just this one's.
    return waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return object.isNull();
    });
}

// The arguments of one message callback, kept so that text, colour and duration can be compared
// after the event.
struct ShownMessage {
    QString text;
    QColor color;
    int durationMs;
};

// Each test starts signed in as an administrator whose uid is in me, with a matching users
// document.
class NotificationsTest : public frame_testing::FrameCloudTest {
protected:
    void SetUp() override
    {
        FrameCloudTest::SetUp();
        // The account comes first because its uid names the users document written afterwards.
        me = createAccount("ayse@depo.example", "secret123", /*staySignedIn=*/true);
        ASSERT_FALSE(me.isEmpty());
        seedUser(me, "ayse@depo.example", "admin");
    }

    // Works for accounts whose password is secret123. A failed ASSERT leaves only this helper, and
    // the test itself runs on.
    void signInAs(const QString& email)
    {
        ASSERT_TRUE(run(CloudAuth::instance().signInWithEmailAndPassword(email, "secret123")).ok());
    }
    // Makes the account its own company by using the uid as companyId, and writes as the server so
    // that the signed-in user's rights play no part.
    void seedUser(const QString& uid, const QString& email, const QString& role)
    {
        store().set("users/" + uid,
                    {{"email", email},
                     {"role", role},
                     {"companyId", uid},
                     {"isActive", true},
                     {"createdAt", "2026-01-01T09:00:00.000"}},
                    kServer);
    }
    // Notifications written by the server under the given ids.
    void seedNotifications(const QString& toUid, const QStringList& ids, const QVariantMap& extra = {})
    {
        // Collects the writes first, so that up to 500 ids given in one call are committed
        // together. The listener test needs this: three new notifications have to arrive as one
        // growth.
        QList<cloud::Write> writes;
        for (const QString& id : ids) {
            QVariantMap data{{"toUid", toUid},
                             {"type", "low_stock"},
                             {"title", "Başlık " + id},
                             {"message", "Mesaj " + id},
                             {"fromEmail", "Sistem"},
                             {"isRead", false},
                             {"createdAt", cloud::value::serverTimestamp()}};
            // Inserted after the defaults, so a key in extra replaces the default of that name,
            // for instance a fixed createdAt instead of the server's time.
            for (auto it = extra.begin(); it != extra.end(); ++it) data.insert(it.key(), it.value());
            writes.append(cloud::Write{cloud::WriteKind::Set, "notifications/" + id, data, false});
        }
        // Commits at most 500 writes at a time: 1000 ids go as positions 0 to 499 and 500 to 999.
        // mid() cuts a last, shorter piece at the end of the list.
        for (qsizetype i = 0; i < writes.size(); i += 500) store().commit(writes.mid(i, 500), kServer);
    }
    // Asks as the server and so sees the documents of any account, whoever is signed in.
    QList<cloud::Document> notificationsOf(const QString& toUid, std::optional<bool> isRead = std::nullopt)
    {
        cloud::Query q;
        q.collection = "notifications";
        q.filters.append(cloud::Filter{"toUid", cloud::FilterOp::Equal, toUid});
        // Tests whether a value was given, not whether it is true: passing false still adds the
        // filter and returns the unread ones.
        if (isRead) q.filters.append(cloud::Filter{"isRead", cloud::FilterOp::Equal, *isRead});
        return store().query(q, kServer);
    }
    // Both ends are included and numbers are padded to four digits, so 1 to 1000 gives n0001 to
    // n1000 and the ids sort as text in the order of their numbers.
    static QStringList numbered(const QString& prefix, int from, int to)
    {
        QStringList ids;
        for (int i = from; i <= to; ++i) ids << QString("%1%2").arg(prefix).arg(i, 4, 10, QChar('0'));
        return ids;
    }
    // Compares only the start of each line, because the rest may hold an error text. Lines stay
    // until a test clears log_, so a repeated check needs a clear first.
    bool logged(const QString& start) const
    {
        for (const QString& line : log_)
            if (line.startsWith(start)) return true;
        return false;
    }

    QString me;
    NotificationService service;
};

// ---- sending ------------------------------------------------------------------

TEST_F(NotificationsTest, SendRefusesAnEmptyOrUnknownRecipientAndWritesTheDocument)
{
    // An empty result means the notification was sent; otherwise it holds the text meant for the
    // user. An empty logLine means that nothing may be logged.
    struct Case {
        const char* what;
        QString toUid;
        bool signedIn;
        std::optional<QString> result;
        QString logLine;
    };
    // The known recipient comes last, so that the earlier cases can demand an empty list and
    // exactly one document remains for the field checks below.
    const std::vector<Case> cases = {
        {"empty recipient", "", true, QString("Bildirim alıcısı belirtilmedi."), "Bildirim gönderilemedi: toUid boş"},
        {"no users document", "ghost-uid", true, QString("Bildirim alıcısı bulunamadı."),
         "Bildirim gönderilemedi: toUid=ghost-uid kullanıcısı bulunamadı"},
        {"read refused", me, false, QString("Bildirim gönderilemedi."),
         "Bildirim gönderme hatası: [cloud_firestore/permission-denied]"},
        {"recipient known", me, true, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        log_.clear();
        // Without a user the lookup of the recipient is denied, which gives a failure other than
        // an unknown recipient.
        if (!c.signedIn) {
            ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());
        }
        const auto out = run(
            service.sendNotification(c.toUid, "low_stock", "⚠️ Düşük Stok Uyarısı", "Kalem (K1) stoku", ""));
        // ok() only says that the coroutine did not throw; whether the message was sent is in the
        // value.
        ASSERT_TRUE(out.ok()) << c.what; // never throws
        EXPECT_EQ(*out.value, c.result) << c.what;
        if (c.logLine.isEmpty()) {
            EXPECT_TRUE(log_.isEmpty()) << c.what;
        } else {
            EXPECT_TRUE(logged(c.logLine)) << c.what << ": " << log_.join(" | ").toStdString();
        }
        // Signs in again at once, as the next case needs to read the recipient's document.
        if (!c.signedIn) signInAs("ayse@depo.example");
        if (c.result) EXPECT_TRUE(notificationsOf(me).isEmpty()) << c.what;
    }

    const auto written = notificationsOf(me);
    ASSERT_EQ(written.size(), 1);
    const QVariantMap& d = written.first().data;
    EXPECT_EQ(d.value("toUid"), me);
    EXPECT_EQ(d.value("type"), "low_stock");
    EXPECT_EQ(d.value("title"), "⚠️ Düşük Stok Uyarısı");
    EXPECT_EQ(d.value("message"), "Kalem (K1) stoku");
    EXPECT_EQ(d.value("fromEmail"), "");
    EXPECT_EQ(d.value("isRead"), false);
    EXPECT_TRUE(cloud::value::isTimestamp(d.value("createdAt")));
    // toUid, type, title, message, fromEmail, isRead and createdAt make seven, so an extra field
    // would fail here.
    EXPECT_EQ(d.size(), 7);
}

TEST_F(NotificationsTest, RegistrationNoticeGoesToThePlatformOwner)
{
    // The signed-in account has just registered: it tells the owner about itself.
    const QString newcomer = "ayse@depo.example";
    // Merging keeps the role, email and company from the set-up and only adds the two registration
    // fields.
    store().set("users/" + me, {{"isNewRegistration", true}, {"emailVerified", false}}, kServer, /*merge=*/true);
    // No owner yet (an administrator is not one).
    log_.clear();
    auto none = run(service.notifySuperAdminOfRegistration(newcomer));
    EXPECT_EQ(*none.value, QString("Süper admin bulunamadı."));
    EXPECT_TRUE(logged("Süper admin bulunamadı!"));
    EXPECT_TRUE(notificationsOf(me).isEmpty());

    // Each of these three spellings of the role has to be recognised as the owner.
    for (const QString role : {"superadmin", "super", "super_admin"}) {
        const QString owner = "owner-" + role;
        seedUser(owner, role + "@korvane.example", role);
        EXPECT_EQ(*run(service.findSuperAdminUid()).value, std::optional<QString>(owner)) << role.toStdString();
        const auto sent = run(service.notifySuperAdminOfRegistration(newcomer));
        // No text means no failure, the opposite of the call above, where no owner existed.
        EXPECT_EQ(*sent.value, std::nullopt) << role.toStdString();
        const auto docs = notificationsOf(owner);
        ASSERT_EQ(docs.size(), 1) << role.toStdString();
        const QVariantMap& d = docs.first().data;
        EXPECT_EQ(d.value("type"), "new_registration");
        EXPECT_EQ(d.value("title"), "🆕 Yeni Kayıt Talebi");
        EXPECT_EQ(d.value("message"), newcomer + " yeni hesap oluşturdu. Onay bekliyor.");
        EXPECT_EQ(d.value("fromEmail"), newcomer);
        // Removes this owner before the next round, otherwise the lookup could return the previous
        // one and the new spelling would go untested.
        store().remove("users/" + owner, kServer);
    }
}

// ---- marking and deleting -------------------------------------------------------

TEST_F(NotificationsTest, MarkAllAndDeleteAllHandleAThousandNotifications)
{
    // A thousand unread ones are twice what this fixture puts into a single commit. The five of
    // another account and the three already read show whether the calls touch more than they
    // should.
    seedNotifications(me, numbered("n", 1, 1000));
    seedNotifications("other-account", numbered("o", 1, 5));
    seedNotifications(me, numbered("r", 1, 3), {{"isRead", true}});

    // Gets a longer limit because of the number of documents to be written.
    auto marked = run(service.markAllNotificationsRead(me), 60000);
    ASSERT_TRUE(marked.ok());
    EXPECT_TRUE(*marked.value) << log_.join(" | ").toStdString();
    EXPECT_EQ(notificationsOf(me, false).size(), 0);
    // 1000 newly marked and the 3 that were read before make 1003.
    EXPECT_EQ(notificationsOf(me, true).size(), 1003);
    EXPECT_EQ(notificationsOf("other-account", false).size(), 5);

    auto deleted = run(service.deleteAllNotifications(me), 60000);
    EXPECT_TRUE(*deleted.value) << log_.join(" | ").toStdString();
    EXPECT_EQ(notificationsOf(me).size(), 0);
    EXPECT_EQ(notificationsOf("other-account").size(), 5);
    // Both bulk failure messages begin with this word, so one check covers marking and deleting.
    EXPECT_FALSE(logged("Toplu"));
}

TEST_F(NotificationsTest, SingleAndBulkFailuresAreLoggedAndReported)
{
    seedNotifications(me, {"a1", "a2"});
    seedNotifications("other-account", {"x1"});
    // The call is kept as a function, so that its task is created only after the log has been
    // cleared for that case.
    struct Case {
        const char* what;
        std::function<QCoro::Task<bool>()> call;
        QString logLine;
    };
    const std::vector<Case> cases = {
        {"mark someone else's", [&] { return service.markNotificationRead("x1"); }, "Okundu işaretleme hatası: "},
        {"mark a missing one", [&] { return service.markNotificationRead("missing"); }, "Okundu işaretleme hatası: "},
        {"delete someone else's", [&] { return service.deleteNotification("x1"); }, "Bildirim silme hatası: "},
        {"mark all of someone else", [&] { return service.markAllNotificationsRead("other-account"); },
         "Toplu okundu hatası: "},
        {"delete all of someone else", [&] { return service.deleteAllNotifications("other-account"); },
         "Toplu bildirim silme hatası: "},
    };
    for (const Case& c : cases) {
        log_.clear();
        const auto out = run(c.call());
        // A refusal is not an exception: the task ends normally and carries false.
        ASSERT_TRUE(out.ok()) << c.what;
        EXPECT_FALSE(*out.value) << c.what;
        EXPECT_TRUE(logged(c.logLine)) << c.what << ": " << log_.join(" | ").toStdString();
    }
    // None of the five failed calls may have changed anything, neither in the other account nor in
    // the user's own list.
    EXPECT_EQ(notificationsOf("other-account", false).size(), 1);
    EXPECT_EQ(notificationsOf(me, false).size(), 2);

    // The same calls succeed on the user's own documents, so the failures above came from the
    // targets and not from the calls.
    EXPECT_TRUE(*run(service.markNotificationRead("a1")).value);
    EXPECT_TRUE(*run(service.deleteNotification("a2")).value);
    const auto left = notificationsOf(me);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().data.value("isRead"), true);
}

// ---- the unread listener ---------------------------------------------------------

TEST_F(NotificationsTest, UnreadCountFollowsEverySnapshotAndAnnouncesGrowth)
{
    UnreadNotificationsListener listener;
    QList<ShownMessage> shown;
    // Set before start(), so that no message from the first snapshot can be missed.
    listener.setOnMessage([&](const QString& t, const QColor& c, int ms) { shown.append({t, c, ms}); });
    QList<int> counts;
    QObject::connect(&listener, &UnreadNotificationsListener::unreadCountUpdated, [&](int n) { counts << n; });

    listener.start(me);
    // The first snapshot is signalled even when the count is 0, but it brings no message.
    ASSERT_TRUE(waitUntil([&] { return counts.size() == 1; }));
    EXPECT_EQ(counts.last(), 0);
    EXPECT_TRUE(shown.isEmpty());

    // One change in the cloud with the count it must lead to; no message means that none may be
    // shown.
    struct Step {
        const char* what;
        std::function<void()> act;
        int count;
        std::optional<QString> message;
    };
    // A growth gives one message however many arrived, naming one of them: n1 out of n3, n1 and
    // n2, then n0 out of n0, n4 and n5. A falling count gives none, and another account's
    // notification changes nothing.
    const std::vector<Step> steps = {
        {"0 to 3",
         [&] {
             seedNotifications(me, {"n3", "n1", "n2"});
         },
         3, QString("🔔 Başlık n1: Mesaj n1")},
        {"3 to 2", [&] { ASSERT_TRUE(*run(service.markNotificationRead("n1")).value); }, 2, std::nullopt},
        {"2 to 5",
         [&] {
             seedNotifications(me, {"n0", "n4", "n5"});
         },
         5, QString("🔔 Başlık n0: Mesaj n0")},
        {"someone else's", [&] { seedNotifications("other-account", {"m1"}); }, 5, std::nullopt},
    };
    for (const Step& s : steps) {
        const qsizetype before = counts.size();
        const qsizetype messages = shown.size();
        s.act();
        // True only for the step with the other account's notification: no new count will come, so
        // waiting for one would run into the time limit.
        if (s.count == counts.last() && !s.message) {
            pumpFor(150); // nothing is expected to arrive
        } else {
            // Asks for a new signal as well as the right number, so a count left over from the
            // previous step cannot satisfy it.
            ASSERT_TRUE(waitUntil([&] { return counts.size() > before && counts.last() == s.count; })) << s.what;
        }
        EXPECT_EQ(listener.unreadCount(), s.count) << s.what;
        if (s.message) {
            // Exactly one more than before, so a second message for the same growth fails as well.
            ASSERT_EQ(shown.size(), messages + 1) << s.what;
            EXPECT_EQ(shown.last().text, *s.message) << s.what;
            EXPECT_EQ(shown.last().color, QColor("#1565C0")) << s.what;
            EXPECT_EQ(shown.last().durationMs, 6000) << s.what;
        } else {
            EXPECT_EQ(shown.size(), messages) << s.what;
        }
    }
}

TEST_F(NotificationsTest, UnreadCountStopsAtTheListenersLimit)
{
    // One more than the listener counts, so 101 documents have to show as 100.
    seedNotifications(me, numbered("n", 1, 101));
    UnreadNotificationsListener listener;
    int messages = 0;
    listener.setOnMessage([&](const QString&, const QColor&, int) { ++messages; });
    int updates = 0;
    QObject::connect(&listener, &UnreadNotificationsListener::unreadCountUpdated, [&] { ++updates; });
    listener.start(me);
    ASSERT_TRUE(waitUntil([&] { return updates >= 1; }));
    EXPECT_EQ(listener.unreadCount(), 100);
    // Notifications that were already waiting at the start count as growth from 0 and are
    // announced once.
    EXPECT_EQ(messages, 1);

    // A further one keeps the count at 100 and says nothing.
    seedNotifications(me, {"n0000"});
    // The signal comes although the number stays: 100 of 101 before, 100 of 102 now. The message
    // follows growth of the count, not the signal.
    ASSERT_TRUE(waitUntil([&] { return updates >= 2; }));
    EXPECT_EQ(listener.unreadCount(), 100);
    EXPECT_EQ(messages, 1);

    // A restart cancels the old subscription and keeps the count.
    listener.stop();
    EXPECT_FALSE(listener.isListening());
    EXPECT_EQ(listener.unreadCount(), 100);
}

TEST_F(NotificationsTest, ListenerErrorsAreLoggedAndTheListenerStays)
{
    UnreadNotificationsListener listener;
    int updates = 0;
    QObject::connect(&listener, &UnreadNotificationsListener::unreadCountUpdated, [&] { ++updates; });
    seedNotifications("other-account", {"x1"});
    listener.start("other-account"); // not readable by this account
    ASSERT_TRUE(waitUntil([&] { return logged("Bildirim stream hatası: "); })) << log_.join(" | ").toStdString();
    // Still true after the error: it tells that the listener has been started and not stopped, not
    // that its stream is delivering.
    EXPECT_TRUE(listener.isListening());
    // An error must not pass for an empty list, so no count of 0 is sent out.
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(listener.unreadCount(), 0);

    // Restarted for the right account, it works.
    listener.start(me);
    ASSERT_TRUE(waitUntil([&] { return updates == 1; }));
}

TEST_F(NotificationsTest, UnreadCountRecoversAfterAListenerError)
{
    seedNotifications(me, {"n1", "n2"});
    // Signs out before the listener is made, so its very first attempt is refused.
    ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());
    UnreadNotificationsListener listener;
    QList<int> counts;
    QObject::connect(&listener, &UnreadNotificationsListener::unreadCountUpdated, [&](int n) { counts << n; });

    // Signed out, the listener is refused and ends.
    listener.start(me);
    ASSERT_TRUE(waitUntil([&] { return logged("Bildirim stream hatası: "); })) << log_.join(" | ").toStdString();
    EXPECT_TRUE(counts.isEmpty());

    // Signed in again: with no restart, the listener is opened again after
    // its wait and the bell's count arrives.
    signInAs("ayse@depo.example");
    // The longer limit leaves room for the listener's own pause before it tries again.
    ASSERT_TRUE(waitUntil([&] { return !counts.isEmpty(); }, 10000));
    EXPECT_EQ(counts.last(), 2);
    EXPECT_EQ(listener.unreadCount(), 2);

    // The new listener follows later changes.
    seedNotifications(me, {"n3"});
    // A growing count shows that the reopened stream is live and did not merely fetch once.
    ASSERT_TRUE(waitUntil([&] { return listener.unreadCount() == 3; }));
}

// ---- the registration listener ------------------------------------------------------

TEST_F(NotificationsTest, RegistrationListenerAnnouncesAddedRegistrationsOnly)
{
    // Sets its own text, so that the expected messages do not depend on the wording of the app's
    // translations.
    TranslationTable::instance().store("tr", {{"msg_new_registration", "Yeni kayıt: {email} ({company})"}});
    const QString owner = createAccount("owner@korvane.example");
    // The role matters, since an administrator is refused by this listener, as the end of the test
    // shows.
    seedUser(owner, "owner@korvane.example", "superadmin");
    signInAs("owner@korvane.example");

    // One minute back, in the same local text form the app uses for createdAt, and so clearly
    // before the listener's start time.
    const QString before = localIsoText(QDateTime::currentDateTime().addSecs(-60));
    // Made before the listener started: never announced.
    store().set(
        "users/early",
        {{"email", "early@x.example"}, {"companyName", "Erken"}, {"isNewRegistration", true}, {"createdAt", before}},
        kServer);

    RegistrationListener listener;
    QList<ShownMessage> shown;
    listener.setOnMessage([&](const QString& t, const QColor& c, int ms) { shown.append({t, c, ms}); });
    listener.start();
    EXPECT_FALSE(listener.startTime().isEmpty());
    // Nothing is expected, so the test can only give a wrong message some time to appear.
    pumpFor(200);
    EXPECT_TRUE(shown.isEmpty());

    // Five seconds ahead, so that the registration lies after the start time whatever the clock
    // reads by then.
    const QString later = localIsoText(QDateTime::currentDateTime().addSecs(5));
    store().set(
        "users/u1",
        {{"email", "a@firma.example"}, {"companyName", "Firma A"}, {"isNewRegistration", true}, {"createdAt", later}},
        kServer);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0].text, "Yeni kayıt: a@firma.example (Firma A)");
    EXPECT_EQ(shown[0].color, QColor("#1565C0"));
    // Registrations stay for ten seconds, against six for an unread notification.
    EXPECT_EQ(shown[0].durationMs, 10000);

    // Changed, not added: nothing. Not a new registration: nothing. Early: nothing.
    store().update("users/u1", {{"companyName", "Firma A2"}}, kServer);
    // The entries that must stay silent are written before the two that must speak. If one of them
    // were announced, the count and the order below would no longer fit.
    store().set("users/u2", {{"email", "b@x.example"}, {"isNewRegistration", false}, {"createdAt", later}}, kServer);
    store().set("users/u3", {{"email", "c@x.example"}, {"isNewRegistration", true}, {"createdAt", before}}, kServer);
    // Missing fields show "?"; a value is never read as a placeholder.
    store().set("users/u4", {{"isNewRegistration", true}, {"createdAt", later}}, kServer);
    store().set(
        "users/u5",
        {{"email", "{company}@x.example"}, {"companyName", "Z"}, {"isNewRegistration", true}, {"createdAt", later}},
        kServer);
    // Waits for at least three, then a little longer, so that a fourth message fails the exact
    // count instead of slipping by.
    ASSERT_TRUE(waitUntil([&] { return shown.size() >= 3; }));
    pumpFor(200);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[1].text, "Yeni kayıt: ? (?)");
    EXPECT_EQ(shown[2].text, "Yeni kayıt: {company}@x.example (Z)");

    // Only platform owners may listen: for anyone else it is an error, logged.
    signInAs("ayse@depo.example");
    RegistrationListener refused;
    refused.start();
    ASSERT_TRUE(waitUntil([&] { return logged("Kayıt dinleyici hatası: "); }));
    // As with the unread listener, a refusal does not count as stopped.
    EXPECT_TRUE(refused.isListening());
}

TEST_F(NotificationsTest, RegistrationListenerGoesOnAfterAnErrorWithoutRepeating)
{
    TranslationTable::instance().store("tr", {{"msg_new_registration", "Yeni kayıt: {email}"}});
    const QString owner = createAccount("owner@korvane.example");
    seedUser(owner, "owner@korvane.example", "superadmin");
    signInAs("owner@korvane.example");
    RegistrationListener listener;
    QStringList shown;
    listener.setOnMessage([&](const QString& t, const QColor&, int) { shown << t; });
    listener.start();
    // Computed once and shared by all three registrations, so their times cannot tell an announced
    // one from a new one.
    const QString later = localIsoText(QDateTime::currentDateTime().addSecs(5));
    // Builds the address from the id, so each message shows which document it came from.
    const auto registration = [&](const QString& id) {
        store().set("users/" + id, {{"email", id + "@x.example"}, {"isNewRegistration", true}, {"createdAt", later}},
                    kServer);
    };
    registration("u1");
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));

    // The owner is switched off: the next registration is refused to it and
    // the listener ends with its error.
    store().update("users/" + owner, {{"isActive", false}}, kServer);
    registration("u2");
    ASSERT_TRUE(waitUntil([&] { return logged("Kayıt dinleyici hatası: "); })) << log_.join(" | ").toStdString();
    // u2 exists by now but must not have been announced, as its reader had no right to see it.
    EXPECT_EQ(shown.size(), 1);

    // Switched on again: the listener opened again announces what came
    // while it was down, and not what it had announced before.
    store().update("users/" + owner, {{"isActive", true}}, kServer);
    // Two and not three: u2 is made up for, while u1 is still there in the cloud but was announced
    // before the error. The long limit covers the pause before the reopening.
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 2; }, 10000));
    registration("u3");
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 3; }));
    pumpFor(100);
    // Compares the whole list, so a repeat, a gap or a wrong order would each show.
    EXPECT_EQ(shown, QStringList({"Yeni kayıt: u1@x.example", "Yeni kayıt: u2@x.example", "Yeni kayıt: u3@x.example"}));
}

// ---- the dialog -------------------------------------------------------------------

// A shell window holding the dialog's parent.
struct Shell {
    // Message bars are looked up on this window and not on the dialog, so they can still be
    // checked after the dialog is gone.
    QWidget window;
    // Returns only once the window is visible, so that a dialog opened on it has a shown parent.
    Shell()
    {
        window.resize(900, 700);
        window.show();
        waitUntil([&] { return window.isVisible(); });
    }
    // Null stands for no message, whether the window has no host yet or the host shows nothing.
    // The const_cast is needed because the lookup takes a plain pointer.
    MessageBar* bar() const
    {
        auto* host = MessageBarHost::of(const_cast<QWidget*>(&window));
        return host ? host->current() : nullptr;
    }
};

// Wraps the time as a cloud timestamp, the type that a server-written createdAt has, rather than
// as text.
QVariant stamp(const QDateTime& local) { return QVariant::fromValue(cloud::Timestamp::fromDateTime(local)); }

TEST_F(NotificationsTest, DialogListsTheNewestFiftyByTimeWithTheirLook)
{
    const QDateTime base(QDate(2026, 3, 14), QTime(9, 30));
    // One minute apart: n01 is at 09:31 and n55 at 10:25, so a higher number is newer and the
    // order does not rest on equal times.
    for (int i = 1; i <= 55; ++i)
        seedNotifications(me, {QString("n%1").arg(i, 2, 10, QChar('0'))}, {{"createdAt", stamp(base.addSecs(60 * i))}});
    // The newest three, of each kind, one read, texts that look like markup.
    seedNotifications(me, {"reg"},
                      {{"type", "new_registration"}, {"title", "<b>Yeni</b>"}, {"createdAt", stamp(base.addDays(3))}});
    seedNotifications(me, {"ok"},
                      {{"type", "account_approved"}, {"isRead", true}, {"createdAt", stamp(base.addDays(2))}});
    seedNotifications(me, {"txt"},
                      {{"type", "daily_report"},
                       {"message", QString("uzun bir rapor metni ").repeated(20)},
                       {"createdAt", stamp(base.addDays(1))}});

    Shell shell;
    // The unread number handed in is 55 plus reg and txt, 57; ok is already read.
    auto* dialog = NotificationsDialog::openFor(&shell.window, me, 57);
    // Nothing has been delivered yet right after opening, so the first state has to be Loading.
    EXPECT_EQ(dialog->state(), NotificationsDialog::State::Loading);
    ASSERT_TRUE(waitUntil([&] { return dialog->state() == NotificationsDialog::State::List; }));
    const QStringList ids = dialog->rowIds();
    ASSERT_EQ(ids.size(), 50);
    EXPECT_EQ(ids.mid(0, 4), QStringList({"reg", "ok", "txt", "n55"}));
    // The three newest take three of the 50 places and leave 47 for the numbered ones: n55 down to
    // n09.
    EXPECT_EQ(ids.last(), "n09");
    EXPECT_NE(dialog->markAllButton(), nullptr);
    EXPECT_EQ(dialog->clearAllButton()->toolTip(), "Tümünü Temizle");

    // What a row must show for its kind: the colour follows the type, while the bold title follows
    // only whether it is unread.
    struct Look {
        const char* id;
        const char* color;
        bool unread;
        QString time;
    };
    for (const Look& l :
         {Look{"reg", "#FF9800", true, "17.03.2026 09:30"}, Look{"ok", "#4CAF50", false, "16.03.2026 09:30"},
          Look{"txt", "#2196F3", true, "15.03.2026 09:30"}, Look{"n01", "#2196F3", true, "14.03.2026 09:31"}}) {
        NotificationRow* row = dialog->row(l.id);
        // Listed to prove the cut: n01 is one of the eight oldest of 58 and has no row, so its
        // other values are not looked at.
        if (QString(l.id) == "n01") {
            EXPECT_EQ(row, nullptr); // beyond the newest 50
            continue;
        }
        ASSERT_NE(row, nullptr) << l.id;
        EXPECT_EQ(row->kindColor(), QColor(l.color)) << l.id;
        EXPECT_EQ(row->isUnread(), l.unread) << l.id;
        EXPECT_EQ(row->titleLabel()->font().bold(), l.unread) << l.id;
        EXPECT_EQ(row->timeText(), l.time) << l.id;
    }
    // The tags have to stay in the title as ordinary characters.
    EXPECT_EQ(dialog->row("reg")->title(), "<b>Yeni</b>");
    // The message is cut after two lines.
    ElidedLabel* message = dialog->row("txt")->messageLabel();
    // The text repeated twenty times needs more than two lines at this width, so the limit has to
    // cut it.
    EXPECT_EQ(message->layoutLines(message->width()).size(), 2);
    EXPECT_TRUE(message->isElided(message->width()));
}

// Uses no fixture, since the conversion needs neither a cloud nor a signed-in user.
TEST(NotificationTime, ReadsTimestampsAndIsoTextOnly)
{
    const QDateTime local(QDate(2026, 5, 1), QTime(10, 15, 30));
    struct Case {
        const char* what;
        QVariant value;
        std::optional<QDateTime> expected;
    };
    // Text without an offset is read as local time, while the UTC text has to come out as the same
    // moment. Anything else, a plain number included, gives no time rather than a guess.
    const std::vector<Case> cases = {
        {"timestamp", QVariant::fromValue(CloudTimestamp::fromDateTime(local)), local},
        {"local text", "2026-05-01T10:15:30.000", local},
        {"text with microseconds", "2026-05-01T10:15:30.000123", local},
        {"text without seconds", "2026-05-01T10:15", QDateTime(QDate(2026, 5, 1), QTime(10, 15))},
        {"text with a blank", "2026-05-01 10:15:30", local},
        {"text in UTC", local.toUTC().toString(Qt::ISODate), local},
        {"not a time", "dün", std::nullopt},
        {"empty", "", std::nullopt},
        {"number", 1714558530, std::nullopt},
        {"nothing", QVariant(), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = notificationTime(c.value);
        // Stops on a mismatch, because the next line reads the expected value without asking
        // whether there is one.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        // Compares moments in milliseconds, so the zone in which a time is held does not matter
        // and the 123 microseconds in one of the cases disappear.
        if (got) EXPECT_EQ(got->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch()) << c.what;
    }
}

TEST_F(NotificationsTest, DialogStatesEmptyAndError)
{
    Shell shell;
    // With 0 unread the dialog leaves out the button for marking all, though clearing stays
    // possible.
    auto* empty = NotificationsDialog::openFor(&shell.window, me, 0);
    ASSERT_TRUE(waitUntil([&] { return empty->state() == NotificationsDialog::State::Empty; }));
    EXPECT_EQ(empty->markAllButton(), nullptr); // nothing unread: no "Tümünü Oku"
    EXPECT_NE(empty->clearAllButton(), nullptr);
    auto* emptyText = empty->findChild<QLabel*>("EmptyText");
    ASSERT_NE(emptyText, nullptr);
    EXPECT_EQ(emptyText->text(), "Henüz bildirim yok");

    // A notification arriving shows up live.
    seedNotifications(me, {"late"});
    // The same open dialog has to move from the empty text to the list, without being opened
    // again.
    ASSERT_TRUE(waitUntil([&] { return empty->state() == NotificationsDialog::State::List; }));
    EXPECT_EQ(empty->rowIds(), QStringList({"late"}));
    empty->close();

    seedNotifications("other-account", {"x1"});
    // Another account's uid makes the list's query fail, which is the way to the error state.
    auto* refused = NotificationsDialog::openFor(&shell.window, "other-account", 1);
    ASSERT_TRUE(waitUntil([&] { return refused->state() == NotificationsDialog::State::Error; }));
    EXPECT_TRUE(refused->errorText().contains("permission-denied")) << refused->errorText().toStdString();
    auto* detail = refused->findChild<QLabel*>("ErrorDetail");
    ASSERT_NE(detail, nullptr);
    // The detail comes from outside the app, so it is shown as plain text and not read as markup.
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
    EXPECT_EQ(refused->findChild<QLabel*>("ErrorTitle")->text(), translate("notification_load_error"));
}

TEST_F(NotificationsTest, DialogListsOnlyOnceItsLiveListIsStarted)
{
    // Making the dialog reads nothing; the list comes when it is started.
    seedNotifications(me, {"n1"});
    Shell shell;
    // On the stack although it has a parent: declared after the shell, it is destroyed first and
    // leaves its parent's children, so the window does not delete it a second time.
    NotificationsDialog dialog(me, 1, &shell.window);
    dialog.open();
    // Long enough for a list to arrive if opening alone had started one.
    testing_support::pumpFor(300);
    EXPECT_EQ(dialog.state(), NotificationsDialog::State::Loading);
    EXPECT_TRUE(dialog.rowIds().isEmpty());
    // The other tests go through openFor(), which needs no such call from them.
    dialog.startLiveList();
    ASSERT_TRUE(waitUntil([&] { return dialog.state() == NotificationsDialog::State::List; }));
    EXPECT_EQ(dialog.rowIds(), QStringList({"n1"}));
}

TEST_F(NotificationsTest, DialogRowsMarkReadOnTapAndDeleteOnSwipeOrBin)
{
    // Three, two and one seconds after the base put the rows in the order a, b, c.
    const QDateTime base(QDate(2026, 3, 14), QTime(9, 30));
    seedNotifications(me, {"a"}, {{"createdAt", stamp(base.addSecs(3))}});
    seedNotifications(me, {"b"}, {{"createdAt", stamp(base.addSecs(2))}});
    seedNotifications(me, {"c"}, {{"createdAt", stamp(base.addSecs(1))}, {"isRead", true}});
    Shell shell;
    auto* dialog = NotificationsDialog::openFor(&shell.window, me, 2);
    ASSERT_TRUE(waitUntil([&] { return dialog->rowIds().size() == 3; }));
    // The native window is needed as well, since the mouse events below are sent to it and find
    // their widget by position.
    ASSERT_TRUE(waitUntil([&] { return dialog->row("a")->isVisible() && dialog->windowHandle(); }));
    QWindow* window = dialog->windowHandle();
    // Turns a point in a row into the dialog's coordinates, which the window's mouse events use.
    auto at = [&](QWidget* w, QPoint p) { return w->mapTo(dialog, p); };

    // Tap: unread becomes read through the live list.
    QTest::mouseClick(window, Qt::LeftButton, {}, at(dialog->row("a"), QPoint(80, 12)));
    // The row is looked up anew at each check, so the test does not hold on to one that a new
    // snapshot may have replaced.
    ASSERT_TRUE(waitUntil([&] { return !dialog->row("a")->isUnread(); }));
    EXPECT_EQ(store().get("notifications/a", kServer).data.value("isRead"), true);

    // Swipe from the end towards the start: gone at once, then deleted.
    NotificationRow* b = dialog->row("b");
    const int w = b->width();
    const QPoint start = at(b, QPoint(w - 20, b->height() / 2));
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    // Moves in steps of ten pixels up to 70 percent of the width, like a real drag. For a row 400
    // wide that is 280 pixels, past the half that the next check asks for.
    for (int dx = 10; dx <= w * 0.7; dx += 10) QTest::mouseMove(window, start - QPoint(dx, 0));
    EXPECT_LT(b->content()->x(), -w / 2);
    QTest::mouseRelease(window, Qt::LeftButton, {}, start - QPoint(int(w * 0.7), 0));
    // The row has to leave the list first; the document is waited for separately because its
    // deletion finishes later.
    ASSERT_TRUE(waitUntil([&] { return dialog->rowIds() == QStringList({"a", "c"}); }));
    ASSERT_TRUE(waitUntil([&] { return !store().get("notifications/b", kServer).exists; }));

    // A short drag springs back and deletes nothing.
    NotificationRow* a = dialog->row("a");
    const QPoint from = at(a, QPoint(a->width() - 20, a->height() / 2));
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    // Only 40 pixels, far too short to count as a swipe.
    for (int dx = 10; dx <= 40; dx += 10) QTest::mouseMove(window, from - QPoint(dx, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, from - QPoint(40, 0));
    ASSERT_TRUE(waitUntil([&] { return a->content()->x() == 0; }));
    EXPECT_TRUE(store().get("notifications/a", kServer).exists);

    // Tapping a read row does nothing; its bin deletes it.
    NotificationRow* c = dialog->row("c");
    QTest::mouseClick(window, Qt::LeftButton, {}, at(c, QPoint(80, 12)));
    // A tap on a read row leads to no change that could be waited for, so the test lets some time
    // pass instead.
    pumpFor(100);
    EXPECT_EQ(store().get("notifications/c", kServer).data.value("isRead"), true);
    QTest::mouseClick(window, Qt::LeftButton, {}, at(c->deleteButton(), c->deleteButton()->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return dialog->rowIds() == QStringList({"a"}); }));
    ASSERT_TRUE(waitUntil([&] { return !store().get("notifications/c", kServer).exists; }));
}

TEST_F(NotificationsTest, DialogMarkAllClosesAtOnceAndReachesBeyondTheList)
{
    // More than the 50 rows the dialog lists, so marking only the visible ones would leave 70
    // unread.
    seedNotifications(me, numbered("n", 1, 120));
    Shell shell;
    // The dialog deletes itself after closing, and a QPointer shows that as null where a plain
    // pointer would dangle.
    QPointer<NotificationsDialog> dialog = NotificationsDialog::openFor(&shell.window, me, 100);
    ASSERT_TRUE(waitUntil([&] { return dialog->state() == NotificationsDialog::State::List; }));
    EXPECT_EQ(dialog->markAllButton()->text(), "Tümünü Oku");
    dialog->markAllButton()->click();
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible()); // closed at once, before the writes
    // No events have run since the click, so all 120 are still unread: the closing did not wait
    // for the writes.
    EXPECT_EQ(notificationsOf(me, false).size(), 120);
    ASSERT_TRUE(waitUntil([&] { return notificationsOf(me, false).isEmpty(); }));
    EXPECT_TRUE(waitDeleted(dialog));
    // Success is silent; a bar appears only on failure.
    EXPECT_EQ(shell.bar(), nullptr);
}

TEST_F(NotificationsTest, DialogDeleteAllAsksFirstAndReportsAFailure)
{
    seedNotifications(me, numbered("n", 1, 60));
    Shell shell;
    QPointer<NotificationsDialog> dialog = NotificationsDialog::openFor(&shell.window, me, 0);
    ASSERT_TRUE(waitUntil([&] { return dialog->state() == NotificationsDialog::State::List; }));

    // Looks the question up by name each time, because every click on the button makes a new one.
    // Null means that none is there.
    auto confirm = [&]() -> QDialog* { return dialog->findChild<QDialog*>("ConfirmDeleteAll"); };
    // Finds a button by its visible text and gives null when no button carries it.
    auto button = [&](QDialog* d, const QString& text) -> QPushButton* {
        for (auto* b : d->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    };

    // "İptal": nothing happens.
    dialog->clearAllButton()->click();
    ASSERT_TRUE(waitUntil([&] { return confirm() && confirm()->isVisible(); }));
    EXPECT_EQ(confirm()->windowTitle(), "Tümünü Sil");
    ASSERT_NE(confirm()->findChild<QLabel*>(), nullptr);
    button(confirm(), "İptal")->click();
    pumpFor(100);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(notificationsOf(me).size(), 60);

    // "Sil": everything goes, the dialog closes.
    ASSERT_TRUE(waitDeleted(QPointer<QDialog>(confirm())));
    dialog->clearAllButton()->click();
    ASSERT_TRUE(waitUntil([&] { return confirm() && confirm()->isVisible(); }));
    button(confirm(), "Sil")->click();
    // The dialog goes only after the deletion here, so the list can be checked straight away.
    ASSERT_TRUE(waitDeleted(dialog));
    EXPECT_TRUE(notificationsOf(me).isEmpty());
    EXPECT_EQ(shell.bar(), nullptr);

    // A failure is shown to the user, and the dialog still closes.
    seedNotifications(me, {"x"});
    dialog = NotificationsDialog::openFor(&shell.window, me, 1);
    ASSERT_TRUE(waitUntil([&] { return dialog->state() == NotificationsDialog::State::List; }));
    // Signs out after the list has loaded: the dialog opens normally, and only the deletion is
    // refused.
    ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());
    dialog->clearAllButton()->click();
    ASSERT_TRUE(waitUntil([&] { return confirm() && confirm()->isVisible(); }));
    button(confirm(), "Sil")->click();
    ASSERT_TRUE(waitDeleted(dialog));
    // The bar is on the shell's window, since the dialog that asked for the deletion no longer
    // exists.
    ASSERT_NE(shell.bar(), nullptr);
    EXPECT_EQ(shell.bar()->text(), "Bildirimler silinemedi.");
    EXPECT_EQ(shell.bar()->background(), QColor("#F44336"));
    EXPECT_TRUE(logged("Toplu bildirim silme hatası: "));
    EXPECT_TRUE(store().get("notifications/x", kServer).exists);
}

TEST_F(NotificationsTest, DialogMarkAllFailureIsShownOnTheShell)
{
    seedNotifications(me, {"x"});
    Shell shell;
    QPointer<NotificationsDialog> dialog = NotificationsDialog::openFor(&shell.window, me, 1);
    ASSERT_TRUE(waitUntil([&] { return dialog->state() == NotificationsDialog::State::List; }));
    // Done with the list already shown, so that only the marking fails and not the opening.
    ASSERT_TRUE(run(CloudAuth::instance().signOut()).ok());
    dialog->markAllButton()->click();
    // The dialog closes before the writes, so the failure can only be told on the shell, and only
    // after a wait.
    ASSERT_TRUE(waitUntil([&] { return shell.bar() != nullptr; }));
    EXPECT_EQ(shell.bar()->text(), "Bildirimler okundu olarak işaretlenemedi.");
    EXPECT_EQ(shell.bar()->background(), QColor("#F44336"));
    EXPECT_TRUE(logged("Toplu okundu hatası: "));
    // Read as the server, because nobody is signed in at this point.
    EXPECT_EQ(store().get("notifications/x", kServer).data.value("isRead"), false);
}

} // namespace
