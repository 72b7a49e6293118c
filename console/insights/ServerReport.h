#pragma once
// One server's status, health score and insights in the forms the command-line tool prints.

#include "fleet/LiveServer.h"
#include "insights/Health.h"
#include "insights/Insight.h"

#include <QJsonObject>
#include <QStringList>

#include <span>

namespace ph::insights {

struct ServerReport {
    ServerStatus status = ServerStatus::Pending;
    int healthScore = 0;
    InsightList insights; // the peer insight first, then the server's own
};

// Everything computed from scratch for one server of `fleet` at `now`.
ServerReport serverReport(const fleet::LiveServer &live, std::span<const fleet::LiveServer> fleet, int64_t now);

// {"status": "warn", "healthScore": 75, "insights": [{"id", "severity", "tab", "short", "title",
// "body", "command" (only when there is one)}]}
QJsonObject insightsJson(const ServerReport &report);
QJsonObject insightsJson(const fleet::LiveServer &live, std::span<const fleet::LiveServer> fleet, int64_t now);

// One line per insight, to print under the server's row:
// "  crit  Disk full in 5 days · / will be full in about 5 days  $ sudo du -xh / ..."
QStringList insightsTextLines(const ServerReport &report);

} // namespace ph::insights
