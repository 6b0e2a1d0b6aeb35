/*
 * Lets the user type the e-mailed code, has the service check it and offers a new code after a
 * countdown. Three fields hold the state: countdown_, canResend_ and verifying_; the methods
 * change them and then call refresh, which brings the buttons and spinner in line. confirm and
 * resendCode start detached coroutines that wait for the service and touch the dialog afterwards
 * only if it still exists. openEmailVerification wraps the whole exchange in one awaitable yes or
 * no.
 */
#include "email_verification_dialog.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/async.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/message_bar.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"

EmailVerificationDialog::EmailVerificationDialog(QString email, QString uid, EmailVerificationService* service,
                                                 QWidget* parent, int tickMs)
    : AppDialog(parent),
      email_(std::move(email)),
      uid_(std::move(uid)),
      service_(service)
{
    setObjectName(QStringLiteral("EmailVerificationDialog"));
    setModal(true);
    setWindowTitle(translate(QStringLiteral("email_verify_title")));
    // Without the frame's close button, and with Escape swallowed in keyPressEvent, leaving takes
    // a deliberate press of Cancel.
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    auto* icon = plainLabel(QStringLiteral("✉"), 20, false, this);
    setTone(icon, Tone::Info);
    titleRow->addWidget(icon);
    auto* title = plainLabel(translate(QStringLiteral("email_verify_title")), 18, true, this);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    layout->addWidget(plainLabel(translate(QStringLiteral("email_verify_msg")), this));
    auto* address = plainLabel(email_, this);
    address->setObjectName(QStringLiteral("VerificationEmail"));
    QFont bold = address->font();
    bold.setBold(true);
    address->setFont(bold);
    setTone(address, Tone::Info);
    layout->addWidget(address);
    auto* hint = plainLabel(translate(QStringLiteral("email_verify_hint")), StyleRole::DialogHint, this);
    layout->addWidget(hint);

    input_ = new QLineEdit(this);
    input_->setObjectName(QStringLiteral("VerificationCode"));
    // Digits only: what is typed or pasted ("123 456", "Kod: 123456") keeps
    // its digits, up to the six of a code. The room for a paste is wider.
    input_->setMaxLength(64);
    // textEdited fires for user edits but not for setText, so the correction below does not call
    // this handler again.
    connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) {
        QString digits;
        for (const QChar c : text)
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
        // "Kod: 1234567" first becomes "1234567" and is then cut to "123456".
        digits.truncate(kCodeLength);
        // setText moves the cursor to the end, so input that is already clean is left alone and
        // can be edited in the middle.
        if (digits != text) input_->setText(digits);
    });
    input_->setAlignment(Qt::AlignCenter);
    // Just a hint for on-screen keyboards; the handler above does the filtering.
    input_->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont codeFont = input_->font();
    codeFont.setPointSizeF(AppTheme::pointSize(32));
    codeFont.setWeight(QFont::Black);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    input_->setFont(codeFont);
    input_->setMinimumHeight(72);
    setStyleRole(input_, StyleRole::CodeInput);
    layout->addWidget(input_);
    // Enter confirms directly, without going through a default button.
    connect(input_, &QLineEdit::returnPressed, this, &EmailVerificationDialog::confirm);

    error_ = plainLabel(QString(), this);
    error_->setObjectName(QStringLiteral("VerificationError"));
    setTone(error_, Tone::Error);
    error_->setVisible(false);
    layout->addWidget(error_);

    resend_ = new QPushButton(this);
    resend_->setObjectName(QStringLiteral("ResendCode"));
    resend_->setProperty("variant", QStringLiteral("text"));
    // Push buttons in a QDialog are auto-default, so Enter in the code field could also press one
    // of them. This is turned off for resend, cancel and confirm alike.
    resend_->setAutoDefault(false);
    connect(resend_, &QPushButton::clicked, this, &EmailVerificationDialog::resendCode);
    layout->addWidget(resend_, 0, Qt::AlignLeft);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    cancel_ = new QPushButton(translate(QStringLiteral("cancel_btn")), this);
    cancel_->setObjectName(QStringLiteral("CancelVerification"));
    cancel_->setProperty("variant", QStringLiteral("text"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &EmailVerificationDialog::reject);
    actions->addWidget(cancel_);
    confirm_ = new QPushButton(this);
    confirm_->setObjectName(QStringLiteral("ConfirmCode"));
    confirm_->setAutoDefault(false);
    confirm_->setMinimumSize(110, 40);
    setStyleRole(confirm_, StyleRole::AccentButton);
    setTone(confirm_, Tone::Info);
    // The layout keeps the spinner centred on the button at whatever size it gets.
    auto* confirmLayout = new QHBoxLayout(confirm_);
    confirmLayout->setContentsMargins(0, 0, 0, 0);
    spinner_ = new ProgressSpinner(ThemeColor::onColor(), 20, confirm_);
    confirmLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    connect(confirm_, &QPushButton::clicked, this, &EmailVerificationDialog::confirm);
    actions->addWidget(confirm_);
    layout->addLayout(actions);

    timer_ = new QTimer(this);
    timer_->setInterval(tickMs);
    connect(timer_, &QTimer::timeout, this, &EmailVerificationDialog::tick);
    // Runs last, together with refresh, because they need the timer, both buttons and the spinner
    // to exist. The first code counts as just sent, so resend starts locked.
    startCountdown();
    refresh();
}

// isVisible is also false while the dialog itself is hidden, so a message is reported only when it
// is on screen.
QString EmailVerificationDialog::errorText() const { return error_->isVisible() ? error_->text() : QString(); }

void EmailVerificationDialog::startCountdown()
{
    countdown_ = kCountdownSeconds;
    canResend_ = false;
    timer_->start();
}

// Starting at 60 with 1000 ms ticks, the sixtieth tick reaches 0, unlocks resend after about a
// minute and stops the timer.
void EmailVerificationDialog::tick()
{
    if (countdown_ > 0) --countdown_;
    if (countdown_ == 0) {
        canResend_ = true;
        timer_->stop();
    }
    refresh();
}

// Derives everything shown from the state fields, so callers must change those first. While resend
// is locked, the label ends in the remaining count, such as "(59 s)".
void EmailVerificationDialog::refresh()
{
    QString label = translate(QStringLiteral("email_verify_resend"));
    if (!canResend_) label += QStringLiteral(" (%1 s)").arg(countdown_);
    resend_->setText(QStringLiteral("↻ ") + label);
    resend_->setEnabled(canResend_);
    confirm_->setEnabled(!verifying_);
    confirm_->setText(verifying_ ? QString() : translate(QStringLiteral("email_verify_btn")));
    spinner_->setVisible(verifying_);
}

void EmailVerificationDialog::confirm()
{
    // Enter still arrives while the confirm button is disabled, so the flag has to stop a second
    // check here.
    if (verifying_ || input_->text().size() != 6) return;
    verifying_ = true;
    error_->clear();
    error_->setVisible(false);
    refresh();
    startDetached(runCheck(input_->text().trimmed()));
}

QCoro::Task<void> EmailVerificationDialog::runCheck(QString code)
{
    // Cancelling can delete the dialog during the wait; the null test below comes before any
    // member is used.
    QPointer<EmailVerificationDialog> self(this);
    const VerificationResult result = co_await service_->checkVerificationCode(code, uid_);
    if (!self) co_return;
    if (result.ok) {
        // verifying_ stays true, so Enter cannot start another check while the dialog closes.
        accept();
        co_return;
    }
    verifying_ = false;
    error_->setText(result.message);
    error_->setVisible(true);
    // After expiry or too many attempts this code is of no more use, so the field is emptied for
    // the next one. A merely wrong code stays for correction.
    if (result.expired || result.tooManyAttempts) input_->clear();
    refresh();
}

void EmailVerificationDialog::resendCode()
{
    if (!canResend_) return;
    // Locked before the request starts, so a second click during the send does nothing. The count
    // stands at 60 with the timer stopped until the answer arrives.
    canResend_ = false;
    countdown_ = kCountdownSeconds;
    timer_->stop();
    error_->clear();
    error_->setVisible(false);
    refresh();
    startDetached(runResend());
}

QCoro::Task<void> EmailVerificationDialog::runResend()
{
    QPointer<EmailVerificationDialog> self(this);
    const VerificationResult result = co_await service_->sendVerificationCode(email_, uid_);
    // A cancelled dialog stays quiet, and the timer that reject stopped is not started again.
    if (!self || !isVisible()) co_return;
    if (result.ok)
        showMessage(this, translate(QStringLiteral("email_verify_resent")), StatusColors::success(), 4000);
    else
        showMessage(this, result.message, StatusColors::error(), 4000);
    // Runs after success and failure alike, so a failed send also waits the full countdown before
    // the next try.
    startCountdown();
    refresh();
}

void EmailVerificationDialog::reject()
{
    timer_->stop();
    QDialog::reject();
}

void EmailVerificationDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape would cancel a registration by accident.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QCoro::Task<bool> openEmailVerification(QWidget* parent, QString email, QString uid, EmailVerificationService* service)
{
    // Deleted here rather than on close: a dialog deleted on close does not
    // report how it finished.
    auto* dialog = new EmailVerificationDialog(email, uid, service, parent);
    // The parent can take the dialog with it during the wait; that counts as not confirmed.
    QPointer<EmailVerificationDialog> guard(dialog);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    const bool accepted = guard && guard->result() == QDialog::Accepted;
    // The dialog may still be emitting finished at this point, so its deletion is left to the
    // event loop.
    if (guard) guard->deleteLater();
    co_return accepted;
}
