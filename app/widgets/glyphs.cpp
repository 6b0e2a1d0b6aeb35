/*
 * Draws icons as vector shapes on a 24 x 24 grid and delivers them as painted areas, pixmaps,
 * icons or labels. A glyph and its colour are bound into a drawing function, which paintOnGrid
 * runs on a transparent image of its own before copying that image to the target. The separate
 * image is essential: many glyphs erase parts of themselves with CompositionMode_Clear, which
 * would otherwise wipe out whatever the target already shows. Within a drawing, the tab marks are
 * tried first and the other glyphs follow.
 */
#include "glyphs.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>
#include <cmath>

namespace {

// Glyphs are drawn on a 24 x 24 grid.
void bell(QPainterPath& p)
{
    p.moveTo(12, 22);
    p.cubicTo(13.1, 22, 14, 21.1, 14, 20);
    p.lineTo(10, 20);
    p.cubicTo(10, 21.1, 10.9, 22, 12, 22);
    p.closeSubpath();
    // The body ends at y 19 and the part above starts at y 20, which leaves a gap of one unit
    // between them.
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
    // The lid stands out one unit on both sides and the handle is centred on the can. With left 6
    // the can spans x 6 to 18, the lid 5 to 19 and the handle 9.5 to 14.5.
    const qreal w = 12;
    p.addRect(QRectF(left, 7, w, 14));
    p.addRect(QRectF(left - 1, 4, w + 2, 2));
    p.addRect(QRectF(left + w / 2 - 2.5, 2.5, 5, 2));
}

// ---- the shell's tab marks ----

void shape(QPainter& p, const QPainterPath& path, const QColor& color, bool filled)
{
    if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
    } else {
        // The stroke is centred on the path, so an outline reaches 0.9 units beyond the edge of
        // the filled form. Shapes need that much room to the border of the grid.
        p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
    }
    p.drawPath(path);
}

QPainterPath rounded(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

QPainterPath gear()
{
    QPainterPath path;
    const QPointF c(12, 12);
    const int teeth = 8;
    // Each step covers 360 / 16 = 22.5 degrees, even steps at radius 9.5 (a tooth) and odd ones at
    // 7.5 (a gap). Step 0 runs from (21.5, 12) to about (20.8, 15.6); step 1 starts at the same
    // angle but nearer the centre, at about (18.9, 14.9), and the line between the two is the
    // flank of the tooth.
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a = M_PI * 2 * i / (teeth * 2);
        const qreal a2 = M_PI * 2 * (i + 1) / (teeth * 2);
        const qreal r = (i % 2 == 0) ? 9.5 : 7.5;
        const QPointF p1 = c + QPointF(std::cos(a) * r, std::sin(a) * r);
        const QPointF p2 = c + QPointF(std::cos(a2) * r, std::sin(a2) * r);
        if (i == 0)
            path.moveTo(p1);
        else
            path.lineTo(p1);
        path.lineTo(p2);
    }
    path.closeSubpath();
    // Subtracting the hole makes it part of the path, so the filled gear is open in the middle and
    // the outlined one gets a stroked inner circle.
    QPainterPath hole;
    hole.addEllipse(c, 3, 3);
    return path.subtracted(hole);
}

// Gives false for a glyph that is no tab mark.
bool drawTabMark(QPainter& p, Glyph glyph, const QColor& color)
{
    // A false result leaves the painter untouched, so the caller can go on with its own drawing.
    // After a true one the pen, brush and even the composition mode stay as the mark set them,
    // which suits a painter used for one glyph only.
    QPainterPath path;
    switch (glyph) {
    case Glyph::Tiles:
    case Glyph::TilesFilled:
        path.addPath(rounded(3, 3, 8, 10, 1.5));
        path.addPath(rounded(13, 3, 8, 6, 1.5));
        path.addPath(rounded(3, 15, 8, 6, 1.5));
        path.addPath(rounded(13, 11, 8, 10, 1.5));
        shape(p, path, color, glyph == Glyph::TilesFilled);
        return true;
    case Glyph::Box:
    case Glyph::BoxFilled: {
        const bool filled = glyph == Glyph::BoxFilled;
        path.addPath(rounded(3, 4, 18, 5, 1.2));
        path.addPath(rounded(4.5, 9, 15, 11, 1.2));
        shape(p, path, color, filled);
        // The handle: a line, cut out of the filled box.
        p.setPen(QPen(filled ? QColor(Qt::transparent) : color, 1.8, Qt::SolidLine, Qt::RoundCap));
        // Clear removes what the stroke covers whatever the pen's colour. The mode is not set back
        // because nothing is drawn after the handle.
        if (filled) p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawLine(QPointF(9.5, 13), QPointF(14.5, 13));
        return true;
    }
    case Glyph::Barcode:
    case Glyph::BarcodeFramed: {
        // Each pair is a bar's left edge and its width. The last one ends at 19.5 + 1.5 = 21, so
        // the bars keep 3 units free on both sides of the grid.
        const qreal bars[][2] = {{3, 1.5}, {6, 1}, {8.5, 2}, {12, 1}, {14.5, 1.5}, {17.5, 1}, {19.5, 1.5}};
        for (const auto& b : bars) path.addRect(QRectF(b[0], 5, b[1], 14));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
        if (glyph == Glyph::BarcodeFramed) {
            p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(2, 21.5), QPointF(22, 21.5));
            p.drawLine(QPointF(2, 2.5), QPointF(22, 2.5));
        }
        return true;
    }
    case Glyph::List:
    case Glyph::ListFramed:
        // The rows are centred on y 6, 12 and 18: a dot at 6 + i * 6 and a bar 2 units high that
        // starts one unit above that centre.
        for (int i = 0; i < 3; ++i) {
            path.addEllipse(QPointF(5, 6 + i * 6), 1.6, 1.6);
            path.addPath(rounded(9, 5 + i * 6, 12, 2, 1));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
        if (glyph == Glyph::ListFramed) {
            p.setBrush(Qt::NoBrush);
            // The brush is off for the frame, as a filled frame would cover the rows just drawn.
            p.setPen(QPen(color, 1.2));
            p.drawRoundedRect(QRectF(1.5, 2, 21, 20), 2.5, 2.5);
        }
        return true;
    case Glyph::Gear:
    case Glyph::GearFilled:
        shape(p, gear(), color, glyph == Glyph::GearFilled);
        return true;
    case Glyph::Person:
        path.addEllipse(QPointF(12, 8), 4, 4);
        path.addPath(rounded(4, 14, 16, 7, 3.5));
        shape(p, path.simplified(), color, true);
        return true;
    case Glyph::People:
    case Glyph::PeopleFilled:
        path.addEllipse(QPointF(9, 8), 3.5, 3.5);
        path.addPath(rounded(3, 13, 12, 8, 4));
        path.addEllipse(QPointF(17, 9), 2.8, 2.8);
        path.addPath(rounded(14.5, 14, 7.5, 6, 3));
        shape(p, path.simplified(), color, glyph == Glyph::PeopleFilled);
        return true;
    case Glyph::Bars:
    case Glyph::BarsFilled:
        // Top and height add up to 21 for each bar (12 + 9, 6 + 15, 3 + 18), so they stand on one
        // base line. A change of one value needs the other changed with it.
        path.addPath(rounded(3, 12, 4, 9, 1));
        path.addPath(rounded(10, 6, 4, 15, 1));
        path.addPath(rounded(17, 3, 4, 18, 1));
        shape(p, path, color, glyph == Glyph::BarsFilled);
        return true;
    case Glyph::Building:
    case Glyph::BuildingFilled: {
        path.addPath(rounded(4, 3, 16, 18, 1.5));
        QPainterPath windows;
        // The columns start at x 7.5 and 13.5, evenly about the middle at 12; the rows start at y
        // 6, 10.2 and 14.4, the last one ending at 16.6, above the door.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c) windows.addRect(QRectF(7.5 + c * 6, 6 + r * 4.2, 3, 2.2));
        // The door ends at 17.5 + 3.5 = 21, the lower edge of the building, so in the filled form
        // it is open at the bottom.
        windows.addRect(QRectF(10.5, 17.5, 3, 3.5));
        if (glyph == Glyph::BuildingFilled) {
            // Here the openings are taken out of the path itself, so no erasing is needed. The
            // outlined form does the reverse and fills them with the colour.
            shape(p, path.subtracted(windows), color, true);
        } else {
            shape(p, path, color, false);
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPath(windows);
        }
        return true;
    }
    case Glyph::Chip:
    case Glyph::ChipFilled:
        path.addPath(rounded(6, 6, 12, 12, 1.5));
        shape(p, path, color, glyph == Glyph::ChipFilled);
        p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) {
            // The three pins of a side sit at 9, 12 and 15, evenly about the middle. They end at 5
            // or start at 19, one unit away from the body, which spans 6 to 18.
            const qreal at = 9 + i * 3;
            p.drawLine(QPointF(at, 2.5), QPointF(at, 5));
            p.drawLine(QPointF(at, 19), QPointF(at, 21.5));
            p.drawLine(QPointF(2.5, at), QPointF(5, at));
            p.drawLine(QPointF(19, at), QPointF(21.5, at));
        }
        return true;
    default:
        return false;
    }
}

// Expects the painter on the 24 x 24 grid, anti-aliased.
void drawGlyph(QPainter& painter, Glyph glyph, const QColor& color)
{
    if (drawTabMark(painter, glyph, color)) return;
    // The starting state for the cases below is a solid brush without a pen. Filled glyphs draw at
    // once, and line glyphs first set a pen and, for closed shapes, turn the brush off.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPen stroke(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPen thinStroke = stroke;
    thinStroke.setWidthF(2);

    switch (glyph) {
    case Glyph::Search: {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(stroke);
        painter.drawEllipse(QPointF(10, 10), 6, 6);
        QPen handle = stroke;
        handle.setWidthF(2.6);
        painter.setPen(handle);
        // At 45 degrees the ring passes through about (14.2, 14.2), as 10 + 6 * 0.707 = 14.2, so
        // the handle starts on the ring's stroke and the two join.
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
        // Both forms share these two shapes. After the disc they erase, as the mode is Clear;
        // after the ring they paint, as the brush has been set back to the colour.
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
            // The erased band is 4.2 wide and the line drawn into it 2.2, which leaves a clear gap
            // of one unit on both sides. The mode has to return to SourceOver in between, or the
            // second line would erase as well.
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
        // The figure is centred on x 14 instead of 12 to make room for the plus, which reaches
        // from x 1.5 to 8.5.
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
        // From here on drawing erases, so the tick is a hole through which the background shows.
        // Only the width of the pen counts, not its colour.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(stroke);
        painter.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 9)}));
        break;
    }
    case Glyph::Delete:
    case Glyph::DeleteSweep: {
        QPainterPath p;
        // A lone bin is centred on the grid. With the sweep lines it moves 3 units to the left, so
        // its lid ends at x 16 and the lines can start at 17.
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
    case Glyph::CloudOff: {
        QPainterPath cloud;
        cloud.addEllipse(QPointF(8, 14), 4.5, 4.5);
        cloud.addEllipse(QPointF(13, 10.5), 6, 6);
        cloud.addEllipse(QPointF(18, 14.5), 4, 4);
        cloud.addRect(QRectF(8, 14, 10, 4.5));
        painter.drawPath(cloud.simplified());
        // The stroke, with a gap cut around it.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // Twice the width of the line that follows: 3.6 erased and 1.8 drawn leave 0.9 clear on
        // both sides.
        painter.setPen(QPen(Qt::black, 3.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
        break;
    }
    case Glyph::CloudUpload: {
        QPainterPath cloud;
        cloud.addEllipse(QRectF(4, 9, 8, 8));
        cloud.addEllipse(QRectF(8, 5, 10, 10));
        cloud.addEllipse(QRectF(13, 9, 8, 8));
        cloud.addRoundedRect(QRectF(6, 12, 13, 7), 2, 2);
        painter.drawPath(cloud.simplified());
        // The arrow is cut out of the cloud.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // No pen is set, so the hole has exactly the size of this path: a shaft 2.4 units wide,
        // from x 11.3 to 13.7, under a head with its tip at (12.5, 8.5).
        QPainterPath arrow;
        arrow.moveTo(12.5, 8.5);
        arrow.lineTo(16, 12.5);
        arrow.lineTo(13.7, 12.5);
        arrow.lineTo(13.7, 17);
        arrow.lineTo(11.3, 17);
        arrow.lineTo(11.3, 12.5);
        arrow.lineTo(9, 12.5);
        arrow.closeSubpath();
        painter.drawPath(arrow);
        break;
    }
    case Glyph::BarcodeScanner: {
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        // Corner brackets of a viewfinder.
        painter.drawPolyline(QPolygonF{{3, 8}, {3, 3}, {8, 3}});
        painter.drawPolyline(QPolygonF{{16, 3}, {21, 3}, {21, 8}});
        painter.drawPolyline(QPolygonF{{21, 16}, {21, 21}, {16, 21}});
        painter.drawPolyline(QPolygonF{{8, 21}, {3, 21}, {3, 16}});
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Left edge and width of each bar. They span x 6.5 to 17.2 and y 7 to 17, inside the
        // brackets, which stand at 3 and 21.
        const qreal bars[][2] = {{6.5, 1.2}, {8.6, 0.7}, {10.2, 1.6}, {12.8, 0.7}, {14.4, 1.2}, {16.5, 0.7}};
        for (const auto& bar : bars) painter.drawRect(QRectF(bar[0], 7, bar[1], 10));
        break;
    }
    case Glyph::Send: {
        QPainterPath plane;
        plane.moveTo(3, 20);
        plane.lineTo(21.5, 12);
        plane.lineTo(3, 4);
        plane.lineTo(3, 10.2);
        // The outline turns in to (15, 12) and back out, which cuts a wedge from the left side,
        // 3.6 units high at the edge, and splits the shape into two wings.
        plane.lineTo(15, 12);
        plane.lineTo(3, 13.8);
        plane.closeSubpath();
        painter.drawPath(plane);
        break;
    }
    case Glyph::Package: {
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(QPolygonF{{12, 2.8}, {20.5, 7}, {20.5, 17}, {12, 21.2}, {3.5, 17}, {3.5, 7}});
        // These edges meet at (12, 11.2) inside the hexagon and divide it into the three visible
        // faces of a box.
        painter.drawPolyline(QPolygonF{{3.5, 7}, {12, 11.2}, {20.5, 7}});
        painter.drawLine(QPointF(12, 11.2), QPointF(12, 21.2));
        break;
    }
    case Glyph::Mail:
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        painter.drawPolyline(QPolygonF({QPointF(3.5, 6), QPointF(12, 13), QPointF(20.5, 6)}));
        break;
    case Glyph::Lock:
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock, so this
        // is the upper half of the ellipse. It ends at y 10, the middle of the rectangle, and the
        // two short lines carry it down to the body at 11.
        painter.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        painter.drawLine(QPointF(8, 10), QPointF(8, 11));
        painter.drawLine(QPointF(16, 10), QPointF(16, 11));
        break;
    case Glyph::Visibility:
    case Glyph::VisibilityOff: {
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        QPainterPath eye;
        eye.moveTo(2, 12);
        // A quadratic curve reaches only halfway to its control point: with ends at y 12 and the
        // control at 2, the upper lid peaks at y 7. The lower one mirrors it at 17.
        eye.quadTo(12, 2, 22, 12);
        eye.quadTo(12, 22, 2, 12);
        painter.drawPath(eye);
        painter.drawEllipse(QPointF(12, 12), 3, 3);
        if (glyph == Glyph::VisibilityOff) painter.drawLine(QPointF(4, 20), QPointF(20, 4));
        break;
    }
    case Glyph::Language:
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        // As high as the circle but only 8 wide, so the ellipse touches it at top and bottom and
        // reads as a meridian.
        painter.drawEllipse(QRectF(8, 3, 8, 18));
        painter.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    case Glyph::Rocket: {
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        QPainterPath body;
        body.moveTo(12, 2);
        body.cubicTo(17, 6, 17, 14, 15, 18);
        body.lineTo(9, 18);
        body.cubicTo(7, 14, 7, 6, 12, 2);
        painter.drawPath(body);
        painter.drawEllipse(QPointF(12, 9), 1.8, 1.8);
        painter.drawLine(QPointF(9, 14), QPointF(5, 19));
        painter.drawLine(QPointF(15, 14), QPointF(19, 19));
        painter.drawLine(QPointF(12, 19), QPointF(12, 22));
        break;
    }
    case Glyph::Groups:
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(9, 8), 3.5, 3.5);
        // Upper halves only, so the shoulders stay open below; they end at y 19 here and at 18.5
        // for the smaller figure.
        painter.drawArc(QRectF(2.5, 13, 13, 12), 0, 180 * 16);
        painter.drawEllipse(QPointF(17, 9), 2.5, 2.5);
        painter.drawArc(QRectF(14, 14, 8, 9), 0, 180 * 16);
        break;
    case Glyph::BarChart:
        painter.setPen(thinStroke);
        painter.drawLine(QPointF(3, 21), QPointF(21, 21));
        painter.drawLine(QPointF(6, 21), QPointF(6, 13));
        painter.drawLine(QPointF(11, 21), QPointF(11, 7));
        painter.drawLine(QPointF(16, 21), QPointF(16, 10));
        break;
    case Glyph::Shield: {
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        QPainterPath shield;
        shield.moveTo(12, 2);
        shield.lineTo(20, 5);
        shield.cubicTo(20, 13, 17, 19, 12, 22);
        shield.cubicTo(7, 19, 4, 13, 4, 5);
        shield.closeSubpath();
        painter.drawPath(shield);
        break;
    }
    case Glyph::Edit:
        painter.drawPolygon(QPolygonF{{4, 20}, {5, 15.5}, {15.5, 5}, {19, 8.5}, {8.5, 19}});
        painter.drawRoundedRect(QRectF(16.2, 3.2, 4.5, 4.8), 1, 1);
        break;
    case Glyph::Print: {
        const QPen line(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.drawRoundedRect(QRectF(3, 8.5, 18, 8.5), 2, 2);
        // The sheet coming out is cut out of the body, then outlined.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.drawRect(QRectF(7, 14, 10, 6.5));
        // Without this the sheets would erase instead of draw. Outlining comes after the erasing,
        // which would otherwise take away the part of the lower outline that lies over the body.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(line);
        painter.drawRect(QRectF(7, 3.5, 10, 5));
        painter.drawRect(QRectF(7, 14, 10, 6.5));
        break;
    }
    case Glyph::AddCircle:
    case Glyph::CancelCircle: {
        painter.drawEllipse(QPointF(12, 12), 10, 10);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // The colour is irrelevant in Clear mode; the pen's width and round caps shape the cut.
        painter.setPen(QPen(Qt::black, 2.4, Qt::SolidLine, Qt::RoundCap));
        if (glyph == Glyph::AddCircle) {
            painter.drawLine(QPointF(12, 7), QPointF(12, 17));
            painter.drawLine(QPointF(7, 12), QPointF(17, 12));
        } else {
            painter.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
            painter.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
        }
        break;
    }
    case Glyph::Download:
    case Glyph::Upload:
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)}));
        painter.drawLine(QPointF(12, 3.5), QPointF(12, 15));
        // Tray and shaft are common to both; only the head differs, at the lower end of the shaft
        // (y 15) or at the upper one (y 3.5).
        if (glyph == Glyph::Download)
            painter.drawPolyline(QPolygonF({QPointF(7.5, 10.5), QPointF(12, 15), QPointF(16.5, 10.5)}));
        else
            painter.drawPolyline(QPolygonF({QPointF(7.5, 8), QPointF(12, 3.5), QPointF(16.5, 8)}));
        break;
    case Glyph::Copy:
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(8.5, 7.5, 11, 13), 2, 2);
        // Only the left and top edges of the rear sheet are drawn, so nothing has to be erased
        // where the front sheet covers it.
        painter.drawPolyline(QPolygonF({QPointF(5, 16.5), QPointF(5, 4), QPointF(15, 4)}));
        break;
    case Glyph::Folder:
        painter.drawPolygon(QPolygonF{{3, 6}, {9.5, 6}, {11.5, 8}, {21, 8}, {21, 19}, {3, 19}});
        break;
    case Glyph::Warning:
        painter.drawPolygon(QPolygonF{{12, 3}, {22, 20.5}, {2, 20.5}});
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        // A point drawn with a round cap is a disc as wide as the pen, here 2.2 units.
        painter.drawPoint(QPointF(12, 17.3));
        break;
    case Glyph::Restart:
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        // The arc starts at 100 degrees and runs counter-clockwise for 290, to 390, which is 30
        // degrees. That leaves a gap of 70 degrees at the upper right. The start lies at about
        // (10.7, 4.6), where the arrow head is put, pointing into the gap.
        painter.drawArc(QRectF(4.5, 4.5, 15, 15), 100 * 16, 290 * 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF{{10.2, 1.2}, {15.4, 4.6}, {10.2, 8.2}});
        break;
    case Glyph::Logout:
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF({QPointF(11, 4), QPointF(4, 4), QPointF(4, 20), QPointF(11, 20)}));
        painter.drawLine(QPointF(9, 12), QPointF(20, 12));
        painter.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
        break;
    case Glyph::Hourglass:
        painter.setPen(thinStroke);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(5.5, 3), QPointF(18.5, 3));
        painter.drawLine(QPointF(5.5, 21), QPointF(18.5, 21));
        // Both sides pass through (12, 12), which forms the waist; the filled triangle below is
        // drawn without a pen to keep it clear of the glass.
        painter.drawPolyline(
            QPolygonF({QPointF(7, 3), QPointF(7, 6.5), QPointF(12, 12), QPointF(7, 17.5), QPointF(7, 21)}));
        painter.drawPolyline(
            QPolygonF({QPointF(17, 3), QPointF(17, 6.5), QPointF(12, 12), QPointF(17, 17.5), QPointF(17, 21)}));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF{{8.5, 19.5}, {12, 15.5}, {15.5, 19.5}});
        break;
    case Glyph::Inventory:
        // The gaps between the three boxes are one unit each: x 11.5 to 12.5 between the lower
        // two, and y 11 to 12 below the upper one, which is centred on x 12.
        painter.drawRoundedRect(QRectF(3, 12, 8.5, 8.5), 1.5, 1.5);
        painter.drawRoundedRect(QRectF(12.5, 12, 8.5, 8.5), 1.5, 1.5);
        painter.drawRoundedRect(QRectF(7.75, 3, 8.5, 8), 1.5, 1.5);
        break;
    case Glyph::Alert: {
        QPen pen(color, 2.04);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(1.92, 1.92, 20.16, 20.16));
        painter.drawLine(QPointF(12, 6.72), QPointF(12, 13.92));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 17.28), 1.32, 1.32);
        break;
    }
    default: // the tab marks, drawn above
        break;
    }
}

GridDrawing drawing(Glyph glyph, const QColor& color)
{
    // Glyph and colour are captured by value, so the function stays valid after the arguments are
    // gone.
    return [glyph, color](QPainter& painter) { drawGlyph(painter, glyph, color); };
}

} // namespace

void paintOnGrid(QPainter& painter, const QRectF& rect, const GridDrawing& draw)
{
    // The drawing stays square: in a rectangle of 40 x 24 it takes 24 x 24, centred. An empty
    // rectangle draws nothing.
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0) return;
    const qreal ratio = qMax<qreal>(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    // Rounded up so that no part is lost: a side of 15 at ratio 1.5 is 22.5, hence 23 pixels. The
    // scale below uses the rounded number, so the grid fills the whole image.
    const int pixels = qCeil(side * ratio);
    QImage layer(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The inner block ends this painter before the image is changed and drawn below. It is new
        // for each call, so a drawing may leave its mode, pen and brush in any state.
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(pixels / 24.0, pixels / 24.0);
        draw(p);
    }
    layer.setDevicePixelRatio(ratio);
    painter.save();
    // Needed where image and target differ in size, as with 23 pixels drawn over 22.5. The hint is
    // undone by restore(), so the caller's painter keeps its own settings.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side), layer);
    painter.restore();
}

QPixmap gridPixmap(const GridDrawing& draw, int size, qreal devicePixelRatio)
{
    // Size 24 at ratio 2 gives 48 x 48 pixels, while the painter still works in coordinates from 0
    // to 24 because the ratio is set before it begins.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap holds undefined pixels, so it has to be cleared before the drawing is laid over
    // it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintOnGrid(painter, QRectF(0, 0, size, size), draw);
    return pixmap;
}

QIcon gridIcon(const GridDrawing& draw, int size)
{
    QIcon icon;
    // One pixmap for normal and one for double density: size 24 gives 24 and 48 pixels, and QIcon
    // picks between them.
    for (const qreal ratio : {1.0, 2.0}) icon.addPixmap(gridPixmap(draw, size, ratio));
    return icon;
}

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& rect, const QColor& color)
{
    paintOnGrid(painter, rect, drawing(glyph, color));
}

QIcon glyphIcon(Glyph glyph, const QColor& color, int size) { return gridIcon(drawing(glyph, color), size); }

QPixmap glyphPixmap(Glyph glyph, const QColor& color, int size, qreal devicePixelRatio)
{
    return gridPixmap(drawing(glyph, color), size, devicePixelRatio);
}

QLabel* glyphLabel(Glyph glyph, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Made at ratio 2 whatever the screen. The pixmap still measures size x size in the label's
    // coordinates, so it fits the fixed size set next.
    label->setPixmap(glyphPixmap(glyph, color, size, 2.0));
    label->setFixedSize(size, size);
    return label;
}
