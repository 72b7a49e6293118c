#pragma once
// Small routines on the one main window.

class QQuickWindow;
class QWindow;

namespace ph::shell {

// Brings the window back: out of the minimised state, shown, and given keyboard focus, in that
// order; a request the window system refuses is ignored and the next is still made. Does
// nothing without a window.
void raiseMainWindow(QWindow *window);

// Maximised ↔ normal, as a double press on a drag area does.
void toggleMaximised(QWindow &window);

// Title, background (#0b0b0d from the first frame) and, for the title-bar overlay mode, no
// window-system decorations (the console then draws a drag strip along the top edge).
void prepareMainWindow(QQuickWindow &window, bool titleBarOverlay);

} // namespace ph::shell
