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

// A text for a button, an action or a tab as it stands: an "&" is shown as
// itself, never read as the mark of a keyboard shortcut.
QString plainButtonText(const QString& text);

// A text as this desktop can draw it: emoji are kept where a colour emoji
// font is installed; without one a flag becomes its two letters ("🇹🇷" gives
// "TR") and other pictographs are left out, never drawn as empty boxes.
QString drawableText(const QString& text);
// The same, deciding as if an emoji font were installed or not.
QString drawableText(const QString& text, bool emojiFont);
