/*
 * Wraps a line edit and reports each change of its text twice, first to the callback and then as a
 * signal. An optional trailing widget is placed inside the line edit by a layout of its own.
 */
#include "search_field.h"

#include <QHBoxLayout>
#include <QLineEdit>

#include "app_theme.h"
#include "glyphs.h"

SearchField::SearchField(const QString& label, std::function<void(const QString&)> onChanged, QWidget* trailing,
                         QWidget* parent)
    : QWidget(parent),
      input_(new QLineEdit(this)),
      trailing_(trailing)
{
    setObjectName(QStringLiteral("SearchField"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->addWidget(input_);

    // The colour is read once, so the search mark keeps the scheme that was current at
    // construction.
    const ColorScheme& scheme = AppTheme::current().scheme;
    input_->setObjectName(QStringLiteral("SearchInput"));
    input_->setPlaceholderText(label);
    input_->setAccessibleName(label);
    input_->setClearButtonEnabled(false);
    input_->addAction(glyphIcon(Glyph::Search, scheme.onSurfaceVariant, 20), QLineEdit::LeadingPosition);
    setStyleRole(input_, StyleRole::SearchInput);

    if (trailing_) {
        // The button sits inside the field at its end.
        auto* inside = new QHBoxLayout(input_);
        inside->setContentsMargins(0, 0, 6, 0);
        inside->addStretch(1);
        // From here the line edit owns the trailing widget.
        trailing_->setParent(input_);
        inside->addWidget(trailing_, 0, Qt::AlignVCenter);
        // Keeps typed text from running under the button: one 24 px wide reserves 30 px.
        input_->setTextMargins(0, 0, trailing_->sizeHint().width() + 6, 0);
        // Otherwise the button would inherit the text cursor of the line edit.
        trailing_->setCursor(Qt::ArrowCursor);
    }

    connect(input_, &QLineEdit::textChanged, this, [this, onChanged = std::move(onChanged)](const QString& text) {
        // An empty std::function would throw when called.
        if (onChanged) onChanged(text);
        emit textChanged(text);
    });
}

QString SearchField::text() const { return input_->text(); }
