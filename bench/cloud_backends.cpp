// The document database calls of the scan path on both back ends, side by
// side: the embedded local cloud and the hosted database's emulator on
// loopback (inside a private network namespace, like the hosted tests).
// Each figure is the time the caller waits; the hosted client also counts
// its round trips.
//
//   bench/cloud_backends [--benchmark_filter=...]
//
// Argument 0: local, 1: hosted. Without the emulator the hosted runs are
// skipped with the reason.
#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "bench_support.h"
#include "cloud/local_cloud.h"
#include "cloud/store_fixture.h"
#include "hosted/conformance/backend_fixture.h"
#include "hosted/firestore_client.h"
#include "plugins/document_backend.h"
#include "support/hosted_peers.h"
#include "support/private_network.h"

namespace {

using cloud::Write;
using cloud::WriteKind;

// Calls timed in one run; BM_ListenerFreshness makes a quarter of them.
constexpr int kCalls = 200;
constexpr int kProducts = 500;

QTemporaryDir* localDir = nullptr;
std::shared_ptr<cloud::LocalCloud> localCloud;
std::shared_ptr<hosted::FirestoreClient> hostedClient;

// The back end of a run, filled with kProducts products of one company;
// null (and the run skipped) when it cannot run here.
DocumentBackend* backend(benchmark::State& state)
{
    // Each back end is made and filled on first use and then shared by the later benchmarks, so
    // what one writes the next one finds. The callers get a plain pointer and must not delete it.
    static std::unique_ptr<DocumentBackend> local, hostedBackend;
    auto fill = [](DocumentBackend& db) {
        QList<Write> writes;
        for (int i = 0; i < kProducts; ++i)
            writes.append(Write{WriteKind::Set,
                                QStringLiteral("urunler/p%1").arg(i),
                                {{"uid", "c1"}, {"kod", QString::number(i)}, {"stok", 0}},
                                false});
        // One commit stores all the products, p0 to p499, each with a stock of 0.
        db.commit(writes, cloud::Actor::server());
    };
    if (state.range(0) == 0) {
        if (!local) {
            localDir = new QTemporaryDir;
            localCloud = cloud::LocalCloud::open(localDir->path());
            local = makeLocalDocumentBackend(localCloud);
            fill(*local);
        }
        return local.get();
    }
    QString why;
    // Asked only on the hosted path, so the local runs do not depend on the emulator.
    if (!testing_support::HostedPeers::instance().documentsAvailable(&why)) {
        state.SkipWithError(testing_support::skipLine(why).toStdString().c_str());
        return nullptr;
    }
    if (!hostedBackend) {
        hostedClient = std::make_shared<hosted::FirestoreClient>(
            testing_support::HostedPeers::instance().options(false), hosted::FirestoreClient::ownerToken());
        hostedBackend = makeHostedDocumentBackend(hostedClient);
        fill(*hostedBackend);
    }
    return hostedBackend.get();
}

// Turns the samples into counters. The list must not be empty, as the percentiles index into it:
// with 200 samples they take the sorted entries 100 and 198.
void report(benchmark::State& state, std::vector<double>& ms, qint64 roundTripsBefore)
{
    const bench::Percentiles p = bench::percentiles(ms);
    state.counters["median_ms"] = p.median;
    state.counters["p99_ms"] = p.p99;
    // The client may already exist during a local run, so the argument is checked as well.
    if (state.range(0) == 1 && hostedClient)
        state.counters["round_trips_per_call"] =
            double(hostedClient->roundTrips() - roundTripsBefore) / double(ms.size());
}

// Times each call on its own and keeps every sample, since the library's own figure covers the
// whole loop of kCalls calls and would hide the slow ones.
template <typename Fn> void timed(benchmark::State& state, Fn&& call)
{
    DocumentBackend* raw = backend(state);
    // The run has already been marked as skipped with its reason.
    if (!raw) return;
    // The calls in the benchmark bodies name no actor; it is given once, here.
    conformance::ActingAs db{*raw, cloud::Actor::server()};
    // Read after backend() has filled the store, so that the filling does not count as round trips
    // of the calls.
    const qint64 before = hostedClient ? hostedClient->roundTrips() : 0;
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            call(db, i);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    report(state, ms, before);
}

void BM_Get(benchmark::State& state)
{
    // The remainder keeps the id among the filled products even if kCalls is raised above
    // kProducts.
    timed(state, [](conformance::ActingAs& db, int i) { db.get(QStringLiteral("urunler/p%1").arg(i % kProducts)); });
}

// The duplicate check before a scan: the line of this company, document,
// barcode and type, if any.
void BM_LineLookup(benchmark::State& state)
{
    // Four equality filters and a limit of 1. In a full run this comes before BM_ScanBatch writes
    // such lines, so on the fresh local store it measures a lookup that finds nothing.
    timed(state, [](conformance::ActingAs& db, int i) {
        cloud::Query q = store_testing::collection("islemler");
        q = store_testing::where(q, "uid", cloud::FilterOp::Equal, "c1");
        q = store_testing::where(q, "evrak", cloud::FilterOp::Equal, "D1");
        q = store_testing::where(q, "barkod", cloud::FilterOp::Equal, QString::number(i % kProducts));
        q = store_testing::where(q, "islem", cloud::FilterOp::Equal, "type_purchase");
        db.query(store_testing::limit(q, 1));
    });
}

// The scan's one batch: a new line, the product's stock, a log entry.
void BM_ScanBatch(benchmark::State& state)
{
    timed(state, [](conformance::ActingAs& db, int i) {
        const QString code = QString::number(i % kProducts);
        // All three writes go in one commit and so count as one sample. The stock is sent as an
        // increment, which spares a read of the old value, and the update relies on the product
        // having been filled in.
        db.commit({
            Write{WriteKind::Create,
                  "islemler/" + cloud::DocumentStore::newDocumentId(),
                  {{"uid", "c1"},
                   {"evrak", "D1"},
                   {"barkod", code},
                   {"islem", "type_purchase"},
                   {"miktar", 1},
                   {"tarih", "2026-01-01T10:00:00"}},
                  false},
            Write{WriteKind::Update, "urunler/p" + code, {{"stok", cloud::value::increment(qint64(1))}}, false},
            Write{WriteKind::Create,
                  "logs/" + cloud::DocumentStore::newDocumentId(),
                  {{"uid", "c1"}, {"islem", "Barkod Okutma"}, {"zaman", cloud::value::serverTimestamp()}},
                  false},
        });
    });
}

// From the start of a commit to the product listener's snapshot that shows it.
void BM_ListenerFreshness(benchmark::State& state)
{
    DocumentBackend* raw = backend(state);
    if (!raw) return;
    conformance::ActingAs db{*raw, cloud::Actor::server()};
    // Guards lastStock, which the listener writes and the benchmark reads, possibly on different
    // threads.
    std::mutex mutex;
    std::condition_variable seen;
    // -1 means that no snapshot has come yet; real stocks start at 0.
    qint64 lastStock = -1;
    const auto id =
        db.listenQuery(store_testing::where(store_testing::collection("urunler"), "kod", cloud::FilterOp::Equal, "7"),
                       [&](const cloud::QuerySnapshot* s, const cloud::StoreError*) {
                           // Errors and empty results wake nobody, so they show up as a timeout of
                           // the wait.
                           if (!s || s->docs.isEmpty()) return;
                           std::lock_guard lock(mutex);
                           lastStock = s->docs.first().data.value("stok").toLongLong();
                           seen.notify_all();
                       });
    {
        // Waiting for the first snapshot keeps the cost of setting up the listener out of the
        // first sample.
        std::unique_lock lock(mutex);
        seen.wait_for(lock, std::chrono::seconds(10), [&] { return lastStock >= 0; });
    }
    const qint64 before = hostedClient ? hostedClient->roundTrips() : 0;
    std::vector<double> ms;
    for (auto _ : state) {
        // 50 samples, so the p99 reported is the largest of them.
        for (int i = 0; i < kCalls / 4; ++i) {
            qint64 expected;
            {
                std::lock_guard lock(mutex);
                // Counts on from the stock last seen rather than from 0, because BM_ScanBatch may
                // have raised it. The lock ends with this block: held during the commit, it would
                // block the listener's callback.
                expected = lastStock + 1;
            }
            const auto t0 = std::chrono::steady_clock::now();
            db.commit({Write{WriteKind::Update, "urunler/p7", {{"stok", expected}}, false}});
            std::unique_lock lock(mutex);
            // The condition is tested before sleeping, so a snapshot that arrives before the wait
            // begins is not missed.
            if (!seen.wait_for(lock, std::chrono::seconds(10), [&] { return lastStock >= expected; })) {
                state.SkipWithError("a change did not reach the listener");
                break;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    // The callback refers to the mutex, the condition and lastStock above, so it is removed while
    // they still exist.
    db.removeListener(id);
    // The list is empty when already the first change timed out.
    if (!ms.empty()) report(state, ms, before);
}

// One iteration is enough, as each already makes kCalls calls; without the fixed number the
// library would choose its own and repeat the whole loop.
BENCHMARK(BM_Get)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LineLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScanBatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ListenerFreshness)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// Sets up the network and the platform, runs the benchmarks, then lets go of the shared clients
// and stops the emulators.
int main(int argc, char** argv)
{
    QString why;
    const bool isolated = testing_support::enterPrivateNetwork(&why);
    // Qt reads this when the application object is made, so it has to be set first; the run then
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A failed isolation does not end the program: the reason is passed on for the hosted runs,
    // and the local ones still go ahead.
    if (!isolated) testing_support::HostedPeers::instance().setUnavailable(why);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    hostedClient.reset();
    localCloud.reset();
    delete localDir;
    testing_support::HostedPeers::instance().stop();
    return 0;
}
