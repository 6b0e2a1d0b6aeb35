// Scans queued while offline and replayed when the connection returns,
// against the same scans posted online, on scan_path's company (100,000
// products, 1,000,000 lines), through the controller, the offline queue,
// the encrypted store, the channels and the local cloud.
//
//   BM_PostOnline:    1,000 scans saved online one after another, each until
//                     its batch is committed: 500 new lines, then 500 scans
//                     that raise them (after 20 saves that warm the store).
//   BM_ReplayQueued:  the same 1,000 scans saved offline (queued), then the
//                     connection returns: from its return until the pass
//                     has replayed all of them, each in its own batch and
//                     its own store step.
//   BM_Enqueue/N:     one offline save (the duplicate test and the append,
//                     one store step) with N scans already queued: median
//                     and 99th percentile of 200 saves.
//
// Counters: total seconds, milliseconds per scan (median and 99th
// percentile where each scan is timed). The data lives in
// $KORVANE_BENCH_DIR (by default /tmp/korvane_scan_bench, or
// /tmp/korvane_scan_bench_<lines> for another $KORVANE_BENCH_LINES), shared
// with scan_path.

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUuid>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/core/encrypted_store.h"
#include "app/scanning/transaction_poster.h"
#include "app/session/inventory_controller.h"
#include "app/session/provided_models.h"
#include "app/session/session_model.h"
#include "plugins/connectivity_plugin.h"
#include "scan_data.h"
#include "support/manual_connectivity_source.h"

namespace {

using namespace scan_data;
using Clock = std::chrono::steady_clock;

constexpr int kScans = 1000;
constexpr int kDistinct = 500; // new lines; the second half raises them
constexpr int kTimedEnqueues = 200;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The administrator's controller, started with the session, following a
// connection the bench switches.
class OfflineDesk {
public:
    OfflineDesk()
    {
        BenchCloud& cloud = cloudInstance();
        connectivity =
            std::make_unique<PluginRegistrar>("connectivity", &cloud.harness->messengers().hostEnd(), nullptr, nullptr);
        auto owned = std::make_unique<testing_support::ManualConnectivitySource>(QStringList{"ethernet"});
        source = owned.get();
        registerConnectivityPluginWithSource(connectivity.get(), std::move(owned));

        UserRecord profile;
        profile.uid = kCompany;
        profile.email = kEmail;
        profile.role = "admin";
        profile.companyId = kCompany;
        session.setProfile(profile);
        provideSessionModel(&context, &session);

        controller = std::make_unique<InventoryController>();
        controller->replayQueuedScan = [](QueuedTransaction entry) { return syncQueuedTransaction(std::move(entry)); };
        controller->onMessage = [this](const QString& text, std::optional<QColor>, int) { lastMessage = text; };
        controller->startController(&session);
        controller->currentUser = AuthUser{kCompany, kEmail};
        controller->startConnectivitySync([] {});
        if (!waitFor([&] { return controller->startupSyncDecided(); }, 60000)) qFatal("the controller did not start");
        if (!run(controller->offlineQueue->clearOfflineQueue())) qFatal("the queue could not be cleared");
    }

    void setOnline(bool online)
    {
        source->set({online ? QStringLiteral("ethernet") : QStringLiteral("none")});
        if (!waitFor([&] { return controller->isOnline() == online; }, 10000)) qFatal("the connection did not change");
    }

    // Saves one scan of product p as the scan road would, until it is
    // posted or stored.
    void save(int p)
    {
        bool done = false;
        [](InventoryController* c, QWidget* w, QString code, QString name, QString id,
           bool* finished) -> QCoro::Task<void> {
            co_await saveScannedTransaction(c, w, code, name, id);
            *finished = true;
        }(controller.get(), &context, productCode(p), QStringLiteral("Ürün %1").arg(p), "p" + QString::number(p),
                           &done);
        if (!waitFor([&] { return done; })) qFatal("a save did not end");
    }

    void startDocument(const QString& prefix)
    {
        controller->processType = "type_purchase";
        controller->activeWarehouse = "MERKEZ";
        controller->activeDocument = prefix + QString::number(QDateTime::currentMSecsSinceEpoch());
        controller->showStartForm = false;
    }

    template <typename T> static bool run(QCoro::Task<T> task)
    {
        bool done = false;
        [](QCoro::Task<T> t, bool* finished) -> QCoro::Task<void> {
            co_await std::move(t);
            *finished = true;
        }(std::move(task), &done);
        return waitFor([&] { return done; });
    }

    std::unique_ptr<PluginRegistrar> connectivity;
    testing_support::ManualConnectivitySource* source = nullptr;
    SessionModel session;
    QWidget context;
    std::unique_ptr<InventoryController> controller;
    QString lastMessage;
};

std::unique_ptr<OfflineDesk> theDesk;

OfflineDesk& desk()
{
    if (!theDesk) theDesk = std::make_unique<OfflineDesk>();
    return *theDesk;
}

// Product k of the run: 500 products spread over the catalogue, twice.
int productOf(int k) { return int((qint64(k % kDistinct) * 7919 + 101) % kProducts); }

void BM_PostOnline(benchmark::State& state)
{
    OfflineDesk& d = desk();
    d.controller->blockDuplicates = false;
    // The first writes of a run open what the later ones find open.
    d.setOnline(true);
    d.startDocument("WARMUP-");
    for (int k = 0; k < 20; ++k) d.save(productOf(kScans + k));
    std::vector<double> ms;
    double seconds = 0;
    for (auto _ : state) {
        d.startDocument("ONLINE-");
        const int before = d.controller->documentTotal;
        ms.clear();
        const auto t0 = Clock::now();
        for (int k = 0; k < kScans; ++k) {
            const auto s0 = Clock::now();
            d.save(productOf(k));
            ms.push_back(msSince(s0));
        }
        seconds = msSince(t0) / 1000;
        if (d.controller->documentTotal - before != kScans) qFatal("not every online scan was posted");
    }
    const bench::Percentiles p = bench::percentiles(ms);
    state.counters["total_s"] = seconds;
    state.counters["per_scan_ms"] = seconds * 1000 / kScans;
    state.counters["median_ms"] = p.median;
    state.counters["p99_ms"] = p.p99;
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_PostOnline)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReplayQueued(benchmark::State& state)
{
    OfflineDesk& d = desk();
    d.controller->blockDuplicates = false;
    double seconds = 0, queueing = 0;
    for (auto _ : state) {
        d.setOnline(false);
        d.startDocument("OFFLINE-");
        const auto q0 = Clock::now();
        for (int k = 0; k < kScans; ++k) d.save(productOf(k));
        queueing = msSince(q0) / 1000;
        if (d.controller->offlineQueue->pendingCount() != kScans) qFatal("not every offline scan was queued");

        d.lastMessage.clear();
        const QString done = QStringLiteral("✓ %1 ").arg(kScans);
        const auto t0 = Clock::now();
        d.source->set({QStringLiteral("ethernet")}); // the connection returns: the pass starts
        if (!waitFor([&] { return d.lastMessage.startsWith(done); }, 600000)) qFatal("the pass did not end");
        seconds = msSince(t0) / 1000;
        if (d.controller->offlineQueue->pendingCount() != 0) qFatal("scans were left in the queue");
    }
    state.counters["total_s"] = seconds;
    state.counters["per_scan_ms"] = seconds * 1000 / kScans;
    state.counters["queueing_s"] = queueing;
}
BENCHMARK(BM_ReplayQueued)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Enqueue(benchmark::State& state)
{
    OfflineDesk& d = desk();
    const int queuedBefore = int(state.range(0));
    d.controller->blockDuplicates = true; // the duplicate test reads the whole queue
    std::vector<double> ms;
    for (auto _ : state) {
        d.setOnline(false);
        d.startDocument("QUEUE-");
        // The queue as earlier offline scans of this user left it.
        QJsonArray entries;
        for (int i = 0; i < queuedBefore; ++i) {
            QueuedTransaction t;
            t.barkod = productCode(i);
            t.urunAdi = QStringLiteral("Ürün %1").arg(i);
            t.urunIdForLog = "p" + QString::number(i);
            t.formSecilenIslem = "type_purchase";
            t.aktifEvrak = "EARLIER";
            t.aktifDepo = "MERKEZ";
            t.companyId = kCompany;
            t.userEmail = kEmail;
            t.userRole = "admin";
            t.queueId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            t.enqueuedAt = "2026-01-01T10:00:00.000";
            entries.append(t.toJson());
        }
        if (!OfflineDesk::run(EncryptedStore::device().write(
                OfflineTransactionQueue::kQueueKey,
                QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact)))))
            qFatal("the queue could not be written");
        OfflineDesk::run(d.controller->offlineQueue->refreshQueueCounts());
        ms.clear();
        for (int k = 0; k < kTimedEnqueues; ++k) {
            const auto s0 = Clock::now();
            d.save(productOf(k));
            ms.push_back(msSince(s0));
        }
        if (d.controller->offlineQueue->pendingCount() != queuedBefore + kTimedEnqueues) qFatal("scans were lost");
        OfflineDesk::run(d.controller->offlineQueue->clearOfflineQueue());
    }
    const bench::Percentiles p = bench::percentiles(ms);
    state.counters["median_ms"] = p.median;
    state.counters["p99_ms"] = p.p99;
}
BENCHMARK(BM_Enqueue)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return bench::runOffscreen(argc, argv, [] {
        theDesk.reset();
        benchCloud().reset();
    });
}
