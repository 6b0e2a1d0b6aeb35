#pragma once
// The masked password input of the company dialogs: the shared password
// field. One maker, so that every dialog here gets the same field.

#include <QLineEdit>

QLineEdit* makePasswordInput(QWidget* parent);
// Shows (or hides again) the typed text; the eye follows.
void setPasswordShown(QLineEdit* input, bool shown);
bool passwordShown(const QLineEdit* input);
