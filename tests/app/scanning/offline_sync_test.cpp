// Scans made offline, queued on the device and replayed into the real local
// cloud through the real channels: what the user is told, what is written,
// how a replay differs from an online post, and the faults a replay must
// survive (a commit that landed before the queue was updated, a commit
// that hangs, a logout or a disposal during a pass, unreadable values, and
// the start-up pass).

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <sqlite3.h>

#include "app/core/encrypted_store.h"
#include "app/core/status_colors.h"
#include "scanning/process_screen.h"
#include "session/records.h"
#include "support/captured_log.h"
#include "support/offline_fixture.h"

using namespace scan_testing;

namespace {

// Two roads lead into the queue here. save() goes through the scan road and takes the process,
// document and user from the controller and session. entry() with seedQueue() puts a handmade
// entry straight into the queue, so a test can choose a company, role or code that the screen
// would not supply.
class OfflineSyncTest : public OfflineTest {
protected:
    // The save of an accepted scan, as the scan road starts it.
    void save(const QString& code, std::optional<QString> productId = std::nullopt)
    {
        const QString name = productId ? "Ürün " + code : translate("undefined_product");
        // A refused duplicate has to come back ok as well: tests save one code twice and tell the
        // refusal by its message. A failed ASSERT here leaves this helper but not the test that
        // called it.
        ASSERT_TRUE(run(saveScannedTransaction(controller.get(), &screen, code, name, productId)).ok());
    }
    // queueId and enqueuedAt stay unset, and so does urunIdForLog. A test that needs the first two
    // reads the stored entry back with queued() after seeding.
    QueuedTransaction entry(const QString& code, const QString& company)
    {
        QueuedTransaction t;
        t.barkod = code;
        t.urunAdi = "Ürün " + code;
        t.formSecilenIslem = "type_purchase";
        t.aktifEvrak = "D-1";
        t.aktifDepo = "MERKEZ";
        t.companyId = company;
        t.userEmail = "yonetici@firma.test";
        t.userRole = "admin";
        return t;
    }
    void seedQueue(const QList<QueuedTransaction>& entries)
    {
        // Each enqueue is finished before the next starts, so the queue keeps the order of the
        // list, and queued().last() is the entry seeded last.
        for (const QueuedTransaction& t : entries) ASSERT_TRUE(run(controller->offlineQueue->enqueue(t)).ok());
    }
    // Logs of the replays, oldest first, by their detail.
    QStringList syncDetails()
    {
        QList<cloud::Document> logs = all("logs");
        // The stamps are compared as text, which gives the order in time as long as they share one
        // fixed-width form with the largest unit first.
        std::sort(logs.begin(), logs.end(), [](const cloud::Document& a, const cloud::Document& b) {
            return a.data.value("zaman").toString() < b.data.value("zaman").toString();
        });
        QStringList out;
        for (const cloud::Document& d : logs)
            if (d.data.value("islem") == "Barkod Okutma (Çevrimdışı Sync)") out << d.data.value("detay").toString();
        return out;
    }
    SyncResult sync()
    {
        const auto out = run(controller->syncOfflineQueue(), 20000);
        EXPECT_TRUE(out.ok());
        // A pass that gives no value is reported by the EXPECT above and read as a default result,
        // so the calling test goes on instead of reading an empty optional.
        return out.value.value_or(SyncResult{});
    }
};

TEST_F(OfflineSyncTest, OfflineScansAreQueuedCountedAndSentInOrderWhenTheConnectionReturns)
{
    seedProduct("pA", "8690001", 10);
    seedProduct("pB", "8690002", 10);
    runProcess("type_purchase", "ALIM-1");
    ProcessScreen page(controller.get(), &session, &screen);

    goOffline();
    // The drop of the connection is announced by itself, before any scan is made; the two saved
    // messages further down come on top of this one.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, translate("msg_offline_saving"));
    EXPECT_EQ(messages[0].color, StatusColors::warning());
    scan("8690001");
    settle();
    scan("8690002");
    settle();
    ASSERT_TRUE(waitUntil([&] { return controller->pendingOfflineCount == 2; }));
    EXPECT_EQ(messagesWith(translate("offline_queue_saved")), 2);
    EXPECT_EQ(messages.last().color, StatusColors::warning());
    EXPECT_EQ(messages.last().durationMs, 2000);
    const QList<QueuedTransaction> waiting = queued();
    ASSERT_EQ(waiting.size(), 2);
    EXPECT_EQ(waiting[0].barkod, "8690001");
    EXPECT_EQ(waiting[0].urunIdForLog, std::optional<QString>("pA"));
    EXPECT_EQ(waiting[0].userEmail, "yonetici@firma.test"); // lower-cased
    EXPECT_EQ(waiting[1].retries, 0);
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(page.pendingBadge()->text(), "2");
    // The page is not shown in this test, so isVisible() would be false whatever the badge does.
    // isHidden() tells whether the badge itself was hidden.
    EXPECT_FALSE(page.pendingBadge()->isHidden());

    messages.clear();
    goOnline();
    // Both conditions are awaited because the count and the result message are separate effects of
    // the pass, and messages[1] is read right below.
    ASSERT_TRUE(waitUntil([&] { return controller->pendingOfflineCount == 0 && messages.size() == 2; }));
    EXPECT_EQ(messages[0].text, translate("msg_online_syncing"));
    EXPECT_EQ(messages[0].color, StatusColors::success());
    EXPECT_EQ(messages[1].text, "✓ 2 " + translate("offline_sync_done"));
    EXPECT_EQ(messages[1].color, StatusColors::success());
    EXPECT_EQ(messages[1].durationMs, 3000);
    // The details carry name, code and document of each scan. Their order shows that the pass
    // sends the queue from its oldest entry on.
    EXPECT_EQ(syncDetails(),
              (QStringList{"Ürün 8690001 (8690001) - Evrak: ALIM-1", "Ürün 8690002 (8690002) - Evrak: ALIM-1"}));
    EXPECT_EQ(quantityOf("8690001"), 1);
    // Ten seeded plus the one purchased by the replay.
    EXPECT_EQ(stockOf("urunler/pA"), 11);
    EXPECT_EQ(stockOf("urunler/pB"), 11);
    EXPECT_TRUE(page.pendingBadge()->isHidden());
    EXPECT_EQ(syncLogs(waiting[0].queueId), 1);
    // The running document's total counts the scans sent.
    ASSERT_TRUE(waitUntil([&] { return page.totalBadge()->text() == "Toplam: 2"; }));
}

TEST_F(OfflineSyncTest, AnOfflineDuplicateIsRefusedAndStaffCountOnlyTheirOwn)
{
    runProcess("type_count", "SAYIM-1");
    goOffline();
    save("DUP-1");
    // Nothing is posted while offline, so this refusal has to come from what the device itself
    // holds.
    save("DUP-1");
    EXPECT_EQ(messagesWith(translate("error_dup")), 1);
    EXPECT_EQ(messages.last().color, StatusColors::error());
    EXPECT_EQ(messages.last().durationMs, 2000);
    EXPECT_EQ(queued().size(), 1);

    // Staff: another member's queued scan of the code is not theirs.
    const UserRecord ali = member("ali@firma.test", "staff");
    // The two members have different role names. This one saves a code that the other already has
    // in the queue, so the count of duplicate messages stays at 1 until she repeats her own scan.
    const UserRecord ayse = member("ayse@firma.test", "personel");
    signInAs(ali);
    save("STAFF-1");
    signInAs(ayse);
    save("STAFF-1");
    EXPECT_EQ(messagesWith(translate("error_dup")), 1);
    save("STAFF-1");
    EXPECT_EQ(messagesWith(translate("error_dup")), 2);
    // DUP-1 once and STAFF-1 once for each of the two members. The refused repeats add nothing.
    EXPECT_EQ(queued().size(), 3);
    // The badge counts the signed-in member's scans only.
    ASSERT_TRUE(waitUntil([&] { return controller->pendingOfflineCount == 1; }));

    // With blocking off a second scan is queued.
    controller->blockDuplicates = false;
    save("STAFF-1");
    EXPECT_EQ(queued().size(), 4);
}

TEST_F(OfflineSyncTest, AnEntryWithoutCompanyReachesTheFailedStoreAtItsThirdPass)
{
    seedQueue({entry("NO-COMPANY", "")});
    // The entry has the user's address but an empty company, and it still counts as the user's
    // own. Without that the passes below would leave it alone.
    ASSERT_TRUE(waitUntil([&] { return controller->pendingOfflineCount == 1; }));
    // A refused entry stays queued with one more retry, so retries reads 1 and then 2. The
    // result's failed count stays 0 because the entry has not left the queue yet, and the user is
    // told nothing.
    for (int pass = 1; pass <= 2; ++pass) {
        const SyncResult r = sync();
        EXPECT_EQ(r.failed, 0) << pass;
        EXPECT_EQ(queued().first().retries, pass);
    }
    EXPECT_TRUE(messages.isEmpty());
    const SyncResult third = sync();
    EXPECT_EQ(third.failed, 1);
    EXPECT_TRUE(queued().isEmpty());
    const QList<QueuedTransaction> failed = *run(controller->offlineQueue->readFailedStore()).value;
    ASSERT_EQ(failed.size(), 1);
    // The third refusal moves the entry instead of counting once more: the store shows the 2
    // retries it arrived with, not 3.
    EXPECT_EQ(failed[0].retries, 2);
    EXPECT_TRUE(failed[0].failedAt.has_value());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, translate("msg_queue_failed").replace("{count}", "1"));
    EXPECT_EQ(messages[0].color, StatusColors::error());
    EXPECT_EQ(messages[0].durationMs, 6000);
    EXPECT_EQ(controller->pendingOfflineCount, 0);
    EXPECT_EQ(controller->offlineQueue->failedCount(), 1);
}

TEST_F(OfflineSyncTest, EntriesThatAreNotScansOfThisSystemAreNeverPosted)
{
    // Each entry is wrong in one respect: a code of blanks, a code containing '#', and a process
    // type the system does not have. The company is valid in all three, so it cannot be the cause
    // of a refusal.
    QueuedTransaction blank = entry("   ", admin.uid);
    QueuedTransaction pattern = entry("ABC#1", admin.uid);
    QueuedTransaction type = entry("TYPE-1", admin.uid);
    type.formSecilenIslem = "Sevkiyat";
    seedQueue({blank, pattern, type});
    for (int pass = 0; pass < 3; ++pass) sync();
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(syncLogs(), 0);
    EXPECT_EQ(controller->offlineQueue->failedCount(), 3);
    // Three entries tried in three passes give nine errors. An entry that fails does not stop the
    // pass from trying those behind it.
    EXPECT_EQ(logged("Offline queue sync error: "), 9);
}

// The points where a replay differs from an online post of the same scan:
// each row is observed on the real cloud and compared with the table.
TEST_F(OfflineSyncTest, AReplayDiffersFromAnOnlinePostWhereTheTableSays)
{
    signInAs(admin);
    // Taken as the account holds it, without changing its case: the log row at the end expects
    // this form online and the lower-cased form from a replay.
    const QString accountEmail = CloudAuth::instance().currentUser()->email;
    QStringList rows;
    // Anything but exactly one line for the code gives a text such as "(2 lines)", so the row then
    // fails with a readable count instead of first() being called on an empty list.
    const auto field = [&](const QString& code, const QString& name) {
        const QList<cloud::Document> found = lines(code);
        return found.size() == 1 ? found.first().data.value(name).toString() : QString("(%1 lines)").arg(found.size());
    };
    const auto onlinePost = [&](const QString& code, std::optional<QString> productId = std::nullopt) {
        goOnline();
        save(code, productId);
    };
    // A pass goes over the whole queue, not just this entry. The answer is right as long as no
    // other entry that could be sent is waiting, so every replay in the test above the failure row
    // has to empty the queue.
    const auto replay = [&](const QueuedTransaction& t) {
        seedQueue({t});
        const SyncResult r = sync();
        return r.synced == 1 ? QString("posted") : QString("retried");
    };
    runProcess("type_purchase", "T-1");
    // R-1 is posted twice below. With blocking on, the second post would be refused as a duplicate
    // instead of raising the quantity.
    controller->blockDuplicates = false;

    // Recorder filter: a line of another recorder is raised online; a
    // replay keeps to the queued recorder's own line.
    serverSet(harness, "islemler/other",
              {{"barkod", "R-1"},
               {"islem", "type_purchase"},
               {"evrak", "T-1"},
               {"uid", admin.uid},
               {"miktar", qint64(1)},
               {"kaydeden", "x@firma.test"}});
    serverSet(harness, "islemler/other2",
              {{"barkod", "R-2"},
               {"islem", "type_purchase"},
               {"evrak", "T-1"},
               {"uid", admin.uid},
               {"miktar", qint64(1)},
               {"kaydeden", "x@firma.test"}});
    onlinePost("R-1");
    QueuedTransaction r2 = entry("R-2", admin.uid);
    r2.aktifEvrak = "T-1";
    replay(r2);
    // Online, the seeded line goes from 1 to 2 in place. In the replay the seeded line of the
    // other recorder is left alone and a second one is made, hence 2 lines for R-2.
    rows << "recorder filter | " + QString("raises %1").arg(doc("islemler/other").value("miktar").toLongLong()) + " | "
                + QString("%1 lines").arg(lines("R-2").size());

    // Quantity message.
    messages.clear();
    // The same line is raised again, from 2 to 3, which is the number looked for in the message.
    onlinePost("R-1");
    bool onlineTold = false;
    for (const Message& m : messages) onlineTold |= m.text.contains("Miktar güncellendi: 3");
    messages.clear();
    replay(r2);
    bool replayTold = false;
    for (const Message& m : messages) replayTold |= m.text.contains("Miktar güncellendi");
    rows << QString("quantity message | %1 | %2").arg(onlineTold ? "shown" : "none", replayTold ? "shown" : "none");

    // hedefDepo of a new line.
    controller->targetWarehouseInput->setText("Depo2");
    onlinePost("H-1");
    QueuedTransaction withTarget = entry("H-2", admin.uid);
    withTarget.aktifEvrak = "T-1";
    // The two warehouse values differ so that the row can show which one wins: hedefDepo when it
    // is set (Depo9), otherwise targetDefDpo (Depo2), as in H-3.
    withTarget.targetDefDpo = "Depo2";
    withTarget.hedefDepo = "Depo9";
    replay(withTarget);
    QueuedTransaction withoutTarget = entry("H-3", admin.uid);
    withoutTarget.aktifEvrak = "T-1";
    withoutTarget.targetDefDpo = "Depo2";
    replay(withoutTarget);
    rows << "hedefDepo | " + field("H-1", "hedefDepo") + " | " + field("H-2", "hedefDepo") + ", else "
                + field("H-3", "hedefDepo");

    // The staff test for creating a product: the present role online, the
    // queued role in a replay.
    QueuedTransaction byStaff = entry("NEW-2", admin.uid);
    byStaff.aktifEvrak = "T-1";
    // The signed-in user is an admin during both posts, so just the queued role can keep NEW-2
    // from getting a product. The capital letter also shows that the role is matched regardless of
    // case here.
    byStaff.userRole = "Personel";
    onlinePost("NEW-1");
    replay(byStaff);
    // The id of an automatically created product follows from company and code, so its existence
    // can be checked without a search.
    rows << QString("product created | %1 | %2")
                .arg(exists("urunler/" + autoProductId(admin.uid, "NEW-1")) ? "yes" : "no",
                     exists("urunler/" + autoProductId(admin.uid, "NEW-2")) ? "yes" : "no");

    // The log entry.
    QString onlineUser, onlineAction;
    // The code is searched with its brackets, as the detail writes it after the name, because a
    // queued name such as "Ürün NEW-2" contains the code too.
    for (const cloud::Document& d : all("logs"))
        if (d.data.value("detay").toString().contains("(NEW-1)")) {
            onlineUser = d.data.value("kullanici").toString();
            onlineAction = d.data.value("islem").toString();
        }
    QString replayUser, replayAction;
    for (const cloud::Document& d : all("logs"))
        if (d.data.value("detay").toString().contains("(NEW-2)")) {
            replayUser = d.data.value("kullanici").toString();
            replayAction = d.data.value("islem").toString();
        }
    rows << "log | " + onlineAction + ", " + onlineUser + " | " + replayAction + ", " + replayUser;

    // tarih: the time of the scan online, the time of the replay.
    QueuedTransaction late = entry("LATE-1", admin.uid);
    late.aktifEvrak = "T-1";
    seedQueue({late});
    const QString enqueuedAt = queued().last().enqueuedAt;
    // Keeps the two stamps apart. If the replay fell on the same instant as the enqueue, the
    // greater-than below would be false and the row would read "scan".
    pumpFor(30);
    sync();
    rows << QString("tarih | scan | %1").arg(field("LATE-1", "tarih") > enqueuedAt ? "replay" : "scan");

    // A failure: shown and dropped online; counted and kept by a replay.
    const UserRecord foreign = admin;
    UserRecord wrong = admin;
    wrong.companyId = "foreignCompany";
    // The session now claims a company that the signed-in account does not belong to, so the
    // online post is expected to end in an error message and leave no line.
    session.setProfile(wrong);
    messages.clear();
    onlinePost("F-1");
    const bool shown = !messages.isEmpty() && messages.last().color == StatusColors::error();
    session.setProfile(foreign);
    QueuedTransaction refused = entry("F-2", "foreignCompany");
    refused.aktifEvrak = "T-1";
    seedQueue({refused}); // not this user's company: never replayed...
    QueuedTransaction refusedOwn = entry("F-3", admin.uid);
    refusedOwn.aktifEvrak = "T-1";
    refusedOwn.urunIdForLog = "no-such-product"; // ...this one is, and the cloud refuses it
    // The chain depends on its order: replay() has to run before queued() is read. Since C++17 the
    // object of a member call is evaluated before the arguments, so each arg() is finished before
    // the next one's value is computed. F-3 was queued last, behind F-2, so last() is the entry
    // just refused.
    rows << QString("failure | %1, %2 lines | %3, retries %4")
                .arg(shown ? "shown" : "silent")
                .arg(lines("F-1").size())
                .arg(replay(refusedOwn))
                .arg(queued().last().retries);

    // The rows are compared as one list, so a failure prints the whole table. A deliberate change
    // of behaviour needs its row changed here.
    EXPECT_EQ(rows, (QStringList{
                        "recorder filter | raises 2 | 2 lines",
                        "quantity message | shown | none",
                        "hedefDepo | Depo2 | Depo9, else Depo2",
                        "product created | yes | no",
                        "log | Barkod Okutma, " + accountEmail + " | Barkod Okutma (Çevrimdışı Sync), "
                            + accountEmail.toLower(),
                        "tarih | scan | replay",
                        "failure | shown, 0 lines | retried, retries 1",
                    }));
}

TEST_F(OfflineSyncTest, AnEntryCommittedButStillQueuedIsRemovedByTheNextPassWithoutDoubling)
{
    // Both rounds must end alike. The second removes the product after the commit, so the next
    // pass meets an entry whose product no longer exists.
    for (const bool productDeleted : {false, true}) {
        SCOPED_TRACE(productDeleted);
        const QString code = productDeleted ? "GONE-1" : "KEPT-1";
        const QString id = productDeleted ? "pGone" : "pKept";
        seedProduct(id, code, 10);
        QueuedTransaction t = entry(code, admin.uid);
        t.urunIdForLog = id;
        seedQueue({t});
        // The pass that posted it ended before its step (a crash): the
        // commit is in the cloud, the entry still queued.
        const QueuedTransaction stored = queued().last();
        // Calling the replay directly commits the scan without the queue's own bookkeeping, which
        // leaves the entry waiting. The stored copy is used, not t, because it carries the queueId
        // under which the sync log is looked up below.
        ASSERT_EQ(run(syncQueuedTransaction(stored)).value, ReplayOutcome::Posted);
        EXPECT_EQ(stockOf("urunler/" + id), 11);
        if (productDeleted) serverRemove(harness, "urunler/" + id);

        const SyncResult r = sync();
        // The entry counts as synced although nothing new is written. In the table test a missing
        // product gets an entry refused, so here the earlier commit has to be recognised even when
        // the product is gone.
        EXPECT_EQ(r.synced, 1);
        EXPECT_EQ(r.failed, 0);
        EXPECT_TRUE(queued().isEmpty());
        EXPECT_EQ(quantityOf(code), 1);
        if (productDeleted)
            EXPECT_FALSE(exists("urunler/" + id));
        else
            EXPECT_EQ(stockOf("urunler/" + id), 11);
        EXPECT_EQ(syncLogs(stored.queueId), 1);
    }
}

// Another connection holds the database's write lock: the pass's commit
// waits for it.
class HeldDatabase {
public:
    explicit HeldDatabase(const QString& file)
    {
        EXPECT_EQ(sqlite3_open(file.toUtf8().constData(), &db_), SQLITE_OK);
        // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for a first write,
        // which does not come here, and nothing would hang.
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // An ASSERT that leaves the test early still frees the lock, so the pass and the teardown are
    // not left waiting for it.
    ~HeldDatabase() { release(); }
    // May be called more than once: the tests release by hand and the destructor follows. The
    // handle is set to null after closing, which makes the second call do nothing.
    void release()
    {
        if (!db_) return;
        // Nothing was written in this transaction; the commit just ends it and hands the write
        // lock back.
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

TEST_F(OfflineSyncTest, ScansQueuedWhileAPassCommitHangsAreKeptWithoutWaiting)
{
    runProcess("type_count", "SAYIM-1");
    goOffline();
    save("FIRST");
    // The lock is taken after FIRST is queued and before the connection returns. Taken any later,
    // the commit could land before there is anything to wait for.
    HeldDatabase held(store().file());
    goOnline(); // the pass starts; its commit hangs
    ASSERT_TRUE(waitUntil([&] { return controller->offlineQueue->processing(); }));
    // processing() turns true when the pass begins, which can be before it reaches the commit.
    // This gives it time to get there.
    pumpFor(200);

    // Sends the next scans down the queue road; online they would be posted to the same locked
    // database.
    goOffline();
    messages.clear();
    QElapsedTimer took;
    took.start();
    for (const char* code : {"A", "B", "C", "PAIR", "PAIR"}) save(code);
    // Measured while the lock is still held, so a save that waited for the running pass would go
    // over the limit. The check after this one confirms that the pass had not ended meanwhile.
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_TRUE(controller->offlineQueue->processing()); // still hanging
    // Five saves: A, B, C and the first PAIR are kept, and the second PAIR is refused as a
    // duplicate even though a pass is running.
    EXPECT_EQ(messagesWith(translate("offline_queue_saved")), 4);
    EXPECT_EQ(messagesWith(translate("error_dup")), 1);

    held.release();
    ASSERT_TRUE(waitUntil([&] { return !controller->offlineQueue->processing(); }, 15000));
    EXPECT_EQ(lines("FIRST").size(), 1);
    QStringList left;
    for (const QueuedTransaction& t : queued()) left << t.barkod;
    // When the pass ends it may take out FIRST alone. Writing back the list as it was read at the
    // start would lose the four scans added since. The connection is down, so no new pass sends
    // them.
    EXPECT_EQ(left, (QStringList{"A", "B", "C", "PAIR"}));
    EXPECT_EQ(controller->pendingOfflineCount, 4);
}

TEST_F(OfflineSyncTest, ALogoutDuringAHangingCommitReturnsAtOnceAndNothingComesBack)
{
    runProcess("type_count", "SAYIM-1");
    goOffline();
    save("X-1");
    save("X-2");
    HeldDatabase held(store().file());
    goOnline();
    ASSERT_TRUE(waitUntil([&] { return controller->offlineQueue->processing(); }));
    pumpFor(200);

    QElapsedTimer took;
    took.start();
    // The limit of 3000 is part of the test: clearing must not wait for the pass, which cannot
    // finish before the lock is released further down.
    ASSERT_TRUE(run(controller->offlineQueue->clearOfflineQueue(), 3000).ok());
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_EQ(controller->pendingOfflineCount, 0);

    held.release();
    ASSERT_TRUE(waitUntil([&] { return !controller->offlineQueue->processing(); }, 15000));
    // Leaves room for a late write by the finished pass. One that put X-2 back in the queue, or
    // into the failed store, would show in the checks that follow.
    pumpFor(100);
    EXPECT_TRUE(queued().isEmpty());
    EXPECT_TRUE(run(controller->offlineQueue->readFailedStore()).value->isEmpty());
    EXPECT_EQ(controller->pendingOfflineCount, 0);
    // The entry whose commit was under way landed; the next never started.
    EXPECT_EQ(lines("X-1").size(), 1);
    EXPECT_TRUE(lines("X-2").isEmpty());
}

TEST_F(OfflineSyncTest, DisposalEndsAPassAfterItsEntrySilently)
{
    runProcess("type_count", "SAYIM-1");
    goOffline();
    for (const char* code : {"D-1", "D-2", "D-3"}) save(code);
    HeldDatabase held(store().file());
    messages.clear();
    goOnline();
    ASSERT_TRUE(waitUntil([&] { return controller->offlineQueue->processing(); }));
    pumpFor(200);
    // Called while the commit of D-1 is waiting. That entry is carried through, but D-2 must not
    // be started and the result must not be announced.
    controller->disposeController();
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !controller->offlineQueue->processing(); }, 15000));
    pumpFor(100);
    EXPECT_EQ(messagesWith(translate("msg_online_syncing")), 1);
    EXPECT_EQ(messages.size(), 1); // no result message
    EXPECT_EQ(lines("D-1").size(), 1);
    EXPECT_TRUE(lines("D-2").isEmpty());

    // The next session sends the rest, and the first only once.
    streaming = false;
    restartController();
    // D-3 is last in the queue, so its line shows that the start-up pass of the new controller has
    // gone through the others.
    ASSERT_TRUE(waitUntil([&] { return lines("D-3").size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return queued().isEmpty(); }));
    EXPECT_EQ(quantityOf("D-1"), 1);
    EXPECT_EQ(quantityOf("D-2"), 1);
    // One log for each of the three scans over both sessions, so D-1 was not replayed a second
    // time as a new scan.
    EXPECT_EQ(syncLogs(), 3);
}

TEST_F(OfflineSyncTest, AnUnreadableQueueIsKeptAsideAndLoggedWhenTheNextScanIsQueued)
{
    // The old controller is gone before the raw value is written, so the next one has to load it
    // from the store.
    controller.reset();
    // Valid JSON, but an object where the queue is a list: parsing alone does not reveal that the
    // value is unusable.
    const QString garbage = "{\"this is\": \"not a list\"}";
    ASSERT_TRUE(run(EncryptedStore::device().write("offline_transaction_queue", garbage)).ok());
    restartController();
    ASSERT_TRUE(waitUntil([&] { return controller->startupSyncDecided(); }));
    EXPECT_EQ(controller->pendingOfflineCount, 0);
    runProcess("type_count", "SAYIM-1");
    goOffline();
    save("AFTER");
    EXPECT_EQ(queued().size(), 1);
    const QJsonArray aside =
        QJsonDocument::fromJson(run(EncryptedStore::device().read("offline_transaction_queue.unreadable"))
                                    .value->value_or(QString())
                                    .toUtf8())
            .array();
    // The value set aside is a JSON list whose single element is the unreadable text, kept
    // character for character. The queue itself starts again with just AFTER in it.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(aside[0].toString(), garbage);
    EXPECT_EQ(logged("Offline queue: the value of offline_transaction_queue could not be read ("), 1);
}

// Whether the start-up pass runs: once both the queue's count and the
// connection's first answer are in, whichever comes first, and only for
// the signed-in user's entries with the connection up.
TEST_F(OfflineSyncTest, TheStartUpPassRunsOnceWhenBothTheCountAndTheFirstAnswerAreIn)
{
    // All eight combinations of the three flags. A pass is expected in the two rows where the
    // connection is up and the entry is the user's; countFirst must make no difference.
    const struct {
        bool countFirst;
        bool online;
        bool ownEntries;
        int passes;
    } cases[] = {
        {true, true, true, 1},  {false, true, true, 1},  {true, false, true, 0},  {false, false, true, 0},
        {true, true, false, 0}, {false, true, false, 0}, {true, false, false, 0}, {false, false, false, 0},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "count first " << c.countFirst << ", online " << c.online << ", own " << c.ownEntries);
        controller.reset();
        // Rounds that expect no pass leave their entry waiting, and it would be counted in the
        // next round.
        ASSERT_TRUE(run(EncryptedStore::device().remove("offline_transaction_queue")).ok());
        {
            // Seeded through a queue of its own, which is gone before the controller is made, so
            // the controller finds the entry as one left by an earlier session.
            OfflineTransactionQueue seed;
            QueuedTransaction t = entry(QString("S-%1").arg(++round), admin.uid);
            if (!c.ownEntries) t.userEmail = "baska@firma.test";
            ASSERT_TRUE(run(seed.enqueue(t)).ok());
        }
        // Set before the controller is made, so that the first answer it gets is already the one
        // of this row.
        source->set({c.online ? QStringLiteral("wifi") : QStringLiteral("none")});
        log.clear();
        replays = 0;
        if (c.countFirst) {
            restartController(false);
            ASSERT_TRUE(waitUntil([&] { return controller->queueCounted(); }));
            EXPECT_EQ(controller->pendingOfflineCount, c.ownEntries ? 1 : 0);
            pumpFor(50);
            // With the count in but no answer yet, nothing may be decided, even though the wait
            // above gave it the time.
            EXPECT_FALSE(controller->startupSyncDecided());
            followConnection();
        } else {
            // The answer is asked for first; the count waits for the start.
            makeController();
            followConnection();
            ASSERT_TRUE(waitUntil([&] { return controller->firstConnectivityAnswer().has_value(); }));
            pumpFor(50);
            EXPECT_FALSE(controller->startupSyncDecided());
            controller->startController(&session);
        }
        ASSERT_TRUE(waitUntil([&] { return controller->startupSyncDecided(); }));
        // Time for a pass to run to its end, and in the rows that expect 0, time for a wrongly
        // started one to show itself.
        pumpFor(300);
        // Another answer or count later starts nothing more.
        controller->onInitialConnectivity(true);
        pumpFor(100);
        EXPECT_EQ(logged("[OfflineSync] Başlangıç: "), c.passes);
        // Each round queues a single entry, so the number of replays equals the number of passes.
        EXPECT_EQ(replays, c.passes);
    }
}

// A cloud that cannot be reached (its folder is gone): the replay says so,
// and the pass ends without a retry counted.
TEST(OfflineReplayReach, ACloudThatCannotBeReachedEndsThePassWithoutCountingARetry)
{
    QTemporaryDir dir;
    const QString device = dir.filePath("device");
    const QString cloudFolder = dir.filePath("cloud");
    qputenv("KORVANE_DEVICE_DIR", device.toUtf8());
    UserRecord admin;
    {
        // The account has to be made while the cloud still works. The block ends this harness
        // before its folder is deleted, so that it no longer uses files in there.
        CloudHarness first(device, cloudFolder);
        ASSERT_TRUE(first.initializeDefaultApp().ok);
        admin = signUpMember(first, "yonetici@firma.test", "admin");
    }
    ASSERT_TRUE(QDir(cloudFolder).removeRecursively());
    // A plain file under the folder's name keeps the folder from being created again, so the
    // second harness cannot simply start an empty cloud.
    QFile blocker(cloudFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CloudHarness harness(device, cloudFolder);
    harness.initializeDefaultApp();
    QStringList log;
    // The optional lets the capture be ended at a chosen point. It writes into log through a
    // reference and so must not outlive it.
    std::optional<testing_support::CapturedLog> appLog(std::in_place, "korvane.app",
                                                       [&](const QString& line) { log << line; });

    OfflineTransactionQueue queue;
    // There is no controller here to tell the queue whose entries to send, so the owner is set by
    // hand and matches the address and company of both entries.
    queue.setOwner(QueueOwner{"yonetici@firma.test", admin.uid});
    for (const char* code : {"A", "B"}) {
        QueuedTransaction t;
        t.barkod = code;
        t.companyId = admin.uid;
        t.userEmail = "yonetici@firma.test";
        t.userRole = "admin";
        ASSERT_TRUE(run(queue.enqueue(t)).ok());
    }
    QList<ReplayOutcome> outcomes;
    // The entry is taken by value because the coroutine still needs it after being suspended. The
    // lambda is kept in a named variable because its captures live in it, not in the coroutine,
    // and must last until the pass is over.
    const ReplayAction replay = [&](QueuedTransaction entry) -> QCoro::Task<ReplayOutcome> {
        const ReplayOutcome outcome = co_await syncQueuedTransaction(entry);
        outcomes << outcome;
        co_return outcome;
    };
    const auto result = run(queue.processQueue(replay));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value->synced + result.value->failed, 0);
    // One outcome for two entries: the pass stops at A, since B would meet the same unreachable
    // cloud.
    EXPECT_EQ(outcomes, QList<ReplayOutcome>{ReplayOutcome::Unreachable}); // B was not tried
    const QList<QueuedTransaction> left = *run(queue.readQueue()).value;
    ASSERT_EQ(left.size(), 2);
    // A counted retry would matter: an entry is moved to the failed store at its third refusal, so
    // a few passes without a cloud would take good scans out of the queue.
    EXPECT_EQ(left[0].retries, 0);
    EXPECT_EQ(log.filter(QRegularExpression("^Offline queue sync error: .*unavailable")).size(), 1);
    appLog.reset();
    qunsetenv("KORVANE_DEVICE_DIR");
}

} // namespace
