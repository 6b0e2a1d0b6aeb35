/*
 * Asks the two questions of a return: whether to go on with an unknown code, and the reason with
 * an optional photo. confirmUndefinedReturn() and askReturnReason() each open a dialog, wait in a
 * coroutine for its finished signal, give the focus back to the barcode field and turn the answer
 * into a value. The dialog only picks the photo's path; the upload starts after it has closed, and
 * a failed upload costs the photo but not the reason. Windows, dialogs and the controller can go
 * away during a wait, so they are held in QPointers and tested afterwards.
 */
#include "return_dialogs.h"

#include <QCoro/QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/cloud_storage.h"
#include "core/dev_log.h"
#include "core/status_colors.h"
#include "core/timeout.h"
#include "core/translations.h"
#include "return_photo.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"

namespace {

ReturnPhotoPicker& pickerSlot()
{
    // A static inside the function is created on first use, and the returned reference lets
    // setReturnPhotoPicker() replace it for all dialogs.
    static ReturnPhotoPicker picker = [](QWidget* parent) -> QCoro::Task<std::optional<QString>> {
        QPointer<QFileDialog> dialog = new QFileDialog(parent);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilter(QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.bmp *.webp *.heic)"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once and the coroutine waits for the signal, so no nested event loop
        // runs as it would with exec().
        dialog->open();
        const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
        // The dialog deletes itself on closing, hence the test of the pointer before its files are
        // read. Cancelling and an empty selection both give nullopt.
        if (answer != QDialog::Accepted || !dialog || dialog->selectedFiles().isEmpty()) co_return std::nullopt;
        co_return dialog->selectedFiles().first();
    };
    return picker;
}

// Puts the barcode field's focus back once a dialog has closed: its window
// first, then the field.
void refocusBarcode(QPointer<InventoryController> controller, QPointer<QWidget> context)
{
    // A field receives keys only while its window is active, so focusing it first would not be
    // enough for the next scan.
    if (context) context->window()->activateWindow();
    if (controller) controller->scanFocus->requestFocus();
}

// The pressing of a dialog's answer: the dialog runs modal over the window.
QCoro::Task<int> answerOf(AppDialog* dialog)
{
    dialog->open();
    co_return co_await qCoro(dialog, &QDialog::finished);
}

} // namespace

ReturnMessageAction returnMessageAction(InventoryController* controller)
{
    // The action may be called long after it was made, for example once an upload ends; with the
    // controller gone the message is dropped. Without a colour or duration it uses black and the
    // controller's default time.
    QPointer<InventoryController> c(controller);
    return [c](const QString& text, std::optional<QColor> color, std::optional<int> ms) {
        if (c)
            c->showMessage(text, color.value_or(QColor(Qt::black)),
                           ms.value_or(InventoryController::kDefaultMessageMs));
    };
}

// Takes effect from the next pick on. An empty function is allowed: pick() then ends without doing
// anything.
void setReturnPhotoPicker(ReturnPhotoPicker picker) { pickerSlot() = std::move(picker); }
ReturnPhotoPicker returnPhotoPicker() { return pickerSlot(); }

// ---- unknown code ------------------------------------------------------------------

UndefinedReturnDialog::UndefinedReturnDialog(const QString& code, QWidget* parent)
    : AppDialog(parent),
      proceed_(new QPushButton(translate(QStringLiteral("ret_proceed_btn")), this)),
      cancel_(new QPushButton(translate(QStringLiteral("cancel_btn")), this))
{
    setObjectName(QStringLiteral("UndefinedReturnDialog"));
    setWindowTitle(translate(QStringLiteral("ret_undefined_title")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    column->addWidget(plainLabel(translate(QStringLiteral("ret_undefined_title")), StyleRole::DialogTitle, this));
    auto* text = plainLabel(code + QStringLiteral("\n\n") + translate(QStringLiteral("ret_undefined_msg")), this);
    text->setWordWrap(true);
    column->addWidget(text);
    addDialogAnswers(column, {cancel_, proceed_});
    setMinimumWidth(340);
    proceed_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(proceed_, &QPushButton::clicked, this, &QDialog::accept);
}

// ---- reason and photo ----------------------------------------------------------------

ReturnReasonDialog::ReturnReasonDialog(const QString& name, const QString& code, ReturnMessageAction message,
                                       QWidget* parent)
    : AppDialog(parent),
      message_(std::move(message)),
      reason_(new QLineEdit(this)),
      photo_(new QPushButton(this)),
      save_(new QPushButton(translate(QStringLiteral("save_btn")), this)),
      cancel_(new QPushButton(translate(QStringLiteral("cancel_btn")), this))
{
    setObjectName(QStringLiteral("ReturnReasonDialog"));
    setWindowTitle(translate(QStringLiteral("return_reason_title")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    column->addWidget(plainLabel(translate(QStringLiteral("return_reason_title")), StyleRole::DialogTitle, this));
    auto* product = plainLabel(name + QStringLiteral(" (") + code + QLatin1Char(')'), 11, true, this);
    product->setWordWrap(true);
    column->addWidget(product);
    reason_->setObjectName(QStringLiteral("ReturnReason"));
    reason_->setPlaceholderText(translate(QStringLiteral("return_reason_hint")));
    column->addWidget(reason_);
    photo_->setObjectName(QStringLiteral("ReturnPhoto"));
    photo_->setProperty("variant", QStringLiteral("outlined"));
    photo_->setIcon(glyphIcon(Glyph::AddCircle, AppTheme::current().scheme.primary, 20));
    photo_->setText(translate(QStringLiteral("return_photo_btn")));
    // A click on the button leaves the focus in the reason field, while the Tab key still reaches
    // the button.
    photo_->setFocusPolicy(Qt::TabFocus);
    column->addWidget(photo_, 0, Qt::AlignLeft);
    addDialogAnswers(column, {cancel_, save_});
    setMinimumWidth(380);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Saving goes through the check and not straight to accept(), so the dialog stays open while
    // the reason is empty.
    connect(save_, &QPushButton::clicked, this, &ReturnReasonDialog::confirmReturnReason);
    connect(reason_, &QLineEdit::returnPressed, this, &ReturnReasonDialog::confirmReturnReason);
    connect(photo_, &QPushButton::clicked, this, &ReturnReasonDialog::pickReturnPhoto);
    reason_->setFocus();
}

void ReturnReasonDialog::confirmReturnReason()
{
    // Blanks count as a reason: the text is kept as typed.
    const QString text = reason_->text();
    if (text.isEmpty()) {
        if (message_) message_(kReasonRequiredText, std::nullopt, std::nullopt);
        return;
    }
    // Stored before accept(), because accept() ends the wait in askReturnReason(), which then
    // reads the answer.
    reasonText_ = text;
    accept();
}

// A clicked signal cannot await a coroutine, so the pick runs on its own and announces its end
// with photoPicked.
void ReturnReasonDialog::pickReturnPhoto() { startDetached(pick()); }

QCoro::Task<void> ReturnReasonDialog::pick()
{
    // The dialog can be closed and deleted while the picker is open, so members are reached
    // through self after the wait.
    QPointer<ReturnReasonDialog> self(this);
    // A copy, so that the function object stays alive in this frame while its coroutine runs, even
    // if the shared picker is replaced meanwhile.
    const ReturnPhotoPicker picker = returnPhotoPicker();
    if (!picker) co_return;
    // Awaited as a statement of its own: GCC 12 breaks the frame of a co_await inside a conditional.
    QCoro::Task<std::optional<QString>> picking = picker(this);
    const std::optional<QString> path = co_await std::move(picking);
    // Cancelling a second pick keeps the photo chosen before.
    if (!self || !path) co_return;
    self->photoPath_ = *path;
    self->showPhotoChosen();
    // The size only leads to a warning; the photo stays chosen and will be uploaded.
    if (QFileInfo(*path).size() > kLargeReturnPhotoBytes && self->message_)
        self->message_(translate(QStringLiteral("warning_large_image")), StatusColors::warning(), std::nullopt);
    self->reason_->setFocus();
    emit self->photoPicked();
}

void ReturnReasonDialog::showPhotoChosen()
{
    photo_->setIcon(glyphIcon(Glyph::CheckCircle, StatusColors::success(), 20));
    photo_->setText(translate(QStringLiteral("return_photo_selected")));
}

// ---- the road ----------------------------------------------------------------------

QCoro::Task<bool> confirmUndefinedReturn(QWidget* context, QString code)
{
    // Looked up before the wait, while context is sure to exist.
    QPointer<InventoryController> controller = inventoryControllerOf(context);
    QPointer<QWidget> screen(context);
    QPointer<UndefinedReturnDialog> dialog = new UndefinedReturnDialog(code, context);
    const int answer = co_await answerOf(dialog);
    if (dialog) dialog->deleteLater();
    refocusBarcode(controller, screen);
    // Every way of closing the dialog other than the proceed button's accept counts as a no.
    co_return answer == QDialog::Accepted;
}

QCoro::Task<std::optional<ReturnReasonResult>> askReturnReason(QString code, QString companyId, QWidget* context,
                                                               QString name, InventoryController* controller)
{
    QPointer<InventoryController> c(controller);
    const ReturnMessageAction message = returnMessageAction(controller);
    QPointer<QWidget> screen(context);
    // Deleted here once read: its answer outlives its closing.
    QPointer<ReturnReasonDialog> dialog = new ReturnReasonDialog(name, code, message, context);
    const int answer = co_await answerOf(dialog);
    // The focus goes back before the upload starts, so scanning can continue while the photo is
    // being sent.
    refocusBarcode(c, screen);
    // A dialog destroyed along with its parent has no answer left to read, which counts as
    // cancelled.
    if (!dialog) co_return std::nullopt;
    const QString reason = dialog->reason();
    const std::optional<QString> photo = dialog->photoPath();
    dialog->deleteLater();
    if (answer != QDialog::Accepted) co_return std::nullopt;
    // The reason is settled from here on: each later path returns this result, and photoUrl is
    // filled only by a successful upload.
    ReturnReasonResult result{reason, std::nullopt};
    if (!photo) co_return result;

    if (!c) co_return result;
    if (!c->isOnline()) {
        // Nothing is read or sent offline: the scan waits in the queue without it.
        message(translate(QStringLiteral("return_photo_offline")), StatusColors::warning(), std::nullopt);
        co_return result;
    }
    message(QStringLiteral("Yükleniyor..."), std::nullopt, kPhotoLoadingMessageMs);
    try {
        // The assignment happens only when the upload ends within returnPhotoLimitMs; after an
        // exception photoUrl is still unset.
        result.photoUrl =
            co_await withTimeout(uploadReturnPhoto(*photo, companyId), returnPhotoLimitMs, CloudStorage::pluginName());
    } catch (const CloudException& e) {
        devLog(QStringLiteral("İade fotoğrafı yüklenemedi: ") + errorText(e));
        // An expired time limit arrives as an error code and gets its own translated text; other
        // failures show the text of the error.
        const QString reason = e.code() == error_codes::kDeadlineExceeded
                                   ? translate(QStringLiteral("return_photo_timeout"))
                                   : errorText(e);
        message(kPhotoErrorPrefix + reason, StatusColors::error(), std::nullopt);
    } catch (const std::exception& e) {
        // Errors from outside the cloud calls end here too, so that they do not escape the
        // coroutine and lose the reason already given.
        devLog(QStringLiteral("İade fotoğrafı yüklenemedi: ") + errorText(e));
        message(kPhotoErrorPrefix + errorText(e), StatusColors::error(), std::nullopt);
    }
    // Reached after success and failure alike, so a caller sees a failed upload only by the
    // missing photoUrl.
    co_return result;
}
