#pragma once
// What the benchmarks share: where their data lives, a cheap hash that
// spreads generated rows, percentiles of timings, and filling a store in
// batches that an interrupted run resumes.

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <vector>

#include "cloud/document_store.h"
#include "support/hosted_peers.h"
#include "support/private_network.h"

namespace bench {

// A benchmark program's main: widgets offscreen, the app's log quiet unless
// $KORVANE_BENCH_LOG is set, and what the benchmarks kept released while the
// application object still exists (a cloud's shut-down pumps its loop).
inline void quietAppLog()
{
    if (qEnvironmentVariableIsEmpty("KORVANE_BENCH_LOG"))
        QLoggingCategory::setFilterRules(QStringLiteral("korvane.app=false"));
}

inline int runOffscreen(int argc, char** argv, const std::function<void()>& release = {})
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quietAppLog();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (release) release();
    return 0;
}

// A size the environment may set (a positive decimal number), else the
// fallback; a value that is no such number is said and left aside.
inline int sizeFrom(const char* name, int fallback)
{
    if (!qEnvironmentVariableIsSet(name)) return fallback;
    bool ok = false;
    const int set = qgetenv(name).toInt(&ok, 10);
    if (ok && set > 0) return set;
    std::fprintf(stderr, "%s is not a positive number: %d taken\n", name, fallback);
    return fallback;
}

// $KORVANE_BENCH_DIR, else the fallback.
inline QString dataFolder(const QString& fallback)
{
    const QString env = qEnvironmentVariable("KORVANE_BENCH_DIR");
    return env.isEmpty() ? fallback : env;
}

// The number of lines of a bench's data set: 1,000,000, or what
// $KORVANE_BENCH_LINES sets (to see whether costs stay flat as data grows,
// or for a shorter run).
inline int lineCount()
{
    static const int n = sizeFrom("KORVANE_BENCH_LINES", 1000000);
    return n;
}

// The data folder of a data set of lineCount() lines: $KORVANE_BENCH_DIR,
// else `base` for the usual 1,000,000 lines and `base_<lines>` for another
// number, so that each size keeps its own.
inline QString dataFolderForLines(const QString& base)
{
    return dataFolder(lineCount() == 1000000 ? base : base + QStringLiteral("_%1").arg(lineCount()));
}

inline quint32 mix(quint32 x)
{
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}

struct Percentiles {
    double median, p99;
};

template <typename T> Percentiles percentiles(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return {double(values[values.size() / 2]), double(values[values.size() * 99 / 100])};
}

// Server writes, committed a full batch at a time.
class BatchWriter {
public:
    explicit BatchWriter(cloud::DocumentStore& store) : store_(store) {}

    void set(const QString& path, const QVariantMap& data)
    {
        batch_.append({cloud::WriteKind::Set, path, data, false});
        if (batch_.size() >= cloud::DocumentStore::kMaxBatchWrites) flush();
    }

    void flush()
    {
        if (batch_.isEmpty()) return;
        store_.commit(batch_, cloud::Actor::server());
        batch_.clear();
    }

private:
    cloud::DocumentStore& store_;
    QList<cloud::Write> batch_;
};

// How many generated lines earlier runs have stored, by the count at
// `marker`; a folder holding more than `wanted` (another size's data set)
// stops the run rather than measure the wrong size.
inline qint64 storedLines(cloud::DocumentStore& store, const QString& marker, qint64 wanted)
{
    const qint64 done = store.get(marker, cloud::Actor::server()).data.value(QStringLiteral("lines")).toLongLong();
    if (done > wanted)
        qFatal("the data folder holds %lld lines, not %lld: give each size its own $KORVANE_BENCH_DIR", done, wanted);
    return done;
}

// Stores the generated lines [from, total) as new `islemler` documents. Each
// batch carries the marker's new count, so a fill cut short resumes where
// its last commit ended.
inline void storeLines(cloud::DocumentStore& store, const QString& marker, qint64 from, int total,
                       const std::function<QVariantMap(int)>& line)
{
    constexpr int kReportEvery = 100000;
    QElapsedTimer timer;
    timer.start();
    QList<cloud::Write> batch;
    for (int i = int(from); i < total; ++i) {
        batch.append({cloud::WriteKind::Set, "islemler/" + cloud::DocumentStore::newDocumentId(), line(i), false});
        if (batch.size() < cloud::DocumentStore::kMaxBatchWrites - 1 && i < total - 1) continue;
        const int before = i + 1 - int(batch.size());
        batch.append({cloud::WriteKind::Set, marker, {{QStringLiteral("lines"), qint64(i + 1)}}, false});
        store.commit(batch, cloud::Actor::server());
        batch.clear();
        if ((i + 1) / kReportEvery > before / kReportEvery)
            std::fprintf(stderr, "populated %d lines in %.0f s\n", i + 1, timer.elapsed() / 1000.0);
    }
}

// The main of a benchmark that talks to the hosted service's emulators: it
// runs in a private network namespace (the hosted runs are skipped with the
// reason where it cannot), and the emulators are stopped at the end, after
// atEnd has let go of what the benchmarks hold.
inline int runWithHostedPeers(int argc, char** argv, const std::function<void()>& atEnd = {})
{
    QString why;
    const bool isolated = testing_support::enterPrivateNetwork(&why);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quietAppLog();
    if (!isolated) testing_support::HostedPeers::instance().setUnavailable(why);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (atEnd) atEnd();
    testing_support::HostedPeers::instance().stop();
    return 0;
}

} // namespace bench
