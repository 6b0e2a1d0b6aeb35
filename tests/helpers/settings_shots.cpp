// Screenshots of the settings tab and what it opens, and of the return
// dialogs, taken under Xvfb for review:
//   xvfb-run -s "-screen 0 1366x800x24" build/tests/settings_shots OUT_DIR
// A local cloud in a temporary folder gets a company; the main shell shows
// the settings as administrator (with three failed offline scans) and as
// staff, then each dialog and page in turn; the process screen runs a
// return and shows its two dialogs. Each shot is the root window cropped to
// the shell, captured with ImageMagick's import.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "app/admin/company/about_dialog.h"
#include "app/admin/company/settings_screen.h"
#include "app/core/app_context.h"
#include "app/core/translations.h"
#include "app/frame/account/change_password_dialog.h"
#include "app/frame/account/help_screen.h"
#include "app/frame/shell/main_shell.h"
#include "app/scanning/failed_transactions_screen.h"
#include "app/scanning/process_screen.h"
#include "app/scanning/process_start_form.h"
#include "app/scanning/return_dialogs.h"
#include "app/session/inventory_controller.h"
#include "app/session/session_model.h"
#include "app/widgets/app_theme.h"
#include "app/widgets/navigator.h"
#include "engine/asset_bundle.h"
#include "engine/plugin_registrar.h"
#include "support/company_fixture.h"
#include "support/manual_connectivity_source.h"
#include "support/recording_sound_output.h"
#include "support/shot_stage.h"

using namespace testing_support;

namespace {

QString outDir;

void shoot(QWidget* window, const QString& name, int settleMs = 700)
{
    captureWindow(window, QDir(outDir).filePath(name), settleMs);
}

// Gives the first visible top-level window of type T, or null if there is none. Hidden ones are
// passed over, so a dialog rejected earlier is not taken for the current one. The cast accepts
// subclasses of T too.
template <typename T> T* shown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Queues three scans as the signed-in member and lets their replay fail, so that the failures come
// from the real queue and not from made-up records.
void addFailedScans(InventoryController* controller, const UserRecord& user)
{
    OfflineTransactionQueue* queue = controller->offlineQueue;
    waitUntil([&] { return queue->owner().has_value(); });
    // The second scan has no product name, so the list is also shown with an entry that has just
    // its barcode.
    const struct {
        const char* code;
        const char* name;
    } scans[] = {{"8690001000011", "Çay Filiz 1 kg"}, {"8690001000028", ""}, {"8690001000035", "Zeytin Siyah"}};
    for (const auto& s : scans) {
        QueuedTransaction t;
        t.barkod = s.code;
        t.urunAdi = s.name;
        t.formSecilenIslem = "type_purchase";
        t.aktifEvrak = "ALIM-2026-117";
        t.companyId = user.companyId;
        t.userEmail = user.email.toLower();
        run(queue->enqueue(t));
    }
    // Reports every attempt as failed without calling the cloud. The lambda captures nothing, so
    // its coroutine depends on no object that could go away.
    const ReplayAction failing = [](QueuedTransaction) -> QCoro::Task<ReplayOutcome> {
        co_return ReplayOutcome::Failed;
    };
    // Each pass is finished before the next starts, so a scan can collect up to three failed
    // attempts.
    for (int pass = 0; pass < 3; ++pass) run(queue->processQueue(failing));
    // The queue was driven directly, past the controller, so the controller's listeners have to be
    // told by hand.
    controller->notify();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ShotStage stage(argc, argv);
    outDir = stage.outDir();
    AssetBundle& assets = stage.assets;
    CloudHarness& harness = stage.harness;
    AppContext::instance().assets = &assets; // the logo
    RecordingAudio audio = registerRecordingAudio(harness.messengers().hostEnd(), &assets);
    PluginRegistrar connectivity("connectivity", &harness.messengers().hostEnd(), nullptr, nullptr);
    registerConnectivityPluginWithSource(
        &connectivity, std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("wifi")}));

    const UserRecord admin = signUpMember(harness, "yonetici@acme.test", "admin");
    SessionModel session;
    // The profile is in place before the shell is built, so the shell comes up as the
    // administrator's.
    session.setProfile(admin);
    session.setCompanyName("Acme Depo");
    auto* shell = new MainShell(&session);
    Navigator navigator(shell);
    navigator.resize(1100, 760);
    navigator.show();
    QTest::qWaitForWindowExposed(&navigator);
    const int settingsIndex = shell->tabs().indexOf(ShellTab::Settings);
    shell->selectTab(settingsIndex);
    auto* screen = qobject_cast<SettingsScreen*>(shell->pageAt(settingsIndex));
    shell->controller()->dailyReportOn = true;
    addFailedScans(shell->controller(), admin);
    waitUntil([&] { return screen->rowShown("failed"); });
    shoot(&navigator, "settings_admin.png");

    screen->openCompanyNameDialog();
    shoot(&navigator, "company_name_dialog.png");
    // Rejecting rather than accepting leaves the company name as it is, and hiding the dialog
    // keeps it out of the next shot.
    shown<CompanyNameDialog>()->reject();
    screen->pickDailyReportTime();
    shoot(&navigator, "report_time_dialog.png");
    shown<ReportTimeDialog>()->reject();

    screen->openFailedTransactions();
    auto* failed = qobject_cast<FailedTransactionsScreen*>(navigator.topPage());
    waitUntil([&] { return failed && !failed->isLoading(); });
    shoot(&navigator, "failed_transactions.png");
    failed->confirmClearFailedTransactions();
    shoot(&navigator, "failed_transactions_confirm.png");
    shown<AppDialog>()->reject();
    pumpFor(100);
    navigator.pop();
    navigator.finishTransition();

    screen->openHelp();
    navigator.finishTransition();
    if (auto* help = qobject_cast<HelpScreen*>(navigator.topPage())) {
        // Index 2 is the third section; it is clicked so that the shot does not show the page just
        // as it opens.
        help->sectionToggles().at(2)->click();
        shoot(&navigator, "help_admin.png");
    }
    navigator.pop();
    navigator.finishTransition();

    openChangePasswordDialog(screen);
    shoot(&navigator, "change_password_dialog.png");
    shown<ChangePasswordDialog>()->reject();
    showAboutDialog(screen);
    shoot(&navigator, "about_dialog.png");
    shown<AboutDialog>()->reject();
    pumpFor(100);

    // The return dialogs over the process screen.
    const int processIndex = shell->tabs().indexOf(ShellTab::Process);
    shell->selectTab(processIndex);
    auto* process = qobject_cast<ProcessScreen*>(shell->pageAt(processIndex));
    // Type and document number are written straight into the controller, as if chosen in the form.
    // The build call then brings the form up to date before its start button is pressed.
    shell->controller()->processType = "type_return";
    shell->controller()->documentNoInput->setText("IADE-42");
    process->build();
    QTest::mouseClick(process->startForm()->startButton(), Qt::LeftButton);
    waitUntil([&] { return process->showsRunningView(); });
    pumpFor(300);
    // No product with this barcode was added to the company, so the return leads to the dialog for
    // undefined goods. The Return key submits the typed code.
    QTest::keyClicks(process->barcodeField()->input(), "8699999000001");
    QTest::keyClick(process->barcodeField()->input(), Qt::Key_Return);
    waitUntil([&] { return shown<UndefinedReturnDialog>() != nullptr; });
    shoot(&navigator, "return_undefined_dialog.png");
    QTest::mouseClick(shown<UndefinedReturnDialog>()->proceedButton(), Qt::LeftButton);
    waitUntil([&] { return shown<ReturnReasonDialog>() != nullptr; });
    // The picker is replaced before pickReturnPhoto runs. It answers at once with a ready path, so
    // no file chooser opens to hold up the run.
    setReturnPhotoPicker(
        [](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("/tmp/x.jpg"); });
    auto* reason = shown<ReturnReasonDialog>();
    reason->reasonField()->setText("Ambalaj yırtık");
    reason->pickReturnPhoto();
    shoot(&navigator, "return_reason_dialog.png");
    reason->reject();
    pumpFor(200);

    // Staff: the general rows only.
    const UserRecord staff = signUpMember(harness, "personel@acme.test", "staff", admin.uid);
    // The same session and shell are used again: changing the profile alone has to turn the
    // administrator's view into the staff one.
    session.setProfile(staff);
    pumpFor(200);
    // The index is looked up afresh, since the staff member's tab list need not match the
    // administrator's and the earlier settingsIndex could point at another tab.
    const int staffSettings = shell->tabs().indexOf(ShellTab::Settings);
    shell->selectTab(staffSettings);
    shoot(&navigator, "settings_staff.png");
    // The bundle belongs to the stage, which is destroyed as main returns, so the global pointer
    // to it is cleared first.
    AppContext::instance().assets = nullptr;
    return 0;
}
