// The photo of a return, from the moment the reason dialog closes:
//
//   BM_CompressOnWorker:  a photo-like 4000 x 3000 JPEG (ImageMagick plasma,
//                         about 4 MB) read and made 1024 wide on the worker,
//                         awaited on the UI thread. Goal: median < 250 ms.
//   BM_SaveWithPhoto:     the same photo compressed, stored in the local
//                         cloud's file storage, its address fetched, and the
//                         return line committed with it. Goal: median
//                         < 400 ms.
//   BM_UndecodableOriginal: a 50 MiB file no decoder knows, stored as it
//                         is (read on the worker, sent as a file).
//
// Each reports the longest stall of the UI thread's event loop while it ran
// (goal < 16 ms). Photos live in $KORVANE_BENCH_DIR (default
// /tmp/korvane_return_photo_bench).

#include "app/scanning/return_photo.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

#include "app/scanning/transaction_poster.h"
#include "app/session/inventory_controller.h"
#include "app/session/provided_models.h"
#include "app/session/session_model.h"
#include "bench_support.h"
#include "document_bench_support.h"
#include "support/cloud_harness.h"
#include "support/company_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 15;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Keeps the calling thread's event loop running until pred() holds, so coroutines and queued
// replies can go on meanwhile. Gives false when the time runs out first.
bool waitFor(const std::function<bool()>& pred, int timeoutMs = 120000)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    // Wakes the blocking processEvents below at least about every 20 ms; without it, a loop with
    // no events would check neither the deadline nor a condition that changed without one.
    tick.start(20);
    while (!pred()) {
        // One last look, so that a result that came in with the final events still counts.
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Lets plain code wait for a coroutine: a small wrapper stores the result or notes an exception,
// while waitFor runs the event loop. T cannot be void, as the result is kept in an optional.
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> out;
    bool failed = false;
    // Everything is passed as a parameter, not captured: parameters live in the coroutine's frame,
    // while the lambda itself is gone after this statement, perhaps with the coroutine still
    // suspended. The pointers stay valid because the function does not return before the wrapper
    // has finished.
    [](QCoro::Task<T> t, std::optional<T>* o, bool* f) -> QCoro::Task<void> {
        try {
            *o = co_await std::move(t);
        } catch (...) {
            *f = true;
        }
    }(std::move(task), &out, &failed);
    // The flag ends the wait at once on an exception, which leaves out empty; a time-out or a
    // failure stops the whole program.
    if (!waitFor([&] { return out.has_value() || failed; }) || failed) qFatal("a step failed");
    return *out;
}

// The state the three benchmarks share: the local cloud, a signed-in administrator, a controller
// with a return in progress, and the two input files. The files are made only when needed and stay
// on disk for later runs.
class PhotoDesk {
public:
    PhotoDesk()
    {
        folder = bench::dataFolder(QStringLiteral("/tmp/korvane_return_photo_bench"));
        QDir().mkpath(folder);
        qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
        if (!harness.initializeDefaultApp().ok) qFatal("no cloud");
        admin = testing_support::signUpMember(harness, "yonetici@firma.test", "admin");
        session.setProfile(admin);
        provideSessionModel(&context, &session);
        controller.startController();
        controller.currentUser = CloudAuth::instance().currentUser();
        // Sets by hand what the start form would otherwise supply, so that saveScannedTransaction
        // finds a return open on a document and a warehouse.
        controller.processType = "type_return";
        controller.activeDocument = "IADE-BENCH";
        controller.activeWarehouse = "MERKEZ";
        controller.showStartForm = false;
        limitImageAllocations();

        photo = folder + "/plasma_4000x3000.jpg";
        if (!QFile::exists(photo)) {
            QProcess p;
            p.start("convert", {"-size", "4000x3000", "plasma:fractal", "-quality", "92", photo});
            if (!p.waitForFinished(300000) || p.exitCode() != 0) qFatal("convert failed");
        }
        undecodable = folder + "/undecodable_50MiB.bin";
        // Compares the size rather than mere existence, so a file cut short by an interrupted run
        // is written again. The loop writes 50 x 1,048,576 = 52,428,800 bytes; if the constant had
        // another value, the file would be rewritten each time the desk is built.
        if (QFileInfo(undecodable).size() != kMaxReturnPhotoFileBytes) {
            QFile f(undecodable);
            if (!f.open(QIODevice::WriteOnly)) qFatal("no file");
            QByteArray chunk(1 << 20, Qt::Uninitialized);
            for (int i = 0; i < 50; ++i) {
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
                chunk[0] = 0; // no picture format starts with a zero byte and this noise
                f.write(chunk);
            }
        }
    }

    // Members are destroyed in reverse order: the controller first, then the widget, the session
    // it was given, and the harness after them. Keep this order when adding one.
    QString folder, photo, undecodable;
    testing_support::CloudHarness harness;
    UserRecord admin;
    SessionModel session;
    QWidget context;
    InventoryController controller;
};

// Made on first use, because a QWidget needs the application object to exist, and held in a
// pointer so that main can destroy it at a chosen moment.
std::unique_ptr<PhotoDesk> theDesk;
PhotoDesk& desk()
{
    if (!theDesk) theDesk = std::make_unique<PhotoDesk>();
    return *theDesk;
}

// Takes the time of each round and the worst stall over all of them, so one slow round is enough
// to raise max_stall_ms.
void report(benchmark::State& state, std::vector<double> ms, double stall)
{
    const bench::Percentiles p = bench::percentiles(ms);
    state.counters["median_ms"] = p.median;
    state.counters["p99_ms"] = p.p99;
    state.counters["max_stall_ms"] = stall;
}

void BM_CompressOnWorker(benchmark::State& state)
{
    PhotoDesk& d = desk();
    state.counters["photo_bytes"] = double(QFileInfo(d.photo).size());
    std::vector<double> ms;
    double stall = 0;
    for (auto _ : state) {
        for (int k = 0; k < kRounds; ++k) {
            // A new meter for each round, started before the clock and read after the wait, so it
            // covers the whole round.
            const bench::StallMeter stalls;
            const auto t0 = Clock::now();
            const QString path = d.photo;
            // The path is a parameter so that the coroutine owns its copy. Awaiting the future
            // suspends the coroutine instead of blocking, which leaves the event loop free to run
            // and its stalls measurable.
            const PreparedReturnPhoto out = await([](QString p) -> QCoro::Task<PreparedReturnPhoto> {
                QFuture<PreparedReturnPhoto> work = QtConcurrent::run(&prepareReturnPhoto, p);
                co_return co_await work;
            }(path));
            ms.push_back(msSince(t0));
            stall = std::max(stall, double(stalls.longestMs()));
            // A result without a JPEG would mean the timing was not that of a compression, so the
            // run stops.
            if (!out.jpeg) qFatal("not compressed");
        }
    }
    report(state, ms, stall);
}
// One iteration, as the function does its own 15 rounds and computes its percentiles from them;
// the library would otherwise choose how often to repeat the whole set.
BENCHMARK(BM_CompressOnWorker)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SaveWithPhoto(benchmark::State& state)
{
    PhotoDesk& d = desk();
    std::vector<double> ms;
    double stall = 0;
    int n = 0;
    for (auto _ : state) {
        for (int k = 0; k < kRounds; ++k) {
            // The counter gives RET-1, RET-2 and so on, so no round saves a code that an earlier
            // one used.
            const QString code = QStringLiteral("RET-%1").arg(++n);
            const bench::StallMeter stalls;
            const auto t0 = Clock::now();
            // The upload has to finish first, because the saved line carries the address it
            // returns; the time covers both steps. The co_return gives await the value it needs.
            await([](PhotoDesk* desk, QString code) -> QCoro::Task<bool> {
                const QString url = co_await uploadReturnPhoto(desk->photo, desk->admin.uid);
                co_await saveScannedTransaction(&desk->controller, &desk->context, code, QStringLiteral("Ürün"),
                                                std::nullopt, QStringLiteral("Kırık"), url);
                co_return true;
            }(&d, code));
            ms.push_back(msSince(t0));
            stall = std::max(stall, double(stalls.longestMs()));
        }
    }
    report(state, ms, stall);
}
BENCHMARK(BM_SaveWithPhoto)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UndecodableOriginal(benchmark::State& state)
{
    PhotoDesk& d = desk();
    std::vector<double> ms;
    double stall = 0;
    for (auto _ : state) {
        // Five rounds send 5 x 50 = 250 MiB; kRounds would make it 750 MiB.
        for (int k = 0; k < 5; ++k) {
            const bench::StallMeter stalls;
            const auto t0 = Clock::now();
            await(uploadReturnPhoto(d.undecodable, d.admin.uid));
            ms.push_back(msSince(t0));
            stall = std::max(stall, double(stalls.longestMs()));
        }
    }
    report(state, ms, stall);
}
BENCHMARK(BM_UndecodableOriginal)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Without this reset the desk would be destroyed as a static after main returns, when its
    // widget would have outlived the application object.
    return bench::runOffscreen(argc, argv, [] { theDesk.reset(); });
}
