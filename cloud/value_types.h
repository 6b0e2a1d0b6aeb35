#pragma once
// The values of stored documents besides the plain ones (null, bool, int64,
// double, text, bytes, list, map): the cloud's timestamp, a reference to a
// document, and the write-time instructions a write may carry in place of a
// value (server timestamp, increment, field deletion). The cloud plug-ins
// convert them to and from the channels' own types.

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace cloud {

struct Timestamp {
    qint64 seconds = 0;     // since the Unix epoch, UTC
    qint32 nanoseconds = 0; // 0 .. 999'999'999

    static Timestamp now();
    static Timestamp fromDateTime(const QDateTime& dt);
    static Timestamp fromMicroseconds(qint64 usSinceEpoch);
    qint64 toMicroseconds() const { return seconds * 1000000 + nanoseconds / 1000; }

    friend bool operator==(const Timestamp& a, const Timestamp& b)
    {
        return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
    }
    friend bool operator!=(const Timestamp& a, const Timestamp& b) { return !(a == b); }
    friend bool operator<(const Timestamp& a, const Timestamp& b)
    {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
    }
};

// A write-time instruction in place of a field value.
struct Sentinel {
    enum class Kind : quint8 { ServerTimestamp = 1, Increment = 2, Delete = 3 };
    Kind kind = Kind::ServerTimestamp;
    QVariant operand; // Increment: qint64 or double

    friend bool operator==(const Sentinel& a, const Sentinel& b) { return a.kind == b.kind && a.operand == b.operand; }
    friend bool operator!=(const Sentinel& a, const Sentinel& b) { return !(a == b); }
};

// A reference to a document ("collection/id") stored as a value.
struct Reference {
    QString path;
    friend bool operator==(const Reference& a, const Reference& b) { return a.path == b.path; }
    friend bool operator!=(const Reference& a, const Reference& b) { return !(a == b); }
};

} // namespace cloud

Q_DECLARE_METATYPE(cloud::Timestamp)
Q_DECLARE_METATYPE(cloud::Sentinel)
Q_DECLARE_METATYPE(cloud::Reference)

namespace cloud::value {

inline bool isTimestamp(const QVariant& v) { return v.metaType() == QMetaType::fromType<Timestamp>(); }
inline bool isSentinel(const QVariant& v) { return v.metaType() == QMetaType::fromType<Sentinel>(); }
inline bool isReference(const QVariant& v) { return v.metaType() == QMetaType::fromType<Reference>(); }

inline QVariant timestamp(const Timestamp& t) { return QVariant::fromValue(t); }
inline QVariant serverTimestamp() { return QVariant::fromValue(Sentinel{Sentinel::Kind::ServerTimestamp, {}}); }
inline QVariant increment(qint64 by) { return QVariant::fromValue(Sentinel{Sentinel::Kind::Increment, QVariant(by)}); }
inline QVariant increment(double by) { return QVariant::fromValue(Sentinel{Sentinel::Kind::Increment, QVariant(by)}); }
inline QVariant deleteField() { return QVariant::fromValue(Sentinel{Sentinel::Kind::Delete, {}}); }

} // namespace cloud::value
