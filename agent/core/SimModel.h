#pragma once
// Deterministic synthetic data for one scenario. Every figure is a function of the host's seed
// and the time, so samples, history and reports agree with each other, and many simulated hosts
// can share one model: the fleet simulator encodes each sample once per variant and tick.

#include "Scenario.h"

#include "protocol/AlertMessages.h"
#include "protocol/AppMessages.h"
#include "protocol/LogMessages.h"
#include "protocol/NetworkMessages.h"
#include "protocol/SessionMessages.h"
#include "protocol/SystemMessages.h"
#include "protocol/WorkloadMessages.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ph::agent {

// Cheap deterministic randomness: a value in [0, 1) for any tuple of integers.
double hashUnit(uint64_t a, uint64_t b = 0, uint64_t c = 0);
uint64_t hashMix(uint64_t a, uint64_t b = 0, uint64_t c = 0);

// Who one simulated host is.
struct SimHost {
    uint64_t seed = 1;
    std::string hostname;
    int variant = 0; // which of the model's sample variants this host streams
};

class SimModel {
public:
    static constexpr int kVariants = 16;

    // `storyStart` anchors growth (disks filling, memory leaking) and the event journal.
    SimModel(Scenario scenario, int64_t intervalMs, int64_t storyStart);

    const Scenario &scenario() const { return m_s; }
    int64_t intervalMs() const { return m_interval; }
    int64_t storyStart() const { return m_start; }

    protocol::HostInfo hostInfo(const SimHost &host, int64_t now) const;
    protocol::Sample sample(int variant, int64_t t) const;
    // The encoded `sample` message for this variant and interval, encoded once per interval.
    const std::string &sampleText(int variant, int64_t now) const;
    protocol::HistoryMessage history(int variant, const std::string &id, const std::string &range, int64_t now) const;
    protocol::ProcessesMessage processes(const SimHost &host, int64_t now) const;
    // Scheduled journal entries with ids above `afterId`, newest `max`, oldest first.
    std::vector<protocol::HostEvent> events(const SimHost &host, int64_t afterId, int64_t now, size_t max) const;
    static constexpr int64_t kEventSlotMs = 20 * 60 * 1000;
    static constexpr int64_t kEventIdsPerSlot = 16; // scheduled event is sub-id 0; actions use 1..15

    // Journal lines: one every `lineSpacingMs()`, line k at k·spacing.
    int64_t lineSpacingMs() const { return m_lineSpacing; }
    protocol::LogLine logLine(const SimHost &host, int64_t k) const;
    protocol::LogsMessage logsQuery(const SimHost &host, const protocol::LogsQueryRequest &q, int64_t now) const;
    protocol::LogsStatsMessage logStats(const SimHost &host, const std::string &id, const std::string &range,
                                        int64_t now) const;
    protocol::LogsTailMessage tail(const SimHost &host, int64_t fromMs, int64_t toMs) const;

    // Named things on the host that the requests refer to.
    std::vector<protocol::AppInfo> apps(const SimHost &host, int64_t now) const;
    protocol::AppStatsMessage appStats(const SimHost &host, int64_t now) const;
    std::vector<protocol::ContainerInfo> containers(const SimHost &host, int64_t now) const;
    protocol::ServicesMessage services(const SimHost &host, int64_t now) const;
    protocol::CheckinsMessage checkins(const SimHost &host, int64_t now) const;
    protocol::NetworkMessage network(const SimHost &host, int64_t now) const;
    protocol::LatencyTarget latencyTarget(const SimHost &host, const std::string &name, const std::string &host_,
                                          const std::string &kind, double baseMs, double lossPct, int64_t now) const;
    protocol::SecurityMessage security(const SimHost &host, int64_t now) const;
    protocol::SystemMessage system(const SimHost &host, int64_t now) const;
    protocol::StorageMessage storage(const SimHost &host, int64_t now) const;
    // The size of a folder of the simulated tree, each entry's bytes equal to that entry's own
    // total; an error text for a path that does not exist, is a file, or is not readable.
    Result<protocol::DirUsage> diskUsage(const SimHost &host, const std::string &path) const;
    protocol::UptimeMessage uptime(const SimHost &host, const std::string &id, const std::string &range,
                                   int64_t tzOffsetMin, int64_t now) const;
    std::vector<protocol::TextLine> appLog(const SimHost &host, const std::string &path, int64_t now, int count) const;
    std::vector<protocol::TextLine> containerLog(const SimHost &host, const std::string &name, int64_t now,
                                                 int count) const;
    // The public-facing domains of the host's sites.
    std::vector<std::string> domains(const SimHost &host) const;

    // History the agent does not have: outages and agent stops leave gaps; some agents lag.
    bool inHistoryGap(int variant, int64_t ts, int64_t now) const;
    int64_t historyLagMs(int variant, int64_t stepMs) const;

    struct Story {
        const char *kind;
        const char *severity;
        const char *title;
        const char *detail;
    };
    static const std::vector<Story> &everyKindStories();
    static std::optional<std::vector<std::string>> storyDiff(std::string_view kind, std::string_view title);

    double diskUsedPct(const ScenarioDisk &d, int64_t t) const;
    double memUsedPct(int64_t t) const;
    int64_t memTotalBytes() const;

private:
    Scenario m_s;
    int64_t m_interval;
    int64_t m_start;
    int64_t m_lineSpacing;
    struct CachedSample {
        int64_t slot = -1;
        std::string text;
    };
    mutable std::vector<CachedSample> m_sampleCache;
};

} // namespace ph::agent
