#pragma once
// Every server's insights, kept current as the fleet changes: the peer insight first, then the
// server's own. Rebuilding the whole fleet on every message would cost thousands of rule runs per
// second, so the map recomputes only what a change can affect:
//  - a server's own list when one of the parts of its LiveServer that the rules read is a
//    different object (identity, not content);
//  - every server's peer insight when any server's link state, saved record or latency report
//    changed, or the fleet's membership or order did;
//  - on tick(), the findings of the rules that read the clock, for every server (the others'
//    are kept from the last change); a list whose content comes out the same stays the same
//    object, so a tick that changes no text makes no work downstream.
//
// Time-dependent texts ("3 min ago", the 24-hour event window, days left) are computed against
// the map's clock. tick() and rebuild() recompute everything at their time; update(fleet, now)
// moves the clock to the time of the change it brings in, so the servers it recomputes read
// fresh, while the rest keep the texts of their last computation (never older than the last
// tick). update(fleet) keeps the clock, and then the map equals a full recompute at now(),
// whatever the order of changes. Call tick() every 30 s while the window is visible and once when
// it becomes visible.

#include "fleet/LiveServer.h"
#include "insights/Insight.h"
#include "insights/ServerInsights.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ph::insights {

using SharedInsights = std::shared_ptr<const InsightList>;

class InsightMap {
public:
    InsightMap() = default;

    // Recomputes every server at `now`, which becomes the map's clock (rules that do not read the
    // clock rerun only for servers whose state changed since their last computation).
    void rebuild(std::span<const fleet::LiveServer> fleet, int64_t now);
    // The 30-second tick: the same as rebuild().
    void tick(std::span<const fleet::LiveServer> fleet, int64_t now) { rebuild(fleet, now); }
    // After the fleet published a change: brings the map up to `fleet` at the map's clock.
    void update(std::span<const fleet::LiveServer> fleet);
    // The same, with the clock first moved to `now`, the time of the change (never backwards).
    void update(std::span<const fleet::LiveServer> fleet, int64_t now)
    {
        m_now = std::max(m_now, now);
        update(fleet);
    }

    int64_t now() const { return m_now; }
    std::size_t size() const { return m_slots.size(); }

    // The list of server `id`: the same object until that server's insights change. Null for a
    // server the map does not hold.
    SharedInsights find(const QString &id) const;
    // By position in the fleet list last given.
    const SharedInsights &at(std::size_t index) const { return m_slots[index].combined; }
    const QString &idAt(std::size_t index) const { return m_slots[index].id; }

    // How many servers' own lists the last update() or rebuild() recomputed (tests, benchmarks).
    std::size_t lastRecomputed() const { return m_lastRecomputed; }
    bool lastRecomputedPeers() const { return m_lastPeers; }

private:
    // Owning references to every part of a LiveServer the rules read. Owning, so that a part that
    // was freed and replaced by a new one at the same address still counts as changed.
    struct Inputs {
        std::shared_ptr<const void> server, host, sample, recent, history, events, logStats, containers, security,
            network, system, storage, latency, services, apps, appStats, checkins;
        std::optional<QString> detail;
        std::optional<int64_t> lastSeen;
        bool unreached = false;
        fleet::ConnectionState state = fleet::ConnectionState::Connecting;

        static Inputs of(const fleet::LiveServer &live);
        bool sameAs(const fleet::LiveServer &live) const;
    };
    struct Slot {
        QString id;
        Inputs inputs;
        // The findings of the rules that do not read the clock, made from `inputs`.
        std::shared_ptr<const Findings> timeless;
        SharedInsights own;
        std::optional<Insight> peer;
        SharedInsights combined;
        bool dirty = false; // own or peer changed since combined was made
    };

    void recomputeOwn(Slot &slot, const fleet::LiveServer &live);
    // The slot the map holds for `live`'s id, moved out, or a new one.
    Slot takeSlot(const fleet::LiveServer &live);
    // Every server's peer insight again, combining the slots it or their own list changed.
    void refreshPeers(std::span<const fleet::LiveServer> fleet);
    static void combine(Slot &slot);
    void reindex();

    std::vector<Slot> m_slots; // in the order of the fleet list last given
    QHash<QString, std::size_t> m_index;
    int64_t m_now = 0;
    std::size_t m_lastRecomputed = 0;
    bool m_lastPeers = false;
};

} // namespace ph::insights
