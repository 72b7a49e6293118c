/*
 * Declares request records as plain aggregates whose fields() tuple ties a JSON name and a rule to
 * each member. encodeRequest runs isValidRecord over that tuple, stopping at the first failing
 * field, and then encodeMessage writes type from kType, v as 1 and the fields in tuple order.
 * Records without a kType are parts of other messages and go in through record(). A new member
 * must be added to fields() too: left out, it still counts in operator== but is neither checked
 * nor sent.
 */
#pragma once
// Every message the console sends to an agent, each declared once with its limits.

#include "WireTypes.h"

namespace ph::protocol {

// Carries no id, like PairRequest, LogsFollowRequest and EventsGetRequest. deviceKey is held to
// the same rule as in PairRequest and as key in DeviceRevokeRequest, so one form of the key has to
// fit all three.
struct AuthRequest {
    static constexpr std::string_view kType = "auth";
    std::string deviceKey;
    std::string sig;
    bool operator==(const AuthRequest &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("deviceKey", &AuthRequest::deviceKey, publicKeyText()),
                          field("sig", &AuthRequest::sig, signatureText())};
    }
};

struct HistoryGetRequest {
    static constexpr std::string_view kType = "history.get";
    std::string id;
    std::string range;
    bool operator==(const HistoryGetRequest &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &HistoryGetRequest::id, requestId()),
                          field("range", &HistoryGetRequest::range, historyRange())};
    }
};

// An unset filter leaves its key out, while a set but empty one would be sent as an empty array or
// text where its rule allows that. The two also compare unequal, so logsQuery() settles on unset.
struct LogsQueryRequest {
    static constexpr std::string_view kType = "logs.query";
    std::string id;
    std::string range;
    std::optional<std::vector<std::string>> sources;
    std::optional<std::vector<std::string>> units;
    std::optional<std::vector<std::string>> levels;
    std::optional<std::string> q;
    int64_t limit = 300;
    bool operator==(const LogsQueryRequest &) const = default;
    static constexpr auto fields()
    {
        // Numbers inside text are lengths, those after the item rule are item counts: up to 20
        // sources of up to 128 UTF-16 units each. A 21st source makes the whole request invalid.
        // levels has a minimum of 1 and no maximum count, so it must be unset rather than empty.
        return std::tuple{field("id", &LogsQueryRequest::id, requestId()),
                          field("range", &LogsQueryRequest::range, historyRange()),
                          field("sources", &LogsQueryRequest::sources, list(text(0, 128), 0, 20)),
                          field("units", &LogsQueryRequest::units, list(text(0, 256), 0, 20)),
                          field("levels", &LogsQueryRequest::levels, list(logLevel(), 1)),
                          field("q", &LogsQueryRequest::q, text(0, 200)),
                          field("limit", &LogsQueryRequest::limit, integer(1, 500))};
    }
};

// Member order matters: appLogGet() fills this by position, and id and path are both strings, so
// swapping them here would still compile but send each value under the other's key.
struct AppLogGetRequest {
    static constexpr std::string_view kType = "applog.get";
    std::string id;
    std::string path;
    std::optional<std::string> q;
    int64_t limit = 300;
    bool operator==(const AppLogGetRequest &) const = default;
    static constexpr auto fields()
    {
        // q is measured in UTF-16 units, not in bytes: an emoji that takes four bytes counts 2, so
        // 100 of them just fill the 200 although they take 400 bytes.
        return std::tuple{field("id", &AppLogGetRequest::id, requestId()),
                          field("path", &AppLogGetRequest::path, text(1, 4096)),
                          field("q", &AppLogGetRequest::q, text(0, 200)),
                          field("limit", &AppLogGetRequest::limit, integer(1, 500))};
    }
};

struct ContainerLogsGetRequest {
    static constexpr std::string_view kType = "container.logs.get";
    std::string id;
    std::string name;
    std::optional<std::string> q;
    int64_t limit = 300;
    bool operator==(const ContainerLogsGetRequest &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &ContainerLogsGetRequest::id, requestId()),
                          field("name", &ContainerLogsGetRequest::name, text(1, 256)),
                          field("q", &ContainerLogsGetRequest::q, text(0, 200)),
                          field("limit", &ContainerLogsGetRequest::limit, integer(1, 500))};
    }
};

struct DuGetRequest {
    static constexpr std::string_view kType = "du.get";
    std::string id;
    std::string path;
    bool operator==(const DuGetRequest &) const = default;
    static constexpr auto fields()
    {
        // The length is tested first, so isAbsolutePath sees only texts of 1 to 4096 units and is
        // not called for an empty path.
        return std::tuple{field("id", &DuGetRequest::id, requestId()),
                          field("path", &DuGetRequest::path, text(1, 4096, isAbsolutePath))};
    }
};

struct LogsStatsGetRequest {
    static constexpr std::string_view kType = "logs.stats.get";
    std::string id;
    std::string range;
    bool operator==(const LogsStatsGetRequest &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &LogsStatsGetRequest::id, requestId()),
                          field("range", &LogsStatsGetRequest::range, historyRange())};
    }
};

struct LogsFollowRequest {
    static constexpr std::string_view kType = "logs.follow";
    bool on = false;
    bool operator==(const LogsFollowRequest &) const = default;
    static constexpr auto fields() { return std::tuple{field("on", &LogsFollowRequest::on, flag())}; }
};

struct DockerModeSetRequest {
    static constexpr std::string_view kType = "docker.mode.set";
    std::string id;
    std::string mode;
    bool operator==(const DockerModeSetRequest &) const = default;
    static constexpr auto fields()
    {
        // oneOf compares whole words byte for byte, so a change of case or a trailing space is
        // enough to refuse the request; the same goes for the container and service actions below.
        return std::tuple{field("id", &DockerModeSetRequest::id, requestId()),
                          field("mode", &DockerModeSetRequest::mode, oneOf(kDockerModes))};
    }
};

struct ContainerActionRequest {
    static constexpr std::string_view kType = "container.action";
    std::string id;
    std::string container;
    std::string action;
    bool operator==(const ContainerActionRequest &) const = default;
    static constexpr auto fields()
    {
        // container takes the short id only, exactly 12 units. A full 64-character id already
        // fails on its byte count, as (64 + 3) / 4 = 16 is above 12, so it has to be cut
        // beforehand.
        return std::tuple{
            field("id", &ContainerActionRequest::id, requestId()),
            field("container", &ContainerActionRequest::container, text(12, 12, isShortContainerId)),
            field("action", &ContainerActionRequest::action, oneOf(kContainerActions))};
    }
};

struct ServiceActionRequest {
    static constexpr std::string_view kType = "service.action";
    std::string id;
    std::string unit;
    std::string action;
    bool operator==(const ServiceActionRequest &) const = default;
    static constexpr auto fields()
    {
        // kNoLimit leaves unit without an upper bound in this rule, so a tighter limit can only
        // come from isServiceUnitName. An empty name fails the minimum of 1 before that function
        // is called.
        return std::tuple{field("id", &ServiceActionRequest::id, requestId()),
                          field("unit", &ServiceActionRequest::unit, text(1, kNoLimit, isServiceUnitName)),
                          field("action", &ServiceActionRequest::action, oneOf(kServiceActions))};
    }
};

// Written as a nested object without type or v, inside a save or a test request. fileLogSource()
// fills the members by position, and the last two share a type, so a swap here would compile and
// mix them up.
struct FileLogSourceSpec {
    std::string name;
    std::string path;
    std::string format;
    std::optional<std::string> pattern;
    std::optional<std::string> timeLayout;
    bool operator==(const FileLogSourceSpec &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("name", &FileLogSourceSpec::name, text(1, 64)),
                          field("path", &FileLogSourceSpec::path, text(1, 4096, isAbsolutePath)),
                          field("format", &FileLogSourceSpec::format, text(1, 32)),
                          field("pattern", &FileLogSourceSpec::pattern, text(0, 512)),
                          field("timeLayout", &FileLogSourceSpec::timeLayout, text(0, 64))};
    }
};

struct FileLogSaveRequest {
    static constexpr std::string_view kType = "filelog.save";
    std::string id;
    // Unset leaves the key out, and even an empty text would pass; FileLogRemoveRequest, in
    // contrast, needs 1 to 64 units.
    std::optional<std::string> sourceId;
    FileLogSourceSpec source;
    bool operator==(const FileLogSaveRequest &) const = default;
    static constexpr auto fields()
    {
        // record() runs isValidRecord on the spec, so one bad field in it, such as a name of 65
        // units, stops the whole save from being encoded.
        return std::tuple{field("id", &FileLogSaveRequest::id, requestId()),
                          field("sourceId", &FileLogSaveRequest::sourceId, text(0, 64)),
                          field("source", &FileLogSaveRequest::source, record())};
    }
};

struct FileLogRemoveRequest {
    static constexpr std::string_view kType = "filelog.remove";
    std::string id;
    std::string sourceId;
    bool operator==(const FileLogRemoveRequest &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &FileLogRemoveRequest::id, requestId()),
                          field("sourceId", &FileLogRemoveRequest::sourceId, text(1, 64))};
    }
};

struct FileLogTestRequest {
    static constexpr std::string_view kType = "filelog.test";
    std::string id;
    FileLogSourceSpec source;
    bool operator==(const FileLogTestRequest &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &FileLogTestRequest::id, requestId()),
                          field("source", &FileLogTestRequest::source, record())};
    }
};

// Same layout as AgentUpdateStartRequest, but a separate type, so a check cannot be passed where a
// start is expected; in the JSON, kType tells them apart.
struct AgentUpdateCheckRequest {
    static constexpr std::string_view kType = "agent.update.check";
    std::string id;
    bool operator==(const AgentUpdateCheckRequest &) const = default;
    static constexpr auto fields() { return std::tuple{field("id", &AgentUpdateCheckRequest::id, requestId())}; }
};

struct AgentUpdateStartRequest {
    static constexpr std::string_view kType = "agent.update.start";
    std::string id;
    bool operator==(const AgentUpdateStartRequest &) const = default;
    static constexpr auto fields() { return std::tuple{field("id", &AgentUpdateStartRequest::id, requestId())}; }
};

struct AlertThresholds {
    int64_t cpuPct = 90;
    int64_t cpuMinutes = 5;
    int64_t memPct = 90;
    int64_t diskWarnPct = 80;
    int64_t diskCritPct = 90;
    bool operator==(const AlertThresholds &) const = default;
    static constexpr auto fields()
    {
        // The disk ranges are shifted by one, so a higher critical value exists for every allowed
        // warning value: 98 still leaves 99. Each rule sees only its own field, so the order of
        // the two values is not part of this check.
        return std::tuple{field("cpuPct", &AlertThresholds::cpuPct, integer(50, 100)),
                          field("cpuMinutes", &AlertThresholds::cpuMinutes, integer(1, 60)),
                          field("memPct", &AlertThresholds::memPct, integer(50, 99)),
                          field("diskWarnPct", &AlertThresholds::diskWarnPct, integer(50, 98)),
                          field("diskCritPct", &AlertThresholds::diskCritPct, integer(51, 99))};
    }
};

struct AlertsThresholdsSetRequest {
    static constexpr std::string_view kType = "alerts.thresholds.set";
    std::string id;
    AlertThresholds thresholds;
    bool operator==(const AlertsThresholdsSetRequest &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &AlertsThresholdsSetRequest::id, requestId()),
                          field("thresholds", &AlertsThresholdsSetRequest::thresholds, record())};
    }
};

struct AlertsPauseRequest {
    static constexpr std::string_view kType = "alerts.pause";
    std::string id;
    int64_t until = 0;
    bool operator==(const AlertsPauseRequest &) const = default;
    static constexpr auto fields()
    {
        // Only the lower bound is given; the upper one stays at kMaxSafeInteger, and the default
        // of 0 is just inside the range.
        return std::tuple{field("id", &AlertsPauseRequest::id, requestId()),
                          field("until", &AlertsPauseRequest::until, integer(0))};
    }
};

struct PeerTarget {
    std::string id;
    std::string name;
    std::string host;
    // Unset drops the key. Zero is no substitute for unset: it is below the minimum of 1 and would
    // make the whole request invalid.
    std::optional<int64_t> port;
    bool operator==(const PeerTarget &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &PeerTarget::id, text(1, 64)),
                          field("name", &PeerTarget::name, text(1, 100)),
                          field("host", &PeerTarget::host, text(1, 253)),
                          field("port", &PeerTarget::port, integer(1, 65535))};
    }
};

struct PeersSetRequest {
    static constexpr std::string_view kType = "peers.set";
    std::string id;
    std::vector<PeerTarget> peers;
    bool operator==(const PeersSetRequest &) const = default;
    static constexpr auto fields()
    {
        // An empty list is valid and is sent as an empty array. The 8 has to change together with
        // kMaxPeers: if only that rose to 10, peersSet() could keep ten peers and encodeRequest
        // would return nothing.
        return std::tuple{field("id", &PeersSetRequest::id, requestId()),
                          field("peers", &PeersSetRequest::peers, list(record(), 0, 8))};
    }
};

struct UptimeGetRequest {
    static constexpr std::string_view kType = "uptime.get";
    std::string id;
    std::string range;
    std::optional<int64_t> tzOffsetMin;
    bool operator==(const UptimeGetRequest &) const = default;
    static constexpr auto fields()
    {
        // The offset bounds are UTC-12 and UTC+14 in minutes: -12 * 60 = -720 and 14 * 60 = 840.
        // Unset leaves the key out, while 0 is sent.
        return std::tuple{field("id", &UptimeGetRequest::id, requestId()),
                          field("range", &UptimeGetRequest::range, uptimeRange()),
                          field("tzOffsetMin", &UptimeGetRequest::tzOffsetMin, integer(-720, 840))};
    }
};

struct PairInviteRequest {
    static constexpr std::string_view kType = "pair.invite";
    std::string id;
    std::string role;
    bool operator==(const PairInviteRequest &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &PairInviteRequest::id, requestId()),
                          field("role", &PairInviteRequest::role, deviceRole())};
    }
};

struct DeviceRevokeRequest {
    static constexpr std::string_view kType = "device.revoke";
    std::string id;
    std::string key;
    bool operator==(const DeviceRevokeRequest &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &DeviceRevokeRequest::id, requestId()),
                          field("key", &DeviceRevokeRequest::key, publicKeyText())};
    }
};

struct PairRequest {
    static constexpr std::string_view kType = "pair.request";
    std::string deviceKey;
    std::string deviceName;
    std::string proof;
    bool operator==(const PairRequest &) const = default;
    static constexpr auto fields()
    {
        // Nothing here shortens deviceName: at 65 UTF-16 units the request is refused, so a long
        // name has to be cut before encoding.
        return std::tuple{field("deviceKey", &PairRequest::deviceKey, publicKeyText()),
                          field("deviceName", &PairRequest::deviceName, text(1, 64)),
                          field("proof", &PairRequest::proof, proofText())};
    }
};

// Defined by the protocol; no part of the console sends it, the agent still answers it.
struct EventsGetRequest {
    static constexpr std::string_view kType = "events.get";
    // Lies inside the allowed 1 to 500, and limit is the only field, so a default-constructed
    // request passes validation.
    int64_t limit = 100;
    bool operator==(const EventsGetRequest &) const = default;
    static constexpr auto fields() { return std::tuple{field("limit", &EventsGetRequest::limit, integer(1, 500))}; }
};

} // namespace ph::protocol
