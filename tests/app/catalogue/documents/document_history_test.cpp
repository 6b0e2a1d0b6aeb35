/*
 * Checks the list of documents on the home screen, from the summaries in the cloud to the cards,
 * their menu and the lines dialog. The first tests feed made-up summaries to buildDocumentHistory,
 * which filters, merges and sorts without a cloud or a window. The others write lines and wait for
 * the cloud's job to turn them into summaries that reach the screen through its listener. Search
 * text and day are kept on the controller and applied to what was already read, while loading more
 * asks for a larger snapshot. The signed-in account decides what is listed, so it has to be set
 * before the screen is made.
 */
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeZone>
#include <ctime>

#include "catalogue/documents/document_detail_dialog.h"
#include "catalogue/documents/document_history.h"
#include "catalogue/documents/document_list.h"
#include "catalogue/documents/home_screen.h"
#include "cloud/access_rules.h"
#include "documents_fixture.h"

using namespace documents_testing;

namespace {

DocumentSnapshot summary(const QVariantMap& data)
{
    DocumentSnapshot s;
    s.exists = true;
    s.data = data;
    return s;
}

// Shows each group as key=count in page order, so one comparison covers merging, counts and
// sorting.
QStringList keys(const DocumentHistoryPage& page)
{
    QStringList out;
    for (const DocumentSummaryGroup& g : page.groups) out << g.key + "=" + QString::number(g.count);
    return out;
}

// The process's time zone for one test.
class ZoneGuard {
public:
    // The old value is kept before TZ is replaced. tzset() makes the C library take up the change,
    // here and again on the way out.
    explicit ZoneGuard(const char* zone) : old_(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneGuard()
    {
        // An empty old value is taken to mean that TZ was not set, so it is removed rather than
        // left as an empty string.
        if (old_.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", old_);
        tzset();
    }

private:
    QByteArray old_;
};

TEST(DocumentHistory, MergesPerNumberAndTypeAndReadsDamagedSummaries)
{
    // Taken before the page is built, as the lower bound for the date that BAD-DATE is given.
    const QDateTime before = QDateTime::currentDateTime();
    const DocumentHistoryPage page = buildDocumentHistory(
        {
            summary({{"evrak", "A-1"}, {"islem", "type_purchase"}, {"count", 2}, {"sonTarih", "2026-01-05T10:00:00"}}),
            summary({{"evrak", "A-1"}, {"islem", "type_purchase"}, {"count", 3}, {"sonTarih", "2026-01-06T09:00:00"}}),
            summary({{"evrak", "A-1"}, {"islem", "type_shipment"}, {"count", 1}, {"sonTarih", "2026-01-04T08:00:00"}}),
            summary({{"evrak", "NO-DATE"}, {"count", 9}}),
            summary({{"evrak", "BAD-DATE"}, {"count", "many"}, {"sonTarih", "yesterday"}}),
            summary({{"evrak", 1234}, {"islem", 7}, {"count", 4.9}, {"sonTarih", "2026-01-01T00:00:00"}}),
            summary({{"count", 1}, {"sonTarih", "2026-01-02T00:00:00"}}),
        },
        QString(), std::nullopt);
    // Newest first: BAD-DATE counts as now and leads. A-1's purchases add up to 2 + 3 = 5, while
    // its shipment stays apart. A missing number becomes "-", numeric fields become text, 4.9 is
    // cut to 4 and "many" reads as 0. NO-DATE has no sonTarih and is left out.
    EXPECT_EQ(keys(page),
              (QStringList{"BAD-DATE_=0", "A-1_type_purchase=5", "A-1_type_shipment=1", "-_=1", "1234_7=4"}));
    // Counts the summaries handed in, before any is merged or dropped, so it can exceed the number
    // of cards.
    EXPECT_EQ(page.summaries, 7);
    // The merged card carries the later of the two dates, 6 January rather than 5 January.
    EXPECT_EQ(page.groups.at(1).last, QDateTime::fromString("2026-01-06T09:00:00", Qt::ISODate).toLocalTime());
    EXPECT_GE(page.groups.at(0).last, before) << "an unreadable date counts as now";
    // This summary has no type, so the text before the first dot is empty.
    EXPECT_EQ(documentCardSubtitle(page.groups.at(3)), " • 1 İşlem • 02.01 00:00");
}

TEST(DocumentHistory, SearchIsAPlainCaseSensitiveSubstring)
{
    // All four share one date, so the sort has nothing to go by and the empty search below must
    // return them in the order given.
    const QList<DocumentSnapshot> docs{
        summary({{"evrak", "XAB-ab1"}, {"sonTarih", "2026-01-01T00:00:00"}}),
        summary({{"evrak", "XAB-1"}, {"sonTarih", "2026-01-01T00:00:00"}}),
        summary({{"evrak", "A.C (1)"}, {"sonTarih", "2026-01-01T00:00:00"}}),
        summary({{"evrak", "ABC"}, {"sonTarih", "2026-01-01T00:00:00"}}),
    };
    // "ab" finds only the lower-case letters in XAB-ab1. "A.C" must not find ABC, as it would if
    // read as a pattern, and "(1" must not fail as a broken one. Blanks are not trimmed: one finds
    // the number with a space in it, two find nothing.
    const struct {
        QString search;
        QStringList ids;
    } cases[] = {
        {"ab", {"XAB-ab1"}}, {"A.C", {"A.C (1)"}}, {"(1", {"A.C (1)"}},
        {" ", {"A.C (1)"}},  {"  ", {}},           {"", {"XAB-ab1", "XAB-1", "A.C (1)", "ABC"}},
    };
    for (const auto& c : cases) {
        QStringList ids;
        for (const DocumentSummaryGroup& g : buildDocumentHistory(docs, c.search, std::nullopt).groups) ids << g.id;
        EXPECT_EQ(ids, c.ids) << c.search.toStdString();
    }
}

TEST(DocumentHistory, DayFilterTakesTheLocalDay)
{
    // Must stand before the history is built, because the stored UTC time is turned into a local
    // day there. New York is five hours behind UTC in January, so 04:30 becomes 23:30 of the day
    // before.
    const ZoneGuard zone("America/New_York");
    // 23:30 on 10 January in New York is already the 11th in UTC.
    const QList<DocumentSnapshot> docs{summary({{"evrak", "LATE"}, {"sonTarih", "2026-01-11T04:30:00Z"}})};
    EXPECT_EQ(buildDocumentHistory(docs, {}, QDate(2026, 1, 10)).groups.size(), 1);
    EXPECT_TRUE(buildDocumentHistory(docs, {}, QDate(2026, 1, 11)).groups.isEmpty());
}

TEST(DocumentHistory, StaffFilterAndMenuByRole)
{
    // The address comes back in lower case, the form in which lines store kaydeden. No value means
    // no filter, as for an administrator.
    EXPECT_EQ(historyStaffEmail("staff", "Personel@Firma.Test"), "personel@firma.test");
    EXPECT_EQ(historyStaffEmail("", "A@B.c"), "a@b.c") << "no role counts as staff";
    EXPECT_EQ(historyStaffEmail("Personel", "a@b.c"), "a@b.c");
    EXPECT_EQ(historyStaffEmail("admin", "a@b.c"), std::nullopt);
    // Case does not matter, but the spelling does: "superadmin" without the underscore gets no
    // deletion.
    const struct {
        QString role;
        bool deletes;
    } cases[] = {{"Admin", true}, {"super_admin", true}, {"staff", false}, {"", false}, {"superadmin", false}};
    for (const auto& c : cases) {
        QStringList actions;
        for (const DocumentMenuItem& item : documentMenuItems(c.role)) actions << item.action;
        EXPECT_EQ(actions.contains("del"), c.deletes) << c.role.toStdString();
        EXPECT_EQ(actions.mid(0, 3), (QStringList{"open", "edit", "excel"}));
    }
}

class HomeScreenTest : public DocumentsTest {
protected:
    // Copies the signed-in account to the controller first, so a test for another role must call
    // signInAs before this.
    std::unique_ptr<HomeScreen> makeScreen()
    {
        controller->currentUser = CloudAuth::instance().currentUser();
        auto home = std::make_unique<HomeScreen>(
            controller.get(), &session, [](const QString& role) { return role == "admin" ? 2 : 1; }, &screen);
        return home;
    }
    // Reads the model, so it gives the cards left after search and day filter, not all that the
    // listener delivered.
    static QStringList titles(const HomeScreen& home)
    {
        QStringList out;
        for (const DocumentSummaryGroup& g : home.model()->groups()) out << g.key + "=" + QString::number(g.count);
        return out;
    }
};

TEST_F(HomeScreenTest, ListsLiveAndReopensOnlyForCompanyStaffOrLimit)
{
    // Four lines make three cards, since the two purchases of A-1 share one.
    writeLines({{{"evrak", "A-1"}, {"barkod", "X1"}},
                {{"evrak", "A-1"}, {"barkod", "X2"}},
                {{"evrak", "A-1"}, {"islem", "type_shipment"}},
                {{"evrak", "B-2"}}});
    // Same number and type in another company: if it were let in, A-1's purchases would count 3
    // instead of 2.
    serverSet(harness, "islemler/foreign", lineOf({{"uid", "other-company"}, {"evrak", "A-1"}}));
    auto home = makeScreen();
    ASSERT_TRUE(waitUntil([&] { return home->state() == HomeScreen::State::List; }));
    EXPECT_EQ(titles(*home).size(), 3);
    EXPECT_TRUE(titles(*home).contains("A-1_type_purchase=2"));
    EXPECT_FALSE(home->loadMoreButton()->isVisible());

    writeLine({{"evrak", "B-2"}, {"barkod", "X9"}});
    EXPECT_TRUE(waitUntil([&] { return titles(*home).contains("B-2_type_purchase=2"); })) << "live";

    // Taken once the list is live; the same figure at the end shows that no filter change opened
    // the listener again.
    const int opens = home->listenerOpens();
    setDocumentSearchText(controller.get(), "B-");
    EXPECT_TRUE(waitUntil([&] { return titles(*home) == QStringList{"B-2_type_purchase=2"}; }));
    setDocumentSearchText(controller.get(), "zzz");
    EXPECT_TRUE(waitUntil([&] { return home->state() == HomeScreen::State::Empty; }));
    EXPECT_EQ(home->stateText(), translate("no_records"));
    setDocumentDateFilter(controller.get(), QDate::currentDate());
    // isHidden() reads the chip's own flag, so the check does not depend on the screen being on
    // show.
    EXPECT_FALSE(home->dateChip()->isHidden());
    EXPECT_EQ(home->dateChip()->text(), QDate::currentDate().toString("dd.MM.yyyy"));
    // The chip also serves to clear the day filter, after which it hides itself.
    home->dateChip()->click();
    EXPECT_TRUE(home->dateChip()->isHidden());
    EXPECT_EQ(home->listenerOpens(), opens) << "search and day filter only filter what is there";
}

// The list grows by 100 at a time: 100, 200, then all 250, where the short last step shows that
// there is nothing more to load.
TEST_F(HomeScreenTest, LoadMoreShowsTheSnapshotSizeAndKeepsTheScroll)
{
    QList<QVariantMap> lines;
    // Padding to three digits keeps any number from being part of another. Unpadded, a search for
    // E-5 would also find E-50, and the one-card check below would fail.
    for (int i = 0; i < 250; ++i) lines << QVariantMap{{"evrak", QString("E-%1").arg(i, 3, 10, QChar('0'))}};
    writeLines(lines);
    auto home = makeScreen();
    // The list needs a size and must be shown to have a scroll range at all.
    home->resize(500, 600);
    home->show();
    ASSERT_TRUE(waitUntil([&] { return home->state() == HomeScreen::State::List; }));
    EXPECT_EQ(home->model()->rowCount(), 100);
    EXPECT_FALSE(home->loadMoreButton()->isHidden());
    EXPECT_EQ(home->loadMoreButton()->text(), translate("load_more") + " (100 " + translate("records_count") + ")");
    // A search that leaves one card still offers more.
    setDocumentSearchText(controller.get(), home->model()->groupAt(50).id);
    ASSERT_TRUE(waitUntil([&] { return home->model()->rowCount() == 1; }));
    EXPECT_FALSE(home->loadMoreButton()->isHidden());
    setDocumentSearchText(controller.get(), "");
    ASSERT_TRUE(waitUntil([&] { return home->model()->rowCount() == 100; }));
    home->list()->verticalScrollBar()->setValue(900);
    // Read back because the scroll bar limits a value to its range, so it may not be exactly 900.
    const int scrolled = home->list()->verticalScrollBar()->value();
    home->loadMoreButton()->click();
    ASSERT_TRUE(waitUntil([&] { return home->model()->rowCount() == 200; }));
    EXPECT_EQ(home->loadMoreButton()->text(), translate("load_more") + " (200 " + translate("records_count") + ")");
    EXPECT_EQ(home->list()->verticalScrollBar()->value(), scrolled);
    home->loadMoreButton()->click();
    ASSERT_TRUE(waitUntil([&] { return home->model()->rowCount() == 250; }));
    EXPECT_TRUE(home->loadMoreButton()->isHidden());
}

// The account's address has capitals while kaydeden is stored in lower case; comparing them as
// they stand would give an empty list.
TEST_F(HomeScreenTest, StaffWithAMixedCaseEmailSeesTheirOwnDocuments)
{
    writeLines({{{"evrak", "ADMIN-1"}}});
    const UserRecord staff = member("Personel.Bir@Firma.Test", "staff");
    signInAs(staff);
    // lineOf records the administrator by default, so the staff member's own address has to be
    // given.
    writeLines({{{"evrak", "OWN-1"}, {"kaydeden", "personel.bir@firma.test"}}});
    auto home = makeScreen();
    ASSERT_TRUE(waitUntil([&] { return home->state() == HomeScreen::State::List; })) << home->stateText().toStdString();
    EXPECT_EQ(titles(*home), QStringList{"OWN-1_type_purchase=1"});
    // The card's menu offers no deletion to staff.
    QMenu* menu = home->openMenu(0, QPoint(10, 10));
    ASSERT_NE(menu, nullptr);
    QStringList actions;
    for (QAction* a : menu->actions()) actions << a->data().toString();
    EXPECT_EQ(actions, (QStringList{"open", "edit", "excel"}));
    menu->close();
}

TEST_F(HomeScreenTest, AFailingQueryShowsItsError)
{
    // Refuses both the summaries that the list listens to and the lines that the dialog reads. It
    // is set before the screen is made, so the very first query meets it.
    store().setAccessCheck([](const cloud::RuleRequest& r, const cloud::DocumentLookup& lookup) {
        return r.collection != "evraklar" && r.collection != "islemler" && cloud::isAllowed(r, lookup);
    });
    auto home = makeScreen();
    ASSERT_TRUE(waitUntil([&] { return home->state() == HomeScreen::State::Error; }));
    EXPECT_TRUE(home->stateText().startsWith(translate("error_prefix") + ": ")) << home->stateText().toStdString();
    // The lines dialog's failed read says so too, and opens nothing.
    ASSERT_TRUE(run(openDocumentDetail(home->actionContext(), DocumentSummaryGroup{"A-1", "", "A-1_"})).ok());
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.last().text.startsWith(translate("error_prefix") + ": "));
    // The failed read ends as a message, not as a failed task, which is why the call above is
    // still ok.
    EXPECT_EQ(screen.findChild<DocumentDetailDialog*>(), nullptr);
}

TEST_F(HomeScreenTest, LinesDialogShowsEveryRecordersLinesOfTheType)
{
    seedProduct("p1", "X1");
    // The second line has neither name nor amount and must show as "-" and 1x. The third has
    // another type and must not appear.
    writeLines({{{"barkod", "X1"}, {"miktar", 3}},
                {{"barkod", "NOPE"}, {"urun", QVariant()}, {"miktar", QVariant()}},
                {{"barkod", "OTHER"}, {"islem", "type_shipment"}}});
    auto home = makeScreen();
    ASSERT_TRUE(run(openDocumentDetail(home->actionContext(), DocumentSummaryGroup{"A-1", "type_purchase", ""})).ok());
    auto* dialog = screen.window()->findChild<DocumentDetailDialog*>();
    ASSERT_TRUE(dialog);
    // Rows come in the order of generated ids, so they are sorted before comparing.
    QList<std::pair<QString, QString>> rows = dialog->rows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (QList<std::pair<QString, QString>>{{"-", "NOPE • 1x"}, {"Ürün X1", "X1 • 3x"}}));
    dialog->copyButtons().first()->click();
    EXPECT_FALSE(QApplication::clipboard()->text().isEmpty());
    // Closes the dialog and goes straight to the document, without the start form.
    dialog->editButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(controller->activeDocument, "A-1");
    EXPECT_FALSE(controller->showStartForm);
}

// Leaves behind the state of an earlier document and checks that editing resets it, except the
// chosen warehouse, which is kept.
TEST_F(HomeScreenTest, EditStartsTheDocumentCleanOnTheProcessTab)
{
    controller->isTransferDocument = true;
    controller->inFlightScanKeys.insert("old");
    controller->documentTotal = 42;
    controller->activeWarehouse = "DEPO-2";
    auto home = makeScreen();
    handleDocumentAction(home->actionContext(), "edit", "A-9", "type_shipment");
    EXPECT_EQ(controller->activeDocument, "A-9");
    EXPECT_EQ(controller->documentNoInput->text(), "A-9");
    EXPECT_EQ(controller->processType, "type_shipment");
    EXPECT_EQ(controller->selectedTabIndex, 2);
    EXPECT_FALSE(controller->showStartForm);
    EXPECT_FALSE(controller->isTransferDocument.has_value());
    EXPECT_TRUE(controller->inFlightScanKeys.isEmpty());
    EXPECT_EQ(controller->documentTotal, 0);
    EXPECT_EQ(controller->activeWarehouse, "DEPO-2");
    // "open" differs from "edit" in showing the start form.
    handleDocumentAction(home->actionContext(), "open", "A-10", "");
    EXPECT_TRUE(controller->showStartForm);
    EXPECT_EQ(controller->processType, "type_shipment") << "an empty type keeps the running one";
}

} // namespace
