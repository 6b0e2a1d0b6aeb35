#pragma once
// What the staff tab's buttons do, with the tab's messages: bold bars of 4 s
// that wait for the ones before them. Each action runs on after the tab is
// gone and then shows nothing.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "staff_service.h"

void showStaffMessage(QWidget* tab, const QString& text, const QColor& color);

// Asks first; on yes deletes the member's profile and says so.
QCoro::Task<void> confirmDeleteStaff(QPointer<QWidget> tab, StaffService service, QString staffId);
// The fields as typed: both checked before any trimming, sent trimmed.
bool staffFieldsAccepted(const QString& email, const QString& password);
QCoro::Task<void> addStaff(QPointer<QWidget> tab, StaffService service, QString companyId, QString email,
                           QString password);
// The switch: on failure nothing is shown; the switch goes back to the value stored.
QCoro::Task<bool> switchStaffActive(StaffService service, QString staffId, bool value);
