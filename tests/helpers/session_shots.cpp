// Screenshots of the session's screens: the one-device refusal, the first
// device after a takeover, the pending-approval page with its notice, its
// refusal and its notification, and the shell after the approval.
//   xvfb-run -s "-screen 0 1366x800x24" build/tests/session_shots OUT_DIR
// (with KORVANE_SOURCE_DIR set to the checkout). A local cloud in a
// temporary folder; a second device is a secondary app instance.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "app/core/cloud_app.h"
#include "app/core/encrypted_store.h"
#include "app/core/translations.h"
#include "app/frame/account/active_session_dialog.h"
#include "app/frame/account/auth_screen.h"
#include "app/frame/account/pending_approval_screen.h"
#include "app/frame/account/sign_in.h"
#include "app/frame/shell/main_shell.h"
#include "app/session/device_session.h"
#include "app/session/inventory_controller.h"
#include "app/session/session_model.h"
#include "app/widgets/app_theme.h"
#include "app/widgets/message_bar.h"
#include "app/widgets/navigator.h"
#include "cloud/value_types.h"
#include "engine/asset_bundle.h"
#include "engine/plugin_registrar.h"
#include "plugins/connectivity_plugin.h"
#include "support/company_fixture.h"
#include "support/manual_connectivity_source.h"
#include "support/shot_stage.h"

using namespace testing_support;

namespace {

QString outDir;

void shoot(QWidget* window, const QString& name)
{
    captureWindow(window, QDir(outDir).filePath(name + QStringLiteral(".png")), 900);
}

// The caller owns the navigator and has to delete it; both scenes do so before their session goes.
Navigator* placed(QWidget* first)
{
    auto* navigator = new Navigator(first);
    placeAtOrigin(navigator, 1280, 760);
    return navigator;
}

// Waits up to 15 seconds for a page of type T to reach the top, then ends the transition so that a
// shot shows the page at rest. The cast is made anew afterwards and gives null if another kind of
// page is on top.
template <typename T> T* top(Navigator* navigator)
{
    waitUntil([&] { return qobject_cast<T*>(navigator->topPage()) != nullptr; }, 15000);
    navigator->finishTransition();
    return qobject_cast<T*>(navigator->topPage());
}

// Goes through the form itself so that the screen's own sign-in handling runs. It returns right
// after the click, so the caller has to wait for the outcome. The password must match the one the
// account was created with.
void signInOn(AuthScreen* screen, const QString& email)
{
    screen->emailInput()->setText(email);
    screen->passwordInput()->setText(QStringLiteral("Gizli.2026"));
    screen->submitButton()->click();
}

void shootTakeover(CloudHarness& harness, EncryptedStore& secondStore)
{
    const QString email = QStringLiteral("yonetici@acme.test");
    const auto created = run(CloudAuth::instance().createUserWithEmailAndPassword(email, QStringLiteral("Gizli.2026")));
    const QString uid = created.value->uid;
    serverSet(harness, QStringLiteral("users/") + uid,
              {{"email", email},
               {"role", "admin"},
               {"companyId", uid},
               {"isActive", true},
               {"companyName", QStringLiteral("Acme Gıda Ticaret")}});
    // The form has to start from a signed-out app, and the account was created through the same
    // default CloudAuth instance.
    run(CloudAuth::instance().signOut());

    SessionModel session;
    auto* first = new AuthScreen(&session);
    Navigator* navigator = placed(first);
    signInOn(first, email);
    MainShell* shell = top<MainShell>(navigator);
    // The watchdog must be watching before the second device takes over, as the takeover is the
    // change it is there to notice.
    waitUntil([&] { return shell->controller()->sessionWatchdog->isWatching(); });

    DeviceSessionPlace second{QStringLiteral("SecondDevice"), &secondStore, {}, DeviceSessionPlace::kRuleTimeoutMs};
    run(sign_in::signInForReset(email, QStringLiteral("Gizli.2026"), second));
    run(device_session::takeOver(second, uid, email));
    auto* card = top<AuthScreen>(navigator);
    // The page can be on top before its message bar is up, so the shot waits for the bar too. The
    // host and its current bar may both still be null until then.
    waitUntil([&] {
        MessageBarHost* host = MessageBarHost::of(navigator);
        return host && host->current() && host->current()->isVisible();
    });
    shoot(navigator, QStringLiteral("first_device_after_takeover"));

    // The second device holds the session now, so the same sign-in that opened the shell earlier
    // ends in the dialog this time.
    signInOn(card, email);
    waitUntil([&] { return card->activeSessionDialog() && card->activeSessionDialog()->isVisible(); }, 15000);
    shoot(navigator, QStringLiteral("active_session_dialog"));
    card->activeSessionDialog()->cancelButton()->click();
    // The pages were given a pointer to the local session, so they have to be deleted before it
    // goes out of scope.
    delete navigator;
    pumpFor(200);
}

void shootPending(CloudHarness& harness)
{
    // The owner is created through the second app, which leaves the default app free for the
    // waiting accounts and lets the approval below be written under the owner's sign-in.
    const QString owner =
        run(CloudAuth::forApp(QStringLiteral("SecondDevice"))
                .createUserWithEmailAndPassword(QStringLiteral("sahip@korvane.test"), QStringLiteral("Gizli.2026")))
            .value->uid;
    serverSet(harness, QStringLiteral("users/") + owner,
              {{"email", "sahip@korvane.test"}, {"role", "superadmin"}, {"companyId", owner}, {"isActive", true}});
    // The approving round runs first and yields four shots, the refusing one yields a single shot.
    // Each round has its own account, session and navigator.
    for (const bool approve : {true, false}) {
        const QString email = approve ? QStringLiteral("yeni@depo.test") : QStringLiteral("red@depo.test");
        const QString uid =
            run(CloudAuth::instance().createUserWithEmailAndPassword(email, QStringLiteral("Gizli.2026"))).value->uid;
        serverSet(harness, QStringLiteral("users/") + uid,
                  {{"email", email},
                   {"role", "pending"},
                   {"companyId", uid},
                   {"isActive", true},
                   {"companyName", QStringLiteral("Yeni Depo Ltd.")}});
        SessionModel session;
        UserRecord waiting;
        waiting.uid = uid;
        waiting.companyId = uid;
        session.setProfile(waiting);
        auto* screen = new PendingApprovalScreen(&session);
        Navigator* navigator = placed(screen);
        if (approve) {
            shoot(navigator, QStringLiteral("pending_page"));
            serverSet(harness, QStringLiteral("notifications/approved"),
                      {{"toUid", uid},
                       {"type", "account_approved"},
                       {"isRead", false},
                       {"title", QStringLiteral("Hesabınız Onaylandı")},
                       {"message", QStringLiteral("Yeni Depo Ltd. hesabı kullanıma açıldı. İyi çalışmalar!")}});
            // The screen opens the dialog by itself and hands out no pointer here, so the dialog
            // is looked for among the visible top-level windows.
            waitUntil([] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (qobject_cast<PendingNoticeDialog*>(w) && w->isVisible()) return true;
                return false;
            });
            shoot(navigator, QStringLiteral("pending_notification"));
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<PendingNoticeDialog*>(w); d && d->button()) d->button()->click();
            run(CloudDatabase::forApp(QStringLiteral("SecondDevice"))
                    .collection(QStringLiteral("users"))
                    .doc(uid)
                    .update({{"role", "admin"}, {"isActive", true}, {"isNewRegistration", false}}));
            // This shot has to come before the wait for the shell, because the approval ends with
            // the shell in place of this page.
            pumpFor(300);
            shoot(navigator, QStringLiteral("pending_approved_notice"));
            top<MainShell>(navigator);
            pumpFor(1500);
            shoot(navigator, QStringLiteral("shell_after_approval"));
        } else {
            serverSet(harness, QStringLiteral("users/") + uid, {{"isActive", false}}, true);
            pumpFor(300);
            shoot(navigator, QStringLiteral("pending_refused"));
        }
        delete navigator;
        run(CloudAuth::instance().signOut());
        pumpFor(200);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A flash time of 0 stops the text cursor from blinking, so a shot does not depend on the
    // moment it is taken.
    QApplication::setCursorFlashTime(0);
    ShotStage stage(argc, argv);
    outDir = stage.outDir();
    CloudHarness& harness = stage.harness;
    PluginRegistrar connectivity{"connectivity", &harness.messengers().hostEnd(), nullptr, nullptr};
    registerConnectivityPluginWithSource(
        &connectivity, std::make_unique<ManualConnectivitySource>(QStringList{QStringLiteral("ethernet")}));
    // The named app takes over the default app's options and must exist before forApp or a
    // DeviceSessionPlace refers to it by name.
    run(CloudApp::initializeApp(QStringLiteral("SecondDevice"), CloudApp::options(CloudApp::kDefaultApp)));
    QDir().mkpath(harness.deviceFolder() + QStringLiteral("/second"));
    // The second device gets store and key files of its own. The store lives until main returns,
    // so the pointer in the DeviceSessionPlace stays valid throughout the scene.
    EncryptedStore secondStore({harness.deviceFolder() + QStringLiteral("/second/store.bin"),
                                harness.deviceFolder() + QStringLiteral("/second/store.key"), false});

    shootTakeover(harness, secondStore);
    run(CloudAuth::forApp(QStringLiteral("SecondDevice")).signOut());
    shootPending(harness);
    return 0;
}
