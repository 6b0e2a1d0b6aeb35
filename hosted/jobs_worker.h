#pragma once
// The server-side jobs against a hosted project, in one long-running
// process: while it holds the lease (job_lease.h) it runs the same jobs as
// the embedded cloud (cloud/server_jobs.h: the e-mail code sender, the
// migration requests) on the hosted database, and keeps the `evraklar`
// summaries by following the changes of `islemler` from the position stored
// in `server_jobs/summaries`. Without the lease it waits, ready to take
// over.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>

namespace cloud {
class Outbox;
class ServerJobs;
} // namespace cloud

namespace hosted {

class FirestoreClient;
class Feed;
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

    std::shared_ptr<FirestoreClient> client_;
    WorkerSettings settings_;
    std::unique_ptr<HostedJobStore> store_;
    std::unique_ptr<cloud::Outbox> outbox_;
    std::unique_ptr<JobLease> lease_;
    std::unique_ptr<cloud::ServerJobs> jobs_;
    std::unique_ptr<Feed> feed_;
    std::atomic<bool> active_{false};
    volatile std::sig_atomic_t stopAsked_ = 0;
    std::mutex m_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

} // namespace hosted
