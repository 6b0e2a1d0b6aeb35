/*
 * Paints the inventory list's rows and turns left clicks on them into signals. Each row is drawn
 * as a category header or a group card, according to the kind the model reports. Painting and
 * click handling take their rectangles from the same two functions, cardRect() and copyRect(), so
 * what is drawn and what reacts stay aligned. Row numbers go straight to model_, so the view must
 * show that model itself and not a proxy that sorts or filters it.
 */
#include "inventory_row_delegate.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "core/translations.h"
#include "inventory_list_model.h"
#include "inventory_status.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"

namespace {

// Fills a pill, its corner radius half its height, with the colour at about 15% opacity, and
// writes the text in a darker shade of it. The painter's pen, brush and font stay changed
// afterwards, so callers set their own before drawing more.
void paintBadge(QPainter* p, const QRectF& area, const QString& text, const QColor& color, const QFont& font)
{
    QColor fill = color;
    fill.setAlpha(38);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(area, area.height() / 2, area.height() / 2);
    p->setPen(color.darker(115));
    p->setFont(font);
    p->drawText(area, Qt::AlignCenter, text);
}

} // namespace

InventoryRowDelegate::InventoryRowDelegate(const InventoryListModel* model, QObject* parent)
    : QStyledItemDelegate(parent),
      model_(model)
{}

// The 4 pixels taken off the top and the bottom leave a gap of 8 between neighbouring cards.
QRect InventoryRowDelegate::cardRect(const QRect& row) { return row.adjusted(12, 4, -12, -4); }

QRect InventoryRowDelegate::copyRect(const QRect& row)
{
    const QRect card = cardRect(row);
    // In a row 400 wide starting at 0, the card spans 12 to 387 and the button 343 to 378, since
    // QRect's right() is the last pixel inside.
    return QRect(card.right() - 44, card.center().y() - 18, 36, 36);
}

QSize InventoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool header = index.data(InventoryListModel::KindRole).toInt() == int(InventoryListModel::Kind::Header);
    return QSize(option.rect.width(), header ? kHeaderHeight : kCardHeight);
}

void InventoryRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view uses one painter for many rows, so the changes made here must not carry over to the
    // next.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (index.data(InventoryListModel::KindRole).toInt() == int(InventoryListModel::Kind::Header))
        paintHeader(p, option.rect, index);
    else
        paintCard(p, option, index);
    p->restore();
}

void InventoryRowDelegate::paintHeader(QPainter* p, const QRect& r, const QModelIndex& index) const
{
    const ColorScheme& scheme = AppTheme::current().scheme;
    const InventoryListModel::Item& item = model_->itemAt(index.row());
    paintGlyph(*p, Glyph::Folder, QRectF(r.left() + 14, r.center().y() - 10, 20, 20), scheme.primary);
    QFont bold = p->font();
    bold.setBold(true);
    bold.setPixelSize(15);
    p->setFont(bold);
    p->setPen(scheme.onSurface);
    const QFontMetrics metrics(bold);
    // The 120 pixels held back leave room for the folder glyph on the left and the count badge
    // after the name.
    const QString name = metrics.elidedText(item.category, Qt::ElideRight, r.width() - 120);
    // Sized to the elided name, not to the row, because the badge is placed from this rectangle's
    // right edge.
    const QRect textRect(r.left() + 42, r.top(), metrics.horizontalAdvance(name) + 2, r.height());
    p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, name);
    QFont small = p->font();
    small.setPixelSize(11);
    small.setBold(true);
    const QString count = QString::number(item.groupCount);
    // At least 24 wide, so that a single digit still gets a pill wider than its height of 20.
    const qreal w = std::max(24, QFontMetrics(small).horizontalAdvance(count) + 14);
    paintBadge(p, QRectF(textRect.right() + 10, r.center().y() - 10, w, 20), count, scheme.primary, small);
}

void InventoryRowDelegate::paintCard(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ColorScheme& scheme = AppTheme::current().scheme;
    // Valid for cards only: paint() has already sent the headers elsewhere.
    const ProductGroup& group = model_->groupOf(model_->itemAt(index.row()));
    const QRect card = cardRect(option.rect);
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 12, 12);
    p->setPen(QPen(scheme.outlineVariant, 1));
    p->setBrush((option.state & QStyle::State_MouseOver) ? scheme.surfaceContainerHigh : scheme.surfaceContainer);
    p->drawPath(path);

    const GroupStatus status = groupStatus(group);
    const QRectF icon(card.left() + 14, card.center().y() - 12, 24, 24);
    paintGlyph(*p, status == GroupStatus::Normal ? Glyph::Inventory : Glyph::Warning, icon, statusIconColor(status));

    const int textLeft = card.left() + 52;
    // Keeps 90 pixels before the button for the stock badge: a gap of 10 and up to 80 of badge. In
    // the row 400 wide, text runs from 64 to 253, so a name longer than 189 pixels is elided.
    const int textRight = copyRect(option.rect).left() - 90;
    QFont bold = option.font;
    bold.setBold(true);
    bold.setPixelSize(15);
    const QFontMetrics boldMetrics(bold);
    p->setFont(bold);
    p->setPen(scheme.onSurface);
    p->drawText(QRect(textLeft, card.top() + 12, textRight - textLeft, boldMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter,
                boldMetrics.elidedText(group.name, Qt::ElideRight, textRight - textLeft));
    QFont small = option.font;
    small.setPixelSize(12);
    const QFontMetrics smallMetrics(small);
    p->setFont(small);
    p->setPen(scheme.onSurfaceVariant);
    int subLeft = textLeft;
    QString subtitle;
    // Several barcodes show as a count behind a glyph, which moves the text 20 pixels right; a
    // single one shows its kod. The group must hold at least one row, since first() needs an
    // element.
    if (group.rows.size() > 1) {
        paintGlyph(*p, Glyph::Barcode, QRectF(textLeft, card.bottom() - 28, 16, 16), scheme.onSurfaceVariant);
        subLeft += 20;
        subtitle =
            QString::number(group.rows.size()) + QLatin1Char(' ') + translate(QStringLiteral("inv_barcode_count"));
    } else {
        subtitle = group.rows.first()->kod;
    }
    p->drawText(QRect(subLeft, card.bottom() - 30, textRight - subLeft, 20), Qt::AlignLeft | Qt::AlignVCenter,
                smallMetrics.elidedText(subtitle, Qt::ElideRight, textRight - subLeft));

    QFont badgeFont = option.font;
    badgeFont.setBold(true);
    badgeFont.setPixelSize(13);
    const QString total = QString::number(group.totalStock);
    const qreal bw = std::max(44, QFontMetrics(badgeFont).horizontalAdvance(total) + 20);
    const QRect copy = copyRect(option.rect);
    // Anchored on its right, 10 pixels before the button, so a longer total grows leftwards. A
    // total 30 pixels wide gives a badge of 50, and one of 20 gets the minimum of 44.
    paintBadge(p, QRectF(copy.left() - 10 - bw, card.center().y() - 13, bw, 26), total, statusBadgeColor(status),
               badgeFont);
    // The glyph is 20 pixels square inside a 36 pixel button, which leaves a wider area to click
    // than is drawn.
    paintGlyph(*p, Glyph::Copy, QRectF(copy).adjusted(8, 8, -8, -8), scheme.onSurfaceVariant);
}

bool InventoryRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                       const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    if (index.data(InventoryListModel::KindRole).toInt() != int(InventoryListModel::Kind::Card)) return false;
    const QPoint at = mouse->position().toPoint();
    // Tested before the card, which contains the button; in the other order a click on copy would
    // open the group.
    if (copyRect(option.rect).contains(at)) {
        emit copyRequested(index.row());
        return true;
    }
    if (cardRect(option.rect).contains(at)) {
        emit groupOpened(index.row());
        return true;
    }
    // A release in the margin around a card falls through to here and emits nothing.
    return false;
}
