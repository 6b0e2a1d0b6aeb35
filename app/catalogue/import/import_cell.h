#pragma once
// The cells of an import file as read: empty, a text, a whole number or a
// real number, and the product code a cell gives.

#include <QList>
#include <QString>
#include <optional>

struct ImportCell {
    enum class Kind { Empty, Text, Integer, Real };
    Kind kind = Kind::Empty;
    QString text;
    qint64 integer = 0;
    double real = 0;

    static ImportCell fromText(QString t) { return ImportCell{Kind::Text, std::move(t), 0, 0}; }
    static ImportCell fromInteger(qint64 i) { return ImportCell{Kind::Integer, {}, i, 0}; }
    static ImportCell fromReal(double d) { return ImportCell{Kind::Real, {}, 0, d}; }

    bool isEmpty() const { return kind == Kind::Empty; }
    // Texts as they are, whole numbers in decimal digits, real numbers as
    // realText gives them.
    QString textForm() const;
};

using ImportRow = QList<ImportCell>;
using ImportRows = QList<ImportRow>;

// The shortest decimal text that reads back as the same value: ".0" after
// whole values (869000000001.0), the exponent form below 1e-6 and from 1e21
// up (1e+21, 1.5e-7).
QString realText(double value);

// A whole number in decimal (sign allowed) or hexadecimal with 0x.
std::optional<qint64> readInteger(const QString& text);
// A decimal real number with optional exponent, NaN or Infinity.
std::optional<double> readReal(const QString& text);

// The product code of a cell: exponent forms become the digits of their
// whole part (unless the exponent is above 50), "12.00" becomes "12", and
// one leading apostrophe is dropped.
QString normalizeProductCode(const ImportCell& cell);
