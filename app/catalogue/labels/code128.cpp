/*
 * Checks a product code, has libzint encode it and copies the resulting rectangles out, so that
 * callers never hold an encoder object. Each way to fail ends in an empty result, with the reason
 * in *error when that pointer is set.
 */
#include "code128.h"

#include <zint.h>

std::optional<Code128Bars> encodeCode128(const QString& code, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<Code128Bars> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (code.isEmpty()) return fail(QStringLiteral("empty code"));
    for (const QChar c : code)
        if (c.unicode() > 0x7F) return fail(QStringLiteral("character beyond ASCII"));
    zint_symbol* symbol = ZBarcode_Create();
    if (!symbol) return fail(QStringLiteral("no encoder"));
    symbol->symbology = BARCODE_CODE128;
    symbol->output_options |= BARCODE_QUIET_ZONES;
    symbol->show_hrt = 0; // the label prints the text itself
    const QByteArray data = code.toLatin1();
    int status = ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()));
    // Zint's warnings lie below ZINT_ERROR, so a warning still goes on to the vector step and only
    // an error stops here.
    if (status < ZINT_ERROR) status = ZBarcode_Buffer_Vector(symbol, 0);
    if (status >= ZINT_ERROR || !symbol->vector) {
        // The reason is copied first because errtxt belongs to the symbol that the next line
        // frees.
        const QString why = QString::fromLatin1(symbol->errtxt);
        ZBarcode_Delete(symbol);
        return fail(why.isEmpty() ? QStringLiteral("not encodable") : why);
    }
    Code128Bars out;
    out.width = symbol->vector->width;
    out.height = symbol->vector->height;
    for (const zint_vector_rect* r = symbol->vector->rectangles; r; r = r->next)
        if (r->colour == -1) out.bars << QRectF(r->x, r->y, r->width, r->height);
    ZBarcode_Delete(symbol);
    return out;
}
