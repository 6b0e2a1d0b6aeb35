/*
 * Drives the product definitions screen against a test cloud: typing into the add form, editing in
 * the dialog, clicking row buttons and searching. A test usually seeds products, opens the screen
 * and waits until the list has loaded them; after an action it compares three places, namely the
 * list model, the stored documents and the message bar. Results arrive asynchronously, so checks
 * on the list or a message mostly sit inside waitUntil. Some tests call ProductRepository directly
 * to reach rules the widgets hide, and the last one checks the reading of stored fields without a
 * screen.
 */
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/catalogue/catalogue_fixture.h"
#include "app/core/cloud_errors.h"
#include "app/widgets/app_theme.h"
#include "app/widgets/search_field.h"
#include "catalogue/products/add_product_form.h"
#include "catalogue/products/edit_product_dialog.h"
#include "catalogue/products/product_definitions_screen.h"
#include "catalogue/products/product_list_model.h"
#include "catalogue/products/product_row_delegate.h"
#include "core/status_colors.h"
#include "session/records.h"

using namespace catalogue_testing;

namespace {

// Holds the screen and helpers to operate it. The screen is not built in SetUp, so that a test can
// seed data or change the signed-in user before openScreen.
class DefinitionsTest : public CatalogueTest {
protected:
    // The screen takes ownership of the chooser; the raw pointer kept here is valid only while the
    // screen lives.
    void openScreen(int width = 900)
    {
        screen = std::make_unique<ProductDefinitionsScreen>(&session);
        auto picker = std::make_unique<PathChooser>();
        chooser = picker.get();
        screen->setFileChooser(std::move(picker));
        screen->resize(width, 700);
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }
    void TearDown() override
    {
        // The screen was given a pointer to the session, so it has to go before the base class
        // tears its state down.
        screen.reset();
        CatalogueTest::TearDown();
    }
    // Goes by the rows the model offers at the moment, in their order, so it reflects sorting and
    // the search text. The method shows() asks for the loaded count instead.
    QStringList shownNames() const
    {
        QStringList out;
        for (int i = 0; i < screen->model()->rowCount(); ++i) out << screen->model()->productAt(i).ad;
        return out;
    }
    bool shows(int count) const { return screen->model()->loadedCount() == count; }
    // Fills in all four fields, so nothing is left from an earlier call, and clicks the button
    // that the present layout shows. The other one is hidden and would not serve. The casts give
    // both branches one pointer type.
    void add(const QString& code, const QString& name = {}, const QString& category = {}, const QString& min = {})
    {
        AddProductForm* form = screen->form();
        form->barcodeField()->setText(code);
        form->nameField()->setText(name);
        form->categoryField()->setText(category);
        form->minStockField()->setText(min);
        QTest::mouseClick(form->isWide() ? static_cast<QAbstractButton*>(form->addButton())
                                         : static_cast<QAbstractButton*>(form->saveButton()),
                          Qt::LeftButton);
    }
    std::optional<std::pair<QString, QColor>> message() { return messageOver(screen->window()); }
    // False while no message is shown, which makes it fit for polling inside waitUntil.
    bool messageIs(const QString& text, const QColor& color)
    {
        const auto m = message();
        return m && m->first == text && m->second == color;
    }
    // The pointer leads into the model's own record, so use it at once and do not keep it across
    // anything that may change the list.
    const ProductRecord* shownByCode(const QString& code) const
    {
        for (int i = 0; i < screen->model()->rowCount(); ++i)
            if (screen->model()->productAt(i).kod == code) return &screen->model()->productAt(i);
        return nullptr;
    }
    // Opens the dialog by the product's id, looked up through its code. Null means the list does
    // not show that code (yet), so callers wait for shownByCode first.
    EditProductDialog* edit(const QString& code)
    {
        const ProductRecord* p = shownByCode(code);
        if (!p) return nullptr;
        screen->openEditProductDialog(p->id);
        return screen->editDialog();
    }

    std::unique_ptr<ProductDefinitionsScreen> screen;
    PathChooser* chooser = nullptr;
};

// Runs five adds in a row against one growing list, then the refused and the ignored ones, so
// later counts build on the earlier steps.
TEST_F(DefinitionsTest, TheAddFormStoresWhatWasTypedWithItsLogEntry)
{
    openScreen();
    ASSERT_TRUE(waitUntil([&] { return screen->isListening(); }));
    // The minimum is optional: " 7 " is trimmed to 7 and -3 is taken as it is, while an empty
    // text, a word or a number beyond 64 bits leaves the field out. The product is added in all
    // five cases.
    const struct {
        const char* code;
        const char* name;
        const char* category;
        const char* min;
        std::optional<qint64> stored;
    } cases[] = {
        {"8690001", "Elma", "Meyve", " 7 ", 7},
        {"8690002", "", "", "", std::nullopt},
        {"8690003", "Armut", "Meyve", "-3", -3},
        {"8690004", "Ayva", "Meyve", "yedi", std::nullopt},
        {"8690005", "Dev", "X", "99999999999999999999", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        add(c.code, c.name, c.category, c.min);
        // The form is cleared at once, before the cloud answers.
        EXPECT_TRUE(screen->form()->barcodeField()->text().isEmpty());
        ++n;
        // The new row arriving in the list shows that the write went through, so the stored
        // document can be read right after.
        ASSERT_TRUE(waitUntil([&] { return shows(n); })) << c.code;
        const auto p = productByCode(c.code);
        ASSERT_TRUE(p.has_value()) << c.code;
        EXPECT_EQ(p->value("ad").toString(), QString::fromUtf8(c.name));
        EXPECT_EQ(p->value("kat").toString(), QString::fromUtf8(c.category)); // no default here
        EXPECT_EQ(p->value("stok").toLongLong(), 0);
        EXPECT_EQ(p->value("uid").toString(), admin.uid);
        // A missing minimum means no such key in the document, not a zero.
        EXPECT_EQ(p->contains("minStok"), c.stored.has_value()) << c.code;
        if (c.stored) {
            EXPECT_EQ(p->value("minStok").toLongLong(), *c.stored);
        }
    }
    ASSERT_TRUE(waitUntil([&] { return messageIs(translate("success_add"), StatusColors::success()); }));
    // The empty name sorts first; the subtitle then ends after " - ".
    EXPECT_EQ(shownNames(), (QStringList{"", "Armut", "Ayva", "Dev", "Elma"}));
    const auto added = logs();
    // Five adds, five entries: one log entry belongs to one added product.
    ASSERT_EQ(added.size(), 5);
    for (const QVariantMap& entry : added) {
        EXPECT_EQ(entry.value("islem").toString(), "Tanım Eklendi / Definition Added");
        EXPECT_EQ(entry.value("kullanici").toString(), "Mobile User");
        EXPECT_EQ(entry.value("uid").toString(), admin.uid);
        EXPECT_TRUE(entry.value("detay").toString().startsWith("Ürün: "));
    }

    // A code already defined: red, and the form is cleared all the same.
    add("8690001", "Tekrar");
    EXPECT_TRUE(screen->form()->nameField()->text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return messageIs(translate("err_already_exists"), StatusColors::error()); }));
    EXPECT_EQ(products().size(), 5);
    // An empty barcode does nothing; spaces pass.
    add("", "Hiç");
    // There is no event to wait for when nothing should happen, so the loop runs for a while
    // first. The name still standing in the field shows that the form was not even cleared.
    pumpFor(100);
    EXPECT_EQ(screen->form()->nameField()->text(), "Hiç");
    add("  ", "Boşluk");
    // Five from the table plus this one. Neither the duplicate nor the empty barcode counted, and
    // the two spaces are stored untrimmed.
    ASSERT_TRUE(waitUntil([&] { return shows(6); }));
    EXPECT_TRUE(productByCode("  ").has_value());
}

// The cases work on the same product one after another, so each starts from what the former ones
// stored. The code changes only in the last case, from A1 to A1X.
TEST_F(DefinitionsTest, TheEditDialogChecksAndWritesOnlyWhatItShould)
{
    seedProduct("p1", {{"kod", "A1"}, {"ad", "Elma"}, {"kat", "Meyve"}, {"stok", 4}, {"minStok", 3}});
    seedProduct("p2", {{"kod", "B2"}, {"ad", "Armut"}, {"kat", "Meyve"}, {"stok", 2}});
    openScreen();
    ASSERT_TRUE(waitUntil([&] { return shows(2); }));

    // An empty code is stopped with a warning and another product's code with an error; both leave
    // the dialog open. Keeping the product's own code is not a duplicate.
    const struct {
        const char* code;
        const char* name;
        const char* category;
        const char* min;
        const char* expectMessage; // translation key
        bool closes;
    } cases[] = {
        {"", "Elma", "Meyve", "3", "fill_all", false},
        {"B2", "Elma", "Meyve", "3", "err_already_exists", false},
        {"A1", "Elma Kırmızı", "", "abc", "success_update", true},   // own code; min unchanged
        {"A1", "Elma Kırmızı", "Meyve", "", "success_update", true}, // min cleared
        {"A1X", "Elma", "Meyve", "8", "success_update", true},
    };
    for (const auto& c : cases) {
        const QString current = productByCode("A1") ? "A1" : "A1X";
        ASSERT_TRUE(waitUntil([&] { return shownByCode(current) != nullptr; }));
        // Two neighbouring cases expect the same success text. Without hiding the old message, the
        // wait below could be satisfied by the former case.
        if (MessageBarHost* host = MessageBarHost::of(screen->window())) host->hideCurrent();
        EditProductDialog* dialog = edit(current);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
        dialog->barcodeField()->setText(c.code);
        dialog->nameField()->setText(c.name);
        dialog->categoryField()->setText(c.category);
        dialog->minStockField()->setText(c.min);
        // The dialog may be deleted once it closes. QPointer turns null then, so a deleted dialog
        // and a hidden one both count as closed.
        QPointer<EditProductDialog> guard(dialog);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        const QColor colour = QString(c.expectMessage) == "success_update" ? StatusColors::success()
                              : QString(c.expectMessage) == "fill_all"     ? StatusColors::warning()
                                                                           : StatusColors::error();
        ASSERT_TRUE(waitUntil([&] { return messageIs(translate(c.expectMessage), colour); })) << c.expectMessage;
        EXPECT_EQ(!guard || !guard->isVisible(), c.closes) << c.expectMessage;
        // A refused save leaves the dialog open; it is closed here so that the next case opens a
        // fresh one.
        if (guard) guard->close();
        pumpFor(20);
    }
    const auto a = productByCode("A1X");
    ASSERT_TRUE(a.has_value());
    // The 8 comes from the last case; the minimum had been cleared in the case before it.
    EXPECT_EQ(a->value("minStok").toLongLong(), 8);
    EXPECT_EQ(a->value("stok").toLongLong(), 4); // never touched by an edit
    EXPECT_EQ(a->value("uid").toString(), admin.uid);
    EXPECT_TRUE(logs().isEmpty()); // an edit writes no log entry
}

// Calls the repository directly, because "keep the minimum" and "remove it" both come with an
// empty value and differ only in the flag after it.
TEST_F(DefinitionsTest, EditingKeepsOrDropsTheMinimumAndDefaultsTheCategory)
{
    seedProduct("p1", {{"kod", "A1"}, {"ad", "Elma"}, {"kat", "Meyve"}, {"minStok", 3}});
    openScreen();
    ASSERT_TRUE(waitUntil([&] { return shows(1); }));
    ProductRepository repository;
    // Not a number: the stored minimum stays; empty category: "Genel".
    auto r = run(repository.updateProduct("admin", "p1", "A1", "A1", "Elma", "", std::nullopt, false, {}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(productByCode("A1")->value("minStok").toLongLong(), 3);
    EXPECT_EQ(productByCode("A1")->value("kat").toString(), "Genel");
    // The same empty minimum as above, but with the flag set: now the stored 3 is removed from the
    // document.
    r = run(repository.updateProduct("admin", "p1", "A1", "A1", "Elma", "Meyve", std::nullopt, true, {}));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(productByCode("A1")->contains("minStok"));
}

// The role is compared exactly: "Admin" with a capital gets no more than staff does.
TEST_F(DefinitionsTest, RowButtonsFollowTheExactRole)
{
    seedProduct("p1", {{"kod", "A1"}, {"ad", "Elma"}, {"kat", "Meyve"}});
    openScreen();
    ASSERT_TRUE(waitUntil([&] { return shows(1); }));
    using Action = ProductRowDelegate::Action;
    const struct {
        const char* role;
        QList<Action> actions;
    } cases[] = {
        {"admin", {Action::Edit, Action::Print, Action::Delete}},
        {"Admin", {Action::Print}},
        {"staff", {Action::Print}},
    };
    for (const auto& c : cases) {
        UserRecord profile = admin;
        profile.role = c.role;
        // The actions follow the session's profile at once, without opening the screen anew.
        session.setProfile(profile);
        EXPECT_EQ(screen->rowDelegate()->actions(), c.actions) << c.role;
    }
    // A click on the delete button of the row deletes it (administrator).
    session.setProfile(admin);
    // The row buttons are not widgets of their own, so the click goes to the list's viewport. Both
    // rectangles are in viewport coordinates, and the centre of the delete area is the point to
    // hit.
    const QRect row = screen->list()->visualRect(screen->model()->index(0));
    const QRect button = screen->rowDelegate()->actionRect(row, Action::Delete);
    QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, button.center());
    ASSERT_TRUE(waitUntil([&] { return shows(0); }));
    EXPECT_TRUE(products().isEmpty());
}

// Checks the role rule below the user interface: the row delegate offers staff no edit or delete
// button, but the operations must refuse by themselves as well.
TEST_F(DefinitionsTest, StaffCannotEditOrDeleteThroughTheOperations)
{
    seedProduct("p1", {{"kod", "A1"}, {"ad", "Elma"}, {"kat", "Meyve"}});
    const UserRecord staff = member("personel@firma.test", "staff");
    signInAs(staff);
    openScreen();
    ASSERT_TRUE(waitUntil([&] { return shows(1); }));
    ProductRepository repository;
    auto edited = run(repository.updateProduct(staff.role, "p1", "A1", "A1", "Değişti", "Meyve", 5, false, {}));
    // A refusal is not a failed call: the result is ok and carries the text to show. An empty
    // inner value would mean that the work was done.
    ASSERT_TRUE(edited.ok());
    EXPECT_EQ(edited.value->value_or(""), translate("no_permission"));
    auto removed = run(repository.deleteProduct(staff.role, "p1"));
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed.value->value_or(""), translate("no_permission"));
    EXPECT_EQ(productByCode("A1")->value("ad").toString(), "Elma");
    // The screen's own path: the delete action of a staff member writes nothing.
    screen->deleteProduct("p1");
    ASSERT_TRUE(waitUntil([&] { return messageIs(translate("no_permission"), StatusColors::error()); }));
    EXPECT_TRUE(productByCode("A1").has_value());
}

// Goes from an allowed delete to one the cloud refuses and then to an add from a disabled account,
// all in one session.
TEST_F(DefinitionsTest, FailuresShowRedAndLeaveNothingHalfWritten)
{
    seedProduct("p1", {{"kod", "A1"}, {"ad", "Elma"}, {"kat", "Meyve"}});
    seedProduct("other", {{"kod", "Z9"}, {"ad", "Yabancı"}, {"kat", "X"}}, "another-company");
    openScreen();
    ASSERT_TRUE(waitUntil([&] { return shows(1); }));
    EXPECT_EQ(shownNames(), QStringList{"Elma"}); // another company's product never shows

    // Another company's product by id: refused by the cloud, shown red.
    screen->deleteProduct("p1");
    ASSERT_TRUE(waitUntil([&] { return shows(0); }));
    // The role given is "admin", so the repository's own role check lets it pass and the refusal
    // comes from the cloud, as an error code and not as a text value.
    auto foreign = run(ProductRepository().deleteProduct("admin", "other"));
    EXPECT_EQ(foreign.code(), "permission-denied");

    // The account is switched off: the add is refused as a whole.
    serverSet(harness, "users/" + admin.uid, {{"isActive", false}}, true);
    // The local profile still says administrator, so the form sends the add and the cloud has to
    // turn it down.
    add("B1", "Armut", "Meyve");
    ASSERT_TRUE(waitUntil([&] { return messageIs(kPermissionDeniedText, StatusColors::error()); }));
    EXPECT_FALSE(productByCode("B1").has_value());
    // Product and log entry stand or fall together: no product B1, no entry. The earlier delete of
    // p1 wrote no entry either.
    EXPECT_TRUE(logs().isEmpty());
}

// Switches the account off on the server while the screen is listening, then on again, to see the
// list through an outage.
TEST_F(DefinitionsTest, AListenerErrorKeepsTheListAndItIsOpenedAgain)
{
    seedProduct("p1", {{"kod", "A1"}, {"ad", "Elma"}, {"kat", "Meyve"}});
    openScreen();
    ASSERT_TRUE(waitUntil([&] { return shows(1); }));
    serverSet(harness, "users/" + admin.uid, {{"isActive", false}}, true);
    seedProduct("p2", {{"kod", "B2"}, {"ad", "Armut"}, {"kat", "Meyve"}});
    // The log line is the sign that the listener has failed. Only after it does the check below
    // mean something: the old row is still there and p2 has not come in.
    ASSERT_TRUE(waitUntil([&] { return log.filter("Ürün listesi hatası: ").size() >= 1; }));
    EXPECT_EQ(shownNames(), QStringList{"Elma"});
    serverSet(harness, "users/" + admin.uid, {{"isActive", true}}, true);
    // The listener has to be opened again before p2 can arrive, so this wait gets 8 seconds.
    ASSERT_TRUE(waitUntil([&] { return shows(2); }, 8000));
    EXPECT_EQ(shownNames(), (QStringList{"Armut", "Elma"}));
}

TEST_F(DefinitionsTest, TheSearchIsTrimmedAndPlainlyLowerCased)
{
    seedProduct("p1", {{"kod", "8690001"}, {"ad", "İNEK SÜTÜ"}, {"kat", "Süt"}});
    seedProduct("p2", {{"kod", "ABC-1"}, {"ad", "Irmak Suyu"}, {"kat", "İçecek"}});
    seedProduct("p3", {{"kod", "X1"}, {"ad", "çay"}, {"kat", "Kuru Gıda"}});
    seedProduct("p4", {{"kod", "X2"}, {"ad", "Zeytin"}, {"kat", "Kahvaltı"}});
    openScreen();
    ASSERT_TRUE(waitUntil([&] { return shows(4); }));
    EXPECT_EQ(shownNames(), (QStringList{"çay", "Irmak Suyu", "İNEK SÜTÜ", "Zeytin"}));
    // "i" leaves out "çay", because its name, its code X1 and its category "Kuru Gıda" hold no
    // dotted i; the dotless ı does not count as one. "Zeytin" matches by its name.
    const struct {
        const char* typed;
        QStringList names;
    } cases[] = {
        {"  inek ", {"İNEK SÜTÜ"}},                   // trimmed; İ found by i
        {"i", {"Irmak Suyu", "İNEK SÜTÜ", "Zeytin"}}, // plain lower-casing: I is i here
        {"abc", {"Irmak Suyu"}},                      // by code
        {"kahvaltı", {"Zeytin"}},                     // by category
        {"", {"çay", "Irmak Suyu", "İNEK SÜTÜ", "Zeytin"}},
    };
    for (const auto& c : cases) {
        // The names are compared right after setText, so the filter must act at once, without a
        // delay or a trip to the cloud. The last case clears the search and must bring back all
        // four.
        screen->searchField()->input()->setText(c.typed);
        EXPECT_EQ(shownNames(), c.names) << c.typed;
    }
}

// One button serves each layout: the add button at 900 pixels, the save button at 420.
TEST_F(DefinitionsTest, TheFormIsOneRowWhenWideAndAColumnWhenNarrow)
{
    openScreen(900);
    EXPECT_TRUE(screen->form()->isWide());
    EXPECT_TRUE(screen->form()->addButton()->isVisible());
    EXPECT_FALSE(screen->form()->saveButton()->isVisible());
    screen->resize(420, 700);
    // The change of layout may come only with the resize event, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return !screen->form()->isWide(); }));
    EXPECT_TRUE(screen->form()->saveButton()->isVisible());
}

// Stored documents may hold any type, so reading must never fail. A string, a boolean, NaN or a
// number too large for 64 bits gives a stock of 0, and fractions are cut towards zero: 5.5 becomes
// 5 and -2.9 becomes -2.
TEST(StoredProducts, OddFieldTypesReadAsTheirDefaults)
{
    const struct {
        QVariant stok;
        qint64 expected;
    } cases[] = {
        {QVariant("5"), 0}, {QVariant(true), 0},  {QVariant(std::nan("")), 0}, {QVariant(1e300), 0},
        {QVariant(5.5), 5}, {QVariant(-2.9), -2}, {QVariant(qint64(7)), 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(productFromMap({{"stok", c.stok}}, "id").stok, c.expected) << c.stok.toString().toStdString();
    // A numeric code becomes its plain decimal text, without an exponent. An unusable minimum is
    // left empty, unlike the stock, which falls back to 0.
    const ProductRecord numeric = productFromMap({{"kod", 869000000001LL}, {"minStok", 1e300}}, "id");
    EXPECT_EQ(numeric.kod, "869000000001");
    EXPECT_FALSE(numeric.minStok.has_value());
    // Twenty nines exceed the 64-bit range and give no value, not a clipped one.
    EXPECT_FALSE(parseMinimumText("99999999999999999999").has_value());
    EXPECT_EQ(parseMinimumText(" -3 "), -3);
}

} // namespace
