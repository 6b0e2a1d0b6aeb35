#pragma once
// What the engine handed to the application, process-wide by design: the
// application's end of the messenger, the assets, the host's version block.

#include <functional>

#include "engine/asset_bundle.h"
#include "engine/binary_messenger.h"
#include "engine/version_block.h"

class QWidget;

struct AppContext {
    BinaryMessenger* messenger = nullptr;
    const AssetBundle* assets = nullptr;
    QWidget* view = nullptr;
    VersionBlock version;
    std::function<void()> closeApplication;
    std::function<void()> scheduleFrame;

    static AppContext& instance();
};
