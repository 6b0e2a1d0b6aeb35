#pragma once
// A label that shows its text as plain text, wrapped: texts from the cloud
// or the user are never read as markup.

#include <QString>

class QLabel;
class QWidget;

QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
