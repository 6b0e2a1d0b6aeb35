/*
 * Checks that a log entry becomes a map of exactly five keys, with its time as ISO text down to
 * the millisecond.
 */
#include <gtest/gtest.h>

#include "session/activity_log_entry.h"

namespace {

TEST(ActivityLog, DocumentHasExactlyTheFiveFields)
{
    ActivityLogEntry e{"Barkod Okutma", "869 okutuldu", "User", "c1", QDateTime(QDate(2026, 5, 1), QTime(8, 30, 0, 5))};
    const QVariantMap m = activityLogEntryToMap(e);
    EXPECT_EQ(m.keys(), (QStringList{"detay", "islem", "kullanici", "uid", "zaman"}));
    EXPECT_EQ(m.value("zaman"), "2026-05-01T08:30:00.005");
}

} // namespace
