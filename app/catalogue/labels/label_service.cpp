/*
 * Builds a label from a product record, prints it and then writes a log entry, telling the user of
 * a failed build or print through the caller's message function. Each step waits for the one
 * before it, and either of those failures ends the run before the log.
 */
#include "label_service.h"

#include "catalogue/products/product_repository.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/pdf_printing.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "label_pdf.h"
#include "session/session_model.h"
#include "widgets/app_theme.h"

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
        // The session may have ended while printing was awaited; logLabelPrinted checks it again
        // and then writes nothing.
        co_await logLabelPrinted(session, QStringLiteral("Ürün: ") + product.ad);
    } catch (const std::exception& e) {
        // The print call has already succeeded, so a failed log entry goes only to the developer
        // log.
        devLog(QStringLiteral("Etiket log hatası: ") + errorText(e));
    }
}
