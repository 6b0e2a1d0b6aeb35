#include "label_service.h"

#include "catalogue/products/product_repository.h"
#include "core/app_context.h"
#include "core/cloud_call.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "label_pdf.h"
#include "protocol/printing_protocol.h"
#include "session/session_model.h"
#include "widgets/app_theme.h"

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
    if (!messenger)
        throw CloudException(printing_protocol::kPlugin, printing_protocol::kPrintFailed,
                             QStringLiteral("no messenger"));
    MethodChannel channel(messenger, QString::fromLatin1(plugin_channels::kPrinting));
    const QVariantMap arguments = printArguments(jobName, pdf);
    const QVariant answer =
        co_await callChannel(channel, printing_protocol::kPrintPdf, arguments, printing_protocol::kPlugin);
    co_return answer.toString();
}

QCoro::Task<void> logLabelPrinted(QPointer<SessionModel> session, QString detail)
{
    if (!session || !session->profile()) co_return;
    ProductRepository repository;
    co_await repository.writeProductLog(session->profile()->companyId, kLabelPrintedAction, detail);
}

QCoro::Task<void> printProductLabel(QPointer<SessionModel> session, ProductRecord product, LabelMessageFn show)
{
    const QString companyName = session ? session->companyName() : QStringLiteral("KORVANE");
    const std::optional<QByteArray> pdf =
        buildLabelPdf(ProductLabel{companyName, product.ad, product.kod, product.kat});
    if (!pdf) {
        show(translate(QStringLiteral("label_invalid_code")), StatusColors::error());
        co_return;
    }
    try {
        co_await printPdf(QStringLiteral("Etiket_") + product.ad, *pdf);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Etiket yazdırma hatası: ") + errorText(e));
        show(translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + errorText(e), StatusColors::error());
        co_return;
    }
    try {
        co_await logLabelPrinted(session, QStringLiteral("Ürün: ") + product.ad);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Etiket log hatası: ") + errorText(e));
    }
}
