#include "fleet/Fleet.h"

#include "fleet/PeerPlan.h"
#include "protocol/JsonWriter.h"
#include "protocol/Requests.h"
#include "security/DeviceIdentity.h"

#include <QAbstractEventDispatcher>
#include <QDateTime>
#include <QNetworkInformation>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace ph::fleet {

Q_LOGGING_CATEGORY(lcFleet, "pulseharbor.fleet")

namespace {

const std::string kRange1h = "1h";
const std::string kRange7d = "7d";
const std::string kRange30d = "30d";

bool hasLogCapability(const LiveServer &live)
{
    return hasCapability(live, "logs") || hasCapability(live, "filelogs");
}

int systemUtcOffsetMinutes()
{
    return QDateTime::currentDateTime().offsetFromUtc() / 60;
}

std::string peersJson(const std::vector<protocol::PeerTarget> &peers)
{
    protocol::JsonWriter w;
    w.beginArray();
    for (const auto &p : peers)
        protocol::encodeRecord(w, p);
    w.endArray();
    return w.take();
}

QString uptimeKey(const QString &id, const std::string &range)
{
    return id + QLatin1Char(':') + QString::fromStdString(range);
}

} // namespace

Fleet::Fleet(DeviceStore &store, Options options, QObject *parent)
    : QObject(parent), m_store(store), m_options(std::move(options)),
      m_timers(m_options.timers ? m_options.timers : &QtTimers::instance()),
      m_clock(m_timers->clock()), m_saved(store, m_clock),
      m_ids(m_clock,
            [random = m_options.random] { return uint32_t(std::min(random(), 0.9999999999) * 4294967296.0); }),
      m_collator(m_options.locale)
{
    m_publishFallback.setSingleShot(true);
    m_publishFallback.setInterval(0);
    connect(&m_publishFallback, &QTimer::timeout, this, &Fleet::publishNow);
    if (auto *dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &Fleet::publishNow);
    if (!m_options.utcOffsetMinutes)
        m_options.utcOffsetMinutes = systemUtcOffsetMinutes;
    if (m_saved.isDamaged())
        qCWarning(lcFleet) << "pulseharbor: the saved server list is damaged; it reads as empty and is "
                              "kept aside before the next change";
    for (const SavedServer &s : m_saved.read())
        putLive(LiveServer::create(s));
    schedulePublish();
}

Fleet::~Fleet()
{
    if (m_parkTimer)
        m_timers->cancel(m_parkTimer);
    if (m_pollTimer)
        m_timers->cancel(m_pollTimer);
    for (auto &entry : m_conns)
        entry.second->stop();
    m_conns.clear();
}

// ---- reading ------------------------------------------------------------------------------------

std::function<void()> Fleet::subscribe(std::function<void()> callback)
{
    const uint64_t key = m_nextListener++;
    m_listeners.emplace(key, std::move(callback));
    QPointer<Fleet> self(this);
    return [self, key] {
        if (self)
            self->m_listeners.erase(key);
    };
}

FleetList Fleet::all()
{
    if (m_listStale || !m_list) {
        m_list = std::make_shared<const std::vector<LiveServer>>(m_sorted);
        m_listStale = false;
    }
    return m_list;
}

LiveServer *Fleet::find(const QString &id)
{
    const auto it = m_pos.constFind(id);
    return it == m_pos.cend() ? nullptr : &m_sorted[*it];
}

const LiveServer *Fleet::find(const QString &id) const
{
    const auto it = m_pos.constFind(id);
    return it == m_pos.cend() ? nullptr : &m_sorted[*it];
}

std::optional<LiveServer> Fleet::get(const QString &id) const
{
    if (const LiveServer *live = find(id))
        return *live;
    return std::nullopt;
}

AgentConnection *Fleet::connection(const QString &id) const
{
    const auto it = m_conns.find(id);
    return it == m_conns.end() ? nullptr : it->second.get();
}

// ---- the sorted list ------------------------------------------------------------------------------

bool Fleet::sortsBefore(size_t a, size_t b) const
{
    const SortKeys &x = m_keys[a];
    const SortKeys &y = m_keys[b];
    if (const int c = x.group.compare(y.group))
        return c < 0;
    if (const int c = x.name.compare(y.name))
        return c < 0;
    return x.seq < y.seq;
}

void Fleet::reindex(size_t from)
{
    for (size_t i = from; i < m_sorted.size(); ++i)
        m_pos[m_sorted[i].server->id] = i;
}

// Moves the entry at `index` to where its keys belong; the rest of the list is already in order.
void Fleet::placeSorted(size_t index)
{
    size_t i = index;
    while (i > 0 && sortsBefore(i, i - 1)) {
        std::swap(m_sorted[i], m_sorted[i - 1]);
        std::swap(m_keys[i], m_keys[i - 1]);
        --i;
    }
    while (i + 1 < m_sorted.size() && sortsBefore(i + 1, i)) {
        std::swap(m_sorted[i], m_sorted[i + 1]);
        std::swap(m_keys[i], m_keys[i + 1]);
        ++i;
    }
    reindex(std::min(i, index));
    // Entries between the old and the new place moved by one; reindex covers them from the lower
    // end up, which is O(n) but only on adds, renames and removals.
}

void Fleet::putLive(LiveServer live)
{
    const QString id = live.server->id;
    SortKeys keys{m_collator.sortKey(live.server->group), m_collator.sortKey(live.server->name), 0};
    if (const auto it = m_pos.constFind(id); it != m_pos.cend()) {
        // A map keeps the place of a key that is set again.
        const size_t at = *it;
        keys.seq = m_keys[at].seq;
        m_sorted[at] = std::move(live);
        m_keys[at] = std::move(keys);
        placeSorted(at);
    } else {
        keys.seq = m_seq++;
        m_sorted.push_back(std::move(live));
        m_keys.push_back(std::move(keys));
        m_pos.insert(id, m_sorted.size() - 1);
        placeSorted(m_sorted.size() - 1);
    }
    m_listStale = true;
    m_peersDirty = true;
}

void Fleet::eraseLive(const QString &id)
{
    const auto it = m_pos.constFind(id);
    if (it == m_pos.cend())
        return;
    const size_t at = *it;
    m_pos.erase(it);
    m_sorted.erase(m_sorted.begin() + std::ptrdiff_t(at));
    m_keys.erase(m_keys.begin() + std::ptrdiff_t(at));
    reindex(at);
    m_listStale = true;
    m_peersDirty = true;
}

template <class F> void Fleet::patch(const QString &id, F &&change)
{
    LiveServer *live = find(id);
    if (!live)
        return;
    LiveServer next = change(*live);
    if (peerPlanInputsChanged(*live, next) || live->state != next.state)
        m_peersDirty = true;
    const bool renamed = next.server != live->server &&
                         (next.server->name != live->server->name || next.server->group != live->server->group);
    *live = std::move(next);
    if (renamed) {
        const size_t at = m_pos.value(id);
        m_keys[at].group = m_collator.sortKey(live->server->group);
        m_keys[at].name = m_collator.sortKey(live->server->name);
        placeSorted(at);
    }
    m_listStale = true;
    schedulePublish();
}

// ---- publishing -------------------------------------------------------------------------------

void Fleet::schedulePublish()
{
    if (m_publishQueued)
        return;
    m_publishQueued = true;
    // The publish normally runs when the event loop is about to wait again, so however many
    // frames one pass handles, listeners run once, and no extra wake-up (and no extra poll over
    // every socket) is spent on it. The zero timer covers loops that never wait.
    m_publishFallback.start();
}

void Fleet::publishNow()
{
    if (!m_publishQueued)
        return;
    m_publishQueued = false;
    m_publishFallback.stop();
    // Listeners may subscribe or unsubscribe while being called.
    std::vector<uint64_t> keys;
    keys.reserve(m_listeners.size());
    for (const auto &entry : m_listeners)
        keys.push_back(entry.first);
    for (uint64_t key : keys) {
        const auto it = m_listeners.find(key);
        if (it != m_listeners.end()) {
            auto callback = it->second; // survives its own removal
            callback();
        }
    }
    Q_EMIT changed();
    syncPeers();
}

void Fleet::syncPeers()
{
    if (!m_peersDirty)
        return;
    m_peersDirty = false;
    const auto plan = peerPlan(std::span<const LiveServer>(m_sorted));
    for (const LiveServer &live : m_sorted) {
        if (live.state != ConnectionState::Online || !hasCapability(live, "peers") || !live.latency ||
            (live.access && live.access->viewer))
            continue;
        const auto it = plan.find(live.server->agentKey);
        static const std::vector<protocol::PeerTarget> none;
        const auto &peers = it == plan.end() ? none : it->second;
        std::string text = peersJson(peers);
        auto sent = m_sentPeers.find(live.server->id);
        if (sent != m_sentPeers.end() && *sent == text)
            continue;
        m_sentPeers.insert(live.server->id, text);
        send(live.server->id, protocol::peersSet(m_ids.next(protocol::idprefix::Peers), peers));
    }
}

// ---- lifecycle ----------------------------------------------------------------------------------

bool Fleet::connectAll()
{
    if (m_watchersInstalled)
        return true;
    if (!m_identity) {
        IdentityResult opened = m_options.identity ? m_options.identity()
                                                   : IdentityResult(fail(QStringLiteral("No identity store")));
        if (!opened.ok()) {
            m_identityError = opened.error();
            qCWarning(lcFleet) << "pulseharbor: can't open this device's identity:" << m_identityError;
            return false;
        }
        m_identity = opened.value();
    }
    // Connect in list order (a copy: connecting reports states, which patch the list).
    std::vector<std::shared_ptr<const SavedServer>> servers;
    servers.reserve(m_sorted.size());
    for (const LiveServer &live : m_sorted)
        servers.push_back(live.server);
    for (const auto &s : servers)
        connectServer(*s);

    m_watchersInstalled = true;
    if (m_options.systemNetworkNotices && QNetworkInformation::loadDefaultBackend()) {
        if (auto *info = QNetworkInformation::instance()) {
            connect(info, &QNetworkInformation::reachabilityChanged, this,
                    [this](QNetworkInformation::Reachability r) {
                        if (r == QNetworkInformation::Reachability::Online)
                            networkOnline();
                    });
        }
    }
    armPoll();
    return true;
}

void Fleet::connectServer(const SavedServer &server)
{
    const QString id = server.id;
    if (auto it = m_conns.find(id); it != m_conns.end()) {
        std::unique_ptr<AgentConnection> old = std::move(it->second);
        m_conns.erase(it);
        old->stop();
        old.release()->deleteLater(); // it may be the caller's own link, mid-event
    }
    AgentConnection::Environment env;
    env.timers = m_timers;
    env.random = m_options.random;
    env.decoder = &m_decoder;
    env.frameTap = m_options.frameTap;
    if (m_options.outgoingTap)
        env.outgoingTap = [tap = m_options.outgoingTap, id](const std::string &json) { tap(id, json); };
    auto conn = std::make_unique<AgentConnection>(server, m_identity, AgentConnection::Callbacks{}, env);
    AgentConnection *raw = conn.get();
    conn->setCallbacks(AgentConnection::Callbacks{
        [this, raw, id](ConnectionState state, std::optional<QString> detail) {
            onLinkState(raw, id, state, std::move(detail));
        },
        [this, raw, id](protocol::AgentMessage &&message) { onLinkMessage(raw, id, std::move(message)); }});
    m_conns.emplace(id, std::move(conn));
    raw->start();
}

void Fleet::onLinkState(AgentConnection *conn, const QString &id, ConnectionState state,
                        std::optional<QString> detail)
{
    if (connection(id) != conn)
        return;
    if (state != ConnectionState::Online)
        m_sentPeers.remove(id);
    patch(id, [&](const LiveServer &live) { return withLinkState(live, state, std::move(detail)); });
    if (state == ConnectionState::Online)
        conn->requestHistory(std::string(protocol::kForecastHistoryId), kRange7d);
}

void Fleet::onLinkMessage(AgentConnection *conn, const QString &id, protocol::AgentMessage &&message)
{
    if (connection(id) != conn || !find(id))
        return;
    const bool isReady = message.as<protocol::ReadyMessage>() != nullptr;
    const int64_t at = now();
    if (m_messageHook) {
        // The hook wants the message as received, so the rule gets a copy.
        patch(id, [&](const LiveServer &live) { return applyMessage(live, message, at); });
        m_messageHook(*find(id), message);
    } else {
        patch(id, [&](const LiveServer &live) { return applyMessage(live, std::move(message), at); });
    }
    if (isReady) {
        if (const LiveServer *live = find(id))
            askAfterReady(id, *live);
    }
}

void Fleet::askAfterReady(const QString &id, const LiveServer &live)
{
    const bool logs = hasLogCapability(live);
    const bool uptimeReport = hasCapability(live, "uptime.report");
    if (logs)
        logStats(id, kRange1h, true);
    history(id, kRange7d, false);
    if (uptimeReport)
        uptime(id, kRange30d, true);
}

Status Fleet::add(const SavedServer &server)
{
    const Status stored = m_saved.add(server);
    if (!stored.ok()) {
        qCWarning(lcFleet) << "pulseharbor: can't save the server list:" << stored.error();
        return stored;
    }
    putLive(LiveServer::create(server));
    m_sentPeers.remove(server.id);
    schedulePublish();
    if (!m_identity) {
        IdentityResult opened = m_options.identity ? m_options.identity()
                                                   : IdentityResult(fail(QStringLiteral("No identity store")));
        if (!opened.ok()) {
            m_identityError = opened.error();
            return Ok{};
        }
        m_identity = opened.value();
    }
    connectServer(server);
    return Ok{};
}

Status Fleet::update(const QString &id, const ServerChanges &changes)
{
    const LiveServer *live = find(id);
    if (!live)
        return Ok{};
    SavedServer record = *live->server;
    if (changes.name)
        record.name = *changes.name;
    if (changes.group)
        record.group = *changes.group;
    const auto written = m_saved.replace(record);
    if (!written.ok()) {
        qCWarning(lcFleet) << "pulseharbor: can't save the server list:" << written.error();
        return fail(written.error());
    }
    patch(id, [&](const LiveServer &l) { return withServer(l, record); });
    return Ok{};
}

Status Fleet::remove(const QString &id)
{
    if (auto it = m_conns.find(id); it != m_conns.end()) {
        std::unique_ptr<AgentConnection> old = std::move(it->second);
        m_conns.erase(it);
        old->stop();
        old.release()->deleteLater();
    }
    m_sentPeers.remove(id);
    for (auto it = m_uptimeAsked.begin(); it != m_uptimeAsked.end();) {
        if (it.key().startsWith(id + QLatin1Char(':')))
            it = m_uptimeAsked.erase(it);
        else
            ++it;
    }
    eraseLive(id);
    const auto written = m_saved.remove(id);
    schedulePublish();
    if (!written.ok()) {
        qCWarning(lcFleet) << "pulseharbor: can't save the server list:" << written.error();
        return fail(written.error());
    }
    return Ok{};
}

// ---- watchers -----------------------------------------------------------------------------------

void Fleet::networkOnline()
{
    if (!m_watchersInstalled)
        return;
    for (auto &entry : m_conns)
        entry.second->reconnect();
}

void Fleet::setVisible(bool visible)
{
    m_hidden = !visible;
    if (!m_watchersInstalled)
        return;
    if (m_parkTimer) {
        m_timers->cancel(m_parkTimer);
        m_parkTimer = 0;
    }
    if (!visible) {
        m_parkTimer = m_timers->start(kParkAfterHiddenMs, [this] {
            m_parkTimer = 0;
            for (auto &entry : m_conns)
                entry.second->park();
        });
    } else {
        for (auto &entry : m_conns)
            entry.second->unpark();
    }
}

void Fleet::armPoll()
{
    m_pollTimer = m_timers->start(kPollIntervalMs, [this] {
        m_pollTimer = 0;
        armPoll();
        poll();
    });
}

void Fleet::poll()
{
    if (m_hidden)
        return;
    std::vector<QString> ids;
    for (const LiveServer &live : m_sorted)
        if (live.state == ConnectionState::Online)
            ids.push_back(live.server->id);
    for (const QString &id : ids) {
        const LiveServer *live = find(id);
        if (!live)
            continue;
        const bool logs = hasLogCapability(*live);
        const bool uptimeReport = hasCapability(*live, "uptime.report");
        if (logs)
            logStats(id, kRange1h, true);
        if (uptimeReport)
            uptime(id, kRange30d, false);
    }
}

// ---- requests -----------------------------------------------------------------------------------

void Fleet::history(const QString &id, const std::string &range, bool force)
{
    AgentConnection *conn = connection(id);
    const LiveServer *live = find(id);
    if (!conn || !live)
        return;
    if (!force) {
        const auto it = live->history->find(range);
        if (it != live->history->end() && it->second && now() - it->second->at < kHistoryWindowMs)
            return;
    }
    conn->send(protocol::HistoryGetRequest{m_ids.forRange(range), range});
}

void Fleet::logStats(const QString &id, const std::string &range, bool force)
{
    AgentConnection *conn = connection(id);
    const LiveServer *live = find(id);
    if (!conn || !live)
        return;
    if (!force) {
        const auto it = live->logStats->find(range);
        if (it != live->logStats->end() && now() - it->second.at < kLogStatsWindowMs)
            return;
    }
    conn->send(protocol::LogsStatsGetRequest{m_ids.forRange(range), range});
}

void Fleet::uptime(const QString &id, const std::string &range, bool force)
{
    AgentConnection *conn = connection(id);
    const LiveServer *live = find(id);
    if (!conn || !live)
        return;
    if (!force && live->uptime) {
        const auto it = live->uptime->find(range);
        if (it != live->uptime->end() && now() - it->second.at < kUptimeWindowMs)
            return;
    }
    protocol::UptimeGetRequest request{m_ids.next(protocol::idprefix::Uptime), range, std::nullopt};
    const int offset = m_options.utcOffsetMinutes();
    if (offset >= -720 && offset <= 840)
        request.tzOffsetMin = offset;
    m_uptimeAsked.insert(uptimeKey(id, range), request.id);
    conn->send(request);
}

std::optional<QString> Fleet::uptimeError(const QString &id, const std::string &range) const
{
    const LiveServer *live = find(id);
    const auto asked = m_uptimeAsked.constFind(uptimeKey(id, range));
    if (!live || asked == m_uptimeAsked.cend())
        return std::nullopt;
    const RequestOutcome *outcome = findReply(*live, *asked);
    if (!outcome)
        return std::nullopt;
    return outcome->error ? QString::fromStdString(*outcome->error) : QString();
}

void Fleet::sendRequestText(const QString &id, const std::optional<std::string> &json)
{
    // A request that breaks its own limits is never sent; its id simply gets no outcome.
    if (!json)
        return;
    if (AgentConnection *c = connection(id))
        c->sendText(*json);
}

std::string Fleet::queryLogs(const QString &id, const std::string &range, const protocol::LogFilter &filter,
                             int64_t limit)
{
    std::string rid = m_ids.next(protocol::idprefix::LogsQuery);
    sendRequestText(id, protocol::encodeRequest(protocol::logsQuery(rid, range, filter, limit)));
    return rid;
}

std::string Fleet::readAppLog(const QString &id, const std::string &path, const std::string &q, int64_t limit)
{
    std::string rid = m_ids.next(protocol::idprefix::AppLog);
    sendRequestText(id, protocol::encodeRequest(protocol::appLogGet(rid, path, q, limit)));
    return rid;
}

std::string Fleet::readContainerLogs(const QString &id, const std::string &name, const std::string &q,
                                     int64_t limit)
{
    std::string rid = m_ids.next(protocol::idprefix::ContainerLogs);
    sendRequestText(id, protocol::encodeRequest(protocol::containerLogsGet(rid, name, q, limit)));
    return rid;
}

std::string Fleet::diskUsage(const QString &id, const std::string &path)
{
    std::string rid = m_ids.next(protocol::idprefix::DiskUsage);
    sendRequestText(id, protocol::encodeRequest(protocol::DuGetRequest{rid, path}));
    return rid;
}

std::string Fleet::setDockerMode(const QString &id, const std::string &mode)
{
    std::string rid = m_ids.next(protocol::idprefix::DockerMode);
    sendRequestText(id, protocol::encodeRequest(protocol::DockerModeSetRequest{rid, mode}));
    return rid;
}

std::string Fleet::containerAction(const QString &id, const std::string &container, const std::string &action)
{
    std::string rid = m_ids.next(protocol::idprefix::ContainerAction);
    sendRequestText(id, protocol::encodeRequest(protocol::ContainerActionRequest{rid, container, action}));
    return rid;
}

std::string Fleet::saveFileLog(const QString &id, const protocol::FileLogSourceSpec &source,
                               std::optional<std::string> sourceId)
{
    std::string rid = m_ids.next(protocol::idprefix::FileLogSave);
    sendRequestText(id, protocol::encodeRequest(protocol::FileLogSaveRequest{rid, std::move(sourceId), source}));
    return rid;
}

std::string Fleet::removeFileLog(const QString &id, const std::string &sourceId)
{
    std::string rid = m_ids.next(protocol::idprefix::FileLogRemove);
    sendRequestText(id, protocol::encodeRequest(protocol::FileLogRemoveRequest{rid, sourceId}));
    return rid;
}

std::string Fleet::testFileLog(const QString &id, const protocol::FileLogSourceSpec &source)
{
    std::string rid = m_ids.next(protocol::idprefix::FileLogTest);
    sendRequestText(id, protocol::encodeRequest(protocol::FileLogTestRequest{rid, source}));
    return rid;
}

std::string Fleet::setAlertThresholds(const QString &id, const protocol::AlertThresholds &thresholds)
{
    std::string rid = m_ids.next(protocol::idprefix::Thresholds);
    sendRequestText(id, protocol::encodeRequest(protocol::AlertsThresholdsSetRequest{rid, thresholds}));
    return rid;
}

std::string Fleet::pauseAlerts(const QString &id, int64_t until)
{
    std::string rid = m_ids.next(protocol::idprefix::Pause);
    sendRequestText(id, protocol::encodeRequest(protocol::AlertsPauseRequest{rid, until}));
    return rid;
}

std::string Fleet::startAgentUpdate(const QString &id)
{
    std::string rid = m_ids.next(protocol::idprefix::UpdateStart);
    sendRequestText(id, protocol::encodeRequest(protocol::AgentUpdateStartRequest{rid}));
    return rid;
}

void Fleet::checkAgentUpdate(const QString &id)
{
    sendRequestText(id, protocol::encodeRequest(
                            protocol::AgentUpdateCheckRequest{m_ids.next(protocol::idprefix::UpdateCheck)}));
}

void Fleet::follow(const QString &id, bool on)
{
    AgentConnection *conn = connection(id);
    if (!conn)
        return;
    conn->follow(on);
    if (!on)
        patch(id, [](const LiveServer &live) { return withoutTail(live); });
}

} // namespace ph::fleet
