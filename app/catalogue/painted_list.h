#pragma once
// The catalogue's long lists: one QListView whose delegate paints the rows
// and handles their buttons, without selection or focus of its own (the
// keyboard focus stays where the user put it).

#include <QAbstractItemModel>
#include <QListView>

#include "widgets/app_theme.h"

inline QListView* paintedListView(const QString& name, QAbstractItemModel* model, QWidget* parent)
{
    auto* list = new QListView(parent);
    list->setObjectName(name);
    list->setModel(model);
    list->setMouseTracking(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleRole(list, StyleRole::PlainList);
    return list;
}
