#pragma once
// The console's one owner of the saved server list, one AgentConnection per server and the live
// state of every server. Views read the fleet from here and every request to an agent goes out
// through it. It also runs the fleet-wide timers: parking relay links while the console is
// hidden, reconnecting when the network returns, and the one-minute poll.
//
// Publishing is coalesced: however many messages one pass of the event loop applies, listeners
// are called once, after it. all() is always current, and hands out the same list object until
// something changes.

#include "fleet/AgentConnection.h"
#include "fleet/DeviceStore.h"
#include "fleet/LiveServer.h"
#include "fleet/SavedServers.h"
#include "fleet/Timers.h"
#include "protocol/AgentMessage.h"
#include "protocol/Clock.h"
#include "protocol/RequestBuilders.h"
#include "protocol/RequestIds.h"
#include "protocol/Result.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ph::security {
class DeviceIdentity;
}

namespace ph::fleet {

Q_DECLARE_LOGGING_CATEGORY(lcFleet)

using FleetList = std::shared_ptr<const std::vector<LiveServer>>;
using IdentityResult = Result<std::shared_ptr<const security::DeviceIdentity>>;

inline constexpr int64_t kHistoryWindowMs = 60'000;
inline constexpr int64_t kLogStatsWindowMs = 60'000;
inline constexpr int64_t kUptimeWindowMs = 300'000;
inline constexpr int64_t kParkAfterHiddenMs = 60'000;
inline constexpr int64_t kPollIntervalMs = 60'000;

// Fields a rename or regroup may change; the rest of a saved record is fixed at pairing.
struct ServerChanges {
    std::optional<QString> name;
    std::optional<QString> group;
};

class Fleet final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Timers and clock; the process-wide QtTimers when null.
        Timers *timers = nullptr;
        RandomSource random = systemRandom();
        // Opens this device's identity; called by connectAll() and add(). Required for links.
        std::function<IdentityResult()> identity;
        // Names and groups are ordered with this locale's collation.
        QLocale locale = QLocale();
        // The device's offset from UTC in minutes, east positive; the system's when empty.
        std::function<int()> utcOffsetMinutes;
        // Listen to the system's network-online notices (QNetworkInformation) once connectAll()
        // runs. Tests drive networkOnline() themselves.
        bool systemNetworkNotices = false;
        // Called as each frame arrives on any link, before it is decoded (benchmarks).
        std::function<void()> frameTap;
        // Called with the server id and the JSON text of every message a link writes (tests).
        std::function<void(const QString &, const std::string &)> outgoingTap;
    };

    Fleet(DeviceStore &store, Options options, QObject *parent = nullptr);
    ~Fleet() override;

    // ---- reading and watching ------------------------------------------------------------------

    // Adds a callback run after every published change; the returned function removes it.
    std::function<void()> subscribe(std::function<void()> callback);
    // Every server, ordered by group then name (device collation). The same object until the
    // next change.
    FleetList all();
    std::optional<LiveServer> get(const QString &id) const;
    size_t size() const { return m_sorted.size(); }

    // Called with each applied message and the server's new value (desktop notifications).
    using MessageHook = std::function<void(const LiveServer &, const protocol::AgentMessage &)>;
    void setMessageHook(MessageHook hook) { m_messageHook = std::move(hook); }

    // ---- servers ------------------------------------------------------------------------------

    // Opens the identity, connects every server and installs the watchers. False (and nothing
    // started) when the identity cannot be opened; identityError() says why.
    bool connectAll();
    QString identityError() const { return m_identityError; }
    bool isConnected() const { return m_watchersInstalled; }

    // Stores a newly paired server (replacing one with the same id, which moves to the end of the
    // stored list), gives it a fresh live value and connects it. Fails when the list cannot be
    // written; then nothing changes.
    Status add(const SavedServer &server);
    // Renames or regroups. Unknown ids do nothing. The running link keeps its record.
    Status update(const QString &id, const ServerChanges &changes);
    // Forgets a server entirely.
    Status remove(const QString &id);

    // ---- requests with a freshness window ---------------------------------------------------

    void history(const QString &id, const std::string &range, bool force = false);
    void logStats(const QString &id, const std::string &range, bool force = false);
    void uptime(const QString &id, const std::string &range, bool force = false);
    // Outcome of the latest uptime request for that range: nothing while unanswered, an empty
    // text for success, or the agent's error message.
    std::optional<QString> uptimeError(const QString &id, const std::string &range) const;

    // ---- requests that return their id ------------------------------------------------------

    std::string queryLogs(const QString &id, const std::string &range, const protocol::LogFilter &filter,
                          int64_t limit = protocol::kDefaultLineLimit);
    std::string readAppLog(const QString &id, const std::string &path, const std::string &q,
                           int64_t limit = protocol::kDefaultLineLimit);
    std::string readContainerLogs(const QString &id, const std::string &name, const std::string &q,
                                  int64_t limit = protocol::kDefaultLineLimit);
    std::string diskUsage(const QString &id, const std::string &path);
    std::string setDockerMode(const QString &id, const std::string &mode);
    std::string containerAction(const QString &id, const std::string &container, const std::string &action);
    std::string saveFileLog(const QString &id, const protocol::FileLogSourceSpec &source,
                            std::optional<std::string> sourceId);
    std::string removeFileLog(const QString &id, const std::string &sourceId);
    std::string testFileLog(const QString &id, const protocol::FileLogSourceSpec &source);
    std::string setAlertThresholds(const QString &id, const protocol::AlertThresholds &thresholds);
    std::string pauseAlerts(const QString &id, int64_t until);
    std::string startAgentUpdate(const QString &id);
    void checkAgentUpdate(const QString &id);
    // A new request id of the given kind, for callers that build their own message for send().
    std::string newRequestId(char prefix) { return m_ids.next(prefix); }

    // Passes any message to the server's link unchanged (pair.invite, device.revoke,
    // service.action). Dropped when the id has no link or the link is not ready.
    template <class T> void send(const QString &id, const T &message)
    {
        if (AgentConnection *c = connection(id))
            c->send(message);
    }
    // Switches the live journal tail; switching it off also empties the server's tail.
    void follow(const QString &id, bool on);

    AgentConnection *connection(const QString &id) const;

public Q_SLOTS:
    // The device's network came back: every link waiting for a retry reopens at once.
    void networkOnline();
    // The console became visible or hidden. Relay links park after 60 s hidden.
    void setVisible(bool visible);

Q_SIGNALS:
    // After every published change (once per event-loop pass at most).
    void changed();

private:
    struct SortKeys {
        QCollatorSortKey group;
        QCollatorSortKey name;
        uint64_t seq; // insertion order breaks ties, as in a map that keeps it
    };

    void connectServer(const SavedServer &server);
    void onLinkState(AgentConnection *conn, const QString &id, ConnectionState state,
                     std::optional<QString> detail);
    void onLinkMessage(AgentConnection *conn, const QString &id, protocol::AgentMessage &&message);
    void askAfterReady(const QString &id, const LiveServer &live);
    // Replaces the live value of `id` (when known) and schedules a publish.
    template <class F> void patch(const QString &id, F &&change);
    void putLive(LiveServer live);
    void eraseLive(const QString &id);
    void reindex(size_t from);
    bool sortsBefore(size_t a, size_t b) const;
    void placeSorted(size_t index);
    void schedulePublish();
    void publishNow();
    void syncPeers();
    void poll();
    void armPoll();
    int64_t now() const { return m_clock(); }
    LiveServer *find(const QString &id);
    const LiveServer *find(const QString &id) const;
    void sendRequestText(const QString &id, const std::optional<std::string> &json);

    DeviceStore &m_store;
    Options m_options;
    Timers *m_timers;
    Clock m_clock;
    SavedServers m_saved;
    protocol::RequestIds m_ids;
    protocol::MessageDecoder m_decoder;
    QCollator m_collator;

    std::shared_ptr<const security::DeviceIdentity> m_identity;
    QString m_identityError;

    // The live values in list order, and each id's position in it.
    std::vector<LiveServer> m_sorted;
    std::vector<SortKeys> m_keys; // parallel to m_sorted
    QHash<QString, size_t> m_pos;
    uint64_t m_seq = 0;
    FleetList m_list;
    bool m_listStale = true;

    std::map<QString, std::unique_ptr<AgentConnection>> m_conns;
    std::map<uint64_t, std::function<void()>> m_listeners;
    uint64_t m_nextListener = 1;
    QHash<QString, std::string> m_sentPeers;
    QHash<QString, std::string> m_uptimeAsked; // "{id}:{range}" → request id
    bool m_publishQueued = false;
    QTimer m_publishFallback;
    bool m_peersDirty = true;

    MessageHook m_messageHook;
    bool m_watchersInstalled = false;
    bool m_hidden = false;
    Timers::Id m_parkTimer = 0;
    Timers::Id m_pollTimer = 0;
};

} // namespace ph::fleet
