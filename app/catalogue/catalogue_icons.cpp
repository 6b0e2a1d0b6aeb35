/*
 * Draws the catalogue's marks as vector shapes in 24 x 24 grid coordinates. Both public functions
 * pass the same draw() routine to a grid helper, one to paint into a given rectangle and one to
 * build an icon, so a mark has a single definition for both uses.
 */
#include "catalogue_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "widgets/glyphs.h"

namespace {

// Expects a painter already scaled to the grid. It starts with an outline pen and no fill, and the
// filled marks switch to a brush without a pen, as a stroke would widen their shapes. Pen and
// brush are not restored at the end. There is no default case: a new enumerator draws nothing
// until it gets its own.
void draw(QPainter& p, CatalogueMark mark, const QColor& color)
{
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (mark) {
    case CatalogueMark::Edit: {
        QPainterPath body;
        body.moveTo(4, 20);
        body.lineTo(5, 15.5);
        body.lineTo(15.5, 5);
        body.lineTo(19, 8.5);
        body.lineTo(8.5, 19);
        body.closeSubpath();
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(body);
        p.drawRoundedRect(QRectF(16.2, 3.2, 4.5, 4.8), 1, 1);
        break;
    }
    case CatalogueMark::Print:
        p.drawRect(QRectF(7, 3.5, 10, 5));
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(3, 8.5, 18, 8.5), 2, 2);
        // The white fill hides the printer's body behind the sheet; the pen then returns to
        // outline the same rectangle.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 14, 10, 6.5));
        p.setBrush(Qt::NoBrush);
        p.setPen(pen);
        p.drawRect(QRectF(7, 14, 10, 6.5));
        break;
    case CatalogueMark::Add:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        // Details on filled marks are white whatever color is passed, so a white color would make
        // them vanish.
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 7), QPointF(12, 17));
        p.drawLine(QPointF(7, 12), QPointF(17, 12));
        break;
    case CatalogueMark::Download:
    case CatalogueMark::Upload: {
        p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)}));
        p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
        // Both arrows share the tray and the shaft from y 3.5 to 15; only the head moves, to the
        // lower end for Download and the upper end for Upload.
        if (mark == CatalogueMark::Download)
            p.drawPolyline(QPolygonF({QPointF(7.5, 10.5), QPointF(12, 15), QPointF(16.5, 10.5)}));
        else
            p.drawPolyline(QPolygonF({QPointF(7.5, 8), QPointF(12, 3.5), QPointF(16.5, 8)}));
        break;
    }
    case CatalogueMark::Copy:
        p.drawRoundedRect(QRectF(8.5, 7.5, 11, 13), 2, 2);
        // Only the visible left and top edges of the rear sheet are drawn, so nothing has to be
        // covered by the front one.
        p.drawPolyline(QPolygonF({QPointF(5, 16.5), QPointF(5, 4), QPointF(15, 4)}));
        break;
    case CatalogueMark::Folder: {
        QPainterPath path;
        path.moveTo(3, 6);
        path.lineTo(9.5, 6);
        path.lineTo(11.5, 8);
        path.lineTo(21, 8);
        path.lineTo(21, 19);
        path.lineTo(3, 19);
        path.closeSubpath();
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(path);
        break;
    }
    case CatalogueMark::Warning: {
        QPainterPath path;
        path.moveTo(12, 3);
        path.lineTo(22, 20.5);
        path.lineTo(2, 20.5);
        path.closeSubpath();
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(path);
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        // A single point becomes a round dot 2.2 units wide through the pen's width and round cap.
        p.drawPoint(QPointF(12, 17.3));
        break;
    }
    case CatalogueMark::Check:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 9)}));
        break;
    case CatalogueMark::Inventory:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(3, 12, 8.5, 8.5), 1.5, 1.5);
        p.drawRoundedRect(QRectF(12.5, 12, 8.5, 8.5), 1.5, 1.5);
        // Centred over the lower pair: 7.75 plus half of 8.5 is 12, the middle of the grid.
        p.drawRoundedRect(QRectF(7.75, 3, 8.5, 8), 1.5, 1.5);
        break;
    case CatalogueMark::Barcode: {
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        const qreal widths[] = {1.5, 1, 2.5, 1, 1.5, 2.5, 1, 1.5};
        qreal x = 3.5;
        for (qreal w : widths) {
            p.drawRect(QRectF(x, 5, w, 14));
            // Each bar starts 0.9 after the previous one ends: 3.5, then 5.9, then 7.8. The eight
            // bars end at 22.3, so wider or additional bars soon leave the grid.
            x += w + 0.9;
        }
        break;
    }
    case CatalogueMark::Clear:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
        p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
        break;
    }
}

} // namespace

void paintCatalogueMark(QPainter& painter, CatalogueMark mark, const QRectF& rect, const QColor& color)
{
    paintOnGrid(painter, rect, [&](QPainter& p) { draw(p, mark, color); });
}

QIcon catalogueIcon(CatalogueMark mark, const QColor& color, int size)
{
    // Captured by value, so the drawing function does not depend on this call's parameters once it
    // has returned.
    return gridIcon([mark, color](QPainter& p) { draw(p, mark, color); }, size);
}
