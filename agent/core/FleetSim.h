#pragma once
// Many simulated agents in one process: each on its own loopback port (or through a relay), in
// groups with their own scenarios, all driven by one timer. Hosts of a scenario share one model,
// so a sample is encoded once per model variant and tick, not once per agent.

#include "Agent.h"
#include "DirectServer.h"
#include "RelayConnector.h"
#include "SimSource.h"

#include <QHostAddress>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

namespace ph::agent {

struct FleetGroup {
    QString name = QStringLiteral("Servers");
    QString scenario = QStringLiteral("quiet-healthy");
    QString prefix = QStringLiteral("app");
    double share = 1;
    bool pair = false; // open a pairing window (admin) for every agent of the group
};

// {"groups":[{"name":"Web","scenario":"busy-web","prefix":"web","share":3,"pair":false}, ...]}
Result<std::vector<FleetGroup>> parseScenarioMix(const QByteArray &json);
std::vector<FleetGroup> defaultScenarioMix();

struct FleetOptions {
    int count = 10;
    QHostAddress host = QHostAddress::LocalHost;
    quint16 basePort = 0; // 0: every agent on a free port; else basePort + index
    int intervalMs = 1000;
    QUrl relay;           // set: agents serve through this relay instead of listening
    std::vector<FleetGroup> groups = defaultScenarioMix();
    std::vector<std::string> trustedDevices;
    uint64_t seed = 1;
    Clock clock = systemClock();
};

struct FleetAgent {
    std::unique_ptr<Agent> agent;
    std::shared_ptr<SimSource> source;
    std::unique_ptr<RelayConnector> relay;
    QString group;
    QString name;
    QString address;
    quint16 port = 0;
};

class FleetSim : public QObject {
    Q_OBJECT
public:
    explicit FleetSim(FleetOptions options, QObject *parent = nullptr);
    ~FleetSim() override;

    Status start();
    const std::vector<FleetAgent> &agents() const { return m_agents; }
    // One JSON object per line: address, agentKey, name, group, and code/expires for pairing agents.
    QByteArray codesText() const;
    int relayRegisteredCount() const;
    // Runs one tick of every agent now (tests call this instead of waiting for the timer).
    void tickAll();

private:
    FleetOptions m_options;
    DirectServer m_server;
    std::vector<std::shared_ptr<const SimModel>> m_models;
    std::vector<FleetAgent> m_agents;
    QTimer m_timer;
    // Agents tick in slices spread over the interval, as independent machines would, instead
    // of all in the same millisecond.
    static constexpr int kSlices = 10;
    int m_slice = 0;
};

} // namespace ph::agent
