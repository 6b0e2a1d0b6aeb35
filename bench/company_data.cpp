// The company data jobs on a large company (100,000 products and 1,000,000
// lines unless KORVANE_BENCH_PRODUCTS / KORVANE_BENCH_LINES say otherwise),
// end to end as the administrator waits for them. Run one benchmark per
// process (--benchmark_filter) for its own peak memory.
// Goals: backup peak RSS < 500 MB; restore into the emptied company < 60 s;
// stock resynchronisation < 30 s; time reported for the deletion of 100,000 lines.

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "admin/backup/backup_service.h"
#include "admin/company/company_jobs.h"
#include "cloud/commit_hook.h"
#include "document_bench_support.h"
#include "support/path_chooser.h"

namespace {

// Both sizes are read from the environment before main() starts and stay the same for the whole
// process.
const int kProducts = bench::sizeFrom("KORVANE_BENCH_PRODUCTS", 100000);
const int kLines = bench::lineCount();

bench::DocumentCompany& company()
{
    // Built at the first call and then shared by the benchmarks of the process. The object is
    // never deleted, so no destructor of it runs at exit, after the application object has gone.
    static bench::DocumentCompany* c = [] {
        auto* made = new bench::DocumentCompany;
        // A company that did not start is returned unfilled; each benchmark tests ok before it
        // uses the store.
        if (!made->ok) return made;
        {
            bench::BatchWriter writer(made->store());
            // Product 42 gets the code "8690000042". The lines below build their barkod in the
            // same form, so each of them names an existing product; a change of format must be
            // made in both places.
            for (int i = 0; i < kProducts; ++i)
                writer.set(QStringLiteral("urunler/") + cloud::DocumentStore::newDocumentId(),
                           {{QStringLiteral("kod"), QStringLiteral("869%1").arg(i, 7, 10, QLatin1Char('0'))},
                            {QStringLiteral("ad"), QStringLiteral("Ürün %1").arg(i)},
                            {QStringLiteral("stok"), 0},
                            {QStringLiteral("fiyat"), 12.5},
                            {QStringLiteral("uid"), made->admin.uid}});
            writer.flush();
        }
        const QStringList types{QStringLiteral("type_purchase"), QStringLiteral("type_shipment"),
                                QStringLiteral("type_return"), QStringLiteral("type_count")};
        made->storeLines(kLines, [&](int i) {
            // One hash gives all three values: h = 100042 with 100,000 products means product 42,
            // type 100042 % 4 = 2, "type_return", and quantity 100042 % 9 + 1 = 8.
            const quint32 h = bench::mix(quint32(i));
            return QVariantMap{
                {QStringLiteral("barkod"), QStringLiteral("869%1").arg(h % kProducts, 7, 10, QLatin1Char('0'))},
                {QStringLiteral("islem"), types.at(int(h % 4))},
                {QStringLiteral("miktar"), qint64(h % 9) + 1}};
        });
        return made;
    }();
    return *c;
}

void report(benchmark::State& state, double ms)
{
    state.counters["ms"] = ms;
    // The peak covers the whole process, including the filling of the company.
    state.counters["peak_rss_mib"] = bench::peakRssMiB();
    state.counters["products"] = kProducts;
    state.counters["lines"] = kLines;
}

void BM_StockResync(benchmark::State& state)
{
    // This first call to company() also builds the data, so that work is done before the timer
    // starts.
    if (!company().ok) return state.SkipWithError("the local cloud did not start");
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const auto r =
            testing_support::run(syncStocksFromTransactions(company().admin.uid, [](const QString&) {}), 600000);
        report(state, t.nsecsElapsed() / 1e6);
        // The job reports success by an empty optional, so a value in it means failure. ok() must
        // be tested first, as the value is dereferenced after it.
        if (!r.ok() || r.value->has_value()) return state.SkipWithError("the resynchronisation failed");
    }
}
BENCHMARK(BM_StockResync)->Unit(benchmark::kMillisecond)->Iterations(1);

// Returns the path of the written file, or an empty text on failure. The file lies in the caller's
// temporary folder and is deleted with it, so the folder must outlive each use of the path.
QString backupInto(const QTemporaryDir& folder, double* ms)
{
    auto chooser = std::make_shared<testing_support::PathChooser>();
    chooser->savePath = folder.filePath(QStringLiteral("b.json"));
    BackupService service(chooser);
    QElapsedTimer t;
    t.start();
    const auto r = testing_support::run(service.yedegeAl(
                                            company().admin.uid, [](const QString&) {}, company().admin.email),
                                        600000);
    *ms = t.nsecsElapsed() / 1e6;
    return r.ok() && !r.value->has_value() ? *chooser->savePath : QString();
}

void BM_Backup(benchmark::State& state)
{
    if (!company().ok) return state.SkipWithError("the local cloud did not start");
    QTemporaryDir folder;
    for (auto _ : state) {
        double ms = 0;
        const QString file = backupInto(folder, &ms);
        if (file.isEmpty()) return state.SkipWithError("the backup failed");
        report(state, ms);
        state.counters["file_mib"] = QFileInfo(file).size() / 1048576.0;
    }
}
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RestoreIntoEmptiedCompany(benchmark::State& state)
{
    if (!company().ok) return state.SkipWithError("the local cloud did not start");
    QTemporaryDir folder;
    double backupMs = 0;
    // Taken while the company is still full and not reported as a time. It does count in the peak
    // memory shown for the restore, which is that of the process.
    const QString file = backupInto(folder, &backupMs);
    if (file.isEmpty()) return state.SkipWithError("the backup failed");
    // Emptied by the server: the deletion is not what is measured here.
    company().store().transact([&](cloud::WriteContext& ctx) {
        for (const QString& collection : {QStringLiteral("urunler"), QStringLiteral("islemler")}) {
            cloud::Query q;
            q.collection = collection;
            // Writing nullopt in place of a document removes it. The query names only the
            // collection, so all its documents go, and both collections are emptied in one
            // transaction.
            for (const cloud::Document& d : ctx.query(q)) ctx.put(collection, d.id, std::nullopt);
        }
    });
    for (auto _ : state) {
        auto chooser = std::make_shared<testing_support::PathChooser>();
        chooser->openPath = file;
        BackupService service(chooser);
        QElapsedTimer t;
        t.start();
        bool done = false;
        RestoreResult result;
        QString failure;
        // The coroutine reaches these variables through the captures of the lambda object, so the
        // lambda needs a name that lives until the end; called as a temporary, it would leave the
        // coroutine with dangling captures after its first suspension.
        auto task = [&]() -> QCoro::Task<void> {
            try {
                result = co_await service.restoreBackup(company().admin.uid, [](const QString&) {});
            } catch (const RestoreError& e) {
                failure = e.text();
            }
            done = true;
        };
        task();
        testing_support::waitUntil([&] { return done; }, 900000);
        report(state, t.nsecsElapsed() / 1e6);
        // The number of restored lines is compared too, so a restore that ends without an error
        // but is incomplete does not pass as a good time.
        if (!failure.isEmpty() || result.transactions != kLines)
            return state.SkipWithError(("restore: " + failure).toUtf8().constData());
    }
}
BENCHMARK(BM_RestoreIntoEmptiedCompany)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DeleteAllLines(benchmark::State& state)
{
    if (!company().ok) return state.SkipWithError("the local cloud did not start");
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Deletes through the company job itself, not by a store transaction as the restore
        // benchmark does. It removes all kLines lines; a figure for 100,000 needs
        // KORVANE_BENCH_LINES=100000.
        const auto r = testing_support::run(deleteCompanyCollection(company().admin.uid, QStringLiteral("islemler"),
                                                                    QStringLiteral("işlem"), [](const QString&) {}),
                                            900000);
        report(state, t.nsecsElapsed() / 1e6);
        if (!r.ok() || r.value->has_value()) return state.SkipWithError("the deletion failed");
    }
}
// Registered last because the company has no lines left afterwards, which would make the other
// benchmarks of the same process meaningless.
BENCHMARK(BM_DeleteAllLines)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) { return bench::runOffscreen(argc, argv); }
