// The system tab's counters on a large platform: scan_path's company (1,000,000
// lines, 100,000 products) plus 1,000,000 activity-log entries. Each
// benchmark is one count query through the real channel, as the counter
// asks it (an aggregate: no document read or shipped). Goal: 500 ms each.
//
// The data lives in $KORVANE_BENCH_DIR (default /tmp/korvane_system_counts_bench):
// a copy of scan_path's data folder when that exists (else empty), to which
// the log entries are added on the first run.

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QProcess>
#include <benchmark/benchmark.h>

#include "app/core/cloud_app.h"
#include "app/core/cloud_database.h"
#include "bench_support.h"
#include "support/cloud_harness.h"

namespace {

constexpr int kLogs = 1000000;
const QString kOwner = QStringLiteral("benchOwnerUid");

QString dataFolder() { return bench::dataFolder(QStringLiteral("/tmp/korvane_system_counts_bench")); }

// Shared by the four benchmarks: the first prepare() builds it, and it stays until main's callback
// resets it.
std::unique_ptr<testing_support::CloudHarness> harness;

// Opens the store, tops up the log entries and signs the owner in, once per process. BM_Count
// calls it ahead of its timed loop, so a long first fill stays out of the figures.
void prepare()
{
    if (harness) return;
    const QString scanData = QStringLiteral("/tmp/korvane_scan_bench/cloud");
    // Copied only while this bench has no cloud folder, so log entries from earlier runs survive.
    // Just the parent is created first: with the target already there, cp -r would nest the source
    // inside it.
    if (!QDir(dataFolder() + "/cloud").exists() && QDir(scanData).exists()) {
        QDir().mkpath(dataFolder());
        QProcess::execute("cp", {"-r", scanData, dataFolder() + "/cloud"});
    }
    QDir().mkpath(dataFolder() + "/device");
    qputenv("KORVANE_DEVICE_DIR", (dataFolder() + "/device").toUtf8());
    harness = std::make_unique<testing_support::CloudHarness>(dataFolder() + "/device", dataFolder() + "/cloud");
    if (!harness->initializeDefaultApp().ok) qFatal("the local cloud did not start");
    cloud::DocumentStore& store = harness->state()->cloudFor(CloudApp::kDefaultApp)->store();
    const QString marker = QStringLiteral("bench_meta/system_counts");
    // The marker holds how many entries are stored, which is also the next index to write, so an
    // interrupted fill resumes there.
    qint64 done = store.get(marker, cloud::Actor::server()).data.value("logs").toLongLong();
    QList<cloud::Write> batch;
    for (qint64 i = done; i < kLogs; ++i) {
        // Entry i is stamped 7 * i seconds after the first, so a million entries span about 81
        // days.
        batch.append({cloud::WriteKind::Set,
                      "logs/" + cloud::DocumentStore::newDocumentId(),
                      {{"islem", QStringLiteral("Barkod Okuma")},
                       {"detay", QStringLiteral("869%1").arg(bench::mix(quint32(i)) % 100000)},
                       {"uid", "benchCompanyUid"},
                       {"zaman", QDateTime(QDate(2025, 1, 1), QTime(8, 0)).addSecs(i * 7).toString(Qt::ISODateWithMs)}},
                      false});
        // One slot stays free for the marker, which goes in the same commit as the entries it
        // counts: were the limit 500, 499 entries and the marker. The last index flushes a shorter
        // batch.
        if (batch.size() < cloud::DocumentStore::kMaxBatchWrites - 1 && i < kLogs - 1) continue;
        batch.append({cloud::WriteKind::Set, marker, {{"logs", i + 1}}, false});
        store.commit(batch, cloud::Actor::server());
        batch.clear();
        if ((i + 1) % 100000 == 0) std::fprintf(stderr, "logs: %lld\n", i + 1);
    }
    // BM_Count's queries carry no company filter, and the access rules allow that only to an
    // active platform owner.
    store.set("users/" + kOwner, {{"email", "owner@bench.test"}, {"role", "superadmin"}, {"isActive", true}},
              cloud::Actor::server());
    harness->state()->setCurrentUser(CloudApp::kDefaultApp, cloud::Caller{kOwner, "owner@bench.test"});
}

void BM_Count(benchmark::State& state, const QString& collection)
{
    prepare();
    qint64 count = 0;
    for (auto _ : state) {
        const auto out = testing_support::run(CloudDatabase::instance().collection(collection).count(), 60000);
        if (!out.ok()) state.SkipWithError(out.code().toStdString().c_str());
        // SkipWithError does not leave the loop body, so a failed count still reaches this line
        // and becomes 0.
        count = out.value.value_or(0);
    }
    state.counters["documents"] = double(count);
}
// Real time is measured because the wait for the answer need not use this thread's CPU.
BENCHMARK_CAPTURE(BM_Count, islemler, QStringLiteral("islemler"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Count, urunler, QStringLiteral("urunler"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Count, users, QStringLiteral("users"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Count, logs, QStringLiteral("logs"))->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Without this reset the harness would live until static destruction, after main has returned.
    return bench::runOffscreen(argc, argv, [] { harness.reset(); });
}
