#pragma once
// Which of several workers runs the jobs: the holder of the lease document
// `server_jobs/lease`, who renews it (a write on condition that nobody else
// wrote it since) every quarter of the lease time. Another worker takes it
// over once it has seen the document unchanged for the whole lease time, by
// its own clock, so the clocks of the machines never need to agree; the
// holder gives up once it has not renewed for most of that time, before
// anyone can take over. A holder that stops cleanly deletes the document,
// and the next worker takes over at once.

#include <QString>
#include <functional>

#include "cloud/value_types.h"

namespace hosted {

class FirestoreClient;

class JobLease {
public:
    static inline const QString kPath = QStringLiteral("server_jobs/lease");

    // clock: milliseconds of a steady clock (tests may replace it).
    JobLease(FirestoreClient& client, QString holder, int leaseMs, std::function<qint64()> clock = {});

    // Takes the lease when it is free or has lapsed; true while held.
    bool tryAcquire();
    // The holder renews; false once the lease is lost (taken over, or not
    // renewed in time).
    bool renew();
    // Gives the lease up for the next worker.
    void release();
    bool held() const { return held_; }
    int leaseMs() const { return leaseMs_; }

private:
    bool write(bool create, const cloud::Timestamp& unchangedSince);

    FirestoreClient& client_;
    QString holder_;
    int leaseMs_;
    std::function<qint64()> clock_;
    bool held_ = false;
    cloud::Timestamp mine_; // update time of our last write
    qint64 renewedAt_ = 0;
    bool seen_ = false;
    cloud::Timestamp seenUpdate_;
    qint64 seenSince_ = 0;
};

} // namespace hosted
