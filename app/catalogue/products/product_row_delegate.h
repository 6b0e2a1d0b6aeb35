#pragma once
// Paints one product of the definitions list: the name (bold), the code
// and category under it, and at its end the icon buttons: edit (orange)
// and delete (red) for administrators only, print label (blue) for all.

#include <QStyledItemDelegate>
#include <functional>

class ProductRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Action { Edit, Print, Delete };
    static constexpr int kRowHeight = 62;
    static constexpr int kButtonSize = 38;

    // Asked at paint and click time: the role may change while the list lives.
    explicit ProductRowDelegate(std::function<bool()> isAdmin, QObject* parent = nullptr);

    // The buttons of a row, in their order.
    QList<Action> actions() const;
    // Where an action's button lies in a row's rectangle; null when the row has none.
    QRect actionRect(const QRect& row, Action action) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void actionTriggered(const QString& productId, ProductRowDelegate::Action action);

private:
    std::function<bool()> isAdmin_;
};
