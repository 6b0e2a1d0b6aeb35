/*
 * Runs adding, editing, deleting, importing and template export as coroutines that call the
 * repository and show the outcome on the screen. The screen can be destroyed during a wait, so
 * each takes its own repository object and inputs beforehand and tests the QPointer again before
 * using the screen. Except for the import, which has its own result type, the repository calls
 * return an optional text: none means success, and a text says why not.
 */
#include "definitions_actions.h"

#include <QLineEdit>
#include <stdexcept>

#include "catalogue/file_chooser.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "edit_product_dialog.h"
#include "product_definitions_screen.h"
#include "product_list_model.h"
#include "session/session_model.h"
#include "widgets/app_theme.h"

namespace {

// Shows a failure the way the screen shows cloud errors (red, or the
// mandatory-update page on a refusal).
void showFailure(ProductDefinitionsScreen* screen, const std::exception& error)
{
    // The callback holds a QPointer instead of the raw pointer, so that it does nothing if the
    // screen is gone when it is called.
    QPointer<ProductDefinitionsScreen> guard(screen);
    handlePermissionError(screen, error, [guard](const QString& text, const QColor& color) {
        if (guard) guard->showDefinitionsMessage(text, color);
    });
}

} // namespace

QCoro::Task<void> saveNewProduct(QPointer<ProductDefinitionsScreen> screen, QString code, QString name,
                                 QString category, QString minimumText)
{
    if (!screen || !screen->session() || !screen->session()->profile()) co_return;
    const QString companyId = screen->session()->profile()->companyId;
    const std::optional<qint64> minimum = minimumText.isEmpty() ? std::nullopt : parseMinimumText(minimumText);
    ProductRepository repository = screen->repository();
    try {
        const std::optional<QString> message =
            co_await repository.addProduct(code, name, category, minimum, companyId, screen->model()->codes());
        // The add has already gone through or been refused by now; without a screen only the
        // message is dropped.
        if (!screen) co_return;
        if (message)
            screen->showDefinitionsMessage(*message, StatusColors::error());
        else
            screen->showDefinitionsMessage(translate(QStringLiteral("success_add")), StatusColors::success());
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Ürün ekleme hatası: ") + errorText(e));
        if (screen) showFailure(screen, e);
    }
}

// Closes the dialog only on success. After a failed check the dialog is left open with what the
// user typed, ready to be corrected.
QCoro::Task<void> saveEditedProduct(QPointer<ProductDefinitionsScreen> screen, QPointer<EditProductDialog> dialog)
{
    if (!screen || !dialog) co_return;
    // Everything is read from the dialog before the wait, so later typing cannot change what is
    // being saved.
    const ProductRecord product = dialog->product();
    const QString code = dialog->barcodeField()->text().trimmed();
    const QString name = dialog->nameField()->text().trimmed();
    const QString category = dialog->categoryField()->text().trimmed();
    const QString minimumText = dialog->minStockField()->text().trimmed();
    // Only code and name are required; category and minimum stock may be empty.
    if (code.isEmpty() || name.isEmpty()) {
        screen->showDefinitionsMessage(translate(QStringLiteral("fill_all")), StatusColors::warning());
        co_return;
    }
    const ProductCodes codes = screen->model()->codes();
    // An unchanged code skips the duplicate check, since the product's own code may be in the
    // list. For a product with code A1, keeping A1 passes, while changing it to B2 is refused if
    // the list holds B2.
    if (code != product.kod && codes.contains(code)) {
        screen->showDefinitionsMessage(translate(QStringLiteral("err_already_exists")), StatusColors::error());
        co_return;
    }
    const std::optional<qint64> minimum = minimumText.isEmpty() ? std::nullopt : parseMinimumText(minimumText);
    // An empty minimum alone does not tell "remove it" from "there was none". If the product had 5
    // and the field was emptied, the flag is true; if it had none, or the field holds any text,
    // the flag is false.
    const bool clearMinimum = minimumText.isEmpty() && product.minStok.has_value();
    // Without a signed-in profile the role is an empty text, and the repository is still called
    // with it.
    const QString role =
        screen->session() && screen->session()->profile() ? screen->session()->profile()->role : QString();
    ProductRepository repository = screen->repository();
    try {
        const std::optional<QString> message = co_await repository.updateProduct(
            role, product.id, product.kod, code, name, category, minimum, clearMinimum, codes);
        // The user may have closed the dialog during the wait; then neither a success nor a
        // refusal is shown.
        if (!dialog || !screen) co_return;
        if (!message) {
            dialog->accept();
            screen->showDefinitionsMessage(translate(QStringLiteral("success_update")), StatusColors::success());
        } else {
            // The refusal text is wrapped in an exception so that it takes the same route as a
            // thrown error and can also lead to the mandatory-update page.
            handlePermissionError(screen, std::runtime_error(message->toStdString()),
                                  [screen](const QString& text, const QColor& color) {
                                      if (screen) screen->showDefinitionsMessage(text, color);
                                  });
        }
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Ürün güncelleme hatası: ") + errorText(e));
        if (dialog && screen) showFailure(screen, e);
    }
}

// Only a refusal or an error is shown; a successful delete gives no message here. The product is
// taken by value, so its id stays valid through the wait.
QCoro::Task<void> deleteDefinedProduct(QPointer<ProductDefinitionsScreen> screen, ProductRecord product)
{
    if (!screen) co_return;
    const QString role =
        screen->session() && screen->session()->profile() ? screen->session()->profile()->role : QString();
    ProductRepository repository = screen->repository();
    try {
        const std::optional<QString> message = co_await repository.deleteProduct(role, product.id);
        if (message && screen) screen->showDefinitionsMessage(*message, StatusColors::error());
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Ürün silme hatası: ") + errorText(e));
        if (screen) showFailure(screen, e);
    }
}

QCoro::Task<void> uploadProducts(QPointer<ProductDefinitionsScreen> screen)
{
    if (!screen || !screen->session() || !screen->session()->profile()) co_return;
    const QString companyId = screen->session()->profile()->companyId;
    ProductRepository repository = screen->repository();
    try {
        const ProductImportResult result =
            co_await repository.importProducts(companyId, screen->model()->codes(), screen->fileChooser());
        // Cancelling is tested first and stays silent. After that an error text wins over the
        // count; 12 added products give a green message starting with "12 ", and 0 gives a
        // warning.
        if (!screen || result.cancelled) co_return;
        if (result.message)
            screen->showDefinitionsMessage(*result.message, StatusColors::error());
        else if (result.added >= 1)
            screen->showDefinitionsMessage(QString::number(result.added) + QLatin1Char(' ')
                                               + translate(QStringLiteral("success_add")),
                                           StatusColors::success());
        else
            screen->showDefinitionsMessage(translate(QStringLiteral("bulk_no_new_products")), StatusColors::warning());
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Upload Error: ") + errorText(e));
        if (screen)
            screen->showDefinitionsMessage(
                translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + errorText(e), StatusColors::error());
    }
}

QCoro::Task<void> downloadTemplate(QPointer<ProductDefinitionsScreen> screen)
{
    if (!screen || !screen->session() || !screen->session()->profile()) co_return;
    const QString companyId = screen->session()->profile()->companyId;
    ProductRepository repository = screen->repository();
    const std::optional<QString> result =
        co_await repository.exportProductDefinitions(companyId, screen->fileChooser());
    if (!screen) co_return;
    // No text means the template was written. The word "cancelled" is a marker and not a message,
    // so it is compared here and never shown.
    if (!result)
        screen->showDefinitionsMessage(translate(QStringLiteral("success_template_download")), StatusColors::success());
    else if (*result != QLatin1String("cancelled"))
        screen->showDefinitionsMessage(*result, StatusColors::error());
}
