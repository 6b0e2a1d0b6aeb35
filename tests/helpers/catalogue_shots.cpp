// Screenshots of the catalogue's screens for review, taken under Xvfb:
//   xvfb-run -s "-screen 0 1366x800x24" build/tests/catalogue_shots OUT_DIR
// A local cloud in a temporary folder gets a company with products and
// lines; each screen is shown at 0,0 and the root window is captured with
// ImageMagick's import, cropped to the screen.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QTest>

#include "app/core/translations.h"
#include "app/session/session_model.h"
#include "app/widgets/app_theme.h"
#include "app/widgets/search_field.h"
#include "catalogue/file_chooser.h"
#include "catalogue/inventory/inventory_list_model.h"
#include "catalogue/inventory/inventory_row_delegate.h"
#include "catalogue/inventory/inventory_screen.h"
#include "catalogue/products/edit_product_dialog.h"
#include "catalogue/products/product_definitions_screen.h"
#include "catalogue/products/product_list_model.h"
#include "cloud/document_store.h"
#include "engine/asset_bundle.h"
#include "support/company_fixture.h"
#include "support/shot_stage.h"

using namespace testing_support;

namespace {

// Filled in by main before the first shot; shoot builds its file paths from it.
QString outDir;

void shoot(QWidget* window, const QString& name)
{
    captureWindow(window, QDir(outDir).filePath(name), 600); // animations and the message bar settle
}

// Takes the place of the file dialog and answers at once with a preset path, so the import runs
// without anyone clicking. Saving gives an empty optional, meaning no file was chosen.
class Chooser : public FileChooser {
public:
    QString path;
    std::optional<QString> openFile(const QStringList&) override { return path; }
    std::optional<QString> saveFile(const QString&, const QString&, const QStringList&) override { return {}; }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Must come after the QApplication, and before everything that uses the harness: it owns the
    // local cloud, so the sessions and screens declared later are destroyed first.
    ShotStage stage(argc, argv);
    outDir = stage.outDir();
    CloudHarness& harness = stage.harness;
    // The administrator's uid also stands for the company. The staff member is signed up with it
    // below, and the products and lines written by hand carry it.
    const UserRecord admin = signUpMember(harness, "yonetici@acme.test", "admin");
    SessionModel session;
    session.setProfile(admin);
    session.setCompanyName("Acme Gıda");

    // Definitions, wide, as the administrator, right after an import.
    QTemporaryDir files;
    QFile csv(files.filePath("urunler.csv"));
    csv.open(QIODevice::WriteOnly);
    // A header and twelve data rows, separated by semicolons. One product name contains a comma
    // ("1,5 L"), which therefore must not split a field.
    csv.write("KOD;URUN_ADI;KATEGORI\r\n"
              "8690001000011;Çay Filiz 1 kg;İçecek\r\n8690001000028;Türk Kahvesi 100 g;İçecek\r\n"
              "8690001000035;Zeytin Siyah;Kahvaltılık\r\n8690001000042;Beyaz Peynir;Kahvaltılık\r\n"
              "8690001000059;Irmak Suyu 1,5 L;İçecek\r\n8690001000066;İnek Sütü 1 L;Süt Ürünleri\r\n"
              "8690001000073;Şeker Küp;Temel Gıda\r\n8690001000080;Ayran 300 ml;Süt Ürünleri\r\n"
              "8690001000097;Elma Kırmızı;Meyve\r\n8690001000103;Armut Deveci;Meyve\r\n"
              "8690001000110;Öğle Makarnası;Temel Gıda\r\n8690001000127;Üzüm Sultani;Meyve\r\n");
    // Closing flushes the text to disk; the screen opens the file by name and would otherwise find
    // it incomplete.
    csv.close();
    {
        ProductDefinitionsScreen screen(&session);
        auto chooser = std::make_unique<Chooser>();
        // The path is set before the chooser is moved into the screen, as the pointer is empty
        // afterwards.
        chooser->path = csv.fileName();
        screen.setFileChooser(std::move(chooser));
        placeAtOrigin(&screen, 1180, 760);
        waitUntil([&] { return screen.isListening(); });
        screen.uploadProductsFromFile();
        // Twelve is the number of data rows in the CSV above; change both together, here and in
        // the staff block.
        waitUntil([&] { return screen.model()->loadedCount() == 12; }, 20000);
        shoot(&screen, "definitions_wide_admin.png");

        screen.openEditProductDialog(screen.model()->productAt(4).id);
        // The dialog is not assumed to be up when the call returns, so editDialog() is checked for
        // null before it is asked whether it is visible.
        waitUntil([&] { return screen.editDialog() && screen.editDialog()->isVisible(); });
        shoot(&screen, "edit_dialog.png");
        screen.editDialog()->close();
    }
    {
        // Shows the products imported by the administrator, so this block has to follow the
        // import. At 420 wide instead of 1180 it gives the narrow layout.
        const UserRecord staff = signUpMember(harness, "personel@acme.test", "staff", admin.uid);
        SessionModel staffSession;
        staffSession.setProfile(staff);
        staffSession.setCompanyName("Acme Gıda");
        ProductDefinitionsScreen screen(&staffSession);
        placeAtOrigin(&screen, 420, 760);
        waitUntil([&] { return screen.model()->loadedCount() == 12; }, 20000);
        shoot(&screen, "definitions_narrow_staff.png");
    }

    // Stock: a negative group (red), a critical one (orange), the rest green.
    const struct {
        // Stock figures for nine of the twelve products, matched by code. A stock of -2 is the
        // negative case; 3 with a minimum of 5 and 4 with a minimum of 6 are critical, while 18
        // with a minimum of 5 is not.
        const char* kod;
        int stok;
        int min;
    } stock[] = {{"8690001000011", 42, 0}, {"8690001000028", 3, 5}, {"8690001000035", -2, 0},
                 {"8690001000042", 18, 5}, {"8690001000059", 0, 0}, {"8690001000066", 25, 10},
                 {"8690001000073", 60, 0}, {"8690001000080", 4, 6}, {"8690001000097", 12, 0}};
    // The documents got their ids during the import, so each is found by its code and then written
    // under its own id.
    for (const cloud::Document& d : serverDocuments(harness, "urunler")) {
        for (const auto& s : stock)
            if (d.data.value("kod").toString() == s.kod) {
                QVariantMap change{{"stok", qint64(s.stok)}};
                // A minimum of 0 means that no threshold is stored at all, not a threshold of
                // zero.
                if (s.min) change.insert("minStok", qint64(s.min));
                serverSet(harness, "urunler/" + d.id, change, true);
            }
    }
    // Has the same name and category as 8690001000097 but its own code, so the search for "elma"
    // below has two products to find.
    serverSet(harness, "urunler/second-elma",
              {{"kod", "8690001000998"}, {"ad", "Elma Kırmızı"}, {"kat", "Meyve"}, {"uid", admin.uid}, {"stok", 7}});
    int n = 0;
    auto line = [&](const QString& barkod, const QString& islem, qint64 miktar) {
        // The counter gives the ids l1, l2 and so on; a repeated id would write over an earlier
        // line.
        serverSet(harness, QStringLiteral("islemler/l%1").arg(++n),
                  {{"barkod", barkod}, {"islem", islem}, {"miktar", miktar}, {"uid", admin.uid}, {"evrak", "A-1"}});
    };
    // The quantities fit the stock set above: 15 purchased less 3 shipped is the 12 of this
    // product, and the 7 in the last line is the stock of second-elma. Two lines use the code with
    // a lot suffix, and the last has a Turkish label in place of a type_ key.
    line("8690001000097", "type_purchase", 15);
    line("8690001000097", "type_shipment", 3);
    line("8690001000097-LOT7", "type_purchase", 4);
    line("8690001000097-LOT7", "type_return", 4);
    line("8690001000998", "Satın Alım", 7);
    {
        InventoryScreen screen(&session, QString());
        placeAtOrigin(&screen, 1180, 760);
        // Data alone is not enough: rows may still be waiting to be rebuilt, and the picture would
        // then show an older list.
        waitUntil([&] { return screen.state() == InventoryScreen::State::Data && !screen.model()->rebuildPending(); },
                  20000);
        shoot(&screen, "inventory.png");
        screen.setSearchText("elma");
        // The field gets the same text as the screen, so that the picture shows the query beside
        // its results.
        screen.searchField()->input()->setText("elma");
        waitUntil([&] { return !screen.model()->rebuildPending(); });
        pumpFor(400);
        shoot(&screen, "inventory_search.png");
        // Not every row is a card, so the first one that is gets opened. If there were none, no
        // sheet would open and the last picture would show the plain list.
        for (int i = 0; i < screen.model()->rowCount(); ++i)
            if (screen.model()->itemAt(i).kind == InventoryListModel::Kind::Card) {
                screen.openProductDetailSheet(screen.model()->groupOf(screen.model()->itemAt(i)));
                break;
            }
        pumpFor(1200);
        shoot(&screen, "detail_sheet.png");
    }
    return 0;
}
