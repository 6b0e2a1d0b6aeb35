// The offline queue of a device, driven until it is killed: in "enqueue"
// mode it queues scans one after another and prints "queued <queueId>"
// once each is stored; in "replay" mode it runs passes through the real
// replay into the local cloud, printing "posting <queueId>" and
// "posted <queueId>" around each entry, and exits 0 once nothing of its
// user is left. The folders are those of an earlier run that signed the
// user in.
//
// Usage: offline_replayer <device folder> <cloud folder> <e-mail> <company id> enqueue <seed>
//        offline_replayer <device folder> <cloud folder> <e-mail> <company id> replay

#include <QCoreApplication>
#include <QRandomGenerator>
#include <cstdio>

#include "app/scanning/transaction_poster.h"
#include "app/session/offline_queue.h"
#include "support/cloud_harness.h"

namespace {

void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

QCoro::Task<void> enqueueForever(OfflineTransactionQueue* queue, QueueOwner owner, quint32 seed)
{
    QRandomGenerator rng(seed);
    for (int i = 0;; ++i) {
        QueuedTransaction t;
        // Known products raise lines; new codes make theirs.
        const bool known = rng.bounded(2) == 0;
        const int product = int(rng.bounded(4));
        t.barkod = known ? QStringLiteral("KNOWN-%1").arg(product) : QStringLiteral("NEW-%1-%2").arg(seed).arg(i);
        t.urunAdi = QStringLiteral("Ürün ") + t.barkod;
        if (known) t.urunIdForLog = QStringLiteral("known%1").arg(product);
        t.formSecilenIslem = rng.bounded(3) == 0 ? QStringLiteral("type_shipment") : QStringLiteral("type_purchase");
        t.aktifEvrak = QStringLiteral("CRASH-%1").arg(rng.bounded(3));
        t.aktifDepo = QStringLiteral("MERKEZ");
        t.companyId = owner.companyId;
        t.userEmail = owner.email;
        t.userRole = QStringLiteral("admin");
        const OfflineTransactionQueue::Enqueued done = co_await queue->enqueue(t);
        say(QStringLiteral("queued ") + done.queueId);
    }
}

QCoro::Task<void> replayAll(OfflineTransactionQueue* queue)
{
    const ReplayAction replay = [](QueuedTransaction entry) -> QCoro::Task<ReplayOutcome> {
        say(QStringLiteral("posting ") + entry.queueId);
        const ReplayOutcome outcome = co_await syncQueuedTransaction(entry);
        say(QStringLiteral("posted %1 %2").arg(entry.queueId).arg(int(outcome)));
        co_return outcome;
    };
    for (;;) {
        co_await queue->processQueue(replay);
        co_await queue->refreshQueueCounts();
        if (queue->pendingCount() == 0) break;
    }
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fprintf(stderr, "usage: offline_replayer <device> <cloud> <e-mail> <company> enqueue <seed> | replay\n");
        return 2;
    }
    qputenv("KORVANE_DEVICE_DIR", args[1].toLocal8Bit());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the key file, never a keyring
    testing_support::CloudHarness harness(args[1], args[2]);
    if (!harness.initializeDefaultApp().ok) return 1;
    OfflineTransactionQueue queue;
    const QueueOwner owner{args[3], args[4]};
    queue.setOwner(owner);
    if (args[5] == QLatin1String("enqueue") && args.size() > 6)
        enqueueForever(&queue, owner, args[6].toUInt());
    else if (args[5] == QLatin1String("replay"))
        replayAll(&queue);
    else
        return 2;
    return app.exec();
}
