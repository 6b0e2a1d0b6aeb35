// Screenshots of the platform owner's screens for review, taken under Xvfb:
//   xvfb-run -s "-screen 0 1366x800x24" build/tests/owner_shots OUT_DIR
// A local cloud in a temporary folder gets companies, registrations and log
// entries; each screen is shown at 0,0 and the root window is captured with
// ImageMagick's import, cropped to the screen.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "admin/owner/owner_dashboard.h"
#include "admin/owner/owner_dialogs.h"
#include "admin/owner/owner_settings_screen.h"
#include "admin/owner/super_admin_panel.h"
#include "admin/owner/system_dashboard.h"
#include "app/core/app_context.h"
#include "app/core/translations.h"
#include "app/session/provided_models.h"
#include "app/session/session_model.h"
#include "app/widgets/app_theme.h"
#include "cloud/commit_hook.h"
#include "cloud/document_store.h"
#include "engine/asset_bundle.h"
#include "frame/update/app_version.h"
#include "support/company_fixture.h"
#include "support/shot_stage.h"

using namespace testing_support;

namespace {

// Set by main from the stage before the first shot; shoot() resolves each file name against it.
QString outDir;

void shoot(QWidget* window, const QString& name)
{
    captureWindow(window, QDir(outDir).filePath(name), 600); // animations settle
}

// Finds the dialog of type D that a click has just opened somewhere below the window. The click
// must return while the dialog is still open, otherwise this search never runs. Dismissed dialogs
// may still be children of the window, so hidden ones are skipped; if several are visible, the
// last one found is returned.
template <typename D> D* opened(QWidget* window)
{
    D* found = nullptr;
    // The search is repeated on each check, so a dialog that appears only after some events have
    // run is still found.
    waitUntil([&] {
        for (D* d : window->findChildren<D*>())
            if (d->isVisible()) found = d;
        return found != nullptr;
    });
    return found;
}

// Hosts a screen in a window that provides the session.
struct Host {
    // Owns the screen once it is in the layout, so the screens are created with new and no parent,
    // and go away with the Host. The session is only pointed to and must outlive it.
    QWidget window;
    Host(SessionModel* session, QWidget* screen, int width, int height)
    {
        // Provided before the screen becomes a child, so the session is already there when the
        // screen can look up through its parents.
        provideSessionModel(&window, session);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(screen);
        placeAtOrigin(&window, width, height);
    }
};

} // namespace

// Seeds the cloud first, then shows one screen per block. Each Host dies at the end of its block,
// so the next window takes the same place at the origin without the old one in the picture.
// Dialogs are dismissed rather than confirmed, which leaves the seeded data as the later screens
// expect it.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ShotStage stage(argc, argv);
    outDir = stage.outDir();
    CloudHarness& harness = stage.harness;
    // Fixed before any screen is built, so a screen that reads it gets the same value on every
    // run.
    AppContext::instance().version.productVersion = "2.0.0+9";
    const UserRecord owner = signUpMember(harness, "patron@korvane.test", "superadmin");
    SessionModel session;
    session.setProfile(owner);

    // The steps below rely on these rows: alfa needs at least one staff member for the promote
    // button, and beta has to be inactive for the passive shot.
    const struct {
        const char* id;
        const char* name;
        const char* email;
        bool active;
        const char* created;
        int staff;
    } companies[] = {
        {"alfa", "Alfa Ltd", "yonetici@alfa.test", true, "2026-11-20T10:12:00.000", 3},
        {"beta", "Beta Gıda", "info@betagida.test", false, "2026-10-02T09:00:00.000", 1},
        {"cel", "Çelik Yapı", "admin@celikyapi.test", true, "2026-08-15T14:30:00.000", 0},
        {"delta", "Delta Depo", "depo@delta.test", true, "", 2},
        {"ege", "Ege Market", "ege@market.test", true, "2026-12-01T08:45:00.000", 0},
    };
    for (const auto& c : companies) {
        // The company id serves both as the key of the admin's user document and as its companyId.
        QVariantMap admin{{"email", c.email},      {"role", "admin"},      {"companyId", c.id},
                          {"companyName", c.name}, {"isActive", c.active}, {"isNewRegistration", false}};
        // An empty string leaves the field out altogether, so delta is a company without a
        // creation date.
        if (*c.created) admin.insert("createdAt", c.created);
        serverSet(harness, QStringLiteral("users/") + c.id, admin);
        // Document ids count from 0 and mail names from 1: alfa gets alfa-s0 to alfa-s2 for
        // personel1 to personel3. Staff share the active state of their company.
        for (int i = 0; i < c.staff; ++i)
            serverSet(harness, QStringLiteral("users/%1-s%2").arg(c.id).arg(i),
                      {{"email", QStringLiteral("personel%1@%2.test").arg(i + 1).arg(c.id)},
                       {"role", "staff"},
                       {"companyId", c.id},
                       {"isActive", c.active}});
    }
    // The two registrations differ in shape: this one is an active admin flagged as new, the next
    // has the pending role, is inactive and carries no flag or date.
    serverSet(harness, "users/reg1",
              {{"email", "yeni.kayit@firma.test"},
               {"role", "admin"},
               {"companyId", "reg1"},
               {"isActive", true},
               {"isNewRegistration", true},
               {"createdAt", "2026-12-16T18:20:00.000"}});
    serverSet(harness, "users/reg2", {{"email", "bekleyen@market.test"}, {"role", "pending"}, {"isActive", false}});
    const char* actions[] = {"Barkod Okuma", "Giriş", "Hesap Onaylandı", "Yeni Şirket", "Barkod Silme", "Çıkış"};
    // All 7397 documents are written in one transaction instead of one serverSet call each.
    serverStore(harness).transact([&](cloud::WriteContext& ctx) {
        // The count is tied to the "1,234" awaited on the system dashboard. Entries step back 97
        // seconds each, so the last lies about 33 hours before the first. The number in detay is
        // padded to at least three digits: 7 gives 007, while 1233 keeps all four.
        for (int i = 0; i < 1234; ++i)
            ctx.put("logs", cloud::DocumentStore::newDocumentId(),
                    QVariantMap{
                        {"islem", QString::fromUtf8(actions[i % 6])},
                        {"detay", QStringLiteral("yonetici@alfa.test — 8690001000%1").arg(i, 3, 10, QChar('0'))},
                        {"uid", "alfa"},
                        {"zaman",
                         QDateTime(QDate(2026, 12, 17), QTime(11, 0)).addSecs(-i * 97).toString(Qt::ISODateWithMs)}});
        for (int i = 0; i < 5321; ++i)
            ctx.put("islemler", cloud::DocumentStore::newDocumentId(), QVariantMap{{"uid", "alfa"}, {"miktar", 1}});
        for (int i = 0; i < 842; ++i)
            ctx.put("urunler", cloud::DocumentStore::newDocumentId(),
                    QVariantMap{{"uid", "alfa"}, {"kod", QString::number(i)}});
    });

    {
        auto* panel = new SuperAdminPanel;
        Host host(&session, panel, 1000, 780);
        waitUntil([&] { return panel->isLoaded(); });
        shoot(&host.window, "panel.png");
        panel->openCompany("alfa");
        shoot(&host.window, "panel_company_open.png");
        panel->openCompany("beta");
        shoot(&host.window, "panel_company_passive.png");
        // Takes the first card, so at least one registration must have been seeded.
        panel->registrationsSection()->cards().first()->approveButton()->click();
        auto* approve = opened<ApproveRegistrationDialog>(&host.window);
        // Same name as a seeded company, so the shot shows the dialog with a name already in use.
        approve->companyNameField()->setText("Alfa Ltd");
        shoot(&host.window, "dialog_approve.png");
        approve->reject();
        panel->registrationsSection()->cards().first()->rejectButton()->click();
        auto* reject = opened<ConfirmDialog>(&host.window);
        shoot(&host.window, "dialog_reject.png");
        reject->reject();
        pumpFor(100);
        panel->createButton()->click();
        auto* create = opened<CreateCompanyDialog>(&host.window);
        create->nameField()->setText("Gama Tekstil");
        create->emailField()->setText("kurucu@gama.test");
        create->passwordField()->setText("gizli123");
        shoot(&host.window, "dialog_create_company.png");
        create->reject();
        pumpFor(100);
        // The opened row is still beta's, from the last openCompany call.
        panel->openedRow()->deleteButton()->click();
        auto* password = opened<DeletionPasswordDialog>(&host.window);
        shoot(&host.window, "dialog_deletion_password.png");
        password->reject();
        pumpFor(100);
        panel->openCompany("alfa");
        panel->openedRow()->staffRows().first()->promoteButton()->click();
        auto* reauth = opened<PasswordReauthDialog>(&host.window);
        shoot(&host.window, "dialog_reauth.png");
        reauth->reject();
        pumpFor(100);
        // The clicks above stop at password dialogs that are dismissed, so this dialog and the
        // next are built directly. open() returns at once, which lets the shot be taken while the
        // dialog is up.
        auto* grant = grantAdminDialog("personel1@alfa.test", &host.window);
        grant->open();
        shoot(&host.window, "dialog_grant_admin.png");
        grant->reject();
        auto* del = deleteCompanyDialog("Beta Gıda", &host.window);
        del->open();
        shoot(&host.window, "dialog_delete_company.png");
        del->reject();
    }
    {
        auto* dashboard = new PlatformOwnerDashboard;
        Host host(&session, dashboard, 1000, 780);
        waitUntil([&] { return dashboard->isLoaded(); });
        shoot(&host.window, "owner_dashboard.png");
    }
    {
        auto* system = new SystemDashboard;
        Host host(&session, system, 1000, 900);
        // The activity list and the count cards are awaited separately; the card text is the
        // number of seeded logs with a thousands separator.
        waitUntil(
            [&] { return system->activities()->isLoaded() && system->countCards().at(3)->valueText() == "1,234"; });
        shoot(&host.window, "system_dashboard.png");
        system->activities()->countHeader()->deleteButton()->click();
        auto* cleanup = opened<LogCleanupDialog>(&host.window);
        shoot(&host.window, "dialog_log_cleanup.png");
        // 0 is the value of QDialog::Rejected.
        cleanup->done(0);
    }
    VersionRules rules;
    rules.isOlder = [](const QString& a, const QString& b) { return isVersionOlder(a, b); };
    // Each pass overwrites the same document and builds a new screen, which loads the changed
    // record.
    for (const bool required : {false, true}) {
        serverSet(harness, "app_config/version_control",
                  {{"min_version", "2.0.0"},
                   {"latest_version", "2.1.0"},
                   {"download_url", "https://korvane.app/indir"},
                   {"update_message_tr", "Yeni sürüm hazır."},
                   {"update_message_en", "A new version is ready."},
                   {"update_required", required}});
        auto* settings = new OwnerSettingsScreen(&session, rules);
        Host host(&session, settings, 760, 780);
        waitUntil([&] { return settings->versionCard()->record().has_value(); });
        shoot(&host.window, required ? "owner_settings_required.png" : "owner_settings_optional.png");
        // Only the required pass goes on to the editor, so its shot is taken once.
        if (!required) continue;
        settings->versionCard()->editButton()->click();
        auto* editor = opened<VersionControlEditor>(&host.window);
        // A minimum of 2.2 is newer than the latest version 2.1.0, and the address below has no
        // scheme; these entries are meant to bring up the editor's warnings.
        editor->minField()->setText("2.2");
        editor->latestField()->setText("2.1.0");
        editor->urlField()->setText("korvane.app/indir");
        shoot(&host.window, "version_editor_warnings.png");
        editor->reject();
    }
    // There is no app.exec(): events are handled inside the waits and pauses along the way.
    return 0;
}
