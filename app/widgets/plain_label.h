#pragma once
// A label that shows its text as plain text, wrapped: texts from the cloud
// or the user are never read as markup.

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// The same in a font of the given size, bold or not, and in the colour when
// one is given (an invalid colour keeps the palette's).
QLabel* plainLabel(const QString& text, int pointSize, bool bold, const QColor& color, QWidget* parent);
