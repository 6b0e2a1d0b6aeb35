#include "app_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QVBoxLayout>

#include "already_running_app.h"
#include "app_root.h"
#include "core/app_context.h"
#include "core/cloud_app.h"
#include "core/cloud_errors.h"
#include "core/dev_log.h"
#include "core/translations.h"
#include "frame/update/update_actions.h"
#include "scanning/return_photo.h"
#include "session/session_model.h"

namespace {

// What the start-up made, for the shut-down.
QPointer<SessionModel>& startedSession()
{
    static QPointer<SessionModel> session;
    return session;
}

QPointer<AppRoot>& startedRoot()
{
    static QPointer<AppRoot> root;
    return root;
}

void scheduleFirstFrame()
{
    if (auto& schedule = AppContext::instance().scheduleFrame) schedule();
}

// The toolkit's orientation lock matters on handheld devices only; a
// desktop window has no orientation to fix.
void requestPortraitOrientation() {}

// The built-in cloud options are a deployment setting: cloud-options.json
// beside the program, else none (the embedded local cloud). Every text value
// is handed on as it is; which cloud they choose is the plug-ins' business.
QVariantMap builtInCloudOptions()
{
    QVariantMap options;
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/cloud-options.json"));
    if (!file.open(QIODevice::ReadOnly)) return options;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = json.begin(); it != json.end(); ++it)
        if (it.value().isString()) options.insert(it.key(), it.value().toString());
    return options;
}

} // namespace

QCoro::Task<void> initializeCloud()
{
    co_await CloudApp::initializeApp(CloudApp::kDefaultApp, builtInCloudOptions());
    co_await CloudApp::setDatabaseSettings(false);
}

QCoro::Task<StartupResult> startApplication(std::uint16_t lockPort)
{
    StartupResult result;
    QWidget* view = AppContext::instance().view;
    systemPrefersDark();     // read before any palette of ours replaces the platform's
    limitImageAllocations(); // no picture a user picks may take more memory than this

    if (single_instance::isAnotherInstanceRunning(lockPort)) {
        co_await loadTranslations();
        result.alreadyRunning = true;
        if (view) startAlreadyRunningApp(view, AppContext::instance().closeApplication);
        scheduleFirstFrame();
        co_return result;
    }

    try {
        co_await initializeCloud();
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Firebase/Firestore initialization error: ") + errorText(e));
    }

    co_await loadTranslations();
    requestPortraitOrientation();

    installMandatoryUpdateCheck();
    result.session = new SessionModel(QCoreApplication::instance());
    startedSession() = result.session;
    if (view) {
        auto* layout = view->layout() ? view->layout() : new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
        result.root = new AppRoot(result.session, view);
        startedRoot() = result.root;
        layout->addWidget(result.root);
    }
    scheduleFirstFrame();
    co_return result;
}

void shutDownApplication()
{
    // Dialogs first: a dialog still waited for hands its result to a screen
    // that exists.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) dialog->reject();
    delete startedRoot().data();
    delete startedSession().data();
    AppContext& app = AppContext::instance();
    app.messenger = nullptr;
    app.view = nullptr;
    app.scheduleFrame = {};
    app.closeApplication = {};
}
