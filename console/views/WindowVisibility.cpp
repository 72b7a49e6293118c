#include "views/WindowVisibility.h"

#include <QEvent>
#include <QGuiApplication>

namespace ph::views {

WindowVisibility::WindowVisibility(QWindow *window, QObject *parent) : QObject(parent), m_window(window)
{
    if (m_window) {
        connect(m_window, &QWindow::visibleChanged, this, &WindowVisibility::update);
        connect(m_window, &QWindow::visibilityChanged, this, &WindowVisibility::update);
        connect(m_window, &QWindow::windowStateChanged, this, &WindowVisibility::update);
        // Exposure has no signal of its own; its event is seen on the way to the window.
        m_window->installEventFilter(this);
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &WindowVisibility::update);
    m_shown = m_window && m_window->isVisible() && m_window->visibility() != QWindow::Minimized;
    update();
}

bool WindowVisibility::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Expose) {
        // The window applies the new exposure when it handles the event: look after that.
        QMetaObject::invokeMethod(this, &WindowVisibility::update, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void WindowVisibility::update()
{
    bool shown = m_window && m_window->isVisible();
    if (shown) {
        const QWindow::Visibility v = m_window->visibility();
        shown = v != QWindow::Hidden && v != QWindow::Minimized &&
                !(m_window->windowStates() & Qt::WindowMinimized);
    }
    // A window that was shown and later lost exposure was unmapped by the window system. Before
    // its first exposure it is simply not drawn yet, which says nothing about the user.
    if (shown && m_window->handle() && !m_window->isExposed() && m_everExposed)
        shown = false;
    if (m_window && m_window->isExposed())
        m_everExposed = true;
    const auto state = QGuiApplication::applicationState();
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
        shown = false;
    if (shown == m_shown)
        return;
    m_shown = shown;
    Q_EMIT shownChanged(shown);
}

} // namespace ph::views
