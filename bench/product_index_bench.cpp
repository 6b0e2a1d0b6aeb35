// The product index on the path of every scan: the first snapshot of a
// company with 100,000 products made into the index, and 1,000,000 look-ups
// (exact codes, codes with a lot suffix found by prefix, unknown codes).
// Products carry EAN-13 codes that share a few four-character prefixes, as
// the products of one country's manufacturers do.

#include <QCoreApplication>
#include <QRandomGenerator>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

#include "app/session/session_model.h"
#include "bench_support.h"
#include "cloud/document_store.h"
#include "session/inventory_controller.h"
#include "session/product_index.h"
#include "support/company_fixture.h"

namespace {

constexpr int kProducts = 100000;
constexpr int kLookups = 1000000;

QString ean(quint64 n) { return QStringLiteral("869%1").arg(n, 10, 10, QLatin1Char('0')); }

// The documents of a first snapshot, as the database client hands them over.
const std::vector<std::pair<QString, QVariantMap>>& snapshotDocuments()
{
    static const auto docs = [] {
        std::vector<std::pair<QString, QVariantMap>> out;
        out.reserve(kProducts);
        QRandomGenerator rng(7);
        for (int i = 0; i < kProducts; ++i) {
            QVariantMap data{{QStringLiteral("kod"), ean(quint64(i) * 9973)},
                             {QStringLiteral("ad"), QStringLiteral("Ürün %1").arg(i)},
                             {QStringLiteral("kat"), QStringLiteral("Kategori %1").arg(i % 40)},
                             {QStringLiteral("uid"), QStringLiteral("companyUid0123456789abcdef")},
                             {QStringLiteral("stok"), qint64(rng.bounded(500))}};
            if (i % 3 == 0) data.insert(QStringLiteral("minStok"), qint64(5));
            if (i % 7 == 0) data.insert(QStringLiteral("stok"), double(rng.bounded(500)) + 0.5);
            out.emplace_back(QStringLiteral("doc%1").arg(i, 6, 10, QLatin1Char('0')), data);
        }
        return out;
    }();
    return docs;
}

void buildIndex(ProductIndex& index)
{
    QList<ProductRecord> records;
    records.reserve(kProducts);
    for (const auto& [id, data] : snapshotDocuments())
        if (auto p = productFromDocument(data, id)) records.append(std::move(*p));
    index.reset(records);
}

void BM_FirstSnapshot100k(benchmark::State& state)
{
    snapshotDocuments();
    for (auto _ : state) {
        ProductIndex index;
        buildIndex(index);
        benchmark::DoNotOptimize(index.size());
        state.PauseTiming(); // the index's destruction is not part of applying
        {
            ProductIndex gone = std::move(index);
        }
        state.ResumeTiming();
    }
    state.counters["products"] = kProducts;
}
BENCHMARK(BM_FirstSnapshot100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// The controller's own step: the first snapshot of the live query, as the
// database client delivers it, applied to the index.
void BM_ApplyFirstSnapshot100k(benchmark::State& state)
{
    QuerySnapshot snapshot;
    for (const auto& [id, data] : snapshotDocuments())
        snapshot.docs.append(DocumentSnapshot{id, QStringLiteral("urunler/") + id, true, data, {}});
    for (auto _ : state) {
        state.PauseTiming();
        auto controller = std::make_unique<InventoryController>();
        state.ResumeTiming();
        controller->applyProductSnapshot(snapshot);
        testing_support::waitUntil([&] { return controller->productsLoaded(); }, 60000); // built off the UI thread
        benchmark::DoNotOptimize(controller->productIndex().size());
        state.PauseTiming();
        controller.reset();
        state.ResumeTiming();
    }
    state.counters["products"] = double(snapshot.docs.size());
}
BENCHMARK(BM_ApplyFirstSnapshot100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// From opening the live query to the index loaded, through the app's
// database client, the channels, the plug-in and the local cloud's store.
void BM_ProductStreamThroughTheCloud100k(benchmark::State& state)
{
    using namespace testing_support;
    CloudHarness harness;
    qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
    if (!harness.initializeDefaultApp().ok) {
        state.SkipWithError("the local cloud did not start");
        return;
    }
    const UserRecord admin = signUpMember(harness, QStringLiteral("bench@firma.test"), QStringLiteral("admin"));
    bench::BatchWriter writer(serverStore(harness));
    for (const auto& [id, data] : snapshotDocuments()) {
        QVariantMap own = data;
        own.insert(QStringLiteral("uid"), admin.uid);
        writer.set(QStringLiteral("urunler/") + id, own);
    }
    writer.flush();
    SessionModel session;
    session.setProfile(admin);
    for (auto _ : state) {
        InventoryController controller;
        controller.startProductStream(&session);
        if (!waitUntil([&] { return controller.productsLoaded(); }, 60000)) state.SkipWithError("no first snapshot");
        benchmark::DoNotOptimize(controller.productIndex().size());
    }
    state.counters["products"] = kProducts;
}
BENCHMARK(BM_ProductStreamThroughTheCloud100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1,000,000 look-ups, each timed on its own: median and 99th percentile in
// nanoseconds, overall and per kind (exact code, code with a lot suffix found
// by prefix, unknown code), with the median cost of reading the clock twice,
// which every timed look-up includes; and the mean of an untimed run.
void BM_Lookups1M(benchmark::State& state)
{
    ProductIndex index;
    buildIndex(index);
    QRandomGenerator rng(11);
    QStringList scans;
    std::vector<int> kinds;
    scans.reserve(kLookups);
    kinds.reserve(kLookups);
    for (int i = 0; i < kLookups; ++i) {
        const quint64 n = quint64(rng.bounded(kProducts)) * 9973;
        const int kind = rng.bounded(10) == 0 ? 2 : rng.bounded(3) == 0 ? 1 : 0;
        kinds.push_back(kind);
        if (kind == 0)
            scans << ean(n); // exact
        else if (kind == 1)
            scans << ean(n) + QStringLiteral("21A7"); // lot suffix: by prefix
        else
            scans << ean(n + 1); // unknown
    }
    auto median = [](std::vector<qint64> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return double(v[v.size() / 2]);
    };
    std::vector<qint64> ns(kLookups), clock(kLookups);
    int found = 0;
    double meanNs = 0;
    for (auto _ : state) {
        found = 0;
        for (int i = 0; i < kLookups; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const ProductRef p = index.findByBarcode(scans[i]);
            const auto t1 = std::chrono::steady_clock::now();
            found += p != nullptr;
            ns[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
        }
        for (int i = 0; i < kLookups; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto t1 = std::chrono::steady_clock::now();
            clock[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
        }
        const auto t0 = std::chrono::steady_clock::now();
        int untimed = 0;
        for (int i = 0; i < kLookups; ++i) untimed += index.findByBarcode(scans[i]) != nullptr;
        benchmark::DoNotOptimize(untimed);
        meanNs =
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count())
            / kLookups;
    }
    std::vector<qint64> byKind[3];
    for (int i = 0; i < kLookups; ++i) byKind[kinds[i]].push_back(ns[i]);
    const bench::Percentiles all = bench::percentiles(ns);
    state.counters["median_ns"] = all.median;
    state.counters["p99_ns"] = all.p99;
    state.counters["exact_ns"] = median(byKind[0]);
    state.counters["prefix_ns"] = median(byKind[1]);
    state.counters["unknown_ns"] = median(byKind[2]);
    state.counters["clock_ns"] = median(clock);
    state.counters["mean_untimed_ns"] = meanNs;
    state.counters["found"] = found;
}
BENCHMARK(BM_Lookups1M)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
