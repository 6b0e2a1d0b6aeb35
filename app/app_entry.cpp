// The entry point the engine calls after loading app.so: what the engine
// hands over becomes the application's context, then the start-up runs.
#include "app/core/async.h"
#include "core/app_context.h"
#include "engine/engine.h"
#include "frame/startup/app_main.h"

extern "C" __attribute__((visibility("default"))) int korvane_app_main(EngineContext* context)
{
    AppContext& app = AppContext::instance();
    app.messenger = context->messenger;
    app.assets = context->assets;
    app.view = context->view;
    app.version = context->version;
    app.closeApplication = context->closeApplication;
    app.scheduleFrame = context->scheduleFrame;
    context->shutdown = [] { shutDownApplication(); };
    // Runs on by itself; the engine does not wait for the start-up.
    startDetached(startApplication());
    return 0;
}
