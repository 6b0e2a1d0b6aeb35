/*
 * Draws the bell button and its count badge by hand. setCount stores the number and asks for a
 * repaint; text, size and visibility of the badge all follow from that number when painting.
 */
#include "notification_bell.h"

#include <QPainter>

#include "core/status_colors.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"

namespace {
// Turkish in both languages, like the dialog the bell opens.
const QString kNotifications = QStringLiteral("Bildirimler");
} // namespace

NotificationBell::NotificationBell(int inset, QWidget* parent) : QAbstractButton(parent), inset_(inset)
{
    setObjectName(QStringLiteral("NotificationBell"));
    setToolTip(kNotifications);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kSize, kSize);
    // Focus comes by Tab but not by click, so the highlight does not stay on after a mouse click.
    setFocusPolicy(Qt::TabFocus);
}

void NotificationBell::setCount(int count)
{
    if (count == count_) return;
    count_ = count;
    setAccessibleName(count_ > 0 ? QStringLiteral("%1 (%2)").arg(kNotifications).arg(count_) : kNotifications);
    update();
}

QString NotificationBell::badgeText() const { return count_ > 0 ? QString::number(count_) : QString(); }

QFont NotificationBell::badgeFont() const
{
    QFont f = font();
    f.setPointSizeF(AppTheme::pointSize(10));
    f.setBold(true);
    return f;
}

QRect NotificationBell::badgeRect() const
{
    if (count_ <= 0) return {};
    const QFontMetrics metrics(badgeFont());
    // The height sets the least width, so one digit gives a circle and longer counts a pill. With
    // a font height of 15, the height is 19; a text 7 wide needs 15 and gets 19, one 21 wide gets
    // 29.
    const int h = std::max(kBadgeMin, metrics.height() + 2 * kBadgePadding - 4);
    const int w = std::max(h, metrics.horizontalAdvance(badgeText()) + 2 * kBadgePadding);
    return QRect(width() - inset_ - w, inset_, w, h);
}

void NotificationBell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeColor::barButtonHover(isDown()));
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    const QRectF icon((width() - kIconSize) / 2.0, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    paintGlyph(p, Glyph::Notifications, icon, ThemeColor::onColor());
    // Drawn last so that it lies over the icon. A count of zero or less gives a null rectangle and
    // no badge.
    const QRect badge = badgeRect();
    if (badge.isNull()) return;
    p.setPen(Qt::NoPen);
    p.setBrush(StatusColors::error());
    p.drawRoundedRect(badge, badge.height() / 2.0, badge.height() / 2.0);
    p.setPen(ThemeColor::onColor());
    p.setFont(badgeFont());
    p.drawText(badge, Qt::AlignCenter, badgeText());
}
