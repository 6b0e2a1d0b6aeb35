// The version check: comparison rules, the start-up check and the live watch
// against the real record in the local cloud, the update prompts and the
// refusal path of handlePermissionError.

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>

#include "cloud/document_store.h"
#include "core/cloud_errors.h"
#include "frame/shell/main_shell.h"
#include "frame/update/app_version.h"
#include "frame/update/new_version_screen.h"
#include "frame/update/update_actions.h"
#include "frame/update/update_available_dialog.h"
#include "frame/update/version_control.h"
#include "session/inventory_controller.h"
#include "session/user_record.h"
#include "support/frame_fixture.h"
#include "widgets/app_theme.h"
#include "widgets/navigator.h"
#include "widgets/routes.h"

using namespace frame_testing;

namespace {

TEST(VersionText, CleaningComparisonAndNumber)
{
    struct Clean {
        QString in, out;
    };
    // A suffix is cut from the first plus or minus sign on, and a leading v and spaces go too:
    // "v2.1.0-rc+3" gives "2.1.0". A word without digits leaves an empty text.
    for (const Clean& c : {Clean{"2.0.0+9", "2.0.0"}, Clean{"1.4.2-beta", "1.4.2"}, Clean{"v2.1.0-rc+3", "2.1.0"},
                           Clean{"release", ""}, Clean{"2.0.0-1+2", "2.0.0"}, Clean{" 3 . 1 ", "3.1"}})
        EXPECT_EQ(cleanVersionText(c.in), c.out) << c.in.toStdString();

    struct Older {
        QString current, other;
        bool older;
    };
    const Older table[] = {
        {"2.0.0", "2.0.1", true},
        {"2.0.1", "2.0.0", false},
        {"2.0", "2.0.0", false},
        {"2.0.0", "2.0", false},
        {"2.0.0.5", "2.0.0", false},
        {"2.0.0", "2.0.0.5", false},
        {"2.0.9", "2.0.10", true},
        {"2.0.10", "2.0.9", false},
        {"1.9.9", "2.0.0", true},
        {"2.1.0", "2.0.99", false},
        {"2.0.0+9", "2.0.0", false},
        {"2.0.0", "2.1.0-rc", true},
        {"", "", false},
        {"", "0.0.0", true},
        {"release", "1.0.0", true},
        {"2..0", "2.0.0", false},
        {"abc", "", false},
        {"2.0.0", "", false},
    };
    for (const Older& o : table)
        EXPECT_EQ(isVersionOlder(o.current, o.other), o.older)
            << o.current.toStdString() << " vs " << o.other.toStdString();

    struct Number {
        QString in;
        qint64 number;
    };
    // The number is the first part times 10000, plus the second times 100, plus the third: 1.2.3
    // gives 10000 + 200 + 3 = 10203. A fourth part is left out. A part too large for 64 bits
    // counts as 0, so that row keeps just 100 + 1 = 101. The last row's first part is the largest
    // qint64 divided by 10000, rounded down, and already gives 0.
    for (const Number& n : {Number{"2.0.0", 20000}, Number{"1.2.3+9", 10203}, Number{"1", 10000}, Number{"release", 0},
                            Number{"", 0}, Number{"2.0.0.7", 20000}, Number{"99999999999.1.1", 999999999990101},
                            Number{"99999999999999999999.1.1", 101}, Number{"922337203685477.0.0", 0}})
        EXPECT_EQ(versionNumber(n.in), n.number) << n.in.toStdString();
}

class VersionCheckTest : public FrameCloudTest {
protected:
    // Writes the one document that the start-up check, the live watch and the refusal path depend
    // on.
    void record(const QVariantMap& fields) { seed("app_config/version_control", fields); }
};

TEST_F(VersionCheckTest, TheStartUpCheckOffersTheUpdateTheRecordAsksFor)
{
    struct Case {
        const char* name;
        QVariantMap record; // empty: no record
        bool offered;
        bool required;
    };
    // The installed version is 2.0.0. The start-up check offers nothing unless that is older than
    // latest_version, whatever min_version says. Given a newer version, either the flag or a
    // minimum above the installed version makes the update compulsory: 2.0.0 is below 2.1, so the
    // fourth row is required though it has no flag. A field of the wrong type withdraws the offer
    // altogether, even where latest_version is newer.
    const Case cases[] = {
        {"no record", {}, false, false},
        {"latest newer, optional", {{"latest_version", "2.0.1"}, {"update_required", false}}, true, false},
        {"latest newer, compulsory", {{"latest_version", "2.1.0"}, {"update_required", true}}, true, true},
        {"below the minimum", {{"latest_version", "2.1.0"}, {"min_version", "2.1"}}, true, true},
        {"minimum above latest, not older than latest",
         {{"latest_version", "2.0.0"}, {"min_version", "2.1"}},
         false,
         false},
        {"same version", {{"latest_version", "2.0.0"}, {"update_required", true}}, false, false},
        {"fields absent", {{"update_message_tr", "x"}}, false, false},
        {"flag stored as text", {{"latest_version", "2.1.0"}, {"update_required", "true"}}, false, false},
        {"version stored as a number", {{"latest_version", 3}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each row so that a field of the row before cannot linger, and the row
        // without a record really finds none.
        store().remove("app_config/version_control", cloud::Actor::server());
        if (!c.record.isEmpty()) record(c.record);
        const auto info = *run(checkForUpdate()).value;
        ASSERT_EQ(info.has_value(), c.offered);
        if (info) {
            EXPECT_EQ(info->updateRequired, c.required);
            EXPECT_EQ(info->currentVersion, "2.0.0");
        }
    }

    record({{"latest_version", "2.1.0-rc"},
            {"update_message_tr", "Yeni sürüm"},
            {"update_message_en", "New version"},
            {"download_url", "https://example.com/k.exe"}});
    const auto info = *run(checkForUpdate()).value;
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->latestVersion, "2.1.0-rc"); // shown as stored
    EXPECT_EQ(info->messageTr, "Yeni sürüm");
    EXPECT_EQ(info->messageEn, "New version");
    EXPECT_EQ(info->downloadUrl, "https://example.com/k.exe");
    EXPECT_FALSE(info->updateRequired);
}

TEST_F(VersionCheckTest, TheLiveWatchGivesAnItemOnlyForACompulsoryUpdate)
{
    QList<std::optional<UpdateInfo>> items;
    QStringList errors;
    record({{"latest_version", "2.0.1"}}); // optional: no item
    ListenerRegistration watch = VersionCheckStream([&](const std::optional<UpdateInfo>& i) { items << i; },
                                                    [&](const QString& e) { errors << e; });
    // Each write waits for the answer to the one before, so the indices of items match the order
    // of the records.
    ASSERT_TRUE(waitUntil([&] { return items.size() == 1; }));
    EXPECT_FALSE(items[0].has_value());

    record({{"latest_version", "2.0.0"}, {"min_version", "2.1"}}); // below the minimum, though not older than latest
    ASSERT_TRUE(waitUntil([&] { return items.size() == 2; }));
    ASSERT_TRUE(items[1].has_value());
    // The start-up check offers nothing for this same record; here the watch lets the minimum
    // decide.
    EXPECT_TRUE(items[1]->updateRequired);
    // Neither message field was written, so both languages fall back to built-in texts.
    EXPECT_EQ(items[1]->messageTr, "Güncelleme gerekli.");
    EXPECT_EQ(items[1]->messageEn, "Update required.");

    record({{"latest_version", "2.1.0"}, {"update_required", "yes"}}); // unreadable: the error handler
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(items.size(), 2);

    record({{"latest_version", "2.1.0"}, {"update_required", true}, {"update_message_en", "Please update"}});
    ASSERT_TRUE(waitUntil([&] { return items.size() == 3; })); // still listening after the error
    ASSERT_TRUE(items[2].has_value());
    EXPECT_EQ(items[2]->messageEn, "Please update");
}

TEST_F(VersionCheckTest, TheShellsWatchOpensAgainAfterAListenerError)
{
    // The record stays out of reach for a while: the listener ends with an
    // error, and the watch must come back by itself once it is readable.
    cloud::DocumentStore& store = cloud().store();
    std::atomic<bool> refuse{true};
    store.setAccessCheck([&refuse](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
        // Only the version record's collection is refused; other requests still go by the cloud's
        // own rules.
        if (refuse && r.collection == "app_config") return false;
        return cloud::isAllowed(r, lookup);
    });
    InventoryController controller;
    QList<UpdateInfo> required;
    startVersionWatch(controller.versionWatch, [&](const UpdateInfo& info) { required << info; });
    ASSERT_TRUE(waitUntil([&] { return controller.versionWatch.errors() == 1; }));
    // The pause after a first error is two seconds, which is why the wait below is given its own
    // limit of six.
    EXPECT_EQ(controller.versionWatch.retryDelayMs(), 2000);

    refuse = false;
    record({{"latest_version", "2.1.0"}, {"update_required", true}});
    ASSERT_TRUE(waitUntil([&] { return required.size() == 1; }, 6000));
    EXPECT_EQ(required[0].latestVersion, "2.1.0");
    EXPECT_EQ(controller.versionWatch.errors(), 0);
    // The check installed above refers to refuse, a local variable, so the plain rules go back
    // before it disappears.
    store.setAccessCheck(cloud::isAllowed);
}

// Stands in for the desktop and keeps the addresses it was asked to open. QDesktopServices calls
// the handler by its slot's name, so the class needs Q_OBJECT, and the moc output is included at
// the end of this file because the class is defined in a source file.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

TEST_F(VersionCheckTest, TheDownloadButtonOpensOnlyWebAddresses)
{
    UrlRecorder desktop;
    // The schemes that must be refused get the recorder too: a wrong opening then shows up as an
    // entry in opened instead of starting a program.
    for (const char* scheme : {"http", "https", "file", "mailto", "smb"})
        QDesktopServices::setUrlHandler(scheme, &desktop, "open");
    struct Case {
        QString url;
        bool opens;
    };
    for (const Case& c : {Case{"https://example.com/korvane.exe", true}, Case{"file:///usr/bin/xterm", false},
                          Case{"mailto:a@example.com", false}, Case{"smb://server/share/setup.exe", false},
                          Case{"korvane.exe", false}, Case{"", false}}) {
        SCOPED_TRACE(c.url.toStdString());
        desktop.opened.clear();
        UpdateAvailableDialog dialog("msg", c.url, false, QString("2.0.0"), QString("2.1.0"));
        dialog.show();
        dialog.downloadButton()->click();
        // An optional dialog closes after the download action.
        ASSERT_TRUE(waitUntil([&] { return !dialog.isVisible(); }));
        // The dialog closes in every row, even where the address is refused, so the count alone
        // tells the two apart.
        EXPECT_EQ(desktop.opened.size(), c.opens ? 1 : 0);
    }
    for (const char* scheme : {"http", "https", "file", "mailto", "smb"}) QDesktopServices::unsetUrlHandler(scheme);
}

TEST_F(VersionCheckTest, ARequiredDialogCannotBeClosed)
{
    UpdateAvailableDialog dialog("Güncelleyin", "", true, QString("2.0.0"), QString("2.1.0"));
    dialog.show();
    EXPECT_EQ(dialog.laterButton(), nullptr);
    dialog.reject();
    dialog.close();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.downloadButton()->click();
    testing_support::pumpFor(50);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(VersionCheckTest, ARefusalLeadsToTheMandatoryUpdatePageWhenAnUpdateIsCompulsory)
{
    // Installs the handler that handlePermissionError consults; it is cleared again at the end so
    // that it does not reach later tests.
    installMandatoryUpdateCheck();
    struct Case {
        const char* name;
        QVariantMap record;
        bool updatePage;
    };
    const Case cases[] = {
        {"compulsory",
         {{"latest_version", "2.2.0"}, {"update_required", true}, {"update_message_tr", "Güncelle"}},
         true},
        {"optional", {{"latest_version", "2.2.0"}}, false},
        {"none", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().remove("app_config/version_control", cloud::Actor::server());
        if (!c.record.isEmpty()) record(c.record);
        auto* screen = new QWidget;
        Navigator navigator(screen);
        navigator.resize(800, 600);
        navigator.show();
        QStringList shown;
        handlePermissionError(
            screen, CloudException("cloud_firestore", "permission-denied", "Missing or insufficient permissions."),
            [&](const QString& text, const QColor&) { shown << text; });
        // Either outcome ends the wait, so a wrong one fails at the checks below rather than by
        // running out of time.
        ASSERT_TRUE(
            waitUntil([&] { return !shown.isEmpty() || qobject_cast<NewVersionScreen*>(navigator.topPage()); }));
        navigator.finishTransition();
        if (c.updatePage) {
            auto* page = qobject_cast<NewVersionScreen*>(navigator.topPage());
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(navigator.depth(), 1); // every earlier page is gone
            // With one page left there is nothing to go back to, so the user cannot leave the
            // update page this way.
            EXPECT_FALSE(navigator.pop());
            EXPECT_TRUE(shown.isEmpty());
            EXPECT_EQ(page->findChild<QLabel*>("NewVersionMessage")->text(), "Güncelle");
        } else {
            EXPECT_EQ(shown, QStringList{kPermissionDeniedText});
            EXPECT_EQ(navigator.topPage(), screen);
        }
    }
    setMandatoryUpdateHandler({});
}

TEST_F(VersionCheckTest, TheStampRecordsTheInstalledVersionOnTheSignedInAccount)
{
    // The steps build on one another: no account at first, then an account without a users
    // document, then both, and the log tells which condition stopped the stamp.
    run(versionStamp());
    EXPECT_TRUE(logMentions("Version stamp skipped: No user logged in."));

    const QString uid = createAccount("owner@example.com", "secret123", true);
    run(versionStamp()); // no users document yet
    EXPECT_TRUE(logMentions("User document does not exist yet. Stamp will be retried later."));

    seed("users/" + uid, activeAdmin(uid, "owner@example.com"));
    run(versionStamp());
    const QVariantMap doc = stored("users/" + uid);
    EXPECT_EQ(doc.value("lastAppVersion"), "2.0.0");
    EXPECT_EQ(doc.value("lastAppVersionInt").toLongLong(), 20000);
    EXPECT_TRUE(cloud::value::isTimestamp(doc.value("lastActive")));
    EXPECT_TRUE(logMentions("✅ App version stamped successfully: 2.0.0"));

    // Changed last, as the steps above need 2.0.0. The word cleans to an empty text, which ends
    // the stamp with an error line.
    AppContext::instance().version.productVersion = "release";
    run(versionStamp());
    EXPECT_TRUE(logMentions("Version stamp error: Clean version string is empty."));
}

TEST_F(VersionCheckTest, ACompulsoryUpdateReplacesTheOpenShell)
{
    const QString uid = createAccount("owner@example.com", "secret123", true);
    seed("users/" + uid, activeAdmin(uid, "owner@example.com"));
    // Declared before the navigator, so the session is still there while the navigator and its
    // pages are torn down.
    SessionModel session;
    session.setProfile(*userRecordFromDocument(activeAdmin(uid, "owner@example.com"), uid));
    record({{"latest_version", "2.0.1"}}); // optional: the shell stays

    auto* shell = new MainShell(&session);
    Navigator navigator(shell);
    navigator.resize(1000, 700);
    navigator.show();
    // Long enough for the watch to read the optional record, so that a shell wrongly replaced
    // would show in the next check.
    testing_support::pumpFor(150);
    EXPECT_EQ(navigator.topPage(), shell);
    EXPECT_TRUE(waitUntil([&] { return stored("users/" + uid).value("lastAppVersion") == "2.0.0"; })); // stamped

    record({{"latest_version", "2.1.0"},
            {"update_required", true},
            {"update_message_tr", "Hemen güncelleyin"},
            {"download_url", "https://example.com/k.exe"}});
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<NewVersionScreen*>(navigator.topPage()) != nullptr; }));
    EXPECT_NE(dynamic_cast<const PageRoute*>(navigator.topRoute()), nullptr); // the standard page route
    navigator.finishTransition();
    EXPECT_EQ(navigator.depth(), 1);
    auto* page = qobject_cast<NewVersionScreen*>(navigator.topPage());
    EXPECT_EQ(page->downloadUrl(), "https://example.com/k.exe");
    EXPECT_EQ(page->findChild<QLabel*>("NewVersionMessage")->text(), "Hemen güncelleyin");
    // The download button's text grows and shrinks with the window, as the page's texts do.
    for (const auto& [width, scale] : {std::pair{1300, 1.2}, std::pair{700, 1.1}, std::pair{500, 1.0}}) {
        navigator.resize(width, 700);
        // The resize has to reach the page before the font is read: at 1300 wide the scale is 1.2,
        // at 700 it is 1.1 and at 500 it is 1.0.
        testing_support::pumpFor(20);
        EXPECT_DOUBLE_EQ(page->downloadButton()->font().pointSizeF(),
                         AppTheme::pointSize(NewVersionScreen::kDownloadTextSize * scale))
            << width;
    }
}

} // namespace

#include "version_check_test.moc"
