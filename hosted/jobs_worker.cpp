/*
 * Runs the server-side jobs for as long as this process holds the lease. run() is the one loop: on
 * each beat it tries to take the lease or renews it, and starts or stops the jobs to match.
 * Starting them opens two feeds, whose batches are applied to the summaries and the user
 * tombstones before the new position is stored. stop() and requestStop() merely set flags that the
 * loop reads, so the jobs are torn down and the lease released on the thread of run().
 */
#include "jobs_worker.h"

#include <chrono>

#include "cloud/cloud_log.h"
#include "cloud/outbox.h"
#include "cloud/server_jobs.h"
#include "cloud/user_tombstone_follower.h"
#include "firestore_client.h"
#include "hosted_job_store.h"
#include "job_lease.h"

namespace hosted {

namespace {

const QString kPosition = QStringLiteral("position");
constexpr int kStopCheckMs = 200;

} // namespace

// The tombstone follower and the lease take references to *store_ and *client_, so those members
// must stay declared before them.
JobsWorker::JobsWorker(std::shared_ptr<FirestoreClient> client, WorkerSettings settings)
    : client_(std::move(client)),
      settings_(std::move(settings)),
      store_(std::make_unique<HostedJobStore>(client_)),
      outbox_(std::make_unique<cloud::Outbox>(settings_.outboxFolder)),
      tombstones_(std::make_unique<cloud::UserTombstoneFollower>(*store_)),
      lease_(std::make_unique<JobLease>(*client_, settings_.holder, settings_.leaseMs))
{}

JobsWorker::~JobsWorker() { stopJobs(); }

void JobsWorker::stop()
{
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    wake_.notify_all();
}

void JobsWorker::run()
{
    // Four beats to a lease: 20000 ms gives one every 5000. The lower bound of 1 keeps a lease
    // under 4 ms from giving a beat of zero.
    const auto beat = std::chrono::milliseconds(std::max(settings_.leaseMs / 4, 1));
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            // requestStop() cannot notify wake_, hence the short waits. The lock ends with this
            // block, so stop() is not held up by a lease call to the service.
            std::unique_lock lock(m_);
            // Wakes often enough to notice a stop asked from a signal.
            while (!stopping_ && !stopAsked_ && std::chrono::steady_clock::now() < next)
                wake_.wait_for(lock, std::chrono::milliseconds(kStopCheckMs));
            if (stopping_ || stopAsked_) break;
        }
        // Counted from before the call to the service, so a slow renewal does not push the next
        // one back.
        next = std::chrono::steady_clock::now() + beat;
        if (!lease_->held()) {
            if (lease_->tryAcquire()) {
                qCInfo(cloud::lcCloud).noquote() << "jobs:" << settings_.holder << "holds the lease and runs the jobs";
                startJobs();
            }
        } else if (!lease_->renew()) {
            qCWarning(cloud::lcCloud).noquote() << "jobs:" << settings_.holder << "lost the lease and stops the jobs";
            stopJobs();
        }
    }
    // The jobs end before the lease is released; the other way round, the next worker could start
    // while they still run here.
    stopJobs();
    lease_->release();
}

void JobsWorker::startJobs()
{
    jobs_ = std::make_unique<cloud::ServerJobs>(*store_, *outbox_);
    HostedJobStore* store = store_.get();
    summariesFeed_ =
        follow(cloud::summaries::kLines, kPositionPath, cloud::summaries::kLineKeys, [store](const FeedBatch& batch) {
            store->follower().apply({batch.changed, batch.removedIds, batch.complete});
        });
    cloud::UserTombstoneFollower* tombstones = tombstones_.get();
    usersFeed_ = follow(QStringLiteral("users"), kUsersPositionPath, cloud::kUserDocuments,
                        [tombstones](const FeedBatch& batch) {
                            QStringList present;
                            for (const cloud::Document& d : batch.changed) present.append(d.id);
                            tombstones->apply({present, batch.removedIds, batch.complete});
                        });
    active_ = true;
}

void JobsWorker::stopJobs()
{
    // The feeds go before jobs_, the reverse of the order in which startJobs() made them.
    active_ = false;
    usersFeed_.reset();
    summariesFeed_.reset();
    jobs_.reset();
}

std::unique_ptr<Feed> JobsWorker::follow(const QString& collection, const QString& positionPath,
                                         const QString& bookkeeping, std::function<void(const FeedBatch&)> apply)
{
    QByteArray position;
    try {
        // A document without the field gives an empty position, the same as after a failed read.
        position = client_->get(positionPath).data.value(kPosition).toByteArray();
    } catch (const cloud::StoreError& e) {
        qCWarning(cloud::lcCloud).noquote()
            << "jobs: the position in" << collection << "cannot be read, starting over:" << e.message();
    }
    HostedJobStore* store = store_.get();
    return client_->followCollection(
        collection, position,
        [store, collection, positionPath, bookkeeping, apply = std::move(apply)](const FeedBatch& batch) -> FeedAnswer {
            try {
                // The position is stored after the batch has been applied. If the process ends
                // between the two, the batch comes again instead of being lost, so applying one
                // twice must do no harm.
                apply(batch);
                if (batch.expectedCount) {
                    // What the jobs keep of each document counts them too.
                    cloud::Query counted;
                    counted.collection = bookkeeping;
                    // A mismatch returns before the position is stored, so the stored one does not
                    // move past the missed change.
                    if (store->count(counted) != *batch.expectedCount) {
                        qCWarning(cloud::lcCloud).noquote()
                            << "jobs: a change of" << collection << "was missed; following every document again";
                        return FeedAnswer::FromScratch;
                    }
                }
                store->commit({cloud::Write{cloud::WriteKind::Set, positionPath,
                                            QVariantMap{{kPosition, batch.position}}, false}});
                return FeedAnswer::Taken;
            } catch (const cloud::StoreError& e) {
                qCWarning(cloud::lcCloud).noquote()
                    << "jobs: the changes of" << collection << "not followed yet, trying again:" << e.message();
                return FeedAnswer::Again;
            }
        });
}

} // namespace hosted
