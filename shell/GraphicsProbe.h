#pragma once
// What the window's graphics stack can draw, told to the console's theme once the scene graph
// is up: shaders (the ring chart's) whenever the renderer is not the software one; glows and
// glass blur on a GPU, and on an OpenGL rasteriser running on the CPU for as long as the frames
// have room for them (see FrameBudget).

class QQuickWindow;

namespace ph::views {
class Theme;
}

namespace ph::shell {

// Hooks window's scene-graph start; theme learns the answer on the main thread. Either may be
// null (then nothing happens).
void probeGraphics(QQuickWindow *window, views::Theme *theme);

} // namespace ph::shell
