// The inventory screen's list for a company with 100,000 products in 300
// categories: the first snapshot, each chip, sort, category and search
// change, and a change of one product, each until the grouped list is
// rebuilt. Goal: < 300 ms each. The last case goes end to end: a product
// changed in the local cloud until the screen shows the new list.

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include "app/session/session_model.h"
#include "bench_support.h"
#include "catalogue/inventory/inventory_list_model.h"
#include "catalogue/inventory/inventory_screen.h"
#include "support/company_fixture.h"

namespace {

constexpr int kProducts = 100000;
constexpr int kCategories = 300;

// The fields depend only on i and uid, so a later call with the same i gives the stored product
// again and a caller can change just its stock. For h = 8 the category is Kategori 8, the stock is
// 8 - 5 = 3 and the minimum is 5, so the product is below its minimum.
QVariantMap productData(int i, const QString& uid)
{
    const quint32 h = bench::mix(quint32(i) + 1);
    // The number is padded to ten digits: i = 2 gives 19946 and the code 8690000019946. The
    // largest, 99999 * 9973 = 997290027, has nine digits, so every code in this catalogue starts
    // with 8690. The stock further down is cast to a signed type before 5 is taken off, because h
    // is unsigned and 0 - 5 would wrap around; the range is -5 to 34.
    QVariantMap data{{QStringLiteral("kod"), QStringLiteral("869%1").arg(quint64(i) * 9973, 10, 10, QLatin1Char('0'))},
                     {QStringLiteral("ad"), QStringLiteral("Ürün %1").arg(i / 2)}, // two codes per name
                     {QStringLiteral("kat"), QStringLiteral("Kategori %1").arg(h % kCategories)},
                     {QStringLiteral("uid"), uid},
                     {QStringLiteral("stok"), qint64(h % 40) - 5}};
    // Stock and minimum come from the same h, so products with a minimum can only have the stocks
    // -5, -1, 3, 7 and so on up to 31; the first three of these are below 5.
    if (h % 4 == 0) data.insert(QStringLiteral("minStok"), qint64(5));
    return data;
}

const QuerySnapshot& snapshot()
{
    static const QuerySnapshot s = [] {
        QuerySnapshot out;
        for (int i = 0; i < kProducts; ++i) {
            const QString id = QStringLiteral("doc%1").arg(i, 6, 10, QLatin1Char('0'));
            out.docs.append(DocumentSnapshot{
                id, QStringLiteral("urunler/") + id, true, productData(i, QStringLiteral("company")), {}});
        }
        return out;
    }();
    return s;
}

// Each sample holds the step and a full rebuild, since rebuildNow() runs before the clock is read.
// With an even number of samples the median is the upper of the middle two: with 8, the fifth
// smallest. At least one iteration is needed, or ms would be empty.
template <typename Step> void timed(benchmark::State& state, InventoryListModel& model, Step step)
{
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        step();
        model.rebuildNow();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

// One model, filled on first use and shared by the chip, sort, category, search and one-product
// cases. A case that changes a setting must put it back at its end, or the next one would time a
// list that is already narrowed or sorted differently.
InventoryListModel& loadedModel()
{
    static InventoryListModel* model = [] {
        auto* m = new InventoryListModel;
        m->applySnapshot(snapshot(), true);
        m->rebuildNow();
        return m;
    }();
    return *model;
}

void BM_Snapshot(benchmark::State& state)
{
    InventoryListModel model;
    // Builds the static snapshot ahead of the loop; otherwise the first sample would include
    // making 100,000 products. From the second iteration on, the snapshot is applied to a model
    // that is already filled.
    snapshot();
    timed(state, model, [&] { model.applySnapshot(snapshot(), true); });
    state.counters["groups"] = model.shownGroupCount();
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Chip(benchmark::State& state)
{
    InventoryListModel& model = loadedModel();
    int n = 0;
    // Runs through the values 1, 2, 3, 0, so each is timed twice in 8 iterations and every step
    // changes the filter from the one before.
    timed(state, model, [&] { model.setStockFilter(StockFilter(++n % 4)); });
    model.setStockFilter(StockFilter::All);
}
BENCHMARK(BM_Chip)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_Sort(benchmark::State& state)
{
    InventoryListModel& model = loadedModel();
    int n = 0;
    timed(state, model, [&] { model.setSort(InventorySort(++n % 4)); });
    model.setSort(InventorySort::NameAsc);
}
BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_Category(benchmark::State& state)
{
    InventoryListModel& model = loadedModel();
    int n = 0;
    timed(state, model, [&] {
        ++n;
        // Odd steps choose categories 1, 3, 5 and 7 and even steps clear the choice, so half of
        // the samples narrow the list and half bring all products back.
        model.setCategory(n % 2 ? std::optional<QString>(QStringLiteral("Kategori %1").arg(n)) : std::nullopt);
    });
    model.setCategory(std::nullopt);
}
BENCHMARK(BM_Category)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_Search(benchmark::State& state)
{
    InventoryListModel& model = loadedModel();
    const QStringList texts{"ü", "ür", "ürün 1", "ürün 12", "8690", ""};
    int n = 0;
    // Twelve iterations go through the six texts twice. The empty text ends each round, so the
    // second round starts from the full list like the first.
    timed(state, model, [&] { model.setSearchText(texts.at(n++ % texts.size())); });
    model.setSearchText(QString());
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(12);

void BM_OneProductChange(benchmark::State& state)
{
    InventoryListModel& model = loadedModel();
    int n = 0;
    timed(state, model, [&] {
        QuerySnapshot change;
        // Steps of 37 pick a different product each time, from doc000037 to doc000296. Only
        // docChanges is filled and docs stays empty, so the model gets a single change and not a
        // new list. These changes stay in the shared model.
        const QString id = QStringLiteral("doc%1").arg(++n * 37, 6, 10, QLatin1Char('0'));
        QVariantMap data = productData(n * 37, QStringLiteral("company"));
        data.insert(QStringLiteral("stok"), qint64(-n));
        change.docChanges.append(
            DocumentChange{DocumentChange::Type::Modified, DocumentSnapshot{id, {}, true, data, {}}, 0, 0});
        model.applySnapshot(change, false);
    });
}
BENCHMARK(BM_OneProductChange)->Unit(benchmark::kMillisecond)->Iterations(8);

// End to end on the local cloud: the screen's first list, then one product
// changed by another device until the screen has rebuilt.
void BM_ScreenThroughTheCloud(benchmark::State& state)
{
    using namespace testing_support;
    CloudHarness harness;
    qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
    if (!harness.initializeDefaultApp().ok) return state.SkipWithError("the local cloud did not start");
    const UserRecord admin = signUpMember(harness, QStringLiteral("bench@firma.test"), QStringLiteral("admin"));
    bench::BatchWriter writer(serverStore(harness));
    for (int i = 0; i < kProducts; ++i)
        writer.set(QStringLiteral("urunler/doc%1").arg(i, 6, 10, QLatin1Char('0')), productData(i, admin.uid));
    writer.flush();
    SessionModel session;
    session.setProfile(admin);
    std::vector<double> first, change;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // A new screen for each iteration, so the first list's time includes building the screen.
        // The counter below then tells the two waits apart: one rebuild for the first list, a
        // second for the change.
        InventoryScreen screen(&session, QString());
        int rebuilds = 0;
        QObject::connect(screen.model(), &InventoryListModel::rebuilt, [&] { ++rebuilds; });
        if (!waitUntil([&] { return rebuilds >= 1; }, 120000)) return state.SkipWithError("no first list");
        first.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        QVariantMap data = productData(5, admin.uid);
        // The stock must differ in each iteration for the write to be a real change: change.size()
        // makes it -99, -100, then -101, all outside the -5 to 34 of productData. The cast to int
        // keeps the subtraction signed.
        data.insert(QStringLiteral("stok"), qint64(-99 - int(change.size())));
        serverSet(harness, QStringLiteral("urunler/doc000005"), data);
        if (!waitUntil([&] { return rebuilds >= 2; }, 60000)) return state.SkipWithError("no change");
        change.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(first.begin(), first.end());
    std::sort(change.begin(), change.end());
    state.counters["first_list_ms"] = first[first.size() / 2];
    state.counters["one_change_ms"] = change[change.size() / 2];
}
BENCHMARK(BM_ScreenThroughTheCloud)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return bench::runOffscreen(argc, argv); }
