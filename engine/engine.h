#pragma once
// The engine: it loads the application library from the bundle and runs its
// entry point with a context through which the application reaches the view,
// the channels and the assets, so that the host program holds no application
// code and the application no window code.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asset_bundle.h"
#include "binary_messenger.h"
#include "engine_export.h"
#include "plugin_registrar.h"
#include "version_block.h"

// The record the host hands to engine creation. Paths are relative to the
// folder of the running program, never to the current directory.
struct KORVANE_ENGINE_EXPORT AppBundleProject {
    QString assetsPath;     // "data/assets"
    QString icuDataPath;    // "data/icudtl.dat" (optional here)
    QString appPath;        // "data/app.so"
    std::string entryPoint; // empty: korvane_app_main
    std::vector<std::string> entryArguments;
    int engineOptionA = 0;
    int engineOptionB = 0;

    static AppBundleProject fromDataFolder(const QString& dataFolder = QStringLiteral("data"));
    // Resolves one of the relative paths against the program's folder.
    static QString resolve(const QString& relative);
};

// What the application library receives.
struct KORVANE_ENGINE_EXPORT EngineContext {
    BinaryMessenger* messenger = nullptr; // the application's end
    const AssetBundle* assets = nullptr;
    QWidget* view = nullptr; // the root view to build into
    std::vector<std::string> arguments;
    VersionBlock version;
    std::function<void()> closeApplication;
    // The application calls this when its view holds something to draw; the
    // first frame (and with it the window) waits for it.
    std::function<void()> scheduleFrame;
    // Set by the application: tears down everything it started (widgets,
    // listeners, timers) while the channels still exist. The engine calls
    // it once, before the view and the channels go.
    std::function<void()> shutdown;
};

extern "C" {
typedef int (*KorvaneAppEntryPoint)(EngineContext* context);
}

class KORVANE_ENGINE_EXPORT Engine {
public:
    // The host tells the engine its version block before creating engines.
    static void setHostVersionBlock(const VersionBlock& block);
    static const VersionBlock& hostVersionBlock();

    // Creates the engine for a project and a view; ok() is false when the
    // application library or its entry point cannot be loaded.
    Engine(const AppBundleProject& project, QWidget* view);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool ok() const { return ok_; }
    const QString& loadError() const { return loadError_; }

    PluginRegistrar* registrarForPlugin(const QString& pluginName);
    MessengerPair& messengers() { return *messengers_; }
    const AssetBundle& assets() const { return *assets_; }

    // Runs the application's entry point on the next turn of the event loop,
    // after the host has registered its plug-ins.
    void run();
    void reloadSystemFonts();
    // Lets the application tear itself down, then delivers what it sent
    // while doing so (cancelled listeners reach their plug-ins). Idempotent;
    // the destructor calls it too.
    void stopApplication();
    // Delivers the messages still queued between the two ends.
    void deliverPending();

    // Frames: the application asks for one through its context.
    void setFrameRequestHandler(std::function<void()> handler) { frameRequested_ = std::move(handler); }
    bool frameRequested() const { return frameWanted_; }

    // Resynchronises the engine's own output streams after the console changed.
    static void resyncOutputStreams();

private:
    AppBundleProject project_;
    QWidget* view_;
    std::unique_ptr<MessengerPair> messengers_;
    std::unique_ptr<AssetBundle> assets_;
    std::map<QString, std::unique_ptr<PluginRegistrar>> registrars_;
    EngineContext context_;
    void* library_ = nullptr;
    KorvaneAppEntryPoint entry_ = nullptr;
    bool ok_ = false;
    bool started_ = false;
    bool stopped_ = false;
    bool frameWanted_ = false;
    std::function<void()> frameRequested_;
    QString loadError_;
};

// Owns the engine and its view.
class KORVANE_ENGINE_EXPORT ViewController {
public:
    ViewController(int width, int height, const AppBundleProject& project);
    ~ViewController();

    Engine* engine() const { return engine_.get(); }
    QWidget* view() const { return view_; }

    // Called once after the next frame has been drawn.
    void setNextFrameCallback(std::function<void()> callback);
    // Schedules a frame to be drawn even when the view is not shown yet.
    void forceRedraw();
    // Lets the engine see a top-level window message first; a value means
    // it was handled with that result.
    std::optional<qintptr> handleTopLevelWindowMessage(unsigned message, quintptr wparam, qintptr lparam);

private:
    void drawFrame();
    void scheduleDraw();
    QPointer<QWidget> view_; // owned; may be deleted first by the window it was embedded in
    std::unique_ptr<Engine> engine_;
    std::function<void()> nextFrame_;
    bool framePending_ = false;
    std::shared_ptr<bool> alive_;
};
