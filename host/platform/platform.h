#pragma once
// The Windows services the host is written against, implemented here on Qt.
//
// Windows are named by handles. A native window is a top-level widget whose
// Qt events arrive at its class's window procedure as the messages below;
// any other widget (the engine's view) gets a handle when it is embedded.
// Rectangles and sizes are in physical pixels, as on Windows; the platform
// converts them to Qt's device-independent pixels with the screen's ratio.

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace platform {

using WindowHandle = quintptr;
inline constexpr WindowHandle kNoWindow = 0;
using WParam = quintptr;
using LParam = qintptr;
using MessageResult = qintptr;

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Message numbers as on Windows, so traces read the same.
enum WindowMessage : unsigned {
    kWmCreate = 0x0001,
    kWmDestroy = 0x0002,
    kWmSize = 0x0005,
    kWmActivate = 0x0006,
    kWmClose = 0x0010,
    kWmQuit = 0x0012,
    kWmFontChange = 0x001D,
    kWmNcCreate = 0x0081,
    kWmNcDestroy = 0x0082,
    kWmDpiChanged = 0x02E0,
    kWmDwmColorizationColorChanged = 0x0320,
};

// kWmActivate's wparam.
inline constexpr WParam kWaInactive = 0;
inline constexpr WParam kWaActive = 1;

inline constexpr LParam makeLParam(int low, int high)
{
    return LParam((quint32(quint16(low)) | (quint32(quint16(high)) << 16)));
}
inline constexpr int lowWord(quintptr value) { return int(value & 0xFFFF); }
inline constexpr int highWord(quintptr value) { return int((value >> 16) & 0xFFFF); }

// kWmNcCreate and kWmCreate carry a pointer to this in lparam.
struct CreateParameters {
    void* creationParameter = nullptr;
    Rect frame;
};

using WindowProcedure = MessageResult (*)(WindowHandle window, unsigned message, WParam wparam, LParam lparam);

struct WindowClass {
    QString name;
    WindowProcedure procedure = nullptr;
    int iconResource = 0;       // 0: none
    bool redrawOnResize = true; // horizontal and vertical redraw
    bool arrowCursor = true;
};

// False when the name is taken or the class has no procedure.
bool registerWindowClass(const WindowClass& windowClass);
// False when the class is unknown or a window of it still exists.
bool unregisterWindowClass(const QString& name);
bool isWindowClassRegistered(const QString& name);

// Creates a hidden top-level window; kNoWindow on failure (unknown class,
// or the procedure refused kWmNcCreate or kWmCreate).
WindowHandle createWindow(const QString& className, const QString& title, const Rect& frame, void* creationParameter);
MessageResult defaultWindowProcedure(WindowHandle window, unsigned message, WParam wparam, LParam lparam);
// Delivers a message to the window's procedure at once; 0 for no window.
MessageResult sendMessage(WindowHandle window, unsigned message, WParam wparam, LParam lparam);
// Sends kWmDestroy and kWmNcDestroy, then frees the window and its children.
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);

void setWindowUserData(WindowHandle window, void* data);
void* windowUserData(WindowHandle window);
// Windows scales the title bar on request; Qt's windows already follow the
// screen's ratio, so there is nothing to turn on here.
bool enableNonClientDpiScaling(WindowHandle window);

bool showWindow(WindowHandle window); // normal state, activated
bool isWindowVisible(WindowHandle window);
bool moveWindow(WindowHandle window, const Rect& frame, bool repaint);
// Moves and resizes without changing the z-order and without activating.
bool setWindowPosition(WindowHandle window, const Rect& frame);
Rect windowRect(WindowHandle window);
Rect clientRect(WindowHandle window); // origin (0, 0)
bool setParent(WindowHandle child, WindowHandle parent);
bool setFocus(WindowHandle window);
bool hasFocus(WindowHandle window); // the window or one of its children

// The handle of any widget (registered on first use), and back.
WindowHandle handleForWidget(QWidget* widget);
QWidget* widgetForHandle(WindowHandle window);
// The handle of a window made by createWindow; kNoWindow for any other widget.
WindowHandle createdWindowOf(QWidget* widget);
// A window manager's close request reaches a window of ours as kWmClose even
// while a modal dialog blocks it. createWindow turns it on.
void forwardBlockedCloseRequests();

// Ends runMessageLoop with the code; a quit posted before the loop runs
// ends it at once.
void postQuitMessage(int exitCode);
int runMessageLoop();

// The DPI of the monitor nearest the point (96 at a scale of 1). Tests may
// put in their own provider; an empty one restores the screens'.
unsigned monitorDpiNearestPoint(const Point& point);
using DpiProvider = std::function<unsigned(const Point& point)>;
void setMonitorDpiProvider(DpiProvider provider);

// The "AppsUseLightTheme" value of the desktop: 1 light, 0 dark. False when
// no setting of the desktop can be read.
bool readAppsUseLightTheme(quint32* value);
// The value for a GTK_THEME text ("Adwaita:dark" gives 0), and for the
// output of `gsettings get org.gnome.desktop.interface color-scheme`.
std::optional<quint32> appsUseLightThemeFromGtkTheme(const QString& gtkTheme);
std::optional<quint32> appsUseLightThemeFromColorScheme(const QString& gsettingsOutput);

// The immersive dark mode attribute of a window's title bar: on X11 the
// _GTK_THEME_VARIANT hint that window managers follow.
bool setDarkTitleBar(WindowHandle window, bool dark);
std::optional<bool> darkTitleBar(WindowHandle window);

// Console. A process started from a terminal already writes to it, so
// attaching succeeds exactly when standard output is a terminal; there is
// no separate console to allocate or reopen, so those succeed unchanged.
bool attachParentConsole();
bool isDebuggerPresent();
bool allocConsole();
bool reopenOnConsole(std::FILE* stream);

// A request from outside to end the program (SIGTERM, SIGINT or SIGHUP here,
// where Windows sends the console's close and the session's end) runs the
// action on the UI thread, once per request. An empty action restores the
// signals' defaults.
void onTerminationRequest(std::function<void()> action);

// COM does not exist here; initialisation succeeds and does nothing.
bool comInitializeApartmentThreaded();
void comUninitialize();

// The command line: main saves argv's raw bytes before Qt may rewrite it.
void saveCommandLine(int argc, char** argv);
// The saved arguments, program first; false when none were saved.
bool commandLineArguments(std::vector<std::string>* arguments);

} // namespace platform
