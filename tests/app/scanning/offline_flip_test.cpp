// The connection comes and goes while a pass replays 200 queued scans and
// codes are typed into the real process screen: every scan ends up in the
// cloud exactly once, whichever road it took.

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include "cloud/document_summaries.h"
#include "scanning/process_screen.h"
#include "scanning/process_start_form.h"
#include "support/offline_fixture.h"

using namespace scan_testing;

namespace {

constexpr int kQueued = 200;
constexpr int kTyped = 36;
constexpr int kProducts = 12;
constexpr int kFlipEvery = 4; // typed scans between two changes of the connection
const QString kDocument = "FLIP-1";

QString code(int i) { return QString("869%1").arg(i % kProducts, 4, 10, QLatin1Char('0')); }

class OfflineFlipTest : public OfflineTest {};

TEST_F(OfflineFlipTest, ScansSurviveAConnectionThatComesAndGoesDuringAPass)
{
    for (int p = 0; p < kProducts; ++p) seedProduct(QString("p%1").arg(p), code(p), 1000);

    // One pass at a time, whatever asks for it.
    int replaying = 0, mostAtOnce = 0;
    controller->replayQueuedScan = [&](QueuedTransaction entry) -> QCoro::Task<ReplayOutcome> {
        mostAtOnce = std::max(mostAtOnce, ++replaying);
        const ReplayOutcome outcome = co_await syncQueuedTransaction(entry);
        --replaying;
        co_return outcome;
    };
    controller->blockDuplicates = false; // repeated codes raise their lines
    QSet<QString> queueIds;
    for (int i = 0; i < kQueued; ++i) {
        QueuedTransaction t;
        t.barkod = code(i);
        t.urunAdi = "Ürün " + code(i);
        t.urunIdForLog = QString("p%1").arg(i % kProducts);
        t.formSecilenIslem = "type_purchase";
        t.aktifEvrak = kDocument;
        t.aktifDepo = "MERKEZ";
        t.companyId = admin.uid;
        t.userEmail = "yonetici@firma.test";
        t.userRole = "admin";
        queueIds << run(controller->offlineQueue->enqueue(t)).value->queueId;
    }
    ASSERT_TRUE(waitUntil([&] { return controller->pendingOfflineCount == kQueued; }));

    ProcessScreen page(controller.get(), &session);
    page.resize(480, 800);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    controller->processType = "type_purchase";
    controller->documentNoInput->setText(kDocument);
    page.build();
    QTest::mouseClick(page.startForm()->startButton(), Qt::LeftButton);
    QLineEdit* field = page.barcodeField()->input();
    ASSERT_TRUE(waitUntil([&] { return page.showsRunningView() && field->hasFocus(); }));

    // The connection drops and returns: the return starts the pass, and
    // every later return asks for one while it runs.
    goOffline();
    goOnline();
    ASSERT_TRUE(waitUntil([&] { return controller->offlineQueue->processing(); }));
    bool online = true;
    QElapsedTimer sinceScan;
    sinceScan.start();
    for (int i = 0; i < kTyped; ++i) {
        if (i % kFlipEvery == 0) {
            online = !online;
            source->set({online ? QStringLiteral("ethernet") : QStringLiteral("none")});
        }
        ASSERT_TRUE(waitUntil([&] { return sinceScan.elapsed() >= 170; }));
        QTest::keyClicks(field, code(i * 5));
        QTest::keyClick(field, Qt::Key_Return);
        sinceScan.restart();
    }
    goOnline();
    pumpFor(500); // the last typed scans are saved
    ASSERT_TRUE(waitUntil([&] { return !controller->offlineQueue->processing(); }, 60000));
    // A scan queued after the last pass read the queue goes with the next.
    if (controller->pendingOfflineCount > 0) run(controller->syncOfflineQueue(), 30000);
    ASSERT_TRUE(waitUntil([&] { return !controller->offlineQueue->processing() && queued().isEmpty(); }, 30000));

    // Nothing lost, nothing doubled.
    const qint64 expected = kQueued + kTyped;
    qint64 lineTotal = 0;
    for (const cloud::Document& d : lines()) lineTotal += d.data.value("miktar").toLongLong();
    EXPECT_EQ(lineTotal, expected);
    qint64 stockMoved = 0;
    for (int p = 0; p < kProducts; ++p) stockMoved += stockOf(QString("urunler/p%1").arg(p)) - 1000;
    EXPECT_EQ(stockMoved, expected);
    int onlineLogs = 0, syncLogsSeen = 0;
    QSet<QString> syncedIds;
    for (const cloud::Document& d : all("logs")) {
        if (d.data.value("islem") == "Barkod Okutma") ++onlineLogs;
        if (d.data.value("islem") == "Barkod Okutma (Çevrimdışı Sync)") {
            ++syncLogsSeen;
            syncedIds << d.id.mid(QString("offline-").size());
        }
    }
    EXPECT_EQ(onlineLogs + syncLogsSeen, expected);
    EXPECT_TRUE(queueIds.subtract(syncedIds).isEmpty()); // each of the 200 once
    EXPECT_GT(onlineLogs, 0);
    EXPECT_GT(syncLogsSeen, kQueued); // some typed scans went the offline road
    const QVariantMap summary =
        doc("evraklar/" + cloud::summaries::summaryId(admin.uid, kDocument, "type_purchase", "yonetici@firma.test"));
    EXPECT_EQ(summary.value("count").toLongLong(), expected);
    EXPECT_EQ(mostAtOnce, 1);
}

} // namespace
