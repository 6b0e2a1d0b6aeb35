#pragma once
// A label that shows its text as plain text, wrapped: texts from the cloud
// or the user are never read as markup.

#include <QString>

#include "app_theme.h"

class QLabel;
class QWidget;

QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// The same in the look of a style role.
QLabel* plainLabel(const QString& text, StyleRole role, QWidget* parent);
// The same in a font of the given size, bold or not.
QLabel* plainLabel(const QString& text, int pointSize, bool bold, QWidget* parent);
