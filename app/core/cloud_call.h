#pragma once
// Channel calls as awaitable steps, and the error every cloud client throws.

#include <QString>
#include <QVariant>
#include <coroutine>
#include <exception>
#include <memory>
#include <string>

#include "engine/method_channel.h"
#include "protocol/error_codes.h"

// A failed cloud (or other plug-in) call. code() is the error code text
// ("permission-denied", "not-found", "wrong-password", ...): one of
// error_codes, which come with this header.
class CloudException : public std::exception {
public:
    CloudException(QString plugin, QString code, QString message)
        : plugin_(std::move(plugin)),
          code_(std::move(code)),
          message_(std::move(message)),
          what_(text().toStdString())
    {}
    const QString& plugin() const { return plugin_; }
    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    // The error's text form, e.g. "[cloud_database/permission-denied] Missing or insufficient permissions."
    QString text() const { return QStringLiteral("[%1/%2] %3").arg(plugin_, code_, message_); }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString plugin_;
    QString code_;
    QString message_;
    std::string what_;
};

// co_await callChannel(channel, "method", args) gives the success value or
// throws CloudException(plugin, code, message). The call is sent at once.
class ChannelCall {
public:
    ChannelCall(const MethodChannel& channel, const QString& method, const QVariant& arguments, QString plugin);

    bool await_ready() const noexcept { return state_->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state_->waiter = handle; }
    QVariant await_resume();

private:
    struct State {
        bool done = false;
        bool failed = false;
        QVariant value;
        MethodError error;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> state_;
    QString plugin_;
};

inline ChannelCall callChannel(const MethodChannel& channel, const QString& method, const QVariant& arguments,
                               const QString& plugin)
{
    return ChannelCall(channel, method, arguments, plugin);
}
