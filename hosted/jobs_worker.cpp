#include "jobs_worker.h"

#include <chrono>

#include "cloud/cloud_log.h"
#include "cloud/outbox.h"
#include "cloud/server_jobs.h"
#include "firestore_client.h"
#include "hosted_job_store.h"
#include "job_lease.h"

namespace hosted {

namespace {

const QString kPosition = QStringLiteral("position");
constexpr int kStopCheckMs = 200;

} // namespace

JobsWorker::JobsWorker(std::shared_ptr<FirestoreClient> client, WorkerSettings settings)
    : client_(std::move(client)),
      settings_(std::move(settings)),
      store_(std::make_unique<HostedJobStore>(client_)),
      outbox_(std::make_unique<cloud::Outbox>(settings_.outboxFolder)),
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
    const auto beat = std::chrono::milliseconds(std::max(settings_.leaseMs / 4, 1));
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(m_);
            // Wakes often enough to notice a stop asked from a signal.
            while (!stopping_ && !stopAsked_ && std::chrono::steady_clock::now() < next)
                wake_.wait_for(lock, std::chrono::milliseconds(kStopCheckMs));
            if (stopping_ || stopAsked_) break;
        }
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
    stopJobs();
    lease_->release();
}

void JobsWorker::startJobs()
{
    jobs_ = std::make_unique<cloud::ServerJobs>(*store_, *outbox_);
    QByteArray position;
    try {
        position = client_->get(kPositionPath).data.value(kPosition).toByteArray();
    } catch (const cloud::StoreError& e) {
        qCWarning(cloud::lcCloud).noquote()
            << "jobs: the summaries' position cannot be read, starting over:" << e.message();
    }
    HostedJobStore* store = store_.get();
    feed_ =
        client_->followCollection(cloud::summaries::kLines, position, [store](const FeedBatch& batch) -> FeedAnswer {
            try {
                store->follower().apply({batch.changed, batch.removedIds, batch.complete});
                if (batch.expectedCount) {
                    cloud::Query counted;
                    counted.collection = cloud::summaries::kLineKeys;
                    if (store->count(counted) != *batch.expectedCount) {
                        qCWarning(cloud::lcCloud) << "jobs: the summaries missed a change; following every line again";
                        return FeedAnswer::FromScratch;
                    }
                }
                store->commit({cloud::Write{cloud::WriteKind::Set, kPositionPath,
                                            QVariantMap{{kPosition, batch.position}}, false}});
                return FeedAnswer::Taken;
            } catch (const cloud::StoreError& e) {
                qCWarning(cloud::lcCloud).noquote()
                    << "jobs: summaries not brought up to date, trying again:" << e.message();
                return FeedAnswer::Again;
            }
        });
    active_ = true;
}

void JobsWorker::stopJobs()
{
    active_ = false;
    feed_.reset();
    jobs_.reset();
}

} // namespace hosted
