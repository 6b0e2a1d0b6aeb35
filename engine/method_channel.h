#pragma once
// One request, one reply: a success value or an error {code, message, details}.

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

#include "binary_messenger.h"
#include "engine_export.h"

struct KORVANE_ENGINE_EXPORT MethodCall {
    QString method;
    QVariant arguments;
    // Convenience for map arguments.
    QVariant arg(const QString& key) const { return arguments.toMap().value(key); }
};

struct KORVANE_ENGINE_EXPORT MethodError {
    QString code;
    QString message;
    QVariant details;
};

// Answered exactly once; later answers are ignored. May be answered from any
// thread. Dropped unanswered, it answers "no-reply".
class KORVANE_ENGINE_EXPORT MethodResult {
public:
    explicit MethodResult(BinaryMessenger::Reply reply);
    ~MethodResult();
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void success(const QVariant& value = {});
    void error(const QString& code, const QString& message, const QVariant& details = {});
    void notImplemented(); // error "unimplemented"
    bool answered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::shared_ptr<MethodResult> result)>;

class KORVANE_ENGINE_EXPORT MethodChannel {
public:
    using SuccessCallback = std::function<void(const QVariant& value)>;
    using ErrorCallback = std::function<void(const MethodError& error)>;

    MethodChannel(BinaryMessenger* messenger, QString name);

    const QString& name() const { return name_; }
    BinaryMessenger* messenger() const { return messenger_; }

    // Plug-in side. A null handler removes it.
    void setMethodCallHandler(MethodCallHandler handler) const;

    // Caller side. Exactly one of the callbacks runs, on the UI thread.
    // With no handler on the channel the error is "unimplemented"; an
    // argument that cannot be encoded is "invalid-argument".
    void invokeMethod(const QString& method, const QVariant& arguments, SuccessCallback onSuccess,
                      ErrorCallback onError) const;

    // Envelopes, shared with the event channel.
    static QByteArray encodeSuccess(const QVariant& value);
    static QByteArray encodeError(const QString& code, const QString& message, const QVariant& details);
    // Decodes a reply envelope; an empty or malformed one becomes an error.
    static bool decodeReply(const QByteArray& reply, QVariant& value, MethodError& error, const QString& channel);

private:
    BinaryMessenger* messenger_;
    QString name_;
};
