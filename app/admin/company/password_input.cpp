#include "password_input.h"

#include "widgets/app_theme.h"
#include "widgets/password_field.h"

QLineEdit* makePasswordInput(QWidget* parent) { return new PasswordField(ThemeColor::hint(), parent); }

void setPasswordShown(QLineEdit* input, bool shown)
{
    if (auto* field = qobject_cast<PasswordField*>(input)) field->setTextHidden(!shown);
}

bool passwordShown(const QLineEdit* input)
{
    const auto* field = qobject_cast<const PasswordField*>(input);
    return field && !field->textHidden();
}
