// The top-level window on the platform layer: creation at the scaled frame,
// Qt events as messages, the class registration, theme, close and quit.
#include <QApplication>
#include <QFontDatabase>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "support/wait.h"
#include "win32_window.h"

using testing_support::waitUntil;

namespace {

// Drives a real top-level window through Qt calls and platform messages, then checks its geometry,
// its handles and the messages it received. The recording subclass notes each message before the
// base class handles it, and can refuse creation or embed a plain widget as content. The fixture
// pins the desktop theme and answers the monitor DPI question from a field, so both must be in
// place before a window is created. Theme, PATH, application font and the DPI provider are
// process-wide, so what a test changes there is put back for the next one.
class RecordingWindow : public Win32Window {
public:
    // Messages are kept in order of arrival. This list and the parameters match index by index
    // only while both are cleared together: the event test clears this one alone inside its loop,
    // and both before it reads a parameter.
    std::vector<unsigned> messages;
    std::vector<std::pair<platform::WParam, platform::LParam>> parameters;
    // Must be set before createNativeWindow, because onCreated reads it during that call.
    bool acceptCreation = true;
    // The tests compare this count with a lower bound or an earlier value, not with an exact
    // number.
    int destroyingCalls = 0;
    // A QPointer turns null when Qt deletes the widget, so a test can watch the deletion without
    // holding a dangling pointer.
    QPointer<QWidget> content;

    // Looked up from the current handle on each call, so it follows a re-created window. Closing
    // resets the handle, so a test that needs the widget afterwards must take its own pointer
    // first.
    QWidget* widget() const { return platform::widgetForHandle(nativeWindow()); }
    // Tells only that the message came at least once since the last clear, not how often or in
    // which order.
    bool received(unsigned message) const
    {
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

protected:
    platform::MessageResult handleMessage(platform::WindowHandle window, unsigned message, platform::WParam wparam,
                                          platform::LParam lparam) override
    {
        // Recording comes before the base class call because handling can send further messages or
        // destroy the window. This way a close message stands in the list ahead of the destroy
        // message it leads to.
        messages.push_back(message);
        parameters.emplace_back(wparam, lparam);
        return Win32Window::handleMessage(window, message, wparam, lparam);
    }
    bool onCreated() override
    {
        // Refusing before the widget is made leaves content null and nothing to release.
        if (!acceptCreation) return false;
        content = new QWidget;
        content->setObjectName("content");
        // A plain QWidget starts with Qt::NoFocus. The activation case later expects this widget
        // to hold the keyboard focus.
        content->setFocusPolicy(Qt::StrongFocus);
        // The widget is made without a parent; embedding puts it under the window's widget, which
        // the creation test checks through parentWidget.
        embedContent(platform::handleForWidget(content));
        return true;
    }
    void onDestroying() override { ++destroyingCalls; }
};

class Win32WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedTheme_ = qgetenv("GTK_THEME");
        savedPath_ = qgetenv("PATH");
        qputenv("GTK_THEME", "Adwaita");
        // The lambda reads dpi at the time of each question, so a test can change the scale
        // between two windows. It also captures the fixture, which is why TearDown has to remove
        // it.
        platform::setMonitorDpiProvider([this](const platform::Point& point) {
            askedAt.push_back(point);
            return dpi;
        });
    }
    void TearDown() override
    {
        // The provider points into this fixture object, and GoogleTest makes a new one for each
        // test. Left installed, it would be called with a dead pointer.
        platform::setMonitorDpiProvider({});
        qputenv("GTK_THEME", savedTheme_);
        qputenv("PATH", savedPath_);
    }

    // 96 is the Windows baseline of 100 percent, at which logical and physical sizes are equal.
    unsigned dpi = 96;
    std::vector<platform::Point> askedAt;

private:
    QByteArray savedTheme_;
    QByteArray savedPath_;
};

TEST_F(Win32WindowTest, CreatesAHiddenWindowAtTheFrameScaledForTheMonitor)
{
    // Origin and size are scaled separately and fractions are dropped. At 120 dpi the factor is
    // 1.25: the origin 10 becomes 12.5 and then 12, the size becomes 1600 by 900, so the right
    // edge is 12 + 1600 = 1612 and the bottom 12 + 900 = 912.
    const struct {
        unsigned dpi;
        platform::Rect frame;
    } cases[] = {
        {96, {10, 10, 1290, 730}},
        {120, {12, 12, 1612, 912}},
        {144, {15, 15, 1935, 1095}},
    };
    for (const auto& c : cases) {
        dpi = c.dpi;
        askedAt.clear();
        RecordingWindow window;
        ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720})) << c.dpi;
        // One question per creation, asked with the unscaled origin: the point stays 10, 10 even
        // at 144 dpi, where the window itself lands at 15, 15.
        ASSERT_EQ(askedAt.size(), 1u);
        EXPECT_EQ(askedAt[0].x, 10);
        EXPECT_EQ(askedAt[0].y, 10);
        EXPECT_EQ(platform::windowRect(window.nativeWindow()), c.frame) << c.dpi;
        EXPECT_FALSE(platform::isWindowVisible(window.nativeWindow()));
        QWidget* widget = window.widget();
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->windowTitle(), "Korvane");
        EXPECT_FALSE(widget->windowIcon().isNull()) << "icon resource 101 is built in";
        // The content fills the client area from the start.
        ASSERT_TRUE(window.content);
        EXPECT_EQ(window.content->parentWidget(), widget);
        EXPECT_EQ(platform::windowRect(platform::handleForWidget(window.content)),
                  (platform::Rect{0, 0, c.frame.width(), c.frame.height()}));
    }
}

TEST_F(Win32WindowTest, QtEventsArriveAsWindowMessages)
{
    RecordingWindow window;
    ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    window.showNativeWindow();
    // Qt delivers a resize event at once only to a visible widget and holds it back for a hidden
    // one, so the window has to be showing before the cases run.
    ASSERT_TRUE(waitUntil([&] { return window.widget()->isVisible(); }));
    QWidget* widget = window.widget();
    // -1 is also what addApplicationFont returns on failure, so the effect check of that case
    // holds only after a successful load.
    int fontId = -1;

    // Each case acts, then waits for the message and for the effect separately. Cases without a
    // visible effect of their own return true and rest on the message alone.
    const struct {
        const char* name;
        std::function<void()> act;
        unsigned message;
        std::function<bool()> effect;
    } cases[] = {
        {"resize", [&] { widget->resize(640, 480); }, platform::kWmSize,
         [&] { return window.content->geometry() == QRect(0, 0, 640, 480); }},
        {"activation",
         [&] {
             // Focus is taken away first, so that finding it on the content afterwards shows that
             // activation put it there.
             window.content->clearFocus();
             widget->activateWindow();
         },
         platform::kWmActivate, [&] { return window.content->hasFocus(); }},
        {"font change",
         [&] {
             QFont font = QApplication::font();
             font.setPointSize(font.pointSize() + 3);
             QApplication::setFont(font);
         },
         platform::kWmFontChange, [] { return true; }},
        {"font installed",
         [&] { fontId = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"); },
         platform::kWmFontChange, [&] { return fontId >= 0; }},
        {"theme change",
         [&] {
             QEvent themeChange(QEvent::ThemeChange);
             QCoreApplication::sendEvent(widget, &themeChange);
         },
         platform::kWmDwmColorizationColorChanged, [] { return true; }},
    };
    const QFont appFont = QApplication::font();
    for (const auto& c : cases) {
        // Two cases in a row wait for the same font message. Without this clear the second would
        // pass on the message left by the first.
        window.messages.clear();
        c.act();
        EXPECT_TRUE(waitUntil([&] { return window.received(c.message); }, 3000)) << c.name;
        EXPECT_TRUE(waitUntil(c.effect, 3000)) << c.name;
    }
    // The font is set for the whole application and would otherwise reach the tests that follow.
    QApplication::setFont(appFont);
    QFontDatabase::removeApplicationFont(fontId);
    // The size message carries the new client size.
    window.messages.clear();
    window.parameters.clear();
    widget->resize(800, 500);
    ASSERT_TRUE(window.received(platform::kWmSize));
    // Takes the lparam of the last recorded message, so the size message must be the latest one.
    // The widget is visible, so resize has delivered it before returning and no wait is needed.
    const auto size = window.parameters.back().second;
    EXPECT_EQ(platform::lowWord(size), 800);
    EXPECT_EQ(platform::highWord(size), 500);
}

TEST_F(Win32WindowTest, ADpiChangeMovesTheWindowToTheSuggestedRectangle)
{
    RecordingWindow window;
    ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    // 1920 by 1080 is 1280 by 720 at 144/96 = 1.5. The fixture's provider still answers 96, so the
    // expected rectangle has to come from the message itself.
    platform::Rect suggested{30, 40, 30 + 1920, 40 + 1080};
    // As in Win32, wparam carries the two DPI values and lparam points to the rectangle. The send
    // is synchronous, so the address of a local is good for the whole call.
    EXPECT_EQ(platform::sendMessage(window.nativeWindow(), platform::kWmDpiChanged,
                                    platform::WParam(platform::makeLParam(144, 144)),
                                    reinterpret_cast<platform::LParam>(&suggested)),
              0);
    EXPECT_EQ(platform::windowRect(window.nativeWindow()), suggested);
    EXPECT_FALSE(platform::isWindowVisible(window.nativeWindow())) << "no activation, no showing";
}

TEST_F(Win32WindowTest, ClosingDestroysTheWindowAndQuitsOnlyWhenAskedTo)
{
    const struct {
        bool quitOnDestroy;
        int loopResult; // 7 comes from a later quit: nothing quit before it
    } cases[] = {{true, 0}, {false, 7}};
    for (const auto& c : cases) {
        RecordingWindow window;
        ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
        window.setQuitOnDestroy(c.quitOnDestroy);
        // Handle and widgets are noted before closing, since the window object forgets its handle
        // once the native window is gone.
        const platform::WindowHandle handle = window.nativeWindow();
        QPointer<QWidget> widget = window.widget();
        QPointer<QWidget> content = window.content;

        EXPECT_FALSE(widget->close()) << "the procedure, not Qt, ends the window";
        EXPECT_TRUE(window.received(platform::kWmClose));
        EXPECT_TRUE(window.received(platform::kWmDestroy));
        EXPECT_EQ(window.nativeWindow(), platform::kNoWindow);
        EXPECT_FALSE(platform::isWindow(handle));
        EXPECT_GE(window.destroyingCalls, 1);
        // The widgets may outlive the handle for a moment, so their deletion is waited for rather
        // than checked at once.
        EXPECT_TRUE(waitUntil([&] { return widget.isNull() && content.isNull(); }));

        // The timer guarantees that the loop ends. If the destruction has asked for a quit, the
        // loop returns 0 before the 50 ms are up; otherwise the timer's 7 comes back. Being local,
        // the timer dies with the iteration and cannot quit the next one's loop.
        QTimer laterQuit;
        laterQuit.setSingleShot(true);
        QObject::connect(&laterQuit, &QTimer::timeout, [] { platform::postQuitMessage(7); });
        laterQuit.start(50);
        EXPECT_EQ(platform::runMessageLoop(), c.loopResult) << "quit on destroy " << c.quitOnDestroy;
    }
}

TEST_F(Win32WindowTest, TheClassIsRegisteredWhileAnyWindowObjectLives)
{
    // Holds only if earlier tests have destroyed their window objects.
    EXPECT_EQ(liveWindowCount(), 0);
    EXPECT_FALSE(WindowClassRegistration::registered());
    auto first = std::make_unique<RecordingWindow>();
    auto second = std::make_unique<RecordingWindow>();
    // The count follows window objects, not native windows: it is 2 before either has been
    // created.
    EXPECT_EQ(liveWindowCount(), 2);
    ASSERT_TRUE(first->createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    ASSERT_TRUE(second->createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    EXPECT_TRUE(WindowClassRegistration::registered());
    EXPECT_TRUE(platform::isWindowClassRegistered("FENWISP_RUNNER_WIN32_WINDOW"));

    const platform::WindowHandle firstWindow = first->nativeWindow();
    // Destroying the object also destroys its native window, which is why the handle was copied
    // first.
    first.reset();
    EXPECT_EQ(liveWindowCount(), 1);
    EXPECT_FALSE(platform::isWindow(firstWindow));
    EXPECT_TRUE(WindowClassRegistration::registered());

    // Closing the last window keeps the class while its object lives.
    second->closeNativeWindow();
    EXPECT_TRUE(WindowClassRegistration::registered());
    second.reset();
    EXPECT_EQ(liveWindowCount(), 0);
    EXPECT_FALSE(WindowClassRegistration::registered());
    EXPECT_FALSE(platform::isWindowClassRegistered("FENWISP_RUNNER_WIN32_WINDOW"));

    // A new window registers it again.
    RecordingWindow third;
    EXPECT_TRUE(third.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    EXPECT_TRUE(WindowClassRegistration::registered());
}

TEST_F(Win32WindowTest, CreationFailsWhenTheWindowIsRefusedAndReplacesAnEarlierWindow)
{
    RecordingWindow refused;
    refused.acceptCreation = false;
    EXPECT_FALSE(refused.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    // A refusal promises only that nothing is visible; the test does not say whether a handle
    // remains.
    EXPECT_FALSE(platform::isWindowVisible(refused.nativeWindow()));

    RecordingWindow window;
    ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    const platform::WindowHandle first = window.nativeWindow();
    // The baseline lets the later check attribute the extra call to the replacement and not to
    // anything before it.
    const int destroyingBefore = window.destroyingCalls;
    ASSERT_TRUE(window.createNativeWindow("Korvane 2", {10, 10}, {640, 480}));
    EXPECT_FALSE(platform::isWindow(first));
    EXPECT_GT(window.destroyingCalls, destroyingBefore);
    EXPECT_NE(window.nativeWindow(), first);
    EXPECT_EQ(window.widget()->windowTitle(), "Korvane 2");
}

TEST_F(Win32WindowTest, TheTitleBarFollowsTheDesktopThemeWhenItCanBeRead)
{
    QTemporaryDir noPrograms; // no gsettings on this PATH
    // An empty optional means that no theme could be read, which is different from a light one.
    const struct {
        const char* name;
        const char* gtkTheme; // null: unset
        bool hidePrograms;
        std::optional<bool> dark;
    } cases[] = {
        {"dark theme", "Adwaita:dark", false, true},
        {"light theme", "Adwaita", false, false},
        {"unreadable", nullptr, true, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.gtkTheme)
            qputenv("GTK_THEME", c.gtkTheme);
        else
            qunsetenv("GTK_THEME");
        // PATH is not restored between cases, so the case that hides the programs comes last.
        // After the loop the theme is read from GTK_THEME alone.
        if (c.hidePrograms) qputenv("PATH", noPrograms.path().toLocal8Bit());
        RecordingWindow window;
        ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
        EXPECT_EQ(platform::darkTitleBar(window.nativeWindow()), c.dark) << c.name;
    }

    // A switch of the desktop theme is applied with the next colourisation message.
    qputenv("GTK_THEME", "Adwaita");
    RecordingWindow window;
    ASSERT_TRUE(window.createNativeWindow("Korvane", {10, 10}, {1280, 720}));
    EXPECT_EQ(platform::darkTitleBar(window.nativeWindow()), false);
    qputenv("GTK_THEME", "Adwaita:dark");
    EXPECT_EQ(platform::darkTitleBar(window.nativeWindow()), false) << "nothing changes before the message";
    QEvent themeChange(QEvent::ThemeChange);
    // sendEvent delivers before it returns, so the new state can be checked without waiting.
    QCoreApplication::sendEvent(window.widget(), &themeChange);
    EXPECT_EQ(platform::darkTitleBar(window.nativeWindow()), true);

    // Unreadable later: the title bar keeps what it had.
    qunsetenv("GTK_THEME");
    qputenv("PATH", noPrograms.path().toLocal8Bit());
    platform::sendMessage(window.nativeWindow(), platform::kWmDwmColorizationColorChanged, 0, 0);
    EXPECT_EQ(platform::darkTitleBar(window.nativeWindow()), true);
}

} // namespace
