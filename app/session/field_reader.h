#pragma once
// Reading the typed fields of a cloud document (a QVariantMap). Documents
// are written by other devices, older versions and people, so any field may
// be missing, null or of another type than this version writes. Where a
// record is read, one of two forms is chosen:
//
//   FieldMode::Strict   for a record that must be whole (a profile, a product
//       of the index, the version record): absent or null gives no value, a
//       value of another type is an error. The first error is kept, and the
//       caller refuses the whole document with it.
//   FieldMode::Lenient  for what is shown or counted, where one damaged field
//       must not stop a screen: absent or null gives no value, and so does a
//       flag, number or timestamp of another type; a text is read from any
//       value in its text form (a number stored as 8690001 reads "8690001").
//
// Whole numbers are integers as they are and real numbers truncated toward
// zero when finite and within the 64-bit range; nothing else.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

#include "core/cloud_database.h"

enum class FieldMode { Strict, Lenient };

// What a strict read found instead of the expected type.
struct FieldError {
    QString field;
    QString expected;        // "a text", "a boolean", "a number", "a timestamp"
    QVariant value;          // as found
    bool outOfRange = false; // a real number that is no 64-bit whole number
};

class FieldReader {
public:
    FieldReader(const QVariantMap& document, FieldMode mode) : document_(document), mode_(mode) {}

    std::optional<QString> text(const QString& field);
    std::optional<bool> flag(const QString& field);
    std::optional<qint64> wholeNumber(const QString& field);
    std::optional<CloudTimestamp> timestamp(const QString& field);

    // The first field of another type read so far (strict reads only).
    const std::optional<FieldError>& error() const { return error_; }

private:
    QVariant present(const QString& field) const;
    void fail(const QString& field, const char* expected, const QVariant& value, bool outOfRange = false);

    const QVariantMap& document_;
    FieldMode mode_;
    std::optional<FieldError> error_;
};

// The lenient form for one value already taken out of a document.
QString textOr(const QVariant& value, const QString& fallback = QString());
qint64 wholeNumberOr(const QVariant& value, qint64 fallback);
