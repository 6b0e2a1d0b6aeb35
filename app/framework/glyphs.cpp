/*
 * Draws one-colour icons from vector shapes. paintGlyph sizes a transparent square image for the
 * device's pixels, has drawGlyph fill it, and then copies it centred into the caller's rectangle.
 * The separate image matters because some glyphs erase parts of themselves, which done directly on
 * the caller's painter would also erase the background. glyphIcon runs the same path on two
 * pixmaps, so icons and directly painted glyphs look alike.
 */
#include "glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QImage>
#include <QPixmap>
#include <QtMath>

namespace {

// Glyphs are drawn on a 24 x 24 grid.
void bell(QPainterPath& p)
{
    // The clapper comes first, its flat top at y = 20. The second subpath is the body, whose rim
    // ends at y = 19, so one unit stays open between the two.
    p.moveTo(12, 22);
    p.cubicTo(13.1, 22, 14, 21.1, 14, 20);
    p.lineTo(10, 20);
    p.cubicTo(10, 21.1, 10.9, 22, 12, 22);
    p.closeSubpath();
    p.moveTo(18, 16);
    p.lineTo(18, 11);
    p.cubicTo(18, 7.9, 16.4, 5.4, 13.5, 4.7);
    p.lineTo(13.5, 4);
    p.cubicTo(13.5, 3.2, 12.8, 2.5, 12, 2.5);
    p.cubicTo(11.2, 2.5, 10.5, 3.2, 10.5, 4);
    p.lineTo(10.5, 4.7);
    p.cubicTo(7.6, 5.4, 6, 7.9, 6, 11);
    p.lineTo(6, 16);
    p.lineTo(4, 18);
    p.lineTo(4, 19);
    p.lineTo(20, 19);
    p.lineTo(20, 18);
    p.closeSubpath();
}

void bin(QPainterPath& p, qreal left)
{
    // All three parts follow from left: with 6 the body spans x 6 to 18 and the lid 5 to 19,
    // centred on the grid. With 3 the lid ends at 16, which leaves room for the sweep lines
    // starting at 17.
    const qreal w = 12;
    p.addRect(QRectF(left, 7, w, 14));
    p.addRect(QRectF(left - 1, 4, w + 2, 2));
    p.addRect(QRectF(left + w / 2 - 2.5, 2.5, 5, 2));
}

} // namespace

namespace {

// Draws on a layer of its own: the cut-out marks clear pixels of the glyph,
// never of what lies under it.
void drawGlyph(QPainter& painter, Glyph glyph, qreal side, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 24.0, side / 24.0);
    // Filling without an outline is the starting state; cases that draw lines switch to the stroke
    // pen themselves.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPen stroke(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    switch (glyph) {
    case Glyph::Search: {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(stroke);
        painter.drawEllipse(QPointF(10, 10), 6, 6);
        QPen handle = stroke;
        handle.setWidthF(2.6);
        painter.setPen(handle);
        // The ring's centre line crosses the diagonal at about 14.24 (10 + 6 × 0.707), so a handle
        // starting at 14.5 begins inside the ring's stroke and joins it without a gap.
        painter.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
        break;
    }
    case Glyph::Error:
    case Glyph::ErrorOutline: {
        if (glyph == Glyph::Error) {
            painter.drawEllipse(QPointF(12, 12), 10, 10);
            // The mark is cut out of the disc.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(stroke);
            painter.drawEllipse(QPointF(12, 12), 9, 9);
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
        }
        painter.drawRoundedRect(QRectF(10.9, 6, 2.2, 8), 1, 1);
        painter.drawEllipse(QPointF(12, 17), 1.3, 1.3);
        break;
    }
    case Glyph::Notifications:
    case Glyph::NotificationsOff: {
        QPainterPath p;
        bell(p);
        painter.drawPath(p);
        if (glyph == Glyph::NotificationsOff) {
            // Clears a band 4.2 wide for a stroke of 2.2, leaving one transparent unit on either
            // side of it. The mode must return to SourceOver before the stroke, or that would
            // erase as well.
            QPen gap(Qt::transparent, 4.2, Qt::SolidLine, Qt::RoundCap);
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.setPen(gap);
            painter.drawLine(QPointF(3, 3), QPointF(21, 21));
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setPen(stroke);
            painter.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
        }
        break;
    }
    case Glyph::PersonAdd: {
        // The figure is centred on x = 14 instead of 12 to make room for the plus sign around (5,
        // 10).
        painter.drawEllipse(QPointF(14, 8), 4, 4);
        QPainterPath body;
        body.moveTo(6, 20);
        body.cubicTo(6, 15.5, 10, 14, 14, 14);
        body.cubicTo(18, 14, 22, 15.5, 22, 20);
        body.closeSubpath();
        painter.drawPath(body);
        painter.setPen(stroke);
        painter.drawLine(QPointF(5, 6.5), QPointF(5, 13.5));
        painter.drawLine(QPointF(1.5, 10), QPointF(8.5, 10));
        break;
    }
    case Glyph::CheckCircle: {
        painter.drawEllipse(QPointF(12, 12), 10, 10);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(stroke);
        painter.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 9)}));
        break;
    }
    case Glyph::Delete:
    case Glyph::DeleteSweep: {
        QPainterPath p;
        bin(p, glyph == Glyph::Delete ? 6 : 3);
        painter.drawPath(p);
        if (glyph == Glyph::DeleteSweep) {
            painter.drawRect(QRectF(17, 8, 5, 2));
            painter.drawRect(QRectF(17, 13, 4, 2));
            painter.drawRect(QRectF(17, 18, 3, 2));
        }
        break;
    }
    case Glyph::Close: {
        painter.setPen(stroke);
        painter.drawLine(QPointF(6, 6), QPointF(18, 18));
        painter.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    }
    }
    painter.restore();
}

} // namespace

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& rect, const QColor& color)
{
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0) return;
    const qreal ratio = qMax<qreal>(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    // Rounded up so that the layer is never coarser than the target: side 15 at ratio 1.25 needs
    // 18.75 pixels and gets 19. Drawing it scales it back to the exact side.
    const int pixels = qCeil(side * ratio);
    QImage layer(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        drawGlyph(p, glyph, pixels, color);
    }
    // Set only after drawing: drawGlyph was given the side in pixels, and a ratio set earlier
    // would scale its coordinates a second time.
    layer.setDevicePixelRatio(ratio);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side), layer);
    painter.restore();
}

QIcon glyphIcon(Glyph glyph, const QColor& color, int size)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        // For size 24 this gives pixmaps of 24 and 48 pixels. With the ratio set on each, painting
        // uses the same 24-unit rectangle for both.
        QPixmap pixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintGlyph(painter, glyph, QRectF(0, 0, size, size), color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
