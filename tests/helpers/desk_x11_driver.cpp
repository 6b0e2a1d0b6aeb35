// Starts a program on the current X display, waits for its window of a given
// title to be shown, reports when and how, asks it to close as a window
// manager would (WM_DELETE_WINDOW) and reports how the program ended.
//
//   desk_x11_driver [--title T] [--timeout MS] [--no-close] [--close-after MS] [--close-when FILE]
//                   [--sigterm] -- PROGRAM [ARGS...]
//
// --close-after waits that long after the window shows before asking it to
// close; --close-when waits until FILE exists (a script drives the window
// meanwhile); --sigterm sends SIGTERM instead of the window manager's request.
// Output, one "key=value" per line: shown_ms, geometry (WxH+X+Y),
// theme_variant, close_to_exit_ms, exit_code or exit_signal, or timeout=1.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool titleIs(Display* display, Window window, const std::string& title)
{
    char* name = nullptr;
    bool same = false;
    if (XFetchName(display, window, &name) && name) {
        same = title == name;
        XFree(name);
    }
    return same;
}

// A viewable window with the title among the root's children (no window
// manager reparents them here) and, for safety, one level below.
Window findShownWindow(Display* display, Window parent, const std::string& title, int depth)
{
    Window root = 0, parentOut = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.map_state == IsViewable && titleIs(display, children[i], title))
            found = children[i];
        else if (depth > 0)
            found = findShownWindow(display, children[i], title, depth - 1);
    }
    if (children) XFree(children);
    return found;
}

std::string themeVariant(Display* display, Window window)
{
    Atom property = XInternAtom(display, "_GTK_THEME_VARIANT", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value = "none";
    if (XGetWindowProperty(display, window, property, 0, 64, False, AnyPropertyType, &type, &format, &items, &after,
                           &data)
            == Success
        && data && format == 8)
        value.assign(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return value;
}

void requestClose(Display* display, Window window)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; } // windows may vanish while we look

} // namespace

int main(int argc, char** argv)
{
    std::string title = "Korvane";
    long timeoutMs = 30000;
    bool close = true;
    bool sigterm = false;
    long closeAfterMs = 0;
    std::string closeWhen;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--title" && i + 1 < argc)
            title = argv[++i];
        else if (arg == "--timeout" && i + 1 < argc)
            timeoutMs = std::atol(argv[++i]);
        else if (arg == "--no-close")
            close = false;
        else if (arg == "--close-after" && i + 1 < argc)
            closeAfterMs = std::atol(argv[++i]);
        else if (arg == "--close-when" && i + 1 < argc)
            closeWhen = argv[++i];
        else if (arg == "--sigterm")
            sigterm = true;
        else if (arg == "--") {
            ++i;
            break;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: desk_x11_driver [--title T] [--timeout MS] [--no-close] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);

    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[i], argv + i);
        _exit(127);
    }
    if (child < 0) return 2;

    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    bool shown = false;
    Window shownWindow = 0;
    Clock::time_point closeAt{};
    Clock::time_point closedAt{};
    bool closeSent = false;
    int status = 0;
    bool ended = false;
    while (Clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            if (closeSent)
                std::printf("close_to_exit_ms=%.1f\n",
                            std::chrono::duration<double, std::milli>(Clock::now() - closedAt).count());
            break;
        }
        if (shown && close && !closeSent && Clock::now() >= closeAt
            && (closeWhen.empty() || access(closeWhen.c_str(), F_OK) == 0)) {
            closedAt = Clock::now();
            if (sigterm)
                kill(child, SIGTERM);
            else
                requestClose(display, shownWindow);
            closeSent = true;
        }
        if (!shown) {
            if (Window window = findShownWindow(display, DefaultRootWindow(display), title, 1)) {
                shown = true;
                const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                XWindowAttributes attributes;
                XGetWindowAttributes(display, window, &attributes);
                std::printf("shown_ms=%.1f\n", ms);
                std::printf("geometry=%dx%d+%d+%d\n", attributes.width, attributes.height, attributes.x, attributes.y);
                std::printf("theme_variant=%s\n", themeVariant(display, window).c_str());
                std::fflush(stdout);
                shownWindow = window;
                closeAt = Clock::now() + std::chrono::milliseconds(closeAfterMs);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ended) {
        std::printf("timeout=1\n");
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    } else if (WIFEXITED(status)) {
        std::printf("exit_code=%d\n", WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        std::printf("exit_signal=%d\n", WTERMSIG(status));
    }
    XCloseDisplay(display);
    return 0;
}
