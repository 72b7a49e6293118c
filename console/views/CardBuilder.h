#pragma once
// Turns one server's live state and insights into what the fleet view shows for it: the card's
// content for a lens, the addresses and peers that make traffic edges, and the SSH figures of
// its attack marker.

#include "fleet/LiveServer.h"
#include "insights/Health.h"
#include "insights/Insight.h"
#include "views/FleetViewModel.h"

#include <cstdint>

namespace ph::views {

// Parts of a server's previous entry that still hold for its next one, so that a sample (most of
// what arrives) does not work them out again. Each is given only when what it was made from is
// unchanged.
struct EntryReuse {
    // serverTraffic(live) already made: it reads only the saved record and the network report.
    const ServerTraffic *traffic = nullptr;
    // The card's tooltip already made: it reads only the saved record's address.
    const QString *tooltip = nullptr;
};

// `now` (ms) dates the bottom line's uptime and judges certificates on the security lens.
CardContent cardContent(const fleet::LiveServer &live, const insights::InsightList &insights, insights::Lens lens,
                        int64_t now, const QString *tooltip = nullptr);
ServerTraffic serverTraffic(const fleet::LiveServer &live);
FleetEntry fleetEntry(const fleet::LiveServer &live, const insights::InsightList &insights, insights::Lens lens,
                      int64_t now, EntryReuse reuse = {});

// Lens indexes as the view counts them (0…5), in the table's order.
insights::Lens lensAt(int index);

} // namespace ph::views
