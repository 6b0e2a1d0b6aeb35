#include "plain_label.h"

#include <QLabel>

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

QLabel* plainLabel(const QString& text, StyleRole role, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    setStyleRole(l, role);
    return l;
}

QLabel* plainLabel(const QString& text, int pointSize, bool bold, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    QFont f = l->font();
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    l->setFont(f);
    return l;
}
