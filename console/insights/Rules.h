#pragma once
// The rules of the insight pipeline, one function each; serverInsights runs them in order.
// Internal to the insights library.

#include "fleet/LiveServer.h"
#include "insights/Insight.h"
#include "insights/ServerInsights.h"

#include <cstdint>
#include <optional>

namespace ph::insights::rules {

// Where a rule appends its findings, with the position of the rule that made each one, so two
// halves of the pipeline can be merged back into its order.
class Sink {
public:
    // `at` is absent for the half of the pipeline that must not read the clock; a rule there that
    // asks for the time throws instead of computing a text the tick would never refresh.
    Sink(const fleet::LiveServer &server, std::optional<int64_t> at, Findings &out)
        : live(server), m_now(at), m_out(out)
    {
    }

    const fleet::LiveServer &live;
    int64_t now() const { return m_now.value(); }
    // The pipeline position of the rule about to run.
    void startRule(std::uint8_t position) { m_rule = position; }

    void add(const QString &key, Severity severity, const char *tab, QString shortText, QString title,
             QString body, std::optional<QString> cmd = std::nullopt);

private:
    const std::optional<int64_t> m_now;
    Findings &m_out;
    std::uint8_t m_rule = 0;
};

// Connection and host (step order).
void pairingLost(Sink &s);
void offline(Sink &s);
void memory(Sink &s);
void cpu(Sink &s);
void temperature(Sink &s);
void oversized(Sink &s);
void kernelTables(Sink &s);
void memoryPressure(Sink &s);
void diskPressure(Sink &s);
void cpuSteal(Sink &s);
void ioWait(Sink &s);
void diskSpace(Sink &s);
void networkLinks(Sink &s);
void clock(Sink &s);
void softwareRaid(Sink &s);
void zfsPools(Sink &s);
void btrfsFilesystems(Sink &s);
void gatewayLoss(Sink &s);

// Services, security and workloads.
void criticalEvents(Sink &s);
void failedServicesRule(Sink &s);
void domainExpiry(Sink &s);
void unansweredConnections(Sink &s);
void containerRisks(Sink &s);
void troubledContainersRule(Sink &s);
void sshBruteForce(Sink &s);
void securityUpdates(Sink &s);
void publicServicePorts(Sink &s);
void certificates(Sink &s);
void logErrors(Sink &s);
void appNotesRule(Sink &s);
void siteChecks(Sink &s);
void appLogErrorsRule(Sink &s);
void runtimeStats(Sink &s);
void checkins(Sink &s);

} // namespace ph::insights::rules
