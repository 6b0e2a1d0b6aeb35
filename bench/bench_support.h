#pragma once
// What the benchmarks share: where their data lives, a cheap hash that
// spreads generated rows, percentiles of timings, and filling a store in
// batches that an interrupted run resumes.

#include <QElapsedTimer>
#include <QString>
#include <QVariantMap>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "cloud/document_store.h"

namespace bench {

// $KORVANE_BENCH_DIR, else the fallback.
inline QString dataFolder(const QString& fallback)
{
    const QString env = qEnvironmentVariable("KORVANE_BENCH_DIR");
    return env.isEmpty() ? fallback : env;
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

// How many generated lines earlier runs have stored, by the count at `marker`.
inline qint64 storedLines(cloud::DocumentStore& store, const QString& marker)
{
    return store.get(marker, cloud::Actor::server()).data.value(QStringLiteral("lines")).toLongLong();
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

} // namespace bench
