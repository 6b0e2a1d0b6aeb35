/*
 * Paints each mark as vector shapes in one colour and hands it out as a pixmap or an icon.
 * scanGlyphPixmap prepares a transparent pixmap and scales the painter so that 24 units span its
 * side, then draw adds the shape; scanGlyphIcon does this for two pixel densities. Coordinates and
 * line widths in draw are therefore grid units, whatever the final size.
 */
#include "scan_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace {

void draw(QPainter& p, ScanGlyph glyph, const QColor& color)
{
    // The width is scaled with the grid: 2 units become 4 logical pixels at size 48. The round
    // caps reach 1 unit past the end points, so shapes need that margin.
    QPen stroke(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (glyph) {
    case ScanGlyph::BarcodeScanner: {
        p.setPen(stroke);
        p.setBrush(Qt::NoBrush);
        // Corner brackets of a viewfinder.
        p.drawPolyline(QPolygonF{{3, 8}, {3, 3}, {8, 3}});
        p.drawPolyline(QPolygonF{{16, 3}, {21, 3}, {21, 8}});
        p.drawPolyline(QPolygonF{{21, 16}, {21, 21}, {16, 21}});
        p.drawPolyline(QPolygonF{{8, 21}, {3, 21}, {3, 16}});
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Each pair is a bar's left edge and its width.
        const qreal bars[][2] = {{6.5, 1.2}, {8.6, 0.7}, {10.2, 1.6}, {12.8, 0.7}, {14.4, 1.2}, {16.5, 0.7}};
        for (const auto& bar : bars) p.drawRect(QRectF(bar[0], 7, bar[1], 10));
        break;
    }
    case ScanGlyph::Send: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath plane;
        plane.moveTo(3, 20);
        plane.lineTo(21.5, 12);
        plane.lineTo(3, 4);
        plane.lineTo(3, 10.2);
        plane.lineTo(15, 12);
        plane.lineTo(3, 13.8);
        plane.closeSubpath();
        p.drawPath(plane);
        break;
    }
    case ScanGlyph::CloudUpload: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath cloud;
        cloud.addEllipse(QRectF(4, 9, 8, 8));
        cloud.addEllipse(QRectF(8, 5, 10, 10));
        cloud.addEllipse(QRectF(13, 9, 8, 8));
        cloud.addRoundedRect(QRectF(6, 12, 13, 7), 2, 2);
        // The parts overlap, and a path's default odd-even fill would leave holes there;
        // simplified() merges them into one outline first.
        p.drawPath(cloud.simplified());
        // The arrow is cut out of the cloud.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // Clear mode erases to transparency whatever the brush colour. It stays set on the
        // painter, so anything drawn after the arrow would erase too.
        QPainterPath arrow;
        arrow.moveTo(12.5, 8.5);
        arrow.lineTo(16, 12.5);
        arrow.lineTo(13.7, 12.5);
        arrow.lineTo(13.7, 17);
        arrow.lineTo(11.3, 17);
        arrow.lineTo(11.3, 12.5);
        arrow.lineTo(9, 12.5);
        arrow.closeSubpath();
        p.drawPath(arrow);
        break;
    }
    case ScanGlyph::Package: {
        p.setPen(stroke);
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(QPolygonF{{12, 2.8}, {20.5, 7}, {20.5, 17}, {12, 21.2}, {3.5, 17}, {3.5, 7}});
        p.drawPolyline(QPolygonF{{3.5, 7}, {12, 11.2}, {20.5, 7}});
        p.drawLine(QPointF(12, 11.2), QPointF(12, 21.2));
        break;
    }
    }
}

} // namespace

QPixmap scanGlyphPixmap(ScanGlyph glyph, const QColor& color, int size, qreal devicePixelRatio)
{
    // Size 24 at ratio 2 gives 48 x 48 real pixels.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The ratio is left out here because the painter already works in the pixmap's logical units;
    // including it would scale the mark twice.
    p.scale(size / 24.0, size / 24.0);
    draw(p, glyph, color);
    return pixmap;
}

QIcon scanGlyphIcon(ScanGlyph glyph, const QColor& color, int size)
{
    QIcon icon;
    icon.addPixmap(scanGlyphPixmap(glyph, color, size, 1.0));
    icon.addPixmap(scanGlyphPixmap(glyph, color, size, 2.0));
    return icon;
}
