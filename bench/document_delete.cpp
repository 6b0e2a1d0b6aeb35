// Deleting a document of 5,000 lines over 2,000 barcodes with the history
// and the product index listening, as on the panel: from the start to the
// last write. Goal: < 1 s.

#include <benchmark/benchmark.h>

#include "app/session/session_model.h"
#include "catalogue/documents/document_deletion.h"
#include "catalogue/documents/document_repository.h"
#include "document_bench_support.h"
#include "session/inventory_controller.h"

namespace {

constexpr int kLines = 5000;
// The lines take their barcodes as i % kCodes, so the 5,000 lines cover all 2,000 codes unevenly:
// C0 to C999 get three lines each and C1000 to C1999 get two.
constexpr int kCodes = 2000;

void BM_DeleteDocument(benchmark::State& state)
{
    bench::DocumentCompany c;
    if (!c.ok) return state.SkipWithError("the local cloud did not start");
    {
        // The products carry the codes C0 to C1999 that the lines use as barcodes, so each line
        // has a product to match. They are flushed before the controller's product stream starts.
        bench::BatchWriter writer(c.store());
        for (int i = 0; i < kCodes; ++i)
            writer.set(QStringLiteral("urunler/p%1").arg(i), {{QStringLiteral("uid"), c.admin.uid},
                                                              {QStringLiteral("kod"), QStringLiteral("C%1").arg(i)},
                                                              {QStringLiteral("ad"), QStringLiteral("Ürün %1").arg(i)},
                                                              {QStringLiteral("kat"), QStringLiteral("Genel")},
                                                              {QStringLiteral("stok"), qint64(100)}});
        writer.flush();
    }
    SessionModel session;
    session.setProfile(c.admin);
    InventoryController controller;
    controller.startController();
    controller.startProductStream(&session);
    int summaries = 0;
    ListenerRegistration history = DocumentRepository::instance().watchDocuments(
        c.admin.uid, std::nullopt, 100, [&](const QuerySnapshot& s) { summaries = s.size(); }, {});
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A successful pass deletes its document, so each iteration stores a new one: DEL-0,
        // DEL-1, DEL-2.
        const QString document = QStringLiteral("DEL-%1").arg(n++);
        c.storeLines(kLines, [&](int i) {
            return QVariantMap{{QStringLiteral("evrak"), document},
                               {QStringLiteral("barkod"), QStringLiteral("C%1").arg(i % kCodes)}};
        });
        // Waits up to 60 s for the product index to load and for the history to deliver a
        // non-empty list, so that both listeners are at work when the clock starts.
        testing_support::waitUntil([&] { return controller.productsLoaded() && summaries > 0; }, 60000);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const auto done =
            testing_support::run(deleteDocumentWithRollback({c.admin.uid, document, c.admin.email}), 120000);
        ms.push_back(t.nsecsElapsed() / 1e6);
        // Three things must hold: the call finished in time, the deletion itself reports success,
        // and exactly 5,000 lines went. Without the count, a partial deletion would pass as a fast
        // one.
        if (!done.ok() || !done.value->ok() || done.value->linesDeleted != kLines)
            return state.SkipWithError("the deletion failed");
    }
    state.counters["median_ms"] = bench::percentiles(ms).median;
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_DeleteDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return bench::runOffscreen(argc, argv); }
