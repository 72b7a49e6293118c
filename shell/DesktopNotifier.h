#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Notifications count as granted when the
// service answers; without a service (no bus, nothing registered) they are denied.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace ph::shell {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                             QObject *parent = nullptr);

    // Asks the service for its identity; done(true) when it answers. Always asynchronous.
    void checkPermission(std::function<void(bool)> done);
    // Shows title and body. The body is escaped when the service reads markup in bodies, so
    // text from servers always shows as the text it is.
    void notify(const QString &title, const QString &body);

Q_SIGNALS:
    // The service's id for a notification it accepted (for tests and logs).
    void delivered(uint id);
    void failed(const QString &error);

private:
    void withCapabilities(std::function<void(const QStringList &)> next);
    void send(const QString &title, const QString &body, bool bodyIsMarkup);

    QDBusConnection m_bus;
    std::optional<QStringList> m_capabilities;
    bool m_askingCapabilities = false;
    std::vector<std::function<void(const QStringList &)>> m_waiting;
};

} // namespace ph::shell
