// The definitions list of a company with 100,000 products: one keystroke in
// the search field until the list's model holds the matching products
// (lower-cased texts are cached per product, so a keystroke is one pass).
// Also the first snapshot made into the sorted list. Goal: < 50 ms a keystroke.

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include "catalogue/products/product_list_model.h"

namespace {

constexpr int kProducts = 100000;

const QuerySnapshot& snapshot()
{
    static const QuerySnapshot s = [] {
        QuerySnapshot out;
        const QStringList words{"Süt", "Peynir", "İnek", "Çay", "Şeker", "Zeytin", "Ekmek", "Yoğurt", "Irmak", "Kahve"};
        for (int i = 0; i < kProducts; ++i) {
            const QString id = QStringLiteral("doc%1").arg(i, 6, 10, QLatin1Char('0'));
            out.docs.append(DocumentSnapshot{
                id,
                QStringLiteral("urunler/") + id,
                true,
                {{QStringLiteral("kod"), QStringLiteral("869%1").arg(quint64(i) * 9973, 10, 10, QLatin1Char('0'))},
                 {QStringLiteral("ad"), words.at(i % words.size()) + QStringLiteral(" Ürün %1").arg(i)},
                 {QStringLiteral("kat"), QStringLiteral("Kategori %1").arg(i % 300)},
                 {QStringLiteral("uid"), QStringLiteral("company")},
                 {QStringLiteral("stok"), qint64(i % 50)}},
                {}});
        }
        return out;
    }();
    return s;
}

void BM_FirstSnapshot(benchmark::State& state)
{
    snapshot();
    for (auto _ : state) {
        ProductListModel model;
        model.applySnapshot(snapshot(), true);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_FirstSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3);

// Typing "inek 12" letter by letter, then deleting it again: each step timed.
void BM_Keystroke(benchmark::State& state)
{
    ProductListModel model;
    model.applySnapshot(snapshot(), true);
    const QString word = QStringLiteral("inek 12");
    std::vector<double> ms;
    for (auto _ : state) {
        QStringList steps;
        for (int n = 1; n <= word.size(); ++n) steps << word.left(n);
        for (int n = word.size() - 1; n >= 0; --n) steps << word.left(n);
        for (const QString& text : steps) {
            QElapsedTimer t;
            t.start();
            model.setSearchText(text);
            benchmark::DoNotOptimize(model.rowCount());
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
