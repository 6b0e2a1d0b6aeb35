#pragma once
// The scan benchmarks' company: 100,000 products and 1,000,000 lines in the
// local cloud under $KORVANE_BENCH_DIR (default /tmp/korvane_scan_bench),
// built on the first run (a few minutes) and reused afterwards, with the
// administrator signed in and a silent audio plug-in. $KORVANE_BENCH_LINES
// sets another number of lines, to see whether a scan's cost stays flat as
// the data grows; each size has its own default folder.

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/core/cloud_app.h"
#include "bench_support.h"
#include "cloud/document_store.h"
#include "engine/asset_bundle.h"
#include "engine/plugin_registrar.h"
#include "plugins/audio_plugin.h"
#include "support/cloud_harness.h"

namespace scan_data {

inline constexpr int kProducts = 100000;
using bench::lineCount;
inline constexpr int kLinesPerDocument = 200;
inline const QString kCompany = QStringLiteral("benchCompanyUid");
inline const QString kEmail = QStringLiteral("admin@bench.test");
inline const QStringList kTypes{"type_count", "type_purchase", "type_shipment", "type_return"};

inline QString dataFolder() { return bench::dataFolderForLines(QStringLiteral("/tmp/korvane_scan_bench")); }

inline QString productCode(int p) { return QStringLiteral("869%1").arg(p, 10, 10, QLatin1Char('0')); }

inline QVariantMap lineDoc(int i)
{
    const quint32 h = bench::mix(quint32(i) + 1);
    const int document = i / kLinesPerDocument;
    return {{"barkod", productCode(int(h % kProducts))},
            {"urun", "Ürün"},
            {"islem", kTypes[document % 4]},
            {"evrak", QStringLiteral("EVR-%1").arg(document, 5, 10, QLatin1Char('0'))},
            {"depo", "MERKEZ"},
            {"miktar", qint64(1 + (h >> 8) % 3)},
            {"tarih", QDateTime(QDate(2024, 1, 1), QTime(8, 0)).addSecs(i).toString("yyyy-MM-ddTHH:mm:ss.zzz")},
            {"uid", kCompany},
            {"kaydeden", QStringLiteral("user%1@bench.test").arg(h % 3)}};
}

class BenchCloud {
public:
    BenchCloud()
    {
        QDir().mkpath(dataFolder());
        qputenv("KORVANE_DEVICE_DIR", (dataFolder() + "/device").toUtf8());
        harness = std::make_unique<testing_support::CloudHarness>(dataFolder() + "/device", dataFolder() + "/cloud");
        if (!harness->initializeDefaultApp().ok) qFatal("the local cloud did not start");
        populate();
        harness->state()->setCurrentUser(CloudApp::kDefaultApp, cloud::Caller{kCompany, kEmail});
        // No sound device here: the plug-in answers silently, as on such a desk.
        audio = std::make_unique<PluginRegistrar>("audio_player", &harness->messengers().hostEnd(), &assets, nullptr);
        registerAudioPluginWithOutput(audio.get(), nullptr);
    }

    cloud::DocumentStore& store() { return harness->state()->cloudFor(CloudApp::kDefaultApp)->store(); }

    std::unique_ptr<testing_support::CloudHarness> harness;
    const AssetBundle assets{qEnvironmentVariable("KORVANE_SOURCE_DIR", QStringLiteral("."))
                             + QStringLiteral("/assets")};
    std::unique_ptr<PluginRegistrar> audio;

private:
    void populate()
    {
        const qint64 done = bench::storedLines(store(), "bench_meta/scan_path", lineCount());
        if (done >= lineCount()) return;
        if (done == 0) {
            bench::BatchWriter writer(store());
            writer.set("users/" + kCompany,
                       {{"email", kEmail}, {"role", "admin"}, {"companyId", kCompany}, {"isActive", true}});
            for (int p = 0; p < kProducts; ++p)
                writer.set("urunler/p" + QString::number(p), {{"kod", productCode(p)},
                                                              {"ad", QStringLiteral("Ürün %1").arg(p)},
                                                              {"kat", "Genel"},
                                                              {"uid", kCompany},
                                                              {"stok", qint64(100)}});
            writer.flush();
        }
        bench::storeLines(store(), "bench_meta/scan_path", done, lineCount(), lineDoc);
    }
};

// The one cloud of a benchmark run, made on first use.
inline std::unique_ptr<BenchCloud>& benchCloud()
{
    static std::unique_ptr<BenchCloud> cloud;
    return cloud;
}

inline BenchCloud& cloudInstance()
{
    if (!benchCloud()) benchCloud() = std::make_unique<BenchCloud>();
    return *benchCloud();
}

// Runs the event loop until pred() holds, waking at each event (the test
// support's wait polls every 2 ms, too coarse for single scans).
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = 180000)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick; // wakes the loop when nothing else does
    tick.start(20);
    while (!pred()) {
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace scan_data
