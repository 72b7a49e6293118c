#include "shell/LinuxShellBridge.h"

#include "shell/DesktopNotifier.h"
#include "shell/ExternalLinks.h"
#include "shell/MainWindow.h"
#include "shell/ShellConfig.h"
#include "shell/ShellLog.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace ph::shell {

LinuxShellBridge::LinuxShellBridge(DesktopNotifier *notifier, QObject *parent)
    : QObject(parent), m_notifier(notifier), m_restart(&LinuxShellBridge::restartProcess)
{
}

void LinuxShellBridge::setWindow(QWindow *window) { m_window = window; }

void LinuxShellBridge::setRestartHandler(std::function<void()> handler)
{
    m_restart = std::move(handler);
}

void LinuxShellBridge::emitEvent(const QString &event)
{
    const auto it = m_listeners.find(event);
    if (it == m_listeners.end())
        return;
    // A handler may stop listening (its own or another's) while this runs: work on a copy and
    // skip whoever has left by the time their turn comes.
    const std::vector<Listener> snapshot = it->second;
    for (const Listener &listener : snapshot) {
        const auto now = m_listeners.find(event);
        if (now == m_listeners.end())
            return;
        const bool stillThere = std::any_of(now->second.begin(), now->second.end(),
                                            [&](const Listener &l) { return l.id == listener.id; });
        if (stillThere)
            listener.handler();
    }
}

void LinuxShellBridge::checkForUpdatesFromMenu()
{
    raiseMainWindow(m_window);
    emitEvent(kCheckUpdatesEvent);
}

QString LinuxShellBridge::version() const { return kVersion; }

void LinuxShellBridge::checkForUpdate(
    std::function<void(Result<std::optional<platform::UpdateOffer>>)> done)
{
    // No updater yet: never a newer version on offer.
    QTimer::singleShot(0, this, [done = std::move(done)] {
        done(std::optional<platform::UpdateOffer>());
    });
}

void LinuxShellBridge::downloadAndInstall(const platform::UpdateOffer &,
                                          std::function<void(const platform::UpdateEvent &)>,
                                          std::function<void(Status)> done)
{
    QTimer::singleShot(0, this, [done = std::move(done)] {
        done(fail(QStringLiteral("No update is available.")));
    });
}

void LinuxShellBridge::restart()
{
    if (m_restart)
        m_restart();
}

void LinuxShellBridge::restartProcess()
{
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), args))
        qCWarning(lcShell) << "restart: the new copy did not start";
    QCoreApplication::quit();
}

platform::ShellBridge::StopListening LinuxShellBridge::listen(const QString &event,
                                                              std::function<void()> handler)
{
    const quint64 id = m_nextListener++;
    m_listeners[event].push_back(Listener{id, std::move(handler)});
    return [self = QPointer<LinuxShellBridge>(this), event, id] {
        if (!self)
            return;
        const auto it = self->m_listeners.find(event);
        if (it == self->m_listeners.end())
            return;
        std::erase_if(it->second, [id](const Listener &l) { return l.id == id; });
        if (it->second.empty())
            self->m_listeners.erase(it);
    };
}

void LinuxShellBridge::isNotificationPermissionGranted(std::function<void(bool)> done)
{
    m_notifier->checkPermission(std::move(done));
}

void LinuxShellBridge::requestNotificationPermission(std::function<void(QString)> done)
{
    // The freedesktop service has no prompt: it either answers (granted) or is not there.
    m_notifier->checkPermission([done = std::move(done)](bool granted) {
        done(granted ? QStringLiteral("granted") : QStringLiteral("denied"));
    });
}

void LinuxShellBridge::notify(const QString &title, const QString &body)
{
    m_notifier->notify(title, body);
}

void LinuxShellBridge::openExternal(const QString &address) { shell::openExternal(address); }

void LinuxShellBridge::startDragging()
{
    if (m_window)
        m_window->startSystemMove();
}

void LinuxShellBridge::toggleMaximise()
{
    if (m_window)
        toggleMaximised(*m_window);
}

} // namespace ph::shell
