/*
 * Builds the whole dialog in its constructor: a heading, a wrapped question and a right-aligned
 * row with the two buttons, whose clicks end the dialog as rejected or accepted.
 */
#include "confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_theme.h"

ConfirmDialog::ConfirmDialog(const QString& title, const QString& question, const QString& cancelText,
                             const QString& actionText, Action action, QWidget* parent)
    : AppDialog(parent),
      cancel_(new QPushButton(cancelText)),
      action_(new QPushButton(actionText))
{
    setWindowTitle(title);
    // The layout is installed on the dialog, so the labels and both buttons, made without a
    // parent, become its children and are deleted with it.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto* heading = new QLabel;
    heading->setTextFormat(Qt::PlainText);
    heading->setText(title);
    setStyleRole(heading, StyleRole::DialogTitle);
    column->addWidget(heading);
    auto* text = new QLabel;
    // Plain text shows a question holding "<b>" as typed; a label left to detect the format could
    // render it as markup.
    text->setTextFormat(Qt::PlainText);
    text->setText(question);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_->setProperty("variant", QStringLiteral("text"));
    action_->setProperty("variant", QStringLiteral("text"));
    if (action == Action::Destructive) setTone(action_, Tone::Error);
    buttons->addWidget(cancel_);
    buttons->addWidget(action_);
    column->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(action_, &QPushButton::clicked, this, &QDialog::accept);
}
