/*
 * Turns fleet publications, clock ticks and lens changes into the data the views show.
 * Publications are throttled into refresh, which brings the insights up to date and then
 * publishes; a tick re-evaluates them with the current time, and a lens change goes straight to
 * publish. publish builds a card entry and a panel for each server, reusing those in m_memo when
 * none of their inputs changed, and hands the full lists to the root. m_built records that the
 * insights have been computed once, which publish relies on.
 */
#include "views/FleetBridge.h"

#include "fleet/Fleet.h"
#include "fleet/PeerPlan.h"
#include "views/CardBuilder.h"
#include "views/ConsoleRoot.h"

namespace ph::views {

FleetBridge::FleetBridge(fleet::Fleet &fleet, ConsoleRoot &root, ph::Clock clock, QObject *parent)
    : QObject(parent), m_fleet(fleet), m_root(root), m_clock(std::move(clock))
{
    m_pending.setSingleShot(true);
    m_pending.setTimerType(Qt::PreciseTimer);
    connect(&m_pending, &QTimer::timeout, this, &FleetBridge::refresh);
    m_unsubscribe = m_fleet.subscribe([this] { onFleetPublished(); });
    connect(&m_root, &ConsoleRoot::tickChanged, this, &FleetBridge::tick);
    connect(&m_root, &ConsoleRoot::lensChanged, this, &FleetBridge::publish);
}

FleetBridge::~FleetBridge()
{
    // The subscription's callback captures this, so it has to end before the object does.
    if (m_unsubscribe)
        m_unsubscribe();
}

void FleetBridge::onFleetPublished()
{
    // A waiting timer already covers this publication, since refresh reads the fleet's list when
    // it fires.
    if (m_pending.isActive())
        return;
    // With no earlier refresh the full interval counts as elapsed, so the first publication is
    // handled at once.
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : kRefreshMs;
    if (since >= kRefreshMs)
        refresh();
    else
        m_pending.start(int(kRefreshMs - since));
}

void FleetBridge::refresh()
{
    // refresh can also be reached from publish; stopping the timer avoids a second run for the
    // same data.
    m_pending.stop();
    m_sinceRefresh.start();
    const fleet::FleetList list = m_fleet.all();
    if (!m_built) {
        m_insights.rebuild(*list, m_clock());
        m_built = true;
    } else {
        m_insights.update(*list);
    }
    publish();
}

void FleetBridge::tick()
{
    m_insights.tick(*m_fleet.all(), m_clock());
    m_built = true;
    publish();
}

void FleetBridge::publish()
{
    // refresh sets m_built before calling back here, so this recursion goes one level deep.
    if (!m_built) {
        refresh();
        return;
    }
    const fleet::FleetList list = m_fleet.all();
    const int lens = m_root.lens();
    const insights::Lens lensValue = lensAt(lens);
    const int64_t now = m_insights.now();

    std::vector<FleetEntry> entries;
    entries.reserve(list->size());
    QStringList ids;
    QStringList names;
    QHash<QString, Memo> memo;
    memo.reserve(qsizetype(list->size()));
    bool hasData = true;
    int recomputed = 0;
    static const insights::InsightList kNone;
    std::vector<PanelServer> panels;
    panels.reserve(list->size());
    std::vector<insights::Insight> allInsights;
    for (const fleet::LiveServer &live : *list) {
        const QString &id = live.server->id;
        ids.append(id);
        names.append(live.server->name);
        // One server still connecting without a sample is enough to clear this; an empty fleet
        // leaves it true.
        if (live.state == fleet::ConnectionState::Connecting && !live.sample)
            hasData = false;
        insights::SharedInsights found = m_insights.find(id);
        // A lens switch or a new time misses for every server; otherwise only servers whose values
        // or insights differ are recomputed.
        auto it = m_memo.find(id);
        if (it == m_memo.end() || it->lens != lens || it->at != now || it->insights != found
            || !fleet::sameValue(it->live, live)) {
            Memo m{live,
                   found,
                   lens,
                   now,
                   fleetEntry(live, found ? *found : kNone, lensValue, now),
                   panelServer(live, found ? *found : kNone, now)};
            ++recomputed;
            entries.push_back(m.entry);
            panels.push_back(m.panel);
            memo.insert(id, std::move(m));
        } else {
            entries.push_back(it->entry);
            panels.push_back(it->panel);
            memo.insert(id, std::move(*it));
        }
        if (found)
            allInsights.insert(allInsights.end(), found->begin(), found->end());
    }
    // The new map holds only servers in the current list, so removed ones drop out here.
    m_memo = std::move(memo);
    m_lastRecomputed = recomputed;
    m_root.setServers(ids, names);
    m_root.fleet()->setEntries(std::move(entries));
    m_root.panels()->set(std::move(panels), allInsights);
    m_root.fleetChanged();
    m_hasData = hasData;
    Q_EMIT refreshed();
}

PaletteInputs FleetBridge::paletteInputs(const QString &currentId, bool *hasLogs) const
{
    PaletteInputs in;
    const fleet::FleetList list = m_fleet.all();
    in.servers.reserve(list->size());
    for (const fleet::LiveServer &live : *list) {
        QStringList addresses;
        for (const fleet::ServerAddress &a : fleet::serverAddresses(live))
            addresses.append(a.ip);
        in.servers.push_back({live.server->id, live.server->name, live.server->group, addresses});
        // *hasLogs is written only when currentId is in the list, so the caller must initialise
        // it.
        if (hasLogs && live.server->id == currentId)
            *hasLogs = fleet::hasCapability(live, "logs") || fleet::hasCapability(live, "filelogs");
        if (const insights::SharedInsights found = m_insights.find(live.server->id))
            for (const insights::Insight &f : *found)
                in.insights.push_back({f.title, live.server->id, live.server->name, f.tab});
    }
    return in;
}

QStringList FleetBridge::groups() const
{
    QStringList out;
    const fleet::FleetList list = m_fleet.all();
    for (const fleet::LiveServer &live : *list)
        if (!out.contains(live.server->group))
            out.append(live.server->group);
    return out;
}

} // namespace ph::views
