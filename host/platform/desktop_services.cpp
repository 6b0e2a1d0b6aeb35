// The desktop's theme setting, the title-bar hint, console, COM and the
// command line.
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform.h"

namespace platform {
namespace {

constexpr const char* kDarkTitleBarProperty = "_korvane_dark_title_bar";

std::vector<std::string>& savedArguments()
{
    static std::vector<std::string> arguments;
    return arguments;
}

bool& commandLineSaved()
{
    static bool saved = false;
    return saved;
}

// Sets _GTK_THEME_VARIANT on the X11 window. libxcb is already in the
// process whenever Qt talks to an X server, so it is looked up, not linked.
bool setX11ThemeVariant(QWidget* widget, bool dark)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return false;
    void* library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!library) return false;
    auto internAtom = reinterpret_cast<decltype(&xcb_intern_atom)>(dlsym(library, "xcb_intern_atom"));
    auto internAtomReply = reinterpret_cast<decltype(&xcb_intern_atom_reply)>(dlsym(library, "xcb_intern_atom_reply"));
    auto changeProperty = reinterpret_cast<decltype(&xcb_change_property)>(dlsym(library, "xcb_change_property"));
    auto flush = reinterpret_cast<decltype(&xcb_flush)>(dlsym(library, "xcb_flush"));
    bool done = false;
    if (internAtom && internAtomReply && changeProperty && flush) {
        xcb_connection_t* connection = x11->connection();
        auto atom = [&](const char* name) -> xcb_atom_t {
            xcb_intern_atom_reply_t* reply =
                internAtomReply(connection, internAtom(connection, 0, uint16_t(strlen(name)), name), nullptr);
            const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            free(reply);
            return value;
        };
        const xcb_atom_t variant = atom("_GTK_THEME_VARIANT");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        if (variant != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
            const QByteArray value = dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
            changeProperty(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(widget->winId()), variant, utf8, 8,
                           uint32_t(value.size()), value.constData());
            flush(connection);
            done = true;
        }
    }
    dlclose(library);
    return done;
}

} // namespace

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

bool attachParentConsole() { return isatty(STDOUT_FILENO) == 1; }

bool isDebuggerPresent()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("TracerPid:")) return line.mid(10).trimmed().toLongLong() != 0;
    }
    return false;
}

bool allocConsole() { return true; }

bool reopenOnConsole(std::FILE* stream) { return stream != nullptr; }

bool comInitializeApartmentThreaded() { return true; }

void comUninitialize() {}

void saveCommandLine(int argc, char** argv)
{
    auto& arguments = savedArguments();
    arguments.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i) arguments.emplace_back(argv[i]);
    commandLineSaved() = true;
}

bool commandLineArguments(std::vector<std::string>* arguments)
{
    if (!commandLineSaved() || !arguments) return false;
    *arguments = savedArguments();
    return true;
}

} // namespace platform
