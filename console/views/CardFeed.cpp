/*
 * Carries fleet changes into the root, the fleet view, the side panels and the attached server
 * view. Fleet signals pass through a time window, while ticks and lens changes go straight to
 * publish(), which walks the fleet list and remakes only the memo entries that no longer match.
 * The memo and the server order are the shared state: publish() fills both, and publishPanels()
 * builds its rows from them without asking the core again. Insights must be brought up to date
 * before publish() runs, since it only reads them.
 */
#include "views/CardFeed.h"

#include "core/ConsoleCore.h"
#include "fleet/Fleet.h"
#include "fleet/PeerPlan.h"
#include "views/CardBuilder.h"
#include "views/ConsoleRoot.h"
#include "views/server/ServerViewModel.h"

#include <QSet>

#include <algorithm>

namespace ph::views {

CardFeed::CardFeed(core::ConsoleCore &core, ConsoleRoot &root, QObject *parent)
    : QObject(parent), m_core(core), m_root(root)
{
    Q_ASSERT(m_core.fleet());
    m_pending.setSingleShot(true);
    // A coarse timer may be off by about 5 %, so the short refresh window asks for millisecond
    // accuracy.
    m_pending.setTimerType(Qt::PreciseTimer);
    connect(&m_pending, &QTimer::timeout, this, [this] { publishCoalesced(); });
    m_panelsPending.setSingleShot(true);
    connect(&m_panelsPending, &QTimer::timeout, this, &CardFeed::publishPanels);
    connect(m_core.fleet(), &fleet::Fleet::changed, this, &CardFeed::onFleetPublished);
    connect(&m_root, &ConsoleRoot::tickChanged, this, &CardFeed::tick);
    // No insight update is needed here: the lens kept in each memo entry no longer matches, which
    // is enough to remake every card.
    connect(&m_root, &ConsoleRoot::lensChanged, this, [this] { publish(); });
}

CardFeed::~CardFeed() = default;

void CardFeed::onFleetPublished()
{
    // A refresh is already due and will read the fleet as it is then, so this change needs no
    // timer of its own.
    if (m_pending.isActive())
        return;
    // Before the first refresh the window counts as over. Later, a change 20 ms after a refresh
    // waits the remaining 30 ms.
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : kRefreshMs;
    if (since >= kRefreshMs)
        publishCoalesced();
    else
        m_pending.start(int(kRefreshMs - since));
}

const insights::InsightMap &CardFeed::insights() const
{
    return m_core.insights();
}

void CardFeed::refresh()
{
    m_pending.stop();
    m_sinceRefresh.start();
    m_core.updateInsights();
    publish(true);
}

void CardFeed::publishCoalesced()
{
    m_pending.stop();
    m_sinceRefresh.start();
    m_core.updateInsights();
    publish();
}

void CardFeed::tick()
{
    // Must come before publish(): every memo entry then carries a past tick and is remade.
    ++m_tick;
    m_core.tickInsights();
    publish(true);
}

void CardFeed::publish(bool panelsNow)
{
    // refresh() calls back into publish(), so this ends only because updateInsights() is expected
    // to leave the map built.
    if (!m_core.insightsBuilt()) {
        refresh();
        return;
    }
    const fleet::FleetList list = m_core.fleet()->all();
    const int lens = m_root.lens();
    const insights::Lens lensValue = lensAt(lens);
    const insights::InsightMap &map = m_core.insights();
    const int64_t now = map.now();

    std::vector<FleetEntry> entries;
    entries.reserve(list->size());
    QStringList ids;
    QStringList names;
    bool hasData = true;
    int recomputed = 0;
    static const insights::InsightList kNone;
    // The memo is updated where it stands: building it anew each publish freed and made a
    // thousand entries twenty times a second to change the few whose server had sent something.
    for (const fleet::LiveServer &live : *list) {
        const QString &id = live.server->id;
        ids.append(id);
        names.append(live.server->name);
        // One server that is connecting without a sample is enough to hold this back; an empty
        // fleet counts as having data.
        if (live.state == fleet::ConnectionState::Connecting && !live.sample)
            hasData = false;
        insights::SharedInsights found = map.find(id);
        auto it = m_memo.find(id);
        if (it == m_memo.end() || it->lens != lens || it->tick != m_tick || it->insights != found ||
            !fleet::sameValue(it->live, live)) {
            const insights::InsightList &own = found ? *found : kNone;
            EntryReuse reuse;
            const PanelServer *sameEvents = nullptr;
            // The reuse pointers lead into the old memo entry, so the new one is built completely
            // before it replaces that entry. The tooltip needs the same saved record, and the
            // traffic the same network report too.
            if (it != m_memo.end() && it->live.server == live.server) {
                reuse.tooltip = &it->entry.card.tooltip;
                if (it->live.network == live.network)
                    reuse.traffic = &it->entry.traffic;
                // Panel events are taken over only within one tick, so a new tick works them out
                // again even when the events are the same.
                if (it->tick == m_tick && it->live.events == live.events)
                    sameEvents = &it->panel;
            }
            Memo m{live,
                   found,
                   lens,
                   m_tick,
                   fleetEntry(live, own, lensValue, now, reuse),
                   panelServer(live, own, now, sameEvents)};
            // Card and panel row share one new stamp, while entries that were not remade keep
            // their old one.
            m.entry.stamp = m.panel.stamp = ++m_stamp;
            ++recomputed;
            if (it == m_memo.end())
                it = m_memo.insert(id, std::move(m));
            else
                *it = std::move(m);
        }
        entries.push_back(it->entry);
    }
    // Every listed server is in the memo by now, so a different size means entries of removed
    // servers: with 3 listed and 4 held, one goes.
    if (m_memo.size() != qsizetype(list->size())) {
        const QSet<QString> current(ids.cbegin(), ids.cend());
        m_memo.removeIf([&](const QHash<QString, Memo>::iterator &e) { return !current.contains(e.key()); });
    }
    // Set before publishPanels() can run below, which takes its rows in this order.
    m_order = ids;
    m_lastRecomputed = recomputed;
    m_root.setServers(ids, names);
    m_root.fleet()->setEntries(std::move(entries));
    if (panelsNow || !m_sincePanels.isValid() || m_sincePanels.elapsed() >= m_panelGapMs)
        publishPanels();
    else if (!m_panelsPending.isActive())
        m_panelsPending.start(int(m_panelGapMs - m_sincePanels.elapsed()));
    m_root.fleetChanged();
    m_hasData = hasData;
    if (m_serverView && !m_serverView->serverId().isEmpty()) {
        auto [live, found] = server(m_serverView->serverId());
        m_serverView->setServer(std::move(live), std::move(found));
    }
    Q_EMIT refreshed();
}

void CardFeed::publishPanels()
{
    QElapsedTimer cost;
    cost.start();
    m_panelsPending.stop();
    std::vector<PanelServer> panels;
    panels.reserve(std::size_t(m_order.size()));
    std::vector<insights::SharedInsights> lists;
    lists.reserve(std::size_t(m_order.size()));
    for (const QString &id : std::as_const(m_order)) {
        const auto it = m_memo.constFind(id);
        if (it == m_memo.cend())
            continue;
        panels.push_back(it->panel);
        if (it->insights)
            lists.push_back(it->insights);
    }
    m_root.panels()->set(std::move(panels), lists);
    // Waiting 20 times the cost bounds the share of time spent here: 10 ms of work gives a 200 ms
    // gap, 1 ms is raised to 50, and 150 ms is cut to 2000.
    m_panelGapMs = std::clamp<qint64>(20 * cost.elapsed(), kRefreshMs, 2000);
    m_sincePanels.start();
}

void CardFeed::setServerView(ServerViewModel *view) { m_serverView = view; }

std::pair<std::optional<fleet::LiveServer>, insights::SharedInsights> CardFeed::server(const QString &id) const
{
    return {m_core.fleet()->get(id), m_core.insights().find(id)};
}

PaletteInputs CardFeed::paletteInputs(const QString &currentId, bool *hasLogs) const
{
    PaletteInputs in;
    const fleet::FleetList list = m_core.fleet()->all();
    in.servers.reserve(list->size());
    for (const fleet::LiveServer &live : *list) {
        QStringList addresses;
        for (const fleet::ServerAddress &a : fleet::serverAddresses(live))
            addresses.append(a.ip);
        in.servers.push_back({live.server->id, live.server->name, live.server->group, addresses});
        // Written only when the current server is found, so the caller must set a starting value.
        if (hasLogs && live.server->id == currentId)
            *hasLogs = fleet::hasCapability(live, "logs") || fleet::hasCapability(live, "filelogs");
        if (const insights::SharedInsights found = m_core.insights().find(live.server->id))
            for (const insights::Insight &f : *found)
                in.insights.push_back({f.title, live.server->id, live.server->name, f.tab});
    }
    return in;
}

QStringList CardFeed::groups() const
{
    QStringList out;
    const fleet::FleetList list = m_core.fleet()->all();
    for (const fleet::LiveServer &live : *list)
        if (!out.contains(live.server->group))
            out.append(live.server->group);
    return out;
}

} // namespace ph::views
