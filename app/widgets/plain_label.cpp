#include "plain_label.h"

#include <QLabel>

#include "app_theme.h"

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

QLabel* plainLabel(const QString& text, int pointSize, bool bold, const QColor& color, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    QFont f = l->font();
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    l->setFont(f);
    if (color.isValid()) l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    return l;
}
