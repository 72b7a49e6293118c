#pragma once
// The Linux shell's side of ShellBridge: version, self-update through the update client, restart, shell events, notifications through the desktop notification service, and
// the window moves used by drag areas.

#include "platform/ShellBridge.h"

#include "updates/Manifest.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <map>
#include <vector>

class QWindow;

namespace ph::updates {
class UpdateClient;
}

namespace ph::shell {

class DesktopNotifier;

class LinuxShellBridge : public QObject, public platform::ShellBridge {
    Q_OBJECT
public:
    explicit LinuxShellBridge(DesktopNotifier *notifier, QObject *parent = nullptr);

    // The main window the drag operations act on; may be set after construction.
    void setWindow(QWindow *window);
    // Runs every listener of the event; listeners may stop listening while it runs.
    void emitEvent(const QString &event);
    // The menu's "Check for Updates…": raises the window, then sends check-updates.
    void checkForUpdatesFromMenu();
    // What restart does. The shell sets one that saves the window and frees the single-instance
    // lock before starting the new copy; the default starts a copy and quits.
    void setRestartHandler(std::function<void()> handler);
    // The update client behind checkForUpdate and downloadAndInstall; without one (a release host
    // setting that can't be used) both fail with `unavailable`.
    void setUpdater(updates::UpdateClient *client, const QString &unavailable = {});

    QString version() const override;
    void checkForUpdate(std::function<void(Result<std::optional<platform::UpdateOffer>>)> done)
        override;
    void downloadAndInstall(const platform::UpdateOffer &offer,
                            std::function<void(const platform::UpdateEvent &)> onEvent,
                            std::function<void(Status)> done) override;
    void restart() override;
    StopListening listen(const QString &event, std::function<void()> handler) override;
    void isNotificationPermissionGranted(std::function<void(bool)> done) override;
    void requestNotificationPermission(std::function<void(QString)> done) override;
    void notify(const QString &title, const QString &body) override;
    void openExternal(const QString &address) override;
    void startDragging() override;
    void toggleMaximise() override;

    // Starts this program again with the arguments it was started with, then quits.
    static void restartProcess();

private:
    struct Listener {
        quint64 id;
        std::function<void()> handler;
    };
    DesktopNotifier *m_notifier;
    QPointer<QWindow> m_window;
    std::map<QString, std::vector<Listener>> m_listeners;
    quint64 m_nextListener = 1;
    std::function<void()> m_restart;
    QPointer<updates::UpdateClient> m_updater;
    QString m_updaterUnavailable;
    std::optional<updates::ReleaseManifest> m_offered; // the release the last check offered
};

} // namespace ph::shell
