/*
 * Keeps one single-shot timer for the next report time, runs the report when it fires and
 * schedules the following day once the run has ended, whether or not it wrote anything. A run
 * checks that it is due and not yet done, reads the user's old reports and the company's lines of
 * the day, then commits removals and the new report in one batch. The settings, the user and the
 * timer pointer live on the controller, while the in-flight flag and the preferences are shared
 * with runs that may outlast the scheduler.
 */
#include "daily_report.h"

#include <QLocale>
#include <QTimer>

#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/preferences.h"
#include "core/translations.h"
#include "session/collections.h"
#include "session/field_reader.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"
#include "session/records.h"
#include "session/scan_settings.h"
#include "session/session_model.h"

namespace {

// Lines may carry the type as its key or as this Turkish text; both count as goods in.
bool isIncoming(const QString& type) { return type == process_type::kPurchase || type == QStringLiteral("Satın Alım"); }

// Maps are built outside the coroutines (GCC 12 cannot build braced maps
// inside a coroutine body).
QVariantMap reportNotification(const QString& uid, const QString& message)
{
    return {
        {QStringLiteral("toUid"), uid},
        {QStringLiteral("type"), QStringLiteral("daily_report")},
        {QStringLiteral("title"), translate(QStringLiteral("notif_daily_report_title"))},
        {QStringLiteral("message"), message},
        {QStringLiteral("fromEmail"), QStringLiteral("Sistem")},
        {QStringLiteral("isRead"), false},
        {QStringLiteral("createdAt"), FieldValue::serverTimestamp()},
    };
}

QVariantMap reportSettings(bool on, const QString& time)
{
    return {{QStringLiteral("dailyReportEnabled"), on}, {QStringLiteral("dailyReportTime"), time}};
}

// Resets the in-flight flag however the run ends.
struct InFlight {
    // Shared with the scheduler, so the destructor writes to a live flag even if the scheduler was
    // deleted while the run waited.
    std::shared_ptr<bool> flag;
    explicit InFlight(std::shared_ptr<bool> f) : flag(std::move(f)) { *flag = true; }
    ~InFlight() { *flag = false; }
};

} // namespace

DailyReportScheduler* DailyReportScheduler::of(InventoryController* controller)
{
    if (!controller) return nullptr;
    // The constructor makes the controller the parent, so the existing scheduler is found among
    // its direct children and is deleted along with it.
    if (auto* existing = controller->findChild<DailyReportScheduler*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new DailyReportScheduler(controller, std::make_shared<Preferences>(),
                                    [] { return QDateTime::currentDateTime(); });
}

DailyReportScheduler::DailyReportScheduler(InventoryController* controller, std::shared_ptr<Preferences> preferences,
                                           Clock now, CloudDatabase db)
    : QObject(controller),
      controller_(controller),
      preferences_(std::move(preferences)),
      now_(std::move(now)),
      db_(std::move(db))
{}

// The comparison is strict: at 17:30 a report time of 18:00 gives today, at exactly 18:00 it gives
// tomorrow. The run treats exactly 18:00 as due, so rescheduling after it cannot pick the same
// moment again.
QDateTime DailyReportScheduler::nextTarget(const QDateTime& now, const QTime& at)
{
    const QDateTime today(now.date(), at, now.timeSpec());
    // The next local day at that time: a day around a clock change is not 24 h.
    return today > now ? today : QDateTime(now.date().addDays(1), at, now.timeSpec());
}

// The fixed locale keeps the digits the same whatever the device's language. The zero-padded form,
// such as 2024-03-05, also sorts as text in date order, which the range query in runDailyReport
// relies on.
QString DailyReportScheduler::dayKey(const QDate& day)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(day, QStringLiteral("yyyy-MM-dd"));
}

QString DailyReportScheduler::reportId(const QString& uid, const QDate& day)
{
    return QStringLiteral("daily_report_") + uid + QLatin1Char('_') + dayKey(day);
}

QTimer* DailyReportScheduler::timer() const { return controller_ ? controller_->dailyReportTimer.data() : nullptr; }

void DailyReportScheduler::scheduleDailyReport(const QString& companyId)
{
    InventoryController* controller = controller_;
    if (!controller || controller->isDisposed()) return;
    const QDateTime now = now_();
    const QDateTime target = nextTarget(now, dailyReportTimeOf(controller->dailyReportTime));
    // The previous timer goes first, so repeated calls leave one pending report, not several.
    cancelTimer();
    auto* timer = new QTimer(this);
    // A coarse timer may fire up to 5 % early, before the report is due.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    // The interval is an int of milliseconds: 17:30 to 18:00 gives 1800000. The clamp keeps a
    // negative or too large difference from becoming an invalid interval.
    timer->setInterval(int(std::clamp<qint64>(now.msecsTo(target), 0, std::numeric_limits<int>::max())));
    QPointer<DailyReportScheduler> self(this);
    connect(timer, &QTimer::timeout, this, [self, companyId] {
        if (!self || !self->controller_ || self->controller_->isDisposed()) return;
        // The result is ignored on purpose: after a skipped or failed run the next day must be
        // scheduled too.
        QCoro::connect(self->runDailyReport(companyId), self.data(), [self, companyId](bool) {
            if (self) self->scheduleDailyReport(companyId);
        });
    });
    controller->dailyReportTimer = timer;
    timer->start();
}

QCoro::Task<bool> DailyReportScheduler::runDailyReport(QString companyId)
{
    QPointer<DailyReportScheduler> self(this);
    QPointer<InventoryController> controller = controller_;
    // No wait lies between this check of the flag and the point where InFlight sets it, so two
    // runs on the same thread cannot both pass.
    if (!controller || !controller->dailyReportOn || !controller->currentUser || *inFlight_) co_return false;
    // The moment is taken once, so a run that crosses midnight keeps its day for the id, the query
    // and the mark.
    const QDateTime now = now_();
    if (now < QDateTime(now.date(), dailyReportTimeOf(controller->dailyReportTime), now.timeSpec())) co_return false;
    const QString today = dayKey(now.date());
    const QString mark = QStringLiteral("last_daily_report_") + companyId;
    // The scheduler may go while the run waits: the run keeps its own.
    const std::shared_ptr<Preferences> preferences = preferences_;
    const CloudDatabase db = db_;
    // The mark is kept per company on this device and spares the queries once the day's report is
    // known to exist.
    if (preferences->getString(mark) == today) co_return false;
    const QString uid = controller->currentUser->uid;
    const QString id = reportId(uid, now.date());
    const InFlight running(inFlight_);
    bool written = false;
    try {
        const CollectionReference notifications = db.collection(collections::kNotifications);
        const QuerySnapshot old =
            co_await notifications.where(QStringLiteral("toUid"), QStringLiteral("=="), uid)
                .where(QStringLiteral("type"), QStringLiteral("=="), QStringLiteral("daily_report"))
                .get();
        WriteBatch batch = db.batch();
        // Today's own id is left out: removing it in this batch would undo the create-only rule
        // that detects a report already written.
        for (const DocumentSnapshot& doc : old.docs)
            if (doc.id != id) batch.remove(notifications.doc(doc.id));
        const QuerySnapshot lines =
            co_await db.collection(collections::kLines)
                .where(QStringLiteral("uid"), QStringLiteral("=="), companyId)
                .where(QStringLiteral("tarih"), QStringLiteral(">="), today)
                .where(QStringLiteral("tarih"), QStringLiteral("<"), dayKey(now.date().addDays(1)))
                .get();
        qint64 inCount = 0, inQty = 0, outCount = 0, outQty = 0;
        for (const DocumentSnapshot& line : lines.docs) {
            const std::optional<qint64> quantity = lineQuantity(line.get(QStringLiteral("miktar")));
            // One unreadable quantity ends the whole run through the outer handler, so no report
            // with an incomplete sum is written and the mark stays unset.
            if (!quantity)
                throw CloudException(CloudDatabase::pluginName(), error_codes::kInvalidArgument,
                                     QStringLiteral("line %1: miktar is not a number").arg(line.id));
            const QString type = typeText(line.get(QStringLiteral("islem")));
            // Counts are lines, quantities are sums: two purchases of 5 and 3 give in_count 2 and
            // in_qty 8. Types that are neither incoming nor outgoing add to nothing.
            if (isIncoming(type)) {
                ++inCount;
                inQty += *quantity;
            } else if (isOutgoingType(type)) {
                ++outCount;
                outQty += *quantity;
            }
        }
        QString message = translate(QStringLiteral("msg_daily_report"));
        message.replace(QStringLiteral("{in_count}"), QString::number(inCount))
            .replace(QStringLiteral("{in_qty}"), QString::number(inQty))
            .replace(QStringLiteral("{out_count}"), QString::number(outCount))
            .replace(QStringLiteral("{out_qty}"), QString::number(outQty));
        batch.create(notifications.doc(id), reportNotification(uid, message));
        try {
            co_await batch.commit();
            written = true;
        } catch (const CloudException& e) {
            // Written already: by another device, or before the mark was lost.
            if (e.code() != error_codes::kAlreadyExists) throw;
        }
        // Reached after a commit and also when the report already existed, in which case the
        // result stays false. Any other failure skips it, so a later run on the same day tries
        // again.
        preferences->setString(mark, today);
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Gun sonu rapor hatasi: ") + errorText(e));
    }
    // The flag is still set while this signal is emitted; it is cleared only when the coroutine's
    // locals are destroyed.
    if (self) emit self->runFinished(written);
    co_return written;
}

void DailyReportScheduler::cancelTimer()
{
    if (!controller_ || !controller_->dailyReportTimer) return;
    controller_->dailyReportTimer->stop();
    // Deferred deletion keeps the timer alive until control is back in the event loop, in case
    // this is reached from its own timeout handler.
    controller_->dailyReportTimer->deleteLater();
    controller_->dailyReportTimer = nullptr;
}

// Covers a report time that has already passed. With 18:00 chosen, a start at 20:00 runs the
// report now and sets the timer for tomorrow; a start at 16:00 finds nothing due and sets it for
// today.
void DailyReportScheduler::restartDailyReport(const QString& companyId)
{
    cancelTimer();
    startDetached(runDailyReport(companyId));
    scheduleDailyReport(companyId);
}

void DailyReportScheduler::restartDailyReportForUser(QWidget* context)
{
    const SessionModel* session = context ? sessionModelOf(context) : nullptr;
    if (session && session->profile() && !session->profile()->companyId.isEmpty())
        restartDailyReport(session->profile()->companyId);
}

QCoro::Task<void> DailyReportScheduler::saveDailyReportSettings()
{
    QPointer<InventoryController> controller = controller_;
    if (!controller || !controller->currentUser) co_return;
    const CloudDatabase db = db_;
    try {
        // The user id and both settings are read before the wait, so later changes on the
        // controller do not alter this write. A failure is only logged.
        co_await db.collection(collections::kUsers)
            .doc(controller->currentUser->uid)
            .update(reportSettings(controller->dailyReportOn, controller->dailyReportTime));
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Error saving daily report settings: ") + errorText(e));
    }
}
