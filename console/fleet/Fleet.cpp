/*
 * Keeps the live records of the saved servers in a sorted list, runs their links, and turns what
 * the links report into new records, the changed() signal and follow-up requests. m_sorted and
 * m_keys are parallel and m_pos maps an id to its index in both, so the three have to change
 * together. Reports arrive in onLinkState() and applyLinkMessage(), go through patch(), and are
 * gathered until publishNow() tells the listeners. Links live on this thread or on a links thread,
 * so work for a link goes through onLink(). connectAll() has to open the device identity before a
 * link can start.
 */
#include "fleet/Fleet.h"

#include "fleet/PeerPlan.h"
#include "fleet/ProcessLimits.h"
#include "protocol/JsonWriter.h"
#include "protocol/MessageDecoder.h"
#include "protocol/Requests.h"
#include "security/DeviceIdentity.h"

#include <QAbstractEventDispatcher>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaMethod>
#include <QNetworkInformation>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ph::fleet {

Q_LOGGING_CATEGORY(lcFleet, "pulseharbor.fleet")

namespace {

// The ranges asked for unprompted: log statistics over 1h, history over 7d and uptime over 30d.
// They also serve as the keys under which the answers are looked up in a record.
const std::string kRange1h = "1h";
const std::string kRange7d = "7d";
const std::string kRange30d = "30d";

// Either capability is enough, since both lead to the same log statistics request.
bool hasLogCapability(const LiveServer &live)
{
    return hasCapability(live, "logs") || hasCapability(live, "filelogs");
}

// offsetFromUtc() counts seconds, so 5 h 30 min east of UTC is 19800 and gives 330. It is read
// anew for each uptime request, so a daylight-saving change is picked up while the console runs.
int systemUtcOffsetMinutes()
{
    return QDateTime::currentDateTime().offsetFromUtc() / 60;
}

// Used only to compare one plan with the last one sent. The message itself can't serve for that,
// because it carries a fresh request id each time.
std::string peersJson(const std::vector<protocol::PeerTarget> &peers)
{
    protocol::JsonWriter w;
    w.beginArray();
    for (const auto &p : peers)
        protocol::encodeRecord(w, p);
    w.endArray();
    return w.take();
}

// Gives "<id>:<range>", such as "a:30d". remove() finds a server's entries by the "<id>:" prefix,
// so the two have to agree on this form.
QString uptimeKey(const QString &id, const std::string &range)
{
    return id + QLatin1Char(':') + QString::fromStdString(range);
}

} // namespace

// The id source wants 32 random bits, while the shared source draws a fraction. The cap on the
// draw keeps a result of 1.0 from becoming 4294967296, which doesn't fit in uint32_t; the capped
// product truncates to 4294967295, the largest value that does.
Fleet::Fleet(DeviceStore &store, Options options, QObject *parent)
    : QObject(parent), m_store(store), m_options(std::move(options)),
      m_timers(m_options.timers ? m_options.timers : &QtTimers::instance()), m_clock(m_timers->clock()),
      m_saved(store, m_clock),
      m_ids(m_clock, [random = m_options.random] { return uint32_t(std::min(random(), 0.9999999999) * 4294967296.0); }),
      m_decoder(std::make_unique<protocol::MessageDecoder>()), m_collator(m_options.locale)
{
    m_publishFallback.setSingleShot(true);
    m_publishFallback.setInterval(0);
    connect(&m_publishFallback, &QTimer::timeout, this, &Fleet::publishNow);
    // instance() gives null when the thread has no dispatcher yet. Publishing then rests on the
    // zero timer alone.
    if (auto *dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &Fleet::publishNow);
    if (!m_options.utcOffsetMinutes)
        m_options.utcOffsetMinutes = systemUtcOffsetMinutes;
    // One socket per server: the default soft limit would run out in a large fleet, and then
    // even the saved list could not be read. Once per process, before the first read.
    static const bool raised = [] {
        const auto limit = raiseOpenFileLimit();
        if (!limit.ok())
            qCWarning(lcFleet) << "pulseharbor:" << limit.error();
        return limit.ok();
    }();
    Q_UNUSED(raised);
    const auto loaded = m_saved.load();
    // On this path the list stays empty and the last-seen times aren't loaded either, as there are
    // no records to put them in.
    if (!loaded.ok()) {
        // Not damage: the list may be whole. Nothing may replace it until it can be read again.
        m_storeError = loaded.error();
        qCWarning(lcFleet) << "pulseharbor:" << m_storeError;
    } else {
        if (loaded.value().damaged)
            qCWarning(lcFleet) << "pulseharbor: the saved server list is damaged; it reads as empty and is "
                                  "kept aside before the next change";
        // In one sort rather than one insertion each: placing a thousand servers one by one moves
        // and re-indexes half the list each time.
        QHash<QString, size_t> staged;
        // Entries are gathered unsorted first, with `staged` mapping an id to its index in that
        // raw order. m_pos can't do this job yet, because it is filled by reindex() after the
        // sort.
        for (const SavedServer &s : loaded.value().servers) {
            SortKeys keys{m_collator.sortKey(s.group), m_collator.sortKey(s.name), 0};
            if (const auto it = staged.constFind(s.id); it != staged.cend()) {
                // An id listed twice: the later entry wins and keeps the earlier's place, as a
                // map that is set again does.
                keys.seq = m_keys[*it].seq;
                m_sorted[*it] = LiveServer::create(s);
                m_keys[*it] = std::move(keys);
                continue;
            }
            // Only a new id draws a sequence number. For the ids A, B, A the numbers are 0 and 1:
            // the second A overwrites slot 0 and keeps number 0.
            keys.seq = m_seq++;
            staged.insert(s.id, m_sorted.size());
            m_sorted.push_back(LiveServer::create(s));
            m_keys.push_back(std::move(keys));
        }
        // Indices are sorted instead of records, because sortsBefore() reads m_keys by index and
        // both vectors need the same permutation. An order of {2, 0, 1} makes old entry 2 the
        // first. std::sort isn't stable, but the sequence number in the keys leaves no two entries
        // equal, so the result is fixed.
        std::vector<size_t> order(m_sorted.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return sortsBefore(a, b); });
        std::vector<LiveServer> sorted;
        std::vector<SortKeys> sortedKeys;
        sorted.reserve(order.size());
        sortedKeys.reserve(order.size());
        // `order` names each old index exactly once, so no entry is read after it was moved from.
        for (size_t i : order) {
            sorted.push_back(std::move(m_sorted[i]));
            sortedKeys.push_back(std::move(m_keys[i]));
        }
        m_sorted = std::move(sorted);
        m_keys = std::move(sortedKeys);
        // Has to come before loadLastSeen(), which finds its records by id through m_pos.
        reindex(0);
        m_listStale = true;
        m_peersDirty = true;
        loadLastSeen();
    }
    // Queued also when loading failed. Nobody can be connected to changed() while the constructor
    // runs, so emitting it here would reach no one.
    schedulePublish();
}

Fleet::~Fleet()
{
    saveLastSeen();
    // The timer callbacks capture this object, and the timers may belong to the caller and live on
    // after it, so nothing may stay pending.
    if (m_parkTimer)
        m_timers->cancel(m_parkTimer);
    if (m_pollTimer)
        m_timers->cancel(m_pollTimer);
    // Stops and destroys the links. It is handed to the links thread where there is one, because a
    // QObject has to be destroyed on the thread that handles its events.
    const auto stopAll = [this] {
        for (auto &entry : m_conns)
            entry.second->stop();
        m_conns.clear();
    };
    if (m_links) {
        m_links->setFinish(stopAll); // the links end on their own thread, and it with them
        m_links.reset();
    } else {
        stopAll();
    }
}

// ---- reading ------------------------------------------------------------------------------------

FleetList Fleet::all()
{
    // The snapshot is made at most once between two changes, however many callers ask. A change
    // leads to a new vector instead of writing into the old one, so a holder of an earlier list
    // keeps seeing it unchanged.
    if (m_listStale || !m_list) {
        m_list = std::make_shared<const std::vector<LiveServer>>(m_sorted);
        m_listStale = false;
    }
    return m_list;
}

// The pointer leads into m_sorted and holds only until the next add, removal or re-sorting, after
// which the slot may belong to another server. Look the id up again after anything that can change
// the list.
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

// A copy, for callers that keep the record beyond the next change of the list.
std::optional<LiveServer> Fleet::get(const QString &id) const
{
    if (const LiveServer *live = find(id))
        return *live;
    return std::nullopt;
}

// Null is an ordinary answer: a server has no link before connectAll(), or when it was added while
// the device identity couldn't be opened.
AgentConnection *Fleet::connection(const QString &id) const
{
    const auto it = m_conns.find(id);
    return it == m_conns.end() ? nullptr : it->second.get();
}

// ---- the sorted list ------------------------------------------------------------------------------

bool Fleet::sortsBefore(size_t a, size_t b) const
{
    // Group decides first, then name, then the order in which the ids were first added. The
    // sequence numbers differ, so two distinct entries never compare equal and equal names keep a
    // steady order.
    const SortKeys &x = m_keys[a];
    const SortKeys &y = m_keys[b];
    if (const int c = x.group.compare(y.group))
        return c < 0;
    if (const int c = x.name.compare(y.name))
        return c < 0;
    return x.seq < y.seq;
}

// Only writes positions. The id of a removed entry would stay in m_pos, which is why eraseLive()
// takes it out beforehand.
void Fleet::reindex(size_t from)
{
    for (size_t i = from; i < m_sorted.size(); ++i)
        m_pos[m_sorted[i].server->id] = i;
}

// Moves the entry at `index` to where its keys belong; the rest of the list is already in order.
void Fleet::placeSorted(size_t index)
{
    // One step of an insertion sort. The keys travel with their records in each swap, because
    // sortsBefore() judges by m_keys alone.
    size_t i = index;
    while (i > 0 && sortsBefore(i, i - 1)) {
        std::swap(m_sorted[i], m_sorted[i - 1]);
        std::swap(m_keys[i], m_keys[i - 1]);
        --i;
    }
    // Only one of the two loops can move the entry: if it went up, the neighbour now below it is
    // one it was just found to precede.
    while (i + 1 < m_sorted.size() && sortsBefore(i + 1, i)) {
        std::swap(m_sorted[i], m_sorted[i + 1]);
        std::swap(m_keys[i], m_keys[i + 1]);
        ++i;
    }
    // From index 4 to place 1, the positions from 1 on are rewritten; from 1 to 3, min(3, 1) again
    // starts at 1, the lowest slot whose content changed.
    reindex(std::min(i, index));
    // Entries between the old and the new place moved by one; reindex covers them from the lower
    // end up, which is O(n) but only on adds, renames and removals.
}

void Fleet::putLive(LiveServer live)
{
    // While a message is lent, listeners hold a reference to a record inside m_sorted. Inserting
    // could reallocate the vector and leave that reference dangling. eraseLive() has the same
    // rule, as erasing shifts the records.
    Q_ASSERT(!m_lending);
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
        // A new entry is appended with the next sequence number and then moved up, so among equal
        // groups and names it lands last.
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
    Q_ASSERT(!m_lending);
    const auto it = m_pos.constFind(id);
    if (it == m_pos.cend())
        return;
    // Copied out because erasing from m_pos ends the iterator, while the index is still needed for
    // both vectors.
    const size_t at = *it;
    m_pos.erase(it);
    m_sorted.erase(m_sorted.begin() + std::ptrdiff_t(at));
    m_keys.erase(m_keys.begin() + std::ptrdiff_t(at));
    reindex(at);
    m_listStale = true;
    m_peersDirty = true;
}

// An unknown id changes nothing and publishes nothing, so a late report for a removed server is
// harmless here.
template <class F> void Fleet::patch(const QString &id, F &&change)
{
    if (LiveServer *live = find(id))
        patch(*live, std::forward<F>(change));
}

// `live` has to be an element of m_sorted. `change` receives it as an rvalue and returns the
// complete new record: a function taking `const LiveServer &` copies it, one taking `LiveServer
// &&` may empty it. After a rename placeSorted() may have put another server into this slot, so
// callers must find the record again instead of using their reference.
template <class F> void Fleet::patch(LiveServer &live, F &&change)
{
    // A change may take the record over rather than copy it (a copy is some forty reference
    // counts, for every message of every server); what is compared below is kept aside first.
    LiveServer before;
    // The other fields of `before` keep their defaults. If peerPlanInputsChanged() comes to read
    // another one, it has to be set here too, or it will be compared with a default value.
    before.server = live.server;
    before.state = live.state;
    before.host = live.host;
    before.network = live.network;
    before.latency = live.latency;
    LiveServer next = change(std::move(live));
    // The state is compared as well because syncPeers() only sends to servers that are online: one
    // coming online may be due its peers although nothing else changed.
    if (peerPlanInputsChanged(before, next) || before.state != next.state)
        m_peersDirty = true;
    // Comparing the pointers first settles the common case cheaply. A message that leaves the
    // saved record alone needs no string comparison and no re-sorting.
    const bool renamed = next.server != before.server &&
                         (next.server->name != before.server->name || next.server->group != before.server->group);
    live = std::move(next);
    if (renamed) {
        // m_pos still holds the old place here, since the record was replaced within its slot.
        // Both keys are renewed before placeSorted() compares them.
        const size_t at = m_pos.value(live.server->id);
        m_keys[at].group = m_collator.sortKey(live.server->group);
        m_keys[at].name = m_collator.sortKey(live.server->name);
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
    // Cleared, and the timer stopped, before listeners run. A change made by a listener then
    // queues a publish of its own; clearing afterwards would lose it.
    m_publishQueued = false;
    m_publishFallback.stop();
    Q_EMIT changed();
    syncPeers();
}

void Fleet::syncPeers()
{
    if (!m_peersDirty)
        return;
    // Cleared before sending, because a send that fails its limits patches a record and may mark
    // the plan as out of date again.
    m_peersDirty = false;
    const auto plan = peerPlan(std::span<const LiveServer>(m_sorted));
    for (const LiveServer &live : m_sorted) {
        // The plan is made from the whole list, but only sent where it can be used. A server
        // passed over here leaves no entry in m_sentPeers, or keeps the one it had, so it is
        // compared afresh on a later run.
        if (live.state != ConnectionState::Online || !hasCapability(live, "peers") || !live.latency ||
            (live.access && live.access->viewer))
            continue;
        const auto it = plan.find(live.server->agentKey);
        static const std::vector<protocol::PeerTarget> none;
        // A server the plan doesn't mention gets an empty list, "[]" as text, instead of no
        // message. Like any other list it is sent once and then held back while it stays the same.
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
    // The flag also marks the fleet as connected: networkOnline() and setVisible() leave the links
    // alone until it is set. It stays false when the identity can't be opened, so a later call
    // tries everything again.
    if (m_watchersInstalled)
        return true;
    if (!openIdentity())
        return false;
    // Connect in list order (a copy: connecting reports states, which patch the list).
    std::vector<std::shared_ptr<const SavedServer>> servers;
    servers.reserve(m_sorted.size());
    for (const LiveServer &live : m_sorted)
        servers.push_back(live.server);
    for (const auto &s : servers)
        connectServer(*s);

    m_watchersInstalled = true;
    // Only a shortcut. Without a backend the links still come back by their own retry delays, just
    // not at the moment the network returns.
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

// A success is kept for the life of the fleet. A failure isn't, so the next connectAll() or add()
// asks the store again.
bool Fleet::openIdentity()
{
    if (m_identity)
        return true;
    IdentityResult opened =
        m_options.identity ? m_options.identity() : IdentityResult(fail(QStringLiteral("No identity store")));
    if (!opened.ok()) {
        m_identityError = opened.error();
        qCWarning(lcFleet) << "pulseharbor: can't open this device's identity:" << m_identityError;
        reportIdentityProblem();
        return false;
    }
    m_identity = opened.value();
    m_identityError.clear();
    return true;
}

void Fleet::reportIdentityProblem()
{
    // No link can start without the identity; say so where each server's state is shown, instead
    // of leaving every server "connecting" without a word.
    const QString detail = QStringLiteral("Can't open this device's identity: %1").arg(m_identityError);
    // The ids are copied first, so the loop that patches records doesn't walk the list it is
    // changing.
    std::vector<QString> ids;
    ids.reserve(m_sorted.size());
    for (const LiveServer &live : m_sorted)
        ids.push_back(live.server->id);
    // The state is passed back as it was; only the detail text changes.
    for (const QString &id : ids)
        patch(id, [&](const LiveServer &live) { return withLinkState(live, live.state, detail); });
}

// Runs `work` on the link's own thread: at once when that is this one, otherwise queued. Queued
// work may run after the caller has returned, so it must own what it captures. Work queued for one
// link runs in the order it was posted, and is dropped if the link is deleted first.
void Fleet::onLink(AgentConnection *conn, std::function<void(AgentConnection &)> work)
{
    if (!m_links) {
        work(*conn);
        return;
    }
    QMetaObject::invokeMethod(
        conn, [conn, work = std::move(work)] { work(*conn); }, Qt::QueuedConnection);
}

void Fleet::retireLink(const QString &id)
{
    // The serial goes first, so reports already on their way from the links thread find no entry
    // in m_linkIds and are dropped.
    m_linkIds.remove(m_linkSerial.take(id));
    const auto it = m_conns.find(id);
    if (it == m_conns.end())
        return;
    // Ownership leaves the map here and passes to deleteLater() below. From this point
    // connection() no longer finds the link.
    AgentConnection *conn = it->second.release();
    m_conns.erase(it);
    // It may be the caller's own link, mid-event: deleted later, where it lives.
    onLink(conn, [](AgentConnection &c) {
        c.stop();
        c.deleteLater();
    });
}

// Replaces whatever link the server had. The order matters: callbacks are set before the link
// moves to its thread, and the link is in m_conns before it starts, because start() may report at
// once and onLinkState() ignores a link that isn't the registered one.
void Fleet::connectServer(const SavedServer &server)
{
    const QString id = server.id;
    retireLink(id);
    // Made with the first link and shared by those that follow.
    if (m_options.linksThread && !m_links) {
        m_links = std::make_unique<LinkThread>(m_clock);
        m_links->setFrameSink(
            [this](uint64_t link, const void *socket, std::string_view json) { onLinkFrame(link, socket, json); });
    }
    AgentConnection::Environment env;
    // Timers and decoder have to be those of the thread the link runs on, as they are used from
    // its event handling.
    env.timers = m_links ? m_links->timers() : m_timers;
    env.random = m_options.random;
    env.decoder = m_links ? m_links->decoder() : m_decoder.get();
    if (m_options.frameTap)
        env.frameTap = [tap = m_options.frameTap, id] { tap(id); };
    if (m_options.outgoingTap)
        env.outgoingTap = [tap = m_options.outgoingTap, id](const std::string &json) { tap(id, json); };
    auto conn = std::make_unique<AgentConnection>(server, m_identity, AgentConnection::Callbacks{}, env);
    AgentConnection *raw = conn.get();
    if (m_links) {
        const uint64_t serial = ++m_nextLinkSerial;
        m_linkSerial.insert(id, serial);
        m_linkIds.insert(serial, CurrentLink{id, raw});
        LinkThread *links = m_links.get();
        // Reported on the links thread, handled here; a report that arrives after its link was
        // replaced or removed is dropped (the serial, not the address, tells links apart; only
        // current links have one in m_linkIds).
        const auto current = [this, serial] { return m_linkIds.contains(serial); };
        conn->setCallbacks(AgentConnection::Callbacks{
            [this, links, raw, id, current, serial](ConnectionState state, std::optional<QString> detail) {
                links->toOwner(serial, [this, raw, id, current, state, detail = std::move(detail)]() mutable {
                    if (current())
                        onLinkState(raw, id, state, std::move(detail));
                });
            },
            [this, links, raw, id, current, serial](protocol::AgentMessage &&message) {
                links->toOwner(serial, [this, raw, id, current, message = std::move(message)]() mutable {
                    if (current())
                        onLinkMessage(raw, id, std::move(message));
                });
            },
            // Parsed here, so that a message's records are made and freed on one thread.
            [links, serial](AgentConnection::Frame &&frame) {
                // A text frame leaves `plain` null and is passed on as UTF-16, an opened relay
                // frame as its bytes. Both arrive in onLinkFrame() as JSON text.
                if (frame.plain.isNull())
                    links->frameToOwner(serial, frame.socket, QStringView(frame.text));
                else
                    links->frameToOwner(serial, frame.socket, QByteArrayView(frame.plain));
            }});
        // Qt only moves an object that has no parent, and only from the thread it currently lives
        // on, so the link is created without a parent and moved here, before it has opened
        // anything.
        conn->moveToThread(m_links->thread());
    } else {
        // On a shared thread no serial is needed: the handlers compare the link's address with the
        // registered one. The empty third callback makes the link decode its frames itself and
        // deliver them through onMessage.
        conn->setCallbacks(AgentConnection::Callbacks{
            [this, raw, id](ConnectionState state, std::optional<QString> detail) {
                onLinkState(raw, id, state, std::move(detail));
            },
            [this, raw, id](protocol::AgentMessage &&message) { onLinkMessage(raw, id, std::move(message)); },
            {}});
    }
    m_conns.emplace(id, std::move(conn));
    onLink(raw, [](AgentConnection &c) { c.start(); });
}

// The receiving end of the links thread: checks that the link is still current, decodes on this
// thread, and either hands the message back to the link or applies it.
void Fleet::onLinkFrame(uint64_t link, const void *socket, std::string_view json)
{
    const auto known = m_linkIds.constFind(link);
    if (known == m_linkIds.cend())
        return;                   // from a link since replaced or removed
    const QString id = known->id; // a copy: a listener may remove the server meanwhile
    // Stays valid while its serial is in m_linkIds, because retireLink() removes the serial before
    // it lets go of the link.
    AgentConnection *conn = known->conn;
    protocol::Decoded decoded = m_decoder->receive(json, id);
    if (!decoded)
        return;
    // The socket the frame came on travels along, so the link can ignore the message if it has
    // opened another socket by then.
    if (AgentConnection::concernsTheLink(decoded.message)) {
        onLink(conn, [message = std::move(decoded.message), socket](AgentConnection &c) mutable {
            c.handleAfterReady(std::move(message), socket);
        });
        return;
    }
    applyLinkMessage(id, std::move(decoded.message));
}

void Fleet::onLinkState(AgentConnection *conn, const QString &id, ConnectionState state,
                        std::optional<QString> detail)
{
    // A report from a link that was replaced must not overwrite the state of its successor.
    if (connection(id) != conn)
        return;
    // What was sent counts only for that connection. Forgetting it makes syncPeers() send the list
    // again after a reconnect, even if it is the same.
    if (state != ConnectionState::Online)
        m_sentPeers.remove(id);
    // Read before patch(), which changes the record in place; afterwards the earlier state would
    // be gone.
    const LiveServer *before = find(id);
    const bool leftOnline = before && before->state == ConnectionState::Online && state != ConnectionState::Online;
    patch(id, [&](const LiveServer &live) { return withLinkState(live, state, std::move(detail)); });
    if (leftOnline)
        saveLastSeen();
    // Asked under its own fixed id and directly on the link, so the freshness check in history()
    // can't hold it back.
    if (state == ConnectionState::Online)
        onLink(conn, [](AgentConnection &c) { c.requestHistory(std::string(protocol::kForecastHistoryId), kRange7d); });
}

void Fleet::onLinkMessage(AgentConnection *conn, const QString &id, protocol::AgentMessage &&message)
{
    if (connection(id) == conn)
        applyLinkMessage(id, std::move(message));
}

void Fleet::applyLinkMessage(const QString &id, protocol::AgentMessage &&message)
{
    // Found once: thousands of messages a second, and listeners may not add or remove servers
    // while a message is lent to them, so the value stays where it is.
    LiveServer *live = find(id);
    if (!live)
        return;
    // Noted now, because the message is moved into the record below and can't be asked afterwards.
    const bool isReady = message.as<protocol::ReadyMessage>() != nullptr;
    const int64_t at = now();
    static const QMetaMethod receivedSignal = QMetaMethod::fromSignal(&Fleet::messageReceived);
    if (isSignalConnected(receivedSignal)) {
        // Told before applying, so that the message is lent whole and then moved into the
        // record: neither it nor the record is copied for the listeners (two copies per
        // message otherwise, at a thousand messages a second).
        m_lending = true;
        // Listeners see the record as it was before this message. Both arguments are only lent: a
        // listener that needs them later has to copy them.
        Q_EMIT messageReceived(*live, message);
        m_lending = false;
    }
    patch(*live, [&](LiveServer &&value) { return applyMessage(std::move(value), std::move(message), at); });
    if (isReady) {
        // Found again rather than reusing `live`, since patch() may have moved the record to
        // another slot.
        if (const LiveServer *ready = find(id))
            askAfterReady(id, *ready);
    }
}

// Log statistics and uptime are forced, so they are asked again after each reconnect. History
// isn't: a result younger than its window is kept, which spares the request after a short loss.
void Fleet::askAfterReady(const QString &id, const LiveServer &live)
{
    // Both answers are taken before the first request, because sending can patch the record `live`
    // refers to.
    const bool logs = hasLogCapability(live);
    const bool uptimeReport = hasCapability(live, "uptime.report");
    if (logs)
        logStats(id, kRange1h, true);
    history(id, kRange7d, false);
    if (uptimeReport)
        uptime(id, kRange30d, true);
}

// Saves first, so a failed write leaves the fleet untouched. A failure can also come after that,
// when the identity can't be opened: the server is then saved and listed, only without a link, so
// callers can't take each failure to mean that nothing was added.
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
    if (!openIdentity())
        return fail(QStringLiteral("%1 was saved, but can't connect: this device's identity can't be opened (%2)")
                        .arg(server.name, m_identityError));
    connectServer(server);
    return Ok{};
}

// Fields not set in `changes` stay as they are, and an id the fleet doesn't know counts as success
// with nothing to do.
Status Fleet::update(const QString &id, const ServerChanges &changes)
{
    if (!find(id))
        return Ok{};
    const auto merge = [&](SavedServer &record) {
        if (changes.name)
            record.name = *changes.name;
        if (changes.group)
            record.group = *changes.group;
    };
    // The stored record is the one changed and written; the live fleet follows only what was
    // stored, so the two never drift apart.
    const auto written = m_saved.modify(id, merge);
    if (!written.ok()) {
        qCWarning(lcFleet) << "pulseharbor: can't save the server list:" << written.error();
        return fail(written.error());
    }
    // The write went well but held no such record: the stored list no longer has a server that is
    // still shown here.
    if (!written.value())
        return fail(QStringLiteral("This server is no longer in the saved server list, so the change was not kept."));
    patch(id, [&](const LiveServer &l) {
        // A new record is built from the live one and only name and group are taken from the
        // store. The old one is shared with earlier snapshots and stays as it was; the new pointer
        // is what makes patch() check for a rename.
        SavedServer record = *l.server;
        record.name = written.value()->name;
        record.group = written.value()->group;
        return withServer(l, std::move(record));
    });
    return Ok{};
}

Status Fleet::remove(const QString &id)
{
    // Stored list first: a server whose removal was not written must not vanish now and come
    // back at the next start.
    const auto written = m_saved.remove(id);
    if (!written.ok()) {
        qCWarning(lcFleet) << "pulseharbor: can't save the server list:" << written.error();
        return fail(written.error());
    }
    retireLink(id);
    m_sentPeers.remove(id);
    // The colon belongs to the prefix: removing "a" clears "a:30d" but leaves "ab:30d" alone.
    for (auto it = m_uptimeAsked.begin(); it != m_uptimeAsked.end();) {
        if (it.key().startsWith(id + QLatin1Char(':')))
            it = m_uptimeAsked.erase(it);
        else
            ++it;
    }
    eraseLive(id);
    schedulePublish();
    return Ok{};
}

// ---- last seen ----------------------------------------------------------------------------------

void Fleet::loadLastSeen()
{
    // A missing or unreadable value isn't an error worth stopping for; the servers just start
    // without a last-seen time.
    const auto stored = m_store.value(kLastSeenKey);
    if (!stored.ok() || !stored.value())
        return;
    // Checked before parsing, so an oversized value costs no parsing work.
    if (stored.value()->size() > kMaxLastSeenBytes) {
        qCWarning(lcFleet) << "pulseharbor: the last-seen times are too large to read; starting without them";
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*stored.value(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcFleet) << "pulseharbor: the last-seen times are damaged; starting without them";
        return;
    }
    const QJsonObject times = doc.object();
    for (auto it = times.begin(); it != times.end(); ++it) {
        // Anything but a number yields -1 and is skipped. 1700000000000 is accepted, while 1.5 and
        // the string "1700000000000" are passed over without affecting the other entries.
        const double ms = it.value().toDouble(-1);
        // Whole ms times from 1970 up to year 275760, as the wire's times are.
        if (!it.value().isDouble() || !std::isfinite(ms) || ms < 0 || ms > 8.64e15 || ms != std::floor(ms))
            continue;
        // An id no longer in the list stays out of m_lastSeenSaved too. The next write is built
        // from the list alone and so drops it from the store.
        LiveServer *live = find(it.key());
        if (!live)
            continue;
        live->lastSeen = int64_t(ms);
        m_lastSeenSaved.insert(it.key(), int64_t(ms));
    }
    m_listStale = true;
}

void Fleet::saveLastSeen()
{
    QHash<QString, int64_t> times;
    for (const LiveServer &live : m_sorted)
        if (live.lastSeen)
            times.insert(live.server->id, *live.lastSeen);
    // Equal to what was last stored means no write, so regular polling of a quiet fleet doesn't
    // touch the disk. After a start where the server list couldn't be read, both sides are empty
    // until a server is added, and the stored times are left alone.
    if (times == m_lastSeenSaved)
        return;
    QJsonObject o;
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, about 9.0e15. That is
    // above the 8.64e15 accepted on reading, so the times come back unchanged.
    for (auto it = times.cbegin(); it != times.cend(); ++it)
        o.insert(it.key(), double(it.value()));
    const Status written = m_store.setValue(kLastSeenKey, QJsonDocument(o).toJson(QJsonDocument::Compact));
    if (!written.ok()) {
        qCWarning(lcFleet) << "pulseharbor: can't keep the last-seen times:" << written.error();
        // m_lastSeenSaved keeps its old content here, so the next poll sees a difference and tries
        // the write again.
        return;
    }
    m_lastSeenSaved = std::move(times);
}

// ---- watchers -----------------------------------------------------------------------------------

void Fleet::networkOnline()
{
    if (!m_watchersInstalled)
        return;
    for (auto &entry : m_conns)
        onLink(entry.second.get(), [](AgentConnection &c) { c.reconnect(); });
}

void Fleet::setVisible(bool visible)
{
    // Recorded even before the links exist, because poll() reads it to decide whether to ask for
    // anything.
    m_hidden = !visible;
    if (!m_watchersInstalled)
        return;
    // A pending park is dropped in both directions. Hiding twice starts the delay anew, and
    // showing the console before it has run out means that no link gets parked.
    if (m_parkTimer) {
        m_timers->cancel(m_parkTimer);
        m_parkTimer = 0;
    }
    if (!visible) {
        m_parkTimer = m_timers->start(kParkAfterHiddenMs, [this] {
            m_parkTimer = 0;
            for (auto &entry : m_conns)
                onLink(entry.second.get(), [](AgentConnection &c) { c.park(); });
        });
    } else {
        for (auto &entry : m_conns)
            onLink(entry.second.get(), [](AgentConnection &c) { c.unpark(); });
    }
}

// The timer fires once, so each round starts the next one. It is started before poll() runs, and
// m_pollTimer then already holds the id the destructor has to cancel.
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
    // Runs while hidden as well; only the requests below wait until the console is visible.
    saveLastSeen();
    if (m_hidden)
        return;
    std::vector<QString> ids;
    for (const LiveServer &live : m_sorted)
        if (live.state == ConnectionState::Online)
            ids.push_back(live.server->id);
    // The ids were copied because sending can change records. Each one is looked up again, as it
    // may have gone since.
    for (const QString &id : ids) {
        const LiveServer *live = find(id);
        if (!live)
            continue;
        const bool logs = hasLogCapability(*live);
        const bool uptimeReport = hasCapability(*live, "uptime.report");
        if (logs)
            logStats(id, kRange1h, true);
        // Not forced, unlike the log statistics: the uptime window decides whether this round
        // really asks.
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
    // Unforced, an answer younger than the window is good enough. An entry without a result
    // doesn't count as one, so the request goes out.
    if (!force) {
        const auto it = live->history->find(range);
        if (it != live->history->end() && it->second && now() - it->second->at < kHistoryWindowMs)
            return;
    }
    send(id, protocol::HistoryGetRequest{m_ids.forRange(range), range});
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
    send(id, protocol::LogsStatsGetRequest{m_ids.forRange(range), range});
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
    // The range in minutes runs from 12 hours behind UTC to 14 hours ahead. An offset outside it
    // is left out, and the request goes without one.
    if (offset >= -720 && offset <= 840)
        request.tzOffsetMin = offset;
    // Noted before sending, because a request that breaks its limits gets its outcome recorded
    // under this id during send(). A newer request replaces the older id, so uptimeError() only
    // speaks of the latest.
    m_uptimeAsked.insert(uptimeKey(id, range), request.id);
    send(id, request);
}

// Three answers: nothing while no request was made or its reply is still out, an empty string when
// the reply held no error, and otherwise the error text.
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

// The common end of the requests, with `json` empty when the message couldn't be encoded within
// its limits. An empty error in the result means only that the request was passed on, not that it
// arrived: a link that isn't ready drops it.
SentRequest Fleet::dispatch(const QString &id, std::string requestId, std::string_view type,
                            const std::optional<std::string> &json)
{
    SentRequest sent{std::move(requestId), {}};
    if (!find(id)) {
        sent.error = QStringLiteral("No server has the id %1.").arg(id);
        return sent;
    }
    if (!json) {
        // Never sent, so no answer will come: the reason is the outcome, or a view would wait on
        // this id for ever.
        sent.error = kRequestOutOfLimitsText;
        qCWarning(lcFleet).nospace() << "pulseharbor: not sending "
                                     << QLatin1String(type.data(), qsizetype(type.size())) << " to " << id
                                     << ": it breaks its own limits";
        // Without an id there is nothing a view could be waiting on, so no outcome is recorded.
        if (!sent.id.empty())
            patch(id, [&](const LiveServer &live) { return withOutcome(live, sent.id, sent.error.toStdString()); });
        return sent;
    }
    // The text is copied into the work, since `json` belongs to the caller and the links thread
    // may get to it later.
    if (AgentConnection *c = connection(id))
        onLink(c, [text = *json](AgentConnection &link) { link.sendText(text); });
    return sent;
}

// The id in the result is the one the reply will carry, so the caller keeps it to find the
// outcome. The two log readers below work the same way.
SentRequest Fleet::queryLogs(const QString &id, const std::string &range, const protocol::LogFilter &filter,
                             int64_t limit)
{
    return send(id, protocol::logsQuery(m_ids.next(protocol::idprefix::LogsQuery), range, filter, limit));
}

SentRequest Fleet::readAppLog(const QString &id, const std::string &path, const std::string &q, int64_t limit)
{
    return send(id, protocol::appLogGet(m_ids.next(protocol::idprefix::AppLog), path, q, limit));
}

SentRequest Fleet::readContainerLogs(const QString &id, const std::string &name, const std::string &q, int64_t limit)
{
    return send(id, protocol::containerLogsGet(m_ids.next(protocol::idprefix::ContainerLogs), name, q, limit));
}

// Does nothing for a server without a link. Switching off also clears the collected tail from the
// record at once, without waiting for the agent.
void Fleet::follow(const QString &id, bool on)
{
    AgentConnection *conn = connection(id);
    if (!conn)
        return;
    onLink(conn, [on](AgentConnection &c) { c.follow(on); });
    if (!on)
        patch(id, [](const LiveServer &live) { return withoutTail(live); });
}

} // namespace ph::fleet
