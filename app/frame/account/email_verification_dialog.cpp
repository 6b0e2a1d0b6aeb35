#include "email_verification_dialog.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/status_colors.h"
#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/message_bar.h"
#include "widgets/progress_spinner.h"

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

} // namespace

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
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    const QColor blue = StatusColors::info();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    auto* icon = plainLabel(QStringLiteral("✉"), this);
    icon->setStyleSheet(QStringLiteral("color: %1; font-size: 20pt;").arg(cssColor(blue)));
    titleRow->addWidget(icon);
    auto* title = plainLabel(translate(QStringLiteral("email_verify_title")), this);
    title->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: bold;"));
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    layout->addWidget(plainLabel(translate(QStringLiteral("email_verify_msg")), this));
    auto* address = plainLabel(email_, this);
    address->setObjectName(QStringLiteral("VerificationEmail"));
    address->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(cssColor(blue)));
    layout->addWidget(address);
    auto* hint = plainLabel(translate(QStringLiteral("email_verify_hint")), this);
    hint->setStyleSheet(QStringLiteral("color: #757575; font-size: 12pt;"));
    layout->addWidget(hint);

    input_ = new QLineEdit(this);
    input_->setObjectName(QStringLiteral("VerificationCode"));
    input_->setMaxLength(6);
    input_->setAlignment(Qt::AlignCenter);
    input_->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont codeFont = input_->font();
    codeFont.setPointSize(32);
    codeFont.setWeight(QFont::Black);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    input_->setFont(codeFont);
    input_->setMinimumHeight(72);
    input_->setStyleSheet(
        QStringLiteral("QLineEdit { background: #F5F5F5; color: #212121; border: none; border-radius: 12px; }"));
    layout->addWidget(input_);
    connect(input_, &QLineEdit::returnPressed, this, &EmailVerificationDialog::confirm);

    error_ = plainLabel(QString(), this);
    error_->setObjectName(QStringLiteral("VerificationError"));
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(StatusColors::error())));
    error_->setVisible(false);
    layout->addWidget(error_);

    resend_ = new QPushButton(this);
    resend_->setObjectName(QStringLiteral("ResendCode"));
    resend_->setProperty("variant", QStringLiteral("text"));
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
    confirm_->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: white; background: %1; border: none; border-radius: 12px; padding: 6px 18px; }"
            "QPushButton:disabled { background: %2; }")
            .arg(cssColor(blue), cssColor(blue.lighter(140))));
    auto* confirmLayout = new QHBoxLayout(confirm_);
    confirmLayout->setContentsMargins(0, 0, 0, 0);
    spinner_ = new ProgressSpinner(Qt::white, 20, confirm_);
    confirmLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    connect(confirm_, &QPushButton::clicked, this, &EmailVerificationDialog::confirm);
    actions->addWidget(confirm_);
    layout->addLayout(actions);

    timer_ = new QTimer(this);
    timer_->setInterval(tickMs);
    connect(timer_, &QTimer::timeout, this, &EmailVerificationDialog::tick);
    startCountdown();
    refresh();
}

QString EmailVerificationDialog::errorText() const { return error_->isVisible() ? error_->text() : QString(); }

void EmailVerificationDialog::startCountdown()
{
    countdown_ = kCountdownSeconds;
    canResend_ = false;
    timer_->start();
}

void EmailVerificationDialog::tick()
{
    if (countdown_ > 0) --countdown_;
    if (countdown_ == 0) {
        canResend_ = true;
        timer_->stop();
    }
    refresh();
}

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
    if (verifying_ || input_->text().size() != 6) return;
    verifying_ = true;
    error_->clear();
    error_->setVisible(false);
    refresh();
    runCheck(input_->text().trimmed());
}

QCoro::Task<void> EmailVerificationDialog::runCheck(QString code)
{
    QPointer<EmailVerificationDialog> self(this);
    const VerificationResult result = co_await service_->checkVerificationCode(code, uid_);
    if (!self) co_return;
    if (result.ok) {
        accept();
        co_return;
    }
    verifying_ = false;
    error_->setText(result.message);
    error_->setVisible(true);
    if (result.expired || result.tooManyAttempts) input_->clear();
    refresh();
}

void EmailVerificationDialog::resendCode()
{
    if (!canResend_) return;
    canResend_ = false;
    countdown_ = kCountdownSeconds;
    timer_->stop();
    error_->clear();
    error_->setVisible(false);
    refresh();
    runResend();
}

QCoro::Task<void> EmailVerificationDialog::runResend()
{
    QPointer<EmailVerificationDialog> self(this);
    const VerificationResult result = co_await service_->sendVerificationCode(email_, uid_);
    if (!self || !isVisible()) co_return;
    if (result.ok)
        showMessage(this, translate(QStringLiteral("email_verify_resent")), StatusColors::success(), 4000);
    else
        showMessage(this, result.message, StatusColors::error(), 4000);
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
    QPointer<EmailVerificationDialog> guard(dialog);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    const bool accepted = guard && guard->result() == QDialog::Accepted;
    if (guard) guard->deleteLater();
    co_return accepted;
}
