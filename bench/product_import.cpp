// Bulk import of 10,000 new products into a company that has 10,000
// already, from the chosen file to the log entry: the file read and parsed
// (CSV and xlsx), the codes checked against the defined ones, the batches
// committed through the app's database client, the channels, the plug-in
// and the local cloud, and the log entry written. Goal: < 2 s.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "catalogue/file_chooser.h"
#include "catalogue/products/product_repository.h"
#include "catalogue/xlsx_writer.h"
#include "support/company_fixture.h"

namespace {

using namespace testing_support;

constexpr int kDefined = 10000;
constexpr int kNew = 10000;

// Answers the import's request for a file with the path set beforehand, so no dialog waits for a
// user; a save request gets an empty answer, as a cancelled one would.
class FixedChooser : public FileChooser {
public:
    QString path;
    std::optional<QString> openFile(const QStringList&) override { return path; }
    std::optional<QString> saveFile(const QString&, const QString&, const QStringList&) override { return {}; }
};

// Round 2 and i 42 give R2-869000000042: the number is padded to nine digits, and the round in
// front keeps a later iteration's codes apart from those already imported and from the DEF- codes.
QString code(int round, int i) { return QStringLiteral("R%1-869%2").arg(round).arg(i, 9, 10, QLatin1Char('0')); }

QString writeCsv(const QString& path, int round)
{
    QByteArray csv = "KOD;URUN_ADI;KATEGORI\r\n";
    for (int i = 0; i < kNew; ++i)
        csv += QStringLiteral("%1;Ürün %2;Kategori %3\r\n").arg(code(round, i)).arg(i).arg(i % 300).toUtf8();
    // The file is closed, and its buffer written out, when f goes out of scope on return, so the
    // import reads it whole.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(csv);
    return path;
}

QString writeXlsx(const QString& path, int round)
{
    XlsxWriter writer;
    writer.addSheet(QStringLiteral("Sheet1"));
    QList<QStringList> rows{{QStringLiteral("KOD"), QStringLiteral("URUN_ADI"), QStringLiteral("KATEGORI")}};
    for (int i = 0; i < kNew; ++i)
        rows << QStringList{code(round, i), QStringLiteral("Ürün %1").arg(i),
                            QStringLiteral("Kategori %1").arg(i % 300)};
    writer.writeTextRows(0, rows);
    writeFileReplacing(path, *writer.finish());
    return path;
}

void importBench(benchmark::State& state, bool xlsx)
{
    CloudHarness harness;
    qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
    if (!harness.initializeDefaultApp().ok) return state.SkipWithError("the local cloud did not start");
    const UserRecord admin = signUpMember(harness, QStringLiteral("bench@firma.test"), QStringLiteral("admin"));
    bench::BatchWriter writer(serverStore(harness));
    ProductCodes defined;
    // Each code goes both into the map the import checks against and into the store, so the two
    // agree when the first round starts.
    for (int i = 0; i < kDefined; ++i) {
        const QString kod = QStringLiteral("DEF-%1").arg(i);
        defined[kod] = 1;
        writer.set(QStringLiteral("urunler/def%1").arg(i), {{QStringLiteral("kod"), kod},
                                                            {QStringLiteral("ad"), QStringLiteral("Tanımlı %1").arg(i)},
                                                            {QStringLiteral("kat"), QStringLiteral("Genel")},
                                                            {QStringLiteral("uid"), admin.uid}});
    }
    writer.flush();
    QTemporaryDir dir;
    FixedChooser chooser;
    ProductRepository repository;
    std::vector<double> ms;
    int round = 0;
    for (auto _ : state) {
        // Writing the input file is kept out of the library's time; the timer t starts later still
        // and covers the import alone.
        state.PauseTiming();
        ++round;
        chooser.path = xlsx ? writeXlsx(dir.filePath(QStringLiteral("f%1.xlsx").arg(round)), round)
                            : writeCsv(dir.filePath(QStringLiteral("f%1.csv").arg(round)), round);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const auto result = run(repository.importProducts(admin.uid, defined, &chooser), 120000);
        ms.push_back(t.nsecsElapsed() / 1e6);
        // An import that added fewer rows would give a flattering time, so the run ends with an
        // error instead of reporting it.
        if (!result.ok() || result.value->added != kNew) return state.SkipWithError("the import did not add every row");
    }
    // With three iterations the sorted index 3 / 2 = 1 is the middle time; an even number would
    // give the upper of the two middle ones.
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["rows"] = kNew;
}

void BM_ImportCsv(benchmark::State& state) { importBench(state, false); }
void BM_ImportXlsx(benchmark::State& state) { importBench(state, true); }
// The number of iterations is fixed because each one leaves its products in the store: the third
// starts with 10,000 + 2 x 10,000 = 30,000. The xlsx run makes its own harness and seeds its own
// 10,000.
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportXlsx)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return bench::runOffscreen(argc, argv); }
