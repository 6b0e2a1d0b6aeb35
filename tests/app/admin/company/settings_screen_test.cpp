/*
 * Drives the settings screen with simulated clicks, keys and drags and checks what reaches the
 * controller, the preferences, the session and the account's document on the local cloud. openAs()
 * signs a member up, fills the session, builds the shell inside a navigator and returns its
 * settings page; controller() and currentMessage() read that shell and navigator, so they need it
 * first. One test builds the screen alone and hands it counting actions. A test that sets a
 * controller field directly calls notify() afterwards to make the screen follow. Writes and
 * rebuilds can finish later, so many checks poll with waitUntil.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/admin/company/settings_actions.h"
#include "app/admin/company/settings_screen.h"
#include "app/admin/company/theme_mode_chooser.h"
#include "app/catalogue/documents/daily_report.h"
#include "app/core/app_context.h"
#include "app/core/preferences.h"
#include "app/core/status_colors.h"
#include "app/core/translations.h"
#include "app/frame/account/help_screen.h"
#include "app/frame/shell/main_shell.h"
#include "app/scanning/failed_transactions_screen.h"
#include "app/session/inventory_controller.h"
#include "app/session/session_model.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/message_bar.h"
#include "app/widgets/navigator.h"
#include "app/widgets/page_bar.h"
#include "app/widgets/switch_button.h"
#include "cloud/document_store.h"
#include "engine/plugin_registrar.h"
#include "plugins/connectivity_plugin.h"
#include "protocol/cloud_database_protocol.h"
#include "support/company_fixture.h"
#include "support/gated_messenger.h"
#include "support/manual_connectivity_source.h"
#include "support/recording_sound_output.h"
#include "support/wait.h"

using namespace testing_support;

namespace {

// A member signed in on a fresh local cloud, the real shell in a navigator
// (as the application holds it) and the audio plug-in recording.
class CompanySettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the app is initialized and unset in TearDown, since the environment belongs
        // to the whole process and would carry this harness's folder into the next test.
        qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
        TranslationTable::instance().clear(); // texts compare with translate()
        ASSERT_TRUE(harness.initializeDefaultApp().ok);
        audio = registerRecordingAudio(harness.messengers().hostEnd());
        auto owned = std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("ethernet")});
        registerConnectivityPluginWithSource(&connectivity, std::move(owned));
    }
    void TearDown() override
    {
        // The pages go first, while the session, the sign-in and the harness they use are still
        // there. deleteLater only queues the deletion of the remaining windows, so the pump after
        // it lets those events run.
        navigator.reset();
        CloudAuth::instance().forget();
        for (QWidget* w : QApplication::topLevelWidgets()) w->deleteLater();
        pumpFor(5);
        qunsetenv("KORVANE_DEVICE_DIR");
    }

    // Signs a member of the role in and opens the shell's settings tab.
    SettingsScreen* openAs(const QString& role, const QString& email = "uye@firma.test")
    {
        profile = signUpMember(harness, email, role);
        serverSet(harness, "users/" + profile.uid, {{"companyName", "Demir"}}, true);
        session.setProfile(profile);
        session.setCompanyName("Demir");
        shell = new MainShell(&session);
        navigator = std::make_unique<Navigator>(shell);
        navigator->resize(900, 800);
        navigator->show();
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A page of
        // another type comes back from here as null.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
        const int index = shell->tabs().indexOf(ShellTab::Settings);
        EXPECT_GE(index, 0);
        shell->selectTab(index);
        auto* screen = qobject_cast<SettingsScreen*>(shell->pageAt(index));
        EXPECT_NE(screen, nullptr);
        return screen;
    }
    InventoryController* controller() const { return shell->controller(); }
    QString currentMessage() const
    {
        // Gives an empty string when the window has no bar host or no bar is showing, so it can be
        // polled before a message appears.
        MessageBarHost* host = MessageBarHost::of(navigator->window());
        return host && host->current() ? host->current()->text() : QString();
    }
    template <typename T> T* openDialog(const char* name)
    {
        // Dialogs are windows of their own, so they are looked up by object name among the
        // top-level widgets. Only visible ones count, which skips a dialog of the same name that
        // was closed but not yet deleted. Null means that the wait timed out or the widget is of
        // another type.
        T* found = nullptr;
        waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String(name) && w->isVisible()) found = qobject_cast<T*>(w);
            return found != nullptr;
        });
        return found;
    }
    // Aims 20 pixels from the left edge at half height; without a point, QTest would click the
    // centre.
    void click(QWidget* row) { QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2)); }

    CloudHarness harness;
    RecordingAudio audio;
    PluginRegistrar connectivity{"connectivity", &harness.messengers().hostEnd(), nullptr, nullptr};
    SessionModel session;
    UserRecord profile;
    MainShell* shell = nullptr;
    std::unique_ptr<Navigator> navigator;
};

TEST_F(CompanySettingsTest, RowsFollowTheExactRole)
{
    // The role is matched with its case: Admin with a capital gets the same rows as staff or an
    // empty role.
    const struct {
        const char* role;
        bool admin;
    } cases[] = {{"admin", true}, {"Admin", false}, {"staff", false}, {"personel", false}, {"", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        // Each pass signs up a new account, uye1 to uye5, as the fixture's cloud lasts for the
        // whole loop.
        SettingsScreen* screen = openAs(c.role, QString("uye%1@firma.test").arg(++n));
        ASSERT_NE(screen, nullptr);
        for (const char* row : {"company", "sound", "dup", "qr", "speed", "language", "theme", "help", "about"})
            EXPECT_TRUE(screen->rowShown(row)) << row;
        EXPECT_EQ(screen->rowShown("password"), c.admin);
        EXPECT_EQ(screen->rowShown("data"), c.admin);
        EXPECT_EQ(screen->rowShown("report"), c.admin);
        EXPECT_FALSE(screen->rowShown("failed")); // nothing failed
        EXPECT_TRUE(screen->rowShown("logout"));  // the shell's own logout
        // The shell gives the data-management rows their actions: shown to
        // the administrator only.
        for (const char* row :
             {"backup", "sync", "rebuild", "delete_definitions", "delete_transactions", "account_delete"})
            EXPECT_EQ(screen->rowShown(row), c.admin) << row;
        // Takes down the shell and the sign-in of this pass, so the next openAs() starts without a
        // user.
        navigator.reset();
        CloudAuth::instance().forget();
    }
}

TEST_F(CompanySettingsTest, LaterRowsAppearWithTheirActionsAndRunOnce)
{
    profile = signUpMember(harness, "yonetici@firma.test", "admin");
    session.setProfile(profile);
    // The links below capture calls and bulk by reference. Both are declared before the screen and
    // so outlive it.
    QMap<QString, int> calls;
    QStringList bulk;
    SettingsLinks links;
    links.logout = [&] { ++calls["logout"]; };
    links.openBackup = [&](QWidget*) { ++calls["backup"]; };
    links.runStockSync = [&](QWidget*) { ++calls["sync"]; };
    links.confirmRebuildSummaries = [&](QWidget*) { ++calls["rebuild"]; };
    links.openBulkDelete = [&](QWidget*, const QString& collection, const QString& label) {
        bulk << collection + "/" + label;
    };
    links.openAccountDeletion = [&](QWidget*) { ++calls["account_delete"]; };
    InventoryController controller;
    // No shell here: the screen gets a bare controller and the links above, and is deleted before
    // them because it is declared last.
    std::unique_ptr<SettingsScreen> screen(createSettingsScreen(&controller, &session, links));
    screen->resize(480, 1400);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    for (const char* row : {"backup", "sync", "rebuild", "account_delete"}) {
        ASSERT_TRUE(screen->rowShown(row)) << row;
        click(screen->row(row));
        EXPECT_EQ(calls[row], 1) << row;
    }
    click(screen->row("delete_definitions"));
    click(screen->row("delete_transactions"));
    // Both delete rows use the same link and differ in the collection and the label they pass, so
    // the list checks the order of the clicks and the arguments together.
    EXPECT_EQ(bulk, QStringList({"urunler/tanımlama", "islemler/işlem"}));
    ASSERT_TRUE(screen->rowShown("logout"));
    auto* logoutTile = screen->row("logout")->findChild<QFrame*>("SettingsTile");
    click(logoutTile);
    EXPECT_EQ(calls["logout"], 1);
}

TEST_F(CompanySettingsTest, TheSliderStepsStoreAndKeepTheirGrab)
{
    SettingsScreen* screen = openAs("admin");
    ASSERT_NE(screen, nullptr);
    QSlider* slider = screen->speedSlider();
    // The interval is 600 ms plus 200 ms for each step: step 1 is 800, one step up is 1000, and
    // two down from there reach step 0 at 600.
    EXPECT_EQ(controller()->debounceMs, 800);
    EXPECT_EQ(slider->value(), 1);

    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(controller()->debounceMs, 1000);
    EXPECT_EQ(Preferences().getInt("debounce_ms"), std::optional<qint64>(1000));
    EXPECT_EQ(screen->speedValueLabel()->text(), "1000ms");
    slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(controller()->debounceMs, 600);
    EXPECT_EQ(screen->speedValueLabel()->text(), "600ms");

    // A drag over five steps: every step saves and notifies, the shell
    // rebuilds, and the same slider keeps the mouse to the end.
    QStyleOptionSlider option;
    // The handle's place and width are asked from the style, because they differ between styles
    // and the press has to hit the handle.
    option.initFrom(slider);
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->value();
    option.orientation = Qt::Horizontal;
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    // The handle's centre can travel the groove's width less its own. With a groove of 350 pixels,
    // a handle of 10 and a maximum of 17, that is 340 / 17 = 20 pixels a step.
    const double stepPx = double(groove.width() - handle.width()) / slider->maximum();
    QPoint at = handle.center();
    QTest::mousePress(slider, Qt::LeftButton, {}, at);
    EXPECT_TRUE(slider->isSliderDown());
    EXPECT_TRUE(screen->speedValueLabel()->isVisible());
    QList<int> seen;
    for (int i = 1; i <= 5; ++i) {
        // Measured from the handle's first centre each time, so rounding to whole pixels does not
        // add up over the moves.
        at.setX(handle.center().x() + qRound(stepPx * i));
        // Made by hand to state the held left button in the event. The first button argument is
        // NoButton, since a move is not caused by one.
        QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        pumpFor(20); // the shell's rebuild runs
        seen << controller()->debounceMs;
        // The rebuild must update the row in place: a new slider would not have the press, and the
        // drag would end.
        EXPECT_EQ(screen->speedSlider(), slider);
        EXPECT_TRUE(slider->isSliderDown()) << i;
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
    // Each move reached a new step (the pixels of a step are the style's).
    for (int i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << i;
    for (int ms : seen) EXPECT_EQ((ms - 600) % 200, 0) << ms;
    // Five strictly rising steps reach at least 1400 even if the first move stayed at 600: 600,
    // 800, 1000, 1200, 1400.
    EXPECT_GE(seen.last(), 1400);
    EXPECT_EQ(Preferences().getInt("debounce_ms"), std::optional<qint64>(seen.last()));
    EXPECT_EQ(screen->speedValueLabel()->text(), QString::number(seen.last()) + "ms");
    // The value label shows only while the slider is held; it was visible after the press.
    EXPECT_FALSE(screen->speedValueLabel()->isVisible());
}

TEST_F(CompanySettingsTest, StoredIntervalsOffTheStepsShowTheNearestAndAreNotWritten)
{
    // The step is (stored - 600) / 200, rounded and kept within 0 to 17: 700 gives 0.5 and shows
    // 1, 650 gives 0.25 and shows 0, 2900 gives 11.5 and shows 12. 100 falls below the first step
    // and 9000 above the last, which is 4000.
    const struct {
        int stored;
        int step;
    } cases[] = {{700, 1}, {650, 0}, {100, 0}, {9000, 17}, {4000, 17}, {2900, 12}};
    SettingsScreen* screen = openAs("admin");
    for (const auto& c : cases) {
        controller()->debounceMs = c.stored;
        controller()->notify();
        ASSERT_TRUE(waitUntil([&] { return screen->speedSlider()->value() == c.step; })) << c.stored;
        // Moving the slider to the nearest step must not count as the user's change, or the stored
        // interval would be rounded just by showing it.
        EXPECT_EQ(controller()->debounceMs, c.stored);
    }
    EXPECT_EQ(Preferences().getInt("debounce_ms"), std::nullopt);
}

TEST_F(CompanySettingsTest, SoundOnPlaysOneSampleAndOffNone)
{
    SettingsScreen* screen = openAs("staff");
    // Starts from off whatever the default, so the first click turns the sound on. The record is
    // emptied so that the sounds counted are those of the clicks.
    controller()->soundOn = false;
    controller()->notify();
    ASSERT_TRUE(waitUntil([&] { return !screen->soundSwitch()->isChecked(); }));
    audio.output->played.clear();
    QTest::mouseClick(screen->soundSwitch(), Qt::LeftButton);
    EXPECT_TRUE(controller()->soundOn);
    ASSERT_TRUE(waitUntil([&] { return audio.output->played.size() == 1; }));
    EXPECT_EQ(audio.playedNames(), QStringList({"sound_1.mp3"}));
    QTest::mouseClick(screen->soundSwitch(), Qt::LeftButton);
    EXPECT_FALSE(controller()->soundOn);
    // Nothing can be waited for when no sound is due, so a fixed time passes before the count is
    // checked again.
    pumpFor(100);
    EXPECT_EQ(audio.output->played.size(), 1);
    EXPECT_EQ(Preferences().getBool("ses_efekti"), std::optional<bool>(false));
}

TEST_F(CompanySettingsTest, TheThemeRowSetsTheSessionsModeAndItsMarkFollows)
{
    SettingsScreen* screen = openAs("staff");
    ThemeModeChooser* theme = screen->themeChooser();
    ASSERT_NE(theme, nullptr);
    EXPECT_TRUE(theme->buttonFor(ThemeMode::System)->isChecked());
    EXPECT_EQ(theme->buttonFor(ThemeMode::Dark)->text(), translate("theme_dark"));
    // The mark is compared as an image: this one is the reference that the dark mark must differ
    // from and that must come back with the system mode.
    const QImage systemMark = theme->mark()->pixmap().toImage();
    QTest::mouseClick(theme->buttonFor(ThemeMode::Dark), Qt::LeftButton);
    EXPECT_EQ(session.themeMode(), ThemeMode::Dark);
    EXPECT_TRUE(theme->buttonFor(ThemeMode::Dark)->isChecked());
    EXPECT_FALSE(theme->buttonFor(ThemeMode::System)->isChecked());
    EXPECT_NE(theme->mark()->pixmap().toImage(), systemMark);
    session.setThemeMode(ThemeMode::System); // from elsewhere: the row shows it too
    EXPECT_TRUE(theme->buttonFor(ThemeMode::System)->isChecked());
    EXPECT_EQ(theme->mark()->pixmap().toImage(), systemMark);
}

TEST_F(CompanySettingsTest, TheReportTimeRowFollowsTheSwitchAndThePickerStartsWhereTheTextSays)
{
    SettingsScreen* screen = openAs("admin");
    EXPECT_FALSE(screen->rowShown("report_time"));
    QTest::mouseClick(screen->dailyReportSwitch(), Qt::LeftButton);
    EXPECT_TRUE(controller()->dailyReportOn);
    ASSERT_TRUE(waitUntil([&] { return screen->rowShown("report_time"); }));
    // The account's document and the report's timer follow the switch.
    auto account = [&] { return serverStore(harness).get("users/" + profile.uid, cloud::Actor::server()).data; };
    // The switch changes the controller at once, while the account's document follows through the
    // cloud; the lambda reads it afresh at each poll.
    ASSERT_TRUE(waitUntil([&] { return account().value("dailyReportEnabled") == true; }));
    EXPECT_NE(DailyReportScheduler::of(controller())->timer(), nullptr);

    // Hour and minute fall back separately, to 19 and to 0: x:30 loses only the hour and opens at
    // 19:30, 99:99 loses both and opens at 19:00. 7:5 needs no leading zeros. The subtitle still
    // shows the stored text as it is.
    const struct {
        const char* stored;
        QTime start;
    } cases[] = {{"19:00", QTime(19, 0)}, {"7:5", QTime(7, 5)}, {"x:30", QTime(19, 30)}, {"99:99", QTime(19, 0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        controller()->dailyReportTime = c.stored;
        controller()->notify();
        ASSERT_TRUE(waitUntil([&] { return screen->reportTimeSubtitle()->text() == c.stored; }));
        screen->pickDailyReportTime();
        auto* picker = openDialog<ReportTimeDialog>("ReportTimeDialog");
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->timeEdit()->time(), c.start);
        EXPECT_EQ(picker->timeEdit()->displayFormat(), "HH:mm");
        picker->reject();
        pumpFor(5);
        EXPECT_EQ(controller()->dailyReportTime, c.stored); // cancel changes nothing
    }
    screen->pickDailyReportTime();
    auto* picker = openDialog<ReportTimeDialog>("ReportTimeDialog");
    ASSERT_NE(picker, nullptr);
    picker->timeEdit()->setTime(QTime(7, 5));
    QTest::mouseClick(picker->saveButton(), Qt::LeftButton);
    // Saving writes two digits for each part, unlike the 7:5 above, which was kept as stored.
    EXPECT_EQ(controller()->dailyReportTime, "07:05");
    EXPECT_EQ(Preferences().getString("daily_report_time"), std::optional<QString>("07:05"));
    ASSERT_TRUE(waitUntil([&] { return account().value("dailyReportTime") == "07:05"; }));
    ASSERT_TRUE(waitUntil([&] { return screen->reportTimeSubtitle()->text() == "07:05"; }));
}

TEST_F(CompanySettingsTest, TheCompanyNameIsTrimmedStoredAndReadBack)
{
    SettingsScreen* screen = openAs("admin");
    auto stored = [&] { return serverStore(harness).get("users/" + profile.uid, cloud::Actor::server()); };
    // Taken before the first dialog opens; the first case must leave it as it is, which shows that
    // not even the same name was written again.
    const auto before = stored().updateTime;

    const struct {
        QString typed;
        QString expected; // the stored name afterwards
        bool closes;
        const char* message; // key of the message shown, or null
    } cases[] = {
        {"Demir", "Demir", true, nullptr},                // unchanged: no write
        {"   ", "Demir", false, "settings_company_hint"}, // refused, stays open
        {"  Yeni Ad  ", "Yeni Ad", true, "success_add"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO", true, "success_add"}, // 20 pasted -> 15
    };
    // The cases build on each other: each dialog opens with the name the case before left, so the
    // refused blank one still expects Demir.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Each case's message is its own: the bar of the case before is gone.
        if (MessageBarHost* host = MessageBarHost::of(navigator->window()); host && host->current())
            host->hideCurrent();
        click(screen->row("company"));
        // A QPointer, since the dialog may be deleted once it has closed; the wait below accepts
        // gone or hidden.
        QPointer<CompanyNameDialog> dialog = openDialog<CompanyNameDialog>("CompanyNameDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->field()->text(), session.companyName());
        dialog->field()->selectAll();
        QTest::keyClicks(dialog->field(), c.typed);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        if (c.closes) {
            ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
        } else {
            EXPECT_TRUE(dialog->isVisible());
            // The refusal shows on the dialog's own bar host, since the dialog stays open; the
            // success messages appear in the navigator's window.
            MessageBarHost* host = MessageBarHost::of(dialog);
            ASSERT_TRUE(host && host->current());
            EXPECT_EQ(host->current()->text(), translate(c.message));
            EXPECT_EQ(host->current()->background(), StatusColors::warning());
            dialog->reject();
        }
        // The store answers before the session takes the name and the bar shows.
        ASSERT_TRUE(waitUntil([&] { return stored().data.value("companyName").toString() == c.expected; }));
        ASSERT_TRUE(waitUntil([&] { return session.companyName() == c.expected; }));
        if (c.message && c.closes) ASSERT_TRUE(waitUntil([&] { return currentMessage() == translate(c.message); }));
        ASSERT_TRUE(waitUntil([&] { return screen->companySubtitle()->text() == c.expected; }));
        if (&c == &cases[0]) EXPECT_EQ(stored().updateTime, before); // nothing written
        pumpFor(5);
    }
    // Sixteen characters cannot be typed.
    click(screen->row("company"));
    QPointer<CompanyNameDialog> dialog = openDialog<CompanyNameDialog>("CompanyNameDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->field()->clear();
    QTest::keyClicks(dialog->field(), "1234567890123456");
    EXPECT_EQ(dialog->field()->text(), "123456789012345");
    dialog->reject();
    pumpFor(5);

    // The cloud refuses the write: red, and the old name stays. (Removing the
    // account's document instead would end the session under the test.)
    const QString uid = profile.uid;
    // The predicate picks out just the update of this account's document, so the test decides how
    // that write ends while other calls do not match.
    GatedMessenger gate(
        *AppContext::instance().messenger, [uid](const QString& channel, const QString& method, const QVariantMap& a) {
            return channel == cloud_database_protocol::kChannel && method == cloud_database_protocol::kDocumentUpdate
                   && a.value(cloud_database_protocol::kPath).toString() == "users/" + uid;
        });
    BinaryMessenger* real = AppContext::instance().messenger;
    AppContext::instance().messenger = &gate;
    click(screen->row("company"));
    dialog = openDialog<CompanyNameDialog>("CompanyNameDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->field()->setText("Baska");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    const bool held = waitUntil([&] { return gate.held() == 1; });
    // Put back before held is asserted: a failing ASSERT returns from the test and would leave the
    // global pointer on the destroyed gate.
    AppContext::instance().messenger = real;
    ASSERT_TRUE(held);
    gate.fail("unavailable", "the cloud cannot be reached");
    ASSERT_TRUE(waitUntil([&] { return currentMessage().startsWith(translate("err_unknown") + ": "); }));
    EXPECT_EQ(MessageBarHost::of(navigator->window())->current()->background(), StatusColors::error());
    // Still the name from the last accepted case: a refused write must not reach the session.
    EXPECT_EQ(session.companyName(), "ABCDEFGHIJKLMNO");
}

TEST_F(CompanySettingsTest, FailedScansShowTheirCountListAndClear)
{
    SettingsScreen* screen = openAs("staff", "personel@firma.test");
    OfflineTransactionQueue* queue = controller()->offlineQueue;
    // The queue may get its owner some time after the sign-in, so nothing is put in before that.
    ASSERT_TRUE(waitUntil([&] { return queue->owner().has_value(); }));
    for (const char* code : {"A-1", "B-2", "C-3"}) {
        QueuedTransaction scan;
        scan.barkod = code;
        scan.urunAdi = QString("Ürün ") + code;
        scan.aktifEvrak = "DOC-9";
        scan.companyId = profile.companyId;
        scan.userEmail = profile.email.toLower();
        ASSERT_TRUE(run(queue->enqueue(scan)).ok());
    }
    // Three passes that cannot post move every scan to the failed store.
    const ReplayAction failing = [](QueuedTransaction) -> QCoro::Task<ReplayOutcome> {
        co_return ReplayOutcome::Failed;
    };
    for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(run(queue->processQueue(failing)).ok());
    controller()->notify();
    ASSERT_TRUE(waitUntil([&] { return screen->rowShown("failed"); }));
    EXPECT_EQ(screen->failedBadge()->text(), "3");

    auto* failedTile = screen->row("failed")->findChild<QFrame*>("SettingsTile");
    click(failedTile);
    FailedTransactionsScreen* page = nullptr;
    // The cast gives null for a page of another type, so the wait both looks for the screen and
    // stores it in page.
    ASSERT_TRUE(waitUntil([&] { return (page = qobject_cast<FailedTransactionsScreen*>(navigator->topPage())); }));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    QStringList codes;
    for (const QJsonObject& e : page->entries()) codes << e.value("barkod").toString();
    // Latest first: the scans were queued as A-1, B-2, C-3 and are listed the other way round.
    EXPECT_EQ(codes, QStringList({"C-3", "B-2", "A-1"}));
    EXPECT_EQ(page->rows().size(), 3);
    EXPECT_TRUE(page->clearButton()->isVisible());

    // Cancel keeps the list.
    page->confirmClearFailedTransactions();
    auto* confirm = openDialog<ConfirmDialog>("ConfirmClearFailed");
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm->cancelButton(), Qt::LeftButton);
    // Time for a clear started by mistake to show up before the counts are compared.
    pumpFor(50);
    EXPECT_EQ(page->entries().size(), 3);
    EXPECT_EQ(queue->failedCount(), 3);

    page->confirmClearFailedTransactions();
    confirm = openDialog<ConfirmDialog>("ConfirmClearFailed");
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->showsEmptyView(); }));
    EXPECT_FALSE(page->clearButton()->isVisible());
    EXPECT_EQ(queue->failedCount(), 0);
    EXPECT_EQ(currentMessage(), translate("failed_transactions_cleared"));

    // Back on the settings, the row is gone.
    QTest::mouseClick(page->pageBar()->backButton(), Qt::LeftButton);
    navigator->finishTransition();
    ASSERT_TRUE(waitUntil([&] { return !screen->rowShown("failed"); }));
}

TEST_F(CompanySettingsTest, HelpOpensForTheRoleAndLanguageToggles)
{
    SettingsScreen* screen = openAs("admin");
    click(screen->row("help")->findChild<QFrame*>("SettingsTile"));
    HelpScreen* help = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (help = qobject_cast<HelpScreen*>(navigator->topPage())); }));
    EXPECT_EQ(help->sectionToggles().size(), 5);
    navigator->pop();
    navigator->finishTransition();

    // The language row switches to the other language, and the rows follow.
    const QString before = currentLanguage();
    // Works from either starting language, and the second click at the end returns to the one the
    // test began with.
    const QString other = before == "tr" ? "en" : "tr";
    click(screen->row("language"));
    ASSERT_TRUE(waitUntil([&] { return currentLanguage() == other; }));
    ASSERT_TRUE(waitUntil([&] { return screen->languageSubtitle()->text() == other.toUpper(); }));
    click(screen->row("language"));
    ASSERT_TRUE(waitUntil([&] { return screen->languageSubtitle()->text() == before.toUpper(); }));
}

} // namespace
