/*
 * Builds the two shared easing curves, each as a single cubic Bezier segment ending at (1, 1).
 */
#include "views/Motion.h"

#include <QPointF>

namespace ph::views::motion {

namespace {
QEasingCurve bezier(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}
} // namespace

QEasingCurve easeOut() { return bezier(0.2, 0.8, 0.2, 1); }
// The 1.36 lifts the curve above 1 before the end, so an animated value overshoots its target and
// settles back.
QEasingCurve spring() { return bezier(0.34, 1.36, 0.64, 1); }

} // namespace ph::views::motion
