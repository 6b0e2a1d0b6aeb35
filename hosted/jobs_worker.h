#pragma once
// The server-side jobs against a hosted project, in one long-running
// process: while it holds the lease (job_lease.h) it runs the same jobs as
// the embedded cloud (cloud/server_jobs.h: the e-mail code sender, the
// migration requests) on the hosted database, keeps the `evraklar`
// summaries by following the changes of `islemler` from the position stored
// in `server_jobs/summaries`, and marks deleted `users` documents
// (cloud/user_tombstone_follower.h) from the position in `server_jobs/users`.
// Without the lease it waits, ready to take over.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>

namespace cloud {
class Outbox;
class ServerJobs;
class UserTombstoneFollower;
} // namespace cloud

namespace hosted {

class FirestoreClient;
class Feed;
struct FeedBatch;
class HostedJobStore;
class JobLease;

struct WorkerSettings {
    QString holder;       // this worker's name in the lease
    int leaseMs = 20000;  // another worker takes over within 1.25 times this
    QString outboxFolder; // the e-mail outbox; smtp.json in its parent
};

class JobsWorker {
public:
    static inline const QString kPositionPath = QStringLiteral("server_jobs/summaries");
    static inline const QString kUsersPositionPath = QStringLiteral("server_jobs/users");

    // The client acts as the service itself.
    JobsWorker(std::shared_ptr<FirestoreClient> client, WorkerSettings settings);
    ~JobsWorker();
    JobsWorker(const JobsWorker&) = delete;
    JobsWorker& operator=(const JobsWorker&) = delete;

    // Runs until stop(); gives the lease up when it ends.
    void run();
    // From any thread (a signal handler may not call it; see requestStop).
    void stop();
    // Async-signal-safe: run() notices within a short while.
    void requestStop() { stopAsked_ = true; }
    bool active() const { return active_.load(); }

private:
    void startJobs();
    void stopJobs();
    // Follows a collection from the position stored at positionPath; the
    // service's counts are checked against the documents of `bookkeeping`.
    std::unique_ptr<Feed> follow(const QString& collection, const QString& positionPath, const QString& bookkeeping,
                                 std::function<void(const FeedBatch&)> apply);

    std::shared_ptr<FirestoreClient> client_;
    WorkerSettings settings_;
    std::unique_ptr<HostedJobStore> store_;
    std::unique_ptr<cloud::Outbox> outbox_;
    std::unique_ptr<cloud::UserTombstoneFollower> tombstones_;
    std::unique_ptr<JobLease> lease_;
    std::unique_ptr<cloud::ServerJobs> jobs_;
    std::unique_ptr<Feed> summariesFeed_;
    std::unique_ptr<Feed> usersFeed_;
    std::atomic<bool> active_{false};
    volatile std::sig_atomic_t stopAsked_ = 0;
    std::mutex m_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

} // namespace hosted
