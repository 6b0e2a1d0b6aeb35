#include "cloud_types.h"

CloudTimestamp CloudTimestamp::now() { return fromDateTime(QDateTime::currentDateTimeUtc()); }

CloudTimestamp CloudTimestamp::fromDateTime(const QDateTime& dt)
{
    return fromMicroseconds(dt.toMSecsSinceEpoch() * 1000);
}

CloudTimestamp CloudTimestamp::fromMicroseconds(qint64 us)
{
    CloudTimestamp t;
    t.seconds = us / 1000000;
    qint64 rest = us % 1000000;
    if (rest < 0) {
        rest += 1000000;
        t.seconds -= 1;
    }
    t.nanoseconds = static_cast<qint32>(rest * 1000);
    return t;
}

QDateTime CloudTimestamp::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1000000).toLocalTime();
}

namespace {
// Registered once when the engine library loads, so that the types have one
// id in every library of the process.
const int kRegistered = [] {
    qRegisterMetaType<CloudTimestamp>();
    qRegisterMetaType<FieldSentinel>();
    qRegisterMetaType<DocumentReferenceValue>();
    return 0;
}();
} // namespace
