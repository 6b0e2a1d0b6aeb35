/*
 * Drives the page navigator with real windows, clicks and keys, and checks its routes on their own
 * first. A route supplies durations, curves and a frame of opacity and offset for each progress
 * value; the navigator puts each page in a frame widget and moves that. The tests push, pop and
 * replace pages, then look at the frames both during a transition and after it has settled.
 * Fixture tests share one navigator whose bottom page is the fixture's own, and the last test runs
 * the navigator inside the application root.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include "frame/startup/app_root.h"
#include "session/session_model.h"
#include "support/wait.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"

namespace {

using testing_support::waitUntil;

// The y of a cubic Bézier (0,0)-(x1,y1)-(x2,y2)-(1,1) at x, solved apart
// from the easing code.
qreal bezierAt(qreal x1, qreal y1, qreal x2, qreal y2, qreal x)
{
    // One coordinate of the curve at parameter s, with the end points fixed at 0 and 1. With a =
    // 0, b = 0.58 and s = 0.5 it gives 0.2175 + 0.125 = 0.3425.
    auto coord = [](qreal a, qreal b, qreal s) {
        return 3 * a * s * (1 - s) * (1 - s) + 3 * b * s * s * (1 - s) + s * s * s;
    };
    // Bisection finds the s whose x is the one asked for. It works because x rises steadily with s
    // while both control points lie between 0 and 1. Sixty halvings go beyond the precision of a
    // double.
    qreal lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        const qreal mid = (lo + hi) / 2;
        (coord(x1, x2, mid) < x ? lo : hi) = mid;
    }
    return coord(y1, y2, (lo + hi) / 2);
}

// Keys as the window gets them: they go to whatever has the focus.
void typeInto(QWidget* window, const char* text)
{
    // windowHandle() is null until the native window exists, so the window has to be shown first.
    for (const char* c = text; *c; ++c) QTest::keyClick(window->windowHandle(), *c);
}

// What a route is expected to do, shared by the route tests and the navigator's timing tests. The
// factory takes the page, so each test can supply its own.
struct RouteCase {
    const char* name;
    std::function<std::unique_ptr<Route>(QWidget*)> make;
    int pushMs;
    int popMs;
    // Control points in the order x1, y1, x2, y2, as bezierAt takes them.
    qreal forward[4];
    qreal backward[4];
    qreal rise; // share of the height the page rises from
};

// SlideUp is the one route whose way back differs from its way in, in both duration and curve, so
// it catches a mix-up of the two directions.
std::vector<RouteCase> routeCases()
{
    return {
        {"Fade",
         [](QWidget* p) { return std::make_unique<FadeRoute>(p); },
         500,
         300,
         {0, 0, 0.58, 1},
         {0, 0, 0.58, 1},
         0},
        {"SlideUp",
         [](QWidget* p) { return std::make_unique<SlideUpRoute>(p); },
         350,
         250,
         {0.215, 0.61, 0.355, 1},
         {0.55, 0.055, 0.675, 0.19},
         0.04},
        {"Page",
         [](QWidget* p) { return std::make_unique<PageRoute>(p); },
         300,
         300,
         {0.4, 0, 0.2, 1},
         {0.4, 0, 0.2, 1},
         0.25},
    };
}

class RouteShape : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteShape, TimingCurvesAndFrames)
{
    const RouteCase& c = GetParam();
    auto route = c.make(new QWidget);
    EXPECT_EQ(route->transitionDurationMs(), c.pushMs);
    EXPECT_EQ(route->reverseTransitionDurationMs(), c.popMs);
    // The ends are left out, as every such curve passes through 0 and 1. The tolerance allows for
    // small differences between the two solvers.
    for (qreal x : {0.1, 0.25, 0.5, 0.75, 0.9}) {
        const auto& f = c.forward;
        const auto& b = c.backward;
        EXPECT_NEAR(route->curve().valueForProgress(x), bezierAt(f[0], f[1], f[2], f[3], x), 0.01) << x;
        EXPECT_NEAR(route->reverseCurve().valueForProgress(x), bezierAt(b[0], b[1], b[2], b[3], x), 0.01) << x;
    }
    const QSize area(800, 500);
    for (qreal v : {0.0, 0.3, 1.0}) {
        const Route::Frame frame = route->frameAt(v, area);
        EXPECT_DOUBLE_EQ(frame.opacity, v);
        // The offset shrinks in proportion to the progress and is zero at the end. SlideUp in a
        // 500 px area starts 20 px low and is 14 px low at 0.3.
        EXPECT_EQ(frame.offset, QPoint(0, qRound((1 - v) * c.rise * area.height())));
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, RouteShape, ::testing::ValuesIn(routeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A page with a button that counts its clicks (40 px high, at buttonTop)
// and a text field under it.
struct Page {
    // Members are initialised in this order, so widget must come first: the other two take it as
    // parent. Page does not delete the widget; a navigator that receives it does.
    QWidget* widget = new QWidget;
    QLineEdit* edit = new QLineEdit(widget);
    QPushButton* button = new QPushButton(QStringLiteral("press"), widget);
    int clicks = 0;
    explicit Page(int buttonTop = 0)
    {
        // With no spacing and fixed heights the positions are known: buttonTop 40 puts the button
        // at 40..80 and the field at 80..120. The click tests depend on this.
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, buttonTop, 0, 0);
        layout->setSpacing(0);
        button->setFixedHeight(40);
        edit->setFixedHeight(40);
        layout->addWidget(button);
        layout->addWidget(edit);
        layout->addStretch(1);
        // The handler keeps a pointer to this Page, so a Page must not be copied or moved, and
        // must be alive whenever its button is clicked.
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    }
};

// Gives each test a shown and active navigator, 400 by 500, with one page on it.
class NavigatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        navigator = new Navigator(first.widget);
        navigator->resize(400, 500);
        navigator->show();
        // Focus and key input go to the active window, so the focus checks need this.
        QApplication::setActiveWindow(navigator);
        // The clicks and keys are sent to the native window, so tests may start only once it
        // exists.
        ASSERT_TRUE(waitUntil([&] { return navigator->isVisible() && navigator->windowHandle(); }));
    }
    void TearDown() override { delete navigator; }

    bool settle()
    {
        // Returns false if the transition does not end within the wait, so callers assert on it.
        return waitUntil([&] { return !navigator->isTransitioning(); });
    }
    // The navigator moves, fades and hides this parent and not the page itself, so positions and
    // visibility are read here.
    QWidget* frameOf(QWidget* page) const { return page->parentWidget(); }
    // The click is aimed at a place in the window, not at a widget, so the navigator's own
    // stacking and blocking decide who gets it.
    void clickAt(QPoint windowPos) { QTest::mouseClick(navigator->windowHandle(), Qt::LeftButton, {}, windowPos); }

    Page first;
    Navigator* navigator = nullptr;
};

class NavigatorTiming : public NavigatorTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(NavigatorTiming, PushAndPopTakeTheRouteDurations)
{
    const RouteCase& c = GetParam();
    Page second;
    QElapsedTimer clock;
    // Started before the push, so the measured time covers the whole transition. The checks allow
    // 5 ms less for timer rounding and 2 seconds more for a slow machine.
    clock.start();
    navigator->push(c.make(second.widget));
    ASSERT_TRUE(navigator->isTransitioning());
    EXPECT_EQ(navigator->transition()->duration(), c.pushMs);
    // Both pages are drawn while the new one moves in.
    EXPECT_TRUE(frameOf(first.widget)->isVisible());
    // Fade has no rise and stays at y 0, so only the moving routes are checked.
    if (c.rise > 0) {
        EXPECT_GT(frameOf(second.widget)->y(), 0);
    }
    ASSERT_TRUE(settle());
    const qint64 pushed = clock.elapsed();
    EXPECT_GE(pushed, c.pushMs - 5);
    EXPECT_LT(pushed, c.pushMs + 2000);
    EXPECT_EQ(frameOf(second.widget)->pos(), QPoint(0, 0));
    // The opacity effect must be gone once the page is in, and the covered page hidden.
    EXPECT_EQ(frameOf(second.widget)->graphicsEffect(), nullptr);
    EXPECT_FALSE(frameOf(first.widget)->isVisible());

    clock.restart();
    ASSERT_TRUE(navigator->pop());
    ASSERT_TRUE(navigator->isTransitioning());
    EXPECT_EQ(navigator->transition()->duration(), c.popMs);
    // The page below counts as the top one as soon as pop() is called, while the other is still
    // leaving.
    EXPECT_EQ(navigator->topPage(), first.widget);
    ASSERT_TRUE(settle());
    const qint64 popped = clock.elapsed();
    EXPECT_GE(popped, c.popMs - 5);
    EXPECT_LT(popped, c.popMs + 2000);
    EXPECT_TRUE(frameOf(first.widget)->isVisible());
    EXPECT_EQ(navigator->depth(), 1);
}

INSTANTIATE_TEST_SUITE_P(Routes, NavigatorTiming, ::testing::ValuesIn(routeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NavigatorTest, PagesBelowKeepTheirStateAndFocus)
{
    first.edit->setText("draft 1");
    first.edit->setFocus();
    // setText leaves the cursor at the end, so the typed 2 gives "draft 12".
    QTest::keyClicks(first.edit, "2");
    Page second;
    navigator->push(std::make_unique<SlideUpRoute>(second.widget));
    ASSERT_TRUE(settle());
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_FALSE(first.edit->isVisible());
    // A hidden page must give up the focus, or keys would go on changing a field nobody sees.
    EXPECT_FALSE(first.edit->hasFocus());

    // Typing goes to the page on top.
    second.edit->setFocus();
    typeInto(navigator, "x");
    EXPECT_EQ(second.edit->text(), "x");

    ASSERT_TRUE(navigator->pop());
    ASSERT_TRUE(settle());
    // The same widget, untouched, with the focus it had.
    EXPECT_EQ(navigator->topPage(), first.widget);
    EXPECT_EQ(first.edit->text(), "draft 12");
    EXPECT_TRUE(first.edit->isVisible());
    EXPECT_TRUE(first.edit->hasFocus());
    // Sent to the window and not to the field, so it arrives only if the focus really came back.
    typeInto(navigator, "3");
    EXPECT_EQ(first.edit->text(), "draft 123");
}

// A slow route that starts 100 px low, so a click can be aimed at it while it moves.
class SlowRoute : public Route {
public:
    using Route::Route;
    // Twenty seconds keep the page close to its start while the test clicks. finishTransition()
    // ends it, so the time is never waited out.
    int transitionDurationMs() const override { return 20000; }
    int reverseTransitionDurationMs() const override { return 20000; }
    QEasingCurve curve() const override { return QEasingCurve(QEasingCurve::Linear); }
    QEasingCurve reverseCurve() const override { return QEasingCurve(QEasingCurve::Linear); }
    Frame frameAt(qreal value, const QSize&) const override
    {
        // Opacity stays at 0.2 or more, and the page moves 100 px in 20 seconds, or 5 px a second.
        // At progress 0.1 it is 90 px low.
        return {qMax<qreal>(value, 0.2), QPoint(0, qRound(100 * (1 - value)))};
    }
};

TEST_F(NavigatorTest, InputGoesToTheMovingPageAtItsMovedPlace)
{
    // In place, the new page's button (40..80) lies over the old page's text
    // field (40..80); the old page's button is at 0..40.
    Page second(40);
    navigator->push(std::make_unique<SlowRoute>(second.widget));
    ASSERT_TRUE(navigator->isTransitioning());
    // The new page is about 100 px low: its button at about 140..180.
    const int y = frameOf(second.widget)->y();
    // Makes sure the moved button starts below 120, well clear of the old page's controls, which
    // end at 80. The click then goes 60 below the frame's top, the middle of the button at 40..80.
    ASSERT_GT(y, 80);
    clickAt(QPoint(50, y + 40 + 20));
    EXPECT_EQ(second.clicks, 1);
    EXPECT_EQ(first.clicks, 0);
    // Above the moving page the page below shows, but takes no clicks.
    clickAt(QPoint(50, 20));
    EXPECT_EQ(first.clicks, 0);
    EXPECT_EQ(second.clicks, 1);
    // Keys go to the page coming in.
    EXPECT_TRUE(frameOf(second.widget)->isAncestorOf(QApplication::focusWidget())
                || QApplication::focusWidget() == frameOf(second.widget));
    navigator->finishTransition();

    // While a page leaves, it takes no clicks; the page below does.
    ASSERT_TRUE(navigator->pop());
    ASSERT_TRUE(navigator->isTransitioning());
    // A leaving page starts from its place at 0, so this point is near y 60, where the leaving
    // button covers the text field below. The frame's position is read again because it has moved.
    const QPoint onBoth(50, frameOf(second.widget)->y() + 40 + 20);
    // Confirms that the point really is on the leaving button; without this the unchanged count
    // below would prove nothing.
    ASSERT_TRUE(second.button->geometry().translated(frameOf(second.widget)->pos()).contains(onBoth));
    clickAt(onBoth);
    EXPECT_EQ(second.clicks, 1);
    EXPECT_EQ(first.clicks, 0); // the text field of the page below is there
    EXPECT_TRUE(first.edit->hasFocus());
    clickAt(QPoint(50, 20));
    EXPECT_EQ(second.clicks, 1);
    EXPECT_EQ(first.clicks, 1);
    navigator->finishTransition();
    clickAt(QPoint(50, 20));
    EXPECT_EQ(first.clicks, 2);
}

TEST_F(NavigatorTest, ReplacementAndRemoveAllDisposeThePagesTheyReplace)
{
    Page second, third, fourth;
    // These turn null when a page is deleted, which the raw pointers in Page cannot show.
    QPointer<QWidget> firstPage = first.widget, secondPage = second.widget, thirdPage = third.widget;
    navigator->push(std::make_unique<FadeRoute>(second.widget));
    ASSERT_TRUE(settle());

    navigator->pushReplacement(std::make_unique<FadeRoute>(third.widget));
    // The replaced page stays until the new one is in.
    EXPECT_TRUE(frameOf(second.widget)->isVisible());
    ASSERT_TRUE(settle());
    // The replacement takes the place of the top page, so the depth stays 2 and the first page
    // remains below.
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(navigator->pageAt(0), first.widget);
    EXPECT_EQ(navigator->pageAt(1), third.widget);
    // Let go at once, deleted soon.
    EXPECT_FALSE(isScreenPresent(secondPage));
    // Deletion comes later through the event loop, so isScreenPresent already says no while the
    // widget may still exist.
    EXPECT_TRUE(waitUntil([&] { return secondPage.isNull(); }));

    navigator->pushAndRemoveAll(std::make_unique<FadeRoute>(fourth.widget));
    ASSERT_TRUE(settle());
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(navigator->topPage(), fourth.widget);
    EXPECT_FALSE(navigator->canPop());
    // The last page cannot be popped: the call returns false and the page stays.
    EXPECT_FALSE(navigator->pop());
    EXPECT_TRUE(waitUntil([&] { return firstPage.isNull() && thirdPage.isNull(); }));
    EXPECT_TRUE(isScreenPresent(fourth.widget));
}

TEST_F(NavigatorTest, APushDuringATransitionFinishesItFirst)
{
    Page second, third;
    QSignalSpy top(navigator, &Navigator::topPageChanged);
    navigator->push(std::make_unique<FadeRoute>(second.widget));
    // Pushed while the second page is still fading in. That page has to jump to its final state,
    // at 0,0 and with no effect left on it, before the third one starts.
    navigator->push(std::make_unique<SlideUpRoute>(third.widget));
    EXPECT_EQ(navigator->depth(), 3);
    EXPECT_EQ(frameOf(second.widget)->pos(), QPoint(0, 0));
    EXPECT_EQ(frameOf(second.widget)->graphicsEffect(), nullptr);
    ASSERT_TRUE(navigator->pop());
    // Comes during the first pop's transition, so the same rule holds for pops.
    ASSERT_TRUE(navigator->pop());
    ASSERT_TRUE(settle());
    EXPECT_EQ(navigator->topPage(), first.widget);
    // Two pushes and two pops give one signal each; finishing a transition early adds none.
    EXPECT_EQ(top.count(), 4);
    EXPECT_TRUE(frameOf(first.widget)->isVisible());
}

TEST_F(NavigatorTest, OfFindsTheNavigatorHoldingAWidget)
{
    Page second;
    navigator->push(std::make_unique<FadeRoute>(second.widget));
    // Asked during the transition, and for a widget inside the page, so the search has to go up
    // through the parents. The covered page is found as well.
    EXPECT_EQ(Navigator::of(second.button), navigator);
    EXPECT_EQ(Navigator::of(first.edit), navigator);
    QWidget loose;
    EXPECT_EQ(Navigator::of(&loose), nullptr);
    // A null widget is allowed and gives null, just like a widget outside any navigator.
    EXPECT_EQ(Navigator::of(nullptr), nullptr);
}

TEST(AppRootNavigator, StartsWithTheSplashAndTakesPages)
{
    // Declared before the root that holds a pointer to it, so it is destroyed after the root.
    SessionModel session;
    AppRoot root(&session);
    root.resize(600, 400);
    root.show();
    Navigator* navigator = root.navigator();
    ASSERT_NE(navigator, nullptr);
    EXPECT_EQ(root.pages(), navigator);
    EXPECT_EQ(navigator->depth(), 1);
    // The first page is in place at once, with no transition of its own.
    EXPECT_FALSE(navigator->isTransitioning());
    ASSERT_TRUE(waitUntil([&] { return navigator->topPage()->isVisible(); }));
    EXPECT_EQ(navigator->topPage()->objectName(), "SplashScreen");

    // In spite of its name this is a plain widget that takes the place of the SplashScreen page,
    // so the depth must still be 1 afterwards.
    auto* splash = new QWidget;
    navigator->pushReplacement(std::make_unique<FadeRoute>(splash));
    ASSERT_TRUE(waitUntil([&] { return !navigator->isTransitioning(); }));
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(navigator->topPage(), splash);
    EXPECT_EQ(Navigator::of(splash), navigator);
}

} // namespace
