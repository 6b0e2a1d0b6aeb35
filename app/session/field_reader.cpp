/*
 * Turns the loosely typed values of a cloud document into optionals. Each typed read goes through
 * present, which folds missing and null into one invalid QVariant, then checks the stored type and
 * hands a mismatch to fail. Since fail records in strict mode only and the read gives no value
 * either way, a strict caller must look at error() after its reads to tell damage from absence.
 */
#include "field_reader.h"

#include <cmath>
#include <limits>

namespace {

bool isAbsent(const QVariant& value) { return !value.isValid() || value.isNull(); }

enum class Whole { Yes, NotANumber, OutOfRange };

// Writes to out only when the answer is Yes; otherwise the caller's number is left as it was.
Whole toWholeNumber(const QVariant& value, qint64* out)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        *out = value.toLongLong();
        return Whole::Yes;
    case QMetaType::ULongLong:
        // Refused because a larger unsigned value would turn negative in a qint64.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max())) return Whole::OutOfRange;
        *out = value.toLongLong();
        return Whole::Yes;
    case QMetaType::Double: {
        // 2.9 becomes 2 and -2.9 becomes -2; NaN and infinity pass through trunc unchanged and are
        // refused by the finite check.
        const double d = std::trunc(value.toDouble());
        // 2^63 itself does not fit; the lower bound -2^63 does.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return Whole::OutOfRange;
        *out = qint64(d);
        return Whole::Yes;
    }
    default:
        // Texts and booleans end here too, so a stored "12" is not read as 12.
        return Whole::NotANumber;
    }
}

} // namespace

QVariant FieldReader::present(const QString& field) const
{
    const QVariant value = document_.value(field);
    return isAbsent(value) ? QVariant() : value;
}

void FieldReader::fail(const QString& field, const char* expected, const QVariant& value, bool outOfRange)
{
    // Later mismatches do not replace the first, so the caller may read all its fields before
    // asking once.
    if (mode_ == FieldMode::Strict && !error_)
        error_ = FieldError{field, QString::fromLatin1(expected), value, outOfRange};
}

std::optional<QString> FieldReader::text(const QString& field)
{
    const QVariant value = present(field);
    if (!value.isValid()) return std::nullopt;
    // A value without a text form, such as a map, gives an empty text here in lenient mode, not an
    // absent one.
    if (value.typeId() == QMetaType::QString || mode_ == FieldMode::Lenient) return value.toString();
    fail(field, "a text", value);
    return std::nullopt;
}

std::optional<bool> FieldReader::flag(const QString& field)
{
    const QVariant value = present(field);
    if (!value.isValid()) return std::nullopt;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    fail(field, "a boolean", value);
    return std::nullopt;
}

std::optional<qint64> FieldReader::wholeNumber(const QString& field)
{
    const QVariant value = present(field);
    if (!value.isValid()) return std::nullopt;
    qint64 number = 0;
    const Whole whole = toWholeNumber(value, &number);
    if (whole == Whole::Yes) return number;
    fail(field, "a number", value, whole == Whole::OutOfRange);
    return std::nullopt;
}

std::optional<CloudTimestamp> FieldReader::timestamp(const QString& field)
{
    const QVariant value = present(field);
    if (!value.isValid()) return std::nullopt;
    if (cloudvalue::isTimestamp(value)) return value.value<CloudTimestamp>();
    fail(field, "a timestamp", value);
    return std::nullopt;
}

QString textOr(const QVariant& value, const QString& fallback) { return isAbsent(value) ? fallback : value.toString(); }

qint64 wholeNumberOr(const QVariant& value, qint64 fallback)
{
    qint64 number = 0;
    return toWholeNumber(value, &number) == Whole::Yes ? number : fallback;
}
