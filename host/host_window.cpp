/*
 * Connects the engine's view controller to the life of the native window. Creation builds the
 * controller, registers the plugins, embeds the view and requests a frame; messages then go to the
 * controller before the window itself handles them. Destruction of the native window releases the
 * controller, and the destructor covers the case where one is still held.
 */
#include "host_window.h"

#include <cstdio>

#include "plugin_registrant.h"

HostWindow::HostWindow(const AppBundleProject& project) : project_(project) {}

HostWindow::~HostWindow() { viewController_.reset(); }

bool HostWindow::onCreated()
{
    if (!Win32Window::onCreated()) return false;
    const platform::Rect frame = clientRect();
    viewController_ = std::make_unique<ViewController>(frame.width(), frame.height(), project_);
    if (!viewController_->engine() || !viewController_->view()) {
        std::fputs("Failed to create view controller.\n", stderr);
        return false;
    }
    registerAllPlugins(viewController_->engine());
    embedContent(platform::handleForWidget(viewController_->view()));
    // showOnFirstFrame: the window appears with its first frame, not before.
    viewController_->setNextFrameCallback([this] { showNativeWindow(); });
    // Requested after the callback is in place, so that the frame can show the window.
    viewController_->forceRedraw();
    return true;
}

platform::MessageResult HostWindow::handleMessage(platform::WindowHandle window, unsigned message,
                                                  platform::WParam wparam, platform::LParam lparam)
{
    // The controller is null before onCreated and after onDestroying, and messages arrive at those
    // times too.
    if (viewController_) {
        if (const std::optional<qintptr> result = viewController_->handleTopLevelWindowMessage(message, wparam, lparam))
            return *result;
    }
    if (message == platform::kWmFontChange && viewController_ && viewController_->engine())
        viewController_->engine()->reloadSystemFonts();
    return Win32Window::handleMessage(window, message, wparam, lparam);
}

void HostWindow::onDestroying()
{
    if (viewController_) {
        // The field is empty before the engine goes, so nothing reaches it while it shuts down.
        std::unique_ptr<ViewController> controller = std::move(viewController_);
        controller.reset();
    }
}
