/*
 * Builds request and reply calls on top of a binary messenger. A request is the encoded list of
 * method and arguments; the receiving end decodes it and passes it to the handler with a result
 * object, whose one answer goes back as an envelope of a status byte and an encoded value. The
 * caller's end decodes that envelope and runs the success or error callback. Event streams use the
 * same envelopes.
 */
#include "method_channel.h"

#include <QCoreApplication>
#include <atomic>

#include "standard_codec.h"

namespace {
enum : char { kSuccess = 0, kError = 1 };
} // namespace

QByteArray MethodChannel::encodeSuccess(const QVariant& value)
{
    QByteArray out(1, kSuccess);
    QString why;
    // A failed write may leave part of the value in out, so encodeError starts a buffer of its
    // own.
    if (!StandardCodec::write(out, value, &why))
        return encodeError(QStringLiteral("invalid-argument"), QStringLiteral("reply cannot be encoded: %1").arg(why),
                           {});
    return out;
}

QByteArray MethodChannel::encodeError(const QString& code, const QString& message, const QVariant& details)
{
    QByteArray out(1, kError);
    QString why;
    // Only details can fail to encode, code and message being strings, so the second try puts null
    // in their place.
    if (!StandardCodec::write(out, QVariantList{code, message, details}, &why)) {
        out = QByteArray(1, kError);
        StandardCodec::write(out, QVariantList{code, message, QVariant()}, nullptr);
    }
    return out;
}

bool MethodChannel::decodeReply(const QByteArray& reply, QVariant& value, MethodError& error, const QString& channel)
{
    if (reply.isEmpty()) {
        error = {QStringLiteral("unimplemented"), QStringLiteral("No handler answered on channel %1").arg(channel), {}};
        return false;
    }
    // Starts after the status byte. A reply must be used up exactly: bytes 0, 1 decode to true,
    // while 0, 1, 0 is malformed.
    qsizetype pos = 1;
    QVariant body;
    QString why;
    const bool ok = StandardCodec::read(reply, pos, body, &why) && pos == reply.size();
    if (!ok) {
        error = {QStringLiteral("malformed-reply"),
                 QStringLiteral("Malformed reply on channel %1: %2").arg(channel, why),
                 {}};
        return false;
    }
    if (reply[0] == kSuccess) {
        value = body;
        return true;
    }
    // A body that is not a list converts to an empty one and fails the size check.
    const QVariantList parts = body.toList();
    if (reply[0] != kError || parts.size() != 3) {
        error = {QStringLiteral("malformed-reply"), QStringLiteral("Malformed reply on channel %1").arg(channel), {}};
        return false;
    }
    error = {parts[0].toString(), parts[1].toString(), parts[2]};
    return false;
}

struct MethodResult::Impl {
    BinaryMessenger::Reply reply;
    std::atomic<bool> answered{false};
    // exchange() returns the old flag, so of several threads answering at once only the first gets
    // true.
    bool take() { return !answered.exchange(true); }
};

MethodResult::MethodResult(BinaryMessenger::Reply reply) : d(std::make_unique<Impl>()) { d->reply = std::move(reply); }

MethodResult::~MethodResult()
{
    if (d->take() && d->reply)
        d->reply(MethodChannel::encodeError(QStringLiteral("no-reply"),
                                            QStringLiteral("The call was dropped unanswered"), {}));
}

void MethodResult::success(const QVariant& value)
{
    if (d->take() && d->reply) d->reply(MethodChannel::encodeSuccess(value));
}

void MethodResult::error(const QString& code, const QString& message, const QVariant& details)
{
    if (d->take() && d->reply) d->reply(MethodChannel::encodeError(code, message, details));
}

void MethodResult::notImplemented()
{
    error(QStringLiteral("unimplemented"), QStringLiteral("Not implemented on this system"));
}

// Can be true slightly before the reply has gone out, as the flag is set first.
bool MethodResult::answered() const { return d->answered.load(); }

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name) : messenger_(messenger), name_(std::move(name))
{}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const
{
    if (!handler) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    messenger_->setMessageHandler(name_, [handler = std::move(handler)](const QByteArray& message,
                                                                        BinaryMessenger::Reply reply) {
        // Shared so that a handler may keep it and answer after returning; if no copy is kept,
        // dropping it unanswered sends "no-reply".
        auto result = std::make_shared<MethodResult>(std::move(reply));
        QString why;
        const auto decoded = StandardCodec::decode(message, &why);
        const QVariantList parts = decoded ? decoded->toList() : QVariantList();
        // A two-item list headed by a string passes; a list of one, or a first item of another
        // type, is refused before the handler sees it.
        if (!decoded || decoded->typeId() != QMetaType::QVariantList || parts.size() != 2
            || parts[0].typeId() != QMetaType::QString) {
            result->error(
                QStringLiteral("malformed-message"),
                QStringLiteral("Malformed method call%1").arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why));
            return;
        }
        MethodCall call{parts[0].toString(), parts[1]};
        handler(call, result);
    });
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments, SuccessCallback onSuccess,
                                 ErrorCallback onError) const
{
    QString why;
    // The method "cancel" with null arguments takes 11 bytes: list tag, count 2, string tag,
    // length 6, six letters, null tag.
    const auto message = StandardCodec::encode(QVariantList{method, arguments}, &why);
    if (!message) {
        // Answered on the next turn like any reply, never inside the call.
        auto fail = [onError, why]() {
            if (onError) onError({QStringLiteral("invalid-argument"), why, {}});
        };
        QMetaObject::invokeMethod(QCoreApplication::instance(), fail, Qt::QueuedConnection);
        return;
    }
    // Copied for the error texts, as the channel object may be gone when the reply comes.
    const QString channel = name_;
    messenger_->send(
        name_, *message,
        [onSuccess = std::move(onSuccess), onError = std::move(onError), channel](const QByteArray& reply) {
            QVariant value;
            MethodError error;
            if (MethodChannel::decodeReply(reply, value, error, channel)) {
                if (onSuccess) onSuccess(value);
            } else if (onError) {
                onError(error);
            }
        });
}
