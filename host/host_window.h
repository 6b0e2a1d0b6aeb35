/*
 * Ties the engine's controller to the native window: it is made in onCreated and released in
 * onDestroying, so viewController() is null outside that span.
 */
#pragma once
// The program's window: the engine's view inside a Win32Window.

#include <memory>

#include "engine/engine.h"
#include "win32_window.h"

class HostWindow : public Win32Window {
public:
    explicit HostWindow(const AppBundleProject& project);
    ~HostWindow() override;

    ViewController* viewController() const { return viewController_.get(); }

protected:
    platform::MessageResult handleMessage(platform::WindowHandle window, unsigned message, platform::WParam wparam,
                                          platform::LParam lparam) override;
    bool onCreated() override;
    void onDestroying() override;

private:
    // Kept because the controller is built later than this object.
    AppBundleProject project_;
    std::unique_ptr<ViewController> viewController_;
};
