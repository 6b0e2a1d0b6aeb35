/*
 * Turns an animation value into an opacity and an offset for each kind of route, and supplies the
 * easing curves that shape that value. Nothing here keeps time or moves a widget.
 */
#include "routes.h"

#include <QtMath>

QEasingCurve cubicCurve(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The spline starts at (0, 0) by itself; only the end point has to be given.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

Route::Route(QWidget* page) : page_(page) {}

Route::~Route()
{
    // A page with a parent is left to that parent; one already destroyed reads as null here.
    if (page_ && !page_->parent()) delete page_.data();
}

QEasingCurve FadeRoute::curve() const { return cubicCurve(0, 0, 0.58, 1); }
QEasingCurve FadeRoute::reverseCurve() const { return curve(); }

Route::Frame FadeRoute::frameAt(qreal value, const QSize&) const { return {qBound<qreal>(0, value, 1), QPoint()}; }

QEasingCurve SlideUpRoute::curve() const { return cubicCurve(0.215, 0.61, 0.355, 1); }
QEasingCurve SlideUpRoute::reverseCurve() const { return cubicCurve(0.55, 0.055, 0.675, 0.19); }

Route::Frame SlideUpRoute::frameAt(qreal value, const QSize& area) const
{
    // On a height of 800 the page starts 32 px low and is 16 px low at 0.5. Only the opacity is
    // clamped.
    return {qBound<qreal>(0, value, 1), QPoint(0, qRound((1 - value) * kRise * area.height()))};
}

QEasingCurve PageRoute::curve() const { return cubicCurve(0.4, 0, 0.2, 1); }
QEasingCurve PageRoute::reverseCurve() const { return curve(); }

Route::Frame PageRoute::frameAt(qreal value, const QSize& area) const
{
    return {qBound<qreal>(0, value, 1), QPoint(0, qRound((1 - value) * kRise * area.height()))};
}
