#pragma once
// The console's one owner of the saved server list, one AgentConnection per server and the live
// state of every server. Views read the fleet from here and every request to an agent goes out
// through it. It also runs the fleet-wide timers: parking relay links while the console is
// hidden, reconnecting when the network returns, and the one-minute poll.
//
// The fleet and everything it hands out live on its thread. Its links may run on a thread of
// their own (Options::linksThread): the fleet then talks to them only by queued calls, and what
// they report reaches it in batches (LinkThread).
//
// Publishing is coalesced: however many messages one pass of the event loop applies, listeners
// are called once, after it. all() is always current, and hands out the same list object until
// something changes.

#include "fleet/AgentConnection.h"
#include "fleet/DeviceStore.h"
#include "fleet/LinkThread.h"
#include "fleet/LiveServer.h"
#include "fleet/SavedServers.h"
#include "protocol/AgentMessage.h"
#include "protocol/Clock.h"
#include "protocol/RequestBuilders.h"
#include "protocol/RequestIds.h"
#include "protocol/Result.h"
#include "protocol/Timers.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ph::protocol {
class MessageDecoder;
}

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

// When each server was last heard from, kept beside the saved list (whose stored form stays as it
// is) so that a server that is down when the console starts still reads as offline since then.
// A JSON object from server id to ms time; written when a link leaves `online`, on the minute
// poll when something changed, and when the fleet ends.
inline const QString kLastSeenKey = QStringLiteral("pulseharbor.lastseen.v1");
inline constexpr qsizetype kMaxLastSeenBytes = 4 << 20;

// Fields a rename or regroup may change; the rest of a saved record is fixed at pairing.
struct ServerChanges {
    std::optional<QString> name;
    std::optional<QString> group;
};

// What became of a request handed to the fleet.
struct SentRequest {
    // The request's id (empty for a message without one). Its outcome appears in the server's
    // replies under this id: the agent's done or error, or at once the reason it was not sent.
    std::string id;
    // Why it was not sent; empty when it went to the link.
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// The id prefix of each request kind (see protocol::idprefix); request<T>() needs one.
template <class T> inline constexpr char kRequestPrefix = '\0';
template <> inline constexpr char kRequestPrefix<protocol::LogsQueryRequest> = protocol::idprefix::LogsQuery;
template <> inline constexpr char kRequestPrefix<protocol::AppLogGetRequest> = protocol::idprefix::AppLog;
template <> inline constexpr char kRequestPrefix<protocol::ContainerLogsGetRequest> = protocol::idprefix::ContainerLogs;
template <> inline constexpr char kRequestPrefix<protocol::DuGetRequest> = protocol::idprefix::DiskUsage;
template <> inline constexpr char kRequestPrefix<protocol::DockerModeSetRequest> = protocol::idprefix::DockerMode;
template <> inline constexpr char kRequestPrefix<protocol::ContainerActionRequest> =
    protocol::idprefix::ContainerAction;
template <> inline constexpr char kRequestPrefix<protocol::ServiceActionRequest> = protocol::idprefix::ServiceAction;
template <> inline constexpr char kRequestPrefix<protocol::FileLogSaveRequest> = protocol::idprefix::FileLogSave;
template <> inline constexpr char kRequestPrefix<protocol::FileLogRemoveRequest> = protocol::idprefix::FileLogRemove;
template <> inline constexpr char kRequestPrefix<protocol::FileLogTestRequest> = protocol::idprefix::FileLogTest;
template <> inline constexpr char kRequestPrefix<protocol::AgentUpdateCheckRequest> = protocol::idprefix::UpdateCheck;
template <> inline constexpr char kRequestPrefix<protocol::AgentUpdateStartRequest> = protocol::idprefix::UpdateStart;
template <> inline constexpr char kRequestPrefix<protocol::AlertsThresholdsSetRequest> = protocol::idprefix::Thresholds;
template <> inline constexpr char kRequestPrefix<protocol::AlertsPauseRequest> = protocol::idprefix::Pause;
template <> inline constexpr char kRequestPrefix<protocol::PeersSetRequest> = protocol::idprefix::Peers;
template <> inline constexpr char kRequestPrefix<protocol::UptimeGetRequest> = protocol::idprefix::Uptime;
template <> inline constexpr char kRequestPrefix<protocol::PairInviteRequest> = protocol::idprefix::Invite;
template <> inline constexpr char kRequestPrefix<protocol::DeviceRevokeRequest> = protocol::idprefix::Revoke;

// The outcome recorded for a request that breaks its own limits.
inline const QString kRequestOutOfLimitsText =
    QStringLiteral("Not sent: the request is outside the limits the agent accepts.");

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
        // Called with the server's id as each frame arrives on its link, before it is decoded
        // (benchmarks).
        std::function<void(const QString &)> frameTap;
        // Called with the server id and the JSON text of every message a link writes (tests).
        std::function<void(const QString &, const std::string &)> outgoingTap;
        // Run the links on a thread of their own (LinkThread): a fleet of thousands then costs
        // what arrives, not what is open. Both taps are then called on that thread. Needs real
        // timers: the links get their own there, on the same clock. The console runs it.
        bool linksThread = false;
    };

    Fleet(DeviceStore &store, Options options, QObject *parent = nullptr);
    ~Fleet() override;

    // ---- reading and watching ------------------------------------------------------------------
    // Watch changed() for the list and messageReceived() for each message; both are signals.

    // Every server, ordered by group then name (device collation). The same object until the
    // next change.
    FleetList all();
    std::optional<LiveServer> get(const QString &id) const;
    size_t size() const { return m_sorted.size(); }

    // Why the saved server list could not be read at start (the fleet then reads as empty and
    // every change to the list fails with this reason); empty when it was read.
    QString storeError() const { return m_storeError; }

    // ---- servers ------------------------------------------------------------------------------

    // Opens the identity, connects every server and installs the watchers. False (and nothing
    // started) when the identity cannot be opened; identityError() says why, and every server's
    // detail carries that reason.
    bool connectAll();
    QString identityError() const { return m_identityError; }
    bool isConnected() const { return m_watchersInstalled; }

    // Stores a newly paired server (replacing one with the same id, which moves to the end of the
    // stored list), gives it a fresh live value and connects it. Fails when the list cannot be
    // read or written; then nothing changes. Also fails, with the server kept, when this device's
    // identity cannot be opened: the link cannot start, and every server's detail says why.
    Status add(const SavedServer &server);
    // Renames or regroups. Unknown ids do nothing. The stored list is written first; when that
    // fails, or the stored list no longer holds the server, the live fleet is left as it was and
    // the reason returned. The running link keeps its record.
    Status update(const QString &id, const ServerChanges &changes);
    // Forgets a server entirely: the stored list first, then the link and the live value. When the
    // list cannot be written the server stays, and the reason is returned.
    Status remove(const QString &id);

    // ---- requests -----------------------------------------------------------------------------
    //
    // Every request goes out through send(): it checks the message against the limits its own
    // schema sets, hands it to the server's link and returns its id. A message that breaks a limit
    // is not sent; its id then gets the reason as its outcome in the server's replies at once, so
    // a view waiting on it shows an error instead of waiting for ever. A link that is not ready
    // drops the message (the id is still returned; views count a request as pending only while
    // the server is online).
    //
    //   fleet.request<protocol::ContainerActionRequest>(id, container, action)
    //       builds the message with a fresh id of its kind followed by the given fields;
    //   fleet.send(id, message)
    //       sends a message built elsewhere (its id, if it has one, is used as is).

    template <class T> SentRequest send(const QString &id, const T &message)
    {
        std::string rid;
        if constexpr (requires { message.id; })
            rid = message.id;
        return dispatch(id, std::move(rid), T::kType, protocol::encodeRequest(message));
    }
    template <class T, class... Fields> SentRequest request(const QString &id, Fields &&...fields)
    {
        static_assert(kRequestPrefix<T> != '\0', "this message kind has no request id prefix");
        return send(id, T{m_ids.next(kRequestPrefix<T>), std::forward<Fields>(fields)...});
    }
    // A new request id of the given kind, for callers that build their own message for send().
    std::string newRequestId(char prefix) { return m_ids.next(prefix); }

    // Requests with a freshness window: sent only when the cached answer for that range is
    // missing or older than the window, or when `force` is set.
    void history(const QString &id, const std::string &range, bool force = false);
    void logStats(const QString &id, const std::string &range, bool force = false);
    void uptime(const QString &id, const std::string &range, bool force = false);
    // Outcome of the latest uptime request for that range: nothing while unanswered, an empty
    // text for success, or the agent's error message.
    std::optional<QString> uptimeError(const QString &id, const std::string &range) const;

    // Named requests whose message takes more than its fields (filters, defaults).
    SentRequest queryLogs(const QString &id, const std::string &range, const protocol::LogFilter &filter,
                          int64_t limit = protocol::kDefaultLineLimit);
    SentRequest readAppLog(const QString &id, const std::string &path, const std::string &q,
                           int64_t limit = protocol::kDefaultLineLimit);
    SentRequest readContainerLogs(const QString &id, const std::string &name, const std::string &q,
                                  int64_t limit = protocol::kDefaultLineLimit);
    // Thin names for the rest, one line each over request<T>().
    SentRequest diskUsage(const QString &id, const std::string &path)
    {
        return request<protocol::DuGetRequest>(id, path);
    }
    SentRequest setDockerMode(const QString &id, const std::string &mode)
    {
        return request<protocol::DockerModeSetRequest>(id, mode);
    }
    SentRequest containerAction(const QString &id, const std::string &container, const std::string &action)
    {
        return request<protocol::ContainerActionRequest>(id, container, action);
    }
    SentRequest serviceAction(const QString &id, const std::string &unit, const std::string &action)
    {
        return request<protocol::ServiceActionRequest>(id, unit, action);
    }
    SentRequest saveFileLog(const QString &id, const protocol::FileLogSourceSpec &source,
                            std::optional<std::string> sourceId)
    {
        return request<protocol::FileLogSaveRequest>(id, std::move(sourceId), source);
    }
    SentRequest removeFileLog(const QString &id, const std::string &sourceId)
    {
        return request<protocol::FileLogRemoveRequest>(id, sourceId);
    }
    SentRequest testFileLog(const QString &id, const protocol::FileLogSourceSpec &source)
    {
        return request<protocol::FileLogTestRequest>(id, source);
    }
    SentRequest setAlertThresholds(const QString &id, const protocol::AlertThresholds &thresholds)
    {
        return request<protocol::AlertsThresholdsSetRequest>(id, thresholds);
    }
    SentRequest pauseAlerts(const QString &id, int64_t until)
    {
        return request<protocol::AlertsPauseRequest>(id, until);
    }
    SentRequest startAgentUpdate(const QString &id) { return request<protocol::AgentUpdateStartRequest>(id); }
    SentRequest checkAgentUpdate(const QString &id) { return request<protocol::AgentUpdateCheckRequest>(id); }
    SentRequest invite(const QString &id, const std::string &role)
    {
        return request<protocol::PairInviteRequest>(id, role);
    }
    SentRequest revokeDevice(const QString &id, const std::string &key)
    {
        return request<protocol::DeviceRevokeRequest>(id, key);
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
    // After every published change (once per event-loop pass at most); all() is current.
    void changed();
    // Each agent message from a server's current link, as received, with the server's value just
    // before the fleet applies it (and before the coalesced changed()). Desktop notifications
    // listen here. Both are the fleet's own, lent for the call: a listener must not add or remove
    // servers from inside it (queue such a change instead).
    void messageReceived(const ph::fleet::LiveServer &live, const ph::protocol::AgentMessage &message);

private:
    struct SortKeys {
        QCollatorSortKey group;
        QCollatorSortKey name;
        uint64_t seq; // insertion order breaks ties, as in a map that keeps it
    };

    void connectServer(const SavedServer &server);
    // Runs `work` with the link where the link lives: at once, or queued to the links thread
    // (dropped if the link is gone by then).
    void onLink(AgentConnection *conn, std::function<void(AgentConnection &)> work);
    // Takes the server's link (if it has one) out of the fleet: its serial is forgotten, so its
    // late reports are dropped, and it is stopped and deleted once its own events are over.
    void retireLink(const QString &id);
    void onLinkState(AgentConnection *conn, const QString &id, ConnectionState state,
                     std::optional<QString> detail);
    void onLinkMessage(AgentConnection *conn, const QString &id, protocol::AgentMessage &&message);
    // A frame a link on the links thread passed on after `ready`, parsed here.
    void onLinkFrame(uint64_t link, const void *socket, std::string_view json);
    // A message from the current link of `id` (the caller has checked that it is).
    void applyLinkMessage(const QString &id, protocol::AgentMessage &&message);
    void askAfterReady(const QString &id, const LiveServer &live);
    // Replaces the live value of `id` (when known) and schedules a publish.
    template <class F> void patch(const QString &id, F &&change);
    // The same for a value of m_sorted already found.
    template <class F> void patch(LiveServer &live, F &&change);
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
    void loadLastSeen();
    void saveLastSeen();
    LiveServer *find(const QString &id);
    const LiveServer *find(const QString &id) const;
    SentRequest dispatch(const QString &id, std::string requestId, std::string_view type,
                         const std::optional<std::string> &json);
    // Every server's detail says the link cannot start, and why.
    void reportIdentityProblem();
    bool openIdentity();

    DeviceStore &m_store;
    Options m_options;
    Timers *m_timers;
    Clock m_clock;
    SavedServers m_saved;
    protocol::RequestIds m_ids;
    // Behind a pointer so that the JSON parser stays out of this header.
    std::unique_ptr<protocol::MessageDecoder> m_decoder;
    QCollator m_collator;

    std::shared_ptr<const security::DeviceIdentity> m_identity;
    QString m_identityError;
    QString m_storeError;

    // The live values in list order, and each id's position in it.
    std::vector<LiveServer> m_sorted;
    std::vector<SortKeys> m_keys; // parallel to m_sorted
    QHash<QString, size_t> m_pos;
    uint64_t m_seq = 0;
    bool m_lending = false; // a server's value is lent to messageReceived() listeners
    FleetList m_list;
    bool m_listStale = true;

    std::unordered_map<QString, std::unique_ptr<AgentConnection>> m_conns;
    // With a links thread: each server's current link, by serial, so that what an older link
    // reported before it stopped is told from what the current one says.
    std::unique_ptr<LinkThread> m_links;
    struct CurrentLink {
        QString id;
        AgentConnection *conn = nullptr; // owned by m_conns, as long as the serial is current
    };
    QHash<QString, uint64_t> m_linkSerial;
    QHash<uint64_t, CurrentLink> m_linkIds;
    uint64_t m_nextLinkSerial = 0;
    QHash<QString, std::string> m_sentPeers;
    QHash<QString, std::string> m_uptimeAsked; // "{id}:{range}" → request id
    QHash<QString, int64_t> m_lastSeenSaved;   // as last written
    bool m_publishQueued = false;
    QTimer m_publishFallback;
    bool m_peersDirty = true;

    bool m_watchersInstalled = false;
    bool m_hidden = false;
    Timers::Id m_parkTimer = 0;
    Timers::Id m_pollTimer = 0;
};

} // namespace ph::fleet
