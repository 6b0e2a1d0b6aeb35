#pragma once
// The top-level window: a native window of our own class whose messages
// reach handleMessage, with one embedded content window.

#include <QString>

#include "platform/platform.h"

class Win32Window {
public:
    using Point = platform::Point;
    using Size = platform::Size;

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the hidden window at origin and size scaled by the DPI of the
    // monitor nearest the origin; false when it cannot be created or
    // onCreated refuses it. A window made before is destroyed first.
    bool createNativeWindow(const QString& title, const Point& origin, const Size& size);
    void closeNativeWindow();
    platform::Rect clientRect() const;
    // Makes the window a child filling the client area and focuses it.
    void embedContent(platform::WindowHandle content);
    // When set, destroying the native window ends the message loop.
    void setQuitOnDestroy(bool quitOnDestroy);
    bool showNativeWindow();

    platform::WindowHandle nativeWindow() const { return window_; }
    platform::WindowHandle contentWindow() const { return content_; }

    static platform::MessageResult windowProcedure(platform::WindowHandle window, unsigned message,
                                                   platform::WParam wparam, platform::LParam lparam);

protected:
    virtual platform::MessageResult handleMessage(platform::WindowHandle window, unsigned message,
                                                  platform::WParam wparam, platform::LParam lparam);
    // True when the window may be used.
    virtual bool onCreated();
    virtual void onDestroying();

private:
    platform::WindowHandle window_ = platform::kNoWindow;
    platform::WindowHandle content_ = platform::kNoWindow;
    bool quitOnDestroy_ = false;
};

// Win32Window objects alive in the process.
int liveWindowCount();

// The window class, registered once for all windows and removed when the
// last window object is gone.
class WindowClassRegistration {
public:
    static QString className();
    // Registers the class unless it is; gives its name.
    static QString ensureRegistered();
    static void unregister();
    static bool registered();
};
