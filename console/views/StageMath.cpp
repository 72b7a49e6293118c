/*
 * Stateless arithmetic for placing the stage: fitTransform and zoomAbout both pass their scale
 * through clampScale, so a transform they return can be zoomed again without a zero divisor.
 */
#include "views/StageMath.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace ph::views {

double clampScale(double scale)
{
    // NaN would slip through std::clamp, since its comparisons are false; infinity becomes 1 too,
    // not the upper limit.
    if (!std::isfinite(scale))
        return 1;
    return std::clamp(scale, kMinScale, kMaxScale);
}

StageInsets stageInsets(double windowWidth)
{
    return {windowWidth >= 1240 ? 276.0 : 14.0, windowWidth >= 900 ? 372.0 : 14.0, 76, 46};
}

std::optional<StageTransform> fitTransform(QSizeF content, QSizeF stage, StageInsets insets)
{
    if (!(content.width() > 0))
        return std::nullopt;
    const double freeW = stage.width() - insets.left - insets.right;
    const double freeH = stage.height() - insets.top - insets.bottom;
    const double byHeight = content.height() > 0 ? freeH / content.height() : kMaxFitScale;
    // If clamping raises the scale to 0.3, the content is larger than the free room and overflows
    // evenly on both sides.
    const double scale = clampScale(std::min({freeW / content.width(), byHeight, kMaxFitScale}));
    return StageTransform{insets.left + (freeW - content.width() * scale) / 2,
                          insets.top + (freeH - content.height() * scale) / 2, scale};
}

StageTransform zoomAbout(StageTransform t, QPointF point, double factor)
{
    const double next = clampScale(t.scale * factor);
    // Taken from the clamped scale, not from factor, so the content stays put at a limit: 2.0 ×
    // 1.25 is cut to 2.2, giving k = 1.1.
    const double k = next / t.scale;
    return {point.x() - (point.x() - t.x) * k, point.y() - (point.y() - t.y) * k, next};
}

double wheelZoomFactor(double deltaY) { return std::exp(-0.01 * deltaY); }

bool pastDragThreshold(QPointF press, QPointF now)
{
    const QPointF d = now - press;
    return std::hypot(d.x(), d.y()) > kDragThreshold;
}

QString zoomText(double scale)
{
    return QString::number(std::lround(scale * 100)) + QLatin1Char('%');
}

} // namespace ph::views
