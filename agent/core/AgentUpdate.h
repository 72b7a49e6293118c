#pragma once
// The agent's own updates: where its releases come from, whether a console may start one, the
// outcome of the last attempt (kept in the state folder), the answer to `agent.update.check` and
// `agent.update.start` for a real installation, and the `pulseharbor-agent update` procedure.
//
// A console never runs the update itself: `agent.update.start` starts `pulseharbor-agent update`
// as its own process, which downloads agent/latest.json's archive from the release host, verifies
// size, SHA-256 and the minisign signature, replaces the agent's program by one rename(2), restarts
// the service and goes back to the previous program when the new one does not come up.

#include "DataSource.h"

#include "protocol/AlertMessages.h"
#include "updates/Minisign.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace ph::updates {
class UpdateClient;
}

namespace ph::agent {

inline const QString kAgentServiceUnit = QStringLiteral("pulseharbor-agent.service");

struct AgentUpdateConfig {
    QUrl releaseHost;                          // empty: the release host setting was unusable
    QString releaseHostError;
    std::optional<updates::MinisignKey> key;   // the trusted release key
    QString binaryPath;                        // the program to replace
    QString stateDir;
    QString version;                           // the running version
    bool consoleUpdates = true;                // false: updates from a console are turned off
};

// The configuration of this installation: PULSEHARBOR_RELEASE_HOST or the build's host, the
// built-in key, this program's path; a "console-updates-off" file in the state folder turns off
// updates started from a console.
AgentUpdateConfig defaultAgentUpdateConfig(const QString &stateDir, const QString &version);

// Whether a console may start an update here: `masked` when turned off, `missing` when this
// installation can't replace its program or restart its service (no systemd service), `ready`.
std::string agentUpdateTrigger(const AgentUpdateConfig &config);

std::optional<protocol::UpdateOutcome> readUpdateOutcome(const QString &stateDir);
void writeUpdateOutcome(const QString &stateDir, const protocol::UpdateOutcome &outcome);

// Whether systemd runs this machine (so the agent's service can be restarted).
bool hasSystemd();

// Answers `agent.update.check` and `agent.update.start` for a real installation.
class AgentUpdateService : public QObject {
    Q_OBJECT
public:
    explicit AgentUpdateService(AgentUpdateConfig config, QObject *parent = nullptr);
    ~AgentUpdateService() override;
    // True for the two requests this answers.
    bool handle(const ConsoleRequest &request, const RequestContext &ctx);

private:
    void check(const std::string &id, const RequestContext &ctx);
    AgentUpdateConfig m_config;
    updates::UpdateClient *m_client = nullptr;
};

// A data source with the agent's own updates added: announces the capability `update` and
// answers the two update requests; everything else goes to the wrapped source.
class WithAgentUpdates final : public DataSource {
public:
    WithAgentUpdates(std::shared_ptr<DataSource> inner, AgentUpdateConfig config);
    ~WithAgentUpdates() override;

    protocol::HostInfo hostInfo(int64_t now) override;
    int64_t intervalMs() const override { return m_inner->intervalMs(); }
    void tick(int64_t now) override { m_inner->tick(now); }
    std::string sampleText(int64_t now) override { return m_inner->sampleText(now); }
    std::vector<FeedSpec> feeds() const override { return m_inner->feeds(); }
    std::string feedText(std::string_view type, int64_t now) override { return m_inner->feedText(type, now); }
    std::vector<protocol::HostEvent> events(int64_t afterId, int64_t now, size_t max) override
    {
        return m_inner->events(afterId, now, max);
    }
    std::string tailText(int64_t fromMs, int64_t toMs) override { return m_inner->tailText(fromMs, toMs); }
    void handle(const ConsoleRequest &request, const RequestContext &ctx) override;
    int64_t historyBytes() const override { return m_inner->historyBytes(); }

private:
    std::shared_ptr<DataSource> m_inner;
    std::unique_ptr<AgentUpdateService> m_updates;
};

// `pulseharbor-agent update`: returns the exit code; runs its own event loop.
struct AgentUpdateRun {
    AgentUpdateConfig config;
    bool restartService = true; // false (--no-restart): replace the program only
};
int runAgentUpdate(const AgentUpdateRun &run);

} // namespace ph::agent
