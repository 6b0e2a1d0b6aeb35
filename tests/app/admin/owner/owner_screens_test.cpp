// The owner's dashboards, log browser and cleanup, and settings with the
// version editor, on the real local cloud.

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include "admin/company/about_dialog.h"
#include "admin/company/theme_mode_chooser.h"
#include "admin/owner/log_cleanup.h"
#include "admin/owner/owner_dashboard.h"
#include "admin/owner/owner_settings_screen.h"
#include "admin/owner/system_dashboard.h"
#include "app/core/product_contacts.h"
#include "app/core/status_colors.h"
#include "app/widgets/app_theme.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/list_card.h"
#include "cloud/access_rules.h"
#include "engine/plugin_registrar.h"
#include "frame/update/app_version.h"
#include "owner_fixture.h"
#include "plugins/url_opening_plugin.h"

namespace owner_testing {
namespace {

// Stands where the desktop hands an address to its browser or mail program.
class DesktopOpener : public QObject {
    Q_OBJECT
public:
    // Keeps the addresses in the order they arrive and is not emptied between clicks, so a test
    // can compare its length before and after a click and the whole list at the end.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler, through the meta-object
    // system. It has to stay a slot called "open" that takes one QUrl, or the links reach nobody.
    void open(const QUrl& url) { opened.append(url); }
};

using ScreensTest = OwnerTest;

TEST_F(ScreensTest, OwnerDashboardCountsListedAdministrators)
{
    seed("users/a", {{"role", "admin"}, {"companyName", "Alfa"}, {"createdAt", "2026-01-01T00:00:00.000"}});
    seed("users/b", {{"role", "admin"}, {"companyName", "Beta"}, {"isActive", false}});
    seed("users/b2", {{"role", "admin"}, {"companyId", "b"}, {"companyName", "Beta"}}); // two admins count twice
    seed("users/r", {{"role", "admin"}, {"isNewRegistration", true}});
    seed("users/p", {{"role", "pending"}});
    auto* dashboard = show(new PlatformOwnerDashboard);
    ASSERT_TRUE(waitUntil([&] { return dashboard->isLoaded(); }));
    // a, b and b2 make 3. r is still a new registration, p is only pending, and the signed-in
    // owner is a superadmin, so none of them counts.
    EXPECT_EQ(dashboard->totalCard()->value(), "3");
    // b is the one switched off, which leaves a and b2. Neither has an isActive field, so a
    // missing field counts as active.
    EXPECT_EQ(dashboard->activeCard()->value(), "2");
    // Only a has a createdAt, so it comes before the administrators without a date.
    EXPECT_EQ(dashboard->recentCard()->names().first(), "Alfa");
    // Written while the dashboard is open and without a reload. The total goes from 3 to 4, and
    // June is newer than January, so Gama takes the first place from Alfa.
    seed("users/c", {{"role", "admin"}, {"companyName", "Gama"}, {"createdAt", "2026-06-01T00:00:00.000"}});
    ASSERT_TRUE(waitUntil([&] { return dashboard->totalCard()->value() == "4"; }));
    EXPECT_EQ(dashboard->recentCard()->names().first(), "Gama");
}

// A count is drawn in its card's colour on a light patch of that colour, not
// in the theme's text colour; for each colour the cards use.
TEST(DashboardStatCardLook, TheValueIsInTheCardsColourOnATintedPatch)
{
    // The application's own look comes back however the test ends.
    struct SavedLook {
        // The members read the current look when the object is built, so it has to be declared
        // before the first theme.apply() below.
        QString sheet = qApp->styleSheet();
        QPalette palette = QApplication::palette();
        // A failing ASSERT returns from the test at once. Restoring in a destructor covers that
        // path too, where lines after the loop would be skipped.
        ~SavedLook()
        {
            qApp->setStyleSheet(sheet);
            QApplication::setPalette(palette);
        }
    } saved;
    for (const AppTheme& theme : {AppTheme::light(), AppTheme::dark()}) {
        theme.apply();
        // Each tone is paired with the colour expected for it. With two themes and two tones the
        // body runs for four cards.
        for (const auto& [tone, colour] :
             {std::pair{Tone::Info, StatusColors::info()}, std::pair{Tone::Success, StatusColors::success()}}) {
            DashboardStatCard card(QStringLiteral("Aktif"), QStringLiteral("88"), Glyph::CheckCircle, tone);
            card.resize(300, 120);
            card.show();
            // The card has to be laid out and on screen first; before that the label's geometry
            // below would not be its final one.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
            QLabel* value = nullptr;
            // The card has more than one label, so the value is found by its text. The text must
            // therefore differ from the title.
            for (QLabel* label : card.findChildren<QLabel*>())
                if (label->text() == QStringLiteral("88")) value = label;
            ASSERT_NE(value, nullptr);
            // The image is in device pixels and geometry() in logical ones relative to the label's
            // parent. The two fit together at a pixel ratio of 1 with the label sitting directly
            // in the card.
            const QImage image = card.grab().toImage();
            const QRect box = value->geometry();
            // The patch: the card's own background blended towards the colour.
            const QColor cardBackground = image.pixelColor(box.left() - 6, box.center().y());
            // One pixel below the top edge, in the middle: inside the patch but above the digits,
            // so no glyph pixel is picked up.
            const QColor patch = image.pixelColor(box.center().x(), box.top() + 1);
            // Mixes one channel with a weight of 36/255, about 14 percent of the front colour. For
            // back 255 and front 0 that is 255 + (-255 * 36) / 255 = 219. The multiplication comes
            // first because the division is an integer one.
            const auto blend = [&](int back, int front) { return back + (front - back) * 36 / 255; };
            // A difference of 3 per channel leaves room for rounding in the painting; the theme's
            // plain background would normally lie further off.
            EXPECT_NEAR(patch.red(), blend(cardBackground.red(), colour.red()), 3) << colour.name().toStdString();
            EXPECT_NEAR(patch.green(), blend(cardBackground.green(), colour.green()), 3);
            EXPECT_NEAR(patch.blue(), blend(cardBackground.blue(), colour.blue()), 3);
            // The digits: solid pixels of the colour itself.
            int inColour = 0;
            // QRect's bottom() and right() are the last row and column inside the box, hence <=.
            // Only exact matches count, so the softened edges of the digits are left out.
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) inColour += image.pixelColor(x, y) == colour;
            // A few matching pixels could be chance; more than 20 means the strokes themselves are
            // drawn in the colour.
            EXPECT_GT(inColour, 20) << colour.name().toStdString();
        }
    }
}

TEST_F(ScreensTest, CountersFollowWritesLive)
{
    // More than a thousand documents, so that the thousands separator shows in the card's text.
    seedMany("urunler", 1234, [](int i) { return QVariantMap{{"uid", "c"}, {"kod", QString::number(i)}}; });
    auto* page = show(new SystemDashboard);
    // The cards are picked by position: in these tests 0 is islemler, 1 is urunler and 2 is users.
    // Reordering them on the page means changing the indexes here.
    CollectionCountCard* products = page->countCards().at(1);
    ASSERT_TRUE(waitUntil([&] { return products->valueText() == "1,234"; }));
    // The owner's own users document.
    EXPECT_TRUE(waitUntil([&] { return page->countCards().at(2)->valueText() == "1"; }));
    // One write while the page is visible has to raise the count by itself, from 1,234 to 1,235.
    seed("urunler/extra", {{"uid", "c"}});
    EXPECT_TRUE(waitUntil([&] { return products->valueText() == "1,235"; }));
    // Hidden, it stops following; shown again, it counts afresh.
    page->hide();
    seed("urunler/more", {{"uid", "c"}});
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives a wrong
    // update time to arrive before the text is checked.
    testing_support::pumpFor(100);
    EXPECT_EQ(products->valueText(), "1,235");
    page->show();
    // 1,236 includes the document written while the page was hidden, so showing the page must
    // fetch a new count and not just resume from the old one.
    EXPECT_TRUE(waitUntil([&] { return products->valueText() == "1,236"; }));
}

// The signed-in user's own document is overwritten with a staff role before the page opens, so the
// access rules judge the count as coming from a member of company c.
TEST_F(ScreensTest, CounterShowsZeroOnARefusedCount)
{
    // A company member may not count every company's lines.
    seed("users/" + owner.uid, {{"role", "staff"}, {"companyId", "c"}, {"isActive", true}});
    // Three lines do exist, so a shown 0 can only come from the refusal and not from an empty
    // collection.
    seedMany("islemler", 3, [](int) { return QVariantMap{{"uid", "c"}}; });
    auto* page = show(new SystemDashboard);
    CollectionCountCard* lines = page->countCards().at(0);
    // Waits for the answer itself, because a text read earlier would say nothing about how a
    // refusal is shown.
    ASSERT_TRUE(waitUntil([&] { return lines->counter()->answered(); }));
    EXPECT_EQ(lines->valueText(), "0");
    // The refusal must also leave a line in the captured log. It is waited for, as it need not be
    // there at the moment the card has its answer.
    EXPECT_TRUE(waitUntil([&] {
        for (const QString& l : log)
            if (l.contains("Sayım hatası")) return true;
        return false;
    }));
}

TEST_F(ScreensTest, LogListSearchesByPrefixAndPages)
{
    int n = 0;
    // Three actions with six entries each, dated 1 to 6 May, make 18 entries. The running number n
    // keeps the document ids apart across the actions.
    for (const QString& islem : {QString("Barkod Okuma"), QString("Barkod Silme"), QString("Giriş")})
        for (int i = 0; i < 6; ++i)
            seed(QString("logs/l%1").arg(n++), {{"islem", islem},
                                                {"detay", "d"},
                                                {"uid", "c"},
                                                {"zaman", QString("2026-05-0%1T10:00:00.000").arg(i + 1)}});
    // An entry whose action and time are numbers instead of texts. It must still get a row, which
    // makes 19 entries in all.
    seed("logs/odd", {{"islem", 5}, {"zaman", 7}});
    auto* page = show(new SystemDashboard);
    RecentActivitiesPanel* list = page->activities();
    // The first page holds 10 of the 19 entries, so there is more to load and the button has to be
    // visible.
    ASSERT_TRUE(waitUntil([&] { return list->isLoaded() && list->rows().size() == 10; }));
    EXPECT_TRUE(list->moreButton()->isVisible());
    list->moreButton()->click();
    // The second load raises the page size to 20. Only 19 entries come back, fewer than asked for,
    // so the button goes away.
    ASSERT_TRUE(waitUntil([&] { return list->rows().size() == 19; }));
    EXPECT_EQ(list->pageSize(), 20);
    EXPECT_FALSE(list->moreButton()->isVisible());
    bool unknown = false;
    // The odd entry is recognised by the fallback action text together with an empty time. The |=
    // keeps a match found in an earlier row.
    for (LogRow* r : list->rows()) unknown |= r->action() == translate("unknown_operation") && r->timeText().isEmpty();
    EXPECT_TRUE(unknown);

    // The spaces around the word are dropped before the search, as the searchText() check below
    // shows.
    list->searchInput()->setText("  Barkod ");
    list->searchButton()->click();
    EXPECT_EQ(list->searchText(), "Barkod");
    // A new search starts again at the first page; the size of 20 reached above must not carry
    // over.
    EXPECT_EQ(list->pageSize(), 10);
    // Twelve entries begin with "Barkod", so the page is full at 10.
    ASSERT_TRUE(waitUntil([&] { return list->rows().size() == 10; }));
    QStringList order;
    for (LogRow* r : list->rows()) order << r->action();
    // Results are sorted by action first: all six "Barkod Okuma" rows come before the four "Barkod
    // Silme" rows that still fit on the page.
    EXPECT_EQ(order.mid(0, 6), QStringList(6, "Barkod Okuma"));
    EXPECT_EQ(list->rows().first()->timeText(), "10:00 06.05.26"); // newest first within an action
    EXPECT_TRUE(list->clearButton()->isVisible());

    // The prefix is matched with its case, so the same word in small letters finds nothing and the
    // empty text appears.
    list->searchInput()->setText("barkod");
    list->searchButton()->click();
    ASSERT_TRUE(waitUntil([&] { return list->emptyText()->isVisible(); }));
    EXPECT_EQ(list->emptyText()->text(), "Sonuç bulunamadı");
    // Clearing drops the prefix and brings back the unfiltered first page of 10.
    list->clearButton()->click();
    EXPECT_TRUE(list->searchText().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return list->rows().size() == 10; }));
}

TEST_F(ScreensTest, NineEntriesShowNoLoadButton)
{
    // One entry fewer than the page size of 10, the largest number that still leaves the first
    // page unfilled.
    seedMany("logs", 9, [](int i) {
        return QVariantMap{{"islem", "Giriş"}, {"zaman", QString("2026-05-0%1T10:00:00.000").arg(i + 1)}};
    });
    auto* page = show(new SystemDashboard);
    RecentActivitiesPanel* list = page->activities();
    ASSERT_TRUE(waitUntil([&] { return list->rows().size() == 9; }));
    EXPECT_FALSE(list->moreButton()->isVisible());
    // The chip gets its number from a count of its own, so it is waited for separately from the
    // rows.
    ASSERT_TRUE(waitUntil([&] { return list->countHeader()->chip()->isVisible(); }));
    EXPECT_EQ(list->countHeader()->chip()->text(), "9 " + translate("log_count"));
}

// Counts the commits that delete log entries.
class LogDeletions : public cloud::CommitHook {
public:
    void attach(cloud::sql::Connection&) override {}
    void onCommit(cloud::WriteContext&, const QList<cloud::ChangeRecord>& changes) override
    {
        // A change without an "after" state is a deletion. Returning at the first one counts a
        // commit once, however many entries it removes.
        for (const cloud::ChangeRecord& c : changes)
            if (c.collection == "logs" && !c.after) {
                ++commits;
                return;
            }
    }
    int commits = 0;
};

class CleanupTest : public OwnerTest {
protected:
    // The "now" is fixed at 17 December 2026, 12:00, so 30 days back is 17 November, 12:00,
    // whatever day the test runs on.
    const QString cutoff = LogCleanup::cutoffFor(QDateTime(QDate(2026, 12, 17), QTime(12, 0)), 30);
    // Writes 1018 entries: 1000 old ones, 5 exactly at the cutoff, 10 newer ones and 3 whose time
    // is not a text. Only the first 1000 may be deleted.
    void seedLogs()
    {
        // One entry per minute from midnight on 1 June. The last comes 999 minutes later, at 16:39
        // the same day, so all of them lie well before the cutoff.
        seedMany("logs", 1000, [](int i) {
            return QVariantMap{{"islem", "Eski"},
                               {"zaman", localTime(QDateTime(QDate(2026, 6, 1), QTime(0, 0)).addSecs(i * 60))}};
        });
        // A time equal to the cutoff is not before it, so these five have to survive.
        seedMany("logs", 5, [this](int) { return QVariantMap{{"islem", "Sınır"}, {"zaman", cutoff}}; });
        // i runs from 0 to 9 and completes the day, giving 10 to 19 December.
        seedMany("logs", 10, [](int i) {
            return QVariantMap{{"islem", "Yeni"}, {"zaman", QString("2026-12-1%1T09:00:00.000").arg(i)}};
        });
        // This entry and the next two hold a number, a boolean and a map as their time. They
        // cannot be compared with a text cutoff and must be left alone.
        seed("logs/n1", {{"islem", "Sayı"}, {"zaman", 20250101}});
        seed("logs/n2", {{"islem", "Bayrak"}, {"zaman", false}});
        seed("logs/n3", {{"islem", "Harita"}, {"zaman", QVariantMap{{"a", 1}}}});
    }
    // The same fixed-width form as the cutoff. With each part padded to full width, comparing the
    // texts gives the same order as comparing the times.
    static QString localTime(const QDateTime& t) { return t.toString("yyyy-MM-ddTHH:mm:ss.zzz"); }
};

TEST_F(CleanupTest, DeletesInBatchesUntilNothingOldIsLeft)
{
    EXPECT_EQ(cutoff, "2026-11-17T12:00:00.000");
    seedLogs();
    auto hook = std::make_shared<LogDeletions>();
    store().addCommitHook(hook);
    const auto result = run(LogCleanup::instance().deleteBefore(cutoff), 60000);
    ASSERT_TRUE(result.ok());
    // ok() tells that the call came back; a stop partway through is reported in the result's own
    // error field, so both are checked.
    EXPECT_FALSE(result.value->error.has_value());
    EXPECT_EQ(result.value->deleted, 1000);
    // Batches of 450 split the 1000 entries into 450, 450 and 100, which makes three commits.
    EXPECT_EQ(hook->commits, 3);
    // 1018 - 1000 = 18: the 5 at the cutoff, the 10 newer ones and the 3 without a text time.
    EXPECT_EQ(all("logs").size(), 18);

    const auto again = run(LogCleanup::instance().deleteBefore(cutoff));
    EXPECT_EQ(again.value->deleted, 0);
    EXPECT_EQ(hook->commits, 3); // nothing committed
}

TEST_F(CleanupTest, ARefusedBatchReportsWhatWentBefore)
{
    seedLogs();
    int deletes = 0;
    // The conditions are tested from left to right, so the counter goes up only for deletions in
    // logs. The first 450 pass and the 451st, in the second batch, is refused; the real rules
    // decide everything else.
    store().setAccessCheck([&](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
        if (r.collection == "logs" && r.access == cloud::Access::Delete && ++deletes > LogCleanup::kBatchSize)
            return false;
        return cloud::isAllowed(r, lookup);
    });
    const auto result = run(LogCleanup::instance().deleteBefore(cutoff), 60000);
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result.value->error.has_value());
    EXPECT_TRUE(result.value->error->contains("permission-denied"));
    // The first batch stays deleted and is reported; the refused batch adds nothing, not even a
    // part of itself.
    EXPECT_EQ(result.value->deleted, 450);
    EXPECT_EQ(all("logs").size(), 1018 - 450);
    // The check above refers to a local counter, so the real rules are put back before that
    // counter goes out of scope.
    store().setAccessCheck(cloud::isAllowed);
}

TEST_F(CleanupTest, DialogRunsTheCleanupAndReportsTheTotal)
{
    // This date and the one below are decades apart, so the 30-day cleanup, which uses the real
    // clock, takes exactly one of the two.
    seed("logs/l1", {{"islem", "Eski"}, {"zaman", "2020-01-01T00:00:00.000"}});
    seed("logs/l2", {{"islem", "Yeni"}, {"zaman", "2099-01-01T00:00:00.000"}});
    auto* page = show(new SystemDashboard);
    LogCountHeader* header = page->activities()->countHeader();
    ASSERT_TRUE(waitUntil([&] { return header->deleteButton()->isVisible(); }));
    header->deleteButton()->click();
    auto* d = dialog<LogCleanupDialog>();
    ASSERT_NE(d, nullptr);
    d->buttonFor(30)->click();
    ASSERT_TRUE(messageShown("✅ 1 " + translate("logs_cleaned_suffix")));
    EXPECT_EQ(all("logs").size(), 1);
    // The counters ask again after a cleanup.
    EXPECT_TRUE(waitUntil([&] { return header->chip()->text().startsWith("1 "); }));
}

class SettingsTest : public OwnerTest {
protected:
    void SetUp() override
    {
        OwnerTest::SetUp();
        // The version lives in the shared AppContext, so the old value is kept here and put back
        // in TearDown for the tests that follow.
        saved = AppContext::instance().version.productVersion;
        AppContext::instance().version.productVersion = "2.0.0+9";
        rules.isOlder = [](const QString& a, const QString& b) { return isVersionOlder(a, b); };
        // Forced when 2.0.0 is older than the minimum, or when an update is required and 2.0.0 is
        // older than the latest version. A minimum of 1.9.0 with latest 2.0.0 forces nothing; a
        // minimum of 2.1.0 does.
        rules.forcesThisInstallation = [](const QVariantMap& r) {
            return isVersionOlder("2.0.0", r.value("min_version").toString())
                   || (r.value("update_required").toBool()
                       && isVersionOlder("2.0.0", r.value("latest_version").toString()));
        };
    }
    void TearDown() override
    {
        AppContext::instance().version.productVersion = saved;
        OwnerTest::TearDown();
    }
    QString saved;
    VersionRules rules;
};

TEST_F(SettingsTest, CardFollowsTheRecordAndTheEditorSavesItWhole)
{
    auto* screen = show(new OwnerSettingsScreen(&session, rules));
    VersionControlCard* card = screen->versionCard();
    ASSERT_TRUE(waitUntil([&] { return card->isLoaded(); }));
    // Nothing was seeded, so the card is loaded but has no record, and it must say that no version
    // is set.
    EXPECT_EQ(card->minText(), translate("version_min") + ": " + translate("version_not_set"));
    EXPECT_FALSE(card->isRequired());
    card->editButton()->click();
    auto* editor = dialog<VersionControlEditor>();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->installedBox(), nullptr);
    EXPECT_TRUE(editor->installedBox()->text().endsWith(": v2.0.0+9"));
    // The suggested minimum is the installed version without its build part: 2.0.0+9 becomes
    // 2.0.0.
    EXPECT_EQ(editor->minField()->text(), "2.0.0");
    // Without a record the editor starts with the switch on, although the card shows the update as
    // not required.
    EXPECT_TRUE(editor->forcedSwitch()->isChecked());
    editor->minField()->setText("iki");
    EXPECT_TRUE(editor->minWarning()->isVisible() || !editor->minWarning()->text().isEmpty());
    // The spaces are accepted without a warning and are gone in the stored value checked below.
    editor->minField()->setText(" 1.9.0 ");
    EXPECT_TRUE(editor->minWarning()->text().isEmpty());
    editor->latestField()->setText("2.0.0");
    editor->forcedSwitch()->setChecked(false);
    // With minimum 1.9.0, latest 2.0.0 and the switch off, this installation is not forced, so the
    // record is saved without a further question.
    editor->saveButton()->click();
    ASSERT_TRUE(messageShown("✅ " + translate("version_saved")));
    const QVariantMap record = stored("app_config/version_control");
    EXPECT_EQ(record.size(), 7);
    EXPECT_EQ(record.value("min_version"), "1.9.0");
    EXPECT_EQ(record.value("update_required"), false);
    EXPECT_TRUE(record.value("updated_at").isValid());
    // The card changes because it follows the stored record, so the save has to come back to it
    // from the cloud.
    ASSERT_TRUE(waitUntil([&] { return card->minText().endsWith(": 1.9.0"); }));
    EXPECT_FALSE(card->isRequired());
}

TEST_F(SettingsTest, ARecordForcingThisInstallationAsksFirst)
{
    seed("app_config/version_control", {{"min_version", 3}, {"update_required", true}});
    auto* screen = show(new OwnerSettingsScreen(&session, rules));
    VersionControlCard* card = screen->versionCard();
    ASSERT_TRUE(waitUntil([&] { return card->record().has_value(); }));
    EXPECT_TRUE(card->isRequired());
    EXPECT_TRUE(card->minText().endsWith(translate("version_not_set"))); // a number is no version
    card->editButton()->click();
    auto* editor = dialog<VersionControlEditor>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->minField()->text(), "2.0.0"); // repaired
    // Raises both versions above the installed 2.0.0, so saving would force an update on this very
    // installation.
    editor->minField()->setText("2.1.0");
    editor->latestField()->setText("2.1.0");
    editor->saveButton()->click();
    // The first click on save must not write. The editor stays open and shows its confirmation
    // page, and only the button there stores the record.
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->confirmPage()->isVisible());
    editor->confirmPage()->findChild<QPushButton*>("confirmSave")->click();
    ASSERT_TRUE(waitUntil([&] { return stored("app_config/version_control").value("min_version") == "2.1.0"; }));
}

TEST_F(SettingsTest, LanguageThemeAndLogout)
{
    auto* screen = show(new OwnerSettingsScreen(&session, rules));
    QStringList languages;
    int logouts = 0;
    // The screen only reports the choice. This handler notes the code and applies nothing, which
    // is why the tile's subtitle still reads Türkçe below.
    screen->onLanguageChanged = [&](const QString& code) { languages << code; };
    screen->onLogout = [&] { ++logouts; };
    screen->toggleLanguage();
    EXPECT_EQ(languages, QStringList{"en"});
    EXPECT_EQ(screen->languageTile()->subtitleLabel()->text(), "Türkçe");
    ThemeModeChooser* theme = screen->themeChooser();
    EXPECT_TRUE(theme->buttonFor(ThemeMode::System)->isChecked());
    theme->buttonFor(ThemeMode::Dark)->click();
    EXPECT_EQ(session.themeMode(), ThemeMode::Dark);
    EXPECT_EQ(theme->subtitle()->text(), "Karanlık");
    EXPECT_FALSE(theme->buttonFor(ThemeMode::System)->isChecked());
    // The tile is clicked with real mouse events on its card, the way a user reaches it.
    QTest::mouseClick(screen->logoutTile()->card(), Qt::LeftButton);
    EXPECT_EQ(logouts, 1);
}

TEST_F(SettingsTest, TheAboutTileShowsTheAboutDialogWhoseLinksOpenTheirAddresses)
{
    DesktopOpener desktop;
    // The mail link opens a mailto address and the other two https ones, so both schemes are
    // diverted to the local object.
    for (const char* scheme : {"https", "mailto"}) QDesktopServices::setUrlHandler(scheme, &desktop, "open");
    // Connects the real plugin to the test's message channel, so a click travels through it to
    // QDesktopServices and ends in the handler above.
    PluginRegistrar urls("url_launcher", &harness.messengers().hostEnd(), nullptr, nullptr);
    registerUrlOpeningPlugin(&urls);
    auto* screen = show(new OwnerSettingsScreen(&session, rules));
    QTest::mouseClick(screen->aboutTile()->card(), Qt::LeftButton);
    // A QPointer turns null when the dialog is destroyed, which is how its own deletion is noticed
    // at the end.
    QPointer<AboutDialog> about = dialog<AboutDialog>();
    ASSERT_NE(about, nullptr);
    for (QPushButton* link : {about->mailLink(), about->websiteLink(), about->socialLink()}) {
        // Each click waits for its address before the next one, so the order in the list matches
        // the order of the links.
        const int before = int(desktop.opened.size());
        link->click();
        ASSERT_TRUE(waitUntil([&] { return desktop.opened.size() == before + 1; })) << link->text().toStdString();
    }
    EXPECT_EQ(desktop.opened, QList<QUrl>({QUrl("mailto:" + contactEmailAddress()), QUrl(websiteAddress()),
                                           QUrl(socialProfileAddress())}));
    about->closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !about; })); // it deletes itself
    // These handlers apply to the whole application, so they are removed while the object they
    // point to is still alive.
    for (const char* scheme : {"https", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
}

} // namespace
} // namespace owner_testing

#include "owner_screens_test.moc"
