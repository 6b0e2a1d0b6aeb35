/*
 * Checks that live query listeners, which are sent changes, end up with the same documents as a
 * full read. Each test writes products owned by the signed-up admin, pumps the event loop until
 * the snapshot callbacks have run, and compares what they stored with a fresh read or with values
 * computed from the document number. The first test mixes random writes, the second covers a first
 * snapshot too large for one part, and the third watches how often a large list is copied.
 */
#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>

#include "app/core/cloud_database.h"
#include "support/company_fixture.h"
#include "support/held_pool.h"

using namespace testing_support;

namespace {

// A live query's documents, rebuilt on the app side from each event's
// changes, must always equal what a fresh read of the query gives.
class QueryListenerEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the default app is initialised. The harness is a member, so its device folder
        // is already chosen when SetUp runs.
        qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
        ASSERT_TRUE(harness.initializeDefaultApp().ok);
        admin = signUpMember(harness, "yonetici@firma.test", "admin");
    }

    // Gives one "id=kod/stok" text per document in list order, for example "p00042=p00042/17".
    // Comparing two results therefore checks membership, order and both fields at once, and a
    // failure prints readably.
    static QStringList describe(const QList<DocumentSnapshot>& docs)
    {
        QStringList out;
        for (const DocumentSnapshot& d : docs)
            out << d.id + "=" + d.data.value("kod").toString() + "/"
                       + QString::number(d.data.value("stok").toLongLong());
        return out;
    }

    CloudHarness harness;
    UserRecord admin;
};

TEST_F(QueryListenerEvents, EveryEventGivesTheQuerysCurrentDocuments)
{
    const CloudDatabase db = CloudDatabase::instance();
    const Query unordered = db.collection("urunler").where("uid", "==", admin.uid);
    // Sorting by stok and cutting at seven makes this the harder query: one stock change can
    // reorder the list, push a document out or bring in one that was outside the limit.
    const Query ordered = unordered.orderBy("stok", true).limit(7);
    struct Follow {
        QList<DocumentSnapshot> docs;
        int events = 0;
    } all, top;
    // The callback replaces the stored list with each event's full docs, so all.docs is the latest
    // state and needs no merging here.
    ListenerRegistration a = unordered.snapshots([&](const QuerySnapshot& s) {
        all.docs = s.docs;
        ++all.events;
    });
    ListenerRegistration b = ordered.snapshots([&](const QuerySnapshot& s) {
        top.docs = s.docs;
        ++top.events;
    });
    // Each listener must have had exactly its first event before the writes begin, so later events
    // come from the steps below.
    ASSERT_TRUE(waitUntil([&] { return all.events == 1 && top.events == 1; }));

    // The fixed seed repeats the same sequence of actions on every run, so a failing step number
    // can be reproduced.
    QRandomGenerator random(20261217);
    QStringList ids;
    for (int step = 0; step < 120; ++step) {
        // Below five products the step always adds one. A removal thus starts from at least five
        // and leaves at least four, and the random picks from ids never meet an empty list.
        const int action = ids.size() < 5 ? 0 : int(random.bounded(4));
        if (action == 0) { // a new product, somewhere in the id order
            // Padding to five digits makes text order equal number order: 42 gives "p00042", which
            // sorts before "p00100". Random numbers put new documents in the middle of the result
            // as well as at its ends.
            const QString id = QString("p%1").arg(random.bounded(100000), 5, 10, QLatin1Char('0'));
            // A number drawn twice would overwrite an existing product, so the step is skipped,
            // along with its comparison.
            if (ids.contains(id)) continue;
            ids << id;
            ASSERT_TRUE(run(db.collection("urunler").doc(id).set(
                                {{"kod", id}, {"uid", admin.uid}, {"stok", qint64(random.bounded(50))}}))
                            .ok());
        } else if (action == 1) { // removed
            const QString id = ids.takeAt(int(random.bounded(qsizetype(ids.size()))));
            ASSERT_TRUE(run(db.collection("urunler").doc(id).remove()).ok());
        } else if (action == 2) { // stock moves: the order of the second query changes
            const QString id = ids.at(int(random.bounded(qsizetype(ids.size()))));
            // bounded(21) gives 0 to 20, so the stock moves by -10 to +10. It can fall below zero,
            // and a move of 0 is possible.
            ASSERT_TRUE(run(db.collection("urunler").doc(id).update(
                                {{"stok", FieldValue::increment(qint64(random.bounded(21)) - 10)}}))
                            .ok());
        } else { // several at once, in one batch
            WriteBatch batch = db.batch();
            for (int k = 0; k < 3; ++k) {
                // The same id can be drawn more than once, so a batch may carry several increments
                // for one document.
                const QString id = ids.at(int(random.bounded(qsizetype(ids.size()))));
                batch.update(db.collection("urunler").doc(id),
                             {{"stok", FieldValue::increment(qint64(random.bounded(9)) - 4)}});
            }
            // The step number makes the id unique, and the "q" places it after every "p" id in the
            // id order.
            const QString fresh = QString("q%1").arg(step);
            ids << fresh;
            batch.set(db.collection("urunler").doc(fresh), {{"kod", fresh}, {"uid", admin.uid}, {"stok", qint64(25)}});
            ASSERT_TRUE(run(batch.commit()).ok());
        }
        // The read is answered after the write: the listeners must come to it.
        const auto wantAll = run(unordered.get());
        const auto wantTop = run(ordered.get());
        ASSERT_TRUE(wantAll.ok() && wantTop.ok());
        // Only the latest lists are compared, so events on the way to the final state do no harm.
        // Settling after each write ties a difference to the step that caused it.
        ASSERT_TRUE(waitUntil([&] {
            return describe(all.docs) == describe(wantAll.value->docs)
                   && describe(top.docs) == describe(wantTop.value->docs);
        })) << "step "
            << step << "\n"
            << describe(top.docs).join(" ").toStdString() << "\n"
            << describe(wantTop.value->docs).join(" ").toStdString();
    }
    // At most 120 writes follow the first event. Repeated ids are skipped and an increment of 0
    // may change nothing, so the bound leaves some room below that.
    EXPECT_GT(all.events, 100);
}

TEST_F(QueryListenerEvents, ALargeFirstSnapshotArrivesWholeOnce)
{
    // More documents than one part of a first event carries: whole parts
    // only (the last one empty), then many parts (encoded side by side) and
    // a rest.
    const CloudDatabase db = CloudDatabase::instance();
    // Writes batches of 500, so the distance from start to end has to be a multiple of 500: 0 to
    // 4000 takes 8 batches and 4000 to 12500 takes 17. The stock equals the document number, which
    // lets a position be checked against its data.
    const auto write = [&](int from, int to) {
        for (; from < to; from += 500) {
            WriteBatch batch = db.batch();
            for (int i = from; i < from + 500; ++i) {
                const QString id = QString("p%1").arg(i, 5, 10, QLatin1Char('0'));
                batch.set(db.collection("urunler").doc(id), {{"kod", id}, {"uid", admin.uid}, {"stok", qint64(i)}});
            }
            ASSERT_TRUE(run(batch.commit()).ok());
        }
    };
    QList<QuerySnapshot> snaps;
    ListenerRegistration r;
    for (const int count : {4000, 12500}) {
        SCOPED_TRACE(count);
        // The second round adds to the documents of the first, so the collection then holds 12500
        // in all.
        write(count == 4000 ? 0 : 4000, count);
        // The first round's listener is still registered while the second round writes, so the
        // events it collected are dropped here.
        snaps.clear();
        r = db.collection("urunler").where("uid", "==", admin.uid).snapshots([&](const QuerySnapshot& s) {
            snaps.append(s);
        });
        ASSERT_TRUE(waitUntil([&] { return !snaps.isEmpty(); }));
        // Leaves time for a second event to show up, should the first snapshot arrive in pieces.
        pumpFor(50);
        ASSERT_EQ(snaps.size(), 1);
        const QuerySnapshot& first = snaps.first();
        ASSERT_EQ(first.docs.size(), count);
        ASSERT_EQ(first.docChanges.size(), count);
        for (int i = 0; i < count; ++i) // the parts came in their order
            ASSERT_EQ(first.docs.at(i).id, QString("p%1").arg(i, 5, 10, QLatin1Char('0')));
        // The full check of fields and changes is made at both ends and on either side of index
        // 2000, where parts joined wrongly would show.
        for (int i : {0, 1999, 2000, count - 1}) {
            EXPECT_EQ(first.docs.at(i).id, QString("p%1").arg(i, 5, 10, QLatin1Char('0')));
            EXPECT_EQ(first.docs.at(i).data.value("stok").toLongLong(), i);
            EXPECT_EQ(first.docChanges.at(i).type, DocumentChange::Type::Added);
            EXPECT_EQ(first.docChanges.at(i).newIndex, i);
            EXPECT_EQ(first.docChanges.at(i).doc.id, first.docs.at(i).id);
        }
    }

    // No write above stores -1, so this value can only come from the update. The query has no
    // stock order, so the document stays at index 2500, and a single change must arrive in place
    // of a whole new result.
    ASSERT_TRUE(run(db.collection("urunler").doc("p02500").update({{"stok", qint64(-1)}})).ok());
    ASSERT_TRUE(waitUntil([&] { return snaps.size() == 2; }));
    EXPECT_EQ(snaps.last().docs.size(), 12500);
    ASSERT_EQ(snaps.last().docChanges.size(), 1);
    EXPECT_EQ(snaps.last().docChanges.first().newIndex, 2500);
    EXPECT_EQ(snaps.last().docs.at(2500).data.value("stok").toLongLong(), -1);
}

TEST_F(QueryListenerEvents, ALargeResultIsBroughtUpToDateWithoutACopyPerChange)
{
    // The stream keeps two lists of a large result and brings the one the UI
    // let go of up to date. The UI's hold goes when its callback returns,
    // however busy the pool that frees large snapshots is: here every pool
    // thread is taken while the changes come.
    const CloudDatabase db = CloudDatabase::instance();
    for (int from = 0; from < 1500; from += 500) {
        WriteBatch batch = db.batch();
        for (int i = from; i < from + 500; ++i) {
            const QString id = QString("p%1").arg(i, 5, 10, QLatin1Char('0'));
            batch.set(db.collection("urunler").doc(id), {{"kod", id}, {"uid", admin.uid}, {"stok", qint64(0)}});
        }
        ASSERT_TRUE(run(batch.commit()).ok());
    }
    // Keeps the list's address, not the snapshot: a stored QuerySnapshot would share the list and
    // so hold on to it. The address is only compared, never read through.
    struct Seen {
        const void* list;
        qsizetype size;
        qint64 changedStock;
    };
    QList<Seen> seen;
    ListenerRegistration r =
        db.collection("urunler").where("uid", "==", admin.uid).snapshots([&](const QuerySnapshot& s) {
            seen.append({s.docs.constData(), s.docs.size(), s.docs.value(700).data.value("stok").toLongLong()});
        });
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    // Lets work left over from the first snapshot finish before the pool's threads are taken.
    pumpFor(100);

    HeldPool held;
    ASSERT_TRUE(held.held());
    for (int k = 1; k <= 8; ++k) {
        ASSERT_TRUE(run(db.collection("urunler").doc("p00700").update({{"stok", qint64(k)}})).ok());
        // Waiting for each event before the next update gives one event per change, so seen[k]
        // belongs to stock value k.
        ASSERT_TRUE(waitUntil([&] { return seen.size() == k + 1; }));
    }
    held.release();

    QSet<const void*> lists;
    // Starts at 1 because seen[0] is the first snapshot, which comes before the changes.
    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(seen[k].size, 1500);
        EXPECT_EQ(seen[k].changedStock, k);
        lists.insert(seen[k].list);
    }
    // Two lists used in turn give at most two addresses over the eight changes.
    EXPECT_LE(lists.size(), 2) << "a list copied for most changes";
}

} // namespace
