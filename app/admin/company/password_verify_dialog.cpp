/*
 * Asks for the password, runs the job and shows its outcome, all in one view that can sit in a
 * dialog of its own or inside another. The view's phase decides what is visible: Password leads to
 * Loading, then back to Password if the re-check fails, or on to Success or Error once the job
 * ends. The free coroutine verifyPasswordAndRun drives these steps through the view's setters, and
 * each setter redraws through build(). Between its awaits it holds the view by QPointer, since the
 * widget can vanish while the cloud is answering.
 */
#include "password_verify_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/async.h"
#include "core/cloud_auth.h"
#include "core/cloud_errors.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "password_input.h"
#include "password_recheck.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"

namespace {

QPushButton* accent(const QString& text, Tone tone, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    setStyleRole(b, StyleRole::AccentButton);
    setTone(b, tone);
    return b;
}

QPushButton* plainButton(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setProperty("variant", QStringLiteral("text"));
    return b;
}
} // namespace

// All three pages are created at once and stacked in one column; build() at the end shows the one
// for the starting phase. It must come last because it touches each of the widgets made above.
PasswordVerifyView::PasswordVerifyView(QString title, QString argument, CompanyOperation operation, QWidget* parent)
    : QWidget(parent),
      title_(std::move(title)),
      argument_(std::move(argument)),
      operation_(std::move(operation))
{
    setObjectName(QStringLiteral("PasswordVerifyView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    titleMark_ = new QLabel(this);
    titleLabel_ = plainLabel(QString(), StyleRole::DialogTitle, this);
    titleLabel_->setWordWrap(true);
    titleRow->addWidget(titleMark_);
    titleRow->addWidget(titleLabel_, 1);
    column->addLayout(titleRow);

    const PasswordPage recheck = makePasswordPage(this);
    passwordPage_ = recheck.page;
    password_ = recheck.password;
    errorLabel_ = recheck.error;
    column->addWidget(passwordPage_);

    const WaitingPage waiting = makeWaitingPage(this);
    loadingPage_ = waiting.page;
    statusLabel_ = waiting.status;
    column->addWidget(loadingPage_);

    resultPage_ = new QWidget(this);
    auto* rs = new QVBoxLayout(resultPage_);
    rs->setContentsMargins(0, 0, 0, 0);
    resultLabel_ = plainLabel(QString(), resultPage_);
    resultLabel_->setWordWrap(true);
    rs->addWidget(resultLabel_);
    column->addWidget(resultPage_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = plainButton(translate(QStringLiteral("cancel_btn")), this);
    verify_ = accent(translate(QStringLiteral("verify_btn")), Tone::Error, this);
    close_ = plainButton(translate(QStringLiteral("close")), this);
    for (QPushButton* b : {cancel_, verify_, close_}) {
        // Enter in the password field verifies; no button takes it too.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    column->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &PasswordVerifyView::closeRequested);
    connect(close_, &QPushButton::clicked, this, &PasswordVerifyView::closeRequested);
    connect(verify_, &QPushButton::clicked, this, &PasswordVerifyView::verifyPasswordAndRun);
    connect(password_, &QLineEdit::returnPressed, this, &PasswordVerifyView::verifyPasswordAndRun);
    build();
}

bool PasswordVerifyView::showPassword() const { return passwordShown(password_); }

QString PasswordVerifyView::titleText() const { return titleLabel_->text(); }

// The setters store their value and redraw the whole view, so they can be called in any order and
// the widgets follow the fields.
void PasswordVerifyView::setPhase(Phase phase)
{
    phase_ = phase;
    build();
}

void PasswordVerifyView::setStatusText(const QString& text)
{
    statusText_ = text;
    build();
}

void PasswordVerifyView::setErrorText(const QString& text)
{
    errorText_ = text;
    build();
}

// Empties the input so that the password does not stay in a closed dialog; both hosting dialogs
// call it from done().
void PasswordVerifyView::release() { password_->clear(); }

// The button and the Enter key both come here. Outside the Password phase the call is dropped, so
// a second press cannot start the job twice.
void PasswordVerifyView::verifyPasswordAndRun()
{
    if (phase_ != Phase::Password) return;
    const QPointer<PasswordVerifyView> self(this);
    startDetached(::verifyPasswordAndRun(self));
}

// Derives the visible state from the phase and the texts alone and keeps nothing of its own, so it
// may run as often as needed. A new phase has to be handled here in the title, the pages and the
// buttons.
void PasswordVerifyView::build()
{
    const bool asking = phase_ == Phase::Password;
    const bool loading = phase_ == Phase::Loading;
    const bool success = phase_ == Phase::Success;
    const bool failed = phase_ == Phase::Error;
    if (success) {
        titleMark_->setPixmap(glyphPixmap(Glyph::CheckCircle, StatusColors::success(), 26, devicePixelRatioF()));
        titleLabel_->setText(QStringLiteral("✅ ") + translate(QStringLiteral("success_update")));
    } else if (failed) {
        titleMark_->setPixmap(glyphPixmap(Glyph::Error, StatusColors::error(), 26, devicePixelRatioF()));
        titleLabel_->setText(QStringLiteral("❌ ") + translate(QStringLiteral("error_prefix")));
    } else {
        titleMark_->setPixmap(glyphPixmap(Glyph::Lock, StatusColors::error(), 26, devicePixelRatioF()));
        titleLabel_->setText(title_);
    }
    passwordPage_->setVisible(asking);
    errorLabel_->setText(errorText_);
    // The same error text serves two places: under the field after a failed re-check, and on the
    // result page after a failed job. This line belongs to the first.
    errorLabel_->setVisible(asking && !errorText_.isEmpty());
    loadingPage_->setVisible(loading);
    statusLabel_->setText(statusText_);
    resultPage_->setVisible(success || failed);
    if (success) {
        // A job's last progress text becomes the success message, and the fixed sentence stands in
        // when there is none.
        resultLabel_->setText(statusText_.isEmpty() ? QStringLiteral("İşlem tamamlandı.") : statusText_);
        setTone(resultLabel_, Tone::Neutral);
    } else if (failed) {
        resultLabel_->setText(errorText_);
        setTone(resultLabel_, Tone::Error);
    }
    // While loading none of the three buttons is visible, which matches the dialogs refusing to
    // close then.
    cancel_->setVisible(asking);
    verify_->setVisible(asking);
    close_->setVisible(success || failed);
    if (asking) password_->setFocus();
}

PasswordVerifyDialog::PasswordVerifyDialog(QString title, QString argument, CompanyOperation operation, QWidget* parent)
    : AppDialog(parent)
{
    setObjectName(QStringLiteral("PasswordVerifyDialog"));
    // Has to come before the title is moved into the view below.
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    view_ = new PasswordVerifyView(std::move(title), std::move(argument), std::move(operation), this);
    column->addWidget(view_);
    setMinimumWidth(400);
    followContentHeight();
    // Goes to done() directly, and the result is Rejected whether the user cancelled or closed a
    // finished job.
    connect(view_, &PasswordVerifyView::closeRequested, this, [this] { done(QDialog::Rejected); });
}

// Escape is ignored while the job runs, so that its outcome is still seen.
void PasswordVerifyDialog::reject()
{
    if (view_->phase() == PasswordVerifyView::Phase::Loading) return;
    AppDialog::reject();
}

// Clears the password on each way out that passes through done().
void PasswordVerifyDialog::done(int result)
{
    view_->release();
    AppDialog::done(result);
}

// The window's close button does not begin with reject(), so the running job is checked for here
// as well.
void PasswordVerifyDialog::closeEvent(QCloseEvent* event)
{
    if (view_->phase() == PasswordVerifyView::Phase::Loading) {
        event->ignore();
        return;
    }
    AppDialog::closeEvent(event);
}

namespace {
// The order goes from the specific to the general. A wrong password also has an authentication
// code, so it must be tested before the branch that prints the bare code; what remains, such as a
// missing user, gets the general text.
QString recheckFailureText(const std::exception& error)
{
    if (dynamic_cast<const RecheckTimeout*>(&error))
        return QStringLiteral("❌ Bağlantı zaman aşımına uğradı. İnternet hızınızı kontrol edin.");
    if (isWrongPasswordError(error)) return QStringLiteral("❌ ") + translate(QStringLiteral("wrong_password"));
    if (const auto code = authErrorCode(error))
        return QStringLiteral("❌ ") + translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + *code;
    return QStringLiteral("❌ Beklenmeyen hata: ") + errorText(error);
}

// Shown: present and not closed (a closed dialog's view is hidden with it).
bool shown(const QPointer<PasswordVerifyView>& view) { return view && view->isVisible(); }

// Made outside the coroutine: a lambda there that copies one of its
// parameters miscompiles with this compiler.
ProgressFn progressOf(QPointer<PasswordVerifyView> view)
{
    // A job may go on reporting after the view has closed or been destroyed; those reports are
    // dropped.
    return [view](const QString& text) {
        if (shown(view)) view->setStatusText(text);
    };
}
} // namespace

// The QPointer is tested again after each await before the view is touched. Closing the view does
// not stop a job that has started; its result is simply not shown.
QCoro::Task<void> verifyPasswordAndRun(QPointer<PasswordVerifyView> view)
{
    if (!view || view->phase() != PasswordVerifyView::Phase::Password) co_return;
    const QString password = view->passwordField()->text();
    if (password.isEmpty()) co_return;
    // Set before the first await, so that another press during the re-check finds the phase
    // changed and is turned away.
    view->setPhase(PasswordVerifyView::Phase::Loading);
    view->setStatusText(translate(QStringLiteral("password_verify_title")) + QStringLiteral("..."));
    // Copied now, because the view that owns them may be gone by the time the job starts.
    const QString argument = view->argument();
    const CompanyOperation operation = view->operation();
    try {
        const auto user = CloudAuth::instance().currentUser();
        // Thrown inside the try so that a missing user takes the same way back to the password
        // page as a refusal by the service.
        if (!user || user->email.isEmpty()) throw std::runtime_error("Kullanıcı bulunamadı");
        co_await reauthenticateOrSignIn(user->email, password, RecheckLimits::signInMs);
    } catch (const std::exception& e) {
        // Back to the password page with the reason under the field. The typed text is left in
        // place for correcting.
        if (shown(view)) {
            view->setErrorText(recheckFailureText(e));
            view->setPhase(PasswordVerifyView::Phase::Password);
        }
        co_return;
    }
    // If the view went away during the re-check, the job is not started at all, even though the
    // password was right.
    if (!shown(view)) co_return;
    // Removes the message of an earlier failed attempt before the job begins.
    view->setErrorText(QString());
    view->setStatusText(translate(QStringLiteral("sync_calculating")));
    const ProgressFn progress = progressOf(view);
    std::optional<QString> result;
    try {
        result = co_await operation(argument, progress);
    } catch (const std::exception& e) {
        // A job should report its failures; one that throws still ends here.
        result = QStringLiteral("❌ Beklenmeyen hata: ") + errorText(e);
    }
    if (!shown(view)) co_return;
    // No text means success; any text is shown as the error, including a notice such as nothing
    // having been found to delete.
    if (!result) {
        view->setPhase(PasswordVerifyView::Phase::Success);
    } else {
        view->setErrorText(*result);
        view->setPhase(PasswordVerifyView::Phase::Error);
    }
}
