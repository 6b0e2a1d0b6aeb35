/*
 * Keeps the flag, the echo mode and the eye icon in step. All later changes go through
 * setTextHidden; the constructor sets the hidden look itself, to match the flag's initial value.
 */
#include "password_field.h"

#include <QAction>

#include "glyphs.h"

namespace {
QIcon markIcon(Glyph glyph, const QColor& color) { return QIcon(glyphPixmap(glyph, color, 20, 2.0)); }
} // namespace

PasswordField::PasswordField(const QColor& markColor, QWidget* parent) : QLineEdit(parent), markColor_(markColor)
{
    setEchoMode(QLineEdit::Password);
    addAction(markIcon(Glyph::Lock, markColor_), QLineEdit::LeadingPosition);
    eye_ = addAction(markIcon(Glyph::Visibility, markColor_), QLineEdit::TrailingPosition);
    eye_->setObjectName(QStringLiteral("TogglePassword"));
    connect(eye_, &QAction::triggered, this, [this] { setTextHidden(!hidden_); });
}

void PasswordField::setTextHidden(bool hidden)
{
    hidden_ = hidden;
    setEchoMode(hidden_ ? QLineEdit::Password : QLineEdit::Normal);
    // The icon shows what a click will do, not the present state.
    eye_->setIcon(markIcon(hidden_ ? Glyph::Visibility : Glyph::VisibilityOff, markColor_));
}
