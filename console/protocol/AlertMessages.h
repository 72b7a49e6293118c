/*
 * Plain data records that each describe their own wire shape. The static fields() of a record
 * pairs a wire name with a member pointer and the rule for its value, so generic code can walk the
 * record without an instance. Assigning a member checks nothing, since the limits live only in
 * those descriptions. Types with a kType are whole messages; the others are nested in them through
 * record(). A new member must be added to fields() by hand, because the defaulted operator== picks
 * it up by itself but the description does not.
 */
#pragma once
// Agent messages about the agent's own administration: alert thresholds and pause, uptime
// reports, its software updates, the devices paired with it, and fresh pairing codes.

#include "Requests.h" // AlertThresholds is the same record in both directions

namespace ph::protocol {

// The length is spelled out: a fifth word without a new count does not compile, and a larger count
// without a new word adds an empty string to the accepted list.
inline constexpr std::array<std::string_view, 4> kUpdateTriggers{"ready", "missing", "disabled", "masked"};
inline constexpr std::array<std::string_view, 4> kUpdateStatuses{"current", "updated", "rolled-back",
                                                                 "failed"};

struct AlertsMessage {
    static constexpr std::string_view kType = "alerts";
    AlertThresholds thresholds;
    // An agent that is not paused leaves this out; 0 is not a way of saying so.
    std::optional<int64_t> pausedUntil;
    bool operator==(const AlertsMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("thresholds", &AlertsMessage::thresholds, record()),
                          field("pausedUntil", &AlertsMessage::pausedUntil, integer(1))};
    }
};

// One time slice of an uptime chart. A share worked out as upMs / (upMs + downMs) divides by zero
// for a slice without data, so test for that first; 45000 up and 15000 down give 75 percent.
struct UptimeBucket {
    int64_t ts = 0;
    int64_t upMs = 0;
    int64_t downMs = 0; // both 0: no data
    bool operator==(const UptimeBucket &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &UptimeBucket::ts, msTime()),
                          field("upMs", &UptimeBucket::upMs, nonNegative()),
                          field("downMs", &UptimeBucket::downMs, nonNegative())};
    }
};

struct Outage {
    int64_t ts = 0;
    int64_t durationMs = 0;
    // Three states: absent, false and true. A bare `if (ongoing)` tests presence, not the value,
    // and an absent flag does not compare equal to false.
    std::optional<bool> ongoing;
    bool operator==(const Outage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &Outage::ts, msTime()),
                          field("durationMs", &Outage::durationMs, nonNegative()),
                          field("ongoing", &Outage::ongoing, flag())};
    }
};

// Upper bound of the outage list for the server series and for each site alike, so both change
// together.
inline constexpr int64_t kMaxOutages = 3;

struct UptimeSeries {
    // Zero is a real reading here (down all the time), so test for presence before showing a
    // number.
    std::optional<double> pct; // absent: no data
    std::vector<UptimeBucket> buckets;
    std::vector<Outage> outages;
    bool operator==(const UptimeSeries &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("pct", &UptimeSeries::pct, percentage()),
                          field("buckets", &UptimeSeries::buckets, list(record())),
                          field("outages", &UptimeSeries::outages, list(record(), 0, kMaxOutages))};
    }
};

// Repeats the members of UptimeSeries instead of nesting one, which puts pct, buckets and outages
// beside domain on the wire. A change to the series has to be made in both structs.
struct SiteUptime {
    std::string domain;
    std::optional<double> pct;
    std::vector<UptimeBucket> buckets;
    std::vector<Outage> outages;
    bool operator==(const SiteUptime &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("domain", &SiteUptime::domain, text(1, 253)),
                          field("pct", &SiteUptime::pct, percentage()),
                          field("buckets", &SiteUptime::buckets, list(record())),
                          field("outages", &SiteUptime::outages, list(record(), 0, kMaxOutages))};
    }
};

struct UptimeMessage {
    static constexpr std::string_view kType = "uptime";
    std::string id; // unlike other answers, never empty
    std::string range = "24h";
    // Starts at 1 because the rule below has 1 as its minimum; a zero-initialised step would break
    // the message's own rule.
    int64_t stepMs = 1;
    UptimeSeries server;
    std::vector<SiteUptime> sites;
    bool operator==(const UptimeMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &UptimeMessage::id, requestId()),
                          field("range", &UptimeMessage::range, uptimeRange()),
                          field("stepMs", &UptimeMessage::stepMs, integer(1)),
                          field("server", &UptimeMessage::server, record()),
                          field("sites", &UptimeMessage::sites, list(record()))};
    }
};

// The result of one update run, carried as `last` in AgentUpdateMessage. The default status has to
// stay one of kUpdateStatuses, or a default-constructed record would not satisfy its own
// description.
struct UpdateOutcome {
    std::string status = "current";
    std::string version;
    std::optional<std::string> previous;
    std::optional<std::string> latest;
    std::optional<std::string> error;
    int64_t at = 0;
    bool operator==(const UpdateOutcome &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("status", &UpdateOutcome::status, oneOf(kUpdateStatuses)),
                          field("version", &UpdateOutcome::version, text()),
                          field("previous", &UpdateOutcome::previous, text()),
                          field("latest", &UpdateOutcome::latest, text()),
                          field("error", &UpdateOutcome::error, text()),
                          field("at", &UpdateOutcome::at, msTime())};
    }
};

struct AgentUpdateMessage {
    static constexpr std::string_view kType = "agent.update";
    std::string id;
    std::string current;
    std::optional<std::string> latest;
    std::optional<std::string> error;
    std::string trigger = "masked"; // only "ready" lets a console start an update
    std::optional<bool> requested;
    // Has its own `latest` and `error`, separate from the two above: those belong to this message,
    // these to the recorded outcome. Absent when there is no outcome to report, so check before
    // dereferencing.
    std::optional<UpdateOutcome> last;
    bool operator==(const AgentUpdateMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &AgentUpdateMessage::id, replyId()),
                          field("current", &AgentUpdateMessage::current, text()),
                          field("latest", &AgentUpdateMessage::latest, text()),
                          field("error", &AgentUpdateMessage::error, text()),
                          field("trigger", &AgentUpdateMessage::trigger, oneOf(kUpdateTriggers)),
                          field("requested", &AgentUpdateMessage::requested, flag()),
                          field("last", &AgentUpdateMessage::last, record())};
    }
};

// The key starts out empty and is described by publicKeyText(), so a sender has to fill it in;
// only the role has a default that names something.
struct PairedDevice {
    std::string name;
    std::string key;
    std::string role = "viewer";
    int64_t pairedAt = 0;
    bool operator==(const PairedDevice &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("name", &PairedDevice::name, text()),
                          field("key", &PairedDevice::key, publicKeyText()),
                          field("role", &PairedDevice::role, deviceRole()),
                          field("pairedAt", &PairedDevice::pairedAt, msTime())};
    }
};

// Carries no id, so nothing in the message ties it to a particular request. An empty list is a
// valid value and means no devices.
struct DevicesMessage {
    static constexpr std::string_view kType = "devices";
    std::vector<PairedDevice> devices;
    bool operator==(const DevicesMessage &) const = default;
    static constexpr auto fields() { return std::tuple{field("devices", &DevicesMessage::devices, list(record()))}; }
};

struct PairCodeMessage {
    static constexpr std::string_view kType = "pair.code";
    std::string id;
    std::string code;
    std::string role = "viewer";
    int64_t expires = 0;
    bool operator==(const PairCodeMessage &) const = default;
    static constexpr auto fields()
    {
        // The code needs at least one character, so a default-constructed message does not meet
        // its own rules until the code is set.
        return std::tuple{field("id", &PairCodeMessage::id, replyId()),
                          field("code", &PairCodeMessage::code, text(1, 200)),
                          field("role", &PairCodeMessage::role, deviceRole()),
                          field("expires", &PairCodeMessage::expires, msTime())};
    }
};

} // namespace ph::protocol
