#pragma once
// Which servers probe which, and at what address. Agents that report the capability "peers"
// probe servers of the same fleet; the console picks, around a ring ordered by agent key, at most
// two watchers for every server and gives no watcher more than eight targets.
//
// Also a server's own IP addresses by reachability, which the address choice needs and which the
// palette, the server header and the network tab show.

#include "fleet/LiveServer.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <span>
#include <vector>

namespace ph::protocol {
struct PeerTarget;
}

namespace ph::fleet {

inline constexpr std::size_t kMaxWatchersPerServer = 2;
inline constexpr std::size_t kMaxPeerTargets = 8;

enum class AddressScope { Public, Tailnet, Private };

struct ServerAddress {
    QString ip;    // without prefix length
    int v = 4;     // 4 or 6
    AddressScope scope = AddressScope::Public;
    QString iface; // empty for a public address that no interface carries
    bool operator==(const ServerAddress &) const = default;
};

// The scope of one address of IP version `v`, or nothing for loopback, link-local, unspecified
// and unknown IPv6 ranges, which are never listed.
std::optional<AddressScope> classifyAddress(const QString &ip, int v);

// The server's addresses from its latest `network` report, best first: public, then tailnet, then
// private, IPv4 before IPv6 within each, otherwise in report order. Virtual interfaces (docker,
// bridges, veth, ...) contribute nothing. Empty when there is no report.
std::vector<ServerAddress> serverAddresses(const LiveServer &live);

// Agent key → the agent keys of the servers that probe it (at most two, in ring order). Every
// server of the fleet is a key; only servers with the capability "peers" are watchers.
std::map<QString, QStringList> peerWatchers(std::span<const LiveServer> fleet);

struct PeerAddress {
    QString host;
    std::optional<int> port;
    bool operator==(const PeerAddress &) const = default;
};

// Where `watcher` should probe `target`: the saved direct address's host and port when it is
// routable, or for a relay-connected target one of its tailnet or public addresses that the
// watcher can reach. Never a private, loopback or malformed address.
std::optional<PeerAddress> peerAddress(const LiveServer &target, const LiveServer &watcher);

// Agent key of every server with the capability "peers" → the list to send it in `peers.set`
// (possibly empty). Every target is one `peers.set` accepts: names are clipped to the length
// that message allows, and addresses it could not carry are skipped.
std::map<QString, std::vector<protocol::PeerTarget>> peerPlan(std::span<const LiveServer> fleet);

// The servers whose latest `latency` report holds a peer result for `target` (network tab).
std::vector<const LiveServer *> peerProbers(std::span<const LiveServer> fleet, const LiveServer &target);

// True when `a` and `b` differ in something the plan reads (the saved record, the `peers`
// capability, the addresses of the network report, the targets and addresses of the latency
// report's peer results); the fleet recomputes the plan only then. It reads `server`, `host`,
// `network` and `latency` and nothing else: the fleet keeps only those of the old value aside.
bool peerPlanInputsChanged(const LiveServer &a, const LiveServer &b);

} // namespace ph::fleet
