#pragma once
// The one text form of local times that the system stores: local date and
// time to the millisecond, no zone ("2026-12-17T09:05:03.042"); three more
// digits of microseconds would follow when not zero, which a millisecond
// clock never gives.

#include <QDateTime>
#include <QString>

QString localIsoText(const QDateTime& local);
inline QString localIsoNow() { return localIsoText(QDateTime::currentDateTime()); }
