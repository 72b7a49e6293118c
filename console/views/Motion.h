#pragma once
// Motion timings shared by the C++ side of views. Theme carries the same values to QML.

#include <QEasingCurve>

namespace ph::views::motion {

inline constexpr int kFast = 140;
inline constexpr int kBase = 240;
inline constexpr int kSlow = 420;
inline constexpr int kStage = 560;       // stage fit and button zoom
inline constexpr int kHeroShared = 480;  // the shared element of the hero transition
inline constexpr int kHeroFade = 380;    // the rest of the page cross-fades
inline constexpr int kRing = 700;        // ring chart values
inline constexpr int kReduced = 1;       // every transition under reduced motion

inline int duration(int ms, bool reduced) { return reduced ? kReduced : ms; }

// cubic-bezier(0.2, 0.8, 0.2, 1)
QEasingCurve easeOut();
// cubic-bezier(0.34, 1.36, 0.64, 1)
QEasingCurve spring();

} // namespace ph::views::motion
