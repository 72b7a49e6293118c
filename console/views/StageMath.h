#pragma once
// The arithmetic of the fleet stage: where the content sits and how large it is drawn.

#include <QPointF>
#include <QSizeF>

#include <optional>

namespace ph::views {

inline constexpr double kMinScale = 0.3;
inline constexpr double kMaxScale = 2.2;
inline constexpr double kMaxFitScale = 1.1;
inline constexpr double kZoomOutFactor = 0.8;
inline constexpr double kZoomInFactor = 1.25;
inline constexpr double kDragThreshold = 4; // pixels the pointer moves before a press pans

// Content position (screen pixels of its top-left corner) and scale.
struct StageTransform {
    double x = 0;
    double y = 0;
    double scale = 1;
    bool operator==(const StageTransform &) const = default;
};

// Screen margins the stage keeps clear for the floating panels.
struct StageInsets {
    double left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const StageInsets &) const = default;
};

double clampScale(double scale);
// Measured from the window width once, when the fleet view is first shown.
StageInsets stageInsets(double windowWidth);
// Centres the content in the stage less the insets at the largest scale that fits, never above
// 1.1. Nothing when the content has no width.
std::optional<StageTransform> fitTransform(QSizeF content, QSizeF stage, StageInsets insets);
// Keeps the content point under (px, py) where it is while the scale changes by `factor`.
StageTransform zoomAbout(StageTransform t, QPointF point, double factor);
// Ctrl/Cmd + wheel: the factor for a vertical wheel delta in pixels.
double wheelZoomFactor(double deltaY);
// A press becomes a pan once the pointer is more than this far from where it went down.
bool pastDragThreshold(QPointF press, QPointF now);
// round(scale × 100) followed by "%".
QString zoomText(double scale);

} // namespace ph::views
