#pragma once
// Every thread of a pool taken by a job that waits, so that work started on
// the pool meanwhile runs only once the hold ends.

#include <QSemaphore>
#include <QThreadPool>

namespace testing_support {

class HeldPool {
public:
    explicit HeldPool(QThreadPool* pool = QThreadPool::globalInstance()) : pool_(pool), threads_(pool->maxThreadCount())
    {
        for (int i = 0; i < threads_; ++i)
            pool_->start([this] {
                started_.release();
                go_.acquire();
            });
        held_ = started_.tryAcquire(threads_, 10000);
    }
    ~HeldPool() { release(); }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    // Whether every thread was taken.
    bool held() const { return held_; }
    // Lets the pool go and waits until it has done what waited.
    void release()
    {
        if (released_) return;
        released_ = true;
        go_.release(threads_);
        pool_->waitForDone();
    }

private:
    QThreadPool* pool_;
    int threads_;
    QSemaphore started_, go_;
    bool held_ = false;
    bool released_ = false;
};

} // namespace testing_support
