// How fresh the screens' live views stay while scans commit, and how large
// first loads and counts behave, on a busy installation: 100,000 products
// and 1,000,000 `islemler` lines (and a small company of 1,000 products in
// the same store), through the app's client, the channels, the plug-in and
// the local cloud.
//   - BM_Freshness: the product listener (the inventory controller's index),
//     the process screen's 10-line list and the notification bell open;
//     scan-shaped commits (line added, product stock incremented, log entry
//     added) at full speed or at 5 per second; the lag from the start of a
//     commit to the product index showing it (median_ms, p99_ms) and to the
//     10-line list showing the line (list_median_ms, list_p99_ms), and
//     whether a backlog grows (the lag of the last tenth against the first).
//   - BM_FirstProductSnapshot: open -> index loaded for 100,000 products,
//     with the longest time the UI thread was blocked meanwhile.
//   - BM_LiveCount: a count listener over the 1,000,000 lines: the first
//     value, and the update after a commit.
//   - BM_FirstScanNeverIndexed: a copy of the store whose indexes were never
//     built, opened, and scans committed while the declared indexes build:
//     the longest a commit waited.
//   - BM_FreshnessHosted: BM_Freshness for the small company on the hosted
//     database's and accounts' emulators on loopback (a private network
//     namespace, like the hosted tests; skipped with the reason where they
//     cannot run), at most 200 commits a run.
// $KORVANE_BENCH_COMMITS sets the number of commits per run (1,000).
// The data lives in $KORVANE_BENCH_DIR (default /tmp/korvane_listener_bench),
// built on the first run and reused.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "app/core/cloud_app.h"
#include "app/core/cloud_database.h"
#include "app/session/session_model.h"
#include "bench_support.h"
#include "cloud/document_store.h"
#include "hosted/firestore_client.h"
#include "session/inventory_controller.h"
#include "support/company_fixture.h"
#include "support/hosted_peers.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

constexpr int kBigCatalogue = 100000;
constexpr int kSmallCatalogue = 1000;
using bench::lineCount;
constexpr int kOtherCompanies = 19;
const QString kListedDocument = QStringLiteral("EVR-LIVE");

QString dataFolder() { return bench::dataFolderForLines(QStringLiteral("/tmp/korvane_listener_bench")); }

int commitsPerRun()
{
    static const int n = bench::sizeFrom("KORVANE_BENCH_COMMITS", 1000);
    return n;
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

QString code(int company, int p)
{
    return QStringLiteral("869%1%2").arg(company, 2, 10, QChar('0')).arg(p, 8, 10, QChar('0'));
}

// The cloud, its two companies and their data; built once per process.
struct Installation {
    std::unique_ptr<CloudHarness> harness;
    UserRecord big, small;

    Installation()
    {
        QDir().mkpath(dataFolder());
        harness = std::make_unique<CloudHarness>(dataFolder() + "/device", dataFolder() + "/cloud");
        qputenv("KORVANE_DEVICE_DIR", harness->deviceFolder().toUtf8());
        if (!harness->initializeDefaultApp().ok) qFatal("the local cloud did not start");
        big = account(QStringLiteral("big@bench.test"));
        small = account(QStringLiteral("small@bench.test"));
        populate();
        store().waitForIndexes();
    }

    cloud::DocumentStore& store() { return serverStore(*harness); }

    UserRecord account(const QString& email)
    {
        // Signed up once; later runs sign in again (the uid is kept in the store).
        const auto found = store().query(
            [&] {
                cloud::Query q;
                q.collection = "bench_accounts";
                q.filters = {{"email", cloud::FilterOp::Equal, email}};
                return q;
            }(),
            cloud::Actor::server());
        UserRecord user;
        if (!found.isEmpty()) {
            user.uid = found.first().data.value("uid").toString();
            user.email = email;
            user.companyId = user.uid;
            user.role = QStringLiteral("admin");
            return user;
        }
        user = signUpMember(*harness, email, QStringLiteral("admin"));
        store().set("bench_accounts/" + user.uid, {{"email", email}, {"uid", user.uid}}, cloud::Actor::server());
        return user;
    }

    void populate()
    {
        const qint64 done = bench::storedLines(store(), "bench_meta/state", lineCount());
        if (done >= lineCount()) return;
        if (done == 0) {
            bench::BatchWriter writer(store());
            for (const auto& [user, n, c] : {std::tuple{big, kBigCatalogue, 0}, std::tuple{small, kSmallCatalogue, 1}})
                for (int p = 0; p < n; ++p)
                    writer.set(QStringLiteral("urunler/%1_%2").arg(user.uid).arg(p),
                               {{"kod", code(c, p)},
                                {"ad", QStringLiteral("Ürün %1").arg(p)},
                                {"kat", "Genel"},
                                {"uid", user.uid},
                                {"stok", qint64(0)}});
            writer.flush();
        }
        const QString bigUid = big.uid;
        bench::storeLines(store(), "bench_meta/state", done, lineCount(), [bigUid](int i) {
            const int c = i % (kOtherCompanies + 1);
            const QString uid = c == 0 ? bigUid : QStringLiteral("other%1").arg(c);
            return QVariantMap{
                {"barkod", code(c, int(bench::mix(quint32(i)) % kBigCatalogue))},
                {"islem", "type_count"},
                {"evrak", QStringLiteral("EVR-%1").arg(i / 4000, 5, 10, QChar('0'))},
                {"depo", "MERKEZ"},
                {"miktar", qint64(1)},
                {"tarih", QDateTime(QDate(2024, 1, 1), QTime(8, 0)).addSecs(i).toString("yyyy-MM-ddTHH:mm:ss.zzz")},
                {"uid", uid},
                {"kaydeden", "bench@bench.test"}};
        });
    }
};

std::unique_ptr<Installation> installation;
Installation& inst()
{
    if (!installation) installation = std::make_unique<Installation>();
    return *installation;
}

// The longest gap between ticks of a 1 ms timer on the UI thread.
class UiBlockMeter {
public:
    UiBlockMeter()
    {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double gap = msSince(last_);
            if (gap > longest) longest = gap;
            last_ = Clock::now();
        });
        last_ = Clock::now();
        timer_.start();
    }
    double longest = 0;

private:
    QTimer timer_;
    Clock::time_point last_;
};

// The small company on the hosted database's and accounts' emulators: its
// administrator signed up and signed in, 1,000 products, no earlier lines.
struct HostedInstallation {
    QTemporaryDir dir;
    std::unique_ptr<CloudHarness> harness;
    UserRecord user;

    HostedInstallation()
    {
        HostedPeers::instance().resetDocuments();
        HostedPeers::instance().resetAccounts();
        harness = std::make_unique<CloudHarness>(dir.path() + "/device", dir.path() + "/cloud");
        qputenv("KORVANE_DEVICE_DIR", harness->deviceFolder().toUtf8());
        const auto init = harness->initializeDefaultApp(CloudHarness::emulatorAppOptions());
        if (!init.ok) qFatal("the hosted back end did not start: %s", qPrintable(init.error));
        user = signUpMember(*harness, QStringLiteral("small@bench.test"), QStringLiteral("admin"));
        QList<cloud::Write> batch;
        for (int p = 0; p < kSmallCatalogue; ++p) {
            batch.append({cloud::WriteKind::Set,
                          QStringLiteral("urunler/%1_%2").arg(user.uid).arg(p),
                          {{"kod", code(1, p)},
                           {"ad", QStringLiteral("Ürün %1").arg(p)},
                           {"kat", "Genel"},
                           {"uid", user.uid},
                           {"stok", qint64(0)}},
                          false});
            if (batch.size() == hosted::FirestoreClient::kMaxBatchWrites) {
                harness->serviceClient()->commit(batch);
                batch.clear();
            }
        }
        if (!batch.isEmpty()) harness->serviceClient()->commit(batch);
    }
};
std::unique_ptr<HostedInstallation> hostedInstallation;

// Scan-shaped commits into a company's products and lines, measured at the
// app's product index and its 10-line list; the commits are the service's
// own (any thread).
void freshness(benchmark::State& state, const UserRecord& user, int catalogue, int perSecond, int commits,
               const std::function<void(const QList<cloud::Write>&)>& commitWrites)
{
    SessionModel session;
    session.setProfile(user);
    InventoryController controller;
    controller.startProductStream(&session);
    if (!waitUntil([&] { return controller.productsLoaded(); }, 120000)) return state.SkipWithError("no products");

    // The process screen's list and the bell.
    std::mutex mutex;
    QHash<QString, std::pair<int, Clock::time_point>> pendingLines; // line id -> (sequence, commit start)
    std::vector<double> listLags;
    int newestShown = -1;
    const Query list = CloudDatabase::instance()
                           .collection("islemler")
                           .where("uid", "==", user.uid)
                           .where("evrak", "==", kListedDocument)
                           .orderBy("tarih", true)
                           .limit(10);
    ListenerRegistration listed = list.snapshots([&](const QuerySnapshot& s) {
        std::lock_guard lock(mutex);
        int newest = -1;
        for (const DocumentSnapshot& d : s.docs)
            if (auto it = pendingLines.constFind(d.id); it != pendingLines.cend()) newest = std::max(newest, it->first);
        if (newest <= newestShown) return;
        newestShown = newest;
        for (auto it = pendingLines.begin(); it != pendingLines.end();) {
            if (it->first <= newest) {
                listLags.push_back(msSince(it->second));
                it = pendingLines.erase(it);
            } else {
                ++it;
            }
        }
    });
    ListenerRegistration bell = CloudDatabase::instance()
                                    .collection("notifications")
                                    .where("toUid", "==", user.uid)
                                    .where("isRead", "==", false)
                                    .limit(100)
                                    .snapshots([](const QuerySnapshot&) {});
    pumpFor(300);

    for (auto _ : state) {
        QHash<QString, std::pair<qint64, Clock::time_point>> pendingProducts; // id -> (stock wanted, commit start)
        std::vector<double> lags;
        QMetaObject::Connection seen = QObject::connect(&controller, &InventoryController::changed, [&] {
            std::lock_guard lock(mutex);
            for (auto it = pendingProducts.begin(); it != pendingProducts.end();) {
                const ProductRef p = controller.findProductById(it.key());
                if (p && p->stok >= it->first) {
                    lags.push_back(msSince(it->second));
                    it = pendingProducts.erase(it);
                } else {
                    ++it;
                }
            }
        });
        // The stock each product has now, so that the change is told apart.
        QHash<QString, qint64> stock;
        for (int k = 0; k < commits; ++k) {
            const QString id =
                QStringLiteral("%1_%2").arg(user.uid).arg(int(bench::mix(quint32(k) * 7 + 1) % catalogue));
            if (const ProductRef p = controller.findProductById(id)) stock.insert(id, p->stok);
        }
        std::atomic<bool> finished{false};
        std::thread writer([&] {
            const auto start = Clock::now();
            for (int k = 0; k < commits; ++k) {
                if (perSecond > 0)
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * k / perSecond));
                const QString id =
                    QStringLiteral("%1_%2").arg(user.uid).arg(int(bench::mix(quint32(k) * 7 + 1) % catalogue));
                const QString line = cloud::DocumentStore::newDocumentId();
                const QString now = QDateTime::currentDateTime().toString("yyyy-MM-ddTHH:mm:ss.zzz");
                {
                    std::lock_guard lock(mutex);
                    const qint64 wanted =
                        (pendingProducts.contains(id) ? pendingProducts.value(id).first : stock.value(id)) + 1;
                    stock.insert(id, wanted);
                    pendingProducts.insert(id, {wanted, Clock::now()});
                    pendingLines.insert(line, {k, Clock::now()});
                }
                commitWrites(
                    {{cloud::WriteKind::Set,
                      "islemler/" + line,
                      {{"barkod", id},
                       {"islem", "type_count"},
                       {"evrak", kListedDocument},
                       {"miktar", qint64(1)},
                       {"tarih", now},
                       {"uid", user.uid},
                       {"kaydeden", user.email}},
                      false},
                     {cloud::WriteKind::Update, "urunler/" + id, {{"stok", cloud::value::increment(qint64(1))}}, false},
                     {cloud::WriteKind::Set,
                      "logs/" + cloud::DocumentStore::newDocumentId(),
                      {{"islem", "Barkod Okutma"}, {"detay", id}, {"uid", user.uid}, {"zaman", now}},
                      false}});
            }
            finished = true;
        });
        waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return finished && pendingProducts.isEmpty() && pendingLines.isEmpty();
            },
            600000);
        writer.join();
        QObject::disconnect(seen);
        if (lags.empty() || listLags.empty()) return state.SkipWithError("no change was seen");
        const bench::Percentiles p = bench::percentiles(lags);
        const bench::Percentiles l = bench::percentiles(listLags);
        const size_t tenth = std::max<size_t>(1, lags.size() / 10);
        state.counters["median_ms"] = p.median;
        state.counters["p99_ms"] = p.p99;
        state.counters["list_median_ms"] = l.median;
        state.counters["list_p99_ms"] = l.p99;
        state.counters["first_tenth_ms"] =
            bench::percentiles(std::vector<double>(lags.begin(), lags.begin() + tenth)).median;
        state.counters["last_tenth_ms"] =
            bench::percentiles(std::vector<double>(lags.end() - tenth, lags.end())).median;
        state.counters["commits"] = commits;
        listLags.clear();
    }
}

void BM_Freshness(benchmark::State& state)
{
    Installation& in = inst();
    const bool bigCatalogue = state.range(0) == kBigCatalogue;
    const UserRecord& user = bigCatalogue ? in.big : in.small;
    in.harness->state()->setCurrentUser(CloudApp::kDefaultApp, cloud::Caller{user.uid, user.email});
    freshness(state, user, bigCatalogue ? kBigCatalogue : kSmallCatalogue, int(state.range(1)), commitsPerRun(),
              [&](const QList<cloud::Write>& writes) { in.store().commit(writes, cloud::Actor::server()); });
}
BENCHMARK(BM_Freshness)
    ->Args({kBigCatalogue, 0})
    ->Args({kBigCatalogue, 5})
    ->Args({kSmallCatalogue, 0})
    ->Args({kSmallCatalogue, 5})
    ->ArgNames({"products", "per_second"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_FirstProductSnapshot(benchmark::State& state)
{
    Installation& in = inst();
    in.harness->state()->setCurrentUser(CloudApp::kDefaultApp, cloud::Caller{in.big.uid, in.big.email});
    SessionModel session;
    session.setProfile(in.big);
    double longest = 0;
    std::vector<double> times;
    for (auto _ : state) {
        UiBlockMeter meter;
        const auto t0 = Clock::now();
        {
            InventoryController controller;
            controller.startProductStream(&session);
            if (!waitUntil([&] { return controller.productsLoaded(); }, 120000))
                return state.SkipWithError("no first snapshot");
            times.push_back(msSince(t0));
            benchmark::DoNotOptimize(controller.productIndex().size());
        }
        pumpFor(200); // what is let go of afterwards counts too
        longest = std::max(longest, meter.longest);
    }
    state.counters["open_to_loaded_ms"] = bench::percentiles(times).median;
    state.counters["first_open_ms"] = times.empty() ? 0 : times.front(); // the process's first: nothing warm yet
    state.counters["longest_ui_block_ms"] = longest;
    state.counters["products"] = kBigCatalogue;
}
BENCHMARK(BM_FirstProductSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LiveCount(benchmark::State& state)
{
    Installation& in = inst();
    std::vector<double> first, update;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable cv;
        qint64 last = -1;
        int values = 0;
        const auto t0 = Clock::now();
        cloud::Query lines;
        lines.collection = "islemler";
        const cloud::ListenerId id =
            in.store().listenCount(lines, cloud::Actor::server(), [&](const qint64* n, const cloud::StoreError*) {
                std::lock_guard lock(mutex);
                last = n ? *n : -1;
                ++values;
                cv.notify_all();
            });
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return values == 1; });
        }
        first.push_back(msSince(t0));
        const auto t1 = Clock::now();
        const QString path = "islemler/" + cloud::DocumentStore::newDocumentId();
        in.store().set(path, {{"uid", "other1"}, {"evrak", "EVR-COUNT"}}, cloud::Actor::server());
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return values == 2; });
        }
        update.push_back(msSince(t1));
        in.store().removeListener(id);
        in.store().remove(path, cloud::Actor::server());
        state.counters["count"] = double(last);
    }
    state.counters["first_value_ms"] = bench::percentiles(first).median;
    state.counters["update_ms"] = bench::percentiles(update).median;
}
BENCHMARK(BM_LiveCount)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FirstScanNeverIndexed(benchmark::State& state)
{
    Installation& in = inst();
    const QString copy = dataFolder() + "/never_indexed.db";
    for (auto _ : state) {
        state.PauseTiming();
        // A consistent copy of the store, with every index forgotten.
        QFile::remove(copy);
        sqlite3* db = nullptr;
        sqlite3_open(QString(dataFolder() + "/cloud/store.db").toUtf8().constData(), &db);
        const QByteArray vacuum = "VACUUM INTO '" + copy.toUtf8() + "'";
        sqlite3_exec(db, vacuum.constData(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        sqlite3_open(copy.toUtf8().constData(), &db);
        sqlite3_exec(db, "UPDATE fields SET indexed=0; DELETE FROM idx;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        state.ResumeTiming();

        const auto t0 = Clock::now();
        QString error;
        auto store = cloud::DocumentStore::open(copy, &error);
        if (!store) return state.SkipWithError(qPrintable(error));
        std::vector<double> waits;
        std::atomic<bool> building{true};
        std::thread watcher([&] {
            store->waitForIndexes();
            building = false;
        });
        double firstScanMs = -1;
        int k = 0;
        while (building || k < 20) {
            const QString uid = in.big.uid;
            const auto c0 = Clock::now();
            // A scan: the line query, then the batch.
            cloud::Query q;
            q.collection = "islemler";
            q.filters = {{"uid", cloud::FilterOp::Equal, uid},
                         {"evrak", cloud::FilterOp::Equal, "EVR-SCAN"},
                         {"barkod", cloud::FilterOp::Equal, code(0, k)}};
            q.limit = 1;
            store->query(q, cloud::Actor::server());
            const auto w0 = Clock::now();
            store->commit({{cloud::WriteKind::Set,
                            "islemler/" + cloud::DocumentStore::newDocumentId(),
                            {{"uid", uid}, {"evrak", "EVR-SCAN"}, {"barkod", code(0, k)}, {"miktar", qint64(1)}},
                            false}},
                          cloud::Actor::server());
            waits.push_back(msSince(w0));
            if (firstScanMs < 0) firstScanMs = msSince(c0);
            ++k;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        watcher.join();
        state.counters["indexes_built_s"] = msSince(t0) / 1000.0;
        state.counters["first_scan_ms"] = firstScanMs;
        state.counters["longest_commit_ms"] = *std::max_element(waits.begin(), waits.end());
        state.counters["median_commit_ms"] = bench::percentiles(waits).median;
        state.counters["scans"] = k;
        store.reset();
        QFile::remove(copy);
        QFile::remove(copy + "-wal");
        QFile::remove(copy + "-shm");
    }
}
BENCHMARK(BM_FirstScanNeverIndexed)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The small company's freshness on the emulators (registered last: from
// here on the app's default instance is the hosted one), at most 200
// commits a run.
void BM_FreshnessHosted(benchmark::State& state)
{
    QString why;
    if (!HostedPeers::instance().documentsAvailable(&why) || !HostedPeers::instance().accountsAvailable(&why))
        return state.SkipWithError(skipLine(why).toStdString().c_str());
    if (!hostedInstallation) hostedInstallation = std::make_unique<HostedInstallation>();
    HostedInstallation& in = *hostedInstallation;
    freshness(state, in.user, kSmallCatalogue, int(state.range(1)), std::min(commitsPerRun(), 200),
              [&](const QList<cloud::Write>& writes) { in.harness->serviceClient()->commit(writes); });
}
BENCHMARK(BM_FreshnessHosted)
    ->Args({kSmallCatalogue, 0})
    ->Args({kSmallCatalogue, 5})
    ->ArgNames({"products", "per_second"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithHostedPeers(argc, argv, [] {
        hostedInstallation.reset();
        installation.reset();
    });
}
