#pragma once
// The process screen's own marks, drawn in one colour on a 24 x 24 grid.

#include <QColor>
#include <QIcon>

enum class ScanGlyph {
    BarcodeScanner, // the start form's large mark
    Send,           // submits the barcode field
    CloudUpload,    // scans waiting to be sent
    Package,        // a line of the document
};

QIcon scanGlyphIcon(ScanGlyph glyph, const QColor& color, int size = 24);
QPixmap scanGlyphPixmap(ScanGlyph glyph, const QColor& color, int size, qreal devicePixelRatio = 1.0);
