/*
 * Holds one listener open: start() keeps the opener and runs it, failed() arms a single-shot timer
 * that runs it again, and succeeded() or stop() disarms that timer.
 */
#include "resubscribing_listener.h"

#include <algorithm>

ResubscribingListener::ResubscribingListener(QObject* parent) : QObject(parent)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (open_) start(open_);
    });
}

int ResubscribingListener::retryDelaySeconds(int errors)
{
    // Five errors give shift 2 and 8 s; eight give shift 5, whose 64 is cut to 60.
    const int shift = std::clamp(errors - 3, 0, 5);
    return std::clamp(2 << shift, 2, 60);
}

void ResubscribingListener::start(Open open)
{
    retry_.stop();
    registration_.remove();
    open_ = std::move(open);
    if (open_) registration_ = open_();
}

void ResubscribingListener::stop()
{
    retry_.stop();
    registration_.remove();
    open_ = {};
}

void ResubscribingListener::succeeded()
{
    errors_ = 0;
    retry_.stop();
}

void ResubscribingListener::failed()
{
    ++errors_;
    retry_.start(retryDelaySeconds(errors_) * 1000);
}
