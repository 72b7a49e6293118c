/*
 * Describes each record twice: as plain members with defaults, and as a fields() tuple that ties a
 * wire name to a member and the rule for its value. Records nest through record() and
 * list(record()), so a message reaches its inner records' own tables. The three message structs
 * add a kType word and a ts to their content. A new member needs an entry in fields() as well, or
 * the table knows nothing of it. Optional members keep "not sent" apart from an empty, false or
 * zero value.
 */
#pragma once
// Agent messages about what runs on a host: containers, service units with their timers and cron
// lines, and the scheduled jobs that check in with the agent.

#include "WireTypes.h"

namespace ph::protocol {

// The words the oneOf() rules below accept. Defaults such as "ok", "none", "unknown" and "new"
// come from these lists, so a word removed here may leave a default that breaks its own rule.
inline constexpr std::array<std::string_view, 3> kContainersStatuses{"ok", "off", "unavailable"};
inline constexpr std::array<std::string_view, 3> kDockerVias{"proxy", "socket", "none"};
inline constexpr std::array<std::string_view, 2> kServiceAccess{"off", "control"};
inline constexpr std::array<std::string_view, 3> kTimerResults{"ok", "failed", "unknown"};
inline constexpr std::array<std::string_view, 5> kCheckinStates{"new", "ok", "late", "failed", "running"};
// Each of these is also a check-in state; "new" and "late" are states only, never the result of a
// run.
inline constexpr std::array<std::string_view, 3> kCheckinResults{"ok", "failed", "running"};

// One container as the agent reports it. Only health, risks and isProtected can be absent; the
// other members fall back to zero, false or empty.
struct ContainerInfo {
    // Engines report "unlimited" as a huge number rather than 0; anything this large is no limit.
    static constexpr int64_t kNoMemoryLimitFrom = int64_t(1) << 50;

    std::string id; // short id; container.action accepts only 12 hex digits
    std::string name;
    std::string image;
    std::string state;
    std::string status;
    std::optional<std::string> health;
    int64_t startedAt = 0; // milliseconds, unlike processes and boot time
    double cpuPct = 0;
    int64_t memBytes = 0;
    int64_t memLimitBytes = 0;
    int64_t restarts = 0;
    bool oomKilled = false;
    int64_t exitCode = 0;
    std::vector<std::string> ports;
    std::optional<std::vector<std::string>> risks;
    // The member can't be called protected, a C++ keyword, so its name differs from the wire name
    // in fields().
    std::optional<bool> isProtected; // "protected": the agent never changes it
    // Compares optionals as they are: an absent isProtected differs from false, although
    // acceptsActions() treats both alike.
    bool operator==(const ContainerInfo &) const = default;

    // Both ends mean unlimited: 0 gives false, 536870912 (512 MiB) gives true, and 2^50 or more
    // gives false again. Test this before dividing by memLimitBytes, as it also rules out zero.
    bool hasMemoryLimit() const { return memLimitBytes > 0 && memLimitBytes < kNoMemoryLimitFrom; }
    // An absent flag counts as not protected, so only an explicit true refuses actions. The form
    // of id is not looked at here.
    bool acceptsActions() const { return !isProtected.value_or(false); }

    static constexpr auto fields()
    {
        // The id has the plain text() rule, so the 12-digit form is not demanded at this point.
        // cpuPct is given a lower bound only, unlike percentage(), so 250 is within its rule.
        // exitCode is given no bound at all, while the counters and sizes start at 0.
        return std::tuple{field("id", &ContainerInfo::id, text()),
                          field("name", &ContainerInfo::name, text()),
                          field("image", &ContainerInfo::image, text()),
                          field("state", &ContainerInfo::state, text()),
                          field("status", &ContainerInfo::status, text()),
                          field("health", &ContainerInfo::health, text()),
                          field("startedAt", &ContainerInfo::startedAt, msTime()),
                          field("cpuPct", &ContainerInfo::cpuPct, number(0)),
                          field("memBytes", &ContainerInfo::memBytes, nonNegative()),
                          field("memLimitBytes", &ContainerInfo::memLimitBytes, nonNegative()),
                          field("restarts", &ContainerInfo::restarts, nonNegative()),
                          field("oomKilled", &ContainerInfo::oomKilled, flag()),
                          field("exitCode", &ContainerInfo::exitCode, integer()),
                          field("ports", &ContainerInfo::ports, list(text())),
                          field("risks", &ContainerInfo::risks, list(text())),
                          field("protected", &ContainerInfo::isProtected, flag())};
    }
};

// How far the agent may reach the container engine. The defaults describe no access at all, so a
// record that was never filled in grants nothing.
struct DockerAccess {
    std::string mode = "off";
    std::string ceiling = "off"; // docker.mode.set cannot go above it
    std::string via = "none";
    bool docker = false;
    bool operator==(const DockerAccess &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("mode", &DockerAccess::mode, oneOf(kDockerModes)),
                          field("ceiling", &DockerAccess::ceiling, oneOf(kDockerModes)),
                          field("via", &DockerAccess::via, oneOf(kDockerVias)),
                          field("docker", &DockerAccess::docker, flag())};
    }
};

// The outcome of looking for containers together with the list. An empty list under "ok" means
// there are none; under "off" or "unavailable" it tells nothing, so read status first.
struct ContainersReport {
    std::string status = "ok";
    std::optional<std::string> reason;
    std::optional<std::string> engine;
    std::vector<ContainerInfo> containers; // meaningful only while status is "ok"
    std::optional<DockerAccess> access;    // absent: an agent too old to change its access
    bool operator==(const ContainersReport &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("status", &ContainersReport::status, oneOf(kContainersStatuses)),
                          field("reason", &ContainersReport::reason, text()),
                          field("engine", &ContainersReport::engine, text()),
                          field("containers", &ContainersReport::containers, list(record())),
                          field("access", &ContainersReport::access, record())};
    }
};

// The report sits under the key "containers" and has a list of the same name, so on the wire the
// list is found at containers.containers.
struct ContainersMessage {
    static constexpr std::string_view kType = "containers";
    int64_t ts = 0;
    ContainersReport containers;
    // ts takes part, so two messages with the same content but different times are unequal.
    bool operator==(const ContainersMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &ContainersMessage::ts, msTime()),
                          field("containers", &ContainersMessage::containers, record())};
    }
};

// One service unit. The three optional numbers may be absent, which is not the same as a reported
// 0.
struct ServiceInfo {
    std::string unit; // passed back unchanged in service.action
    std::string description;
    std::string active;
    std::string sub;
    int64_t since = 0; // 0: not known
    std::optional<int64_t> memoryBytes;
    std::optional<int64_t> restarts;
    std::optional<int64_t> mainPid;
    std::optional<bool> isProtected; // "protected": never changed from a console
    bool operator==(const ServiceInfo &) const = default;

    // Judges this unit alone. Whether service actions are offered at all is told by
    // ServicesMessage::access, so a caller needs both answers.
    bool acceptsActions() const { return !isProtected.value_or(false); }

    static constexpr auto fields()
    {
        // unit is given plain text(), not isServiceUnitName. since uses msTime(), whose minimum of
        // 0 lets the "not known" value through.
        return std::tuple{field("unit", &ServiceInfo::unit, text()),
                          field("description", &ServiceInfo::description, text()),
                          field("active", &ServiceInfo::active, text()),
                          field("sub", &ServiceInfo::sub, text()),
                          field("since", &ServiceInfo::since, msTime()),
                          field("memoryBytes", &ServiceInfo::memoryBytes, nonNegative()),
                          field("restarts", &ServiceInfo::restarts, nonNegative()),
                          field("mainPid", &ServiceInfo::mainPid, nonNegative()),
                          field("protected", &ServiceInfo::isProtected, flag())};
    }
};

// A timer unit and the unit it activates. Unlike CheckinInfo, it marks a missing time with 0
// instead of leaving it out, so test for 0 before showing next or last as a date.
struct TimerInfo {
    std::string unit;
    std::string activates;
    int64_t next = 0; // 0: not scheduled
    int64_t last = 0; // 0: never ran
    std::string lastResult = "unknown";
    bool operator==(const TimerInfo &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("unit", &TimerInfo::unit, text()),
                          field("activates", &TimerInfo::activates, text()),
                          field("next", &TimerInfo::next, msTime()),
                          field("last", &TimerInfo::last, msTime()),
                          field("lastResult", &TimerInfo::lastResult, oneOf(kTimerResults))};
    }
};

// One cron line, with its schedule kept as text; nothing here parses it or works out a next run.
struct CronEntry {
    std::string schedule;
    std::string user;
    std::string command;
    std::string file;
    bool operator==(const CronEntry &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("schedule", &CronEntry::schedule, text()),
                          field("user", &CronEntry::user, text()),
                          field("command", &CronEntry::command, text()),
                          field("file", &CronEntry::file, text())};
    }
};

struct ServicesMessage {
    static constexpr std::string_view kType = "services";
    int64_t ts = 0;
    std::vector<ServiceInfo> services;
    std::vector<TimerInfo> timers;
    // An empty list and an absent one mean the same to a reader, yet operator== tells them apart.
    std::optional<std::vector<CronEntry>> cron; // absent counts as none
    // When present it is "off" or "control", so test for "control" and not merely for presence.
    std::optional<std::string> access;          // absent: no service actions offered
    bool operator==(const ServicesMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &ServicesMessage::ts, msTime()),
                          field("services", &ServicesMessage::services, list(record())),
                          field("timers", &ServicesMessage::timers, list(record())),
                          field("cron", &ServicesMessage::cron, list(record())),
                          field("access", &ServicesMessage::access, oneOf(kServiceAccess))};
    }
};

// One scheduled job that checks in. Times that don't exist yet are absent, never 0, because their
// rules start at 1.
struct CheckinInfo {
    std::string name;
    // Starts at 1, not 0, so that a default record meets the integer(1) rule below.
    int64_t everyMs = 1;
    int64_t graceMs = 0;
    std::string state = "new";
    std::optional<int64_t> lastStart;
    std::optional<int64_t> lastFinish;
    std::optional<std::string> lastResult;
    std::optional<int64_t> exitCode;
    std::optional<int64_t> lastDurationMs;
    std::optional<int64_t> nextDue;
    bool operator==(const CheckinInfo &) const = default;
    static constexpr auto fields()
    {
        // Names have 1 to 64 characters: "db-backup.1" passes, while "" and "DB" fail.
        // lastDurationMs may be 0, since a run can end within the same millisecond, but lastStart,
        // lastFinish and nextDue may not.
        return std::tuple{field("name", &CheckinInfo::name, text(1, 64, isCheckinName)),
                          field("everyMs", &CheckinInfo::everyMs, integer(1)),
                          field("graceMs", &CheckinInfo::graceMs, nonNegative()),
                          field("state", &CheckinInfo::state, oneOf(kCheckinStates)),
                          field("lastStart", &CheckinInfo::lastStart, integer(1)),
                          field("lastFinish", &CheckinInfo::lastFinish, integer(1)),
                          field("lastResult", &CheckinInfo::lastResult, oneOf(kCheckinResults)),
                          field("exitCode", &CheckinInfo::exitCode, integer()),
                          field("lastDurationMs", &CheckinInfo::lastDurationMs, nonNegative()),
                          field("nextDue", &CheckinInfo::nextDue, integer(1))};
    }
};

// The check-in jobs known at ts; an empty list is a valid message.
struct CheckinsMessage {
    static constexpr std::string_view kType = "checkins";
    int64_t ts = 0;
    std::vector<CheckinInfo> checkins;
    bool operator==(const CheckinsMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &CheckinsMessage::ts, msTime()),
                          field("checkins", &CheckinsMessage::checkins, list(record()))};
    }
};

} // namespace ph::protocol
