/*
 * Sends D-Bus calls to the desktop's notification service without blocking and reports the outcome
 * through callbacks or signals. notify() first needs the service's capability list, which
 * withCapabilities() caches after the first successful reply, because it decides whether send()
 * escapes the body. Each reply is handled by a watcher that is a child of the notifier, so
 * destroying the notifier drops pending replies along with their callbacks.
 */
#include "shell/DesktopNotifier.h"

#include "shell/ShellConfig.h"
#include "shell/ShellLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

#include <utility>

namespace ph::shell {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}
} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
}

void DesktopNotifier::checkPermission(std::function<void(bool)> done)
{
    if (!m_bus.isConnected()) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(false); });
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(call(QStringLiteral("GetServerInformation")), kCallTimeoutMs), this);
    // An error reply and 5 s without an answer both report false.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                done(!w->isError());
            });
}

// Runs next at once when the list is cached, otherwise when the reply arrives. Requests made in
// the meantime queue in m_waiting behind a single GetCapabilities call.
void DesktopNotifier::withCapabilities(std::function<void(const QStringList &)> next)
{
    if (m_capabilities) {
        next(*m_capabilities);
        return;
    }
    m_waiting.push_back(std::move(next));
    if (m_askingCapabilities)
        return;
    m_askingCapabilities = true;
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(call(QStringLiteral("GetCapabilities")), kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        m_askingCapabilities = false;
        // A service that does not say what it reads gets plain text, and is asked again later.
        QStringList caps;
        if (!reply.isError()) {
            caps = reply.value();
            m_capabilities = caps;
        }
        // The queue is emptied before the callbacks run, so one that calls withCapabilities()
        // again adds to a new queue instead of changing the vector being walked.
        auto waiting = std::exchange(m_waiting, {});
        for (auto &answer : waiting)
            answer(caps);
    });
}

void DesktopNotifier::notify(const QString &title, const QString &body)
{
    if (!m_bus.isConnected()) {
        qCDebug(lcShell) << "notification not shown: no session bus";
        Q_EMIT failed(QStringLiteral("no session bus"));
        return;
    }
    withCapabilities([this, title, body](const QStringList &caps) {
        send(title, body, caps.contains(QStringLiteral("body-markup")));
    });
}

void DesktopNotifier::send(const QString &title, const QString &body, bool bodyIsMarkup)
{
    QDBusMessage msg = call(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kBundleIdentifier);
    // The order and D-Bus types of the arguments must match the signature of Notify, hence the
    // explicit uint and int. Id 0 replaces no earlier notification.
    msg << kProductName    // app_name
        << uint(0)         // replaces_id
        << QString()       // app_icon
        << title           // summary: plain text by definition
        << (bodyIsMarkup ? body.toHtmlEscaped() : body)
        << QStringList()   // actions
        << hints
        << int(-1);        // expire_timeout: the service's default
    // The reply ends in either delivered with the service's id or failed with the error text.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            qCDebug(lcShell) << "notification not shown:" << reply.error().message();
            Q_EMIT failed(reply.error().message());
            return;
        }
        Q_EMIT delivered(reply.value());
    });
}

} // namespace ph::shell
