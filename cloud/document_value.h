#pragma once
// Field values of stored documents: checking and normalising what callers
// hand in, the ordering queries use, the compact form documents are stored
// in, and the byte-comparable keys of the field index.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

#include "value_types.h"

namespace cloud::value {

// Ordering classes: every value of a lower class sorts before every value of
// a higher one; ints and doubles share one class.
enum class Rank : quint8 {
    Null = 0,
    Boolean = 1,
    Number = 2,
    Timestamp = 3,
    String = 4,
    Bytes = 5,
    Reference = 6,
    Array = 7,
    Map = 8,
    Sentinel = 0xFE, // write instructions; never stored
    Unsupported = 0xFF,
};

Rank rankOf(const QVariant& v);

// Total order of stored values (numbers across int and double, texts by code
// point, NaN below every other number). <0, 0, >0.
int compare(const QVariant& a, const QVariant& b);
inline bool equal(const QVariant& a, const QVariant& b) { return compare(a, b) == 0; }

// Texts by Unicode code point, which is also the order of their UTF-8 bytes.
int compareText(const QString& a, const QString& b);

enum class SentinelUse {
    None,           // plain values only (query values, stored data)
    NoDelete,       // server timestamps and increments (set, create)
    DeleteAnywhere, // also field deletion at any map depth (set with merge)
    DeleteTopLevel, // also field deletion of top-level fields (update)
};

// Checks a document's fields and gives them in stored form (qint64 for every
// integer, double for every real, lists for string lists). Throws StoreError
// "invalid-argument" naming the offending field.
QVariantMap normalizeFields(const QVariantMap& fields, SentinelUse sentinels);
// The same for one value, e.g. a query's operand.
QVariant normalizeValue(const QVariant& v, const QString& where);

// Storage form of a document's fields. decodeFields throws StoreError
// "unavailable" on damaged bytes.
QByteArray encodeFields(const QVariantMap& fields);
QVariantMap decodeFields(const QByteArray& bytes);

// Byte-comparable index key of a scalar (null, bool, number, timestamp,
// text, bytes, reference): memcmp order of keys follows compare(). Arrays and
// maps have none. Distinct integers beyond 2^53 may share a key, so index hits
// are always checked against the document.
std::optional<QByteArray> indexKey(const QVariant& v);
// The smallest key of a rank and the first key past it.
QByteArray rankFloor(Rank r);
QByteArray rankCeiling(Rank r);

// Increment: int + int stays int (saturating), a double on either side gives
// a double; a missing or non-numeric base counts as 0.
QVariant incremented(const QVariant& base, const QVariant& by);

} // namespace cloud::value
