/*
 * Turns field values into one canonical form, puts them in order, and converts them to and from
 * stored bytes and sortable index keys. Fields pass through normalizeFields first; encodeFields
 * relies on the few types it leaves, and decodeFields reads the same layout back. Encoding,
 * compare and indexKey all choose their branch by rankOf, so a new kind of value has to be added
 * to each. compare orders values in memory, and indexKey gives bytes in the same order, only
 * coarser for large integers. Bad input throws InvalidArgument, damaged stored bytes throw
 * Unavailable.
 */
#include "document_value.h"

#include <QStringList>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "document_types.h"
#include "protocol/recent_names.h"

namespace cloud::value {

namespace {

// Levels of maps and arrays allowed below the document's own map, which is depth 0: the twentieth
// nested level passes, the next is refused.
constexpr int kMaxDepth = 20;

// The first byte of each encoded value. These numbers are in the stored documents, so an existing
// one cannot change meaning without making old data unreadable. Integers and doubles have separate
// tags, so 1 and 1.0 come back as the types they were.
enum Tag : quint8 {
    TNull = 0,
    TFalse = 1,
    TTrue = 2,
    TInt = 3,
    TDouble = 4,
    TString = 5,
    TBytes = 6,
    TTimestamp = 7,
    TReference = 8,
    TArray = 9,
    TMap = 10,
};

// Bool is not among these; callers test it separately, so that true does not become the number 1.
bool isIntegerType(int t)
{
    switch (t) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void invalid(const QString& message) { throw StoreError(errc::InvalidArgument, message); }

// Joins "a" and "b" to "a.b". The result only goes into error messages, so a dot inside a key
// needs no escaping.
QString fieldPath(const QString& parent, const QString& key)
{
    return parent.isEmpty() ? key : parent + QLatin1Char('.') + key;
}

// Code units remapped so that comparing them gives code point order: the
// surrogates (U+D800..U+DFFF, which stand for code points past U+FFFF) move
// above every other unit.
inline char16_t codePointOrderUnit(char16_t u)
{
    // U+E000..U+FFFF moves down to 0xD800..0xF7FF and the surrogates move up to 0xF800..0xFFFF. So
    // 0xFF5E becomes 0xF75E and sorts below the surrogate 0xD83D, which becomes 0xF83D.
    if (u >= 0xE000) return char16_t(u - 0x800);
    if (u >= 0xD800) return char16_t(u + 0x2000);
    return u;
}

// Both arguments must already be LongLong or Double: anything else would be taken for a double.
int compareNumbers(const QVariant& a, const QVariant& b)
{
    const bool ai = a.typeId() == QMetaType::LongLong;
    const bool bi = b.typeId() == QMetaType::LongLong;
    if (ai && bi) {
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (!ai && !bi) {
        const double x = a.toDouble(), y = b.toDouble();
        const bool xn = std::isnan(x), yn = std::isnan(y);
        // NaN equals NaN and sorts below every number. Without this line both tests below would be
        // false and NaN would count as equal to everything, which breaks sorting.
        if (xn || yn) return xn == yn ? 0 : (xn ? -1 : 1);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // One int, one double: compare exactly, without rounding the int.
    const qint64 i = ai ? a.toLongLong() : b.toLongLong();
    const double d = ai ? b.toDouble() : a.toDouble();
    int r; // sign of (i - d)
    if (std::isnan(d)) {
        r = 1;
    } else if (d >= 9223372036854775808.0) {
        // From 2^63 up, d is beyond every qint64, and casting it further down would be undefined.
        r = -1;
    } else if (d < -9223372036854775808.0) {
        // Exactly -2^63 does not come here, since a qint64 can hold it.
        r = 1;
    } else {
        // Compares the whole parts as integers, then lets the fraction decide. For i = 3 and d =
        // 3.5 the whole parts match and d > t gives -1; for i = -3 and d = -3.5, d < t gives 1.
        // 9007199254740993 stays above 9007199254740992.0, though as a double it would round to
        // the same number.
        const double t = std::trunc(d);
        const qint64 ti = static_cast<qint64>(t);
        if (i != ti)
            r = i < ti ? -1 : 1;
        else
            r = d > t ? -1 : (d < t ? 1 : 0);
    }
    // r is the sign of integer minus double, so it is turned round when a is the double.
    return ai ? r : -r;
}

// Writes seven bits a byte, lowest first, with the high bit set on all but the last: 300 becomes
// AC 02. Zero still takes one byte.
void putVarint(QByteArray& out, quint64 v)
{
    while (v >= 0x80) {
        out.append(char((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// Lowest byte first whatever the machine's own order, so the stored form does not depend on it.
void putFixed64(QByteArray& out, quint64 v)
{
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    out.append(b, 8);
}

// Highest byte first, so that comparing keys byte by byte compares the numbers. Index keys need
// this; the document encoding uses putFixed64 instead.
void putBigEndian(QByteArray& out, quint64 v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) out.append(char((v >> (8 * i)) & 0xFF));
}

// The length counts UTF-8 bytes, not the string's UTF-16 units, because Reader::span steps over
// bytes.
void putText(QByteArray& out, const QString& s)
{
    const QByteArray u = s.toUtf8();
    putVarint(out, quint64(u.size()));
    out.append(u);
}

// Appends a tag and then the content, calling itself for the items of arrays and maps. Any change
// of layout here has to be matched in Reader::value.
void encodeValue(QByteArray& out, const QVariant& v)
{
    switch (rankOf(v)) {
    case Rank::Null:
        out.append(char(TNull));
        return;
    case Rank::Boolean:
        out.append(char(v.toBool() ? TTrue : TFalse));
        return;
    case Rank::Number:
        // Only Double is tested: a Float would go to the integer branch and lose its fraction, so
        // normalize must have widened it before.
        if (v.typeId() == QMetaType::Double) {
            out.append(char(TDouble));
            // The bit pattern is kept as it is, so NaN and negative zero survive storage.
            putFixed64(out, std::bit_cast<quint64>(v.toDouble()));
        } else {
            out.append(char(TInt));
            putFixed64(out, quint64(v.toLongLong()));
        }
        return;
    case Rank::Timestamp: {
        const auto ts = v.value<Timestamp>();
        out.append(char(TTimestamp));
        putFixed64(out, quint64(ts.seconds));
        // Goes through quint32 so that the value is not sign-extended to 64 bits; normalised
        // nanoseconds take at most five bytes.
        putVarint(out, quint64(quint32(ts.nanoseconds)));
        return;
    }
    case Rank::String:
        out.append(char(TString));
        putText(out, v.toString());
        return;
    case Rank::Bytes: {
        const QByteArray b = v.toByteArray();
        out.append(char(TBytes));
        putVarint(out, quint64(b.size()));
        out.append(b);
        return;
    }
    case Rank::Reference:
        out.append(char(TReference));
        putText(out, v.value<Reference>().path);
        return;
    case Rank::Array: {
        const QVariantList list = v.toList();
        out.append(char(TArray));
        putVarint(out, quint64(list.size()));
        for (const QVariant& item : list) encodeValue(out, item);
        return;
    }
    case Rank::Map: {
        const QVariantMap map = v.toMap();
        out.append(char(TMap));
        putVarint(out, quint64(map.size()));
        // QVariantMap iterates in key order, and Reader::map counts on that order when it appends.
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            putText(out, it.key());
            encodeValue(out, it.value());
        }
        return;
    }
    // Write instructions have to be resolved into plain values before encoding.
    case Rank::Sentinel:
    case Rank::Unsupported:
        break;
    }
    // Only normalised values reach here.
    throw StoreError(errc::InvalidArgument, QStringLiteral("value cannot be stored"));
}

// A cursor over encoded bytes that it does not own: the buffer must outlive it. Each read checks
// the space left before it moves p, so p never passes end.
struct Reader {
    const char* p;
    const char* end;

    [[noreturn]] static void damaged()
    {
        throw StoreError(errc::Unavailable, QStringLiteral("stored document is damaged"));
    }
    quint8 byte()
    {
        if (p >= end) damaged();
        return quint8(*p++);
    }
    // Takes at most ten bytes, the longest form of 64 bits; if the tenth still announces another,
    // the data is damaged.
    quint64 varint()
    {
        quint64 v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const quint8 b = byte();
            v |= quint64(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        damaged();
    }
    quint64 fixed64()
    {
        if (end - p < 8) damaged();
        quint64 v = 0;
        for (int i = 0; i < 8; ++i) v |= quint64(quint8(p[i])) << (8 * i);
        p += 8;
        return v;
    }
    // The next length-prefixed bytes, in place.
    QByteArrayView span()
    {
        const quint64 n = varint();
        // Compares the length with the bytes left before moving p, so a huge length cannot carry
        // the pointer out of the buffer.
        if (quint64(end - p) < n) damaged();
        const QByteArrayView b(p, qsizetype(n));
        p += n;
        return b;
    }
    // raw and text copy the bytes, so their results outlive the buffer, unlike the view span
    // returns.
    QByteArray raw() { return span().toByteArray(); }
    QString text() { return QString::fromUtf8(span()); }
    QVariant value(int depth)
    {
        // Normalised documents reach depth 20 at most, so this limit leaves one level to spare
        // while it still bounds the recursion on damaged data.
        if (depth > kMaxDepth + 1) damaged();
        switch (byte()) {
        case TNull:
            return QVariant();
        case TFalse:
            return QVariant(false);
        case TTrue:
            return QVariant(true);
        case TInt:
            return QVariant(qint64(fixed64()));
        case TDouble:
            return QVariant(std::bit_cast<double>(fixed64()));
        case TString:
            return QVariant(text());
        case TBytes:
            return QVariant(raw());
        case TTimestamp: {
            Timestamp ts;
            ts.seconds = qint64(fixed64());
            ts.nanoseconds = qint32(varint());
            return QVariant::fromValue(ts);
        }
        case TReference:
            return QVariant::fromValue(Reference{text()});
        case TArray: {
            const quint64 n = varint();
            // Every item takes at least its tag byte, so a count above the bytes left is damage.
            // Checking it first keeps reserve from asking for an absurd amount of memory.
            if (n > quint64(end - p)) damaged();
            QVariantList list;
            list.reserve(qsizetype(n));
            for (quint64 i = 0; i < n; ++i) list.append(value(depth + 1));
            return list;
        }
        case TMap:
            return map(depth + 1);
        default:
            damaged();
        }
    }
    // Reads a count and then name and value pairs. The tag, if there is one, is already consumed:
    // nested maps have it, the document's outer map does not.
    QVariantMap map(int depth)
    {
        const quint64 n = varint();
        if (n > quint64(end - p)) damaged();
        QVariantMap m;
        for (quint64 i = 0; i < n; ++i) {
            // The name is read in a statement of its own because it and the value move the same
            // cursor, and the name comes first.
            const QByteArrayView name = span();
            QString key = recent_names::fromUtf8(name.data(), name.size());
            // Names are stored in order: each goes at the end.
            m.insert(m.cend(), key, value(depth));
        }
        return m;
    }
};

// Declared ahead because normalize and normalizeMap call each other.
QVariant normalize(const QVariant& v, SentinelUse sentinels, const QString& where, int depth, bool inArray);

// depth is the level of this map itself, 0 for the document. where is its dotted path, empty for
// the document.
QVariantMap normalizeMap(const QVariantMap& fields, SentinelUse sentinels, const QString& where, int depth)
{
    if (depth > kMaxDepth) invalid(QStringLiteral("field %1 is nested too deeply").arg(where));
    QVariantMap out;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (it.key().isEmpty())
            invalid(
                QStringLiteral("empty field name in %1").arg(where.isEmpty() ? QStringLiteral("the document") : where));
        const QString path = fieldPath(where, it.key());
        if (isSentinel(it.value())) {
            const auto s = it.value().value<Sentinel>();
            if (s.kind == Sentinel::Kind::Delete) {
                // With DeleteTopLevel, a deletion of field a passes at depth 0, but one of b
                // inside the map a arrives with depth 1 and is refused. With None it is refused
                // everywhere.
                const bool ok = sentinels == SentinelUse::DeleteAnywhere
                                || (sentinels == SentinelUse::DeleteTopLevel && depth == 0);
                if (!ok) invalid(QStringLiteral("field deletion is not allowed for field %1 here").arg(path));
            }
        }
        out.insert(it.key(), normalize(it.value(), sentinels, path, depth, false));
    }
    return out;
}

// Gives the value in its stored type: integers as qint64, Float as Double, QStringList as
// QVariantList, null as an invalid QVariant. Throws for what cannot be stored. depth is the level
// of the map or array holding v, and inArray says whether that holder is an array.
QVariant normalize(const QVariant& v, SentinelUse sentinels, const QString& where, int depth, bool inArray)
{
    const int t = v.typeId();
    if (!v.isValid() || t == QMetaType::Nullptr) return QVariant();
    if (t == QMetaType::Bool) return QVariant(v.toBool());
    if (isIntegerType(t)) {
        // Only these two types can exceed a qint64; without the check a large value would wrap to
        // a negative one.
        if (t == QMetaType::ULongLong || t == QMetaType::ULong) {
            const quint64 u = v.toULongLong();
            if (u > quint64(std::numeric_limits<qint64>::max()))
                invalid(QStringLiteral("integer of field %1 is out of range").arg(where));
            return QVariant(qint64(u));
        }
        return QVariant(v.toLongLong());
    }
    if (t == QMetaType::Double || t == QMetaType::Float) return QVariant(v.toDouble());
    if (t == QMetaType::QString) return v;
    if (t == QMetaType::QByteArray) return v;
    if (isTimestamp(v)) {
        const auto ts = v.value<Timestamp>();
        if (ts.nanoseconds < 0 || ts.nanoseconds > 999999999)
            invalid(QStringLiteral("timestamp of field %1 is out of range").arg(where));
        // Kept to the microsecond, as the hosted database keeps them.
        if (ts.nanoseconds % 1000 == 0) return v;
        // Cuts rather than rounds: 123456789 becomes 123456000. The range check above rules out
        // negatives, so seconds never needs adjusting.
        return QVariant::fromValue(Timestamp{ts.seconds, ts.nanoseconds - ts.nanoseconds % 1000});
    }
    if (isReference(v)) {
        // Exactly "collection/id", both parts filled. NUL is refused because indexKey puts it in
        // place of the slash, and a NUL in a name would look like that separator.
        const QStringList parts = v.value<Reference>().path.split(QLatin1Char('/'));
        if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty() || parts[0].contains(QChar(0))
            || parts[1].contains(QChar(0)))
            invalid(QStringLiteral("document reference of field %1 is not a document path").arg(where));
        return v;
    }
    if (t == QMetaType::QVariantList || t == QMetaType::QStringList) {
        // The items sit at depth + 1, so stopping at 20 here is the same limit as normalizeMap's
        // test for more than 20.
        if (depth >= kMaxDepth) invalid(QStringLiteral("field %1 is nested too deeply").arg(where));
        // As in the hosted database: an array holds no array directly (a map
        // between them is fine).
        if (inArray) invalid(QStringLiteral("field %1 holds an array directly inside an array").arg(where));
        QVariantList out;
        const QVariantList in = v.toList();
        out.reserve(in.size());
        for (const QVariant& item : in) out.append(normalize(item, sentinels, where, depth + 1, true));
        return out;
    }
    if (t == QMetaType::QVariantMap) {
        if (inArray) {
            // Sentinels inside arrays have no field to act on.
            const QVariantMap m = normalizeMap(v.toMap(), SentinelUse::None, where, depth + 1);
            return m;
        }
        return normalizeMap(v.toMap(), sentinels, where, depth + 1);
    }
    if (isSentinel(v)) {
        // Inside an array an instruction is refused whatever the caller allows.
        if (sentinels == SentinelUse::None || inArray)
            invalid(QStringLiteral("field %1: a write instruction is not a value")
                        .arg(where.isEmpty() ? QStringLiteral("value") : where));
        const auto s = v.value<Sentinel>();
        if (s.kind == Sentinel::Kind::Increment) {
            const int ot = s.operand.typeId();
            // A ULongLong operand is refused whatever its size, while an ordinary field of that
            // type is accepted up to the qint64 maximum.
            if (isIntegerType(ot) && ot != QMetaType::ULongLong) return increment(qint64(s.operand.toLongLong()));
            if (ot == QMetaType::Double || ot == QMetaType::Float) return increment(s.operand.toDouble());
            invalid(QStringLiteral("increment of field %1 is not a number").arg(where));
        }
        // Other instructions go through unchanged; normalizeMap has already checked where a
        // deletion stands.
        return v;
    }
    invalid(QStringLiteral("field %1 holds a value of unsupported type %2")
                .arg(where.isEmpty() ? QStringLiteral("value") : where, QString::fromLatin1(v.metaType().name())));
}

} // namespace

// Also accepts types that normalize would convert, such as Int or QStringList, so values can be
// ranked before they are normalised. An invalid QVariant counts as null.
Rank rankOf(const QVariant& v)
{
    const int t = v.typeId();
    if (!v.isValid() || t == QMetaType::Nullptr) return Rank::Null;
    if (t == QMetaType::Bool) return Rank::Boolean;
    if (t == QMetaType::Double || t == QMetaType::Float || isIntegerType(t)) return Rank::Number;
    if (t == QMetaType::QString) return Rank::String;
    if (t == QMetaType::QByteArray) return Rank::Bytes;
    if (t == QMetaType::QVariantList || t == QMetaType::QStringList) return Rank::Array;
    if (t == QMetaType::QVariantMap) return Rank::Map;
    if (isTimestamp(v)) return Rank::Timestamp;
    if (isReference(v)) return Rank::Reference;
    if (isSentinel(v)) return Rank::Sentinel;
    return Rank::Unsupported;
}

// The first differing unit decides, and a text sorts after its own prefix: "ab" before "abc". For
// well-formed text this is also the order of the UTF-8 bytes, which is what keeps it in step with
// indexKey.
int compareText(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const QChar* x = a.constData();
    const QChar* y = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = x[i].unicode(), w = y[i].unicode();
        if (u != w) return codePointOrderUnit(u) < codePointOrderUnit(w) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Gives -1, 0 or 1. Values of different ranks are ordered by rank alone, so the number 5 and the
// text "5" are never equal, while 1 and 1.0 are.
int compare(const QVariant& a, const QVariant& b)
{
    const Rank ra = rankOf(a), rb = rankOf(b);
    if (ra != rb) return quint8(ra) < quint8(rb) ? -1 : 1;
    switch (ra) {
    case Rank::Null:
        return 0;
    case Rank::Boolean:
        return int(a.toBool()) - int(b.toBool());
    case Rank::Number: {
        // Stored numbers are qint64 or double; others are normalised here.
        const QVariant x = a.typeId() == QMetaType::Double || a.typeId() == QMetaType::LongLong
                               ? a
                               : (a.typeId() == QMetaType::Float ? QVariant(a.toDouble()) : QVariant(a.toLongLong()));
        const QVariant y = b.typeId() == QMetaType::Double || b.typeId() == QMetaType::LongLong
                               ? b
                               : (b.typeId() == QMetaType::Float ? QVariant(b.toDouble()) : QVariant(b.toLongLong()));
        return compareNumbers(x, y);
    }
    case Rank::Timestamp: {
        const auto x = a.value<Timestamp>(), y = b.value<Timestamp>();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case Rank::String:
        return compareText(a.toString(), b.toString());
    case Rank::Bytes: {
        const QByteArray x = a.toByteArray(), y = b.toByteArray();
        const int c = std::memcmp(x.constData(), y.constData(), size_t(std::min(x.size(), y.size())));
        if (c != 0) return c < 0 ? -1 : 1;
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    case Rank::Reference: {
        // Compared by segment, "a/z" comes before "a-b/c", since "a" is a prefix of "a-b". As
        // whole texts they would be the other way round, because "-" sorts below "/".
        const QStringList x = a.value<Reference>().path.split(QLatin1Char('/'));
        const QStringList y = b.value<Reference>().path.split(QLatin1Char('/'));
        for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i)
            if (int c = compareText(x[i], y[i])) return c;
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    case Rank::Array: {
        const QVariantList x = a.toList(), y = b.toList();
        // The first unequal pair decides, then the length: [1, 2] sorts before [1, 2, 0], and [1,
        // 9] before [2].
        for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i)
            if (int c = compare(x[i], y[i])) return c;
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    case Rank::Map: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        // Walks both maps in key order and looks at the key before the value: {a: 1, b: 2} sorts
        // before {a: 1, c: 0} because b comes before c.
        auto i = x.cbegin(), j = y.cbegin();
        for (; i != x.cend() && j != y.cend(); ++i, ++j) {
            if (int c = compareText(i.key(), j.key())) return c;
            if (int c = compare(i.value(), j.value())) return c;
        }
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    case Rank::Sentinel:
    case Rank::Unsupported:
        break;
    }
    // Two sentinels, or two unsupported values, count as equal whatever they hold.
    return 0;
}

QVariantMap normalizeFields(const QVariantMap& fields, SentinelUse sentinels)
{
    return normalizeMap(fields, sentinels, QString(), 0);
}

// For a single value outside a document: write instructions are refused, and where only names it
// in errors.
QVariant normalizeValue(const QVariant& v, const QString& where)
{
    return normalize(v, SentinelUse::None, where, 0, false);
}

// Expects normalised fields. The outer map has no tag: {a: true} becomes 01 01 61 02, that is the
// count, the name's length, the name and TTrue. Iterating in key order makes the bytes independent
// of the order of insertion.
QByteArray encodeFields(const QVariantMap& fields)
{
    QByteArray out;
    out.reserve(64 + fields.size() * 24);
    putVarint(out, quint64(fields.size()));
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        putText(out, it.key());
        encodeValue(out, it.value());
    }
    return out;
}

QVariantMap decodeFields(const QByteArray& bytes)
{
    Reader r{bytes.constData(), bytes.constData() + bytes.size()};
    QVariantMap m = r.map(0);
    // Bytes left over mean damage too. Empty input has already thrown, because even a document
    // without fields takes one byte, its zero count.
    if (r.p != r.end) Reader::damaged();
    return m;
}

// Builds the rank byte followed by bytes that sort as the value does. Equal keys do not prove
// equal values, because integers go through double: 9007199254740992 and 9007199254740993 share a
// key, so an exact answer still needs compare.
std::optional<QByteArray> indexKey(const QVariant& v)
{
    QByteArray key;
    const Rank rank = rankOf(v);
    key.append(char(rank));
    switch (rank) {
    case Rank::Null:
        return key;
    case Rank::Boolean:
        key.append(char(v.toBool() ? 1 : 0));
        return key;
    case Rank::Number: {
        double d =
            v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float ? v.toDouble() : double(v.toLongLong());
        quint64 bits;
        if (std::isnan(d)) {
            bits = 0; // below every number
        } else {
            if (d == 0) d = 0.0; // -0 and 0 are one key
            bits = std::bit_cast<quint64>(d);
            // Setting the sign bit of positives puts them above all negatives; inverting negatives
            // makes larger magnitudes sort lower. 1.0 starts with BFF0, -1.0 with 400F and -2.0
            // with 3FFF.
            bits = (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
            if (bits == 0) bits = 1;
        }
        putBigEndian(key, bits, 8);
        return key;
    }
    case Rank::Timestamp: {
        const auto ts = v.value<Timestamp>();
        // Flipping the sign bit makes signed seconds sort as unsigned bytes: -1 starts with 7F and
        // 0 with 80.
        putBigEndian(key, quint64(ts.seconds) ^ 0x8000000000000000ull, 8);
        putBigEndian(key, quint64(quint32(ts.nanoseconds)), 4);
        return key;
    }
    case Rank::String:
        // Needs no terminator, as nothing follows the text in the key.
        key.append(v.toString().toUtf8());
        return key;
    case Rank::Bytes:
        key.append(v.toByteArray());
        return key;
    case Rank::Reference: {
        // Segment by segment: NUL sorts below every character of a name.
        const QString path = v.value<Reference>().path;
        key.append(QString(path).replace(QLatin1Char('/'), QChar(0)).toUtf8());
        return key;
    }
    default:
        // Arrays, maps and write instructions have no key, so callers must be ready for none.
        return std::nullopt;
    }
}

// The floor is itself a possible key, that of null or of an empty text, so a range from it must
// include it.
QByteArray rankFloor(Rank r) { return QByteArray(1, char(r)); }
// Above every key of rank r, but possibly a key of the next rank, so a range up to it must leave
// it out.
QByteArray rankCeiling(Rank r) { return QByteArray(1, char(quint8(r) + 1)); }

// A base that is not a number, such as a missing field or a text, is replaced by the operand. Two
// integers stay an integer; one double makes the sum a double.
QVariant incremented(const QVariant& base, const QVariant& by)
{
    const bool baseNumber = rankOf(base) == Rank::Number;
    if (!baseNumber) return by;
    const bool baseInt = base.typeId() != QMetaType::Double && base.typeId() != QMetaType::Float;
    const bool byInt = by.typeId() != QMetaType::Double && by.typeId() != QMetaType::Float;
    if (baseInt && byInt) {
        qint64 sum;
        // An overflow stops at the limit instead of wrapping. It can only happen when both numbers
        // have the same sign, so the sign of by tells which limit: the maximum plus 1 stays the
        // maximum.
        if (__builtin_add_overflow(base.toLongLong(), by.toLongLong(), &sum))
            sum = by.toLongLong() > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        return QVariant(sum);
    }
    return QVariant(base.toDouble() + by.toDouble());
}

} // namespace cloud::value
