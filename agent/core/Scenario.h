#pragma once
// The story a simulated host tells: its shape, its usual load, and what is going wrong on it.
// Read from JSON; every field is optional and the defaults describe a quiet, healthy host.

#include "protocol/Result.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace ph::agent {

struct ScenarioDisk {
    std::string mount;
    std::string fs = "ext4";
    std::string device;
    double sizeGiB = 80;
    double usedPct = 40;
    double growPctPerHour = 0; // a disk filling up
    double inodesPct = 8;
};

struct ScenarioOutage {
    double agoHours = 0;
    double minutes = 0;
};

struct Scenario {
    std::string name = "quiet-healthy";
    std::string description = "A quiet, healthy host.";

    // host
    std::string hostnamePrefix = "app";
    std::string platform = "debian";
    std::string platformVersion = "12";
    std::string kernel = "6.1.0-18-amd64";
    std::string arch = "x86_64";
    std::string cpuModel = "AMD EPYC 7763 64-Core Processor";
    std::string virtualization = "kvm";
    int cores = 4;
    double memGiB = 16;
    double swapGiB = 2;
    double uptimeDays = 41;
    std::string cloudProvider = "hetzner"; // empty: not at a cloud provider
    bool gpu = false;

    // load
    double cpuPct = 12;
    double cpuSwingPct = 6;
    double iowaitPct = 0.8;
    double stealPct = 0.2;
    double memPct = 42;
    double memLeakPctPerHour = 0;
    double netMbps = 6;
    double diskMBps = 2;
    std::vector<ScenarioDisk> disks;

    // services
    std::vector<std::string> failedServices;
    // Whether the host allows service actions: "control", "off", or "" when the agent reports
    // no access at all (an agent too old to say).
    std::string serviceAccess = "control";
    // Filler units and listening sockets on top of the usual ones, for very large hosts.
    int extraServices = 0;
    int extraListening = 0;
    // ssh
    int sshFailedPerHour = 4;
    int sshAttackers = 0;
    bool sshPasswordAuth = false;
    // storage
    bool raid = false;
    bool raidDegraded = false;
    bool zfs = false;
    bool btrfs = false;
    // clock
    double clockOffsetMs = 2;
    bool clockSynced = true;
    // containers
    int containers = 5;
    int troubledContainers = 0;
    bool riskyContainers = true; // two of the usual containers can take over the host
    std::string dockerMode = "control";
    std::string dockerCeiling = "control";
    // certificates and domains
    int certExpiresDays = 64;
    int domainExpiresDays = 220;
    // check-ins
    int lateCheckins = 0;
    int failedCheckins = 0;
    // package updates
    int updatesPending = 3;
    int updatesSecurity = 0;
    bool rebootRequired = false;
    int pluginUpdates = 2; // the shop site's plugins with a newer release, one of them a security fix
    // latency
    double latencyMs = 0.6;
    double gatewayLossPct = 0;
    // logs
    double logLinesPerMin = 12;
    double logErrorShare = 0.01;
    // uptime
    std::vector<ScenarioOutage> outages;
    // agent updates
    std::string updateLatest = "0.2.0";
    std::string updateTrigger = "ready";
    std::string updateError;              // non-empty: the release server can't be reached
    std::string updateResult = "updated"; // how a started update ends: updated, failed, rolled-back
};

// Parses scenario JSON. Unknown keys are errors, so that a misspelt knob is not silently ignored.
Result<Scenario> parseScenario(const QByteArray &json);
// A built-in scenario by name ("disk-filling"), or a file path.
Result<Scenario> loadScenario(const QString &nameOrPath);
// Names of the scenarios built into the program (agent/scenarios/*.json).
QStringList builtInScenarioNames();

} // namespace ph::agent
