/*
 * Sends a job name and PDF bytes over the printing method channel and gives back the plug-in's
 * reply as text. Each call builds its own channel on the application's messenger and suspends
 * until the reply comes.
 */
#include "pdf_printing.h"

#include "app_context.h"
#include "cloud_call.h"
#include "protocol/plugin_channels.h"
#include "protocol/printing_protocol.h"

namespace {

// Built outside the coroutine: GCC 12 cannot keep an initializer list across
// a suspension point.
QVariantMap printArguments(const QString& jobName, const QByteArray& pdf)
{
    return QVariantMap{{printing_protocol::kJobName, jobName}, {printing_protocol::kBytes, pdf}};
}

} // namespace

QCoro::Task<QString> printPdf(QString jobName, QByteArray pdf)
{
    BinaryMessenger* messenger = AppContext::instance().messenger;
    // Checked before the channel is built on this pointer; callers get the same exception type as
    // for a plug-in failure.
    if (!messenger)
        throw CloudException(printing_protocol::kPlugin, printing_protocol::kPrintFailed,
                             QStringLiteral("no messenger"));
    MethodChannel channel(messenger, QString::fromLatin1(plugin_channels::kPrinting));
    const QVariantMap arguments = printArguments(jobName, pdf);
    const QVariant answer =
        co_await callChannel(channel, printing_protocol::kPrintPdf, arguments, printing_protocol::kPlugin);
    co_return answer.toString();
}
