#pragma once
// What the document benchmarks share: a company on a fresh local cloud with
// an administrator signed in, lines stored by the server in full batches
// (the summaries follow them as they do for scans), the peak memory and
// the longest wait of the event loop while a job runs.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "app/core/local_time.h"
#include "bench_support.h"
#include "support/company_fixture.h"

namespace bench {

struct DocumentCompany {
    testing_support::CloudHarness harness;
    UserRecord admin;
    bool ok = false;

    DocumentCompany()
    {
        qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
        if (!harness.initializeDefaultApp().ok) return;
        admin = testing_support::signUpMember(harness, QStringLiteral("bench@firma.test"), QStringLiteral("admin"));
        ok = true;
    }
    cloud::DocumentStore& store() { return testing_support::serverStore(harness); }

    // count lines; line(i) gives the fields that differ from a purchase of
    // one X1 in document A-1 by the administrator, now.
    void storeLines(int count, const std::function<QVariantMap(int)>& line)
    {
        BatchWriter writer(store());
        const QString now = localIsoNow();
        for (int i = 0; i < count; ++i) {
            QVariantMap data{{QStringLiteral("uid"), admin.uid},
                             {QStringLiteral("evrak"), QStringLiteral("A-1")},
                             {QStringLiteral("islem"), QStringLiteral("type_purchase")},
                             {QStringLiteral("barkod"), QStringLiteral("X1")},
                             {QStringLiteral("urun"), QStringLiteral("Ürün")},
                             {QStringLiteral("miktar"), 1},
                             {QStringLiteral("depo"), QStringLiteral("MERKEZ")},
                             {QStringLiteral("tarih"), now},
                             {QStringLiteral("kaydeden"), admin.email.toLower()}};
            const QVariantMap over = line(i);
            for (auto it = over.begin(); it != over.end(); ++it) data.insert(it.key(), it.value());
            writer.set(QStringLiteral("islemler/") + cloud::DocumentStore::newDocumentId(), data);
        }
        writer.flush();
    }
};

// Peak resident memory of the process so far, in MiB.
inline double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// The longest gap between ticks of a 5 ms timer while it lives: how long the
// event loop was kept from the user.
class StallMeter {
public:
    StallMeter()
    {
        clock_.start();
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        timer_.start();
    }
    qint64 longestMs() const { return std::max(longest_, clock_.elapsed() - last_); }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

} // namespace bench
