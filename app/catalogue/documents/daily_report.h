#pragma once
// Once a day, at the time the user chose, the running application sums up
// the company's goods in and out of that day into one notification for the
// signed-in user, replacing that user's earlier reports.
//
// One report per user and day: it is created under the id
// "daily_report_" + uid + "_" + day, create-only, so that two devices (or
// a restart that lost the day's mark) due at once write it once; an
// existing report of the day counts as written.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTime>
#include <functional>
#include <memory>

#include "core/cloud_database.h"

class InventoryController;
class Preferences;
class QTimer;
class QWidget;

class DailyReportScheduler : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // The controller's scheduler, made on first use (the device's
    // preferences, the system clock, the default database).
    static DailyReportScheduler* of(InventoryController* controller);

    DailyReportScheduler(InventoryController* controller, std::shared_ptr<Preferences> preferences, Clock now,
                         CloudDatabase db = CloudDatabase::instance());

    // The first report time after now, on now's or the next local day.
    static QDateTime nextTarget(const QDateTime& now, const QTime& at);
    static QString dayKey(const QDate& day); // yyyy-MM-dd
    static QString reportId(const QString& uid, const QDate& day);

    void scheduleDailyReport(const QString& companyId);
    // Writes today's report when due; true when it was written now.
    QCoro::Task<bool> runDailyReport(QString companyId);
    void restartDailyReport(const QString& companyId);
    void restartDailyReportForUser(QWidget* context);
    QCoro::Task<void> saveDailyReportSettings();

    QTimer* timer() const;
    bool running() const { return *inFlight_; }

signals:
    // Each run's end, whatever it did (tests wait on it).
    void runFinished(bool written);

private:
    void cancelTimer();

    QPointer<InventoryController> controller_;
    std::shared_ptr<Preferences> preferences_;
    Clock now_;
    CloudDatabase db_;
    std::shared_ptr<bool> inFlight_ = std::make_shared<bool>(false);
};
