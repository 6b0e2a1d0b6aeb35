#pragma once
// A time limit around an asynchronous call, without cancelling it: when the
// limit passes first, the waiting caller gets a "deadline-exceeded" failure;
// the call runs on and its late answer (or failure) is dropped.
//
//   const DocumentSnapshot doc = co_await withTimeout(ref.get(), 10000, CloudDatabase::pluginName());

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "async.h"
#include "cloud_call.h"
#include "protocol/error_codes.h"

// Tells the waiting caller that the wrapped call has ended.
class TimeoutGate : public QObject {
    Q_OBJECT
signals:
    void done();
};

namespace timeout_detail {

// What the wrapped call ended with, shared by the waiting caller and the call.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
};

// Runs the call to its end and tells the caller, when it still waits.
template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome, std::weak_ptr<TimeoutGate> gate)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
    if (auto open = gate.lock()) emit open->done();
}

} // namespace timeout_detail

// plugin: whose call is wrapped, named in the failure.
template <typename T> QCoro::Task<T> withTimeout(QCoro::Task<T> task, int ms, QString plugin)
{
    auto shared = std::make_shared<timeout_detail::Outcome<T>>();
    auto gate = std::make_shared<TimeoutGate>();
    startDetached(timeout_detail::settle(std::move(task), shared, std::weak_ptr<TimeoutGate>(gate)));
    if (!shared->finished) co_await qCoro(gate.get(), &TimeoutGate::done, std::chrono::milliseconds(ms));
    if (!shared->finished)
        throw CloudException(plugin, error_codes::kDeadlineExceeded, QStringLiteral("No answer within %1 ms.").arg(ms));
    if (shared->error) std::rethrow_exception(shared->error);
    co_return std::move(*shared->value);
}

namespace timeout_detail {
inline QCoro::Task<bool> asValue(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}
} // namespace timeout_detail

// The same limit around a call that gives nothing.
inline QCoro::Task<void> withTimeout(QCoro::Task<void> task, int ms, QString plugin)
{
    co_await withTimeout(timeout_detail::asValue(std::move(task)), ms, std::move(plugin));
}
