// Screenshots of the frame's screens in both themes, to compare the look
// before and after a change of the theme:
//   xvfb-run -s "-screen 0 1366x800x24" build/tests/look_shots OUT_DIR
// A local cloud in a temporary folder gets an administrator with products,
// lines and notifications; each screen is shown frameless at 0,0 and the
// root window is captured with ImageMagick's import, cropped to the screen
// (so that dialogs over it are in the picture).

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/core/status_colors.h"
#include "app/core/translations.h"
#include "app/frame/account/auth_screen.h"
#include "app/frame/account/email_verification_dialog.h"
#include "app/frame/account/privacy_policy_dialog.h"
#include "app/frame/notifications/notifications_dialog.h"
#include "app/frame/shell/main_shell.h"
#include "app/frame/startup/already_running_app.h"
#include "app/frame/update/new_version_screen.h"
#include "app/frame/update/update_available_dialog.h"
#include "app/scanning/process_screen.h"
#include "app/scanning/process_start_form.h"
#include "app/session/inventory_controller.h"
#include "app/session/session_model.h"
#include "app/widgets/app_theme.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/message_bar.h"
#include "app/widgets/search_field.h"
#include "engine/asset_bundle.h"
#include "engine/plugin_registrar.h"
#include "plugins/connectivity_plugin.h"
#include "support/company_fixture.h"
#include "support/manual_connectivity_source.h"
#include "support/recording_sound_output.h"
#include "support/shot_stage.h"

using namespace testing_support;

namespace {

QString outDir;
// Becomes the last part of each file name, as in signin_light.png and signin_dark.png. main
// changes it together with the theme, otherwise the second pass would overwrite the pictures of
// the first.
QString themeName = QStringLiteral("light");

// Message bars of live notifications come and go with the listeners'
// timing: a shot waits until none shows (the bars have shots of their own).
void shoot(QWidget* window, const QString& name, bool withBars = false)
{
    if (!withBars) {
        // The search starts at the top-level window, so a bar counts wherever it hangs below it.
        // After 8 seconds the shot is taken even if a bar still shows. A caller that wants its bar
        // in the picture passes withBars, or it would wait here for the bar to go.
        waitUntil(
            [&] {
                for (MessageBar* bar : window->window()->findChildren<MessageBar*>())
                    if (bar->isVisible()) return false;
                return true;
            },
            8000);
    }
    const QString file = QDir(outDir).filePath(name + QLatin1Char('_') + themeName + QStringLiteral(".png"));
    captureWindow(window, file, 900);
}

void place(QWidget* w, int width, int height)
{
    placeAtOrigin(w, width, height);
    w->activateWindow(); // the focus shots need the keyboard here
}

// Searches the whole subtree, not just direct children, and gives null when no object has both the
// type and the name.
template <typename T> T* child(QWidget* root, const char* name)
{
    return root->findChild<T*>(QString::fromLatin1(name));
}

// Writes the data that later waits count on. The three lines form one purchase, ALIS-7, whose
// quantities 4 + 1 + 12 give the total of 17 that shootShell waits for. Two of the three
// notifications are unread, the number it hands to the notifications dialog. Change a row here and
// those numbers have to change too.
void seedScene(CloudHarness& harness, const UserRecord& admin)
{
    const struct {
        const char* id;
        const char* kod;
        const char* ad;
        int stok;
    } products[] = {{"p1", "8690001000011", "Çay Filiz 1 kg", 42},
                    {"p2", "8690001000028", "Türk Kahvesi 100 g", 3},
                    {"p3", "8690001000035", "Zeytin Siyah", 18}};
    // Names go through fromUtf8 because they hold Turkish letters; ids and codes are plain ASCII,
    // for which fromLatin1 is enough.
    for (const auto& p : products)
        serverSet(harness, QStringLiteral("urunler/") + QString::fromLatin1(p.id),
                  {{"kod", QString::fromLatin1(p.kod)},
                   {"ad", QString::fromUtf8(p.ad)},
                   {"kat", QStringLiteral("Gıda")},
                   {"uid", admin.uid},
                   {"stok", qint64(p.stok)}});
    // The codes and names repeat those of the products above, so each line belongs to a product
    // that exists.
    const struct {
        const char* id;
        const char* barkod;
        const char* urun;
        int miktar;
        const char* tarih;
    } lines[] = {{"l1", "8690001000011", "Çay Filiz 1 kg", 4, "2026-03-02T09:14:05.000"},
                 {"l2", "8690001000028", "Türk Kahvesi 100 g", 1, "2026-03-02T09:15:40.000"},
                 {"l3", "8690001000035", "Zeytin Siyah", 12, "2026-03-02T09:21:12.000"}};
    // Document, type and warehouse are the same for each line, which is what makes them one
    // document. The times are constants and not the current time, so each run stores the same
    // data.
    for (const auto& l : lines)
        serverSet(harness, QStringLiteral("islemler/") + QString::fromLatin1(l.id),
                  {{"barkod", QString::fromLatin1(l.barkod)},
                   {"urun", QString::fromUtf8(l.urun)},
                   {"islem", QStringLiteral("type_purchase")},
                   {"evrak", QStringLiteral("ALIS-7")},
                   {"depo", QStringLiteral("MERKEZ")},
                   {"miktar", qint64(l.miktar)},
                   {"tarih", QString::fromLatin1(l.tarih)},
                   {"uid", admin.uid},
                   {"kaydeden", admin.email.toLower()}});
    const struct {
        const char* id;
        const char* type;
        const char* title;
        const char* message;
        bool read;
        const char* at;
    } notes[] = {
        {"n1", "low_stock", "Düşük stok", "Türk Kahvesi 100 g: 3 adet kaldı", false, "2026-03-02T08:00:00.000"},
        {"n2", "new_registration", "Yeni kayıt", "depo@ornek.test onay bekliyor", false, "2026-03-01T17:30:00.000"},
        {"n3", "account_approved", "Hesap onaylandı", "Hesabınız onaylandı", true, "2026-02-27T10:05:00.000"}};
    // Addressed to the administrator through toUid, the same uid with which the dialog is opened
    // later.
    for (const auto& n : notes)
        serverSet(harness, QStringLiteral("notifications/") + QString::fromLatin1(n.id),
                  {{"toUid", admin.uid},
                   {"type", QString::fromLatin1(n.type)},
                   {"title", QString::fromUtf8(n.title)},
                   {"message", QString::fromUtf8(n.message)},
                   {"fromEmail", QStringLiteral("Sistem")},
                   {"isRead", n.read},
                   {"createdAt", QString::fromLatin1(n.at)}});
}

// Goes through the sign-in screen and what opens over it. Each dialog is closed and deleted before
// the next step, so it cannot appear in a later picture, and the screen gets its full size back
// before the language menu and the privacy dialog are taken.
void shootSignIn(SessionModel* session)
{
    AuthScreen screen(session);
    place(&screen, 1366, 800);
    shoot(&screen, QStringLiteral("signin"));
    screen.switchToRegister();
    shoot(&screen, QStringLiteral("signin_register"));
    screen.switchToLogin();

    // The code dialog over the sign-in screen; its countdown stands still.
    EmailVerificationService service;
    // The dialog keeps working with the service on this function's stack, so it is deleted below
    // while the service still exists.
    auto* dialog = new EmailVerificationDialog(QStringLiteral("yonetici@acme.test"), QStringLiteral("uid-1"), &service,
                                               &screen, 1000 * 1000);
    // open() returns at once, unlike exec(), so the steps below can type into the dialog and
    // capture it while it shows.
    dialog->open();
    shoot(&screen, QStringLiteral("code_dialog"));
    dialog->codeInput()->setText(QStringLiteral("123456"));
    shoot(&screen, QStringLiteral("code_dialog_typed"));
    // A resend's answer over the dialog, wide and in a 420 px window.
    showMessage(dialog, QStringLiteral("Lütfen 45 saniye bekleyin."), StatusColors::error(), 60000);
    // The bar was given a duration of 60000 so that this one message lasts through this shot and
    // the next three, all of which pass true to keep it in the picture.
    shoot(&screen, QStringLiteral("code_dialog_resent_wide"), true);
    screen.resize(420, 800);
    // Lets the resize and the new layout take effect before the capture.
    pumpFor(200);
    shoot(&screen, QStringLiteral("code_dialog_resent_420"), true);
    // A window lower than the dialog: its content scrolls inside the card.
    screen.resize(420, 300);
    // The scroll range depends on the new height, so the layout has to settle before the code
    // below scrolls to the maximum.
    pumpFor(200);
    shoot(&screen, QStringLiteral("code_dialog_low_window"), true);
    // Scrolled to its buttons, with the bar still showing.
    if (QScrollArea* scroll = dialog->scrollArea())
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    shoot(&screen, QStringLiteral("code_dialog_low_window_end"), true);
    dialog->done(0);
    delete dialog;
    screen.resize(1366, 800);

    // The language menu with its flags.
    QTimer::singleShot(300, &screen, [&screen] {
        // showMenu() does not return until the menu is closed, so the picture is taken from a
        // timer that fires inside the menu's own event loop. The timer has to be started before
        // showMenu() is called.
        shoot(&screen, QStringLiteral("language_menu"));
        // Without this the menu would stay open and showMenu() would never come back.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    screen.languageButton()->showMenu();

    auto* policy = new PrivacyPolicyDialog(&screen);
    policy->open();
    shoot(&screen, QStringLiteral("privacy_dialog"));
    policy->done(0);
    delete policy;
}

// Builds a fresh shell for each width and takes the common screens in both. The message bars, the
// notifications and the confirmation are taken only in the wide one, the shipment header and the
// offline state only in the narrow one. The session, the connection and the stored data are used
// again for the next theme, so they have to be left as they were found.
void shootShell(SessionModel* session, ManualConnectivitySource* connection, CloudHarness& harness,
                const UserRecord& admin)
{
    for (const int width : {1366, 420}) {
        MainShell shell(session);
        place(&shell, width, 800);
        // A new shell may show nothing but a progress indicator at first; the pictures start once
        // it has a controller and real content.
        waitUntil([&] { return shell.controller() && !shell.showsProgressOnly(); });
        const QString layout = width >= 1366 ? QStringLiteral("wide") : QStringLiteral("narrow");
        shoot(&shell, QStringLiteral("shell_") + layout);
        if (width >= 1366) {
            showMessage(&shell, QStringLiteral("Ürün kaydedildi"), StatusColors::success(), 60000);
            shoot(&shell, QStringLiteral("message_bar_status"), true);
            showMessage(&shell, QStringLiteral("Bağlantı bekleniyor"), std::nullopt, 60000);
            shoot(&shell, QStringLiteral("message_bar_plain"), true);
            showMessage(&shell, QStringLiteral("🔔 Düşük stok: Türk Kahvesi 100 g: 3 adet kaldı"), std::nullopt, 60000);
            shoot(&shell, QStringLiteral("message_bar_bell"), true);
            // A message with a duration of 1 takes the place of the long one. Otherwise the next
            // shot, which wants no bars, would be held up by a bar meant to last 60000.
            showMessage(&shell, QStringLiteral("kapat"), std::nullopt, 1);
        }

        // The position of the tab is looked up in the shell's own list, so this does not depend on
        // the order of the tabs.
        int process = -1;
        for (int i = 0; i < shell.tabs().size(); ++i)
            if (shell.tabs()[i] == ShellTab::Process) process = i;
        shell.selectTab(process);
        shoot(&shell, QStringLiteral("process_form_") + layout);

        auto* form = child<ProcessStartForm>(&shell, "ProcessStartForm");
        // showPopup() returns with the list open, so unlike the language menu this needs no timer.
        form->typeChoice()->showPopup();
        shoot(&shell, QStringLiteral("process_form_combo_open_") + layout);
        form->typeChoice()->hidePopup();
        if (width < 1366) {
            // A shipment with a long document number: the header cuts it with an ellipsis.
            form->typeChoice()->setCurrentIndex(2);
            // Qt emits activated only when a person picks an entry, not on setCurrentIndex. It is
            // emitted by hand so that the form reacts as it would to a real choice.
            emit form->typeChoice()->activated(2);
            // Gives the form time to take in the chosen type before its document and target fields
            // are filled.
            pumpFor(100);
            form->documentField()->setText(QStringLiteral("SEVK-2026-000042-ISTANBUL"));
            form->targetField()->setText(QStringLiteral("Depo 2"));
            QTest::mouseClick(form->startButton(), Qt::LeftButton);
            auto* shipment = child<ProcessScreen>(&shell, "ProcessScreen");
            waitUntil([&] { return shipment->showsRunningView(); });
            shoot(&shell, QStringLiteral("process_header_shipment_narrow"));
            // Closing the shipment leads back to the start form. The purchase below is started
            // through the same form pointer, so the form has to outlive the running view.
            QTest::mouseClick(shipment->closeButton(), Qt::LeftButton);
            pumpFor(100);
        }
        form->typeChoice()->setCurrentIndex(1); // a purchase
        emit form->typeChoice()->activated(1);
        pumpFor(100);
        // The number of the seeded document, entered with the purchase type that its lines carry,
        // so the running view opens with those lines instead of empty.
        form->documentField()->setText(QStringLiteral("ALIS-7"));
        QTest::mouseClick(form->startButton(), Qt::LeftButton);
        auto* screen = child<ProcessScreen>(&shell, "ProcessScreen");
        waitUntil([&] { return screen->showsRunningView() && screen->lineRows().size() == 3; }, 20000);
        // The total can arrive after the rows, so it has a wait of its own: 4 + 1 + 12 = 17.
        waitUntil([&] { return shell.controller()->documentTotal == 17; });
        shoot(&shell, QStringLiteral("process_running_") + layout);

        if (width < 1366) {
            // An empty list of connections stands for being offline.
            connection->set({});
            // The condition is never true, so this is simply a pause of 400 ms in which the shell
            // can react to the lost connection.
            waitUntil([&] { return false; }, 400);
            shoot(&shell, QStringLiteral("shell_offline_") + layout);
            // The same source serves the next theme's pass, which must start online.
            connection->set({QStringLiteral("ethernet")});
        } else {
            // The 2 is the number of seeded notifications stored as unread, while the wait below
            // is for all three rows.
            auto* notes = NotificationsDialog::openFor(&shell, admin.uid, 2);
            waitUntil([&] { return notes->rowIds().size() == 3; });
            shoot(&shell, QStringLiteral("notifications_dialog"));
            notes->close();
            // Only the look of the question matters. Nothing here is connected to the answer, so
            // the notifications stay in the store for the next theme.
            auto* confirm = new ConfirmDialog(QStringLiteral("Tümünü Sil"),
                                              QStringLiteral("Tüm bildirimler silinsin mi?"), QStringLiteral("İptal"),
                                              QStringLiteral("Sil"), ConfirmDialog::Action::Destructive, &shell);
            confirm->open();
            shoot(&shell, QStringLiteral("confirm_dialog"));
            confirm->done(0);
            delete confirm;
        }
        (void)harness;
    }
}

// Needs neither session nor cloud, as the versions, notes and address are handed to the screens
// directly. A bare widget serves as the backdrop for the update dialog, which is built anew for
// the optional and the required form; the other two screens are windows of their own.
void shootUpdate()
{
    QWidget host;
    place(&host, 1366, 800);
    for (const bool required : {false, true}) {
        auto* dialog = new UpdateAvailableDialog(QStringLiteral("Yeni sürümde etiket yazdırma hızlandı."),
                                                 QStringLiteral("https://korvane.app/indir"), required,
                                                 QStringLiteral("2.0.0"), QStringLiteral("2.1.0"), &host);
        dialog->open();
        shoot(&host, required ? QStringLiteral("update_required") : QStringLiteral("update_optional"));
        dialog->hide();
        delete dialog;
    }
    NewVersionScreen screen(QStringLiteral("2.0.0"), QStringLiteral("2.1.0"),
                            QStringLiteral("Yeni sürümde etiket yazdırma hızlandı."),
                            QStringLiteral("https://korvane.app/indir"));
    place(&screen, 1366, 800);
    shoot(&screen, QStringLiteral("new_version"));

    AlreadyRunningPage page({});
    place(&page, 600, 800);
    shoot(&page, QStringLiteral("already_running"));
}

} // namespace

// Sets up the cloud and the plug-ins, then the company, then takes the whole set of pictures once
// per theme. The connectivity source is registered before any shell exists, so that the shells
// work with the one controlled here.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setCursorFlashTime(0); // a caret that does not blink
    ShotStage stage(argc, argv);
    outDir = stage.outDir();
    CloudHarness& harness = stage.harness;
    auto audio = registerRecordingAudio(harness.messengers().hostEnd());
    PluginRegistrar connectivity{"connectivity", &harness.messengers().hostEnd(), nullptr, nullptr};
    auto owned = std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("ethernet")});
    // The plug-in takes over the source in the next step, so the plain pointer is fetched before
    // the move. It does not own the object and is used only to switch the connection while the
    // plug-in holds it.
    ManualConnectivitySource* connection = owned.get();
    registerConnectivityPluginWithSource(&connectivity, std::move(owned));

    const UserRecord admin = signUpMember(harness, QStringLiteral("yonetici@acme.test"), QStringLiteral("admin"));
    // Needs the administrator's uid and e-mail, which exist only after the sign-up.
    seedScene(harness, admin);
    SessionModel session;
    session.setProfile(admin);
    session.setCompanyName(QStringLiteral("Acme Gıda Ticaret"));

    for (const bool dark : {false, true}) {
        // Name and theme have to change together, and before any widget of this pass is built.
        themeName = dark ? QStringLiteral("dark") : QStringLiteral("light");
        (dark ? AppTheme::dark() : AppTheme::light()).apply();
        // The sign-in screen gets an empty session of its own, so that nothing it does reaches the
        // administrator's session, which both passes share.
        SessionModel signedOut;
        shootSignIn(&signedOut);
        shootShell(&session, connection, harness, admin);
        shootUpdate();
    }
    return 0;
}
