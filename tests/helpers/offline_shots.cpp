// Screenshots of the process screen going offline and coming back, taken
// under Xvfb for review:
//   xvfb-run -s "-screen 0 1366x800x24" build/tests/offline_shots OUT_DIR
// A local cloud in a temporary folder gets a company with products; the
// main shell runs a purchase, three scans are typed while the connection is
// down (the orange strip and the badge "3"), then the connection returns
// and they are sent ("✓ 3 ..."). Each shot is the root window cropped to
// the shell, captured with ImageMagick's import.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include "app/core/translations.h"
#include "app/frame/shell/main_shell.h"
#include "app/frame/shell/shell_tabs.h"
#include "app/scanning/process_actions.h"
#include "app/scanning/process_screen.h"
#include "app/session/inventory_controller.h"
#include "app/session/session_model.h"
#include "app/widgets/app_theme.h"
#include "engine/asset_bundle.h"
#include "engine/plugin_registrar.h"
#include "support/company_fixture.h"
#include "support/manual_connectivity_source.h"
#include "support/recording_sound_output.h"
#include "support/shot_stage.h"

using namespace testing_support;

namespace {

QString outDir;

void shoot(QWidget* window, const QString& name, int settleMs = 600)
{
    captureWindow(window, QDir(outDir).filePath(name), settleMs); // animations and the message bar settle
}

void typeScan(QLineEdit* field, const QString& code)
{
    pumpFor(200); // the reader's pace, past the minimum interval
    QTest::keyClicks(field, code);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ShotStage stage(argc, argv);
    outDir = stage.outDir();
    AssetBundle& assets = stage.assets;
    CloudHarness& harness = stage.harness;
    RecordingAudio audio = registerRecordingAudio(harness.messengers().hostEnd(), &assets);
    PluginRegistrar connectivity("connectivity", &harness.messengers().hostEnd(), nullptr, nullptr);
    auto owned = std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("wifi")});
    ManualConnectivitySource* source = owned.get();
    registerConnectivityPluginWithSource(&connectivity, std::move(owned));

    const UserRecord admin = signUpMember(harness, "yonetici@acme.test", "admin");
    const struct {
        const char* kod;
        const char* ad;
    } products[] = {{"8690001000011", "Çay Filiz 1 kg"},   {"8690001000028", "Türk Kahvesi 100 g"},
                    {"8690001000035", "Zeytin Siyah"},     {"8690001000042", "Beyaz Peynir"},
                    {"8690001000059", "Irmak Suyu 1,5 L"}, {"8690001000066", "İnek Sütü 1 L"}};
    int n = 0;
    for (const auto& p : products)
        serverSet(harness, QStringLiteral("urunler/p%1").arg(++n),
                  {{"kod", p.kod}, {"ad", p.ad}, {"kat", "Gıda"}, {"uid", admin.uid}, {"stok", qint64(40)}});
    SessionModel session;
    session.setProfile(admin);
    session.setCompanyName("Acme Gıda");

    MainShell shell(&session);
    placeAtOrigin(&shell, 1180, 760);
    InventoryController* controller = shell.controller();
    waitUntil([&] { return controller->productsLoaded() && controller->startupSyncDecided(); });
    shell.selectTab(processTabIndexForRole(admin.role));
    auto* page = qobject_cast<ProcessScreen*>(shell.currentPage());
    if (!page) qFatal("the process tab did not open");
    startProcess(controller, page, "type_purchase", "MERKEZ", "ALIM-2026-117");
    QLineEdit* field = page->barcodeField()->input();
    waitUntil([&] { return page->showsRunningView() && field->hasFocus(); });

    // Two scans online, then the connection drops and three are queued.
    typeScan(field, products[0].kod);
    typeScan(field, products[1].kod);
    waitUntil([&] { return controller->documentTotal == 2; });
    source->set({QStringLiteral("none")});
    waitUntil([&] { return !controller->isOnline(); });
    for (int i = 2; i < 5; ++i) typeScan(field, products[i].kod);
    waitUntil([&] { return controller->pendingOfflineCount == 3; });
    shoot(&shell, "process_offline.png", 900);

    // The connection returns: the three are sent.
    source->set({QStringLiteral("wifi")});
    waitUntil([&] { return controller->pendingOfflineCount == 0; });
    waitUntil([&] { return page->lineRows().size() == 5; });
    shoot(&shell, "process_back_online.png", 700);
    return 0;
}
