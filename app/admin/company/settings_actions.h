#pragma once
// What the company settings screen does beyond its widgets: the company
// name's store, the reading of the daily report's time, and the scan
// interval's steps.

#include <QCoro/QCoroTask>
#include <QString>
#include <QTime>

class InventoryController;
class QWidget;
class SessionModel;

// The scan interval's slider: 600 to 4000 ms in steps of 200.
inline constexpr int kMinScanDebounceMs = 600;
inline constexpr int kMaxScanDebounceMs = 4000;
inline constexpr int kScanDebounceStepMs = 200;
// The step nearest to a stored value, within the range.
int nearestScanDebounceStep(int ms);

// Two digits each, joined by ":".
QString dailyReportTimeText(const QTime& time);

inline constexpr int kCompanyNameMaxLength = 15;
inline constexpr int kCompanyNameMessageMs = 4000;

// Writes the name on the signed-in account's users document, then into the
// session; green on success, red err_unknown with the reason on failure
// (the old name stays), each only while the screen is shown.
QCoro::Task<void> saveCompanyName(InventoryController* controller, SessionModel* session, QWidget* screen,
                                  QString name);
