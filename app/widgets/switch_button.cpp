/*
 * Paints a switch whose look depends only on the checked state and the current scheme; the base
 * class handles clicks and toggling. The scheme is read at each paint, so a repaint is enough to
 * pick up new colours.
 */
#include "switch_button.h"

#include <QPainter>

#include "app_theme.h"

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    const ColorScheme& scheme = AppTheme::current().scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // In the 52 x 32 widget the track is 48 x 24 with a radius of 12.
    const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
    const qreal radius = track.height() / 2;
    p.setPen(isChecked() ? Qt::NoPen : QPen(scheme.outline, 2));
    p.setBrush(isChecked() ? scheme.primary : scheme.surfaceVariant);
    p.drawRoundedRect(track, radius, radius);
    // On, the thumb is 16 wide at x = 30, 4 from the edge; off, it is 12 wide at x = 8, 6 from the
    // edge.
    const qreal thumb = isChecked() ? track.height() - 8 : track.height() - 12;
    const qreal x = isChecked() ? track.right() - 4 - thumb : track.left() + 6;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? scheme.onPrimary : scheme.outline);
    p.drawEllipse(QRectF(x, track.center().y() - thumb / 2, thumb, thumb));
}
