/*
 * Paints a product row by hand and turns clicks on its painted icons into a signal, without child
 * widgets. Painting and hit testing both take the buttons from actions() and actionRect(), so what
 * is drawn and what reacts stay in step only while both use them. The role is asked anew on each
 * call, so a change of role moves the text edge, the icons and the clickable areas at the next
 * paint or click.
 */
#include "product_row_delegate.h"

#include <QMouseEvent>
#include <QPainter>

#include "core/status_colors.h"
#include "product_list_model.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"

ProductRowDelegate::ProductRowDelegate(std::function<bool()> isAdmin, QObject* parent)
    : QStyledItemDelegate(parent),
      isAdmin_(std::move(isAdmin))
{}

QList<ProductRowDelegate::Action> ProductRowDelegate::actions() const
{
    // An empty callback counts as not being an administrator, which leaves Print alone.
    if (isAdmin_ && isAdmin_()) return {Action::Edit, Action::Print, Action::Delete};
    return {Action::Print};
}

QRect ProductRowDelegate::actionRect(const QRect& row, Action action) const
{
    const QList<Action> all = actions();
    const int slot = int(all.indexOf(action));
    if (slot < 0) return {};
    // Slots are counted from the right edge, so the last button stays in place however many there
    // are. With row.right() at 399 and three actions, Edit spans 278 to 315 and Delete 354 to 391;
    // Print alone would take 354 to 391.
    const int right = row.right() - 8 - (int(all.size()) - 1 - slot) * kButtonSize;
    return QRect(right - kButtonSize + 1, row.center().y() - kButtonSize / 2, kButtonSize, kButtonSize);
}

QSize ProductRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), kRowHeight);
}

void ProductRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ColorScheme& scheme = AppTheme::current().scheme;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = scheme.primary;
        hover.setAlpha(14);
        p->fillRect(r, hover);
    }
    const QList<Action> all = actions();
    // The text ends 8 pixels before the first button. For a row from 0 to 399 with three buttons
    // this gives 269 and a text width of 253; the max below keeps a very narrow row from giving a
    // negative width.
    const int textRight = r.right() - 8 - int(all.size()) * kButtonSize - 8;
    const QRect textRect(r.left() + 16, r.top() + 8, std::max(0, textRight - r.left() - 16), r.height() - 16);

    QFont nameFont = option.font;
    nameFont.setPixelSize(14);
    nameFont.setBold(true);
    QFont subFont = option.font;
    subFont.setPixelSize(12);
    const QString name = index.data(ProductListModel::NameRole).toString();
    const QString subtitle = index.data(ProductListModel::CodeRole).toString() + QStringLiteral(" - ")
                             + index.data(ProductListModel::CategoryRole).toString();
    p->setFont(nameFont);
    p->setPen(scheme.onSurface);
    const QFontMetrics nameMetrics(nameFont);
    p->drawText(QRect(textRect.left(), textRect.top(), textRect.width(), nameMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter, nameMetrics.elidedText(name, Qt::ElideRight, textRect.width()));
    p->setFont(subFont);
    p->setPen(scheme.onSurfaceVariant);
    const QFontMetrics subMetrics(subFont);
    p->drawText(
        QRect(textRect.left(), textRect.top() + nameMetrics.height() + 3, textRect.width(), subMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(subtitle, Qt::ElideRight, textRect.width()));

    for (const Action action : all) {
        // The glyph gets 22 of the cell's 38 pixels, while a click counts on the whole cell
        // because editorEvent uses the rectangle unshrunk.
        const QRect button = actionRect(r, action).adjusted(8, 8, -8, -8);
        switch (action) {
        case Action::Edit:
            paintGlyph(*p, Glyph::Edit, button, StatusColors::warning());
            break;
        case Action::Print:
            paintGlyph(*p, Glyph::Print, button, StatusColors::info());
            break;
        case Action::Delete:
            paintGlyph(*p, Glyph::Delete, button, StatusColors::error());
            break;
        }
    }
    // The thin divider under the row.
    p->setPen(QPen(scheme.outlineVariant, 1));
    // The half pixel centres the line on the row's last pixel line; on a whole coordinate
    // antialiasing would smear it over two.
    p->drawLine(QPointF(r.left() + 16, r.bottom() + 0.5), QPointF(r.right() - 8, r.bottom() + 0.5));
    p->restore();
}

bool ProductRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    // Only the release triggers an action; presses, moves and the rest keep the base class's
    // handling.
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    for (const Action action : actions()) {
        if (actionRect(option.rect, action).contains(mouse->position().toPoint())) {
            emit actionTriggered(index.data(ProductListModel::ProductIdRole).toString(), action);
            return true;
        }
    }
    return false;
}
