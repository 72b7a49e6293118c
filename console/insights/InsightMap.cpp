/*
 * Keeps one slot per server and redoes only the work a change calls for. Each slot remembers the
 * parts of the LiveServer its findings came from; recomputeOwn compares them to decide whether the
 * clock-free half can be reused, and merges it with a freshly computed timed half. refreshPeers
 * then works out what other servers report about each one, and combine joins both into the list
 * that find and at hand out. Slots must stand in fleet order before refreshPeers runs, since it
 * pairs them by position.
 */
#include "insights/InsightMap.h"

#include "insights/ServerInsights.h"

namespace ph::insights {

using fleet::LiveServer;

InsightMap::Inputs InsightMap::Inputs::of(const LiveServer &live)
{
    Inputs in;
    in.server = live.server;
    in.host = live.host;
    in.sample = live.sample;
    in.recent = live.recent;
    in.history = live.history;
    in.events = live.events;
    in.logStats = live.logStats;
    in.containers = live.containers;
    in.security = live.security;
    in.network = live.network;
    in.system = live.system;
    in.storage = live.storage;
    in.latency = live.latency;
    in.services = live.services;
    in.apps = live.apps;
    in.appStats = live.appStats;
    in.checkins = live.checkins;
    in.detail = live.detail;
    in.lastSeen = live.lastSeen;
    in.unreached = live.unreachedSinceStart;
    in.state = live.state;
    return in;
}

// A part compared here but not copied in Inputs::of would stay null in the slot and look changed
// on every update that has it.
bool InsightMap::Inputs::sameAs(const LiveServer &live) const
{
    // Samples change most often; test them first.
    return sample.get() == live.sample.get() && recent.get() == live.recent.get() && lastSeen == live.lastSeen &&
           state == live.state && unreached == live.unreachedSinceStart && server.get() == live.server.get() &&
           host.get() == live.host.get() && history.get() == live.history.get() && events.get() == live.events.get() &&
           logStats.get() == live.logStats.get() && containers.get() == live.containers.get() &&
           security.get() == live.security.get() && network.get() == live.network.get() &&
           system.get() == live.system.get() && storage.get() == live.storage.get() &&
           latency.get() == live.latency.get() && services.get() == live.services.get() &&
           apps.get() == live.apps.get() && appStats.get() == live.appStats.get() &&
           checkins.get() == live.checkins.get() && detail == live.detail;
}

void InsightMap::recomputeOwn(Slot &slot, const LiveServer &live)
{
    // A new slot has no timeless half yet, so the null test also keeps a LiveServer with no parts
    // from passing as already computed.
    if (!slot.timeless || !slot.inputs.sameAs(live)) {
        slot.inputs = Inputs::of(live);
        slot.timeless = std::make_shared<const Findings>(timelessFindings(live));
    }
    InsightList list = mergeFindings(*slot.timeless, timedFindings(live, m_now));
    ++m_lastRecomputed;
    // Equal content keeps the old object and leaves dirty alone, so this call gives combine
    // nothing to do and readers holding the pointer see no change.
    if (slot.own && *slot.own == list)
        return;
    slot.own = std::make_shared<const InsightList>(std::move(list));
    slot.dirty = true;
}

void InsightMap::combine(Slot &slot)
{
    slot.dirty = false;
    // With no peer insight the combined list is the own list itself, shared rather than copied.
    if (!slot.peer) {
        slot.combined = slot.own;
        return;
    }
    auto list = std::make_shared<InsightList>();
    list->reserve(slot.own->size() + 1);
    list->push_back(*slot.peer);
    list->insert(list->end(), slot.own->begin(), slot.own->end());
    slot.combined = std::move(list);
}

void InsightMap::reindex()
{
    m_index.clear();
    m_index.reserve(qsizetype(m_slots.size()));
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        m_index.insert(m_slots[i].id, i);
}

InsightMap::Slot InsightMap::takeSlot(const LiveServer &live)
{
    Slot slot;
    slot.id = live.server ? live.server->id : QString();
    const auto it = m_index.constFind(slot.id);
    // Moving leaves the old slot's own null, so if two servers carry the same id the second gets a
    // fresh slot instead of an emptied one.
    if (it != m_index.cend() && m_slots[*it].own)
        slot = std::move(m_slots[*it]);
    return slot;
}

void InsightMap::refreshPeers(std::span<const LiveServer> fleet)
{
    m_lastPeers = true;
    const PeerReports peers(fleet);
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        Slot &slot = m_slots[i];
        std::optional<Insight> peer = peers.insightFor(fleet[i]);
        if (peer != slot.peer) {
            slot.peer = std::move(peer);
            slot.dirty = true;
        }
        if (slot.dirty || !slot.combined)
            combine(slot);
    }
}

void InsightMap::rebuild(std::span<const LiveServer> fleet, int64_t now)
{
    m_now = now;
    m_lastRecomputed = 0;
    // Servers still in the fleet keep their slot, and with it the findings that only a change of
    // their state can change.
    std::vector<Slot> slots;
    slots.reserve(fleet.size());
    for (const LiveServer &live : fleet) {
        slots.push_back(takeSlot(live));
        recomputeOwn(slots.back(), live);
    }
    // takeSlot reads the old m_slots through the old index, so both are replaced only after the
    // loop.
    m_slots = std::move(slots);
    reindex();
    refreshPeers(fleet);
}

void InsightMap::update(std::span<const LiveServer> fleet)
{
    m_lastRecomputed = 0;
    m_lastPeers = false;
    bool peersDirty = false;
    // Which slots were recomputed, so only they (and peer changes) are combined again.
    std::vector<std::size_t> changed;

    // Fast path: the same servers in the same order, told apart by their saved record's identity.
    bool sameOrder = fleet.size() == m_slots.size();
    for (std::size_t i = 0; sameOrder && i < fleet.size(); ++i)
        sameOrder = m_slots[i].inputs.server.get() == fleet[i].server.get();

    if (sameOrder) {
        for (std::size_t i = 0; i < fleet.size(); ++i) {
            Slot &slot = m_slots[i];
            const LiveServer &live = fleet[i];
            if (slot.inputs.sameAs(live))
                continue;
            // This comparison has to come before recomputeOwn, which overwrites slot.inputs. The
            // saved record needs no test here, because the fast path already found it to be the
            // same object.
            if (slot.inputs.state != live.state || slot.inputs.latency.get() != live.latency.get())
                peersDirty = true;
            recomputeOwn(slot, live);
            changed.push_back(i);
        }
    } else {
        // Servers were added, removed, renamed or reordered: carry over what is still valid.
        std::vector<Slot> slots;
        slots.reserve(fleet.size());
        for (const LiveServer &live : fleet) {
            slots.push_back(takeSlot(live));
            // Unlike in rebuild, a server that only moved keeps its timed texts too.
            if (!slots.back().own || !slots.back().inputs.sameAs(live))
                recomputeOwn(slots.back(), live);
        }
        m_slots = std::move(slots);
        reindex();
        peersDirty = true;
    }

    if (peersDirty) {
        refreshPeers(fleet);
    } else {
        // The peer insights stand, so only own lists can have changed; a slot whose recomputed
        // list came out equal is not dirty and is passed over.
        for (std::size_t i : changed)
            if (m_slots[i].dirty)
                combine(m_slots[i]);
    }
}

SharedInsights InsightMap::find(const QString &id) const
{
    const auto it = m_index.constFind(id);
    return it == m_index.cend() ? nullptr : m_slots[*it].combined;
}

} // namespace ph::insights
