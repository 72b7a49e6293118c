#pragma once
// A simulated host: a shared SimModel for the figures, and this host's own changes made from
// consoles (container and service actions, docker mode, file log sources, thresholds, pause,
// peers, agent updates), kept only once something has changed so idle hosts stay small.

#include "DataSource.h"
#include "SimModel.h"
#include "protocol/Version.h"

#include <map>
#include <memory>

namespace ph::agent {

class SimSource final : public DataSource {
public:
    SimSource(std::shared_ptr<const SimModel> model, SimHost host,
              QString version = QString::fromLatin1(protocol::projectVersion()));
    ~SimSource() override;

    protocol::HostInfo hostInfo(int64_t now) override;
    int64_t intervalMs() const override { return m_model->intervalMs(); }
    std::string sampleText(int64_t now) override;
    std::vector<FeedSpec> feeds() const override;
    std::string feedText(std::string_view type, int64_t now) override;
    std::vector<protocol::HostEvent> events(int64_t afterId, int64_t now, size_t max) override;
    std::string tailText(int64_t fromMs, int64_t toMs) override;
    void handle(const ConsoleRequest &request, const RequestContext &ctx) override;
    int64_t historyBytes() const override;
    std::vector<std::string> reportedMounts(int64_t now) override;
    bool reportsLogFile(std::string_view path, int64_t now) override;
    Status checkin(const CheckinReport &report, int64_t now) override;
    std::string checkinsText(int64_t now) override;
    Status setServiceAccess(bool on, int64_t now) override;

    const SimHost &host() const { return m_host; }
    const SimModel &model() const { return *m_model; }

    // Every message type this source can send at `now`, each once (tests validate them all).
    std::vector<std::string> everyMessage(int64_t now);

private:
    struct State;
    State &state();
    std::string containersText(int64_t now);
    // Whether one more container action fits the last minute's budget; counts it when it does.
    bool containerActionAllowed(int64_t now);
    // A file log source that names a real file of this machine is read for real, so tests can
    // write a log file and see its lines in the preview and in queries.
    std::optional<protocol::FileLogPreviewMessage> realFilePreview(const protocol::FileLogTestRequest &r) const;
    std::optional<protocol::LogsMessage> realFileQuery(const protocol::LogsQueryRequest &r);
    std::string servicesText(int64_t now);
    std::string serviceAccess() const; // "control", "off", or "" when none is reported
    std::string fileLogsText(int64_t now);
    protocol::FileLogsMessage fileLogs(int64_t now) const;
    std::string alertsText() const;
    std::string updateText(const std::string &id, int64_t now);
    std::string latencyText(int64_t now);
    void addEvent(int64_t now, std::string kind, std::string severity, std::string title, std::string detail);

    std::shared_ptr<const SimModel> m_model;
    SimHost m_host;
    std::string m_version;
    std::unique_ptr<State> m_state;
};

} // namespace ph::agent
