#pragma once
// The product label: one PDF page 80 mm wide (226.77 pt) and as tall as
// its content, 5 mm margins, one centred column: the company name (bold
// 10 pt), the product name (bold 18 pt), the Code 128 bars (200 x 80 pt)
// with the code under them, and the category (10 pt). DejaVu Sans, embedded.

#include <QByteArray>
#include <QString>
#include <optional>

struct ProductLabel {
    QString companyName;
    QString name;
    QString code;
    QString category;
};

inline constexpr qreal kLabelWidthPt = 226.7716535433071;
inline constexpr qreal kLabelMarginPt = 14.173228346456694;

// The page height the content needs.
qreal labelHeight(const ProductLabel& label);
// None when the code cannot be drawn as Code 128.
std::optional<QByteArray> buildLabelPdf(const ProductLabel& label);
