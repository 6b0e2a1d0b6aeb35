/*
 * Opens the main window against a local test cloud and checks what a member sees and what happens
 * behind it: tabs and badge by role, the wide and narrow layouts, the notification bell, the
 * offline strip, the busy layer and the camera. A test first signs a member up and puts the
 * profile into the shared session, then opens a shell on that session; the shell makes the
 * controller, and both follow the session, the cloud and the connection. Changes are made from
 * outside, through server writes, a hand-set connection or clicks, and arrive through the event
 * loop, so most checks wait before they compare. The camera tests build on the same fixture with a
 * shell already open, and swap the scanner for a counting one where starts and stops matter.
 */
#include <QElapsedTimer>
#include <QLabel>
#include <QMap>
#include <QRegularExpression>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include "app/catalogue/documents/home_screen.h"
#include "app/core/preferences.h"
#include "app/core/status_colors.h"
#include "app/core/translations.h"
#include "app/frame/notifications/notification_bell.h"
#include "app/frame/notifications/notifications_dialog.h"
#include "app/frame/shell/main_shell.h"
#include "app/frame/shell/offline_banner.h"
#include "app/frame/shell/shell_bars.h"
#include "app/frame/shell/shell_side_bar.h"
#include "app/frame/shell/tab_placeholder_page.h"
#include "app/session/session_model.h"
#include "app/widgets/app_theme.h"
#include "app/widgets/busy_overlay.h"
#include "app/widgets/message_bar.h"
#include "cloud/document_store.h"
#include "engine/asset_bundle.h"
#include "engine/plugin_registrar.h"
#include "plugins/connectivity_plugin.h"
#include "scanning/qt_camera_scanner.h"
#include "session/inventory_controller.h"
#include "support/captured_log.h"
#include "support/company_fixture.h"
#include "support/counting_scanner.h"
#include "support/manual_connectivity_source.h"
#include "support/zint_image.h"

using namespace testing_support;

namespace {

QStringList labelsOf(const QList<TabButton*>& items)
{
    QStringList out;
    for (TabButton* item : items) out << item->label();
    return out;
}

// A signed-in member on a fresh local cloud with the Turkish texts loaded,
// a connectivity plug-in whose connection the test sets, and shells whose
// page builds are counted.
class ShellTest : public ::testing::Test {
protected:
    // The device folder is named first, so that the texts and the default app are set up with it
    // already in place.
    void SetUp() override
    {
        qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
        ASSERT_TRUE(run(loadTranslations(&assets)).ok());
        ASSERT_TRUE(harness.initializeDefaultApp().ok);
        auto owned = std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("ethernet")});
        // The raw pointer is taken before the source is moved into the plug-in; afterwards it is
        // the test's one way to change the connection.
        connection = owned.get();
        registerConnectivityPluginWithSource(&connectivity, std::move(owned));
    }
    // The shell has to go while the session, cloud and plug-in it works with still exist. It must
    // also go before the build counter, which is declared after it and would otherwise be
    // destroyed first, although the page builder writes to it.
    void TearDown() override { shell.reset(); }

    // The session gets the profile directly, without the splash or a sign-in screen. Anything that
    // needs the member's uid, such as addNotification, has to come after this call.
    void signIn(const QString& role, const QString& email = "uye@firma.test")
    {
        profile = signUpMember(harness, email, role);
        session.setProfile(profile);
        session.setCompanyName("Demir Ticaret A.Ş.");
    }
    // Replaces the current shell. Pages built inside the constructor run before the pointer is
    // assigned, so a test that opens several shells resets the old one first; otherwise the
    // controller check below would compare against the previous shell.
    MainShell* open(int width)
    {
        shell = std::make_unique<MainShell>(&session, [this](ShellTab tab, const ShellPageContext& context) {
            ++builds[tab];
            // While the shell is still being constructed the pointer is null and the check
            // compares the controller with itself. For pages built later it requires the shell's
            // own controller.
            EXPECT_EQ(context.controller, shell ? shell->controller() : context.controller);
            return buildShellPage(tab, context);
        });
        shell->resize(width, 700);
        shell->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
        return shell.get();
    }
    // The events are processed at once so that the layout has reacted to the new width before the
    // caller checks it.
    void resizeTo(int width)
    {
        shell->resize(width, 700);
        QCoreApplication::processEvents();
    }
    // Gives the same empty string for a window without a message host and for a host that shows
    // nothing, so comparing with QString() means "no message visible".
    QString currentMessage() const
    {
        MessageBarHost* host = MessageBarHost::of(shell->window());
        return host && host->current() ? host->current()->text() : QString();
    }
    // Written as the server, not as the member, and addressed to the profile's uid. The bell
    // counts it unless read is true.
    void addNotification(const QString& id, const QString& title, bool read = false)
    {
        serverSet(harness, "notifications/" + id,
                  {{"toUid", profile.uid},
                   {"type", "low_stock"},
                   {"title", title},
                   {"message", "stok azaldı"},
                   {"fromEmail", "Sistem"},
                   {"isRead", read},
                   {"createdAt", "2026-12-17T09:00:00.000"}});
    }

    // Declared before the plug-in registrar, whose initializer already asks the harness for its
    // messengers.
    CloudHarness harness;
    // The source folder comes from the environment; with the variable unset the path would be just
    // "/assets" and the texts would not be found there.
    AssetBundle assets{qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/assets"};
    PluginRegistrar connectivity{"connectivity", &harness.messengers().hostEnd(), nullptr, nullptr};
    // Not owned: the source belongs to the plug-in after SetUp.
    ManualConnectivitySource* connection = nullptr;
    SessionModel session;
    UserRecord profile;
    std::unique_ptr<MainShell> shell;
    // Builds per tab, added up over the shells a test opens. A tab never built has no entry, so
    // the map's size is the number of different tabs built so far.
    QMap<ShellTab, int> builds;
};

// Several spellings of the owner role must lead to the same tabs and badge, regardless of case,
// hyphen or underscore, and "personel" must behave like "staff".
TEST_F(ShellTest, TabsAndBadgeByRole)
{
    // Expected order matters, since tabs are addressed by position elsewhere: "İşlem" is index 1
    // for a member but index 2 for an administrator, who has "Envanter" before it.
    const QStringList member{"Panel", "İşlem", "Tanımlar", "Ayarlar"};
    const QStringList admin{"Panel", "Envanter", "İşlem", "Tanımlar", "Ayarlar", "Personel"};
    const QStringList owner{"Dashboard", "Şirketler", "Sistem", "Ayarlar"};
    const struct {
        const char* role;
        QStringList labels;
        const char* badge;
        QColor color;
    } cases[] = {
        {"admin", admin, "Yönetici", QColor(0xF4, 0x43, 0x36)},
        {"staff", member, "Personel", QColor(0x21, 0x96, 0xF3)},
        {"personel", member, "Personel", QColor(0x21, 0x96, 0xF3)},
        {"superadmin", owner, "Süper Admin", QColor(0x67, 0x3A, 0xB7)},
        {"super_admin", owner, "Süper Admin", QColor(0x67, 0x3A, 0xB7)},
        {"super", owner, "Süper Admin", QColor(0x67, 0x3A, 0xB7)},
        {"Super-Admin", owner, "Süper Admin", QColor(0x67, 0x3A, 0xB7)},
        {"SUPER", owner, "Süper Admin", QColor(0x67, 0x3A, 0xB7)},
    };
    // Gives each case its own address, rol0 to rol7, because each one signs up a new account on
    // the same cloud.
    int n = 0;
    for (const auto& c : cases) {
        signIn(c.role, QStringLiteral("rol%1@firma.test").arg(n++));
        open(1000);
        EXPECT_EQ(labelsOf(shell->sideBar()->destinations()), c.labels) << c.role;
        EXPECT_EQ(labelsOf(shell->bottomBar()->items()), c.labels) << c.role;
        EXPECT_EQ(shell->sideBar()->roleBadgeText(), c.badge) << c.role;
        EXPECT_EQ(shell->sideBar()->roleBadgeColor(), c.color) << c.role;
        EXPECT_EQ(shell->sideBar()->companyName(), "Demir Ticaret A.Ş.");
        if (c.labels == owner) {
            // The owner's first tab is its dashboard.
            EXPECT_EQ(shell->pageAt(0)->objectName(), "PlatformOwnerDashboard") << c.role;
        } else if (c.labels.first() == "Panel") {
            // The panel is the document history.
            EXPECT_TRUE(qobject_cast<HomeScreen*>(shell->pageAt(0))) << c.role;
        } else {
            auto* first = qobject_cast<TabPlaceholderPage*>(shell->pageAt(0));
            ASSERT_TRUE(first) << c.role;
            EXPECT_EQ(first->title(), c.labels.first());
        }
        // Clears the pointer so that the next open() constructs its shell with no old one in
        // place.
        shell.reset();
    }
}

// Follows one administrator's shell across the layout limit, 1000, 599, 600 and 400 px, and uses
// the build counter and page pointers to show that a page survives the change instead of being
// made again.
TEST_F(ShellTest, WidePagesAreBuiltOnFirstVisitAndKeptAcrossTheLine)
{
    signIn("admin");
    open(1000);
    EXPECT_TRUE(shell->isWideLayout());
    EXPECT_TRUE(shell->sideBar()->isVisible());
    EXPECT_FALSE(shell->appBar()->isVisible());
    EXPECT_FALSE(shell->bottomBar()->isVisible());
    EXPECT_EQ(builds.value(ShellTab::Panel), 1);
    EXPECT_EQ(builds.size(), 1); // no other page was built
    // A page not visited yet is reported as null, which is how the test tells "not built" from
    // "built but hidden".
    EXPECT_EQ(shell->pageAt(2), nullptr);

    QTest::mouseClick(shell->sideBar()->destinations()[2], Qt::LeftButton);
    EXPECT_EQ(shell->selectedIndex(), 2);
    // The controller keeps its own copy of the index, and the two must agree after a click.
    EXPECT_EQ(shell->controller()->selectedTabIndex, 2);
    EXPECT_EQ(builds.value(ShellTab::Process), 1);
    // Kept to compare by address later: a rebuilt page would be a different widget even if it
    // looked the same.
    QWidget* process = shell->pageAt(2);

    // 599 px: app bar and bottom bar, every page of the role built.
    resizeTo(599);
    EXPECT_FALSE(shell->isWideLayout());
    EXPECT_FALSE(shell->sideBar()->isVisible());
    EXPECT_TRUE(shell->appBar()->isVisible());
    EXPECT_TRUE(shell->bottomBar()->isVisible());
    EXPECT_EQ(shell->appBar()->title(), "Demir Ticaret A.Ş.");
    // A count of 1 covers both kinds of page: Panel and Process were built in the wide layout and
    // reused, the other four were built by the switch to narrow.
    for (ShellTab tab : shell->tabs()) EXPECT_EQ(builds.value(tab), 1) << int(tab);
    EXPECT_EQ(shell->pageAt(2), process);
    EXPECT_EQ(shell->selectedIndex(), 2);

    // 600 px is wide again; nothing is built twice.
    resizeTo(600);
    EXPECT_TRUE(shell->isWideLayout());
    EXPECT_TRUE(shell->sideBar()->isVisible());
    EXPECT_FALSE(shell->bottomBar()->isVisible());
    for (ShellTab tab : shell->tabs()) EXPECT_EQ(builds.value(tab), 1) << int(tab);
    EXPECT_EQ(shell->pageAt(2), process);

    // The bottom bar switches tabs too.
    resizeTo(400);
    // Index 5 is the last of the administrator's six tabs, so this also covers the far end of the
    // bar.
    QTest::mouseClick(shell->bottomBar()->items()[5], Qt::LeftButton);
    EXPECT_EQ(shell->selectedIndex(), 5);
    EXPECT_TRUE(shell->bottomBar()->items()[5]->isSelectedTab());
}

// Opening narrow from the start must build the four staff pages without any click, unlike the wide
// layout, which starts with one.
TEST_F(ShellTest, NarrowShellBuildsEveryPageAtOnce)
{
    signIn("staff");
    open(480);
    EXPECT_EQ(builds.size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_NE(shell->pageAt(i), nullptr);
    EXPECT_TRUE(shell->appBar()->isVisible());
}

// Sets the controller up as if scanning were running, then switches tabs: selecting the process
// tab leaves the scanner alone, and selecting another stops it once and clears both the active and
// the torch flag.
TEST_F(ShellTest, LeavingTheProcessTabStopsTheCamera)
{
    const struct {
        const char* role;
        int processTab;
        int otherTab;
    } cases[] = {{"admin", 2, 4}, {"staff", 1, 3}};
    int n = 0;
    for (const auto& c : cases) {
        signIn(c.role, QStringLiteral("kamera%1@firma.test").arg(n++));
        open(1000);
        InventoryController* controller = shell->controller();
        int stops = 0;
        // The scanner counts into a variable local to this loop pass. The shell, and with it the
        // controller holding the scanner, is therefore reset before the pass ends.
        controller->scannerController = std::make_unique<CountingScanner>(&stops);
        controller->scannerActive = true;
        controller->torchOn = true;

        shell->selectTab(c.processTab); // the process tab itself: the camera runs on
        EXPECT_EQ(stops, 0) << c.role;
        EXPECT_TRUE(controller->scannerActive) << c.role;

        shell->selectTab(c.otherTab);
        EXPECT_EQ(stops, 1) << c.role;
        EXPECT_FALSE(controller->scannerActive) << c.role;
        EXPECT_FALSE(controller->torchOn) << c.role;
        EXPECT_EQ(shell->selectedIndex(), c.otherTab) << c.role;
        shell.reset();
    }
}

// The bell's number comes from a listener on the member's notifications. It counts unread ones, is
// capped by the listener and not by the badge, and is shared by the bells of both layouts.
TEST_F(ShellTest, BellFollowsUnreadNotificationsInFull)
{
    signIn("admin");
    addNotification("a1", "Düşük stok");
    addNotification("a0", "Eski", true); // read: not counted
    open(1000);
    NotificationBell* bell = shell->sideBar()->bell();
    ASSERT_TRUE(waitUntil([&] { return bell->count() == 1; }));
    EXPECT_EQ(bell->badgeText(), "1");
    EXPECT_EQ(bell->toolTip(), "Bildirimler");
    // The notification existed before the shell opened, yet it is announced: the count starts at
    // 0, so its first arrival counts as growth. The text is the title, a colon and the message.
    EXPECT_EQ(currentMessage(), "🔔 Düşük stok: stok azaldı");

    // Up to the listener's limit of 100, shown in full.
    QList<cloud::Write> writes;
    // Ids run from n000 to n119, padded to three digits. With a1 that makes 121 unread
    // notifications, more than the listener delivers, so the count must settle at 100.
    for (int i = 0; i < 120; ++i)
        writes.append(
            {cloud::WriteKind::Set,
             QStringLiteral("notifications/n%1").arg(i, 3, 10, QChar('0')),
             {{"toUid", profile.uid}, {"type", "low_stock"}, {"title", "t"}, {"message", "m"}, {"isRead", false}},
             false});
    serverStore(harness).commit(writes, cloud::Actor::server());
    ASSERT_TRUE(waitUntil([&] { return bell->count() == 100; }));
    EXPECT_EQ(bell->badgeText(), "100");
    EXPECT_EQ(shell->controller()->unreadNotificationCount, 100);

    // The narrow layout's bell shows the same count.
    resizeTo(500);
    // This is a different bell widget from the side bar's, so the count has to reach it as well; a
    // non-empty badge rectangle shows that the number has room to be drawn.
    EXPECT_EQ(shell->appBar()->bell()->badgeText(), "100");
    EXPECT_FALSE(shell->appBar()->bell()->badgeRect().isNull());
}

// A message appears when the unread count rises and not when it falls, and a rise by several
// notifications still gives a single message.
TEST_F(ShellTest, UnreadCountAnnouncesOnlyGrowth)
{
    signIn("staff");
    open(1000);
    InventoryController* controller = shell->controller();
    QStringList shown;
    // Takes the shell's place as receiver, so the texts land in a list instead of the message bar
    // and their colour and duration can be checked.
    controller->onMessage = [&](const QString& text, std::optional<QColor> color, int ms) {
        EXPECT_EQ(color, StatusColors::notification());
        EXPECT_EQ(ms, 6000);
        shown << text;
    };
    // Builds a write without committing it, so that several notifications can go into one commit
    // and reach the listener as one change.
    auto unread = [&](const QString& id, const QString& title) {
        return cloud::Write{cloud::WriteKind::Set,
                            "notifications/" + id,
                            {{"toUid", profile.uid}, {"title", title}, {"message", "m"}, {"isRead", false}},
                            false};
    };
    // 0 -> 3: one message, from the first by id; 3 -> 2: none; 2 -> 4: one.
    serverStore(harness).commit({unread("b", "B"), unread("a", "A"), unread("c", "C")}, cloud::Actor::server());
    ASSERT_TRUE(waitUntil([&] { return controller->unreadNotificationCount == 3; }));
    serverSet(harness, "notifications/b", {{"isRead", true}}, true);
    // The drop is awaited before the next commit, so that it is seen on its own and not merged
    // with the rise that follows.
    ASSERT_TRUE(waitUntil([&] { return controller->unreadNotificationCount == 2; }));
    serverStore(harness).commit({unread("d", "D"), unread("e", "E")}, cloud::Actor::server());
    ASSERT_TRUE(waitUntil([&] { return controller->unreadNotificationCount == 4; }));
    // Leaves time for a surplus message to arrive; without it the list could be compared too early
    // and still look right.
    pumpFor(30);
    // The second rise names A again, although D and E are the new ones: the text comes from the
    // first unread by id, and of a, c, d and e that is still a.
    EXPECT_EQ(shown, (QStringList{"🔔 A: m", "🔔 A: m"}));
    EXPECT_EQ(shell->sideBar()->bell()->badgeText(), "4");
}

TEST_F(ShellTest, BellOpensTheNotificationsOfTheAccount)
{
    signIn("admin");
    addNotification("a", "Düşük stok");
    open(1000);
    ASSERT_TRUE(waitUntil([&] { return shell->sideBar()->bell()->count() == 1; }));
    QTest::mouseClick(shell->sideBar()->bell(), Qt::LeftButton);
    NotificationsDialog* dialog = nullptr;
    // The search runs again on each try and stores its result, so the pointer is set as soon as
    // the dialog has become a child of the shell. The rows load later and need a wait of their
    // own.
    ASSERT_TRUE(waitUntil([&] { return (dialog = shell->findChild<NotificationsDialog*>()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return dialog->rowIds() == QStringList{"a"}; }));
    EXPECT_NE(dialog->markAllButton(), nullptr); // something is unread
    dialog->close();
}

// The strip stays in the layout while online, with height 0 and its text already set, and changes
// state through its height: 0 to 28 and back.
TEST_F(ShellTest, OfflineStripFollowsTheConnection)
{
    signIn("admin");
    open(1000);
    OfflineBanner* strip = shell->offlineBanner();
    EXPECT_FALSE(strip->isOffline());
    EXPECT_EQ(strip->height(), 0);
    EXPECT_EQ(strip->text(), "Çevrimdışı: okutmalar bu cihaza kaydediliyor");

    connection->set({"none"});
    // The state is awaited before the height, because the strip opens by a 300 ms animation and
    // would not yet have its full height here.
    ASSERT_TRUE(waitUntil([&] { return strip->isOffline(); }));
    EXPECT_EQ(strip->animation()->duration(), 300);
    EXPECT_EQ(strip->animation()->easingCurve(), OfflineBanner::curve());
    ASSERT_TRUE(waitUntil([&] { return strip->height() == 28; }));
    EXPECT_EQ(currentMessage(), "Çevrimdışı: okutmalar bu cihaza kaydediliyor");

    connection->set({"wifi"});
    ASSERT_TRUE(waitUntil([&] { return strip->height() == 0; }));
    EXPECT_FALSE(strip->isOffline());
}

TEST_F(ShellTest, ProgressOnlyUntilAProfileArrives)
{
    // The returned profile is deliberately not put into the session, which leaves the account
    // signed in but without a role to choose tabs by.
    signUpMember(harness, "bekleyen@firma.test", "admin");
    open(1000); // signed in, but no profile in the session yet
    EXPECT_TRUE(shell->showsProgressOnly());
    EXPECT_TRUE(builds.isEmpty());

    UserRecord later;
    later.uid = "someone";
    later.role = "staff";
    // No waiting follows: the shell must react within setProfile itself. The uid is not that of
    // the signed-in account, so the tabs depend on the session's profile alone.
    session.setProfile(later);
    EXPECT_FALSE(shell->showsProgressOnly());
    EXPECT_EQ(shell->tabs().size(), 4);
}

// Index 5 exists among the administrator's six tabs but not among the four of staff. The selection
// returns to 0 and is not clamped to the last valid index, 3, and the controller's copy has to
// follow.
TEST_F(ShellTest, RoleChangeBeyondTheTabSetShowsTheFirstTab)
{
    signIn("admin");
    open(1000);
    shell->selectTab(5);
    UserRecord demoted = profile;
    demoted.role = "staff";
    session.setProfile(demoted);
    EXPECT_EQ(shell->tabs().size(), 4);
    EXPECT_EQ(shell->selectedIndex(), 0);
    EXPECT_EQ(shell->controller()->selectedTabIndex, 0);
    EXPECT_EQ(labelsOf(shell->sideBar()->destinations()).first(), "Panel");
}

TEST_F(ShellTest, BusyLayerShowsTheControllersProgressText)
{
    signIn("admin");
    open(1000);
    InventoryController* controller = shell->controller();
    // These are plain fields; nothing reaches the overlay until notify() is called, which is why
    // the controller is notified again after busy is cleared.
    controller->busy = true;
    controller->busyText = "Dışa aktarılıyor...";
    controller->notify();
    controller->notify(); // several notifications, one rebuild
    ASSERT_TRUE(waitUntil([&] { return shell->busyOverlay()->isBusy(); }));
    EXPECT_EQ(shell->busyOverlay()->message(), "Dışa aktarılıyor...");
    controller->busy = false;
    controller->notify();
    EXPECT_TRUE(waitUntil([&] { return !shell->busyOverlay()->isBusy(); }));
}

// Covers the texts that are already on screen: tabs, role badge and offline strip have to change
// in the open shell, without making a new one.
TEST_F(ShellTest, LanguageChangeRelabelsTheTabs)
{
    signIn("admin");
    open(1000);
    shell->changeLanguage("en");
    ASSERT_TRUE(waitUntil([&] { return currentLanguage() == "en"; }));
    // The language is current before the labels are necessarily redrawn, so the labels get their
    // own wait.
    ASSERT_TRUE(waitUntil([&] { return labelsOf(shell->sideBar()->destinations()).first() == "Dashboard"; }));
    EXPECT_EQ(labelsOf(shell->sideBar()->destinations()),
              (QStringList{"Dashboard", "Inventory", "Process", "Definitions", "Settings", "Staff"}));
    EXPECT_EQ(shell->sideBar()->roleBadgeText(), "Manager");
    EXPECT_EQ(shell->offlineBanner()->text(), "Offline: scans are saved on this device");
    // The language is read through a free function and not held by the fixture, so it is set back
    // for the tests that follow.
    ASSERT_TRUE(run(setLanguage("tr")).ok());
}

TEST_F(ShellTest, ClosingTheShellDisposesTheController)
{
    signIn("admin");
    open(1000);
    // A QPointer becomes null when its object is destroyed, which lets the test see the deletion
    // without touching the freed controller.
    QPointer<InventoryController> controller = shell->controller();
    // Waits for the products so that the shell is closed after the controller has really started
    // its work, not before.
    ASSERT_TRUE(waitUntil([&] { return controller->productsLoaded(); }));
    shell.reset();
    EXPECT_TRUE(controller.isNull()); // owned by the shell
    connection->set({"none"});        // nobody listens any more
    // Gives the connection change time to be delivered; a listener left behind would run now, on a
    // controller that is gone.
    pumpFor(50);
}

// ---- camera scanner ------------------------------------------------------------

class CameraShellTest : public ShellTest {
protected:
    // The log is captured before the shell opens, so that lines written during opening are kept
    // too.
    void SetUp() override
    {
        ShellTest::SetUp();
        appLog =
            std::make_unique<testing_support::CapturedLog>("korvane.app", [this](const QString& line) { log << line; });
        signIn("admin");
        open(1000);
        controller = shell->controller();
    }
    // The shell closes first and the capture ends after it, so that lines written while closing
    // still go to the log list.
    void TearDown() override
    {
        ShellTest::TearDown();
        appLog.reset();
    }
    // Scanners the test counts instead of the device's camera.
    void useCountingScanners()
    {
        // The controller gets the owning pointer and the test keeps a raw one. A raw pointer may
        // be used only while the controller still holds that scanner; after a replacement the
        // earlier entries must not be dereferenced.
        controller->cameraHelper.create = [this](bool qr) {
            auto made = std::make_shared<CountingScanner>(&stops, scannerBarcodeFormats(qr));
            scanners.push_back(made.get());
            return made;
        };
        // Returns at once, so pauses the helper asks for between its steps take no real time in
        // the tests.
        controller->cameraHelper.wait = [](int) -> QCoro::Task<void> { co_return; };
    }

    InventoryController* controller = nullptr;
    std::vector<CountingScanner*> scanners;
    // Shared by the scanners made in one test, so it adds up across replacements.
    int stops = 0;
    std::unique_ptr<testing_support::CapturedLog> appLog;
    QStringList log;
};

TEST_F(CameraShellTest, TheQrSwitchStoresTheSettingAndMakesTheScannerAgain)
{
    useCountingScanners();
    ASSERT_TRUE(run(shell->applyQrSupportSetting(true)).ok());
    EXPECT_TRUE(controller->qrSupport);
    EXPECT_EQ(Preferences().getBool("qr_kod_destegi"), std::optional<bool>(true));
    ASSERT_EQ(scanners.size(), 1u);
    EXPECT_EQ(controller->scannerController.get(), scanners[0]);
    // QR support adds its format at the end of the list, so the last entry tells whether it is on.
    EXPECT_EQ(scanners[0]->formats().last(), BarcodeFormat::QrCode);
    EXPECT_EQ(scanners[0]->starts, 0); // not running: made, not started

    // While the scanner runs, the new one is started in its place.
    controller->scannerActive = true;
    ASSERT_TRUE(run(shell->applyQrSupportSetting(false)).ok());
    ASSERT_EQ(scanners.size(), 2u);
    EXPECT_EQ(stops, 1); // the old one
    EXPECT_EQ(scanners[1]->formats(), scannerBarcodeFormats(false));
    EXPECT_EQ(scanners[1]->starts, 1);
    EXPECT_TRUE(controller->scannerActive);
    EXPECT_EQ(Preferences().getBool("qr_kod_destegi"), std::optional<bool>(false));
}

// Plays the application states by hand. A pause stops the scanner but leaves it marked active, and
// that mark is what makes the return to the foreground start it again.
TEST_F(CameraShellTest, PausingStopsTheScannerAndResumingRestartsItAndTurnsTheTorchOff)
{
    useCountingScanners();
    controller->scannerController = controller->cameraHelper.recreateScannerController(false);
    CountingScanner* scanner = scanners.back();
    controller->scannerActive = true;
    controller->torchOn = true;

    shell->handleAppLifecycleChange(Qt::ApplicationInactive);
    EXPECT_EQ(stops, 1);
    shell->handleAppLifecycleChange(Qt::ApplicationSuspended);
    // Each pausing state stops the scanner, even when it comes straight after another one.
    EXPECT_EQ(stops, 2);

    QElapsedTimer sinceResume;
    sinceResume.start();
    shell->handleAppLifecycleChange(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return scanner->starts == 1; }));
    // The restart waits for a fixed delay after resuming; 20 ms of slack allow for a timer that
    // fires slightly early.
    EXPECT_GE(sinceResume.elapsed(), MainShell::kCameraResumeDelayMs - 20);
    ASSERT_TRUE(waitUntil([&] { return !controller->torchOn; }));
    // The torch is really switched on the scanner, once, and not merely cleared as a flag.
    EXPECT_EQ(scanner->torchSwitches, 1);
    EXPECT_EQ(currentMessage(), QString());

    // A restart that fails three times says so; the torch flag stays off.
    scanner->failStarts = 3;
    controller->torchOn = true;
    shell->handleAppLifecycleChange(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return currentMessage() == translate("err_unknown"); }));
    // Failed attempts count as starts: 1 from the first resume and 3 from this one.
    EXPECT_EQ(scanner->starts, 4);
    EXPECT_FALSE(controller->torchOn);

    // Not running: nothing stops or restarts.
    controller->scannerActive = false;
    const int startsBefore = scanner->starts;
    shell->handleAppLifecycleChange(Qt::ApplicationInactive);
    shell->handleAppLifecycleChange(Qt::ApplicationActive);
    // Waits 100 ms past the resume delay, when a wrongly planned restart would already have
    // happened.
    pumpFor(MainShell::kCameraResumeDelayMs + 100);
    EXPECT_EQ(scanner->starts, startsBefore);
    // Two stops came from the pauses; the other four match the four start attempts, 1 + 3.
    EXPECT_EQ(stops, 2 + 4);
}

// Keeps the real scanner and its real pauses, hence the longer limit of 15 seconds. Storing the
// setting must succeed even though the camera does not start.
TEST_F(CameraShellTest, TheDevicesCameraCannotStartHereAndThatIsOnlyLogged)
{
    controller->scannerActive = true; // as if a screen had switched it on
    ASSERT_TRUE(run(shell->applyQrSupportSetting(true), 15000).ok());
    EXPECT_NE(dynamic_cast<QtCameraScanner*>(controller->scannerController.get()), nullptr);
    // Either error code is accepted, as it depends on the machine, but there must be exactly one
    // such line, however many attempts were made. The whole log is printed if the check fails.
    ASSERT_EQ(log.filter(QRegularExpression("^Kamera başlatma hatası: \\[camera/(no-camera|camera-error)\\]")).size(),
              1)
        << log.join("\n").toStdString();
    EXPECT_EQ(currentMessage(), QString()); // nothing shown
}

// Feeds drawn QR images straight into the scanner, which was made but never started, and looks for
// the resulting lines in the cloud.
TEST_F(CameraShellTest, CameraDetectionsAreScansWithTheCameraFlag)
{
    ASSERT_TRUE(run(shell->applyQrSupportSetting(true)).ok());
    auto* camera = dynamic_cast<QtCameraScanner*>(controller->scannerController.get());
    ASSERT_NE(camera, nullptr);
    controller->processType = "type_count";
    controller->activeDocument = "SAYIM-KAMERA";
    controller->showStartForm = false;
    // Puts the last scan ten seconds back, so that the interval between scans cannot hold up the
    // first accepted code.
    controller->lastScanAt = InventoryController::Clock::now() - std::chrono::seconds(10);

    // Counts the stored lines with this barcode, asking as the server so that the result does not
    // depend on the member's rights.
    const auto linesOf = [&](const QString& code) {
        int n = 0;
        for (const cloud::Document& d : [&] {
                 cloud::Query q;
                 q.collection = "islemler";
                 return serverStore(harness).query(q, cloud::Actor::server());
             }())
            n += d.data.value("barkod").toString() == code;
        return n;
    };
    // Text a typed scan could not be is refused the same way.
    camera->handleFrame(zintImage(BARCODE_QRCODE, "ABC#1"));
    // The end of decoding is not the end of the scan, so the extra 300 ms give a line or a message
    // time to appear before their absence is checked.
    ASSERT_TRUE(waitUntil([&] { return !camera->isDecoding(); }));
    pumpFor(300);
    EXPECT_EQ(linesOf("ABC#1"), 0);
    EXPECT_EQ(currentMessage(), QString());

    camera->handleFrame(zintImage(BARCODE_QRCODE, "KAMERA-1"));
    ASSERT_TRUE(waitUntil([&] { return linesOf("KAMERA-1") == 1; }));
    // The camera's interval holds the next scan back (debounce, not 150 ms).
    controller->lastScanAt = InventoryController::Clock::now();
    camera->handleFrame(zintImage(BARCODE_QRCODE, "KAMERA-2"));
    ASSERT_TRUE(waitUntil([&] { return !camera->isDecoding(); }));
    pumpFor(300);
    EXPECT_EQ(linesOf("KAMERA-2"), 0);
}

} // namespace
