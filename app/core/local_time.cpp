/*
 * Shifts a time in any zone to local time before formatting it.
 */
#include "local_time.h"

QString localIsoText(const QDateTime& dt)
{
    return dt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}
