/*
 * Walks one deletion through the real widgets, from search box to server. Two documents are seeded
 * on the local cloud, the shell's home screen lists them, and typed text narrows the list to one.
 * Mouse clicks then go through the card's menu and the confirmation dialog. The outcome is read in
 * two places: the screen's state and the product's stock in the server store. Each stage waits for
 * the one before it, because the list, the menu and the dialog appear asynchronously.
 */
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/catalogue/documents/document_list.h"
#include "app/catalogue/documents/home_screen.h"
#include "app/core/cloud_auth.h"
#include "app/core/local_time.h"
#include "app/core/translations.h"
#include "app/frame/shell/main_shell.h"
#include "app/session/session_model.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/search_field.h"
#include "cloud/document_store.h"
#include "engine/asset_bundle.h"
#include "engine/plugin_registrar.h"
#include "plugins/connectivity_plugin.h"
#include "support/company_fixture.h"
#include "support/manual_connectivity_source.h"

using namespace testing_support;

namespace {

// The real shell of an administrator: the panel's history, searched, its
// card's menu, "Sil" and the confirmation, as a person does it.
TEST(DocumentsShell, DeletingADocumentFromItsCardGivesTheStockBack)
{
    CloudHarness harness;
    qputenv("KORVANE_DEVICE_DIR", harness.deviceFolder().toUtf8());
    AssetBundle assets{qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/assets"};
    ASSERT_TRUE(run(loadTranslations(&assets)).ok());
    ASSERT_TRUE(harness.initializeDefaultApp().ok);
    PluginRegistrar connectivity{"connectivity", &harness.messengers().hostEnd(), nullptr, nullptr};
    registerConnectivityPluginWithSource(
        &connectivity, std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("ethernet")}));
    const UserRecord admin = signUpMember(harness, "Yonetici@Firma.test", "admin");
    SessionModel session;
    session.setProfile(admin);
    session.setCompanyName("Demir Ticaret A.Ş.");
    // The stock starts at 10 and the movements below are written directly, so nothing has taken
    // their pieces off it when the deletion begins.
    serverSet(harness, "urunler/p1",
              {{"uid", admin.uid}, {"kod", "G1"}, {"ad", "Gazoz"}, {"kat", "İçecek"}, {"stok", 10}});
    WriteBatch batch = CloudDatabase::instance().batch();
    // Two documents of 3 pieces each: one matches the search, while the other shows whether the
    // deletion reaches too far.
    for (const QString& document : {QStringLiteral("GUI-1"), QStringLiteral("KEEP-2")}) {
        batch.set(CloudDatabase::instance().collection("islemler").doc(), {{"uid", admin.uid},
                                                                           {"evrak", document},
                                                                           {"islem", "type_shipment"},
                                                                           {"barkod", "G1"},
                                                                           {"urun", "Gazoz"},
                                                                           {"miktar", 3},
                                                                           {"depo", "MERKEZ"},
                                                                           {"tarih", localIsoNow()},
                                                                           {"kaydeden", "yonetici@firma.test"}});
    }
    ASSERT_TRUE(run(batch.commit()).ok());

    auto shell = std::make_unique<MainShell>(&session);
    shell->resize(1100, 720);
    shell->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    auto* home = qobject_cast<HomeScreen*>(shell->pageAt(0));
    ASSERT_TRUE(home);
    // Seeing both rows first proves that the later count of one comes from the search and not from
    // a list still loading.
    ASSERT_TRUE(waitUntil([&] { return home->model()->rowCount() == 2; }));

    QTest::keyClicks(home->searchField()->input(), "GUI");
    ASSERT_TRUE(waitUntil([&] { return home->model()->rowCount() == 1; }));
    EXPECT_EQ(home->model()->groupAt(0).id, "GUI-1");

    // visualRect answers in viewport coordinates, so the click has to go to the viewport and not
    // to the list itself.
    const QRect row = home->list()->visualRect(home->model()->index(0));
    QTest::mouseClick(home->list()->viewport(), Qt::LeftButton, {}, DocumentCardDelegate::menuRect(row).center());
    QMenu* menu = nullptr;
    // The lookup is repeated on each poll, and the null check before isVisible covers the time
    // before the menu exists.
    ASSERT_TRUE(waitUntil([&] { return (menu = home->findChild<QMenu*>("DocumentMenu")) && menu->isVisible(); }));
    QAction* remove = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Sil") remove = a;
    ASSERT_TRUE(remove);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());

    ConfirmDialog* confirm = nullptr;
    // The dialog is looked up from the shell's window, not from the home screen as the menu was.
    ASSERT_TRUE(waitUntil([&] {
        confirm = shell->window()->findChild<ConfirmDialog*>("ConfirmDocumentDeletion");
        return confirm && confirm->isVisible();
    }));
    EXPECT_EQ(confirm->actionButton()->text(), translate("delete_btn"));
    QTest::mouseClick(confirm->actionButton(), Qt::LeftButton);

    // KEEP-2 still exists, but the search for GUI stays in force and no longer matches anything,
    // hence the empty state.
    EXPECT_TRUE(waitUntil([&] { return home->state() == HomeScreen::State::Empty; }, 15000));
    // 10 + 3 = 13; giving back KEEP-2's pieces as well would make 16.
    EXPECT_EQ(serverStore(harness).get("urunler/p1", cloud::Actor::server()).data.value("stok").toLongLong(), 13);
    EXPECT_EQ(home->searchField()->input()->text(), "GUI");
    // The shell goes first, while the signed-in account and the device folder it runs on are still
    // in place.
    shell.reset();
    CloudAuth::instance().forget();
    qunsetenv("KORVANE_DEVICE_DIR");
}

} // namespace
