#include "password_input.h"

#include <QAction>

#include "widgets/app_theme.h"
#include "widgets/glyphs.h"

namespace {
const char* const kEyeName = "passwordEye";

QAction* eyeOf(const QLineEdit* input) { return input->findChild<QAction*>(QString::fromLatin1(kEyeName)); }
} // namespace

QLineEdit* makePasswordInput(QWidget* parent)
{
    auto* input = new QLineEdit(parent);
    input->setEchoMode(QLineEdit::Password);
    input->addAction(glyphIcon(Glyph::Key, ThemeColor::hint()), QLineEdit::LeadingPosition);
    QAction* eye = input->addAction(glyphIcon(Glyph::Visibility, ThemeColor::hint()), QLineEdit::TrailingPosition);
    eye->setObjectName(QString::fromLatin1(kEyeName));
    QObject::connect(eye, &QAction::triggered, input, [input] { setPasswordShown(input, !passwordShown(input)); });
    return input;
}

void setPasswordShown(QLineEdit* input, bool shown)
{
    input->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    if (QAction* eye = eyeOf(input))
        eye->setIcon(glyphIcon(shown ? Glyph::VisibilityOff : Glyph::Visibility, ThemeColor::hint()));
}

bool passwordShown(const QLineEdit* input) { return input->echoMode() == QLineEdit::Normal; }
