/*
 * Checks how the daily stock report is timed, counted and written once per user and day. The plain
 * tests cover reading the time setting and finding the next target. The fixture tests run the
 * scheduler on a clock they set themselves, against the local cloud and a preferences file that
 * holds the mark of the last report. A run passes through the time, the switch and the mark before
 * the report lands in notifications, so each test sets these up before calling it.
 */
#include <QTimer>

#include "app/core/cloud_app.h"
#include "app/core/preferences.h"
#include "catalogue/documents/daily_report.h"
#include "documents_fixture.h"
#include "session/scan_settings.h"

using namespace documents_testing;

namespace {

TEST(DailyReportTime, ReadsTheSettingLikeTheSettingsScreenMeansIt)
{
    const struct {
        // Hour and minute are judged separately, each with its own fallback of 19 and 0. "x:30"
        // keeps its minutes and gives 19:30, "-1:10" gives 19:10, "12:x" keeps its hour and gives
        // 12:00, and "25:70" loses both and gives 19:00.
        QString text;
        QTime time;
    } cases[] = {
        {"19:00", QTime(19, 0)}, {"7", QTime(7, 0)},     {"x:30", QTime(19, 30)},  {"25:70", QTime(19, 0)},
        {"08:5", QTime(8, 5)},   {"", QTime(19, 0)},     {"-1:10", QTime(19, 10)}, {"23:59", QTime(23, 59)},
        {"0:0", QTime(0, 0)},    {"12:x", QTime(12, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(dailyReportTimeOf(c.text), c.time) << c.text.toStdString();
}

TEST(DailyReportTime, NextTargetIsTheNextLocalDayAtTheTime)
{
    const QDateTime six(QDate(2026, 5, 4), QTime(18, 0));
    EXPECT_EQ(DailyReportScheduler::nextTarget(six, QTime(19, 0)), QDateTime(QDate(2026, 5, 4), QTime(19, 0)));
    // At exactly 19:00 the target is already tomorrow's, so a timer that fires on time does not
    // aim at the same moment again.
    EXPECT_EQ(DailyReportScheduler::nextTarget(QDateTime(QDate(2026, 5, 4), QTime(19, 0)), QTime(19, 0)),
              QDateTime(QDate(2026, 5, 5), QTime(19, 0)));
    EXPECT_EQ(DailyReportScheduler::nextTarget(QDateTime(QDate(2026, 5, 4), QTime(20, 0)), QTime(19, 0)),
              QDateTime(QDate(2026, 5, 5), QTime(19, 0)));
}

class DailyReportTest : public DocumentsTest {
protected:
    void SetUp() override
    {
        DocumentsTest::SetUp();
        controller->currentUser = CloudAuth::instance().currentUser();
        controller->dailyReportOn = true;
        controller->dailyReportTime = "19:00";
        prefs = std::make_shared<Preferences>(prefsDir.filePath("one.ini"));
        // The scheduler asks this lambda for the time, so a test moves the clock just by assigning
        // now.
        scheduler = new DailyReportScheduler(controller.get(), prefs, [this] { return now; });
    }
    QList<cloud::Document> reports()
    {
        QList<cloud::Document> out;
        for (const cloud::Document& d : all("notifications"))
            if (d.data.value("type") == "daily_report") out << d;
        return out;
    }
    // True means that this run wrote the report. A run that was skipped or failed inside still
    // completes normally and gives false, so the two are told apart by the log and the mark.
    bool runNow(DailyReportScheduler* s = nullptr)
    {
        const auto done = run((s ? s : scheduler)->runDailyReport(admin.uid));
        EXPECT_TRUE(done.ok());
        return done.value.value_or(false);
    }
    QString today() const { return now.date().toString("yyyy-MM-dd"); }

    QTemporaryDir prefsDir;
    std::shared_ptr<Preferences> prefs;
    DailyReportScheduler* scheduler = nullptr;
    // Today's date at 20:00 is past the 19:00 setting, so a report is due unless a test moves the
    // clock.
    QDateTime now = QDateTime(QDate::currentDate(), QTime(20, 0));
};

TEST_F(DailyReportTest, CountsTodaysGoodsInAndOut)
{
    const QString day = today();
    const QString yesterday = now.date().addDays(-1).toString("yyyy-MM-dd");
    // Goods in are the first two lines, 1 + 4, giving 2/5; goods out are the one shipment of
    // today, giving 1/2. The count line and the plain "Purchase" belong to neither side, and
    // yesterday's 23:59 shipment falls outside the day.
    writeLines({
        {{"islem", "type_purchase"}, {"miktar", 1}, {"tarih", day + "T08:00:00.000"}},
        {{"islem", "Satın Alım"}, {"miktar", 4}, {"tarih", day + "T09:00:00.000"}},
        {{"islem", "type_shipment"}, {"miktar", 2}, {"tarih", day + "T10:00:00.000"}},
        {{"islem", "type_count"}, {"miktar", 9}, {"tarih", day + "T11:00:00.000"}},
        {{"islem", "Purchase"}, {"miktar", 9}, {"tarih", day + "T11:30:00.000"}},
        {{"islem", "type_shipment"}, {"miktar", 5}, {"tarih", yesterday + "T23:59:00.000"}},
    });
    TranslationTable::instance().store("tr",
                                       {{"msg_daily_report", "in {in_count}/{in_qty} out {out_count}/{out_qty}"}});
    EXPECT_TRUE(runNow());
    const QList<cloud::Document> written = reports();
    ASSERT_EQ(written.size(), 1);
    // The id is built from user and day, so a second writer for the same day meets the same
    // document instead of adding one.
    EXPECT_EQ(written.first().id, "daily_report_" + admin.uid + "_" + day);
    EXPECT_EQ(written.first().data.value("toUid"), admin.uid);
    EXPECT_EQ(written.first().data.value("fromEmail"), "Sistem");
    EXPECT_EQ(written.first().data.value("isRead"), false);
    EXPECT_TRUE(written.first().data.value("message").toString().contains("2/5"))
        << written.first().data.value("message").toString().toStdString();
    EXPECT_TRUE(written.first().data.value("message").toString().contains("1/2"));
    EXPECT_EQ(prefs->getString("last_daily_report_" + admin.uid), day);
    EXPECT_FALSE(runNow()) << "once a day";
}

TEST_F(DailyReportTest, ReplacesOnlyTheUsersOwnEarlierReports)
{
    serverSet(harness, "notifications/old", {{"toUid", admin.uid}, {"type", "daily_report"}, {"isRead", true}});
    serverSet(harness, "notifications/theirs", {{"toUid", "someone-else"}, {"type", "daily_report"}});
    serverSet(harness, "notifications/other", {{"toUid", admin.uid}, {"type", "message"}});
    EXPECT_TRUE(runNow());
    QStringList ids;
    for (const cloud::Document& d : all("notifications")) ids << d.id;
    // The order in which the documents come back does not matter here, so both lists are sorted
    // before comparing.
    ids.sort();
    QStringList expected{"daily_report_" + admin.uid + "_" + today(), "other", "theirs"};
    expected.sort();
    EXPECT_EQ(ids, expected);
}

TEST_F(DailyReportTest, NotBeforeTheTimeNorWhenOffAndFailuresRetry)
{
    now = QDateTime(now.date(), QTime(18, 59, 59));
    EXPECT_FALSE(runNow());
    // The clock is now exactly at the set time, where a report is due, so the next refusal can
    // only come from the switch.
    now = QDateTime(now.date(), QTime(19, 0));
    controller->dailyReportOn = false;
    EXPECT_FALSE(runNow());
    controller->dailyReportOn = true;
    // The quantity is a text instead of a number, which makes the run fail. It must leave no
    // report and no mark, because a mark would stop the retry below.
    const QString bad = writeLine({{"miktar", "2"}, {"tarih", today() + "T10:00:00.000"}});
    EXPECT_FALSE(runNow());
    EXPECT_TRUE(reports().isEmpty());
    EXPECT_FALSE(prefs->contains("last_daily_report_" + admin.uid));
    EXPECT_EQ(logged("Gun sonu rapor hatasi: "), 1);
    serverRemove(harness, "islemler/" + bad);
    EXPECT_TRUE(runNow()) << "the next run tries again";
}

TEST_F(DailyReportTest, TwoDevicesAndALostMarkGiveOneReport)
{
    ASSERT_TRUE(run(CloudApp::initializeApp("OtherDevice", CloudApp::options(CloudApp::kDefaultApp))).ok());
    ASSERT_TRUE(run(CloudAuth::forApp("OtherDevice").signInWithEmailAndPassword(admin.email, "secret123")).ok());
    auto otherPrefs = std::make_shared<Preferences>(prefsDir.filePath("two.ini"));
    // This scheduler has its own preferences and its own cloud instance, so neither device can see
    // the other's mark; only the shared documents can keep the report single.
    auto* other = new DailyReportScheduler(
        controller.get(), otherPrefs, [this] { return now; }, CloudDatabase::forApp("OtherDevice"));
    bool firstDone = false, secondDone = false;
    Outcome<bool> first, second;
    startDetached(detail::capture(scheduler->runDailyReport(admin.uid), &first, &firstDone));
    startDetached(detail::capture(other->runDailyReport(admin.uid), &second, &secondDone));
    ASSERT_TRUE(waitUntil([&] { return firstDone && secondDone; }));
    EXPECT_EQ(reports().size(), 1);
    // One run reports that it wrote and the other that it did not, yet both devices store the
    // mark, so neither tries again today.
    EXPECT_EQ(int(*first.value) + int(*second.value), 1);
    EXPECT_EQ(otherPrefs->getString("last_daily_report_" + admin.uid), today());
    EXPECT_EQ(prefs->getString("last_daily_report_" + admin.uid), today());

    // The user read it; a restart that lost the mark leaves it as it is.
    const QString id = reports().first().id;
    // Only isRead is merged in; the type field survives, which is why reports() still finds the
    // document.
    serverSet(harness, "notifications/" + id, {{"isRead", true}}, true);
    prefs->remove("last_daily_report_" + admin.uid);
    // The run finds today's report, leaves its read state alone and only puts the lost mark back.
    EXPECT_FALSE(runNow());
    ASSERT_EQ(reports().size(), 1);
    EXPECT_EQ(reports().first().data.value("isRead"), true);
    EXPECT_EQ(prefs->getString("last_daily_report_" + admin.uid), today());
}

TEST_F(DailyReportTest, RestartWritesWhenDueAndTimesTheNextDay)
{
    now = QDateTime(now.date(), QTime(18, 0));
    scheduler->restartDailyReport(admin.uid);
    ASSERT_NE(scheduler->timer(), nullptr);
    EXPECT_EQ(scheduler->timer()->timerType(), Qt::PreciseTimer);
    // From 18:00 to 19:00 is one hour, 3,600,000 ms.
    EXPECT_EQ(scheduler->timer()->interval(), 60 * 60 * 1000);
    pumpFor(100);
    EXPECT_TRUE(reports().isEmpty());

    // The timer fires at 19:00: the report, then the next day's timer.
    now = QDateTime(now.date(), QTime(18, 59, 59, 950));
    scheduler->scheduleDailyReport(admin.uid);
    EXPECT_EQ(scheduler->timer()->interval(), 50);
    // The timer counts 50 ms of real time while the test clock stands still. Moving the clock
    // before the event loop runs makes the report due when the timer fires.
    now = QDateTime(now.date(), QTime(19, 0));
    // The report appears before the new timer is certain to be set, so the wait also asks for an
    // interval longer than the old 50 ms.
    ASSERT_TRUE(waitUntil([&] { return reports().size() == 1 && scheduler->timer()->interval() > 50; }));
    // Counted from exactly 19:00, the next target is a full day away, 86,400,000 ms.
    EXPECT_EQ(scheduler->timer()->interval(), 24 * 60 * 60 * 1000);
    EXPECT_TRUE(scheduler->timer()->isActive());

    controller->disposeController();
    scheduler->scheduleDailyReport(admin.uid);
    EXPECT_EQ(scheduler->timer(), nullptr) << "no timer once disposed";
}

} // namespace
