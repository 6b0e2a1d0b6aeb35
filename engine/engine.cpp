#include "engine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QPixmap>
#include <QTimer>
#include <dlfcn.h>
#include <iostream>

namespace {
Q_LOGGING_CATEGORY(lcEngine, "korvane.engine")

VersionBlock& storedVersionBlock()
{
    static VersionBlock block;
    return block;
}
constexpr const char* kDefaultEntryPoint = "korvane_app_main";
} // namespace

QString AppBundleProject::resolve(const QString& relative)
{
    if (QDir::isAbsolutePath(relative)) return relative;
    return QDir(QCoreApplication::applicationDirPath()).filePath(relative);
}

AppBundleProject AppBundleProject::fromDataFolder(const QString& dataFolder)
{
    AppBundleProject project;
    project.assetsPath = dataFolder + QStringLiteral("/assets");
    project.icuDataPath = dataFolder + QStringLiteral("/icudtl.dat");
    project.appPath = dataFolder + QStringLiteral("/app.so");
    return project;
}

void Engine::setHostVersionBlock(const VersionBlock& block) { storedVersionBlock() = block; }
const VersionBlock& Engine::hostVersionBlock() { return storedVersionBlock(); }

Engine::Engine(const AppBundleProject& project, QWidget* view)
    : project_(project),
      view_(view),
      messengers_(std::make_unique<MessengerPair>()),
      assets_(std::make_unique<AssetBundle>(AppBundleProject::resolve(project.assetsPath)))
{
    const QString appPath = AppBundleProject::resolve(project.appPath);
    library_ = dlopen(QFile::encodeName(appPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char* why = dlerror();
        loadError_ = QStringLiteral("cannot load %1: %2").arg(appPath, QString::fromLocal8Bit(why ? why : "?"));
        return;
    }
    const std::string entry = project.entryPoint.empty() ? kDefaultEntryPoint : project.entryPoint;
    entry_ = reinterpret_cast<KorvaneAppEntryPoint>(dlsym(library_, entry.c_str()));
    if (!entry_) {
        loadError_ = QStringLiteral("%1 has no entry point %2").arg(appPath, QString::fromStdString(entry));
        return;
    }
    context_.messenger = &messengers_->appEnd();
    context_.assets = assets_.get();
    context_.view = view_;
    context_.arguments = project.entryArguments;
    context_.version = storedVersionBlock();
    context_.closeApplication = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    context_.scheduleFrame = [this] {
        frameWanted_ = true;
        if (frameRequested_) frameRequested_();
    };
    ok_ = true;
}

Engine::~Engine()
{
    stopApplication();
    // Channels and registrars go before the library whose code they may hold.
    registrars_.clear();
    messengers_.reset();
    // The application library stays loaded: objects it created (widgets,
    // metatypes, statics) may outlive the engine until the process ends.
}

PluginRegistrar* Engine::registrarForPlugin(const QString& pluginName)
{
    auto& slot = registrars_[pluginName];
    if (!slot) slot = std::make_unique<PluginRegistrar>(pluginName, &messengers_->hostEnd(), assets_.get(), view_);
    return slot.get();
}

void Engine::run()
{
    if (!ok_ || started_) return;
    started_ = true;
    QTimer::singleShot(0, messengers_.get(), [this] { entry_(&context_); });
}

void Engine::stopApplication()
{
    if (stopped_) return;
    stopped_ = true;
    if (auto shutdown = std::move(context_.shutdown)) {
        context_.shutdown = {};
        shutdown();
    }
    deliverPending();
}

void Engine::deliverPending()
{
    // Twice: a plug-in's answer to a cancel is itself a posted message.
    for (int i = 0; i < 2; ++i) QCoreApplication::sendPostedEvents(messengers_.get());
}

void Engine::reloadSystemFonts()
{
    if (view_) view_->setFont(QApplication::font());
}

void Engine::resyncOutputStreams()
{
    std::ios::sync_with_stdio(true);
    std::cout.clear();
    std::cerr.clear();
}

ViewController::ViewController(int width, int height, const AppBundleProject& project)
    : alive_(std::make_shared<bool>(true))
{
    view_ = new QWidget;
    view_->setObjectName(QStringLiteral("EngineView"));
    view_->resize(width, height);
    engine_ = std::make_unique<Engine>(project, view_);
    if (!engine_->ok()) {
        qCWarning(lcEngine, "%s", qPrintable(engine_->loadError()));
        engine_.reset();
        return;
    }
    engine_->setFrameRequestHandler([this] { scheduleDraw(); });
    engine_->run();
}

ViewController::~ViewController()
{
    *alive_ = false;
    // The application goes first, while its channels exist; the view it
    // built into follows, then the engine with the channels.
    if (engine_) engine_->stopApplication();
    delete view_.data();
    if (engine_) engine_->deliverPending();
    engine_.reset();
}

void ViewController::setNextFrameCallback(std::function<void()> callback) { nextFrame_ = std::move(callback); }

void ViewController::forceRedraw()
{
    // Before the application has asked for its first frame there is
    // nothing to draw; that request draws it.
    if (engine_ && engine_->frameRequested()) scheduleDraw();
}

void ViewController::scheduleDraw()
{
    if (framePending_) return;
    framePending_ = true;
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, [this, alive] {
        if (!alive.expired()) drawFrame();
    });
}

void ViewController::drawFrame()
{
    framePending_ = false;
    if (view_) {
        // Draws the view off screen: a frame exists before the window shows.
        QPixmap frame(view_->size());
        view_->render(&frame);
    }
    if (auto callback = std::move(nextFrame_)) {
        nextFrame_ = {};
        callback();
    }
}

std::optional<qintptr> ViewController::handleTopLevelWindowMessage(unsigned, quintptr, qintptr)
{
    // The view takes its input through Qt directly; no window message needs
    // the engine's own answer.
    return std::nullopt;
}
