#pragma once
// A messenger end that passes every message on to the real one except those
// a test chooses to hold back: they wait until release(), so a test can make
// requests of two parties interleave in a chosen order without any sleep.

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/standard_codec.h"

namespace testing_support {

class GatedMessenger : public BinaryMessenger {
public:
    // hold(channel, method, arguments): true keeps the message back.
    using Hold = std::function<bool(const QString& channel, const QString& method, const QVariantMap& arguments)>;

    GatedMessenger(BinaryMessenger& inner, Hold hold) : inner_(inner), hold_(std::move(hold)) {}

    void send(const QString& channel, const QByteArray& message, Reply onReply) override
    {
        if (gated_) {
            const QVariantList call = StandardCodec::decode(message).value_or(QVariant()).toList();
            if (call.size() == 2 && hold_(channel, call[0].toString(), call[1].toMap())) {
                held_.append(Held{channel, message, std::move(onReply)});
                return;
            }
        }
        inner_.send(channel, message, std::move(onReply));
    }
    void setMessageHandler(const QString& channel, Handler handler) override
    {
        inner_.setMessageHandler(channel, std::move(handler));
    }

    int held() const { return int(held_.size()); }
    // Sends what was held, in order, and holds nothing from then on.
    void release()
    {
        gated_ = false;
        const QList<Held> held = std::move(held_);
        for (const Held& h : held) inner_.send(h.channel, h.message, h.reply);
    }

    // Answers what was held with the error instead, and holds nothing from
    // then on.
    void fail(const QString& code, const QString& message)
    {
        gated_ = false;
        const QList<Held> held = std::move(held_);
        for (const Held& h : held)
            if (h.reply) h.reply(MethodChannel::encodeError(code, message, QVariant()));
    }

private:
    struct Held {
        QString channel;
        QByteArray message;
        Reply reply;
    };
    BinaryMessenger& inner_;
    Hold hold_;
    bool gated_ = true;
    QList<Held> held_;
};

} // namespace testing_support
