/*
 * Tries the file lock once in the constructor and, if another holder has it, leaves a thread
 * retrying until it succeeds or destruction begins. The destructor joins that thread before it
 * reads holding_, so stop runs only after a start that finished.
 */
#include "jobs_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "cloud_log.h"

namespace cloud {

JobsLock::JobsLock(const QString& file, std::function<void()> start, std::function<void()> stop)
    : file_(file),
      start_(std::move(start)),
      stop_(std::move(stop))
{
    fd_ = ::open(file_.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) qCWarning(lcCloud, "cannot open the jobs lock %s; the server-side jobs run here", qPrintable(file_));
    if (tryTake()) return;
    thread_ = std::thread([this] { run(); });
}

JobsLock::~JobsLock()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (holding_ && stop_) stop_();
    // Closed after stop_, so that no other process starts the jobs while they still run here.
    if (fd_ >= 0) ::close(fd_); // lets the lock go
}

bool JobsLock::holding()
{
    std::lock_guard lock(mutex_);
    return holding_;
}

bool JobsLock::tryTake()
{
    // Without a lock file the jobs run here rather than nowhere.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
    // Runs without mutex_ held, so start may call holding(), which still answers false at that
    // point.
    if (start_) start_();
    std::lock_guard lock(mutex_);
    holding_ = true;
    return true;
}

void JobsLock::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::milliseconds(kRetryMs), [&] { return stopping_; });
        if (stopping_) break;
        // tryTake locks mutex_ itself, and a std::mutex cannot be locked twice by one thread.
        lock.unlock();
        const bool taken = tryTake();
        lock.lock();
        if (taken) break;
    }
}

} // namespace cloud
