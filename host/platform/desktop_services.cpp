// The desktop's theme setting, the title-bar hint, console, COM and the
// command line.
#include <QAbstractNativeEventFilter>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform.h"

namespace platform {
namespace {

// The widget carries the last requested hint under this name, so darkTitleBar can answer without
// asking the window system.
constexpr const char* kDarkTitleBarProperty = "_korvane_dark_title_bar";

std::vector<std::string>& savedArguments()
{
    static std::vector<std::string> arguments;
    return arguments;
}

// A separate flag, because a saved command line may itself be empty.
bool& commandLineSaved()
{
    static bool saved = false;
    return saved;
}

// libxcb is already in the process whenever Qt talks to an X server, so
// its functions are looked up, not linked.
class Xcb {
public:
    // The connection is set last, and only when the four functions were found, so ok() vouches for
    // the function pointers as well.
    Xcb()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection()) return;
        // RTLD_NOLOAD yields a handle only if the library is already loaded, but it still adds a
        // reference, which the destructor gives back.
        library_ = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
        if (!library_) return;
        internAtom_ = reinterpret_cast<decltype(&xcb_intern_atom)>(dlsym(library_, "xcb_intern_atom"));
        internAtomReply_ = reinterpret_cast<decltype(&xcb_intern_atom_reply)>(dlsym(library_, "xcb_intern_atom_reply"));
        changeProperty = reinterpret_cast<decltype(&xcb_change_property)>(dlsym(library_, "xcb_change_property"));
        flush = reinterpret_cast<decltype(&xcb_flush)>(dlsym(library_, "xcb_flush"));
        if (internAtom_ && internAtomReply_ && changeProperty && flush) connection = x11->connection();
    }
    ~Xcb()
    {
        if (library_) dlclose(library_);
    }
    Xcb(const Xcb&) = delete;
    Xcb& operator=(const Xcb&) = delete;

    bool ok() const { return connection != nullptr; }
    xcb_atom_t atom(const char* name) const
    {
        // Waits for the server's answer. The 0 asks the server to create the atom if it does not
        // exist yet; the reply is heap memory that the caller must free.
        xcb_intern_atom_reply_t* reply =
            internAtomReply_(connection, internAtom_(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    xcb_connection_t* connection = nullptr;
    decltype(&xcb_change_property) changeProperty = nullptr;
    decltype(&xcb_flush) flush = nullptr;

private:
    void* library_ = nullptr;
    decltype(&xcb_intern_atom) internAtom_ = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply_ = nullptr;
};

// Sets _GTK_THEME_VARIANT on the X11 window.
bool setX11ThemeVariant(QWidget* widget, bool dark)
{
    const Xcb xcb;
    if (!xcb.ok()) return false;
    const xcb_atom_t variant = xcb.atom("_GTK_THEME_VARIANT");
    const xcb_atom_t utf8 = xcb.atom("UTF8_STRING");
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return false;
    const QByteArray value = dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
    // Format 8 means the length counts bytes: 4 for "dark", 5 for "light". winId() creates the
    // native window if there is none yet.
    xcb.changeProperty(xcb.connection, XCB_PROP_MODE_REPLACE, xcb_window_t(widget->winId()), variant, utf8, 8,
                       uint32_t(value.size()), value.constData());
    // Requests wait in a client-side buffer; without the flush the hint could reach the server
    // much later.
    xcb.flush(xcb.connection);
    return true;
}

// Qt drops a window manager's close request for a window that a modal
// dialog blocks; a window of ours still gets its kWmClose, as Windows sends
// WM_CLOSE whatever dialog is open.
class BlockedCloseFilter : public QAbstractNativeEventFilter {
public:
    explicit BlockedCloseFilter(xcb_atom_t deleteWindow) : deleteWindow_(deleteWindow) {}

    // Returning true takes the event away from Qt, so that happens only once a window to close has
    // been found. With no modal window open, Qt handles the request itself.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || !QGuiApplication::modalWindow()) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client, as a window manager's close request is;
        // it is masked off to compare the type.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->format != 32 || client->data.data32[0] != deleteWindow_) return false;
        QWidget* widget = QWidget::find(WId(client->window));
        // The modal dialog itself is not blocked, so its close request stays with Qt.
        if (!widget || widget->windowHandle() == QGuiApplication::modalWindow()) return false;
        const WindowHandle handle = createdWindowOf(widget);
        if (handle == kNoWindow) return false;
        // Queued so that the window is not destroyed inside the event filter. The handle is
        // captured instead of the widget: if the window is gone by then, sendMessage finds no
        // record and does nothing.
        QMetaObject::invokeMethod(
            qApp, [handle] { sendMessage(handle, kWmClose, 0, 0); }, Qt::QueuedConnection);
        return true;
    }

private:
    xcb_atom_t deleteWindow_;
};

} // namespace

// 0 means dark and 1 light. "Adwaita:dark" and "Adwaita-dark" both give 0, "Adwaita" gives 1, and
// an empty text gives no answer.
std::optional<quint32> appsUseLightThemeFromGtkTheme(const QString& gtkTheme)
{
    const QString theme = gtkTheme.trimmed();
    if (theme.isEmpty()) return std::nullopt;
    // "Name:variant"; a name ending in "-dark" is a dark theme too.
    const int colon = theme.indexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? theme : theme.left(colon);
    const QString variant = colon < 0 ? QString() : theme.mid(colon + 1);
    const bool dark = variant.compare(QLatin1String("dark"), Qt::CaseInsensitive) == 0
                      || name.endsWith(QLatin1String("-dark"), Qt::CaseInsensitive);
    return dark ? 0u : 1u;
}

// gsettings prints the value in single quotes with a newline, so 'prefer-dark' is trimmed and
// unquoted before it is compared. An unknown value gives no answer.
std::optional<quint32> appsUseLightThemeFromColorScheme(const QString& gsettingsOutput)
{
    QString value = gsettingsOutput.trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
        value = value.mid(1, value.size() - 2);
    if (value == QLatin1String("prefer-dark")) return 0u;
    // "default" is no preference: desktop applications are light then.
    if (value == QLatin1String("prefer-light") || value == QLatin1String("default")) return 1u;
    return std::nullopt;
}

// GTK_THEME wins, and when it is set no process is started. Otherwise the caller may be blocked
// for about two seconds. On false, *value is left as it was.
bool readAppsUseLightTheme(quint32* value)
{
    std::optional<quint32> read =
        appsUseLightThemeFromGtkTheme(QProcessEnvironment::systemEnvironment().value(QStringLiteral("GTK_THEME")));
    if (!read) {
        QProcess gsettings;
        gsettings.start(
            QStringLiteral("gsettings"),
            {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme")});
        if (gsettings.waitForFinished(2000) && gsettings.exitStatus() == QProcess::NormalExit
            && gsettings.exitCode() == 0)
            read = appsUseLightThemeFromColorScheme(QString::fromUtf8(gsettings.readAllStandardOutput()));
        else
            gsettings.kill();
    }
    if (!read) return false;
    if (value) *value = *read;
    return true;
}

// True means the wish was recorded on a top-level widget, even where the X11 hint could not be
// set.
bool setDarkTitleBar(WindowHandle window, bool dark)
{
    QWidget* widget = widgetForHandle(window);
    if (!widget || !widget->isWindow()) return false;
    widget->setProperty(kDarkTitleBarProperty, dark);
    setX11ThemeVariant(widget, dark); // other window systems have no such hint
    return true;
}

std::optional<bool> darkTitleBar(WindowHandle window)
{
    QWidget* widget = widgetForHandle(window);
    if (!widget) return std::nullopt;
    const QVariant value = widget->property(kDarkTitleBarProperty);
    if (!value.isValid()) return std::nullopt;
    return value.toBool();
}

// Standard output on a terminal counts as having a console; redirected to a file or pipe it does
// not.
bool attachParentConsole() { return isatty(STDOUT_FILENO) == 1; }

bool isDebuggerPresent()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The label is 10 characters long. "TracerPid:" followed by a tab and 0 means no tracer;
        // another number is the tracing process.
        if (line.startsWith("TracerPid:")) return line.mid(10).trimmed().toLongLong() != 0;
    }
    return false;
}

bool allocConsole() { return true; }

// The stream is left as it is; false is reported for a null stream alone.
bool reopenOnConsole(std::FILE* stream) { return stream != nullptr; }

namespace {

// The signal handler only writes a byte; the notifier reads it on the UI
// thread, where the action may do anything.
int terminationPipe[2] = {-1, -1};

void writeTerminationByte(int)
{
    // write() may be called in a signal handler, unlike most library functions or Qt.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[0], &byte, 1);
}

std::function<void()>& terminationAction()
{
    static std::function<void()> action;
    return action;
}

} // namespace

// An empty action restores the default signal behaviour but keeps the socket pair and notifier for
// a later call. The application object must exist before the first call with an action, since it
// owns the notifier.
void onTerminationRequest(std::function<void()> action)
{
    static QSocketNotifier* notifier = nullptr;
    constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    terminationAction() = std::move(action);
    if (!terminationAction()) {
        for (int signal : kSignals) std::signal(signal, SIG_DFL);
        return;
    }
    if (!notifier) {
        // If this fails, no handler is installed and the signals keep their previous effect.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0) return;
        notifier = new QSocketNotifier(terminationPipe[1], QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            char byte = 0;
            if (::read(terminationPipe[1], &byte, 1) != 1) return;
            // Runs a copy, so the action may replace or clear itself by calling
            // onTerminationRequest.
            if (const std::function<void()> run = terminationAction()) run();
        });
    }
    struct sigaction handler = {};
    handler.sa_handler = writeTerminationByte;
    sigemptyset(&handler.sa_mask);
    // Lets many interrupted system calls resume instead of failing with EINTR.
    handler.sa_flags = SA_RESTART;
    for (int signal : kSignals) sigaction(signal, &handler, nullptr);
}

void forwardBlockedCloseRequests()
{
    // Set only after success, so a call that came too early or found no X11 does not prevent a
    // later try.
    static bool installed = false;
    if (installed) return;
    const Xcb xcb;
    if (!xcb.ok()) return;
    const xcb_atom_t deleteWindow = xcb.atom("WM_DELETE_WINDOW");
    if (deleteWindow == XCB_ATOM_NONE) return;
    qApp->installNativeEventFilter(new BlockedCloseFilter(deleteWindow)); // lives with the process
    installed = true;
}

bool comInitializeApartmentThreaded() { return true; }

void comUninitialize() {}

// Copies the texts, so later changes to argv do not matter; a second call replaces the first list.
void saveCommandLine(int argc, char** argv)
{
    auto& arguments = savedArguments();
    arguments.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i) arguments.emplace_back(argv[i]);
    commandLineSaved() = true;
}

bool commandLineArguments(std::vector<std::string>* arguments)
{
    // On false the caller's list is untouched.
    if (!commandLineSaved() || !arguments) return false;
    *arguments = savedArguments();
    return true;
}

} // namespace platform
