/*
 * Builds timestamps, all by way of whole microseconds since the epoch.
 */
#include "value_types.h"

namespace cloud {

Timestamp Timestamp::now() { return fromDateTime(QDateTime::currentDateTimeUtc()); }

Timestamp Timestamp::fromDateTime(const QDateTime& dt) { return fromMicroseconds(dt.toMSecsSinceEpoch() * 1000); }

Timestamp Timestamp::fromMicroseconds(qint64 us)
{
    Timestamp t;
    t.seconds = us / 1000000;
    qint64 rest = us % 1000000;
    // Division truncates toward zero, but nanoseconds must not be negative: -1 us gives 0 s and
    // rest -1, corrected to -1 s and 999999000 ns.
    if (rest < 0) {
        rest += 1000000;
        t.seconds -= 1;
    }
    t.nanoseconds = static_cast<qint32>(rest * 1000);
    return t;
}

} // namespace cloud
