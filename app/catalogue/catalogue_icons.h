#pragma once
// The catalogue's own marks, drawn on the shared 24 x 24 grid.

#include <QColor>
#include <QIcon>

class QPainter;
class QRectF;

enum class CatalogueMark {
    Edit,      // pencil
    Print,     // printer
    Add,       // plus in a circle
    Download,  // arrow into a tray
    Upload,    // arrow out of a tray
    Copy,      // two sheets
    Folder,    // category
    Warning,   // triangle with an exclamation mark
    Check,     // tick in a circle
    Inventory, // stacked boxes
    Barcode,   // bars
    Clear,     // cross in a circle
};

void paintCatalogueMark(QPainter& painter, CatalogueMark mark, const QRectF& rect, const QColor& color);
QIcon catalogueIcon(CatalogueMark mark, const QColor& color, int size = 24);
