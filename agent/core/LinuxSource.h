#pragma once
// Real figures of this machine, read from /proc, /sys and statfs. It announces only what it can
// really report: samples, processes, history (what it has measured since it started, in memory and
// bounded), events for threshold crossings, network, system, storage, disk usage and alert settings.

#include "DataSource.h"
#include "HistoryRanges.h"
#include "HostEventLog.h"

#include "protocol/AlertMessages.h"
#include "protocol/NetworkMessages.h"
#include "protocol/SystemMessages.h"

#include <QString>

#include <deque>
#include <map>
#include <memory>

namespace ph::agent {

// Readings that the tests compare with the system's own tools.
struct LinuxFacts {
    int64_t cores = 0;         // processors this process may run on, as `nproc` counts them
    int64_t memTotalBytes = 0; // MemTotal of /proc/meminfo
    int64_t rootTotalBytes = 0; // size of / as `df -B1 /` gives it
};
LinuxFacts readLinuxFacts();

class LinuxSource final : public DataSource {
public:
    // `root` prefixes every path read (tests point it at a fixture tree); "" is the real system.
    explicit LinuxSource(int64_t intervalMs, QString alertsPath = {}, QString root = {});
    ~LinuxSource() override;

    protocol::HostInfo hostInfo(int64_t now) override;
    int64_t intervalMs() const override { return m_interval; }
    void tick(int64_t now) override;
    std::string sampleText(int64_t now) override;
    std::vector<FeedSpec> feeds() const override;
    std::string feedText(std::string_view type, int64_t now) override;
    std::vector<protocol::HostEvent> events(int64_t afterId, int64_t now, size_t max) override;
    void handle(const ConsoleRequest &request, const RequestContext &ctx) override;
    int64_t historyBytes() const override;
    std::vector<std::string> reportedMounts(int64_t now) override;

    const protocol::Sample &lastSample() const { return m_sample; }

private:
    struct CpuTimes {
        uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        uint64_t total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
    };
    struct Counters {
        int64_t at = 0;
        double rx = 0, tx = 0, read = 0, write = 0;
        std::map<std::string, std::pair<double, double>> perIface;
    };
    QByteArray read(const char *path) const;
    QByteArray read(const QString &path) const;
    protocol::Sample measure(int64_t now);
    std::vector<protocol::MountUsage> mounts() const;
    protocol::ProcessesMessage processes(int64_t now);
    protocol::NetworkMessage network(int64_t now);
    protocol::SystemMessage system(int64_t now);
    protocol::StorageMessage storage(int64_t now);
    void checkThresholds(const protocol::Sample &s, int64_t now);
    std::string alertsText() const;
    void saveAlerts() const;

    int64_t m_interval;
    QString m_alertsPath;
    QString m_root;
    protocol::Sample m_sample;
    std::string m_sampleText;
    int64_t m_sampleSlot = -1;
    CpuTimes m_lastCpu;
    Counters m_last;
    std::map<int64_t, std::pair<uint64_t, int64_t>> m_procTicks; // pid → cpu ticks, ms
    MeasuredHistory m_history;
    HostEventLog m_events;
    protocol::AlertThresholds m_thresholds;
    std::optional<int64_t> m_pausedUntil;
    std::map<std::string, std::pair<double, double>> m_ifacePrevious; // for per-interface rates
    int64_t m_ifacePreviousAt = 0;
    // Traffic totals since the agent started.
    int64_t m_startedAt = 0;
    double m_rxToday = 0, m_txToday = 0, m_rxMonth = 0, m_txMonth = 0;
    int64_t m_day = -1, m_month = -1;
};

} // namespace ph::agent
