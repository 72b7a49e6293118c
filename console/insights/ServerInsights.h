#pragma once
// The findings about one server, computed on this device from its live state alone. Nothing is
// stored: the same LiveServer and time always give the same list with the same ids.

#include "fleet/LiveServer.h"
#include "insights/Insight.h"

#include <QHash>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ph::insights {

// Every rule in pipeline order, sorted by severity (stable). A server whose pairing is gone gets
// only the pairing insight; one without a sample or host information stops after "offline".
InsightList serverInsights(const fleet::LiveServer &live, int64_t now);

// The same findings in two halves: those of the rules that read the clock (time since last seen,
// the 24-hour event window, days left) and those of the rules that read the live state alone.
// The 30-second tick reruns only the timed half; the timeless one holds until the state changes.
// mergeFindings(timelessFindings(live), timedFindings(live, now)) == serverInsights(live, now).
struct Findings {
    InsightList list;               // by severity, then in pipeline order
    std::vector<std::uint8_t> rule; // the pipeline position of the rule behind each finding
};
Findings timelessFindings(const fleet::LiveServer &live);
Findings timedFindings(const fleet::LiveServer &live, int64_t now);
InsightList mergeFindings(const Findings &timeless, const Findings &timed);

// The "unreachable" finding: other online servers of the fleet whose latest latency report says
// this server's agent cannot be reached. Zero or one insight.
InsightList peerInsights(const fleet::LiveServer &live, std::span<const fleet::LiveServer> fleet);

// The same rule for a whole fleet at once: one pass collects who reports whom, after which each
// server's answer is a lookup. Equal to peerInsights for every server of `fleet`.
class PeerReports {
public:
    PeerReports() = default;
    explicit PeerReports(std::span<const fleet::LiveServer> fleet);
    std::optional<Insight> insightFor(const fleet::LiveServer &live) const;
    bool isEmpty() const { return m_byKey.isEmpty(); }

private:
    struct Reporter {
        QString id;
        QString name;
    };
    // Agent key → the servers reporting it unreachable, in fleet order.
    QHash<QString, std::vector<Reporter>> m_byKey;
};

// True when the peer rule of some server of `fleet` may read something that differs between `a`
// and `b`, two values of one server: its saved record, link state or latency report.
bool peerInputsChanged(const fleet::LiveServer &a, const fleet::LiveServer &b);

} // namespace ph::insights
