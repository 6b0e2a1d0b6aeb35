/*
 * Ties a C++ object to a native window and keeps the embedded content sized and focused.
 * createNativeWindow() passes the object as the creation parameter, windowProcedure() stores it as
 * the window's user data, and later messages then reach the virtual handleMessage(). Closing can
 * start from the object or from the platform, and both paths meet in closeNativeWindow(). A
 * process-wide object count and a registration flag decide when the window class comes and goes.
 */
#include "win32_window.h"

#include "system_theme.h"
#include "window_geometry.h"

namespace {

int& windowCount()
{
    static int count = 0;
    return count;
}

bool& classRegistered()
{
    static bool registered = false;
    return registered;
}

constexpr int kAppIconResource = 101;

} // namespace

int liveWindowCount() { return windowCount(); }

QString WindowClassRegistration::className() { return QStringLiteral("FENWISP_RUNNER_WIN32_WINDOW"); }

QString WindowClassRegistration::ensureRegistered()
{
    if (!classRegistered()) {
        platform::WindowClass windowClass;
        windowClass.name = className();
        windowClass.procedure = &Win32Window::windowProcedure;
        windowClass.iconResource = kAppIconResource;
        windowClass.redrawOnResize = true;
        windowClass.arrowCursor = true;
        platform::registerWindowClass(windowClass);
        classRegistered() = true;
    }
    return className();
}

void WindowClassRegistration::unregister()
{
    platform::unregisterWindowClass(className());
    // Removal fails while a window of the class is still being destroyed;
    // the flag keeps telling the truth so a later call finishes the job.
    classRegistered() = platform::isWindowClassRegistered(className());
}

bool WindowClassRegistration::registered() { return classRegistered(); }

Win32Window::Win32Window() { ++windowCount(); }

Win32Window::~Win32Window()
{
    // Lowered first, so that the last object's closeNativeWindow() finds a count of 0 and removes
    // the class. Virtual calls made during this destructor reach this class's own versions, not
    // those of a derived class.
    --windowCount();
    closeNativeWindow();
}

bool Win32Window::createNativeWindow(const QString& title, const Point& origin, const Size& size)
{
    closeNativeWindow();
    const QString windowClass = WindowClassRegistration::ensureRegistered();
    const unsigned dpi = platform::monitorDpiNearestPoint(origin);
    const platform::Rect frame = scaledWindowFrame(origin, size, dpi);
    // window_ is not assigned from this result: windowProcedure() has set it on kWmNcCreate, while
    // createWindow() was still running.
    const platform::WindowHandle window = platform::createWindow(windowClass, title, frame, this);
    if (window == platform::kNoWindow) return false;
    applySystemTheme(window);
    // A refusal leaves the native window standing until closeNativeWindow() or the destructor.
    return onCreated();
}

// destroyWindow() sends kWmDestroy, whose handler clears window_ and calls this method again.
// onDestroying() can therefore run twice in one close, and it also runs before the first creation,
// so overrides must stand repeated calls.
void Win32Window::closeNativeWindow()
{
    onDestroying();
    if (window_ != platform::kNoWindow) {
        platform::destroyWindow(window_);
        window_ = platform::kNoWindow;
    }
    if (windowCount() == 0) WindowClassRegistration::unregister();
}

platform::Rect Win32Window::clientRect() const { return platform::clientRect(window_); }

void Win32Window::embedContent(platform::WindowHandle content)
{
    content_ = content;
    // Parented first, since the client rectangle starts at (0, 0) and is meant relative to this
    // window, not to the screen.
    platform::setParent(content, window_);
    platform::moveWindow(content, clientRect(), true);
    platform::setFocus(content);
}

void Win32Window::setQuitOnDestroy(bool quitOnDestroy) { quitOnDestroy_ = quitOnDestroy; }

bool Win32Window::showNativeWindow() { return platform::showWindow(window_); }

// Until kWmNcCreate has stored the object, messages go to the default procedure. kWmNcCreate
// itself ends there too, so handleMessage() does not see it.
platform::MessageResult Win32Window::windowProcedure(platform::WindowHandle window, unsigned message,
                                                     platform::WParam wparam, platform::LParam lparam)
{
    if (message == platform::kWmNcCreate) {
        auto* parameters = reinterpret_cast<platform::CreateParameters*>(lparam);
        if (auto* that = parameters ? static_cast<Win32Window*>(parameters->creationParameter) : nullptr) {
            platform::setWindowUserData(window, that);
            platform::enableNonClientDpiScaling(window);
            that->window_ = window;
        }
    } else if (auto* that = static_cast<Win32Window*>(platform::windowUserData(window))) {
        return that->handleMessage(window, message, wparam, lparam);
    }
    return platform::defaultWindowProcedure(window, message, wparam, lparam);
}

platform::MessageResult Win32Window::handleMessage(platform::WindowHandle window, unsigned message,
                                                   platform::WParam wparam, platform::LParam lparam)
{
    switch (message) {
    case platform::kWmDestroy:
        // Cleared before closeNativeWindow(), which would otherwise destroy a window that is
        // already being destroyed.
        window_ = platform::kNoWindow;
        closeNativeWindow();
        if (quitOnDestroy_) platform::postQuitMessage(0);
        return 0;
    case platform::kWmSize:
        if (content_ != platform::kNoWindow) platform::moveWindow(content_, platform::clientRect(window), true);
        return 0;
    case platform::kWmActivate:
        if (content_ != platform::kNoWindow) platform::setFocus(content_);
        return 0;
    case platform::kWmDpiChanged:
        // lparam carries the address of the frame to take at the new DPI; null leaves the window
        // where it is.
        if (lparam) platform::setWindowPosition(window, *reinterpret_cast<const platform::Rect*>(lparam));
        return 0;
    case platform::kWmDwmColorizationColorChanged:
        applySystemTheme(window);
        return 0;
    default:
        return platform::defaultWindowProcedure(window, message, wparam, lparam);
    }
}

bool Win32Window::onCreated() { return true; }

void Win32Window::onDestroying() {}
