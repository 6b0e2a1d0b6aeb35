#pragma once
// Paints the grouped inventory list: category headers (icon, name, number
// of groups) and group cards (status icon, name, the code or the number of
// barcodes, the total stock in a badge coloured by status, a copy button).

#include <QStyledItemDelegate>

class InventoryListModel;
struct ProductGroup;

class InventoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 44;
    static constexpr int kCardHeight = 72;

    explicit InventoryRowDelegate(const InventoryListModel* model, QObject* parent = nullptr);

    // The copy button of a card row.
    static QRect copyRect(const QRect& row);
    static QRect cardRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void groupOpened(int row);
    void copyRequested(int row);

private:
    void paintHeader(QPainter* p, const QRect& r, const QModelIndex& index) const;
    void paintCard(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    const InventoryListModel* model_;
};
