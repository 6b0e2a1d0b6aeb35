// The panel's history of a company with 10,000 document summaries: the
// first page of 100 cards, then each "load more" until the page holds 1,000,
// each from the click until the list shows the longer page. Goal: < 50 ms
// per page.

#include <QPushButton>
#include <benchmark/benchmark.h>

#include "app/session/session_model.h"
#include "catalogue/documents/document_list.h"
#include "catalogue/documents/home_screen.h"
#include "document_bench_support.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"

namespace {

constexpr int kSummaries = 10000;

void BM_HistoryPages(benchmark::State& state)
{
    bench::DocumentCompany c;
    if (!c.ok) return state.SkipWithError("the local cloud did not start");
    // Each line gets a document number of its own, so 10,000 lines make 10,000 documents of one
    // line each.
    c.storeLines(kSummaries, [](int i) {
        return QVariantMap{{QStringLiteral("evrak"), QStringLiteral("E-%1").arg(i)}};
    });
    SessionModel session;
    session.setProfile(c.admin);
    std::vector<double> first, pages;
    for (auto _ : state) {
        // Controller, root and screen are new in each iteration, so each one starts again at the
        // first page. The screen is a child of root, and root is declared after the controller, so
        // the screen is destroyed before the controller it points to.
        InventoryController controller;
        controller.startController();
        QWidget root;
        provideSessionModel(&root, &session);
        QElapsedTimer t;
        t.start();
        auto* home = new HomeScreen(
            &controller, &session, [](const QString&) { return 2; }, &root);
        if (!testing_support::waitUntil([&] { return home->model()->rowCount() == 100; }, 60000))
            return state.SkipWithError("no first page");
        first.push_back(t.nsecsElapsed() / 1e6);
        // Nine clicks per iteration, from 200 to 1,000 rows, which gives 27 page samples over the
        // three iterations. The row count must match exactly; a page of another size ends in the
        // 60 s timeout.
        for (int rows = 200; rows <= 1000; rows += 100) {
            // Restarted before each click, so a sample holds one page and not the sum of those
            // before it.
            t.restart();
            home->loadMoreButton()->click();
            if (!testing_support::waitUntil([&] { return home->model()->rowCount() == rows; }, 60000))
                return state.SkipWithError("no next page");
            pages.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    state.counters["first_page_ms"] = bench::percentiles(first).median;
    state.counters["page_median_ms"] = bench::percentiles(pages).median;
    state.counters["page_max_ms"] = *std::max_element(pages.begin(), pages.end());
}
BENCHMARK(BM_HistoryPages)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return bench::runOffscreen(argc, argv); }
