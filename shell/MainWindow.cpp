/*
 * Changes the window's state by setting or clearing single flags in its current windowStates, so
 * the flags not named, such as full screen, stay as they were.
 */
#include "shell/MainWindow.h"

#include "shell/ShellConfig.h"
#include "shell/ShellLog.h"

#include <QQuickWindow>
#include <QWindow>

namespace ph::shell {

void raiseMainWindow(QWindow *window)
{
    if (!window)
        return;
    qCDebug(lcShell) << "raising the main window";
    const Qt::WindowStates states = window->windowStates();
    // A window minimised while maximised carries both flags, so it comes back maximised.
    if (states & Qt::WindowMinimized)
        window->setWindowStates(states & ~Qt::WindowMinimized);
    // setVisible rather than show(): show() would drop a maximised or full-screen state.
    window->setVisible(true);
    window->raise();
    window->requestActivate();
}

void toggleMaximised(QWindow &window)
{
    const Qt::WindowStates states = window.windowStates();
    // Going to maximised also clears the minimised flag, which would otherwise keep the window out
    // of sight.
    if (states & Qt::WindowMaximized)
        window.setWindowStates(states & ~Qt::WindowMaximized);
    else
        window.setWindowStates((states & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void prepareMainWindow(QQuickWindow &window, bool titleBarOverlay)
{
    window.setTitle(kProductName);
    window.setColor(kWindowBackground);
    window.setMinimumSize(kMinimumWindowSize);
    if (titleBarOverlay)
        window.setFlag(Qt::FramelessWindowHint, true);
}

} // namespace ph::shell
