#pragma once
// The masked password input of the company dialogs: a key mark in front, the
// text shown as dots, and an eye at the end that shows or hides it. One maker,
// so that every dialog here gets the same field.

#include <QLineEdit>

QLineEdit* makePasswordInput(QWidget* parent);
// Shows (or hides again) the typed text; the eye follows.
void setPasswordShown(QLineEdit* input, bool shown);
bool passwordShown(const QLineEdit* input);
