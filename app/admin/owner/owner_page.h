#pragma once
// The page of an owner tab: a frameless scroll area filling the tab, holding a
// column with the tabs' common margins.

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

// Returns the column; *page is the widget it lays out.
inline QVBoxLayout* ownerPageColumn(QWidget* tab, int spacing, QWidget** page)
{
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    *page = new QWidget;
    scroll->setWidget(*page);
    auto* column = new QVBoxLayout(*page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(spacing);
    return column;
}
