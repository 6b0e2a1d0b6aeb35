/*
 * Turns a method channel's success and error callbacks into one awaitable result: the constructor
 * sends the call, a callback stores the outcome and resumes the waiting coroutine, and
 * await_resume() returns or throws it.
 */
#include "cloud_call.h"

ChannelCall::ChannelCall(const MethodChannel& channel, const QString& method, const QVariant& arguments, QString plugin)
    : state_(std::make_shared<State>()),
      plugin_(std::move(plugin))
{
    // Weak, so that an answer arriving after the awaiting coroutine is gone finds no state and
    // does nothing.
    std::weak_ptr<State> weak = state_;
    auto finish = [weak]() {
        if (auto s = weak.lock()) {
            s->done = true;
            if (auto h = s->waiter) {
                s->waiter = {};
                h.resume();
            }
        }
    };
    channel.invokeMethod(
        method, arguments,
        [weak, finish](const QVariant& value) {
            if (auto s = weak.lock()) s->value = value;
            finish();
        },
        [weak, finish](const MethodError& error) {
            if (auto s = weak.lock()) {
                s->failed = true;
                s->error = error;
            }
            finish();
        });
}

QVariant ChannelCall::await_resume()
{
    if (state_->failed) throw CloudException(plugin_, state_->error.code, state_->error.message);
    return std::move(state_->value);
}
