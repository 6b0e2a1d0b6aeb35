/*
 * Keeps a lease as one document in the database. tryAcquire() creates the document or, after
 * watching it stay the same for the lease time, overwrites it; renew() rewrites it and release()
 * deletes it. Overwriting and deleting carry the last known update time as a precondition, so they
 * fail once another worker has written. Nothing here locks, so calls must not overlap.
 */
#include "job_lease.h"

#include <QDateTime>
#include <chrono>

#include "cloud/cloud_log.h"
#include "firestore_client.h"

namespace hosted {

JobLease::JobLease(FirestoreClient& client, QString holder, int leaseMs, std::function<qint64()> clock)
    : client_(client),
      holder_(std::move(holder)),
      leaseMs_(leaseMs),
      clock_(std::move(clock))
{
    if (!clock_) {
        clock_ = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    }
}

// When the commit throws, mine_ and renewedAt_ stay as the last successful write left them;
// renew() and release() rely on that.
bool JobLease::write(bool create, const cloud::Timestamp& unchangedSince)
{
    WriteRequest w;
    w.write = cloud::Write{create ? cloud::WriteKind::Create : cloud::WriteKind::Set, kPath,
                           QVariantMap{{QStringLiteral("holder"), holder_},
                                       {QStringLiteral("renewedAt"), QDateTime::currentMSecsSinceEpoch()}},
                           false};
    if (!create) w.precondition = Precondition{Precondition::Kind::UpdatedAt, unchangedSince};
    const CommitResult r = client_.commit(QList<WriteRequest>{w});
    mine_ = r.writes.value(0).updateTime;
    renewedAt_ = clock_();
    return true;
}

bool JobLease::tryAcquire()
{
    if (held_) return true;
    try {
        const VersionedDocument current = client_.getVersioned(kPath);
        const qint64 now = clock_();
        if (!current.doc.exists) {
            held_ = write(true, {});
            return held_;
        }
        // A first look, or a changed update time, restarts the watch. With a lease of 20000 ms and
        // a look every 5000, a document first seen at 0 is refused at 15000 and taken over at
        // 20000.
        if (!seen_ || !(current.updateTime == seenUpdate_)) {
            seen_ = true;
            seenUpdate_ = current.updateTime;
            seenSince_ = now;
            return false;
        }
        if (now - seenSince_ < leaseMs_) return false;
        held_ = write(false, seenUpdate_);
    } catch (const cloud::StoreError& e) {
        // Someone else was quicker, or the service is out of reach.
        held_ = false;
    }
    return held_;
}

bool JobLease::renew()
{
    if (!held_) return false;
    try {
        write(false, mine_);
        return true;
    } catch (const cloud::StoreError& e) {
        // These two codes end the lease at once. Other errors are ridden out for three quarters of
        // it: 15000 ms of 20000.
        const bool takenOver =
            e.code() == QLatin1String("failed-precondition") || e.code() == QLatin1String("not-found");
        // Out of reach: still held while nobody can have taken over.
        if (!takenOver && clock_() - renewedAt_ < leaseMs_ * 3 / 4) return true;
        held_ = false;
        seen_ = false;
        return false;
    }
}

void JobLease::release()
{
    if (!held_) return;
    held_ = false;
    seen_ = false;
    try {
        // The precondition keeps this from deleting a successor's lease.
        WriteRequest w{cloud::Write{cloud::WriteKind::Delete, kPath, {}, false},
                       Precondition{Precondition::Kind::UpdatedAt, mine_}};
        client_.commit(QList<WriteRequest>{w});
    } catch (const cloud::StoreError&) {
        // Lapses by itself.
    }
}

} // namespace hosted
