#pragma once
// Server-side jobs. Each job watches the store as the service itself (rules
// off, job_store.h) and does its work on a thread of its own. The embedded
// cloud starts them with itself and stops them before it closes; the hosted
// worker runs the same jobs against the hosted database while it holds the
// lease. A new job is one more ServerJob subclass added in the ServerJobs
// constructor.

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cloud {

class JobStore;
class Outbox;

// A job with one worker thread that runs queued tasks in order.
class ServerJob {
public:
    ServerJob();
    virtual ~ServerJob();
    ServerJob(const ServerJob&) = delete;
    ServerJob& operator=(const ServerJob&) = delete;

protected:
    // Thread-safe; tasks queued after stop() are dropped.
    void post(std::function<void()> task);
    // Ends the worker after the running task; subclasses call it first in
    // their destructor, before the members the tasks use go away.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

class ServerJobs {
public:
    ServerJobs(JobStore& store, Outbox& outbox);
    ~ServerJobs(); // stops the jobs, last added first
    ServerJobs(const ServerJobs&) = delete;
    ServerJobs& operator=(const ServerJobs&) = delete;

    void add(std::unique_ptr<ServerJob> job);

private:
    std::vector<std::unique_ptr<ServerJob>> jobs_;
};

// Processes `migration_requests`: a request whose `status` is "pending" goes
// to "running" (with `progressMsg`), the company's `evraklar` summaries are
// rebuilt, then the request is "completed" with `scannedCount` and
// `summaryCount`, or "failed" with `errorMessage`. Requests are never deleted;
// one left "running" by an earlier run is taken up again at start.
class MigrationRequestJob : public ServerJob {
public:
    explicit MigrationRequestJob(JobStore& store);
    ~MigrationRequestJob() override;

private:
    void process(const QString& id, bool resume);

    JobStore& store_;
    quint64 listener_ = 0;
    bool firstSnapshot_ = true; // listener thread only
};

} // namespace cloud
