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

// `now` (ms) dates the bottom line's uptime and judges certificates on the security lens.
CardContent cardContent(const fleet::LiveServer &live, const insights::InsightList &insights,
                        insights::Lens lens, int64_t now);
ServerTraffic serverTraffic(const fleet::LiveServer &live);
// `traffic`, when given, is serverTraffic(live) already made (it reads only the saved record and
// the network report, which a sample leaves alone).
FleetEntry fleetEntry(const fleet::LiveServer &live, const insights::InsightList &insights, insights::Lens lens,
                      int64_t now, const ServerTraffic *traffic = nullptr);

// Lens indexes as the view counts them (0…5), in the table's order.
insights::Lens lensAt(int index);

} // namespace ph::views
