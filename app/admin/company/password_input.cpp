/*
 * Builds the password and waiting pages for dialogs that run company jobs. The callers get plain
 * QLineEdit and QLabel pointers and fill in the texts as their job moves on; the widgets belong to
 * the page, and the page to the given parent.
 */
#include "password_input.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/status_colors.h"
#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/password_field.h"
#include "widgets/plain_label.h"
#include "widgets/progress_spinner.h"

QLineEdit* makePasswordInput(QWidget* parent) { return new PasswordField(ThemeColor::hint(), parent); }

// Shown is the opposite of the field's hidden state. An input that is not a PasswordField is left
// alone.
void setPasswordShown(QLineEdit* input, bool shown)
{
    if (auto* field = qobject_cast<PasswordField*>(input)) field->setTextHidden(!shown);
}

// Also false for a null input or one of another type.
bool passwordShown(const QLineEdit* input)
{
    const auto* field = qobject_cast<const PasswordField*>(input);
    return field && !field->textHidden();
}

PasswordPage makePasswordPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel* message = plainLabel(translate(QStringLiteral("password_verify_msg")), page);
    message->setWordWrap(true);
    column->addWidget(message);
    column->addWidget(plainLabel(translate(QStringLiteral("password_label")), StyleRole::FieldCaption, page));
    QLineEdit* password = makePasswordInput(page);
    column->addWidget(password);
    // Starts empty; the owner of the page sets its text and decides when it is visible.
    QLabel* error = plainLabel(QString(), page);
    error->setWordWrap(true);
    setTone(error, Tone::Error);
    column->addWidget(error);
    return {page, password, error};
}

// The status label starts empty for the job's progress, while the spinner and the notice stay
// fixed and are not handed out.
WaitingPage makeWaitingPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(12);
    column->addWidget(new ProgressSpinner(StatusColors::error(), 36, page), 0, Qt::AlignCenter);
    QLabel* status = plainLabel(QString(), page);
    status->setAlignment(Qt::AlignCenter);
    status->setWordWrap(true);
    column->addWidget(status);
    QLabel* notice = plainLabel(kStayInAppNotice, StyleRole::Hint, page);
    notice->setAlignment(Qt::AlignCenter);
    column->addWidget(notice);
    return {page, status};
}
