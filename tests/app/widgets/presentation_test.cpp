/*
 * Tests how the app's shared widgets look and react, from message bars and the logo to loading
 * placeholders, the busy layer, list cards and their shadows. The tests build real widgets, wait
 * for the window where they need one, then read geometry, text or the pixels of a grabbed image.
 * Where routing matters, input goes to the window handle and not to the target widget, so Qt picks
 * the receiver as it would for a user. Some checks lean on process-wide state, so they restore the
 * shared asset bundle afterwards and compare counters with a value read shortly before.
 */
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>
#include <set>

#include "core/app_context.h"
#include "core/status_colors.h"
#include "engine/asset_bundle.h"
#include "support/wait.h"
#include "widgets/app_logo.h"
#include "widgets/app_theme.h"
#include "widgets/busy_overlay.h"
#include "widgets/card_shadow.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"
#include "widgets/list_card.h"
#include "widgets/loading_skeleton.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/plain_label.h"
#include "widgets/search_field.h"

namespace {

using testing_support::waitUntil;

// Compares red, green and blue one by one and leaves alpha out, so a transparent pixel can match
// an opaque colour. The tolerance takes up rounding from blending and scaling: with the default 3,
// a channel of 77 matches 74 to 80.
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

// A shown window with the screen in it.
struct Window {
    // Declared before screen, whose initialiser needs its address as the parent. The window owns
    // screen, yet a test may delete screen itself, since a dying child leaves its parent's list.
    QWidget window;
    QWidget* screen = new QWidget(&window);
    explicit Window(QSize size = {1000, 700})
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        window.resize(size);
        window.show();
        QApplication::setActiveWindow(&window);
        // The handle exists only once the window has been created natively, and click and type
        // send their events to it.
        waitUntil([&] { return window.isVisible() && window.windowHandle(); });
    }
    QList<MessageBar*> visibleBars() const
    {
        QList<MessageBar*> bars;
        // findChildren also returns bars that are hidden or still waiting for deletion, so
        // visibility decides what counts as shown.
        for (MessageBar* bar : window.findChildren<MessageBar*>())
            if (bar->isVisible()) bars << bar;
        return bars;
    }
    MessageBar* current() const
    {
        // The method is const, which makes window const too, while the lookup wants a plain
        // QWidget pointer. The result is null both without a host and with a host that shows no
        // bar; a test that must tell these apart asks for the host itself.
        auto* host = MessageBarHost::of(const_cast<QWidget*>(&window));
        return host ? host->current() : nullptr;
    }
    void click(QPoint pos) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, pos); }
    void type(const char* text)
    {
        for (const char* c = text; *c; ++c) QTest::keyClick(window.windowHandle(), *c);
    }
};

// --- message bars -----------------------------------------------------------

TEST(Texts, EmojiWithoutAnEmojiFontBecomeLettersOrGoNeverBoxes)
{
    const struct {
        const char* text;
        const char* withoutFont;
    } cases[] = {
        {"🇹🇷 Türkçe", "TR Türkçe"},
        {"🇬🇧 English", "GB English"},
        {"🔔 Düşük stok: Kalem", "Düşük stok: Kalem"},
        {"🆕 Yeni Kayıt Talebi", "Yeni Kayıt Talebi"},
        {"⚠️ Uyarı", "⚠ Uyarı"},        // the text fonts have the sign; only its emoji selector goes
        {"👨‍👩‍👧 Ekip", "Ekip"}, // a joined sequence goes whole
        {"Stok & barkod", "Stok & barkod"},
    };
    // Each text runs twice: without an emoji font it must match the second column, with one it
    // must come back unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(drawableText(QString::fromUtf8(c.text), false), QString::fromUtf8(c.withoutFont)) << c.text;
        EXPECT_EQ(drawableText(QString::fromUtf8(c.text), true), QString::fromUtf8(c.text)) << c.text;
    }
}

TEST(Texts, AnAmpersandOnAButtonIsShownAsItself)
{
    // In a button text a single & marks the next character as a shortcut and is not drawn; a
    // doubled one draws a single &.
    QPushButton button(plainButtonText("Read & Accept"));
    EXPECT_TRUE(QKeySequence::mnemonic(button.text()).isEmpty());
    EXPECT_EQ(button.text(), "Read && Accept");
    // Every & is doubled on its own, even where two already stand together: two become four, which
    // a button draws as the two that were asked for.
    EXPECT_EQ(plainButtonText("A && B"), "A &&&& B");
}

TEST(MessageBars, ASecondMessageReplacesTheFirstAtOnce)
{
    Window w;
    showMessage(w.screen, "Kaydedildi", StatusColors::success());
    ASSERT_NE(w.current(), nullptr);
    // Turns null when the bar is deleted, so the test can see below that the replaced bar is
    // destroyed and not only hidden.
    QPointer<MessageBar> first = w.current();
    showMessage(w.screen, "Hata oluştu", StatusColors::error(), 3000);

    MessageBar* bar = w.current();
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(bar, first.data());
    EXPECT_EQ(bar->text(), "Hata oluştu");
    EXPECT_EQ(bar->background(), QColor("#F44336"));
    EXPECT_EQ(bar->durationMs(), 3000);
    // No wait comes before this check, so the old bar must be out of sight as soon as showMessage
    // returns, even if its deletion follows later.
    EXPECT_EQ(w.visibleBars(), QList<MessageBar*>{bar});
    EXPECT_TRUE(waitUntil([&] { return first.isNull(); }));
    // Nothing was queued behind it.
    EXPECT_EQ(MessageBarHost::of(&w.window)->queuedCount(), 0);
}

TEST(MessageBars, FloatAtTheBottomCentreAtMost400WideAndEndAfterTheirTime)
{
    struct Case {
        QSize window;
        int expectedWidth;
    };
    // At 1000 px the limit of 400 decides; at 300 px the bar is 270 wide, which leaves 15 px on
    // each side.
    for (const Case& c : {Case{{1000, 700}, 400}, Case{{300, 500}, 270}}) {
        Window w(c.window);
        showMessage(w.screen, "Ürün bulunamadı", StatusColors::warning(), 150);
        MessageBar* bar = w.current();
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
        EXPECT_EQ(bar->width(), c.expectedWidth);
        EXPECT_EQ(bar->geometry().center().x(), w.window.rect().center().x());
        // QRect::bottom() is the last row inside a rectangle, so the window's own bottom is height
        // - 1 and the margin counts from there.
        EXPECT_EQ(bar->geometry().bottom(), c.window.height() - 1 - MessageBarHost::kBottomMargin);
        // The colour is the bar's own, its corners rounded (12).
        const QImage image = bar->grab().toImage();
        EXPECT_TRUE(near(image.pixelColor(image.width() / 2, 3), QColor("#FF9800")));
        EXPECT_NE(image.pixelColor(0, 0), QColor("#FF9800"));
        EXPECT_TRUE(waitUntil([&] { return w.current() == nullptr; }, 3000));
        EXPECT_TRUE(w.visibleBars().isEmpty());
    }
}

TEST(MessageBars, DefaultsToTwoSecondsOnTheThemesBarColour)
{
    Window w;
    showMessage(w.screen, "Bilgi");
    ASSERT_NE(w.current(), nullptr);
    EXPECT_EQ(w.current()->durationMs(), 2000);
    // Without a colour the bar takes onSurface from the current theme. Comparing with the theme
    // instead of a fixed colour keeps the check valid for whichever theme is active.
    EXPECT_EQ(w.current()->background(), AppTheme::current().scheme.onSurface);
    EXPECT_FALSE(w.current()->isBold());
}

TEST(MessageBars, NothingIsShownOnceTheScreenIsGone)
{
    {
        Window w;
        // This copy turns null with the widget, while w.screen keeps the old address after the
        // delete and must not be used again.
        QPointer<QWidget> screen = w.screen;
        delete w.screen;
        showMessage(screen, "late");
        showQueuedMessage(screen, "late too");
        // Having no host at all is stricter than finding no bar: the calls must stop before they
        // create one.
        EXPECT_EQ(MessageBarHost::of(&w.window), nullptr);
        EXPECT_TRUE(w.window.findChildren<MessageBar*>().isEmpty());
    }
    {
        // A page its navigator has let go, before it is deleted.
        auto* first = new QWidget;
        Navigator navigator(first);
        navigator.resize(500, 400);
        navigator.show();
        auto* second = new QWidget;
        QPointer<QWidget> inner = new QLabel("inside", second);
        navigator.push(std::make_unique<FadeRoute>(second));
        // Completes the transition without waiting for it, so the page is fully in place before
        // pop() is called.
        navigator.finishTransition();
        ASSERT_TRUE(navigator.pop());
        navigator.finishTransition();
        // Makes sure the label is still alive; otherwise the next call would only repeat the null
        // case from the first block.
        ASSERT_FALSE(inner.isNull());
        showMessage(inner, "after close");
        EXPECT_TRUE(navigator.findChildren<MessageBar*>().isEmpty());
        // The page that stays can still show messages.
        showMessage(first, "still here");
        EXPECT_EQ(navigator.findChildren<MessageBar*>().size(), 1);
    }
}

TEST(MessageBars, QueuedBarsWaitTheirTurnInBold)
{
    Window w;
    showQueuedMessage(w.screen, "first queued", StatusColors::info(), 120);
    ASSERT_NE(w.current(), nullptr); // nothing was showing: at once
    EXPECT_TRUE(w.current()->isBold());
    showQueuedMessage(w.screen, "second queued", StatusColors::success());
    EXPECT_EQ(w.current()->text(), "first queued");
    // The count leaves out the bar on screen: of two queued messages one shows and one waits.
    EXPECT_EQ(MessageBarHost::of(&w.window)->queuedCount(), 1);

    ASSERT_TRUE(waitUntil([&] { return w.current() && w.current()->text() == "second queued"; }, 3000));
    EXPECT_TRUE(w.current()->isBold());
    // Queued messages have a default time of their own, twice the 2000 ms of showMessage.
    EXPECT_EQ(w.current()->durationMs(), 4000);
    EXPECT_EQ(w.visibleBars().size(), 1);

    // A plain message replaces what shows; the queue stays behind it.
    showQueuedMessage(w.screen, "third queued");
    showMessage(w.screen, "plain", std::nullopt, 100);
    EXPECT_EQ(w.current()->text(), "plain");
    EXPECT_FALSE(w.current()->isBold());
    // The replaced bar had 4000 ms to run and this wait ends after 3000. The third text can appear
    // in time only if the replaced bar is dropped for good and the plain one, after its 100 ms,
    // hands over to the queue.
    ASSERT_TRUE(waitUntil([&] { return w.current() && w.current()->text() == "third queued"; }, 3000));
}

TEST(MessageBars, ShowTextAsPlainText)
{
    Window w;
    // Holds a tag, an image and an entity, which a rich text label would interpret; the text has
    // to come back character for character.
    const QString text = "<b>Firma</b> <img src=x> &amp;";
    showMessage(w.screen, text);
    auto* label = w.current()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // QLabel's default format guesses from the content and would take this string for rich text,
    // so the bar has to set the format itself.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.current()->text(), text);
}

// --- logo -------------------------------------------------------------------

class AppLogoTest : public ::testing::TestWithParam<int> {
protected:
    // Runs after the test body, when the bundles that live there as locals are gone, so the shared
    // pointer must not be left on one of them.
    void TearDown() override { AppContext::instance().assets = saved_; }
    // Read while the fixture is constructed, before the body changes the pointer. GoogleTest makes
    // a new fixture for each size.
    const AssetBundle* saved_ = AppContext::instance().assets;
};

TEST_P(AppLogoTest, ShowsThePictureOrARedErrorMarkAtTheSameSize)
{
    const int size = GetParam();
    // Needs the environment variable to name the source tree; if it is unset, the path shrinks to
    // /assets.
    const AssetBundle shipped(qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/assets");
    QTemporaryDir empty;
    // The directory exists but is empty: here a bundle is set and only the picture is missing,
    // unlike the null bundle at the end of the test.
    const AssetBundle missing(empty.path());

    AppContext::instance().assets = &shipped;
    AppLogo logo(size);
    EXPECT_TRUE(logo.hasPicture());
    EXPECT_EQ(logo.size(), QSize(size, size));
    // The sample column follows the size under test: 180 gives x = 22, 100 gives 12 and 50 gives
    // 6. Its tolerance of 30 leaves room for colours that mix when the picture is scaled down.
    QImage image = logo.grab().toImage();
    // The brand square of the picture, left of the centre.
    EXPECT_TRUE(near(image.pixelColor(size * 60 / 512 + 1, size / 2), QColor("#204277"), 30));

    AppContext::instance().assets = &missing;
    AppLogo fallback(size);
    EXPECT_FALSE(fallback.hasPicture());
    EXPECT_EQ(fallback.size(), QSize(size, size));
    image = fallback.grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(size / 5, size / 2), QColor("#F44336"), 10));

    AppContext::instance().assets = nullptr;
    EXPECT_FALSE(AppLogo(size).hasPicture());
}

INSTANTIATE_TEST_SUITE_P(Sizes, AppLogoTest, ::testing::Values(180, 100, 50));

// --- skeletons --------------------------------------------------------------

struct ShimmerPoint {
    // The expected colours fit a highlight centred at (1 + sweep) / 2 of the width that fades to
    // the base over half a width on either side. Sweep 0 puts it at 0.5 and sweep 0.5 at 0.75.
    // Sweep 1.5 puts it at 1.25, past the right edge, so x = 0.999 gets about half of it: #EAEAEA,
    // midway between #E0E0E0 and #F5F5F5.
    qreal sweep;
    qreal x; // share of the width
    bool dark;
    const char* expected;
};

class ShimmerGradient : public ::testing::TestWithParam<ShimmerPoint> {};

TEST_P(ShimmerGradient, RunsBaseHighlightBaseAroundTheSweep)
{
    const ShimmerPoint& c = GetParam();
    const int width = 200;
    QImage image(width, 4, QImage::Format_ARGB32);
    QPainter p(&image);
    // The gradient is laid out for a box starting at x = 0, as image.rect() does. The fill also
    // covers every pixel of the new image, whose contents are undefined until then.
    p.fillRect(image.rect(), LoadingSkeleton::gradient(c.sweep, width, c.dark));
    p.end();
    // A share of 0.999 gives 199.8, cut to 199, the last column; the bound would keep a share of 1
    // inside as well.
    const QColor got = image.pixelColor(qBound(0, int(c.x * width), width - 1), 1);
    EXPECT_TRUE(near(got, QColor(c.expected), 4)) << got.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Points, ShimmerGradient,
    ::testing::Values(ShimmerPoint{0, 0.5, false, "#F5F5F5"}, ShimmerPoint{0, 0.0, false, "#E0E0E0"},
                      ShimmerPoint{0, 0.999, false, "#E0E0E0"}, ShimmerPoint{0, 0.25, false, "#EAEAEA"},
                      ShimmerPoint{-1.5, 0.2, false, "#E0E0E0"}, // highlight still left of the box
                      ShimmerPoint{-1.5, 0.0, false, "#EAEAEA"}, ShimmerPoint{1.5, 0.999, false, "#EAEAEA"},
                      ShimmerPoint{1.5, 0.5, false, "#E0E0E0"}, ShimmerPoint{0, 0.5, true, "#3D3D3D"},
                      ShimmerPoint{0, 0.0, true, "#2A2A2A"}, ShimmerPoint{0.5, 0.75, true, "#3D3D3D"}));

TEST(LoadingSkeletonTest, ShimmersEveryPointTwoSecondsWhileShownLeftToRight)
{
    QWidget window;
    auto* box = new LoadingSkeleton(120, 20, 6, &window);
    EXPECT_EQ(box->animation(), nullptr); // made when first shown
    window.show();
    ASSERT_TRUE(waitUntil([&] { return box->animation() != nullptr; }));
    EXPECT_EQ(box->animation()->duration(), 1200);
    // A loop count of -1 runs until the animation is stopped, which is why hiding the box has to
    // stop it.
    EXPECT_EQ(box->animation()->loopCount(), -1);
    EXPECT_EQ(box->animation()->state(), QAbstractAnimation::Running);

    // Within one sweep the position only grows, from -1.5 towards 1.5.
    qreal last = box->sweep();
    int rises = 0, wraps = 0;
    // The limit of 5000 ms has room for about four loops of 1200 ms. The result of the wait is not
    // used; the two checks after it decide.
    waitUntil(
        [&] {
            // Each poll compares the position with the previous sample. Starting over drops it by
            // up to 3, from 1.5 to -1.5, so a fall of more than 1 counts as a wrap, and equal
            // samples count as neither.
            const qreal now = box->sweep();
            EXPECT_GE(now, -1.5);
            EXPECT_LE(now, 1.5);
            if (now > last + 1e-6) ++rises;
            if (now < last - 1.0) ++wraps;
            last = now;
            return wraps >= 1 && rises > 10;
        },
        5000);
    EXPECT_GE(rises, 10);
    EXPECT_GE(wraps, 1);

    // Corners are cut to the radius.
    const QImage image = box->grab().toImage();
    // (0, 0) lies outside the 6 px corner arc, while (60, 10) is the middle of the 120 x 20 box
    // and must be opaque.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(60, 10)), 255);

    window.hide();
    EXPECT_NE(box->animation()->state(), QAbstractAnimation::Running);
    // Follows the animation past the life of its box: both have to go together, or the animation
    // would be left behind.
    QPointer<const QVariantAnimation> animation = box->animation();
    delete box;
    EXPECT_TRUE(animation.isNull());
}

TEST(SkeletonListTest, LaysOutRowsOfBoxesAtTheirSizes)
{
    for (int rows : {3, 4, 6}) {
        QWidget window;
        auto* list = new SkeletonList(rows, &window);
        list->setGeometry(0, 0, 400, 600);
        window.resize(400, 600);
        window.show();
        ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
        QList<LoadingSkeleton*> boxes = list->findChildren<LoadingSkeleton*>();
        ASSERT_EQ(boxes.size(), rows * 4) << rows;
        std::sort(boxes.begin(), boxes.end(), [](auto* a, auto* b) {
            return a->y() / 40 != b->y() / 40 ? a->pos().y() < b->pos().y() : a->x() < b->x();
        });
        for (int r = 0; r < rows; ++r) {
            // Rows of 44 px follow 12 px of padding with 10 px between them, so the tops are 12,
            // 66, 120 and so on. Six rows end at 326, well inside the 600 px list.
            const int top = 12 + r * (44 + 10);
            QList<QRect> got;
            QList<int> radii;
            for (auto* box : list->findChildren<LoadingSkeleton*>()) {
                // Maps to the list's coordinates, so the numbers hold even if a box sits in a
                // nested container, where pos() would be relative to that container.
                const QRect g(box->mapTo(list, QPoint(0, 0)), box->size());
                // Takes only boxes that lie wholly inside this row's band; one that sticks out
                // would be missing from the count of four.
                if (g.top() >= top && g.bottom() < top + 44) {
                    got << g;
                    radii << box->radius();
                }
            }
            ASSERT_EQ(got.size(), 4) << "row " << r;
            // Ordered by x, then y: the square, the long line, the short line below it at the same
            // x, and the box at the right end.
            std::sort(got.begin(), got.end(), [](const QRect& a, const QRect& b) {
                return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
            });
            EXPECT_EQ(got[0], QRect(12, top, 44, 44));
            EXPECT_EQ(got[1].topLeft().x(), 12 + 44 + 12);
            // What remains of 400 px after 12 px of padding on both sides, the 44 px square, two
            // gaps of 12 and the 42 px end box: 266.
            EXPECT_EQ(got[1].size(), QSize(400 - 24 - 44 - 12 - 12 - 42, 14));
            EXPECT_EQ(got[2].size(), QSize(110, 10));
            EXPECT_EQ(got[2].x(), got[1].x());
            // bottom() is the last row inside the long line, so + 1 reaches the first row below it
            // and 6 is the actual gap.
            EXPECT_EQ(got[2].y(), got[1].bottom() + 1 + 6);
            // A 24 px box in a 44 px row is centred by an offset of 10.
            EXPECT_EQ(got[3], QRect(400 - 12 - 42, top + 10, 42, 24));
        }
        // Counts radii over the whole list, whatever the order of the boxes: per row one of 8, two
        // of 4 and one of 12.
        std::multiset<int> allRadii;
        for (auto* box : boxes) allRadii.insert(box->radius());
        EXPECT_EQ(allRadii.count(8), size_t(rows));
        EXPECT_EQ(allRadii.count(4), size_t(2 * rows));
        EXPECT_EQ(allRadii.count(12), size_t(rows));
    }
}

// --- busy layer -------------------------------------------------------------

TEST(BusyOverlayTest, TakesAllInputWhileBusy)
{
    QWidget window;
    auto* page = new QWidget;
    // A page known to be white makes the blended colour under the busy layer predictable.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);
    auto* button = new QPushButton("kaydet", page);
    button->setGeometry(10, 10, 120, 40);
    auto* edit = new QLineEdit(page);
    edit->setGeometry(10, 80, 200, 30);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    auto* overlay = new BusyOverlay(page, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(overlay);
    window.resize(400, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && window.windowHandle(); }));
    // Sent to the window, so whatever lies on top at that point receives the click. Sent straight
    // to the button, it would bypass the layer and prove nothing.
    auto click = [&](QPoint p) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, p); };
    auto type = [&](const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(window.windowHandle(), *c);
    };

    // Shows first that the position and the keys do reach the page; without this, a missed click
    // would look like blocked input.
    click(QPoint(50, 30));
    ASSERT_EQ(clicks, 1);
    edit->setFocus();
    type("ab");
    ASSERT_EQ(edit->text(), "ab");

    overlay->setBusy(true, "<i>Kaydediliyor</i>...");
    EXPECT_TRUE(overlay->isBusy());
    EXPECT_EQ(overlay->layer()->geometry(), overlay->rect());
    click(QPoint(50, 30));
    type("cd");
    // Tab checks that the focus cannot be walked back into the page, where the keys after it would
    // land.
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    type("e");
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(edit->text(), "ab");
    EXPECT_FALSE(button->hasFocus());

    // Black at 70 % over the white page; the message as plain text in white.
    const QImage image = window.grab().toImage();
    // White showing through at 30 % is 255 x 0.3 = 76.5, so 77 per channel. The sample lies near
    // the bottom right corner of the 400 x 300 window, clear of the message.
    EXPECT_TRUE(near(image.pixelColor(390, 290), QColor(77, 77, 77), 3))
        << image.pixelColor(390, 290).name().toStdString();
    auto* label = overlay->layer()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(overlay->message(), "<i>Kaydediliyor</i>...");

    overlay->setBusy(false);
    EXPECT_FALSE(overlay->layer()->isVisible());
    // There is no setFocus here: the letter arrives only if the edit gets its keys back when the
    // layer goes. The c, d and e typed meanwhile must not turn up late either.
    type("f");
    EXPECT_EQ(edit->text(), "abf");
    click(QPoint(50, 30));
    EXPECT_EQ(clicks, 2);
}

// --- search field and list card ---------------------------------------------

TEST(SearchFieldTest, PassesEveryChangeAndHoldsItsTrailingButton)
{
    // Declared before window, like picks, so both outlive the widgets whose callbacks write to
    // them.
    QStringList changes;
    auto* calendar = new QToolButton;
    calendar->setText("📅");
    int picks = 0;
    QObject::connect(calendar, &QToolButton::clicked, [&] { ++picks; });
    QWidget window;
    auto* field = new SearchField(
        "Evrak ara", [&](const QString& t) { changes << t; }, calendar, &window);
    field->setGeometry(0, 0, 400, field->sizeHint().height());
    window.resize(400, field->sizeHint().height());
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && window.windowHandle(); }));

    EXPECT_EQ(field->input()->placeholderText(), "Evrak ara");
    EXPECT_EQ(field->input()->geometry().topLeft(), QPoint(10, 10));
    // right() is the last column inside the input: 400 less the margin of 10, less 1, is 389.
    EXPECT_EQ(field->input()->geometry().right(), 400 - 10 - 1);
    field->input()->setFocus();
    QTest::keyClicks(field->input(), "E1");
    QTest::keyClick(field->input(), Qt::Key_Backspace);
    // Every keystroke reports the full text as it then stands, the backspace included; nothing is
    // held back or merged.
    EXPECT_EQ(changes, QStringList({"E", "E1", "E"}));

    // The trailing button sits inside the field, at its end, and works.
    EXPECT_TRUE(field->input()->isAncestorOf(calendar));
    const QRect inField(calendar->mapTo(&window, QPoint(0, 0)), calendar->size());
    EXPECT_GT(inField.left(), 300);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inField.center());
    EXPECT_EQ(picks, 1);
    // Still three entries: pressing the trailing button must not pass for a change of the text.
    EXPECT_EQ(changes.size(), 3);
}

TEST(ListCardTest, ShowsTwoLinesAtMostAndTheTrailingTextOrElement)
{
    const QString longText = QString("Çok uzun bir ürün adı ").repeated(12);
    int taps = 0;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The glyph is handed over in black and the card's colour is green, so the green pixel looked
    // for below can only come from the card colouring its icon.
    auto* withText = new ListCard({longText, "<b>EVR-1</b>", "12 adet", glyphIcon(Glyph::Search, Qt::black),
                                   QColor("#4CAF50"), nullptr, [&] { ++taps; }});
    auto* element = new QPushButton("x");
    // Gets both a trailing text and an element; the element wins, and no trailing label is made
    // for the text.
    auto* withElement = new ListCard({"Kısa", "alt", "unused", {}, QColor("#2196F3"), element, {}});
    layout->addWidget(withText);
    layout->addWidget(withElement);
    layout->addStretch(1);
    window.resize(360, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && window.windowHandle(); }));

    // Margins 10 left and right, 4 above and below.
    EXPECT_EQ(withText->card()->geometry(), withText->rect().adjusted(10, 4, -10, -4));
    ElidedLabel* title = withText->titleLabel();
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->layoutLines(title->width()).size(), 2);
    EXPECT_TRUE(title->isElided(title->width()));
    // The layout has to honour the height that belongs to the width, or the second line would be
    // cut or leave a gap. The stretch added above takes the spare height, so the cards are not
    // pulled taller.
    EXPECT_EQ(title->height(), title->heightForWidth(title->width()));
    EXPECT_EQ(withText->subtitleLabel()->text(), "<b>EVR-1</b>");
    EXPECT_FALSE(withText->subtitleLabel()->isElided(withText->subtitleLabel()->width()));
    ASSERT_NE(withText->trailingLabel(), nullptr);
    EXPECT_EQ(withText->trailingLabel()->text(), "12 adet");
    EXPECT_EQ(withText->trailingLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(withElement->trailingLabel(), nullptr);
    EXPECT_TRUE(withElement->isAncestorOf(element));

    // The icon in its colour.
    const QImage icon = withText->iconLabel()->pixmap().toImage();
    // Looks for one fully opaque pixel, since antialiased edges are partly transparent; both loops
    // end at the first hit.
    bool green = false;
    for (int x = 0; x < icon.width() && !green; ++x)
        for (int y = 0; y < icon.height() && !green; ++y)
            green = qAlpha(icon.pixel(x, y)) == 255 && near(icon.pixelColor(x, y), QColor("#4CAF50"));
    EXPECT_TRUE(green);

    // A tap anywhere on the card, the title included, runs the callback once.
    const QPoint onTitle = title->mapTo(&window, QPoint(5, 5));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onTitle);
    // Exactly one: the title must not swallow the tap, and the title and the card must not both
    // report it.
    EXPECT_EQ(taps, 1);
    // A card without a callback takes taps without effect.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      withElement->titleLabel()->mapTo(&window, QPoint(2, 2)));
    EXPECT_EQ(taps, 1);
}

TEST(ElidedLabelTest, ItsLinesFollowANewTextOrFontAtEveryWidth)
{
    ElidedLabel label(QStringLiteral("Kısa"), 2);
    const QList<int> widths{60, 200, 600};
    // Also lays the text out once for each of the three widths, which the count below relies on.
    for (const int w : widths) EXPECT_EQ(label.layoutLines(w), QStringList{"Kısa"}) << w;
    // A layout pass asks again and again: the text is laid out once per width.
    const int computed = ElidedLabel::layoutsComputed();
    // The 15 calls go through the widths in turn and must add no layout, so the lines for all
    // three widths have to be kept at once; remembering only the last width would not do.
    for (int i = 0; i < 5; ++i)
        for (const int w : widths) EXPECT_EQ(label.heightForWidth(w), QFontMetrics(label.font()).lineSpacing());
    EXPECT_EQ(ElidedLabel::layoutsComputed(), computed);

    // A text that needs more room: two lines, the second cut, where it is narrow.
    label.setText(QString("Çok uzun bir ürün adı ").repeated(6).trimmed());
    // Width 60 was already laid out for the short text, so lines kept past setText would show up
    // here as a single line.
    EXPECT_EQ(label.layoutLines(60).size(), 2);
    EXPECT_TRUE(label.isElided(60));
    EXPECT_EQ(label.heightForWidth(60), 2 * QFontMetrics(label.font()).lineSpacing());
    const QStringList wide = label.layoutLines(600);
    EXPECT_EQ(wide.join(' ').left(10), QStringLiteral("Çok uzun b"));

    // A larger font breaks the same text sooner.
    QFont large = label.font();
    large.setPointSizeF(large.pointSizeF() * 3);
    // Text and width stay the same here, so the new font alone has to make the stored lines
    // invalid.
    label.setFont(large);
    const QStringList larger = label.layoutLines(600);
    EXPECT_NE(larger, wide);
    EXPECT_TRUE(label.isElided(600));
    EXPECT_EQ(label.heightForWidth(600), int(larger.size()) * QFontMetrics(large).lineSpacing());

    // And a short text again: as a new label with that font lays it out.
    label.setText(QStringLiteral("Kısa"));
    // In the tripled font the short word may no longer fit into 60 px, so the reference is a label
    // without history instead of a fixed string.
    ElidedLabel fresh(QStringLiteral("Kısa"), 2);
    fresh.setFont(large);
    for (const int w : widths) EXPECT_EQ(label.layoutLines(w), fresh.layoutLines(w)) << w;
    EXPECT_EQ(label.layoutLines(600), QStringList{"Kısa"});
}

TEST(CardShadowTest, FadesOutAroundTheCardMoreBelowItAndIsMadeOncePerSize)
{
    const QSize card(120, 48);
    for (const auto& [look, dpr] : {std::pair{CardShadow{6, QPointF(0, 1), QColor(0, 0, 0, 60), 16}, 1.0},
                                    std::pair{CardShadow{6, QPointF(0, 1), QColor(0, 0, 0, 60), 16}, 1.25},
                                    std::pair{CardShadow{6, QPointF(0, 1), QColor(0, 0, 0, 60), 16}, 2.0},
                                    std::pair{CardShadow{1, QPointF(0, 1), QColor(0, 0, 0, 60), 4}, 1.0}}) {
        SCOPED_TRACE(testing::Message() << "blur " << look.blurRadius << " at " << dpr);
        // The counter runs for the whole process, so only the rise from here means anything. The
        // cases share one card size and differ in look or pixel ratio, so an image reused from the
        // case before would fail the made + 1 check.
        const int made = cardShadowImagesMade();
        int m = 0;
        const QImage image = cardShadowImage(card, look, dpr, &m);
        EXPECT_EQ(cardShadowImagesMade(), made + 1);
        // m comes back in logical pixels, the border added on each side to hold the blur;
        // multiplying by dpr gives the image's device pixels.
        ASSERT_EQ(image.size(), (card + QSize(2 * m, 2 * m)) * dpr);
        // In logical pixels, the card's top left corner at (m, m).
        const auto alpha = [&](int x, int y) { return qAlpha(image.pixel(int(x * dpr), int(y * dpr))); };
        const int midX = m + card.width() / 2;
        const int midY = m + card.height() / 2;
        EXPECT_EQ(alpha(midX, midY), 60); // the shadow's own colour under the card
        // m + height is the first row below the card, so this is the second, matching m - 2 above
        // it. Without an offset the two would be equally dark.
        const int below = alpha(midX, m + card.height() + 1);
        EXPECT_GT(below, 0);
        EXPECT_LT(below, 60);
        // Moved down by the offset: darker 2 px below the card than 2 px above it.
        EXPECT_GT(alpha(midX, m + card.height() + 1), alpha(midX, m - 2));
        // As much on the left as on the right, and nothing beyond the blur.
        const int leftX = int((m - 2) * dpr);
        // The mirrored column is width - 1 - leftX, worked out in device pixels so that rounding
        // at 1.25 is not applied a second time.
        EXPECT_EQ(qAlpha(image.pixel(leftX, int(midY * dpr))),
                  qAlpha(image.pixel(image.width() - 1 - leftX, int(midY * dpr))));
        EXPECT_GT(alpha(m - 2, midY), 0);
        // Empty outermost pixels show that the border is wide enough; a narrower one would cut the
        // blur off in a hard edge.
        EXPECT_EQ(qAlpha(image.pixel(0, int(midY * dpr))), 0);
        EXPECT_EQ(qAlpha(image.pixel(int(midX * dpr), image.height() - 1)), 0);

        // Cards of that size painted again take the same image.
        QImage target(QSize(300, 400) * dpr, QImage::Format_ARGB32_Premultiplied);
        // The ratio has to equal the one the image was made for, or painting would need another
        // image and the count below would rise.
        target.setDevicePixelRatio(dpr);
        target.fill(Qt::white);
        {
            QPainter p(&target);
            for (int i = 0; i < 5; ++i) paintCardShadow(p, QRect(20, 20 + 70 * i, card.width(), card.height()), look);
        }
        EXPECT_EQ(cardShadowImagesMade(), made + 1);
        EXPECT_LT(target.pixelColor(int(80 * dpr), int((20 + 48 + 1) * dpr)).red(), 255); // under the first card
        // (5, 5) is 15 px from the first card on both axes, beyond its shadow, so the white must
        // be untouched.
        EXPECT_EQ(target.pixelColor(int(5 * dpr), int(5 * dpr)).red(), 255);
    }

    // A list card shows its shadow under the card, and repainting it blurs nothing again.
    QWidget window;
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    auto* listCard = new ListCard({"Ürün", "EVR-1", "1 adet", {}, QColor("#4CAF50"), nullptr, {}});
    layout->addWidget(listCard);
    window.resize(360, 120);
    // Read before show(), because painting the card is what makes its shadow image.
    const int before = cardShadowImagesMade();
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && listCard->card()->height() > 0; }));
    EXPECT_EQ(listCard->card()->graphicsEffect(), nullptr); // no blur of the card on each repaint
    ASSERT_TRUE(waitUntil([&] { return cardShadowImagesMade() > before; }));
    const QImage shown = window.grab().toImage();
    // The card's geometry is relative to the list card; adding the list card's position gives the
    // window coordinates that the grabbed image uses.
    const QRect body = listCard->card()->geometry().translated(listCard->pos());
    const QColor background = shown.pixelColor(body.center().x(), body.bottom() + 12);
    EXPECT_LT(shown.pixelColor(body.center().x(), body.bottom() + 1).lightness(), background.lightness());
    // Read after the first grab, which is a paint of its own. Each further grab renders the window
    // again and must find the image ready.
    const int made = cardShadowImagesMade();
    for (int i = 0; i < 3; ++i) (void)window.grab();
    EXPECT_EQ(cardShadowImagesMade(), made);
}

} // namespace
