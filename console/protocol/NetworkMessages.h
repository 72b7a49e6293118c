/*
 * Describes what a host reports about its network and security as plain structs, each with a
 * static fields() that binds wire names to members and value rules. Three of them, NetworkMessage,
 * LatencyMessage and SecurityMessage, carry a kType and are chosen by the incoming `type`; the
 * rest are nested in these, down to the SSH and sudo records inside the security report. Optional
 * members keep "not reported" apart from zero, false or an empty list, and code that reads them
 * has to preserve that difference. The nesting also fixes the order of definitions, inner records
 * first.
 */
#pragma once
// Agent messages about a host's network and exposure: interfaces, listening sockets and peers,
// round-trip measurements, and the security report.

#include "WireTypes.h"

namespace ph::protocol {

// This list and the four after it each close the set of values for one field through oneOf(). The
// initializer of that field must be in its list, as "local" is here for ListeningPort::exposure,
// or a default-constructed record would break its own rule.
inline constexpr std::array<std::string_view, 4> kExposures{"public", "tailnet", "private", "local"};
inline constexpr std::array<std::string_view, 2> kPeerDirections{"in", "out"};
inline constexpr std::array<std::string_view, 2> kPublicAddressSources{"hub", "cloud"};
// Includes "unknown" so that a check without a result has a valid status of its own and need not
// pose as a pass or a failure.
inline constexpr std::array<std::string_view, 4> kSecurityCheckStatuses{"pass", "warn", "fail", "unknown"};
inline constexpr std::array<std::string_view, 2> kCertVias{"local", "remote"};

// One interface with its current rates and, where reported, its link details and error counters.
// Only the name, addresses and two rates are non-optional.
struct NetInterface {
    std::string name;
    // May hold several addresses or none. The elements are checked as text() only, so parse them
    // before relying on an address format.
    std::vector<std::string> addrs;
    double rxBps = 0;
    double txBps = 0;
    std::optional<std::string> mac;
    // The lowest value allowed is 1, so an unknown MTU is expressed by leaving it out, not by 0.
    // The same holds for speedMbps.
    std::optional<int64_t> mtu;
    std::optional<std::string> state;
    std::optional<int64_t> speedMbps;
    std::optional<std::string> duplex;
    // Here 0 is a real reading, meaning no errors counted, and absence means there is no reading.
    // Collapsing the two with value_or(0) would present an unmeasured interface as a clean one.
    std::optional<int64_t> rxErrors;
    std::optional<int64_t> txErrors;
    std::optional<int64_t> rxDrops;
    std::optional<int64_t> txDrops;
    std::optional<int64_t> recentErrors; // last 10 minutes
    bool operator==(const NetInterface &) const = default;
    static constexpr auto fields()
    {
        // The rates are doubles with a lower limit of 0, so fractions are accepted; the counters
        // and sizes below are integers.
        return std::tuple{field("name", &NetInterface::name, text()),
                          field("addrs", &NetInterface::addrs, list(text())),
                          field("rxBps", &NetInterface::rxBps, number(0)),
                          field("txBps", &NetInterface::txBps, number(0)),
                          field("mac", &NetInterface::mac, text()),
                          field("mtu", &NetInterface::mtu, integer(1)),
                          field("state", &NetInterface::state, text()),
                          field("speedMbps", &NetInterface::speedMbps, integer(1)),
                          field("duplex", &NetInterface::duplex, text()),
                          field("rxErrors", &NetInterface::rxErrors, nonNegative()),
                          field("txErrors", &NetInterface::txErrors, nonNegative()),
                          field("rxDrops", &NetInterface::rxDrops, nonNegative()),
                          field("txDrops", &NetInterface::txDrops, nonNegative()),
                          field("recentErrors", &NetInterface::recentErrors, nonNegative())};
    }
};

// One listening socket. Bind is the address text and exposure a separate classification, so
// neither has to be worked out from the other here.
struct ListeningPort {
    int64_t port = 0;
    std::string bind;
    std::string exposure = "local";
    std::optional<std::string> process;
    // A present false and an absent value compare as different, and testing the optional alone is
    // true for both false and true. Dereference it before marking a process as guessed.
    std::optional<bool> guess; // process is the usual one for the port, not an observed one
    bool operator==(const ListeningPort &) const = default;
    static constexpr auto fields()
    {
        // The range includes 0, which is also the starting value, and ends at the highest 16-bit
        // port: 65535 fits, 65536 does not.
        return std::tuple{field("port", &ListeningPort::port, integer(0, 65535)),
                          field("bind", &ListeningPort::bind, text()),
                          field("exposure", &ListeningPort::exposure, oneOf(kExposures)),
                          field("process", &ListeningPort::process, text()),
                          field("guess", &ListeningPort::guess, flag())};
    }
};

struct PeerConnection {
    std::string ip;
    int64_t port = 0; // in: the local port; out: the remote one
    std::string direction = "out";
    // Never 0 under the rule below: a peer with nothing to count has no row.
    int64_t count = 1;
    std::optional<int64_t> pending;
    bool operator==(const PeerConnection &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ip", &PeerConnection::ip, text()),
                          field("port", &PeerConnection::port, integer(0, 65535)),
                          field("direction", &PeerConnection::direction, oneOf(kPeerDirections)),
                          field("count", &PeerConnection::count, integer(1)),
                          field("pending", &PeerConnection::pending, nonNegative())};
    }
};

// The interface is optional, so code that groups gateways by iface needs a place for those without
// one.
struct GatewayInfo {
    std::string ip;
    std::optional<std::string> iface;
    bool operator==(const GatewayInfo &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ip", &GatewayInfo::ip, text()),
                          field("iface", &GatewayInfo::iface, text())};
    }
};

// Only the address and where it was learned are always there. Each of the ownership and location
// details can be missing independently, so a display must not assume that a city comes with a
// country.
struct PublicAddress {
    std::string ip;
    std::optional<int64_t> asn;
    std::optional<std::string> org;
    std::optional<std::string> country;
    std::optional<std::string> region;
    std::optional<std::string> city;
    std::optional<std::string> ptr;
    std::string source = "hub";
    bool operator==(const PublicAddress &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ip", &PublicAddress::ip, text()),
                          field("asn", &PublicAddress::asn, integer(1)),
                          field("org", &PublicAddress::org, text()),
                          field("country", &PublicAddress::country, text()),
                          field("region", &PublicAddress::region, text()),
                          field("city", &PublicAddress::city, text()),
                          field("ptr", &PublicAddress::ptr, text()),
                          field("source", &PublicAddress::source, oneOf(kPublicAddressSources))};
    }
};

// A snapshot taken at one ts. Interfaces, listening sockets and peers are plain lists, so empty is
// their only way to say "none".
struct NetworkMessage {
    static constexpr std::string_view kType = "network";
    int64_t ts = 0;
    std::vector<NetInterface> interfaces;
    std::vector<ListeningPort> listening;
    std::vector<PeerConnection> peers;
    // Optional around the list: std::nullopt means the agent sent no gateways field, and an empty
    // list means it sent one with no entries. The two compare as different; resolvers and
    // publicAddresses work the same way.
    std::optional<std::vector<GatewayInfo>> gateways;
    std::optional<std::vector<std::string>> resolvers;
    std::optional<std::vector<PublicAddress>> publicAddresses; // "public", a keyword here
    bool operator==(const NetworkMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &NetworkMessage::ts, msTime()),
                          field("interfaces", &NetworkMessage::interfaces, list(record())),
                          field("listening", &NetworkMessage::listening, list(record())),
                          field("peers", &NetworkMessage::peers, list(record())),
                          field("gateways", &NetworkMessage::gateways, list(record())),
                          field("resolvers", &NetworkMessage::resolvers, list(text())),
                          field("public", &NetworkMessage::publicAddresses, list(record()))};
    }
};

// Past results, one step each; an empty step is null on the wire and std::nullopt here.
struct LatencyHistory {
    // Time of the first step; later ones follow from the index. With startTs 1,000 and stepMs 500,
    // index 3 belongs to 1,000 + 3 * 500 = 2,500.
    int64_t startTs = 0;
    // At least 1 by its rule, so finding an index by dividing a time difference by stepMs cannot
    // divide by zero.
    int64_t stepMs = 1;
    std::vector<std::optional<double>> avgMs;
    std::vector<std::optional<double>> lossPct; // aligned step for step with avgMs
    bool operator==(const LatencyHistory &) const = default;
    static constexpr auto fields()
    {
        // An empty step must stay in the list as null, because dropping it would shift each later
        // result one step earlier. The two lists are checked separately, so test an index against
        // the size of both before using it.
        return std::tuple{field("startTs", &LatencyHistory::startTs, msTime()),
                          field("stepMs", &LatencyHistory::stepMs, integer(1)),
                          field("avgMs", &LatencyHistory::avgMs, list(nullable(number(0)))),
                          field("lossPct", &LatencyHistory::lossPct, list(nullable(percentage())))};
    }
};

// The latest result for one measured target, with its past attached when the agent sends it. Each
// target has its own ts, separate from that of the message.
struct LatencyTarget {
    std::string name;
    std::string host;
    // Checked as free text, not against a list, so unfamiliar kinds get through and code that
    // branches on this needs a fallback. The same goes for method.
    std::string kind;
    std::optional<std::string> peer; // the peer's agent key, as sent in PeerTarget.id
    std::optional<bool> unreachable;
    std::optional<std::string> method;
    std::optional<int64_t> port;
    int64_t ts = 0;
    // The three round-trip times are optional while lossPct is a plain number, so a target with
    // 100 percent loss can be sent without inventing a time for it.
    std::optional<double> avgMs;
    std::optional<double> minMs;
    std::optional<double> maxMs;
    double lossPct = 0;
    std::optional<std::string> error;
    std::optional<LatencyHistory> history; // absent: the console keeps its own
    bool operator==(const LatencyTarget &) const = default;
    static constexpr auto fields()
    {
        // No limits are passed for port, unlike the ports of ListeningPort and PeerConnection; do
        // not narrow it to 16 bits without checking.
        return std::tuple{field("name", &LatencyTarget::name, text()),
                          field("host", &LatencyTarget::host, text()),
                          field("kind", &LatencyTarget::kind, text()),
                          field("peer", &LatencyTarget::peer, text()),
                          field("unreachable", &LatencyTarget::unreachable, flag()),
                          field("method", &LatencyTarget::method, text()),
                          field("port", &LatencyTarget::port, integer()),
                          field("ts", &LatencyTarget::ts, msTime()),
                          field("avgMs", &LatencyTarget::avgMs, number(0)),
                          field("minMs", &LatencyTarget::minMs, number(0)),
                          field("maxMs", &LatencyTarget::maxMs, number(0)),
                          field("lossPct", &LatencyTarget::lossPct, percentage()),
                          field("error", &LatencyTarget::error, text()),
                          field("history", &LatencyTarget::history, record())};
    }
};

struct LatencyMessage {
    static constexpr std::string_view kType = "latency";
    int64_t ts = 0;
    std::vector<LatencyTarget> targets;
    bool operator==(const LatencyMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &LatencyMessage::ts, msTime()),
                          field("targets", &LatencyMessage::targets, list(record()))};
    }
};

// The status starts as "unknown", so a check that was never filled in does not read as passed.
struct SecurityCheck {
    std::string id;
    std::string status = "unknown";
    std::string title;
    std::string detail;
    bool operator==(const SecurityCheck &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &SecurityCheck::id, text()),
                          field("status", &SecurityCheck::status, oneOf(kSecurityCheckStatuses)),
                          field("title", &SecurityCheck::title, text()),
                          field("detail", &SecurityCheck::detail, text())};
    }
};

// One certificate looked up at host and port. The expiry is optional because a lookup may end with
// an error instead; treat a missing notAfter as unknown, not as expired.
struct CertCheck {
    std::string host;
    int64_t port = 443;
    std::string source;
    std::string via = "local";
    std::optional<int64_t> notAfter;
    std::optional<std::string> issuer;
    std::optional<std::string> error;
    bool operator==(const CertCheck &) const = default;
    static constexpr auto fields()
    {
        // The port has a lower limit of 1 only, so 0 is refused here although ListeningPort
        // accepts it.
        return std::tuple{field("host", &CertCheck::host, text()),
                          field("port", &CertCheck::port, integer(1)),
                          field("source", &CertCheck::source, text()),
                          field("via", &CertCheck::via, oneOf(kCertVias)),
                          field("notAfter", &CertCheck::notAfter, msTime()),
                          field("issuer", &CertCheck::issuer, text()),
                          field("error", &CertCheck::error, text())};
    }
};

// The registration counterpart of CertCheck: expires is a time in the same msTime() form and is
// likewise absent when it is not known.
struct DomainCheck {
    std::string name;
    std::optional<int64_t> expires;
    std::optional<std::string> registrar;
    std::optional<std::string> error;
    bool operator==(const DomainCheck &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("name", &DomainCheck::name, text()),
                          field("expires", &DomainCheck::expires, msTime()),
                          field("registrar", &DomainCheck::registrar, text()),
                          field("error", &DomainCheck::error, text())};
    }
};

// One login with its time, user, address and method. The key is optional, so do not use it alone
// to identify a login.
struct SshLogin {
    int64_t ts = 0;
    std::string user;
    std::string ip;
    std::string method;
    std::optional<std::string> key;
    bool operator==(const SshLogin &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &SshLogin::ts, msTime()),
                          field("user", &SshLogin::user, text()),
                          field("ip", &SshLogin::ip, text()),
                          field("method", &SshLogin::method, text()),
                          field("key", &SshLogin::key, text())};
    }
};

struct SudoEntry {
    int64_t ts = 0;
    std::string user;
    std::optional<std::string> runAs;
    std::optional<std::string> tty;
    std::string command;
    // Presence is what counts, not the content: a present but empty string still means the command
    // was refused. Test has_value(), not whether the text is empty.
    std::optional<std::string> refused; // absent: it ran
    bool operator==(const SudoEntry &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &SudoEntry::ts, msTime()),
                          field("user", &SudoEntry::user, text()),
                          field("runAs", &SudoEntry::runAs, text()),
                          field("tty", &SudoEntry::tty, text()),
                          field("command", &SudoEntry::command, text()),
                          field("refused", &SudoEntry::refused, text())};
    }
};

// Starts at 1, the lowest count its rule allows, since an address is listed only for having at
// least one failure.
struct SshSource {
    std::string ip;
    int64_t count = 1;
    bool operator==(const SshSource &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ip", &SshSource::ip, text()),
                          field("count", &SshSource::count, integer(1))};
    }
};

struct SshActivity {
    int64_t failedLastHour = 0;
    // The newest hour is the last element. The rule checks each count but not the length of the
    // list, so take the end from size() and not from a fixed index of 23.
    std::vector<int64_t> failedHourly; // last 24 hours, oldest first
    std::vector<SshSource> topSources; // most failures first
    std::vector<SshLogin> sessions;
    // Absent means no sudo data was sent, while an empty list means there were no entries to show.
    std::optional<std::vector<SudoEntry>> sudo;
    bool operator==(const SshActivity &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("failedLastHour", &SshActivity::failedLastHour, nonNegative()),
                          field("failedHourly", &SshActivity::failedHourly, list(nonNegative())),
                          field("topSources", &SshActivity::topSources, list(record())),
                          field("sessions", &SshActivity::sessions, list(record())),
                          field("sudo", &SshActivity::sudo, list(record()))};
    }
};

struct PackageUpdates {
    int64_t pending = 0;
    // Already included in pending, so do not add the two: pending 12 with security 3 leaves 9
    // other updates.
    int64_t security = 0; // of which security updates
    bool rebootRequired = false;
    int64_t checkedAt = 0;
    std::vector<std::string> packages;
    bool operator==(const PackageUpdates &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("pending", &PackageUpdates::pending, nonNegative()),
                          field("security", &PackageUpdates::security, nonNegative()),
                          field("rebootRequired", &PackageUpdates::rebootRequired, flag()),
                          field("checkedAt", &PackageUpdates::checkedAt, msTime()),
                          field("packages", &PackageUpdates::packages, list(text()))};
    }
};

// Checks and SSH activity are always part of the report. Certificates, domains and updates are
// optional, so a view can tell a section that was not reported from one that came back empty.
struct SecurityReport {
    std::vector<SecurityCheck> checks;
    std::optional<std::vector<CertCheck>> certs;
    std::optional<std::vector<DomainCheck>> domains;
    SshActivity ssh;
    std::optional<PackageUpdates> updates;
    bool operator==(const SecurityReport &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("checks", &SecurityReport::checks, list(record())),
                          field("certs", &SecurityReport::certs, list(record())),
                          field("domains", &SecurityReport::domains, list(record())),
                          field("ssh", &SecurityReport::ssh, record()),
                          field("updates", &SecurityReport::updates, record())};
    }
};

// The report is nested under "security" beside ts, which makes that word both the message type and
// the name of a field: {"type":"security","ts":1000,"security":{...}}.
struct SecurityMessage {
    static constexpr std::string_view kType = "security";
    int64_t ts = 0;
    SecurityReport security;
    bool operator==(const SecurityMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &SecurityMessage::ts, msTime()),
                          field("security", &SecurityMessage::security, record())};
    }
};

} // namespace ph::protocol
