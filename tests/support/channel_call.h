#pragma once
// One method call on a channel as the app's end sends it, answered before the
// helper returns (the event loop is pumped meanwhile).

#include <QString>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>

#include "engine/method_channel.h"
#include "support/wait.h"

namespace testing_support {

struct ChannelReply {
    bool answered = false;
    bool ok = false;
    QVariant value;
    MethodError error;
    // "" on success, "timeout" when no answer came.
    QString code() const { return !answered ? QStringLiteral("timeout") : ok ? QString() : error.code; }
};

// A call that is not answered within the time fails the test.
inline ChannelReply callChannel(BinaryMessenger& from, const QString& channel, const QString& method,
                                const QVariant& arguments, int timeoutMs = 10000)
{
    // Shared with the callbacks: an answer after the time-out finds it still there.
    auto reply = std::make_shared<ChannelReply>();
    MethodChannel(&from, channel)
        .invokeMethod(
            method, arguments,
            [reply](const QVariant& value) {
                reply->ok = true;
                reply->value = value;
                reply->answered = true;
            },
            [reply](const MethodError& error) {
                reply->error = error;
                reply->answered = true;
            });
    if (!waitUntil([&] { return reply->answered; }, timeoutMs))
        ADD_FAILURE() << "no answer to " << method.toStdString() << " on " << channel.toStdString();
    return *reply;
}

} // namespace testing_support
