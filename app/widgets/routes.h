#pragma once
// Full-screen, opaque page routes for the Navigator. A route carries its
// page and says how the page moves in and out; the Navigator runs the time.

#include <QEasingCurve>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

// A cubic Bézier easing from (0,0) to (1,1) through the two control points.
QEasingCurve cubicCurve(qreal x1, qreal y1, qreal x2, qreal y2);

class Route {
public:
    // Takes the page; a route dropped before it is pushed deletes its page.
    explicit Route(QWidget* page);
    virtual ~Route();
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

    QWidget* page() const { return page_; }

    virtual int transitionDurationMs() const = 0;        // when pushed
    virtual int reverseTransitionDurationMs() const = 0; // when popped
    virtual QEasingCurve curve() const = 0;
    virtual QEasingCurve reverseCurve() const = 0;

    // Where and how visible the page is at a curved animation value
    // (0 hidden, 1 in place) on an area of the given size.
    struct Frame {
        qreal opacity = 1;
        QPoint offset;
    };
    virtual Frame frameAt(qreal value, const QSize& area) const = 0;

private:
    QPointer<QWidget> page_;
};

// Page change between the full-screen stages (splash, sign-in, approval,
// shell): a fade.
class FadeRoute : public Route {
public:
    using Route::Route;
    int transitionDurationMs() const override { return 500; }
    int reverseTransitionDurationMs() const override { return 300; }
    QEasingCurve curve() const override;
    QEasingCurve reverseCurve() const override; // the same curve, run backwards
    Frame frameAt(qreal value, const QSize& area) const override;
};

// Pages opened from the settings screens: a fade with a short rise from
// 4 % of the height below.
class SlideUpRoute : public Route {
public:
    using Route::Route;
    static constexpr qreal kRise = 0.04;
    int transitionDurationMs() const override { return 350; }
    int reverseTransitionDurationMs() const override { return 250; }
    QEasingCurve curve() const override;
    QEasingCurve reverseCurve() const override;
    Frame frameAt(qreal value, const QSize& area) const override;
};

// The toolkit's standard page route: 300 ms each way on the standard curve
// (fast out, slow in); the page fades in and rises from 25 % of the height
// below, as a desktop page does, and goes back the same way.
class PageRoute : public Route {
public:
    using Route::Route;
    static constexpr qreal kRise = 0.25;
    int transitionDurationMs() const override { return 300; }
    int reverseTransitionDurationMs() const override { return 300; }
    QEasingCurve curve() const override;
    QEasingCurve reverseCurve() const override;
    Frame frameAt(qreal value, const QSize& area) const override;
};

// The first page of a navigator: shown at once, never animated.
class InitialRoute : public Route {
public:
    using Route::Route;
    int transitionDurationMs() const override { return 0; }
    int reverseTransitionDurationMs() const override { return 0; }
    QEasingCurve curve() const override { return QEasingCurve(QEasingCurve::Linear); }
    QEasingCurve reverseCurve() const override { return QEasingCurve(QEasingCurve::Linear); }
    Frame frameAt(qreal, const QSize&) const override { return {}; }
};
