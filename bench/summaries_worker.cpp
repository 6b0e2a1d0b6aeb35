// The `evraklar` summaries kept by the jobs worker on a hosted project (the
// document database's emulator on loopback, inside a private network
// namespace like the hosted tests), as the administrator waits for them:
//
// - lag: a burst of scans from four devices at once; for each scan, from the
//   start of its commit to a summary listener's snapshot whose count includes
//   it (the listener's own delivery is part of the figure, as it is on the
//   administrator's screen);
// - catch-up: the worker stopped while scans go on at a steady rate, then
//   started again; from its start to every summary being exact.
//
//   bench/summaries_worker [--benchmark_filter=...]
//   KORVANE_BENCH_BURST (1000), KORVANE_BENCH_STOP_SECONDS (600),
//   KORVANE_BENCH_STOP_RATE (scans a second during the stop, 5)
#include <QApplication>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "bench_support.h"
#include "cloud/document_summaries.h"
#include "hosted/firestore_client.h"
#include "hosted/jobs_worker.h"
#include "support/hosted_peers.h"

namespace {

using Clock = std::chrono::steady_clock;
using cloud::Write;
using cloud::WriteKind;

constexpr int kDevices = 4;
constexpr int kDocumentsPerDevice = 3;

std::shared_ptr<hosted::FirestoreClient> ownerClient()
{
    return std::make_shared<hosted::FirestoreClient>(testing_support::HostedPeers::instance().options(false),
                                                     hosted::FirestoreClient::ownerToken());
}

// A jobs worker of this process, on a thread of its own.
class WorkerThread {
public:
    explicit WorkerThread(const QString& outbox)
        : worker_(ownerClient(), hosted::WorkerSettings{QStringLiteral("bench"), 20000, outbox}),
          thread_([this] { worker_.run(); })
    {}
    ~WorkerThread()
    {
        worker_.stop();
        thread_.join();
    }

private:
    hosted::JobsWorker worker_;
    std::thread thread_;
};

QString documentOf(int device, int scan)
{
    return QStringLiteral("EVR-%1-%2").arg(device).arg(scan % kDocumentsPerDevice);
}
QString summaryOf(const QString& document)
{
    return cloud::summaries::summaryId(QStringLiteral("c1"), document, QStringLiteral("Sayım"),
                                       QStringLiteral("bench@example.com"));
}

// One scan: a line of its own in the device's document.
void scan(hosted::FirestoreClient& client, const QString& document, int n)
{
    client.commit({Write{WriteKind::Create,
                         QStringLiteral("islemler/") + cloud::DocumentStore::newDocumentId(),
                         {{"uid", "c1"},
                          {"evrak", document},
                          {"islem", "Sayım"},
                          {"kaydeden", "bench@example.com"},
                          {"barkod", QString::number(8690000000 + n)},
                          {"miktar", 1},
                          {"tarih", "2026-12-17T10:00:00"}},
                         false}});
}

// The count of every summary as a listener sees it, with the time each
// count was first seen.
class SummaryWatch {
public:
    explicit SummaryWatch(hosted::FirestoreClient& client) : client_(client)
    {
        cloud::Query q;
        q.collection = cloud::summaries::kSummaries;
        id_ = client_.listenQuery(q, [this](const cloud::QuerySnapshot* s, const cloud::StoreError*) {
            if (!s) return;
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            for (const cloud::Document& d : s->docs) {
                auto& seen = seen_[d.id];
                const qint64 count = d.data.value("count").toLongLong();
                while (qint64(seen.size()) < count) seen.push_back(now);
            }
            changed_.notify_all();
        });
    }
    ~SummaryWatch() { client_.removeListener(id_); }

    // Waits until every summary has reached its count; false on time-out.
    bool waitFor(const std::map<QString, qint64>& counts, std::chrono::seconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& [id, n] : counts)
                if (qint64(seen_[id].size()) < n) return false;
            return true;
        });
    }
    Clock::time_point seenAt(const QString& id, qint64 count)
    {
        std::lock_guard lock(mutex_);
        return seen_[id][size_t(count - 1)];
    }

private:
    hosted::FirestoreClient& client_;
    cloud::ListenerId id_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<QString, std::vector<Clock::time_point>> seen_;
};

bool peersReady(benchmark::State& state)
{
    QString why;
    if (!testing_support::HostedPeers::instance().documentsAvailable(&why)) {
        state.SkipWithError(testing_support::skipLine(why).toStdString().c_str());
        return false;
    }
    testing_support::HostedPeers::instance().resetDocuments();
    return true;
}

void BM_SummaryLagAfterBurst(benchmark::State& state)
{
    if (!peersReady(state)) return;
    const int burst = bench::sizeFrom("KORVANE_BENCH_BURST", 1000);
    QTemporaryDir dir;
    auto watcher = ownerClient();
    SummaryWatch watch(*watcher);
    WorkerThread worker(dir.filePath("outbox"));
    // The worker is following before the burst starts.
    {
        auto client = ownerClient();
        scan(*client, QStringLiteral("warm-up"), 0);
        if (!watch.waitFor({{summaryOf(QStringLiteral("warm-up")), 1}}, std::chrono::seconds(60))) {
            state.SkipWithError("the worker did not start following");
            return;
        }
    }
    for (auto _ : state) {
        // Per device: the start of each scan's commit, in order per document.
        std::vector<std::map<QString, std::vector<Clock::time_point>>> started(kDevices);
        std::vector<std::thread> devices;
        const auto burstStart = Clock::now();
        for (int d = 0; d < kDevices; ++d) {
            devices.emplace_back([&, d] {
                auto client = ownerClient();
                for (int i = d; i < burst; i += kDevices) {
                    const QString document = documentOf(d, i / kDevices);
                    started[size_t(d)][document].push_back(Clock::now());
                    scan(*client, document, i);
                }
            });
        }
        for (auto& t : devices) t.join();
        const double burstSeconds = std::chrono::duration<double>(Clock::now() - burstStart).count();
        std::map<QString, qint64> counts;
        for (const auto& device : started)
            for (const auto& [document, times] : device) counts[summaryOf(document)] = qint64(times.size());
        if (!watch.waitFor(counts, std::chrono::seconds(300))) {
            state.SkipWithError("the summaries did not reach the burst's counts");
            return;
        }
        std::vector<double> lagMs;
        for (const auto& device : started)
            for (const auto& [document, times] : device)
                for (size_t n = 0; n < times.size(); ++n)
                    lagMs.push_back(std::chrono::duration<double, std::milli>(
                                        watch.seenAt(summaryOf(document), qint64(n + 1)) - times[n])
                                        .count());
        const bench::Percentiles p = bench::percentiles(lagMs);
        state.counters["scans"] = double(lagMs.size());
        state.counters["burst_s"] = burstSeconds;
        state.counters["lag_median_ms"] = p.median;
        state.counters["lag_p99_ms"] = p.p99;
        state.counters["lag_max_ms"] = *std::max_element(lagMs.begin(), lagMs.end());
    }
}

void BM_CatchUpAfterStop(benchmark::State& state)
{
    if (!peersReady(state)) return;
    const int stopSeconds = bench::sizeFrom("KORVANE_BENCH_STOP_SECONDS", 600);
    const int rate = bench::sizeFrom("KORVANE_BENCH_STOP_RATE", 5);
    QTemporaryDir dir;
    auto watcher = ownerClient();
    SummaryWatch watch(*watcher);
    std::map<QString, qint64> counts;
    auto client = ownerClient();
    {
        // Caught up before it stops.
        WorkerThread worker(dir.filePath("outbox"));
        scan(*client, documentOf(0, 0), 0);
        counts[summaryOf(documentOf(0, 0))] = 1;
        if (!watch.waitFor(counts, std::chrono::seconds(60))) {
            state.SkipWithError("the worker did not start following");
            return;
        }
    }
    for (auto _ : state) {
        // Scans go on at a steady rate while no worker runs.
        const auto stopStart = Clock::now();
        const auto stopEnd = stopStart + std::chrono::seconds(stopSeconds);
        int n = 1;
        for (auto next = stopStart; next < stopEnd; next += std::chrono::milliseconds(1000 / rate), ++n) {
            std::this_thread::sleep_until(next);
            const QString document = documentOf(n % kDevices, n);
            scan(*client, document, n);
            ++counts[summaryOf(document)];
        }
        std::this_thread::sleep_until(stopEnd);
        const auto start = Clock::now();
        WorkerThread worker(dir.filePath("outbox"));
        if (!watch.waitFor(counts, std::chrono::seconds(600))) {
            state.SkipWithError("the worker did not catch up");
            return;
        }
        Clock::time_point last = start;
        for (const auto& [id, count] : counts) last = std::max(last, watch.seenAt(id, count));
        state.counters["stopped_s"] = stopSeconds;
        state.counters["scans_while_stopped"] = n - 1;
        state.counters["catch_up_s"] = std::chrono::duration<double>(last - start).count();
    }
}

BENCHMARK(BM_SummaryLagAfterBurst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CatchUpAfterStop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return bench::runWithHostedPeers(argc, argv); }
