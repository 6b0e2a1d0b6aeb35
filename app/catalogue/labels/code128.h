#pragma once
// Code 128 bars for a product code (libzint: the code sets A, B and C are
// chosen automatically; quiet zones included), as rectangles in the
// symbol's own units.

#include <QList>
#include <QRectF>
#include <QString>
#include <optional>

struct Code128Bars {
    QList<QRectF> bars;
    qreal width = 0; // including the quiet zones
    qreal height = 0;
};

// None when the code is empty, holds a character above U+007F, or the
// encoder refuses it (the reason in *error).
std::optional<Code128Bars> encodeCode128(const QString& code, QString* error = nullptr);
