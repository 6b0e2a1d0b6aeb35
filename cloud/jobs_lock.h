#pragma once
// The server-side jobs of a cloud folder run in one process at a time: the
// one that holds an exclusive lock on a file in the folder. Others on the
// same folder try again every so often and take the jobs up when the holder
// ends (the system drops its lock with the process, however it ends).

#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace cloud {

class JobsLock {
public:
    static constexpr int kRetryMs = 250;

    // Calls `start` once the lock is this process's: at once when it is
    // free, else later on a thread of its own. At destruction calls `stop`
    // (when it started) and lets the lock go.
    JobsLock(const QString& file, std::function<void()> start, std::function<void()> stop);
    ~JobsLock();
    JobsLock(const JobsLock&) = delete;
    JobsLock& operator=(const JobsLock&) = delete;

    bool holding();

private:
    bool tryTake();
    void run();

    const QString file_;
    std::function<void()> start_, stop_;
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool holding_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace cloud
