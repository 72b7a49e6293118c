#pragma once
// New alert events from the agents, announced as desktop notifications: each event at most once
// per device, even across restarts, grouped per server over 3 s.
//
// It follows the agents' own event journal, not the insights. What was handled is kept in the
// device store, by server, as the highest event id seen; the first `events` message after each
// `ready` only announces events of the last hour, so a console that was closed for a day does
// not replay the day. Events seen while notifications are off, while the server's alerts are
// paused, or of severity info are marked handled and never announced.
//
// Runs only with a shell bridge (shell mode); without one every call does nothing.

#include "fleet/DeviceStore.h"
#include "fleet/LiveServer.h"
#include "protocol/Result.h"
#include "protocol/Timers.h"

#include <QHash>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ph::protocol {
struct AgentMessage;
}
namespace ph::platform {
class ShellBridge;
}

namespace ph::insights {

Q_DECLARE_LOGGING_CATEGORY(lcInsights)

inline const QString kNotificationsKey = QStringLiteral("pulseharbor.notifications.v1");
inline const QString kNotifiedKey = QStringLiteral("pulseharbor.notified.v1");
inline const QString kNotificationsAskedKey = QStringLiteral("pulseharbor.notifications.asked.v1");

inline constexpr int64_t kNotificationBatchMs = 3'000;
inline constexpr int64_t kFirstMessageWindowMs = 3'600'000;
inline constexpr std::size_t kMaxSeparateNotifications = 3;

class DesktopNotifications {
public:
    struct Options {
        platform::ShellBridge *bridge = nullptr; // null: page mode, nothing is ever announced
        fleet::DeviceStore *store = nullptr;     // required
        Timers *timers = nullptr;                // the process-wide QtTimers when null
    };

    explicit DesktopNotifications(Options options);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications &) = delete;
    DesktopNotifications &operator=(const DesktopNotifications &) = delete;

    // Every message from an agent, after the live-state rule applied it, with the server's new
    // value (the fleet's message hook).
    void onAgentMessage(const fleet::LiveServer &live, const protocol::AgentMessage &message);

    // The user's switch; anything stored but "off" means on. Turning it on asks for nothing.
    bool notificationsEnabled() const;
    Status setNotificationsEnabled(bool on);

    // Servers with a batch waiting for its 3 s to pass (tests).
    std::size_t pendingBatches() const { return std::size_t(m_batches.size()); }

private:
    struct Watch {
        int64_t last = 0;
        bool primed = false;
    };
    struct Pending {
        QString title;
        QString body; // empty: no body
    };
    struct Batch {
        QString serverName;
        std::vector<protocol::HostEvent> events;
        Timers::Id timer = 0;
    };

    void onEvents(const fleet::LiveServer &live, const std::vector<protocol::HostEvent> &events);
    void flush(const QString &serverId);
    void send(std::vector<Pending> notifications);
    void settlePermission(std::function<void(bool)> done);
    void permissionSettled(bool granted);

    // The handled ids as stored, read once; null while they cannot be read.
    const QJsonObject *notified() const;
    std::optional<int64_t> storedId(const QString &serverId) const;
    // Writes only a changed id.
    void storeId(const QString &serverId, int64_t id);
    bool wasAsked() const;
    int64_t now() const { return m_clock(); }

    Options m_options;
    Timers *m_timers;
    Clock m_clock;
    QHash<QString, Watch> m_watches;
    QHash<QString, Batch> m_batches;
    mutable std::optional<QJsonObject> m_notified; // the stored handled ids, once read
    // The permission check in flight, shared by every send that starts while it runs.
    bool m_checking = false;
    std::vector<std::function<void(bool)>> m_waiting;
    // Bridge answers may arrive after this object is gone; they hold a weak reference to this.
    std::shared_ptr<DesktopNotifications *> m_self;
};

} // namespace ph::insights
