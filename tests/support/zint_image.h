#pragma once
// Barcodes drawn by libzint as images a camera could see: black on white,
// with a quiet zone around them.

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <zint.h>

namespace testing_support {

// Null when zint refuses the data.
inline QImage zintImage(int symbology, const QByteArray& data, int scale = 3)
{
    zint_symbol* symbol = ZBarcode_Create();
    symbol->symbology = symbology;
    symbol->scale = float(scale);
    symbol->show_hrt = 0;
    const int error = ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char*>(data.constData()),
                                                 int(data.size()), 0);
    QImage drawn;
    if (error < ZINT_ERROR) {
        const QImage bitmap(reinterpret_cast<const uchar*>(symbol->bitmap), symbol->bitmap_width, symbol->bitmap_height,
                            symbol->bitmap_width * 3, QImage::Format_RGB888);
        drawn = QImage(bitmap.width() + 80, bitmap.height() + 80, QImage::Format_RGB888);
        drawn.fill(Qt::white);
        QPainter painter(&drawn);
        painter.drawImage(40, 40, bitmap); // copies before the bitmap goes
    }
    ZBarcode_Delete(symbol);
    return drawn;
}

} // namespace testing_support
