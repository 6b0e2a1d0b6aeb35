/*
 * Tests the stock list from its pure functions up to the widgets. The first tests turn documents
 * into rows, then filter, total and group them without any screen. The screen tests seed products
 * on a test server and wait until the screen has data and its list model has no rebuild pending
 * before they compare the list. The detail sheet tests write stock movements instead and check the
 * total the sheet nets from them against the stock stored with the group. Changes arrive
 * asynchronously, so nearly every check after a server write sits behind waitUntil.
 */
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/catalogue/catalogue_fixture.h"
#include "app/widgets/search_field.h"
#include "catalogue/inventory/inventory_list_model.h"
#include "catalogue/inventory/inventory_row_delegate.h"
#include "catalogue/inventory/inventory_rows.h"
#include "catalogue/inventory/inventory_screen.h"
#include "catalogue/inventory/product_detail_sheet.h"
#include "widgets/bottom_sheet.h"

using namespace catalogue_testing;

namespace {

// Rows go through the same document conversion the tests want to check, so trimming, defaults and
// repaired letters are part of the result. Ids follow the position: d0, d1 and so on.
InventoryRows rowsOf(const QList<QVariantMap>& docs)
{
    InventoryRows rows;
    for (int i = 0; i < docs.size(); ++i)
        rows << std::make_shared<InventoryRow>(inventoryRowFromDocument(QStringLiteral("d%1").arg(i), docs.at(i)));
    return rows;
}

// Keeps the order of the rows, so comparing the lists checks the order as well as the content.
QStringList codes(const InventoryRows& rows)
{
    QStringList out;
    for (const InventoryRowPtr& r : rows) out << r->kod;
    return out;
}

// The products sit on both sides of each limit. Critical means a stock above 0 and at most the
// minimum: 5 of 5 counts, 6 of 5 does not, and 0 of 5 counts as zero stock instead. Z0 and M0 pass
// neither the in-stock nor the out-of-stock filter, since one wants more than 0 and the other
// less.
TEST(InventoryRows, StockFiltersAndFiguresFollowTheirEdges)
{
    const InventoryRows all = rowsOf({
        {{"kod", "Z0"}, {"ad", "Sıfır"}, {"kat", "A"}, {"stok", 0}},
        {{"kod", "N2"}, {"ad", "Eksi"}, {"kat", "A"}, {"stok", -2}},
        {{"kod", "M5"}, {"ad", "Beş"}, {"kat", "A"}, {"stok", 5}, {"minStok", 5}},
        {{"kod", "M6"}, {"ad", "Altı"}, {"kat", "A"}, {"stok", 6}, {"minStok", 5}},
        {{"kod", "M0"}, {"ad", "Boş"}, {"kat", "A"}, {"stok", 0}, {"minStok", 5}},
        {{"kod", "R1"}, {"ad", "Real"}, {"kat", "A"}, {"stok", 3.9}, {"minStok", 5.5}},
    });
    const InventoryStats stats = computeInventoryStats(all);
    EXPECT_EQ(stats.totalProducts, 6);
    // Negative stock adds nothing instead of being subtracted, and 3.9 is cut to 3, which makes
    // 14.
    EXPECT_EQ(stats.totalStock, 5 + 6 + 3);
    EXPECT_EQ(stats.zeroStock, 3);     // 0, -2 and the 0 with a minimum
    EXPECT_EQ(stats.criticalStock, 2); // 5 of 5, 3 of 5 (5.5 read as 5)
    const struct {
        StockFilter filter;
        QStringList codes;
    } cases[] = {
        {StockFilter::All, {"Z0", "N2", "M5", "M6", "M0", "R1"}},
        {StockFilter::InStock, {"M5", "M6", "R1"}},
        {StockFilter::OutOfStock, {"N2"}}, // strictly below 0
        {StockFilter::Critical, {"M5", "R1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(codes(applyInventoryFilters(all, {{}, c.filter, {}})), c.codes);
}

TEST(InventoryRows, GroupsByCategoryAndNameInTurkishOrder)
{
    const InventoryRows all = rowsOf({
        {{"kod", "E1"}, {"ad", "Elma"}, {"kat", "Meyve"}, {"stok", 4}},
        {{"kod", "E2"}, {"ad", "Elma"}, {"kat", "Meyve"}, {"stok", 6}, {"minStok", 6}},
        {{"kod", "A1"}, {"ad", "Armut"}, {"kat", "Meyve"}, {"stok", 3}},
        {{"kod", "X1"}, {"ad", "Eksi"}, {"kat", "Meyve"}, {"stok", -1}},
        {{"kod", "C1"}, {"ad", "Çay"}, {"kat", "İçecek"}, {"stok", 10}},
        {{"kod", "K1"}, {"ad", "Kola"}, {"kat", "Içecek Soğuk"}, {"stok", 1}},
        {{"kod", "S1"}, {"stok", 2}},
        {{"kod", " T1 "}, {"ad", "ÞEKER"}, {"kat", "Gýda"}, {"stok", 1}},
    });
    EXPECT_EQ(distinctCategories(all), (QStringList{"Gıda", "Içecek Soğuk", "İçecek", "Meyve", "Tanımsız"}));
    EXPECT_EQ(all.at(6)->ad, translate("undefined_product"));
    EXPECT_EQ(all.at(7)->kod, "T1");
    EXPECT_EQ(all.at(7)->ad, "ŞEKER");

    const QList<CategoryGroups> byName = groupInventoryRows(all, InventorySort::NameAsc);
    ASSERT_EQ(byName.size(), 5);
    // Index 3 is Meyve in the category order checked above; its groups are Armut, Eksi and Elma.
    const CategoryGroups& fruit = byName.at(3);
    ASSERT_EQ(fruit.groups.size(), 3);
    EXPECT_EQ(fruit.groups.at(0).name, "Armut");
    const ProductGroup& apple = fruit.groups.at(2);
    EXPECT_EQ(apple.name, "Elma");
    EXPECT_EQ(apple.rows.size(), 2);
    EXPECT_EQ(apple.totalStock, 10);
    // One critical row marks the whole group: E2 has 6 of 6, while E1 has no minimum at all.
    EXPECT_TRUE(apple.critical);
    EXPECT_EQ(apple.rows.first()->kod, "E1"); // the row met first
    EXPECT_TRUE(fruit.groups.at(1).hasNegative);

    const QList<CategoryGroups> byStock = groupInventoryRows(all, InventorySort::StockDesc);
    QStringList order;
    for (const ProductGroup& g : byStock.at(3).groups) order << g.name;
    // The totals are 10 for Elma and 3 for Armut; Eksi, with its negative stock, comes last.
    EXPECT_EQ(order, (QStringList{"Elma", "Armut", "Eksi"}));
    EXPECT_EQ(byStock.at(0).category, "Gıda"); // categories stay in Turkish order

    // The search: plain lower-casing, name or code, never the category, not trimmed.
    EXPECT_EQ(codes(applyInventoryFilters(all, {"ELMA", StockFilter::All, {}})), (QStringList{"E1", "E2"}));
    EXPECT_TRUE(applyInventoryFilters(all, {"Meyve", StockFilter::All, {}}).isEmpty());
    EXPECT_TRUE(applyInventoryFilters(all, {"elma ", StockFilter::All, {}}).isEmpty());
    // An empty search text matches every row, and the category must match whole: Içecek Soğuk is
    // left out.
    EXPECT_EQ(codes(applyInventoryFilters(all, {"", StockFilter::All, QString("İçecek")})), QStringList{"C1"});
}

// Hosts an InventoryScreen on the session of CatalogueTest. A test calls openScreen() itself, so
// it can prepare the session or seed products first.
class InventoryScreenTest : public CatalogueTest {
protected:
    void openScreen()
    {
        screen = std::make_unique<InventoryScreen>(&session, QString());
        // The test plays the screen's owner: it records the reported text and hands it back
        // through setSearchText, which is what sets the filter.
        screen->onSearchChanged = [this](const QString& text) {
            searches << text;
            screen->setSearchText(text);
        };
        screen->onSearchCleared = [this] { screen->setSearchText(QString()); };
        screen->resize(1000, 760);
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }
    void TearDown() override
    {
        // The screen was given a pointer to the session, so it must go before the base class tears
        // down.
        screen.reset();
        CatalogueTest::TearDown();
    }
    // Flattens the model into strings, with "# " before a category heading, so that one comparison
    // covers headings, groups and their order.
    QStringList listed() const
    {
        QStringList out;
        InventoryListModel* m = screen->model();
        for (int i = 0; i < m->rowCount(); ++i) {
            const auto& item = m->itemAt(i);
            out << (item.kind == InventoryListModel::Kind::Header ? "# " + item.category : m->groupOf(item).name);
        }
        return out;
    }
    // The model rebuilds its list some time after a change, so having data is not enough: the list
    // may still be the old one. Tests join this with the list they expect.
    bool settled() const
    {
        return screen->state() == InventoryScreen::State::Data && !screen->model()->rebuildPending();
    }

    std::unique_ptr<InventoryScreen> screen;
    QStringList searches;
};

TEST_F(InventoryScreenTest, ShowsTheCompanysStockAndFollowsItsChanges)
{
    // The screen must open without a profile and start loading once one is set, without being
    // opened again.
    session.resetSession();
    openScreen();
    EXPECT_EQ(screen->state(), InventoryScreen::State::NoProfile);
    session.setProfile(admin);
    seedProduct("p1", {{"kod", "E1"}, {"ad", "Elma"}, {"kat", "Meyve"}, {"stok", 5}, {"minStok", 5}});
    seedProduct("p2", {{"kod", "E2"}, {"ad", "Elma"}, {"kat", "Meyve"}, {"stok", -2}});
    seedProduct("p3", {{"kod", "C1"}, {"ad", "Çay"}, {"kat", "İçecek"}, {"stok", 0}});
    seedProduct("x", {{"kod", "Y1"}, {"ad", "Yabancı"}, {"kat", "X"}, {"stok", 9}}, "another-company");
    ASSERT_TRUE(waitUntil([&] { return settled() && listed().size() == 4; }));
    // Four entries for three products: E1 and E2 share a name and a category, so they form one
    // group. The other company's product must not appear.
    EXPECT_EQ(listed(), (QStringList{"# İçecek", "Çay", "# Meyve", "Elma"}));
    // The -2 of E2 does not lower the total of 5, but it counts as zero stock together with the 0
    // of C1. Only E1, with 5 of 5, is critical.
    EXPECT_EQ(screen->summaryCards(), (QList<std::pair<QString, QString>>{{translate("inv_total_products"), "3"},
                                                                          {translate("inv_total_stock"), "5"},
                                                                          {translate("inv_critical_stock"), "1"},
                                                                          {translate("inv_zero_stock"), "2"}}));
    EXPECT_FALSE(screen->categoryChoice()->isHidden());
    EXPECT_TRUE(screen->exportButton()->isHidden()); // no export until the shell gives one

    // The chips.
    QTest::mouseClick(screen->filterChips().at(2), Qt::LeftButton); // out of stock
    // Elma is listed for E2 alone, whose stock is -2; Çay has exactly 0 and drops out.
    ASSERT_TRUE(waitUntil([&] { return settled() && listed() == QStringList({"# Meyve", "Elma"}); }));
    QTest::mouseClick(screen->filterChips().at(1), Qt::LeftButton); // in stock
    // The same list for another reason: now E1 with 5 passes, where E2 with -2 did before.
    ASSERT_TRUE(waitUntil([&] { return settled() && listed() == QStringList({"# Meyve", "Elma"}); }));
    QTest::mouseClick(screen->filterChips().at(0), Qt::LeftButton);

    // A category chosen, then gone: the choice is cleared before filtering.
    screen->categoryChoice()->setCurrentIndex(1);
    // QComboBox sends activated only when a user picks an entry, not for setCurrentIndex, so the
    // test sends it itself.
    emit screen->categoryChoice()->activated(1);
    ASSERT_TRUE(waitUntil([&] { return settled() && listed() == QStringList({"# İçecek", "Çay"}); }));
    serverRemove(harness, "urunler/p3");
    ASSERT_TRUE(waitUntil([&] { return settled() && listed() == QStringList({"# Meyve", "Elma"}); }));
    EXPECT_FALSE(screen->model()->category().has_value());
    EXPECT_TRUE(screen->categoryChoice()->isHidden()); // one category left

    // The search waits 250 ms after the last keystroke.
    QTest::keyClicks(screen->searchField()->input(), "elm");
    EXPECT_TRUE(searches.isEmpty());
    // Three keystrokes must give a single report with the whole text, not one for each letter.
    ASSERT_TRUE(waitUntil([&] { return searches == QStringList{"elm"}; }));
    ASSERT_TRUE(waitUntil([&] { return settled() && !screen->resultsLabel()->isHidden(); }));
    // The figure counts groups, not products: E1 and E2 both match but form one group.
    EXPECT_EQ(screen->resultsLabel()->text(), "1 " + translate("inv_results_found"));
    // Set past the search field, which therefore still holds elm when the clear button is pressed.
    screen->setSearchText("zzz");
    ASSERT_TRUE(waitUntil([&] { return settled() && screen->emptyLabel()->isVisible(); }));
    EXPECT_EQ(screen->emptyLabel()->text(), translate("inv_no_results"));
    QTest::mouseClick(screen->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return settled() && listed().size() == 2; }));
    EXPECT_EQ(screen->searchField()->text(), "elm"); // the field keeps what was typed

    // Copy: the code of the group's first row.
    const QRect card = screen->list()->visualRect(screen->model()->index(1));
    // The click goes to the list's viewport, at the place the delegate works out for its copy
    // area. Index 1 is the Elma card, since index 0 is the Meyve heading.
    QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, InventoryRowDelegate::copyRect(card).center());
    EXPECT_EQ(QApplication::clipboard()->text(), "E1");
    ASSERT_TRUE(messageOver(screen->window()).has_value());
    EXPECT_EQ(messageOver(screen->window())->first, translate("copied") + ": E1");

    // A listener error replaces the view until the next snapshot.
    serverSet(harness, "users/" + admin.uid, {{"isActive", false}}, true);
    // Written while the account is off, so that Kiraz showing up later proves a new snapshot
    // arrived.
    seedProduct("p4", {{"kod", "K1"}, {"ad", "Kiraz"}, {"kat", "Meyve"}, {"stok", 1}});
    ASSERT_TRUE(waitUntil([&] { return screen->state() == InventoryScreen::State::Error; }));
    EXPECT_TRUE(screen->errorText().startsWith(translate("error_prefix") + ": "));
    serverSet(harness, "users/" + admin.uid, {{"isActive", true}}, true);
    ASSERT_TRUE(waitUntil([&] { return settled() && listed().contains("Kiraz"); }, 8000));
}

// Builds a group by hand and opens its sheet directly, without the inventory screen. The movements
// come from line(), and group() sets a stored stock that need not agree with them.
class DetailSheetTest : public CatalogueTest {
protected:
    // Writes one stock movement. The uid field names the company and falls back to the admin's;
    // without a miktar the field is left out entirely, so that the default can be tested.
    void line(const QString& barkod, const QVariant& islem, std::optional<qint64> miktar, const QString& uid = {})
    {
        QVariantMap data{{"barkod", barkod},
                         {"islem", islem},
                         {"uid", uid.isEmpty() ? admin.uid : uid},
                         {"evrak", "E-1"},
                         {"depo", "MERKEZ"}};
        if (miktar) data.insert("miktar", *miktar);
        // The counter gives each movement its own document, so a later one never overwrites an
        // earlier one.
        serverSet(harness, "islemler/" + QString::number(++lines), data);
    }
    ProductGroup group(const QStringList& codes, qint64 stored = 0)
    {
        ProductGroup g;
        g.name = "Elma";
        g.category = "Meyve";
        // The stored stock is set here and the rows carry only codes, so the real total can come
        // only from the movements.
        g.totalStock = stored;
        for (const QString& c : codes) {
            InventoryRow r;
            r.kod = c;
            g.rows << std::make_shared<InventoryRow>(r);
        }
        return g;
    }
    std::unique_ptr<ProductDetailSheet> open(const ProductGroup& g, const QString& company = {})
    {
        auto sheet = std::make_unique<ProductDetailSheet>(g, company.isEmpty() ? admin.uid : company);
        sheet->resize(500, 500);
        sheet->show();
        // The sheet loads asynchronously, so callers get it once loading is over. This is EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(waitUntil([&] { return sheet->state() != ProductDetailSheet::State::Loading; }));
        return sheet;
    }
    int lines = 0;
};

// A1 nets 3 bought, less 1 shipped, plus 1 for the movement without a miktar: 3. A1-X nets 2
// bought less 2 for İade: 0. The total is therefore 3, whatever stock is stored.
TEST_F(DetailSheetTest, NetsEveryBarcodeThatBeginsWithAGroupCode)
{
    line("A1", "type_purchase", 3);
    line("A1", "Sevkiyat", 1);
    line("A1-X", "Satın Alım", 2);
    line("A1-X", "İade", 2);
    line("A1", "type_count", 50);                // counts are not counted
    line("A1  ", "type_purchase", std::nullopt); // no miktar: 1; trailing spaces merged
    line("A1", "Purchase", 7);                   // not a purchase here
    line("B1", "type_purchase", 5);
    line("A1", "type_purchase", 9, "another-company");
    // The code is listed twice on purpose: an identical code must be counted once, or the total
    // would be 6.
    auto sheet = open(group({"A1", "A1"}, 4));
    ASSERT_EQ(sheet->state(), ProductDetailSheet::State::Entries);
    EXPECT_EQ(sheet->realTotal(), 3);
    EXPECT_EQ(sheet->totalBadge()->text(), "3");
    // The sheet starts with the barcodes in stock, so A1-X with its 0 is hidden until the chip for
    // all records is pressed.
    EXPECT_EQ(sheet->shownBarcodes(), QStringList{"A1"});
    // The chips exist here because one entry is not positive; the pointer is null otherwise, so it
    // is checked before use.
    ASSERT_NE(sheet->inStockChip(), nullptr);
    EXPECT_EQ(sheet->inStockChip()->text(), translate("inv_in_stock") + " (1)");
    EXPECT_EQ(sheet->allChip()->text(), translate("inv_all_records") + " (2)");
    EXPECT_EQ(sheet->copyAllButton(), nullptr); // one entry shown
    QTest::mouseClick(sheet->allChip(), Qt::LeftButton);
    EXPECT_EQ(sheet->shownBarcodes(), (QStringList{"A1", "A1-X"}));
    ASSERT_NE(sheet->copyAllButton(), nullptr);
    QTest::mouseClick(sheet->copyAllButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "A1\nA1-X");
    EXPECT_EQ(messageOver(sheet->window())->first,
              "2 " + translate("inv_barcode_count") + " " + translate("copied").toLower());
}

TEST_F(DetailSheetTest, OverlappingCodesCountTwiceAndEmptyGroupsSayWhatIsStored)
{
    line("12345", "type_purchase", 1);
    auto overlap = open(group({"123", "1234"}));
    EXPECT_EQ(overlap->realTotal(), 2);         // the barcode begins with both codes
    EXPECT_EQ(overlap->inStockChip(), nullptr); // every entry positive: no chips

    auto empty = open(group({"Q1"}, 5));
    EXPECT_EQ(empty->state(), ProductDetailSheet::State::Empty);
    // The note sets the stored stock beside the netted one, to explain why a group with stock has
    // no entries. With nothing stored there is no note.
    EXPECT_EQ(empty->storedStockNote(), "Kayıtlı stok: 5 → Gerçek stok: 0");
    EXPECT_EQ(empty->totalBadge()->text(), "0");
    auto none = open(group({"Q1"}, 0));
    EXPECT_TRUE(none->storedStockNote().isEmpty());

    // Codes whose query is refused (the account switched off): logged, and
    // the sheet says the total is partial.
    serverSet(harness, "users/" + admin.uid, {{"isActive", false}}, true);
    // The movement written above matches this code, so the partial note comes from the refused
    // query and not from a lack of data.
    auto refused = open(group({"12345"}));
    EXPECT_TRUE(refused->showsPartialNote());
    // One log line for the one code whose query was refused.
    EXPECT_EQ(log.filter("Barkod detay sorgusu hatası: ").size(), 1);
}

TEST_F(InventoryScreenTest, TappingAGroupOpensItsSheetWhichDragsAndCloses)
{
    seedProduct("p1", {{"kod", "E1"}, {"ad", "Elma"}, {"kat", "Meyve"}, {"stok", 2}});
    openScreen();
    ASSERT_TRUE(waitUntil([&] { return settled() && listed().size() == 2; }));
    const QRect card = screen->list()->visualRect(screen->model()->index(1));
    QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, card.center() - QPoint(100, 0));
    // The sheet opens inside the screen's window, so it is looked up among the window's children.
    auto* sheet = screen->window()->findChild<BottomSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_DOUBLE_EQ(sheet->share(), 0.5);
    EXPECT_EQ(sheet->panel()->height(), qRound(screen->height() * 0.5));
    // A negative distance drags upwards; the share stops at 0.85 however far the drag goes.
    sheet->dragBy(-10000);
    EXPECT_DOUBLE_EQ(sheet->share(), 0.85);
    // Closing deletes the sheet, and QPointer turns null when that happens. The raw pointer must
    // not be used after the drag has ended.
    QPointer<BottomSheet> guard(sheet);
    sheet->dragBy(10000);
    sheet->endDrag();
    // The deletion comes some time after endDrag, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return !guard; }));
}

} // namespace
