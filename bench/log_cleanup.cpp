// The owner's log cleanup on 100,000 entries older than the cut-off beside
// 100,000 newer ones, through the real channels: the time of the whole run
// (goal: 10 s) and the longest stall of the UI thread meanwhile (the gap
// between two ticks of a 5 ms timer). Each iteration seeds the old entries
// again outside the timing.

#include "admin/owner/log_cleanup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "app/core/cloud_app.h"
#include "bench_support.h"
#include "support/cloud_harness.h"

namespace {

constexpr int kOld = 100000;
constexpr int kNew = 100000;
const QString kOwner = QStringLiteral("benchOwnerUid");
const QString kCutoff = QStringLiteral("2026-06-01T00:00:00.000");

std::unique_ptr<testing_support::CloudHarness> harness;

cloud::DocumentStore& store() { return harness->state()->cloudFor(CloudApp::kDefaultApp)->store(); }

void seed(int count, const QDateTime& from)
{
    bench::BatchWriter writer(store());
    for (int i = 0; i < count; ++i)
        writer.set("logs/" + cloud::DocumentStore::newDocumentId(),
                   {{"islem", "Barkod Okuma"},
                    {"detay", "869"},
                    {"uid", "c"},
                    {"zaman", from.addSecs(i).toString(Qt::ISODateWithMs)}});
    writer.flush();
    // An installation's log index is complete long before anyone cleans up
    // (built when the store opens, kept by every commit). Seeded in bulk into
    // a new store, the field has none until a query asks for it: ask, and
    // wait for it outside the timing.
    cloud::Query byTime;
    byTime.collection = "logs";
    byTime.filters = {{"zaman", cloud::FilterOp::Less, kCutoff}};
    store().count(byTime, cloud::Actor::server());
    store().waitForIndexes();
}

void BM_LogCleanup(benchmark::State& state)
{
    if (!harness) {
        const QString folder = bench::dataFolder(QStringLiteral("/tmp/korvane_log_cleanup_bench"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder + "/device");
        qputenv("KORVANE_DEVICE_DIR", (folder + "/device").toUtf8());
        harness = std::make_unique<testing_support::CloudHarness>(folder + "/device", folder + "/cloud");
        if (!harness->initializeDefaultApp().ok) qFatal("the local cloud did not start");
        store().set("users/" + kOwner, {{"email", "owner@bench.test"}, {"role", "superadmin"}, {"isActive", true}},
                    cloud::Actor::server());
        harness->state()->setCurrentUser(CloudApp::kDefaultApp, cloud::Caller{kOwner, "owner@bench.test"});
        seed(kNew, QDateTime(QDate(2026, 7, 1), QTime(0, 0)));
    }
    qint64 longestStall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        seed(kOld, QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] { longestStall = std::max(longestStall, sinceTick.restart()); });
        state.ResumeTiming();
        tick.start();
        sinceTick.restart();
        const auto out = testing_support::run(LogCleanup::instance().deleteBefore(kCutoff), 600000);
        tick.stop();
        if (!out.ok() || out.value->error || out.value->deleted != kOld) state.SkipWithError("the cleanup failed");
    }
    state.counters["longest_stall_ms"] = double(longestStall);
}
BENCHMARK(BM_LogCleanup)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::runOffscreen(argc, argv, [] { harness.reset(); });
}
