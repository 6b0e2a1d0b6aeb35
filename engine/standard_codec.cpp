/*
 * Turns QVariant values into compact tagged bytes and back. A value is a tag byte followed by any
 * payload it has, and containers hold further values in the same form, so writing and reading are
 * both recursive. encode() and decode() handle one whole message, while write() and read() work on
 * a caller's buffer and position, which lets other data such as a status byte come first. Failures
 * return false or nothing, with a reason in the optional error string. Some types change on the
 * way: integers come back as 64-bit, floats as doubles, string lists as plain lists and hashes as
 * maps.
 */
#include "standard_codec.h"

#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <cstring>
#include <limits>

#include "cloud_types.h"
#include "protocol/recent_names.h"

namespace {

// These numbers are the wire format: writer and reader must agree on them, so changing one makes
// bytes written earlier unreadable.
enum Tag : quint8 {
    Null = 0,
    True = 1,
    False = 2,
    Int64 = 3,
    Double = 4,
    String = 5,
    Bytes = 6,
    List = 7,
    Map = 8,
    Timestamp = 0x80,
    ServerTimestamp = 0x81,
    Increment = 0x82,
    DeleteField = 0x83,
    Reference = 0x84,
};

// Bounds the recursion in both directions. The outermost value has depth 0, so depth 64 passes and
// 65 fails.
constexpr int kMaxDepth = 64;

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC 0x02,
// and sizes below 128 take one byte.
void putSize(QByteArray& out, quint64 n)
{
    while (n >= 0x80) {
        out.append(char((n & 0x7f) | 0x80));
        n >>= 7;
    }
    out.append(char(n));
}

template <typename T> void putRaw(QByteArray& out, T v)
{
    char buf[sizeof(T)];
    // Copied in the machine's own byte order, so both ends must share it.
    std::memcpy(buf, &v, sizeof(T));
    out.append(buf, sizeof(T));
}

void putText(QByteArray& out, const QString& s)
{
    // Names and codes are mostly ASCII: written in place, without a copy.
    const QChar* u = s.constData();
    const qsizetype n = s.size();
    // Below 0x80 one UTF-16 unit is one UTF-8 byte, so the unit count is also the byte length and
    // both paths write the same bytes.
    if (std::all_of(u, u + n, [](QChar c) { return c.unicode() < 0x80; })) {
        putSize(out, quint64(n));
        const qsizetype at = out.size();
        out.resize(at + n);
        std::transform(u, u + n, out.data() + at, [](QChar c) { return char(c.unicode()); });
        return;
    }
    const QByteArray utf8 = s.toUtf8();
    putSize(out, quint64(utf8.size()));
    out.append(utf8);
}

bool fail(QString* error, const QString& why)
{
    if (error) *error = why;
    return false;
}

bool getSize(const QByteArray& in, qsizetype& pos, quint64& n)
{
    n = 0;
    // At most ten bytes, shifts 0 to 63. 0xAC 0x02 gives 44 + (2 << 7) = 300; a tenth byte that
    // still announces more fails.
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= in.size()) return false;
        const auto byte = quint8(in[pos++]);
        n |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

template <typename T> bool getRaw(const QByteArray& in, qsizetype& pos, T& v)
{
    if (in.size() - pos < qsizetype(sizeof(T))) return false;
    std::memcpy(&v, in.constData() + pos, sizeof(T));
    pos += sizeof(T);
    return true;
}

// The next `n` bytes, read in place.
bool getSpan(const QByteArray& in, qsizetype& pos, const char*& at, qsizetype& n)
{
    quint64 size;
    // Compared as unsigned before the cast: a huge size would otherwise turn negative or carry pos
    // past the end. The pointer handed back leads into the message and holds only while that is
    // unchanged.
    if (!getSize(in, pos, size) || size > quint64(in.size() - pos)) return false;
    at = in.constData() + pos;
    n = qsizetype(size);
    pos += n;
    return true;
}

bool getBytes(const QByteArray& in, qsizetype& pos, QByteArray& out)
{
    const char* at;
    qsizetype n;
    if (!getSpan(in, pos, at, n)) return false;
    out = QByteArray(at, n);
    return true;
}

// Appends the tag and then the payload. On failure out keeps whatever was already written, so
// callers must discard it.
bool writeValue(QByteArray& out, const QVariant& v, QString* error, int depth)
{
    if (depth > kMaxDepth) return fail(error, QStringLiteral("value nested too deeply"));
    if (!v.isValid()) {
        out.append(char(Null));
        return true;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        out.append(char(v.toBool() ? True : False));
        return true;
    // Signed integers of these widths share one form: an int 5 takes nine bytes, the tag and eight
    // for the number.
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
        out.append(char(Int64));
        putRaw<qint64>(out, v.toLongLong());
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        out.append(char(Int64));
        putRaw<qint64>(out, qint64(v.toULongLong()));
        return true;
    case QMetaType::ULongLong: {
        const quint64 u = v.toULongLong();
        // The largest value that passes is 9223372036854775807; a larger one would read back
        // negative.
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return fail(error, QStringLiteral("integer does not fit in 64 signed bits"));
        out.append(char(Int64));
        putRaw<qint64>(out, qint64(u));
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        out.append(char(Double));
        putRaw<double>(out, v.toDouble());
        return true;
    case QMetaType::QString:
        out.append(char(String));
        putText(out, v.toString());
        return true;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        out.append(char(Bytes));
        putSize(out, quint64(b.size()));
        out.append(b);
        return true;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        out.append(char(List));
        putSize(out, quint64(list.size()));
        for (const QVariant& item : list)
            if (!writeValue(out, item, error, depth + 1)) return false;
        return true;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // toMap() puts a hash in key order too, which the reader's insertion at the end counts on
        // for speed.
        const QVariantMap map = v.toMap();
        out.append(char(Map));
        putSize(out, quint64(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            putText(out, it.key());
            if (!writeValue(out, it.value(), error, depth + 1)) return false;
        }
        return true;
    }
    case QMetaType::Nullptr:
        out.append(char(Null));
        return true;
    default:
        break;
    }
    // These types get their ids at run time and cannot be case labels, so they are tested after
    // the switch.
    if (cloudvalue::isTimestamp(v)) {
        const auto t = v.value<CloudTimestamp>();
        out.append(char(Timestamp));
        putRaw<qint64>(out, t.seconds);
        putRaw<qint32>(out, t.nanoseconds);
        return true;
    }
    if (cloudvalue::isSentinel(v)) {
        const auto s = v.value<FieldSentinel>();
        switch (s.kind) {
        case FieldSentinel::Kind::ServerTimestamp:
            out.append(char(ServerTimestamp));
            return true;
        case FieldSentinel::Kind::Delete:
            out.append(char(DeleteField));
            return true;
        case FieldSentinel::Kind::Increment: {
            // The accepted types are written as Int64 or Double, the two the reader takes for an
            // operand. Checked before the tag is written.
            const int t = s.operand.typeId();
            if (t != QMetaType::Double && t != QMetaType::Float && t != QMetaType::Int && t != QMetaType::LongLong
                && t != QMetaType::UInt && t != QMetaType::Long)
                return fail(error, QStringLiteral("increment needs a number"));
            out.append(char(Increment));
            return writeValue(out, s.operand, error, depth + 1);
        }
        }
        return fail(error, QStringLiteral("unknown field sentinel"));
    }
    if (cloudvalue::isReference(v)) {
        out.append(char(Reference));
        putText(out, v.value<DocumentReferenceValue>().path);
        return true;
    }
    return fail(error, QStringLiteral("unsupported value type %1").arg(QString::fromLatin1(v.typeName())));
}

} // namespace

bool StandardCodec::write(QByteArray& out, const QVariant& value, QString* error)
{
    return writeValue(out, value, error, 0);
}

// Reads one value at pos and leaves pos just after it, so a container's items are read by repeated
// calls. After a failure pos may lie inside the value.
bool StandardCodec::read(const QByteArray& in, qsizetype& pos, QVariant& out, QString* error, int depth)
{
    if (depth > kMaxDepth) return fail(error, QStringLiteral("value nested too deeply"));
    if (pos >= in.size()) return fail(error, QStringLiteral("message ends early"));
    const auto tag = quint8(in[pos++]);
    const auto truncated = [&] { return fail(error, QStringLiteral("message ends early")); };
    switch (tag) {
    case Null:
        out = QVariant();
        return true;
    case True:
        out = true;
        return true;
    case False:
        out = false;
        return true;
    case Int64: {
        qint64 v;
        if (!getRaw(in, pos, v)) return truncated();
        out = v;
        return true;
    }
    case Double: {
        double v;
        if (!getRaw(in, pos, v)) return truncated();
        out = v;
        return true;
    }
    case String: {
        const char* at;
        qsizetype n;
        if (!getSpan(in, pos, at, n)) return truncated();
        out = QString::fromUtf8(at, n);
        return true;
    }
    case Bytes: {
        QByteArray b;
        if (!getBytes(in, pos, b)) return truncated();
        out = b;
        return true;
    }
    case List: {
        quint64 n;
        // Each item takes at least its tag byte, so a count above the bytes left is false: 1000
        // items with 10 bytes left fails here, before reserve() could ask for huge memory.
        if (!getSize(in, pos, n) || n > quint64(in.size() - pos)) return truncated();
        QVariantList list;
        list.reserve(qsizetype(n));
        for (quint64 i = 0; i < n; ++i) {
            QVariant item;
            if (!read(in, pos, item, error, depth + 1)) return false;
            list.append(std::move(item));
        }
        out = list;
        return true;
    }
    case Map: {
        quint64 n;
        if (!getSize(in, pos, n) || n > quint64(in.size() - pos)) return truncated();
        QVariantMap map;
        // Keys carry no string tag, just size and text. The end position is a hint: keys out of
        // order are still sorted in, and a repeated key keeps its last value.
        for (quint64 i = 0; i < n; ++i) {
            const char* at;
            qsizetype size;
            if (!getSpan(in, pos, at, size)) return truncated();
            QString key = recent_names::fromUtf8(at, size);
            QVariant item;
            if (!read(in, pos, item, error, depth + 1)) return false;
            // A map is written in key order: each key goes at the end.
            map.insert(map.cend(), key, std::move(item));
        }
        out = map;
        return true;
    }
    case Timestamp: {
        CloudTimestamp t;
        if (!getRaw(in, pos, t.seconds) || !getRaw(in, pos, t.nanoseconds)) return truncated();
        // Nanoseconds are the part below one second, so 1000000000 is already refused.
        if (t.nanoseconds < 0 || t.nanoseconds > 999999999) return fail(error, QStringLiteral("bad timestamp"));
        out = QVariant::fromValue(t);
        return true;
    }
    case ServerTimestamp:
        out = cloudvalue::serverTimestamp();
        return true;
    case DeleteField:
        out = cloudvalue::deleteField();
        return true;
    case Increment: {
        QVariant operand;
        if (!read(in, pos, operand, error, depth + 1)) return false;
        if (operand.typeId() != QMetaType::LongLong && operand.typeId() != QMetaType::Double)
            return fail(error, QStringLiteral("increment needs a number"));
        out = QVariant::fromValue(FieldSentinel{FieldSentinel::Kind::Increment, operand});
        return true;
    }
    case Reference: {
        const char* at;
        qsizetype n;
        if (!getSpan(in, pos, at, n)) return truncated();
        out = QVariant::fromValue(DocumentReferenceValue{QString::fromUtf8(at, n)});
        return true;
    }
    default:
        // An unknown tag ends the read, as the length of its payload is not known and it cannot be
        // skipped.
        return fail(error, QStringLiteral("unknown value tag %1").arg(tag));
    }
}

std::optional<QByteArray> StandardCodec::encode(const QVariant& value, QString* error)
{
    QByteArray out;
    if (!writeValue(out, value, error, 0)) return std::nullopt;
    return out;
}

std::optional<QVariant> StandardCodec::decode(const QByteArray& bytes, QString* error)
{
    qsizetype pos = 0;
    QVariant out;
    if (!read(bytes, pos, out, error, 0)) return std::nullopt;
    // The value has to fill the message: bytes 0, 0 hold a null and one byte too many, and fail.
    if (pos != bytes.size()) {
        if (error) *error = QStringLiteral("trailing bytes after the value");
        return std::nullopt;
    }
    return out;
}
