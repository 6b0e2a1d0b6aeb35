/*
 * Shows document groups as cards in a list view. The model holds the groups and hands out texts by
 * role; the delegate paints them and turns mouse releases into signals that carry the row.
 * cardRect and menuRect serve both painting and hit testing, so what is drawn and what reacts to a
 * click stay in the same place.
 */
#include "document_list.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "widgets/app_theme.h"
#include "widgets/glyphs.h"

// The reset tells views to drop their indexes and read everything again; the list may change only
// between the two calls.
void DocumentListModel::setGroups(QList<DocumentSummaryGroup> groups)
{
    beginResetModel();
    groups_ = std::move(groups);
    endResetModel();
}

// A valid parent has no rows because the list is flat.
int DocumentListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(groups_.size()); }

QVariant DocumentListModel::data(const QModelIndex& index, int role) const
{
    // The row is checked against the current size, so an index from a longer, earlier list yields
    // an empty value.
    if (!index.isValid() || index.row() >= groups_.size()) return {};
    const DocumentSummaryGroup& group = groups_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return group.id;
    case SubtitleRole:
        return documentCardSubtitle(group);
    case TypeRole:
        return group.islem;
    default:
        return {};
    }
}

// The inset at the sides is twice that at top and bottom; neighbouring cards are thus separated by
// two vertical margins.
QRect DocumentCardDelegate::cardRect(const QRect& row)
{
    return row.adjusted(kCardMargin * 2, kCardMargin, -kCardMargin * 2, -kCardMargin);
}

QRect DocumentCardDelegate::menuRect(const QRect& row)
{
    const QRect card = cardRect(row);
    // QRect::right() is left + width - 1, hence the + 1: with the card's right at 391, the
    // button's right comes to 383, exactly 8 pixels inside.
    return QRect(card.right() - 8 - kMenuSize + 1, card.center().y() - kMenuSize / 2, kMenuSize, kMenuSize);
}

QSize DocumentCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), kRowHeight);
}

// Painting goes from back to front: shadow, card, hover tint, icon, texts, dots. save and restore
// keep the painter's changed pen, brush and font from reaching the next item.
void DocumentCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ColorScheme& scheme = AppTheme::current().scheme;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = cardRect(option.rect);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), AppTheme::kCardRadius, AppTheme::kCardRadius);
    // A soft shadow under the raised card.
    QColor shadow(0, 0, 0, scheme.dark ? 60 : 22);
    p->fillPath(shape.translated(0, 1.5), shadow);
    p->fillPath(shape, scheme.surfaceContainer);
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = scheme.primary;
        hover.setAlpha(12);
        p->fillPath(shape, hover);
    }

    // The icon on a tinted disc.
    const QRect icon(card.left() + 14, card.center().y() - 20, 40, 40);
    QColor disc = scheme.primary;
    disc.setAlpha(28);
    p->setPen(Qt::NoPen);
    p->setBrush(disc);
    p->drawEllipse(icon);
    // The inset of 9 on each side leaves a 22 pixel glyph centred in the 40 pixel disc.
    paintGlyph(*p, Glyph::Folder, QRectF(icon).adjusted(9, 9, -9, -9), scheme.primary);

    const QRect menu = menuRect(option.rect);
    const int textLeft = icon.right() + 14;
    // In a very narrow row the text space would turn negative, so it stops at zero.
    const int textWidth = std::max(0, menu.left() - 8 - textLeft);
    QFont titleFont = option.font;
    titleFont.setPixelSize(15);
    titleFont.setBold(true);
    QFont subFont = option.font;
    subFont.setPixelSize(12);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subMetrics(subFont);
    // Centres title, gap of 4 and subtitle as one block: heights of 18 and 14 make 36, so the text
    // starts 18 above the card's centre.
    const int textTop = card.center().y() - (titleMetrics.height() + 4 + subMetrics.height()) / 2;
    p->setFont(titleFont);
    p->setPen(scheme.onSurface);
    p->drawText(
        QRect(textLeft, textTop, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(index.data(DocumentListModel::TitleRole).toString(), Qt::ElideRight, textWidth));
    p->setFont(subFont);
    p->setPen(scheme.onSurfaceVariant);
    p->drawText(
        QRect(textLeft, textTop + titleMetrics.height() + 4, textWidth, subMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        subMetrics.elidedText(index.data(DocumentListModel::SubtitleRole).toString(), Qt::ElideRight, textWidth));

    // The menu button: three dots.
    p->setBrush(scheme.onSurfaceVariant);
    const QPointF c = QRectF(menu).center();
    // The centres lie at -6, 0 and +6 from the middle of the button.
    for (int i = -1; i <= 1; ++i) p->drawEllipse(QPointF(c.x(), c.y() + i * 6.0), 2.2, 2.2);
    p->restore();
}

// Returns true when a tap was handled here. Only the release of the left button counts, and other
// event types go to the base class.
bool DocumentCardDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                       const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QPoint at = mouse->position().toPoint();
    // Tested before the card, because the button lies inside it and a tap there would otherwise
    // open the card.
    if (menuRect(option.rect).contains(at)) {
        emit menuRequested(index.row(), mouse->globalPosition().toPoint());
        return true;
    }
    if (cardRect(option.rect).contains(at)) {
        emit cardTapped(index.row());
        return true;
    }
    // A release in the margin around the card belongs to no target and stays unhandled.
    return false;
}
