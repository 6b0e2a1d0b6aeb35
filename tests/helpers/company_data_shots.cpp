// Screenshots of the company data pages and dialogs for review, under Xvfb:
//   xvfb-run -s "-screen 0 1366x800x24" build/tests/company_data_shots OUT_DIR
// An administrator of a company on a local cloud in a temporary folder.

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "admin/backup/account_deletion.h"
#include "admin/backup/backup_screen.h"
#include "admin/company/company_data_links.h"
#include "admin/company/password_verify_dialog.h"
#include "admin/staff/staff_management_screen.h"
#include "app/core/app_context.h"
#include "app/core/translations.h"
#include "app/session/provided_models.h"
#include "app/session/session_model.h"
#include "app/widgets/app_theme.h"
#include "engine/asset_bundle.h"
#include "support/company_fixture.h"
#include "support/path_chooser.h"
#include "support/shot_stage.h"

using namespace testing_support;

namespace {

// Set once in main, before any picture is taken.
QString outDir;

void shoot(QWidget* window, const QString& name) { captureWindow(window, QDir(outDir).filePath(name), 600); }

// A top-level window that carries the session for the widgets inside it. The layout gives the
// screen to the window, which then deletes it, so callers pass a new object and must not delete it
// themselves. With a null screen the window stays empty and serves as the parent for dialogs.
struct Host {
    QWidget window;
    Host(SessionModel* session, QWidget* screen)
    {
        provideSessionModel(&window, session);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        if (screen) column->addWidget(screen);
        placeAtOrigin(&window, 900, 700);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ShotStage stage(argc, argv);
    outDir = stage.outDir();
    CloudHarness& harness = stage.harness;
    const UserRecord admin = signUpMember(harness, "yonetici@alfa.test", "admin");
    SessionModel session;
    session.setProfile(admin);
    const char* staff[] = {"ayse@alfa.test", "mehmet@alfa.test", "zeynep@alfa.test"};
    // Writes users s0 to s2 into the administrator's company. Only i = 1 is inactive, so the list
    // shows both states.
    for (int i = 0; i < 3; ++i)
        serverSet(harness, QStringLiteral("users/s%1").arg(i),
                  {{"email", staff[i]}, {"role", "staff"}, {"companyId", admin.uid}, {"isActive", i != 1}});

    {
        auto* tab = new StaffManagementScreen(&session);
        Host host(&session, tab);
        // Three cards means the staff written above and not the administrator as well.
        waitUntil([&] { return tab->cards().size() == 3; });
        shoot(&host.window, "staff_tab.png");
        tab->openAddStaff();
        shoot(&host.window, "add_staff_dialog.png");
    }
    {
        Host host(&session, nullptr);
        // Keeps the operation in its loading state until the picture of it has been taken.
        bool release = false;
        // A coroutine that reads release through the lambda's captures on every pass, so both the
        // lambda and the flag must outlive it. Waiting for the Success phase below makes sure it
        // has finished before this block ends. Returning nullopt is what leads to that phase.
        CompanyOperation held = [&](QString, ProgressFn progress) -> QCoro::Task<std::optional<QString>> {
            progress("421000 işlem tarandı...");
            while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            progress("Stoklar güncelleniyor...");
            co_return std::nullopt;
        };
        auto* d = new PasswordVerifyDialog(translate("settings_sync_stocks"), admin.uid, held, &host.window);
        d->open();
        // A wrong password first: the check fails with an error text, and the same dialog is then
        // used again with the right one.
        d->view()->passwordField()->setText("yanlis");
        d->view()->verifyPasswordAndRun();
        waitUntil([&] { return !d->view()->errorText().isEmpty(); });
        shoot(&host.window, "recheck_password_error.png");
        d->view()->passwordField()->setText("secret123");
        d->view()->verifyPasswordAndRun();
        // The word comes from the operation's first progress message, so seeing it proves that the
        // password was accepted and the operation is now held in its loop.
        waitUntil([&] { return d->view()->statusText().contains("tarandı"); });
        shoot(&host.window, "recheck_loading.png");
        // The loop looks at the flag about every 10 ms and can only do so while events are
        // processed, which the wait on the next line takes care of.
        release = true;
        waitUntil([&] { return d->view()->phase() == PasswordVerifyView::Phase::Success; });
        shoot(&host.window, "recheck_success.png");
        // Each dialog is closed and events are run for a moment before the next one opens, so that
        // no two appear in one picture.
        d->done(0);
        pumpFor(100);
        openBulkDelete(&host.window, "urunler", "tanımlama");
        shoot(&host.window, "bulk_delete_confirm.png");
        // The helper's result is not used here, so the dialog is found again as a child of the
        // window passed to it.
        for (auto* b : host.window.findChildren<BulkDeleteConfirmDialog*>()) b->done(0);
        pumpFor(100);
        confirmRebuildSummaries(&host.window);
        shoot(&host.window, "rebuild_summaries_confirm.png");
        for (auto* b : host.window.findChildren<RebuildSummariesDialog*>()) b->done(0);
        pumpFor(100);
        openAccountDeletion(&host.window);
        shoot(&host.window, "account_deletion_confirm.png");
        for (auto* b : host.window.findChildren<AccountDeletionDialog*>()) {
            b->wordField()->setText("SİL");
            b->checkDeletionConfirmWord();
        }
        shoot(&host.window, "account_deletion_password.png");
    }
    {
        // Unlike the staff screen, this page is not handed the session; it is placed in a Host,
        // whose window provides it.
        auto* page = new BackupScreen(std::make_shared<PathChooser>());
        Host host(&session, page);
        shoot(&host.window, "backup_page.png");
        // Stops at the confirmation: it is captured but never accepted, so nothing is restored.
        page->runRestore();
        shoot(&host.window, "restore_confirm.png");
    }
    return 0;
}
