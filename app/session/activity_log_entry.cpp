/*
 * Converts a log entry into the field map of a database write, with its time turned into text.
 */
#include "activity_log_entry.h"

#include "core/local_time.h"

QVariantMap activityLogEntryToMap(const ActivityLogEntry& e)
{
    return {{QStringLiteral("islem"), e.islem},
            {QStringLiteral("detay"), e.detay},
            {QStringLiteral("kullanici"), e.kullanici},
            {QStringLiteral("uid"), e.uid},
            {QStringLiteral("zaman"), localIsoText(e.zaman)}};
}
