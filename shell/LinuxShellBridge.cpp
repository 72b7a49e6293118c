/*
 * Passes the console's requests on to whoever can carry them out: the update client, the desktop
 * notifier, the window or a new process. Shell events go the other way: listen files a handler
 * under the event's name with an id and returns the function that removes it, and emitEvent calls
 * the handlers filed there. checkForUpdate keeps the manifest it found in m_offered and
 * downloadAndInstall installs only that one, so a check has to come first. The window and the
 * update client are held as QPointers because either may go before the bridge does.
 */
#include "shell/LinuxShellBridge.h"

#include "shell/DesktopNotifier.h"
#include "shell/ExternalLinks.h"
#include "shell/MainWindow.h"
#include "shell/ShellConfig.h"
#include "shell/ShellLog.h"

#include "updates/UpdateClient.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace ph::shell {

// The notifier is kept as a plain pointer and used without a null test, so it must outlive the
// bridge.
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
        // Looked up afresh for each listener, since the last one to leave erases the event's entry
        // and an iterator kept from before would dangle. If listener 1 stops both itself and
        // listener 2, the entry is gone and the run ends here. A listener added during the run is
        // not in the copy and waits for the next event.
        const auto now = m_listeners.find(event);
        if (now == m_listeners.end())
            return;
        // Compared by id because two std::function objects cannot be compared with each other.
        const bool stillThere = std::any_of(now->second.begin(), now->second.end(),
                                            [&](const Listener &l) { return l.id == listener.id; });
        if (stillThere)
            listener.handler();
    }
}

void LinuxShellBridge::checkForUpdatesFromMenu()
{
    // Without a window this does nothing, and the event still goes out.
    raiseMainWindow(m_window);
    emitEvent(kCheckUpdatesEvent);
}

QString LinuxShellBridge::version() const { return kVersion; }

void LinuxShellBridge::setUpdater(updates::UpdateClient *client, const QString &unavailable)
{
    m_updater = client;
    m_updaterUnavailable = unavailable;
}

void LinuxShellBridge::checkForUpdate(
    std::function<void(Result<std::optional<platform::UpdateOffer>>)> done)
{
    if (!m_updater) {
        // The failure is delivered from the event loop, so `done` does not run before this call
        // has returned. With the bridge as context, the answer is dropped if the bridge is
        // destroyed first.
        QTimer::singleShot(0, this, [this, done = std::move(done)] {
            done(fail(m_updaterUnavailable.isEmpty() ? QStringLiteral("Updates are not set up in this build.")
                                                     : m_updaterUnavailable));
        });
        return;
    }
    // The answer may come after the bridge is gone: `done` still gets it, and only the remembering
    // is skipped.
    m_updater->check([self = QPointer<LinuxShellBridge>(this), done = std::move(done)](
                         Result<std::optional<updates::ReleaseManifest>> result) {
        if (!result)
            return done(fail(result.error()));
        // An empty result is stored too, so a check that finds nothing withdraws the earlier
        // offer. A failed check has returned above and leaves that offer in place.
        if (self)
            self->m_offered = *result;
        if (!*result)
            return done(std::optional<platform::UpdateOffer>());
        const updates::ReleaseManifest &m = **result;
        done(std::optional<platform::UpdateOffer>(platform::UpdateOffer{m.version, m.notes, m.date}));
    });
}

// Turns the client's callbacks into UpdateEvents for the caller. The version must match the latest
// offer: after a check that found 1.5, an offer of 1.4 still held by the caller is refused.
void LinuxShellBridge::downloadAndInstall(const platform::UpdateOffer &offer,
                                          std::function<void(const platform::UpdateEvent &)> onEvent,
                                          std::function<void(Status)> done)
{
    // Only what the last check offered can be installed: the offer carries no address.
    if (!m_updater || !m_offered || m_offered->version != offer.version) {
        QTimer::singleShot(0, this, [done = std::move(done)] {
            done(fail(QStringLiteral("No update is available.")));
        });
        return;
    }
    m_updater->install(
        *m_offered,
        [onEvent](std::optional<qint64> length) {
            platform::UpdateEvent e;
            e.kind = platform::UpdateEvent::Kind::Started;
            e.contentLength = length;
            onEvent(e);
        },
        [onEvent](qint64 chunk) {
            platform::UpdateEvent e;
            e.kind = platform::UpdateEvent::Kind::Progress;
            e.chunkLength = chunk;
            onEvent(e);
        },
        [onEvent, done = std::move(done)](Status s) {
            // Finished is sent on success only, and before `done`; a failure shows in the status
            // alone.
            if (s) {
                platform::UpdateEvent e;
                e.kind = platform::UpdateEvent::Kind::Finished;
                onEvent(e);
            }
            done(std::move(s));
        });
}

void LinuxShellBridge::restart()
{
    if (m_restart)
        m_restart();
}

void LinuxShellBridge::restartProcess()
{
    // The first argument is the program's own name, which startDetached takes separately.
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
    // May be called twice, or after the bridge is gone: it then finds nothing to remove.
    return [self = QPointer<LinuxShellBridge>(this), event, id] {
        if (!self)
            return;
        const auto it = self->m_listeners.find(event);
        if (it == self->m_listeners.end())
            return;
        std::erase_if(it->second, [id](const Listener &l) { return l.id == id; });
        // emitEvent relies on nothing here but the lookup; dropping the empty list keeps the map
        // to events that have listeners.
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

// The shell:: prefix picks the free function; without it the method would call itself.
void LinuxShellBridge::openExternal(const QString &address) { shell::openExternal(address); }

void LinuxShellBridge::startDragging()
{
    // The window system takes over the drag from here; its refusal is not reported.
    if (m_window)
        m_window->startSystemMove();
}

void LinuxShellBridge::toggleMaximise()
{
    if (m_window)
        toggleMaximised(*m_window);
}

} // namespace ph::shell
