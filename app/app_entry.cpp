// The entry point the engine calls after loading app.so.
#include "engine/engine.h"
#include "frame/startup/app_main.h"

extern "C" __attribute__((visibility("default"))) int korvane_app_main(EngineContext* context)
{
    return runKorvaneApp(context);
}
