// One scan from end to end: a code typed into the process screen's barcode
// field and Enter, through the screen, the scan road, the controller, the
// channels and the cloud plug-in, until the scan's batch is committed in the
// local cloud (the controller's document total counts the committed post).
// The company has 100,000 products (all in the live product index) and
// 1,000,000 lines in the store.
//
//   BM_ScanNewLines:    2,000 scans of different products into a new
//                       document, duplicates blocked (duplicate test, line
//                       query, batch);
//   BM_ScanRaisedLines: 2,000 scans of 200 products with blocking off, so
//                       most of them raise an existing line.
//
// Scans follow one another as soon as the previous one is committed; the
// minimum interval between scans runs on a clock the bench moves, so the
// figures are the system's, not the reader's. Counters: median and 99th
// percentile in milliseconds, scans per second over the whole run.
//
// The data lives in $KORVANE_BENCH_DIR (default /tmp/korvane_scan_bench); it
// is built on the first run (a few minutes) and reused afterwards.

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/core/app_context.h"
#include "app/core/cloud_app.h"
#include "app/core/dev_log.h"
#include "app/session/session_model.h"
#include "bench_support.h"
#include "cloud/document_store.h"
#include "engine/asset_bundle.h"
#include "engine/plugin_registrar.h"
#include "plugins/audio_plugin.h"
#include "scan_data.h"
#include "scanning/process_actions.h"
#include "scanning/process_screen.h"
#include "session/inventory_controller.h"
#include "support/cloud_harness.h"

namespace {

using namespace scan_data;

constexpr int kScans = 2000;

// The process screen of a signed-in administrator, its product index loaded,
// a purchase running on a new document.
class ScanDesk {
public:
    explicit ScanDesk(bool blockDuplicates)
    {
        cloudInstance();
        UserRecord profile;
        profile.uid = kCompany;
        profile.email = kEmail;
        profile.role = "admin";
        profile.companyId = kCompany;
        session.setProfile(profile);
        controller = std::make_unique<InventoryController>();
        controller->startController();
        controller->currentUser = AuthUser{kCompany, kEmail};
        controller->blockDuplicates = blockDuplicates;
        // A refused scan would never be committed: say why.
        controller->onMessage = [](const QString& text, std::optional<QColor>, int) {
            std::fprintf(stderr, "message: %s\n", qPrintable(text));
        };
        clock = controller->lastScanAt;
        controller->monotonicNow = [this] { return clock += std::chrono::milliseconds(200); };

        QElapsedTimer timer;
        timer.start();
        controller->startProductStream(&session);
        if (!testing_support::waitUntil([&] { return controller->productsLoaded(); }, 120000)) qFatal("no products");
        std::fprintf(stderr, "product index: %d products in %lld ms\n", controller->productIndex().size(),
                     timer.elapsed());

        screen = std::make_unique<ProcessScreen>(controller.get(), &session);
        screen->resize(480, 800);
        screen->show();
        controller->processType = "type_purchase";
        controller->documentNoInput->setText(QStringLiteral("BENCH-%1").arg(QDateTime::currentMSecsSinceEpoch()));
        screen->build();
        startProcess(controller.get(), screen.get(), controller->processType, "MERKEZ",
                     controller->documentNoInput->text());
        testing_support::waitUntil([&] { return screen->barcodeField()->input()->hasFocus(); }, 2000);
        testing_support::pumpFor(200);
    }

    // Types the code, presses Enter and waits until its batch is committed;
    // gives the milliseconds from Enter to the commit.
    double scan(const QString& code)
    {
        QLineEdit* field = screen->barcodeField()->input();
        field->setText(code); // the reader's keystrokes, at once
        const int committed = controller->documentTotal + 1;
        const auto t0 = std::chrono::steady_clock::now();
        QTest::keyClick(field, Qt::Key_Return);
        if (!waitFor([&] { return controller->documentTotal >= committed; })) qFatal("a scan was not committed");
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

    SessionModel session;
    std::unique_ptr<InventoryController> controller;
    std::unique_ptr<ProcessScreen> screen;
    InventoryController::Clock::time_point clock;
};

// kScans scans of the codes given for 0, 1, ...; scans follow one another
// as soon as the previous one is committed.
void runScans(benchmark::State& state, bool blockDuplicates, const std::function<QString(int)>& code)
{
    ScanDesk desk(blockDuplicates);
    std::vector<double> ms;
    double seconds = 0;
    for (auto _ : state) {
        ms.clear();
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kScans; ++k) ms.push_back(desk.scan(code(k)));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const bench::Percentiles p = bench::percentiles(ms);
    state.counters["median_ms"] = p.median;
    state.counters["p99_ms"] = p.p99;
    state.counters["scans_per_s"] = double(ms.size()) / seconds;
}

void BM_ScanNewLines(benchmark::State& state)
{
    // Different products, spread over the catalogue (7919 is prime to 100,000).
    runScans(state, true, [](int k) { return productCode(int((qint64(k) * 7919 + 13) % kProducts)); });
}
BENCHMARK(BM_ScanNewLines)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ScanRaisedLines(benchmark::State& state)
{
    runScans(state, false, [](int k) { return productCode(int(bench::mix(quint32(k % 200) + 11) % kProducts)); });
}
BENCHMARK(BM_ScanRaisedLines)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return bench::runOffscreen(argc, argv, [] { benchCloud().reset(); });
}
