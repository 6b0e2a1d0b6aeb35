#pragma once
// What a compulsory update does to the pages: the mandatory-update page
// replaces every page, and a refused cloud request first asks whether an
// update is compulsory.

#include <QCoro/QCoroTask>

class QWidget;
struct UpdateInfo;

// The shell's handler for a compulsory update: the mandatory-update page
// replaces every page.
void openNewVersionPage(QWidget* shell, const UpdateInfo& info);
// Checks again and, when still compulsory and the screen is present, shows
// the mandatory-update page in place of every page.
QCoro::Task<void> showMandatoryUpdate(QWidget* screen);
// Makes handlePermissionError ask the version check on a refusal.
void installMandatoryUpdateCheck();
