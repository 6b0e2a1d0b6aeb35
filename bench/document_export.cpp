// The two spreadsheets of a company with 50,000 lines in one document:
// from the start to the saved file, with the save dialog answered at once.
// Goal: < 3 s each. Also the peak memory of the process and the longest
// wait of the event loop during the export.

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "catalogue/documents/spreadsheet_export.h"
#include "catalogue/file_chooser.h"
#include "document_bench_support.h"

namespace {

constexpr int kLines = 50000;

// Answers the save dialog at once with a fixed path, so no wait for a user enters the measured
// time. Opening a file is answered as if nothing had been chosen.
class SavePath : public FileChooser {
public:
    explicit SavePath(QString path) : path_(std::move(path)) {}
    std::optional<QString> openFile(const QStringList&) override { return std::nullopt; }
    std::optional<QString> saveFile(const QString&, const QString&, const QStringList&) override { return path_; }

private:
    QString path_;
};

// Built on the first call and shared by both benchmarks, so the 50,000 lines are stored once. It
// is never deleted and lives until the process ends. If the cloud did not start it is still
// returned, without lines, and callers must check ok before using it.
bench::DocumentCompany& company()
{
    static bench::DocumentCompany* c = [] {
        auto* made = new bench::DocumentCompany;
        if (made->ok) {
            const QStringList types{QStringLiteral("type_purchase"), QStringLiteral("type_shipment"),
                                    QStringLiteral("type_return"), QStringLiteral("type_count")};
            made->storeLines(kLines, [&](int i) {
                // The fields depend only on i, so each run stores the same mixture. For h = 12345
                // the barcode is 8692345, the type is types[1], a shipment, and the quantity is 6
                // + 1 = 7. The document stays the default A-1, which is the one the export asks
                // for.
                const quint32 h = bench::mix(quint32(i));
                return QVariantMap{{QStringLiteral("barkod"), QStringLiteral("869%1").arg(h % 5000)},
                                   {QStringLiteral("islem"), types.at(int(h % 4))},
                                   {QStringLiteral("miktar"), qint64(h % 9) + 1}};
            });
        }
        return made;
    }();
    return *c;
}

void exportOnce(benchmark::State& state, bool stock)
{
    // Fetched before the loop, so building the company is not part of the timed iterations.
    bench::DocumentCompany& c = company();
    if (!c.ok) return state.SkipWithError("the local cloud did not start");
    QTemporaryDir folder;
    std::vector<double> ms;
    qint64 stall = 0;
    for (auto _ : state) {
        SpreadsheetExportRequest request{stock, QStringLiteral("A-1"), c.admin.uid, QStringLiteral("admin"),
                                         c.admin.email};
        SpreadsheetExportHooks hooks;
        hooks.chooser = std::make_shared<SavePath>(folder.filePath(QStringLiteral("out.xlsx")));
        QString failure;
        // Keeps the latest message that contains a colon as the reason to report; it is shown only
        // if no file comes out.
        hooks.message = [&](const QString& text, const QColor&) {
            if (text.contains(QLatin1Char(':'))) failure = text;
        };
        // A new meter for each export, so waits from earlier iterations do not count. It ticks
        // every 5 ms, so even an idle event loop gives about 5 ms rather than 0.
        bench::StallMeter meter;
        QElapsedTimer t;
        t.start();
        const auto saved = testing_support::run(exportTransactionsToSpreadsheet(request, hooks), 120000);
        ms.push_back(t.nsecsElapsed() / 1e6);
        stall = std::max(stall, meter.longestMs());
        if (!saved.ok() || !saved.value->has_value())
            return state.SkipWithError(("no file: " + failure).toUtf8().constData());
    }
    state.counters["median_ms"] = bench::percentiles(ms).median;
    state.counters["longest_stall_ms"] = double(stall);
    // The peak covers the whole process life, including the storing of the lines. When both
    // benchmarks run in one process, the later one can't report less than the earlier one.
    state.counters["peak_rss_mib"] = bench::peakRssMiB();
}

void BM_StockExport(benchmark::State& state) { exportOnce(state, true); }
BENCHMARK(BM_StockExport)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DocumentDump(benchmark::State& state) { exportOnce(state, false); }
BENCHMARK(BM_DocumentDump)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return bench::runOffscreen(argc, argv); }
