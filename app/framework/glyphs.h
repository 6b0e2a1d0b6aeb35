#pragma once
// The few icons the shared pieces draw themselves: simple vector marks in
// one colour, so that no icon font has to ship with the application.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

enum class Glyph {
    Search,
    Error,            // filled circle with an exclamation mark
    ErrorOutline,     // ring with an exclamation mark
    Notifications,    // bell
    NotificationsOff, // bell with a stroke through it
    PersonAdd,
    CheckCircle,
    Delete,      // bin
    DeleteSweep, // bin with sweep lines
    Close,
};

// Draws the glyph inside rect (kept square, centred) in the colour.
void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& rect, const QColor& color);

// The glyph as an icon of the given logical size.
QIcon glyphIcon(Glyph glyph, const QColor& color, int size = 24);
