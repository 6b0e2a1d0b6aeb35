// One scan from end to end: a code typed into the process screen's barcode
// field and Enter, through the screen, the scan road, the controller, the
// channels and the cloud plug-in, until the scan's batch is committed in the
// local cloud (the controller's document total counts the committed post).
// The company has 100,000 products (all in the live product index) and
// 1,000,000 lines in the store ($KORVANE_BENCH_LINES sets another number).
//
//   BM_ScanNewLines:    2,000 scans of different products into a new
//                       document, duplicates blocked (duplicate test, line
//                       query, batch);
//   BM_ScanRaisedLines: 2,000 scans of 200 products with blocking off, so
//                       most of them raise an existing line.
//
// Argument 0 runs them on the local cloud; argument 1 on the hosted
// database's and accounts' emulators on loopback (inside a private network
// namespace, like the hosted tests; skipped with the reason where they
// cannot run), for a smaller company: 1,000 products and 300 scans, the
// administrator signed in with a real account.
//
// Scans follow one another as soon as the previous one is committed; the
// minimum interval between scans runs on a clock the bench moves, so the
// figures are the system's, not the reader's. Counters: median and 99th
// percentile in milliseconds, scans per second over the whole run; on the
// hosted back end the document database's round trips per scan.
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
#include <QTemporaryDir>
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
#include "hosted/firestore_client.h"
#include "plugins/audio_plugin.h"
#include "scan_data.h"
#include "scanning/process_actions.h"
#include "scanning/process_screen.h"
#include "session/inventory_controller.h"
#include "support/cloud_harness.h"
#include "support/company_fixture.h"

namespace {

using namespace scan_data;

constexpr int kScans = 2000;
constexpr int kHostedScans = 300;
constexpr int kHostedProducts = 1000;

// The company on the emulators: its administrator signed up and signed in,
// its products written by the service itself.
class HostedScanCloud {
public:
    HostedScanCloud()
    {
        qputenv("KORVANE_DEVICE_DIR", (dir.path() + "/device").toUtf8());
        testing_support::HostedPeers::instance().resetDocuments();
        testing_support::HostedPeers::instance().resetAccounts();
        harness = std::make_unique<testing_support::CloudHarness>(dir.path() + "/device", dir.path() + "/cloud");
        const auto init = harness->initializeDefaultApp(testing_support::CloudHarness::emulatorAppOptions());
        if (!init.ok) qFatal("the hosted back end did not start: %s", qPrintable(init.error));
        admin = testing_support::signUpMember(*harness, kEmail, "admin");
        hosted::FirestoreClient* service = harness->serviceClient();
        QList<cloud::Write> batch;
        for (int p = 0; p < kHostedProducts; ++p) {
            batch.append({cloud::WriteKind::Set,
                          "urunler/p" + QString::number(p),
                          {{"kod", productCode(p)},
                           {"ad", QStringLiteral("Ürün %1").arg(p)},
                           {"kat", "Genel"},
                           {"uid", admin.uid},
                           {"stok", qint64(100)}},
                          false});
            if (batch.size() == hosted::FirestoreClient::kMaxBatchWrites) service->commit(batch), batch.clear();
        }
        if (!batch.isEmpty()) service->commit(batch);
        audio = std::make_unique<PluginRegistrar>("audio_player", &harness->messengers().hostEnd(), &assets, nullptr);
        registerAudioPluginWithOutput(audio.get(), nullptr);
    }
    // The app instance's own client, whose round trips the scans make.
    qint64 roundTrips() { return harness->state()->backendFor(CloudApp::kDefaultApp)->firestore->roundTrips(); }

    QTemporaryDir dir;
    std::unique_ptr<testing_support::CloudHarness> harness;
    UserRecord admin;
    const AssetBundle assets{qEnvironmentVariable("KORVANE_SOURCE_DIR", QStringLiteral("."))
                             + QStringLiteral("/assets")};
    std::unique_ptr<PluginRegistrar> audio;
};

std::unique_ptr<HostedScanCloud> hostedCloud;

UserRecord localAdmin()
{
    cloudInstance();
    UserRecord profile;
    profile.uid = kCompany;
    profile.email = kEmail;
    profile.role = "admin";
    profile.companyId = kCompany;
    return profile;
}

// The process screen of a signed-in administrator, its product index loaded,
// a purchase running on a new document.
class ScanDesk {
public:
    ScanDesk(bool blockDuplicates, const UserRecord& profile)
    {
        session.setProfile(profile);
        controller = std::make_unique<InventoryController>();
        controller->startController();
        controller->currentUser = AuthUser{profile.uid, profile.email};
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

// The scans of a run of the codes given for 0, 1, ... of a catalogue of the
// size given; scans follow one another as soon as the previous one is
// committed.
void runScans(benchmark::State& state, bool blockDuplicates, const std::function<QString(int, int)>& code)
{
    const bool onHosted = state.range(0) == 1;
    UserRecord profile;
    if (onHosted) {
        QString why;
        if (!testing_support::HostedPeers::instance().documentsAvailable(&why)
            || !testing_support::HostedPeers::instance().accountsAvailable(&why))
            return state.SkipWithError(testing_support::skipLine(why).toStdString().c_str());
        benchCloud().reset(); // one default app instance at a time
        if (!hostedCloud) hostedCloud = std::make_unique<HostedScanCloud>();
        profile = hostedCloud->admin;
    } else {
        hostedCloud.reset();
        profile = localAdmin();
    }
    const int scans = onHosted ? kHostedScans : kScans;
    const int catalogue = onHosted ? kHostedProducts : kProducts;
    ScanDesk desk(blockDuplicates, profile);
    const qint64 tripsBefore = onHosted ? hostedCloud->roundTrips() : 0;
    std::vector<double> ms;
    double seconds = 0;
    for (auto _ : state) {
        ms.clear();
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < scans; ++k) ms.push_back(desk.scan(code(k, catalogue)));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const bench::Percentiles p = bench::percentiles(ms);
    state.counters["median_ms"] = p.median;
    state.counters["p99_ms"] = p.p99;
    state.counters["scans_per_s"] = double(ms.size()) / seconds;
    if (onHosted) {
        testing_support::pumpFor(300); // what the last scan sent after its commit (a low-stock check)
        state.counters["round_trips_per_scan"] = double(hostedCloud->roundTrips() - tripsBefore) / double(ms.size());
    } else {
        state.counters["lines"] = lineCount();
    }
}

void BM_ScanNewLines(benchmark::State& state)
{
    // Different products, spread over the catalogue (7919 is prime to both sizes).
    runScans(state, true, [](int k, int n) { return productCode(int((qint64(k) * 7919 + 13) % n)); });
}
BENCHMARK(BM_ScanNewLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ScanRaisedLines(benchmark::State& state)
{
    runScans(state, false, [](int k, int n) { return productCode(int(bench::mix(quint32(k % 200) + 11) % n)); });
}
BENCHMARK(BM_ScanRaisedLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithHostedPeers(argc, argv, [] {
        hostedCloud.reset();
        benchCloud().reset();
    });
}
