#pragma once
// Server-side jobs of the local cloud. Each job watches the store with the
// rules off and does its work on a thread of its own; the jobs start with the
// cloud and stop before it closes. A new job is one more ServerJob subclass
// added in the ServerJobs constructor.

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cloud {

class LocalCloud;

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
    // The same, run once the delay has passed (after the tasks due before).
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task);
    // Whether stop() was called: long tasks leave off between their steps.
    bool stopping();
    // Ends the worker after the running task; subclasses call it first in
    // their destructor, before the members the tasks use go away.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed_;
    bool stopping_ = false;
    std::thread thread_;
};

class ServerJobs {
public:
    explicit ServerJobs(LocalCloud& cloud);
    ~ServerJobs(); // stops the jobs, last added first
    ServerJobs(const ServerJobs&) = delete;
    ServerJobs& operator=(const ServerJobs&) = delete;

    void add(std::unique_ptr<ServerJob> job);

private:
    std::vector<std::unique_ptr<ServerJob>> jobs_;
};

// Processes `migration_requests`: a request whose `status` is "pending" goes
// to "running" (with `progressMsg`), the company's `evraklar` summaries are
// rebuilt (in steps, so scans go on meanwhile), then the request is
// "completed" with `scannedCount` and `summaryCount`, or "failed" with
// `errorMessage`. Requests are never deleted; one left "running" by an
// earlier run is taken up again at start, its rebuild going on where it
// stopped. When its listener fails, the job listens again after a pause
// (1 s, doubling up to a minute while it keeps failing).
class MigrationRequestJob : public ServerJob {
public:
    explicit MigrationRequestJob(LocalCloud& cloud);
    ~MigrationRequestJob() override;

    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLongestRetry{60000};

private:
    void subscribe(); // job thread (or the constructor)
    void process(const QString& id, bool resume);

    LocalCloud& cloud_;
    std::atomic<quint64> listener_ = 0;
    bool firstSnapshot_ = true;                     // listener thread only, once subscribed
    std::chrono::milliseconds retry_ = kFirstRetry; // job thread only
    std::atomic<bool> healthy_ = true;              // a snapshot arrived since the last failure (or none yet failed)
};

} // namespace cloud
