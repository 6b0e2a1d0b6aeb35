// Windows, window classes, messages and the message loop on Qt widgets.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <map>
#include <vector>

#include "platform.h"

namespace platform {
namespace {

// Stored on the widget so that a handle can be found from it without searching the records.
constexpr const char* kHandleProperty = "_korvane_window_handle";

struct WindowRecord {
    // Becomes null by itself when Qt deletes the widget, which is how recordOf notices stale
    // entries.
    QPointer<QWidget> widget;
    QString className; // empty for widgets made elsewhere
    WindowProcedure procedure = nullptr;
    void* userData = nullptr;
};

struct State {
    std::map<QString, WindowClass> classes;
    std::map<WindowHandle, WindowRecord> windows;
    // Counts upwards without reusing numbers, so an old handle does not come to mean a newer
    // window.
    WindowHandle nextHandle = 0x10;
    DpiProvider dpiProvider;
    // Remembers a quit posted before the loop starts, so that runMessageLoop can return at once.
    bool quitPosted = false;
    int quitCode = 0;
    bool inMessageLoop = false;
};

State& state()
{
    static State s;
    return s;
}

// The pointer lasts until the record is erased. A message handler may do that, so look the record
// up again after sendMessage.
WindowRecord* recordOf(WindowHandle window)
{
    auto& windows = state().windows;
    auto it = windows.find(window);
    if (it == windows.end()) return nullptr;
    if (!it->second.widget) { // deleted behind our back (a child of a destroyed window)
        windows.erase(it);
        return nullptr;
    }
    return &it->second;
}

QIcon iconResource(int id)
{
    if (id == 0) return {};
    const QString path = QStringLiteral(":/korvane/icons/%1.png").arg(id);
    return QIcon(path);
}

// A point outside the screens takes the primary screen's ratio, and without a screen the ratio is
// 1.
qreal ratioAt(const QPoint& point)
{
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// Position and size are rounded separately, so windows of equal size stay equal wherever they are.
// At ratio 1.5, left 10 becomes 7 and width 1280 becomes 853.
QRect toLogical(const Rect& r, qreal ratio)
{
    const int left = qRound(r.left / ratio);
    const int top = qRound(r.top / ratio);
    return QRect(left, top, qRound(r.width() / ratio), qRound(r.height() / ratio));
}

// Adds the width to the left edge because QRect::right() is one less than that sum. Rounding can
// shift a round trip by a pixel: 7 at ratio 1.5 gives 11, not 10.
Rect toPhysical(const QRect& r, qreal ratio)
{
    const int left = qRound(r.left() * ratio);
    const int top = qRound(r.top() * ratio);
    return Rect{left, top, left + qRound(r.width() * ratio), top + qRound(r.height() * ratio)};
}

// 96 logical dots per inch at ratio 1.5 give 144.
unsigned screenDpi(const QScreen* screen)
{
    if (!screen) return 96;
    return unsigned(std::lround(screen->logicalDotsPerInch() * screen->devicePixelRatio()));
}

// A top-level window whose Qt events become messages for its procedure.
class NativeWindow : public QWidget {
public:
    WindowHandle handle = kNoWindow;
    // Set by destroyWindow before its final messages. The widget can outlive this moment, and the
    // flag then keeps its Qt events from becoming messages.
    bool destroyed = false;
    unsigned dpi = 96;

    // Needs the QWindow that winId() creates; called earlier it would do nothing and DPI changes
    // would go unnoticed.
    void watchScreen()
    {
        QWindow* window = windowHandle();
        if (!window) return;
        dpi = screenDpi(window->screen());
        QObject::connect(window, &QWindow::screenChanged, this, [this](QScreen*) { checkDpi(); });
    }

protected:
    bool event(QEvent* e) override
    {
        // Deletes this widget: nothing of it may be touched afterwards.
        if (e->type() == QEvent::DeferredDelete) return QWidget::event(e);
        // Counts nested deliveries. A close request raises it to 1, destroyWindow then sees that
        // it must not delete the widget, and the end of this method schedules the deletion once
        // the count is back at 0.
        ++depth_;
        bool result = true;
        switch (e->type()) {
        case QEvent::Close:
            // The procedure decides; its default destroys the window.
            e->ignore();
            sendMessage(handle, kWmClose, 0, 0);
            break;
        case QEvent::Resize: {
            // Qt updates the widget first, so the procedure sees the new layout. That step may
            // also destroy the window, hence the check before the message.
            result = QWidget::event(e);
            const Rect size = toPhysical(QRect(QPoint(), static_cast<QResizeEvent*>(e)->size()), devicePixelRatioF());
            if (!destroyed) sendMessage(handle, kWmSize, 0, makeLParam(size.width(), size.height()));
            break;
        }
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            result = QWidget::event(e);
            if (!destroyed)
                sendMessage(handle, kWmActivate, e->type() == QEvent::WindowActivate ? kWaActive : kWaInactive, 0);
            break;
        case QEvent::ThemeChange:
            result = QWidget::event(e);
            if (!destroyed) sendMessage(handle, kWmDwmColorizationColorChanged, 0, 0);
            break;
        default:
            result = QWidget::event(e);
            break;
        }
        --depth_;
        // Qt still holds this widget while its event is delivered.
        if (destroyed && depth_ == 0) deleteLater();
        return result;
    }

private:
    void checkDpi()
    {
        if (destroyed) return;
        const unsigned now = screenDpi(windowHandle() ? windowHandle()->screen() : nullptr);
        // A move between screens of equal DPI is not reported.
        if (now == dpi) return;
        dpi = now;
        // The suggestion keeps the window's size in device-independent pixels.
        Rect suggested = toPhysical(geometry(), devicePixelRatioF());
        // The message carries a pointer to a local rectangle; the procedure must copy what it
        // wants to keep.
        sendMessage(handle, kWmDpiChanged, WParam(makeLParam(int(now), int(now))),
                    reinterpret_cast<LParam>(&suggested));
    }

public:
    int depth_ = 0;
};

// Tells every top-level window when fonts were installed or removed or the
// application's font changed. The application object always hears of the
// latter; top-level widgets do not reliably.
class FontWatcher : public QObject {
public:
    static void ensure()
    {
        static FontWatcher* watcher = nullptr;
        // Safe to repeat for each new window: one watcher serves them all, and without an
        // application object a later call tries again.
        if (watcher || !qApp) return;
        watcher = new FontWatcher;
        watcher->setParent(qApp);
        qApp->installEventFilter(watcher);
        QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, watcher, &FontWatcher::notifyWindows);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // A filter on the application object sees the events of other objects too, hence the check
        // of the target.
        if (watched == qApp && e->type() == QEvent::ApplicationFontChange) notifyWindows();
        return false;
    }

private:
    void notifyWindows()
    {
        // Handles are collected before sending because a procedure may create or destroy windows
        // and so change the map. Each is checked again, since an earlier procedure may have
        // destroyed it.
        std::vector<WindowHandle> windows;
        for (const auto& [handle, record] : state().windows)
            if (!record.className.isEmpty() && record.widget) windows.push_back(handle);
        for (WindowHandle window : windows)
            if (widgetForHandle(window)) sendMessage(window, kWmFontChange, 0, 0);
    }
};

WindowHandle addRecord(QWidget* widget, const QString& className, WindowProcedure procedure)
{
    auto& s = state();
    const WindowHandle handle = s.nextHandle++;
    s.windows[handle] = WindowRecord{widget, className, procedure, nullptr};
    widget->setProperty(kHandleProperty, QVariant::fromValue<quintptr>(handle));
    return handle;
}

// Drops the records of the widget, its descendants and widgets already deleted. It must run before
// the widget is deleted, while the parent chain can still be followed. Descendants get no message.
void forgetDescendants(QWidget* widget)
{
    auto& windows = state().windows;
    for (auto it = windows.begin(); it != windows.end();) {
        if (!it->second.widget || it->second.widget == widget || widget->isAncestorOf(it->second.widget))
            it = windows.erase(it);
        else
            ++it;
    }
}

} // namespace

// A name can be registered once; an existing class is not replaced.
bool registerWindowClass(const WindowClass& windowClass)
{
    auto& classes = state().classes;
    if (windowClass.name.isEmpty() || !windowClass.procedure || classes.count(windowClass.name)) return false;
    classes[windowClass.name] = windowClass;
    return true;
}

// Refused while a live window of the class exists.
bool unregisterWindowClass(const QString& name)
{
    auto& s = state();
    auto it = s.classes.find(name);
    if (it == s.classes.end()) return false;
    for (auto& [handle, record] : s.windows)
        if (record.widget && record.className == name) return false;
    s.classes.erase(it);
    return true;
}

bool isWindowClassRegistered(const QString& name) { return state().classes.count(name) > 0; }

// Order matters: the record must exist before the first message, since sendMessage looks up the
// procedure there. The creation messages come before the native window exists, and the window
// stays hidden until someone shows it.
WindowHandle createWindow(const QString& className, const QString& title, const Rect& frame, void* creationParameter)
{
    auto& s = state();
    auto cls = s.classes.find(className);
    if (cls == s.classes.end()) return kNoWindow;

    auto* widget = new NativeWindow;
    widget->setWindowTitle(title);
    const QIcon icon = iconResource(cls->second.iconResource);
    if (!icon.isNull()) widget->setWindowIcon(icon);
    if (cls->second.arrowCursor) widget->setCursor(Qt::ArrowCursor);
    widget->setGeometry(toLogical(frame, ratioAt(QPoint(frame.left, frame.top))));
    widget->handle = addRecord(widget, className, cls->second.procedure);

    CreateParameters parameters{creationParameter, frame};
    // A result of 0 refuses the window. It is then removed without kWmDestroy, because kWmCreate
    // was not sent. The parameters live on this stack frame, so the procedure may not keep the
    // pointer.
    if (!sendMessage(widget->handle, kWmNcCreate, 0, reinterpret_cast<LParam>(&parameters))) {
        sendMessage(widget->handle, kWmNcDestroy, 0, 0);
        forgetDescendants(widget);
        delete widget;
        return kNoWindow;
    }
    const WindowHandle handle = widget->handle;
    // Here -1 is the refusal, and the window goes through the full destruction with both messages.
    if (sendMessage(handle, kWmCreate, 0, reinterpret_cast<LParam>(&parameters)) == -1) {
        destroyWindow(handle);
        return kNoWindow;
    }
    // The procedure may have destroyed the window during kWmCreate without returning -1. The
    // widget is deleted then and must not be touched.
    if (!isWindow(handle)) return kNoWindow;
    widget->winId(); // the window system's window exists from here on, hidden
    widget->watchScreen();
    FontWatcher::ensure();
    forwardBlockedCloseRequests();
    return handle;
}

// The 1 lets creation go on, and the 0 for kWmCreate does too, since only -1 refuses there.
MessageResult defaultWindowProcedure(WindowHandle window, unsigned message, WParam, LParam)
{
    switch (message) {
    case kWmNcCreate:
        return 1;
    case kWmClose:
        destroyWindow(window);
        return 0;
    default:
        return 0;
    }
}

// Runs the procedure directly and returns its result; nothing is queued. An unknown handle gives
// 0. Widgets made elsewhere have no procedure and get the default one, so kWmClose destroys them
// as well.
MessageResult sendMessage(WindowHandle window, unsigned message, WParam wparam, LParam lparam)
{
    WindowRecord* record = recordOf(window);
    if (!record) return 0;
    if (record->procedure) return record->procedure(window, message, wparam, lparam);
    return defaultWindowProcedure(window, message, wparam, lparam);
}

bool destroyWindow(WindowHandle window)
{
    WindowRecord* record = recordOf(window);
    if (!record) return false;
    auto* native = dynamic_cast<NativeWindow*>(record->widget.data());
    // A procedure that calls destroyWindow again while handling the final messages gets false
    // instead of a recursion.
    if (native && native->destroyed) return false;
    if (native) native->destroyed = true; // no more messages from its events
    sendMessage(window, kWmDestroy, 0, 0);
    sendMessage(window, kWmNcDestroy, 0, 0);
    // The handlers may have deleted the widget or its record, so the earlier pointer is no longer
    // used.
    record = recordOf(window);
    QPointer<QWidget> widget = record ? record->widget : QPointer<QWidget>();
    if (!widget) return true;
    forgetDescendants(widget);
    widget->hide();
    // Deleting now would pull the widget from under its own event() call.
    if (native && native->depth_ > 0) return true; // deleted when its event returns
    delete widget.data();
    return true;
}

bool isWindow(WindowHandle window) { return recordOf(window) != nullptr; }

void setWindowUserData(WindowHandle window, void* data)
{
    if (WindowRecord* record = recordOf(window)) record->userData = data;
}

void* windowUserData(WindowHandle window)
{
    WindowRecord* record = recordOf(window);
    return record ? record->userData : nullptr;
}

bool enableNonClientDpiScaling(WindowHandle) { return false; }

// The result tells whether the window was visible before, not whether showing it worked; an
// unknown handle also gives false.
bool showWindow(WindowHandle window)
{
    QWidget* widget = widgetForHandle(window);
    if (!widget) return false;
    const bool wasVisible = widget->isVisible();
    widget->showNormal();
    if (widget->isWindow()) widget->activateWindow();
    return wasVisible;
}

bool isWindowVisible(WindowHandle window)
{
    QWidget* widget = widgetForHandle(window);
    return widget && widget->isVisible();
}

bool moveWindow(WindowHandle window, const Rect& frame, bool repaint)
{
    QWidget* widget = widgetForHandle(window);
    if (!widget) return false;
    // A top-level window is converted with the ratio of the screen it moves to, a child with its
    // own, because its frame is relative to the parent.
    const qreal ratio = widget->isWindow() ? ratioAt(QPoint(frame.left, frame.top)) : widget->devicePixelRatioF();
    widget->setGeometry(toLogical(frame, ratio));
    if (repaint) widget->update();
    return true;
}

bool setWindowPosition(WindowHandle window, const Rect& frame) { return moveWindow(window, frame, false); }

Rect windowRect(WindowHandle window)
{
    QWidget* widget = widgetForHandle(window);
    // geometry() leaves out the window manager's frame, so a top-level window reports its content
    // area in screen position; a child is relative to its parent.
    return widget ? toPhysical(widget->geometry(), widget->devicePixelRatioF()) : Rect{};
}

Rect clientRect(WindowHandle window)
{
    QWidget* widget = widgetForHandle(window);
    return widget ? toPhysical(widget->rect(), widget->devicePixelRatioF()) : Rect{};
}

bool setParent(WindowHandle child, WindowHandle parent)
{
    QWidget* childWidget = widgetForHandle(child);
    QWidget* parentWidget = widgetForHandle(parent);
    // kNoWindow as parent detaches the child into a top-level widget, but an unknown parent handle
    // is an error.
    if (!childWidget || (parent != kNoWindow && !parentWidget)) return false;
    childWidget->setParent(parentWidget);
    // A content window stays visible inside its parent, as a child window does.
    childWidget->show();
    return true;
}

bool setFocus(WindowHandle window)
{
    QWidget* widget = widgetForHandle(window);
    if (!widget) return false;
    widget->setFocus(Qt::OtherFocusReason);
    return true;
}

bool hasFocus(WindowHandle window)
{
    QWidget* widget = widgetForHandle(window);
    if (!widget) return false;
    // The window remembers its focus widget while inactive, so this can be true when another
    // window has the keyboard.
    QWidget* focus = widget->window()->focusWidget();
    return focus && (focus == widget || widget->isAncestorOf(focus));
}

// Repeated calls give the same handle while its record lives. A widget seen for the first time is
// adopted with an empty class name, which leaves it out of font messages and createdWindowOf.
WindowHandle handleForWidget(QWidget* widget)
{
    if (!widget) return kNoWindow;
    const QVariant known = widget->property(kHandleProperty);
    if (known.isValid()) {
        const auto handle = known.value<quintptr>();
        if (recordOf(handle)) return handle;
    }
    return addRecord(widget, QString(), nullptr);
}

// Unlike handleForWidget it registers nothing, so asking about a foreign widget leaves no trace.
WindowHandle createdWindowOf(QWidget* widget)
{
    if (!widget) return kNoWindow;
    const QVariant known = widget->property(kHandleProperty);
    if (!known.isValid()) return kNoWindow;
    const auto handle = known.value<quintptr>();
    const WindowRecord* record = recordOf(handle);
    return record && !record->className.isEmpty() && record->widget == widget ? handle : kNoWindow;
}

// Null as soon as destruction begins, while isWindow can still be true during the final messages.
QWidget* widgetForHandle(WindowHandle window)
{
    WindowRecord* record = recordOf(window);
    if (!record) return nullptr;
    auto* native = dynamic_cast<NativeWindow*>(record->widget.data());
    if (native && native->destroyed) return nullptr;
    return record->widget;
}

void postQuitMessage(int exitCode)
{
    auto& s = state();
    s.quitPosted = true;
    s.quitCode = exitCode;
    // Outside the loop the flag is enough; exiting there would also stop
    // every later event loop of the thread.
    if (s.inMessageLoop) QCoreApplication::exit(exitCode);
}

int runMessageLoop()
{
    auto& s = state();
    // Only the quit message ends the loop, not the last window closing.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    int code = s.quitCode;
    if (!s.quitPosted) {
        s.inMessageLoop = true;
        code = QCoreApplication::exec();
        s.inMessageLoop = false;
    }
    // The posted code wins over the one exec() returned. Both fields are then cleared, or the next
    // loop would end at once.
    if (s.quitPosted) code = s.quitCode;
    s.quitPosted = false;
    s.quitCode = 0;
    // Windows destroyed from their own events are freed now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

// Outside the screens the one with the shortest distance counts, and the first wins a tie. For a
// right edge at 1919 and x at 2000, dx is 81; squares suffice for comparing.
unsigned monitorDpiNearestPoint(const Point& point)
{
    auto& s = state();
    if (s.dpiProvider) return s.dpiProvider(point);
    const QPoint p(point.x, point.y);
    QScreen* nearest = QGuiApplication::screenAt(p);
    if (!nearest) {
        qint64 best = -1;
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect g = screen->geometry();
            const qint64 dx = p.x() < g.left() ? g.left() - p.x() : (p.x() > g.right() ? p.x() - g.right() : 0);
            const qint64 dy = p.y() < g.top() ? g.top() - p.y() : (p.y() > g.bottom() ? p.y() - g.bottom() : 0);
            const qint64 distance = dx * dx + dy * dy;
            if (best < 0 || distance < best) {
                best = distance;
                nearest = screen;
            }
        }
    }
    return screenDpi(nearest ? nearest : QGuiApplication::primaryScreen());
}

// An empty provider brings the lookup by screen back.
void setMonitorDpiProvider(DpiProvider provider) { state().dpiProvider = std::move(provider); }

} // namespace platform
