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

#include "cloud_call.h"
#include "protocol/error_codes.h"

// Tells the waiting caller that the wrapped call has ended.
class TimeoutGate : public QObject {
    Q_OBJECT
signals:
    void done();
};

// plugin: whose call is wrapped, named in the failure.
template <typename T> QCoro::Task<T> withTimeout(QCoro::Task<T> task, int ms, QString plugin)
{
    struct Shared {
        std::optional<T> value;
        std::exception_ptr error;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    auto gate = std::make_shared<TimeoutGate>();
    [](QCoro::Task<T> t, std::shared_ptr<Shared> s, std::weak_ptr<TimeoutGate> g) -> QCoro::Task<void> {
        try {
            s->value = co_await std::move(t);
        } catch (...) {
            s->error = std::current_exception();
        }
        s->finished = true;
        if (auto open = g.lock()) emit open->done();
    }(std::move(task), shared, gate);
    if (!shared->finished) co_await qCoro(gate.get(), &TimeoutGate::done, std::chrono::milliseconds(ms));
    if (!shared->finished)
        throw CloudException(plugin, error_codes::kDeadlineExceeded, QStringLiteral("No answer within %1 ms.").arg(ms));
    if (shared->error) std::rethrow_exception(shared->error);
    co_return std::move(*shared->value);
}
