/*
 * Builds each tab's icon from vector shapes, with coordinates laid out around the centre (12, 12).
 * tabIcon hands a drawing callback to gridIcon, and drawTab composes the path for the tab and
 * passes it to shape or paints it directly. Where plain filling would hide or blur details, the
 * selected form cuts them out or adds lines instead.
 */
#include "shell_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "widgets/glyphs.h"

namespace {

void shape(QPainter& p, const QPainterPath& path, const QColor& color, bool filled)
{
    if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
    } else {
        // The stroke is centred on the path, so an outline reaches 0.9 units beyond the filled
        // form of the same path.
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

// Walks the rim in 16 steps of 22.5 degrees, with radius 9.5 on even steps and 7.5 on odd ones.
// Step 0 runs from (21.5, 12) to about (20.8, 15.6); step 1 starts at the same angle but on the
// smaller radius, and the line between them is the tooth's flank.
QPainterPath gear()
{
    QPainterPath path;
    const QPointF c(12, 12);
    const int teeth = 8;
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
    QPainterPath hole;
    hole.addEllipse(c, 3, 3);
    // Subtracting the hole makes it part of the path: open when filled, stroked as a ring when
    // outlined.
    return path.subtracted(hole);
}

void drawTab(QPainter& p, ShellTab tab, const QColor& color, bool selected)
{
    QPainterPath path;
    switch (tab) {
    case ShellTab::Panel: // four tiles
        path.addPath(rounded(3, 3, 8, 10, 1.5));
        path.addPath(rounded(13, 3, 8, 6, 1.5));
        path.addPath(rounded(3, 15, 8, 6, 1.5));
        path.addPath(rounded(13, 11, 8, 10, 1.5));
        shape(p, path, color, selected);
        break;
    case ShellTab::Inventory: { // a box with its lid
        path.addPath(rounded(3, 4, 18, 5, 1.2));
        path.addPath(rounded(4.5, 9, 15, 11, 1.2));
        shape(p, path, color, selected);
        p.setPen(QPen(selected ? QColor(0, 0, 0, 0) : color, 1.8, Qt::SolidLine, Qt::RoundCap));
        // On the filled box the handle is erased, leaving a transparent slot. Clear ignores the
        // pen's colour and needs a target with an alpha channel. The mode stays set on the
        // painter, so this line has to be the last thing drawn here.
        if (selected) p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawLine(QPointF(9.5, 13), QPointF(14.5, 13));
        break;
    }
    case ShellTab::Process: { // a barcode
        const qreal bars[][2] = {{3, 1.5}, {6, 1}, {8.5, 2}, {12, 1}, {14.5, 1.5}, {17.5, 1}, {19.5, 1.5}};
        for (const auto& b : bars) path.addRect(QRectF(b[0], 5, b[1], 14));
        // The bars are filled in both states, because 1.8 unit outlines would swallow bars only 1
        // to 2 units wide. Selection is shown by the lines above and below.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
        if (selected) {
            p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(2, 21.5), QPointF(22, 21.5));
            p.drawLine(QPointF(2, 2.5), QPointF(22, 2.5));
        }
        break;
    }
    case ShellTab::Definitions: // a list
        for (int i = 0; i < 3; ++i) {
            path.addEllipse(QPointF(5, 6 + i * 6), 1.6, 1.6);
            // Each bar is 2 units high and starts 1 above its dot's centre, so they line up: the
            // third dot is at 18, its bar from 17 to 19.
            path.addPath(rounded(9, 5 + i * 6, 12, 2, 1));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
        if (selected) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(color, 1.2));
            p.drawRoundedRect(QRectF(1.5, 2, 21, 20), 2.5, 2.5);
        }
        break;
    case ShellTab::Settings:
    case ShellTab::OwnerSettings:
        shape(p, gear(), color, selected);
        break;
    case ShellTab::Staff: // two people
        path.addEllipse(QPointF(9, 8), 3.5, 3.5);
        path.addPath(rounded(3, 13, 12, 8, 4));
        path.addEllipse(QPointF(17, 9), 2.8, 2.8);
        path.addPath(rounded(14.5, 14, 7.5, 6, 3));
        // The bodies overlap between x 14.5 and 15. Without simplified() the default odd-even fill
        // would leave a hole there, and the outlines would cross.
        shape(p, path.simplified(), color, selected);
        break;
    case ShellTab::Dashboard: // bars
        // Each bar's top and height add up to 21, the common base line.
        path.addPath(rounded(3, 12, 4, 9, 1));
        path.addPath(rounded(10, 6, 4, 15, 1));
        path.addPath(rounded(17, 3, 4, 18, 1));
        shape(p, path, color, selected);
        break;
    case ShellTab::Companies: { // a building with windows
        path.addPath(rounded(4, 3, 16, 18, 1.5));
        QPainterPath windows;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c) windows.addRect(QRectF(7.5 + c * 6, 6 + r * 4.2, 3, 2.2));
        windows.addRect(QRectF(10.5, 17.5, 3, 3.5));
        if (selected) {
            // Filled, the windows and the door are holes in the wall; outlined, they are painted
            // solid inside it.
            shape(p, path.subtracted(windows), color, true);
        } else {
            shape(p, path, color, false);
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPath(windows);
        }
        break;
    }
    case ShellTab::System: // a chip
        path.addPath(rounded(6, 6, 12, 12, 1.5));
        shape(p, path, color, selected);
        p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) {
            // The pins sit at 9, 12 and 15, and each pass draws one on all four sides.
            const qreal at = 9 + i * 3;
            p.drawLine(QPointF(at, 2.5), QPointF(at, 5));
            p.drawLine(QPointF(at, 19), QPointF(at, 21.5));
            p.drawLine(QPointF(2.5, at), QPointF(5, at));
            p.drawLine(QPointF(19, at), QPointF(21.5, at));
        }
        break;
    }
}

} // namespace

QIcon tabIcon(ShellTab tab, const QColor& color, bool selected, int size)
{
    // Captured by value, so the callback does not depend on this call's arguments staying alive.
    return gridIcon([=](QPainter& p) { drawTab(p, tab, color, selected); }, size);
}
