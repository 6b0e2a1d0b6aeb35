// Screenshots of the document history for review, taken under Xvfb:
//   xvfb-run -s "-screen 0 1366x800x24" build/tests/documents_shots OUT_DIR
// A local cloud in a temporary folder gets a company with documents; the
// real shell shows the panel, and each dialog is captured as it opens.

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/catalogue/documents/document_actions.h"
#include "app/catalogue/documents/document_list.h"
#include "app/catalogue/documents/home_screen.h"
#include "app/catalogue/file_chooser.h"
#include "app/core/async.h"
#include "app/core/local_time.h"
#include "app/core/translations.h"
#include "app/frame/notifications/notifications_dialog.h"
#include "app/frame/shell/main_shell.h"
#include "app/session/inventory_controller.h"
#include "app/session/session_model.h"
#include "app/widgets/app_theme.h"
#include "app/widgets/confirm_dialog.h"
#include "catalogue/documents/document_detail_dialog.h"
#include "cloud/document_store.h"
#include "engine/asset_bundle.h"
#include "support/company_fixture.h"
#include "support/shot_stage.h"

using namespace testing_support;

namespace {

// Set once in main before the first shot. It sits at namespace scope because shoot and the
// capture-less timer lambda near the end of main both read it.
QString outDir;

// Captures the root window rather than the shell, so a menu or dialog lying over it is in the
// picture. The crop has to match the size and origin that main gives the shell, 1280x760 at 0,0.
// Change one and the other must follow.
void shoot(const QString& name)
{
    pumpFor(700); // animations and the message bar settle
    QProcess::execute("import", {"-window", "root", "-crop", "1280x760+0+0", QDir(outDir).filePath(name)});
}

// Polls until a visible T with this object name exists, first among the top-level widgets and then
// among their descendants; a null name accepts any T. The result is null when the wait ends
// without a match, so callers test it before use.
template <typename T> T* waitFor(const char* name)
{
    T* found = nullptr;
    waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && (!name || t->objectName() == name)) found = t;
            // Descendants are searched only while nothing has been found, but a matching top-level
            // widget met later still replaces a child found earlier.
            if (!found)
                if (auto* t = w->findChild<T*>(name ? QString::fromLatin1(name) : QString()); t && t->isVisible())
                    found = t;
        }
        return found != nullptr;
    });
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ShotStage stage(argc, argv);
    outDir = stage.outDir();
    CloudHarness& harness = stage.harness;
    const UserRecord admin = signUpMember(harness, "yonetici@acme.test", "admin");
    SessionModel session;
    session.setProfile(admin);
    session.setCompanyName("Acme Gıda");

    serverSet(
        harness, "urunler/p1",
        {{"uid", admin.uid}, {"kod", "8690001000011"}, {"ad", "Çay Filiz 1 kg"}, {"kat", "İçecek"}, {"stok", 40}});
    serverSet(
        harness, "urunler/p2",
        {{"uid", admin.uid}, {"kod", "8690001000028"}, {"ad", "Türk Kahvesi 100 g"}, {"kat", "İçecek"}, {"stok", 12}});
    const QStringList types{"type_purchase", "type_shipment", "type_return", "type_count"};
    WriteBatch batch = CloudDatabase::instance().batch();
    for (int i = 0; i < 120; ++i) {
        const QDateTime when = QDateTime::currentDateTime().addSecs(-3600 * i);
        batch.set(CloudDatabase::instance().collection("islemler").doc(),
                  {{"uid", admin.uid},
                   {"evrak", QStringLiteral("IRS-2026-%1").arg(300 - i / 2)},
                   {"islem", types.at(i % 4)},
                   {"barkod", i % 2 ? "8690001000011" : "8690001000028"},
                   {"urun", i % 2 ? "Çay Filiz 1 kg" : "Türk Kahvesi 100 g"},
                   {"miktar", 1 + i % 5},
                   {"depo", "MERKEZ"},
                   {"tarih", localIsoText(when)},
                   {"kaydeden", "yonetici@acme.test"}});
    }
    run(batch.commit());

    MainShell shell(&session);
    placeAtOrigin(&shell, 1280, 760);
    auto* home = qobject_cast<HomeScreen*>(shell.pageAt(0));
    waitUntil([&] { return home && home->model()->rowCount() > 0; }, 20000);
    setDocumentDateFilter(shell.controller(), QDate::currentDate());
    shoot("panel_chip.png");
    clearDocumentDateFilter(shell.controller());
    // The bottom is worth a picture only once the unfiltered list has filled again, hence the wait
    // for more than ten rows.
    waitUntil([&] { return home->model()->rowCount() > 10; });
    home->list()->scrollToBottom();
    shoot("panel_load_more.png");
    home->list()->scrollToTop();
    pumpFor(200);

    // visualRect answers in viewport coordinates, which depend on the scroll position. That is why
    // the list goes back to the top first, and why the point is mapped through the viewport, not
    // the list.
    const QRect row = home->list()->visualRect(home->model()->index(0));
    home->openMenu(0, home->list()->viewport()->mapToGlobal(DocumentCardDelegate::menuRect(row).center()));
    shoot("card_menu.png");
    if (auto* menu = home->findChild<QMenu*>("DocumentMenu")) menu->close();

    // Started without waiting for its result, since the dialog has to stay open while it is
    // captured. Rejecting it afterwards closes it before the next one is asked for.
    startDetached(openDocumentDetail(home->actionContext(), home->model()->groupAt(0)));
    if (auto* detail = waitFor<DocumentDetailDialog>("DocumentDetailDialog")) {
        shoot("lines_dialog.png");
        detail->reject();
    }

    bool answered = false;
    // Either answer will do, as only the arrival of one is recorded. The lambda refers to a local
    // of main, so main waits below until it has run.
    QCoro::connect(confirmDocumentDeletion(home), home, [&](bool) { answered = true; });
    if (auto* confirm = waitFor<ConfirmDialog>("ConfirmDocumentDeletion")) {
        shoot("delete_confirmation.png");
        confirm->reject();
    }
    waitUntil([&] { return answered; });

    // The busy layer as an export shows it between pages.
    shell.controller()->busy = true;
    shell.controller()->busyText = "1000 / 2500 kayıt işleniyor...";
    // The two fields are plain assignments; notify() is what tells the shell that they changed,
    // both here and when the layer is taken off.
    shell.controller()->notify();
    shoot("export_progress.png");
    shell.controller()->busy = false;
    shell.controller()->notify();

    // The desktop's save dialog, captured while it is open.
    QTimer::singleShot(1500, [] {
        // Runs inside the save dialog's own event loop, because saveFile does not return while the
        // dialog is open. The timer therefore has to be armed before that call.
        QProcess::execute("import",
                          {"-window", "root", "-crop", "1280x760+0+0", QDir(outDir).filePath("save_dialog.png")});
        // Rejecting the dialog is what lets saveFile return and main go on.
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    DialogFileChooser(&shell).saveFile("Excel Kaydet", "IRS-2026-300_dokum.xlsx", {"xlsx"});

    // The figures in the message are fixed text put into the translated placeholders; they are not
    // counted from the lines written above.
    serverSet(harness, "notifications/daily_report_" + admin.uid,
              {{"toUid", admin.uid},
               {"type", "daily_report"},
               {"title", translate("notif_daily_report_title")},
               {"message", QString(translate("msg_daily_report"))
                               .replace("{in_count}", "2")
                               .replace("{in_qty}", "5")
                               .replace("{out_count}", "1")
                               .replace("{out_qty}", "2")},
               {"fromEmail", "Sistem"},
               {"isRead", false},
               {"createdAt", localIsoNow()}});
    NotificationsDialog::openFor(&shell, admin.uid, 1);
    pumpFor(800);
    shoot("daily_report_notification.png");
    return 0;
}
