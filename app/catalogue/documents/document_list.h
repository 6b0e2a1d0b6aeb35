#pragma once
// The history's cards as one painted list: a model over the merged
// summaries and a delegate that paints each row in the list card's look
// (icon, document number, type, count and time, a menu button).

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include "document_history.h"

class DocumentListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole, TypeRole };
    using QAbstractListModel::QAbstractListModel;

    void setGroups(QList<DocumentSummaryGroup> groups);
    const QList<DocumentSummaryGroup>& groups() const { return groups_; }
    const DocumentSummaryGroup& groupAt(int row) const { return groups_.at(row); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<DocumentSummaryGroup> groups_;
};

class DocumentCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 80;
    static constexpr int kCardMargin = 6;
    static constexpr int kMenuSize = 40;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The card inside a row's rectangle, and its menu button.
    static QRect cardRect(const QRect& row);
    static QRect menuRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void cardTapped(int row);
    void menuRequested(int row, const QPoint& globalPos);
};
