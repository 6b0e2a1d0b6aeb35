#pragma once
// One entry of the activity log (`logs`).

#include <QDateTime>
#include <QString>
#include <QVariantMap>

struct ActivityLogEntry {
    QString islem;     // the action
    QString detay;     // the detail
    QString kullanici; // the account's e-mail as stored, or the writer's fixed text
    QString uid;       // company id
    QDateTime zaman = QDateTime::currentDateTime();
};

// The `logs` document: exactly islem, detay, kullanici, uid, zaman (local ISO text).
QVariantMap activityLogEntryToMap(const ActivityLogEntry& entry);
