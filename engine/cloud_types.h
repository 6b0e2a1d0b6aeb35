#pragma once
// Value types that travel on the engine's channels besides the plain ones
// (null, bool, int64, double, text, bytes, list, map): the cloud database's
// timestamp, its write sentinels and document references.

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include "engine_export.h"

struct KORVANE_ENGINE_EXPORT CloudTimestamp {
    qint64 seconds = 0;     // since the Unix epoch, UTC
    qint32 nanoseconds = 0; // 0 .. 999'999'999

    static CloudTimestamp now();
    static CloudTimestamp fromDateTime(const QDateTime& dt);
    static CloudTimestamp fromMicroseconds(qint64 usSinceEpoch);
    QDateTime toDateTime() const; // local time
    qint64 toMicroseconds() const { return seconds * 1000000 + nanoseconds / 1000; }

    friend bool operator==(const CloudTimestamp& a, const CloudTimestamp& b)
    {
        return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
    }
    friend bool operator!=(const CloudTimestamp& a, const CloudTimestamp& b) { return !(a == b); }
    friend bool operator<(const CloudTimestamp& a, const CloudTimestamp& b)
    {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
    }
};

// A write-time instruction in place of a field value.
struct KORVANE_ENGINE_EXPORT FieldSentinel {
    enum class Kind : quint8 { ServerTimestamp = 1, Increment = 2, Delete = 3 };
    Kind kind = Kind::ServerTimestamp;
    QVariant operand; // Increment: qint64 or double

    friend bool operator==(const FieldSentinel& a, const FieldSentinel& b)
    {
        return a.kind == b.kind && a.operand == b.operand;
    }
    friend bool operator!=(const FieldSentinel& a, const FieldSentinel& b) { return !(a == b); }
};

// A reference to a document ("collection/id") stored as a value.
struct KORVANE_ENGINE_EXPORT DocumentReferenceValue {
    QString path;
    friend bool operator==(const DocumentReferenceValue& a, const DocumentReferenceValue& b)
    {
        return a.path == b.path;
    }
    friend bool operator!=(const DocumentReferenceValue& a, const DocumentReferenceValue& b) { return !(a == b); }
};

Q_DECLARE_METATYPE(CloudTimestamp)
Q_DECLARE_METATYPE(FieldSentinel)
Q_DECLARE_METATYPE(DocumentReferenceValue)

namespace cloudvalue {
inline bool isTimestamp(const QVariant& v) { return v.metaType() == QMetaType::fromType<CloudTimestamp>(); }
inline bool isSentinel(const QVariant& v) { return v.metaType() == QMetaType::fromType<FieldSentinel>(); }
inline bool isReference(const QVariant& v) { return v.metaType() == QMetaType::fromType<DocumentReferenceValue>(); }
inline QVariant serverTimestamp()
{
    return QVariant::fromValue(FieldSentinel{FieldSentinel::Kind::ServerTimestamp, {}});
}
inline QVariant increment(qint64 by)
{
    return QVariant::fromValue(FieldSentinel{FieldSentinel::Kind::Increment, QVariant(by)});
}
inline QVariant increment(double by)
{
    return QVariant::fromValue(FieldSentinel{FieldSentinel::Kind::Increment, QVariant(by)});
}
inline QVariant deleteField() { return QVariant::fromValue(FieldSentinel{FieldSentinel::Kind::Delete, {}}); }
} // namespace cloudvalue
