/*
 * Converts cell values between text and numbers without regard to locale, and turns a cell into a
 * product code. readInteger and readReal check the whole text against a strict grammar and give
 * nothing on a mismatch, so the file readers can fall back to text or report an error. realText
 * goes the other way, and normalizeProductCode uses both directions: a number cell first becomes
 * text through textForm and may then be parsed again.
 */
#include "import_cell.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

QString charsText(const char* begin, const char* end) { return QString::fromLatin1(begin, end - begin); }

} // namespace

QString realText(double value)
{
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Zero lies below the fixed-form range and would otherwise come out as 0e+00.
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    char buffer[400];
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-6 && magnitude < 1e21) {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        QString text = charsText(buffer, r.ptr);
        // to_chars writes 12.0 as 12; the added .0 keeps a real apart from an integer's text.
        if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
        return text;
    }
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    QString text = charsText(buffer, r.ptr);
    // 1.5e-07 -> 1.5e-7
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    // e + 2 steps over the letter and the sign, leaving the exponent's digits; the loop keeps the
    // last one.
    QString digits = text.mid(e + 2);
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);
    return text.left(e + 2) + digits;
}

QString ImportCell::textForm() const
{
    switch (kind) {
    case Kind::Empty:
        return QString();
    case Kind::Text:
        return text;
    case Kind::Integer:
        return QString::number(integer);
    case Kind::Real:
        return realText(real);
    }
    return QString();
}

std::optional<qint64> readInteger(const QString& text)
{
    QString s = text;
    bool negative = false;
    if (s.startsWith(QLatin1Char('+')) || s.startsWith(QLatin1Char('-'))) {
        negative = s.startsWith(QLatin1Char('-'));
        s.remove(0, 1);
    }
    if (s.isEmpty()) return std::nullopt;
    int base = 10;
    // A bare 0x is too short to count as hexadecimal and fails at the x below.
    if (s.size() > 2 && (s.startsWith(QLatin1String("0x")) || s.startsWith(QLatin1String("0X")))) {
        base = 16;
        s.remove(0, 2);
    }
    // Characters beyond ASCII are replaced by g, which is no hexadecimal digit, and the decimal
    // test refuses digits of other scripts, so toStdString gives one byte per character.
    for (const QChar c : s)
        if (!(base == 16 ? std::isxdigit(c.unicode() < 128 ? c.toLatin1() : 'g') : c.isDigit() && c.unicode() < 128))
            return std::nullopt;
    const std::string digits = s.toStdString();
    quint64 magnitude = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    if (negative) {
        // The negative side reaches one further: 9223372036854775808 is accepted with a minus and
        // refused without it. The unsigned subtraction avoids negating a value that qint64 cannot
        // hold as positive.
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1) return std::nullopt;
        return qint64(0 - magnitude);
    }
    if (magnitude > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
    return qint64(magnitude);
}

std::optional<double> readReal(const QString& text)
{
    QString s = text;
    if (s == QLatin1String("NaN")) return std::numeric_limits<double>::quiet_NaN();
    QString body = s;
    bool negative = false;
    if (body.startsWith(QLatin1Char('+')) || body.startsWith(QLatin1Char('-'))) {
        negative = body.startsWith(QLatin1Char('-'));
        body.remove(0, 1);
    }
    if (body == QLatin1String("Infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // digits [. digits] | . digits, then [eE [+-] digits]
    qsizetype i = 0;
    // The scan fixes the grammar before from_chars runs, which would also accept words such as
    // inf. Both 5. and .5 pass, while a lone point or 1e does not.
    int mantissaDigits = 0;
    while (i < body.size() && body.at(i).isDigit() && body.at(i).unicode() < 128) ++i, ++mantissaDigits;
    if (i < body.size() && body.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < body.size() && body.at(i).isDigit() && body.at(i).unicode() < 128) ++i, ++mantissaDigits;
    }
    if (mantissaDigits == 0) return std::nullopt;
    if (i < body.size() && (body.at(i) == QLatin1Char('e') || body.at(i) == QLatin1Char('E'))) {
        ++i;
        if (i < body.size() && (body.at(i) == QLatin1Char('+') || body.at(i) == QLatin1Char('-'))) ++i;
        int exponentDigits = 0;
        while (i < body.size() && body.at(i).isDigit() && body.at(i).unicode() < 128) ++i, ++exponentDigits;
        if (exponentDigits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    const std::string digits = s.toStdString();
    const char* first = digits.data();
    if (*first == '+') ++first; // from_chars takes no plus sign
    double value = 0;
    const auto r = std::from_chars(first, digits.data() + digits.size(), value);
    if (r.ptr != digits.data() + digits.size()) return std::nullopt;
    // Out of range reads as infinity or zero, as the usual parsers do.
    if (r.ec == std::errc::result_out_of_range) {
        const bool hugeExponent = !s.contains(QLatin1String("e-"), Qt::CaseInsensitive);
        value = hugeExponent ? std::numeric_limits<double>::infinity() : 0.0;
        if (s.startsWith(QLatin1Char('-'))) value = -value;
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

QString normalizeProductCode(const ImportCell& cell)
{
    if (cell.isEmpty()) return QString();
    const QString s = cell.textForm().trimmed();
    // A text such as Size+ also gets here; it has no exponent digits, readReal refuses it, and it
    // is returned unchanged.
    if (s.contains(QLatin1String("E+")) || s.contains(QLatin1String("e+"))) {
        const QString upper = s.toUpper();
        const qsizetype at = upper.indexOf(QLatin1String("E+"));
        const QString exponent = upper.mid(at + 2);
        if (!exponent.isEmpty()) {
            const std::optional<qint64> e = readInteger(exponent);
            if (e && *e > 50) return s;
        }
        const std::optional<double> value = readReal(s);
        // Infinity has no digits: left as it stands.
        if (!value || !std::isfinite(*value)) return s;
        char buffer[400];
        // 8.69E+11 gives 869000000000. The fraction is cut, not rounded: 1.239E+2 becomes 123.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::trunc(*value), std::chars_format::fixed, 0);
        QString digits = charsText(buffer, r.ptr);
        // A small negative such as -0.01E+1 truncates to minus zero.
        if (digits == QLatin1String("-0")) digits = QStringLiteral("0");
        return digits;
    }
    if (s.contains(QLatin1Char('.'))) {
        const std::optional<double> value = readReal(s);
        // The bounds are -2^63, included, and 2^63, left out, since converting a value outside
        // them to qint64 is undefined. 12.50 is not whole and stays as written.
        if (value && std::isfinite(*value) && std::trunc(*value) == *value && *value >= -9223372036854775808.0
            && *value < 9223372036854775808.0)
            return QString::number(qint64(*value));
    }
    // The apostrophe marks a code as text: '0012 gives 0012, with its zeros kept.
    if (s.startsWith(QLatin1Char('\''))) return s.mid(1);
    return s;
}
