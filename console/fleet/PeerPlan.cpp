#include "fleet/PeerPlan.h"

#include "protocol/NetworkMessages.h"
#include "protocol/Requests.h"

#include <algorithm>
#include <numeric>

namespace ph::fleet {

namespace {

constexpr qsizetype kMaxPeerNameUnits = 100; // what peers.set accepts for a target's name
constexpr qsizetype kMaxPeerHostUnits = 253;

// Interfaces of containers, bridges and virtual machines: their addresses are not the host's.
constexpr const char16_t *kVirtualInterfacePrefixes[] = {
    u"docker", u"br-",   u"veth", u"virbr", u"vnet",   u"cni",
    u"flannel", u"cali", u"lxc",  u"lxd",   u"podman", u"kube"};

QString fromStd(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

int versionOf(const QString &ip)
{
    return ip.contains(u':') ? 6 : 4;
}

bool isVirtualInterface(const QString &name)
{
    for (const char16_t *prefix : kVirtualInterfacePrefixes)
        if (name.startsWith(QStringView(prefix)))
            return true;
    return false;
}

// The decimal number of the dotted part `index` of an IPv4 text, or -1.
int octet(const QString &ip, int index)
{
    const QStringList parts = ip.split(u'.');
    if (index >= parts.size())
        return -1;
    bool ok = false;
    const int n = parts[index].toInt(&ok);
    return ok && n >= 0 && n <= 255 ? n : -1;
}

bool isRelay(const QString &address)
{
    return address.startsWith(u"relay+");
}

bool isHostName(QStringView host)
{
    if (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty())
        return false;
    for (QStringView label : host.split(u'.')) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        for (qsizetype i = 0; i < label.size(); ++i) {
            const QChar c = label[i];
            const bool alnum = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
            if (!alnum && (c != u'-' || i == 0))
                return false;
        }
    }
    return true;
}

struct DirectAddress {
    QString host; // brackets of an IPv6 literal removed
    int port = 0;
};

// Host and port of a stored direct address ("ws://h:p", "wss://[v6]:p"); nothing for relay
// addresses and anything else.
std::optional<DirectAddress> parseDirect(const QString &address)
{
    QStringView rest(address);
    if (rest.startsWith(u"ws://"))
        rest = rest.mid(5);
    else if (rest.startsWith(u"wss://"))
        rest = rest.mid(6);
    else
        return std::nullopt;
    DirectAddress out;
    QStringView portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0 || close + 1 >= rest.size() || rest[close + 1] != u':')
            return std::nullopt;
        out.host = rest.mid(1, close - 1).toString();
        portText = rest.mid(close + 2);
    } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0)
            return std::nullopt;
        out.host = rest.left(colon).toString();
        portText = rest.mid(colon + 1);
    }
    bool ok = false;
    out.port = portText.toInt(&ok);
    if (!ok || out.port < 1 || out.port > 65535 || out.host.isEmpty())
        return std::nullopt;
    return out;
}

const ServerAddress *firstOf(const std::vector<ServerAddress> &list, AddressScope scope, int v)
{
    for (const auto &a : list)
        if (a.scope == scope && (v == 0 || a.v == v))
            return &a;
    return nullptr;
}

std::optional<PeerAddress> relayPeerAddress(const std::vector<ServerAddress> &target,
                                            const std::vector<ServerAddress> &watcher)
{
    if (const auto *a = firstOf(target, AddressScope::Tailnet, 4); a && firstOf(watcher, AddressScope::Tailnet, 0))
        return PeerAddress{a->ip, std::nullopt};
    if (const auto *a = firstOf(target, AddressScope::Public, 4))
        return PeerAddress{a->ip, std::nullopt};
    if (const auto *a = firstOf(target, AddressScope::Public, 6); a && firstOf(watcher, AddressScope::Public, 6))
        return PeerAddress{a->ip, std::nullopt};
    return std::nullopt;
}

std::optional<PeerAddress> directPeerAddress(const DirectAddress &direct)
{
    const QString &host = direct.host;
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0 || host.startsWith(u"127.")
        || host.compare(u"::1", Qt::CaseInsensitive) == 0)
        return std::nullopt;
    if (!host.contains(u':') && !isHostName(host))
        return std::nullopt;
    return PeerAddress{host, direct.port};
}

// Address of `watcher`'s own latest peer result for the server with `agentKey`, if it has one.
std::optional<PeerAddress> reportedAddress(const LiveServer &watcher, const std::string &agentKey)
{
    if (!watcher.latency)
        return std::nullopt;
    for (const auto &t : watcher.latency->targets) {
        if (t.kind == "peer" && t.peer && *t.peer == agentKey) {
            PeerAddress a{fromStd(t.host), std::nullopt};
            if (t.port)
                a.port = int(std::clamp<int64_t>(*t.port, -1, 65536));
            return a;
        }
    }
    return std::nullopt;
}

// Whether peers.set can carry this address: a host of 1–253 characters, a port of 1–65535.
bool isSendable(const PeerAddress &a)
{
    return !a.host.isEmpty() && a.host.size() <= kMaxPeerHostUnits
        && (!a.port || (*a.port >= 1 && *a.port <= 65535));
}

// The display name as peers.set accepts it: 1–100 UTF-16 units, never a split surrogate pair.
QString peerName(const SavedServer &s)
{
    QString name = s.name.isEmpty() ? s.id : s.name;
    if (name.isEmpty())
        name = s.agentKey.left(12);
    if (name.size() > kMaxPeerNameUnits) {
        qsizetype cut = kMaxPeerNameUnits;
        if (name[cut - 1].isHighSurrogate())
            --cut;
        name.truncate(cut);
    }
    return name;
}

// Ring positions (indices into `fleet`) in agent-key order.
std::vector<std::size_t> ringOrder(std::span<const LiveServer> fleet)
{
    std::vector<std::size_t> ring(fleet.size());
    std::iota(ring.begin(), ring.end(), std::size_t(0));
    // QString's < compares UTF-16 code units one by one.
    std::stable_sort(ring.begin(), ring.end(), [&](std::size_t a, std::size_t b) {
        return fleet[a].server->agentKey < fleet[b].server->agentKey;
    });
    return ring;
}

// For every ring position, the indices into `fleet` of its watchers. Walks forward from each
// position through the capable positions only (found by binary search), so a fleet where few
// servers are capable costs n log n, not n².
std::vector<std::vector<std::size_t>> watchersByRing(std::span<const LiveServer> fleet,
                                                     const std::vector<std::size_t> &ring)
{
    const std::size_t n = ring.size();
    std::vector<std::size_t> capable; // ring positions, ascending
    for (std::size_t r = 0; r < n; ++r)
        if (hasCapability(fleet[ring[r]], "peers"))
            capable.push_back(r);

    std::vector<std::vector<std::size_t>> out(n);
    if (capable.empty())
        return out;
    for (std::size_t r = 0; r < n; ++r) {
        const QString &key = fleet[ring[r]].server->agentKey;
        std::size_t i = std::size_t(std::upper_bound(capable.begin(), capable.end(), r) - capable.begin());
        for (std::size_t looked = 0; looked < capable.size() && out[r].size() < kMaxWatchersPerServer;
             ++looked, ++i) {
            const std::size_t pos = capable[i % capable.size()];
            if (pos == r)
                break; // wrapped all the way round: at most n − 1 positions are looked at
            const std::size_t candidate = ring[pos];
            if (fleet[candidate].server->agentKey != key)
                out[r].push_back(candidate);
        }
    }
    return out;
}

} // namespace

std::optional<AddressScope> classifyAddress(const QString &ip, int v)
{
    if (v == 4) {
        if (ip.startsWith(u"127.") || ip.startsWith(u"169.254.") || ip.startsWith(u"0."))
            return std::nullopt;
        if (ip.startsWith(u"100.")) {
            const int second = octet(ip, 1);
            if (second >= 64 && second <= 127)
                return AddressScope::Tailnet;
        }
        if (ip.startsWith(u"10.") || ip.startsWith(u"192.168."))
            return AddressScope::Private;
        if (ip.startsWith(u"172.")) {
            const int second = octet(ip, 1);
            if (second >= 16 && second <= 31)
                return AddressScope::Private;
        }
        return AddressScope::Public;
    }
    const QString lower = ip.toLower();
    if (lower == u"::1" || lower.startsWith(u"fe8") || lower.startsWith(u"fe9")
        || lower.startsWith(u"fea") || lower.startsWith(u"feb"))
        return std::nullopt;
    if (lower.startsWith(u"fd7a:115c:a1e0:"))
        return AddressScope::Tailnet;
    if (lower.startsWith(u"fc") || lower.startsWith(u"fd"))
        return AddressScope::Private;
    if (lower.startsWith(u'2') || lower.startsWith(u'3'))
        return AddressScope::Public;
    return std::nullopt;
}

std::vector<ServerAddress> serverAddresses(const LiveServer &live)
{
    std::vector<ServerAddress> list;
    if (!live.network)
        return list;
    auto find = [&](const QString &ip) {
        return std::find_if(list.begin(), list.end(), [&](const ServerAddress &a) { return a.ip == ip; });
    };
    if (live.network->publicAddresses) {
        for (const auto &p : *live.network->publicAddresses) {
            const QString ip = fromStd(p.ip);
            if (find(ip) == list.end())
                list.push_back(ServerAddress{ip, versionOf(ip), AddressScope::Public, QString()});
        }
    }
    for (const auto &iface : live.network->interfaces) {
        const QString name = fromStd(iface.name);
        if (isVirtualInterface(name))
            continue;
        for (const auto &addr : iface.addrs) {
            QString ip = fromStd(addr);
            const qsizetype slash = ip.indexOf(u'/');
            if (slash >= 0)
                ip.truncate(slash);
            const int v = versionOf(ip);
            if (auto known = find(ip); known != list.end()) {
                if (known->iface.isEmpty())
                    known->iface = name;
                continue;
            }
            if (const auto scope = classifyAddress(ip, v))
                list.push_back(ServerAddress{ip, v, *scope, name});
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const ServerAddress &a, const ServerAddress &b) {
        if (a.scope != b.scope)
            return int(a.scope) < int(b.scope);
        return a.v < b.v;
    });
    return list;
}

std::map<QString, QStringList> peerWatchers(std::span<const LiveServer> fleet)
{
    const auto ring = ringOrder(fleet);
    const auto watchers = watchersByRing(fleet, ring);
    std::map<QString, QStringList> out;
    for (std::size_t r = 0; r < ring.size(); ++r) {
        QStringList &keys = out[fleet[ring[r]].server->agentKey];
        for (std::size_t w : watchers[r])
            keys.append(fleet[w].server->agentKey);
    }
    return out;
}

std::optional<PeerAddress> peerAddress(const LiveServer &target, const LiveServer &watcher)
{
    if (const auto direct = parseDirect(target.server->address))
        return directPeerAddress(*direct);
    if (!isRelay(target.server->address))
        return std::nullopt;
    return relayPeerAddress(serverAddresses(target), serverAddresses(watcher));
}

std::map<QString, std::vector<protocol::PeerTarget>> peerPlan(std::span<const LiveServer> fleet)
{
    std::map<QString, std::vector<protocol::PeerTarget>> plan;
    for (const auto &live : fleet)
        if (hasCapability(live, "peers"))
            plan[live.server->agentKey];

    const auto ring = ringOrder(fleet);
    const auto watchers = watchersByRing(fleet, ring);
    // Each server's addresses are read at most once, and only for relay targets.
    std::vector<std::optional<std::vector<ServerAddress>>> addresses(fleet.size());
    auto addressesOf = [&](std::size_t i) -> const std::vector<ServerAddress> & {
        if (!addresses[i])
            addresses[i] = serverAddresses(fleet[i]);
        return *addresses[i];
    };

    for (std::size_t r = 0; r < ring.size(); ++r) {
        const std::size_t s = ring[r];
        const SavedServer &target = *fleet[s].server;
        const std::string targetKey = target.agentKey.toStdString();
        for (std::size_t w : watchers[r]) {
            auto &list = plan[fleet[w].server->agentKey];
            if (list.size() >= kMaxPeerTargets)
                continue;
            std::optional<PeerAddress> address;
            if (const auto direct = parseDirect(target.address))
                address = directPeerAddress(*direct);
            else if (isRelay(target.address))
                address = relayPeerAddress(addressesOf(s), addressesOf(w));
            if (!address || !isSendable(*address))
                address = reportedAddress(fleet[w], targetKey);
            if (!address || !isSendable(*address))
                continue;
            protocol::PeerTarget t;
            t.id = targetKey;
            t.name = peerName(target).toStdString();
            t.host = address->host.toStdString();
            if (address->port)
                t.port = *address->port;
            list.push_back(std::move(t));
        }
    }
    return plan;
}

std::vector<const LiveServer *> peerProbers(std::span<const LiveServer> fleet, const LiveServer &target)
{
    const std::string key = target.server->agentKey.toStdString();
    std::vector<const LiveServer *> out;
    for (const auto &live : fleet) {
        if (!live.latency)
            continue;
        const auto &targets = live.latency->targets;
        if (std::any_of(targets.begin(), targets.end(),
                        [&](const auto &t) { return t.kind == "peer" && t.peer && *t.peer == key; }))
            out.push_back(&live);
    }
    return out;
}

namespace {

// What the plan reads of a latency report: whether there is one, and each peer result's target
// and the address it was reached at. Round-trip times and losses move with every report and are
// not read, so a report that only moved them leaves the plan as it was.
bool samePeerResults(const protocol::LatencyMessage *a, const protocol::LatencyMessage *b)
{
    if (!a || !b)
        return a == b;
    auto next = [](const std::vector<protocol::LatencyTarget> &targets, std::size_t i) {
        while (i < targets.size() && !(targets[i].kind == "peer" && targets[i].peer))
            ++i;
        return i;
    };
    std::size_t i = next(a->targets, 0), j = next(b->targets, 0);
    for (; i < a->targets.size() && j < b->targets.size(); i = next(a->targets, i + 1), j = next(b->targets, j + 1)) {
        const auto &x = a->targets[i];
        const auto &y = b->targets[j];
        if (*x.peer != *y.peer || x.host != y.host || x.port != y.port)
            return false;
    }
    return i == a->targets.size() && j == b->targets.size();
}

} // namespace

bool peerPlanInputsChanged(const LiveServer &a, const LiveServer &b)
{
    // Every server sends latency and network reports on its own schedule; with thousands of
    // servers one arrives in almost every pass, and the plan is the whole fleet's. Reports are
    // new objects each time, so they are compared by what the plan reads of them.
    if (a.server != b.server)
        return true;
    if (a.host != b.host && hasCapability(a, "peers") != hasCapability(b, "peers"))
        return true;
    if (a.network != b.network && serverAddresses(a) != serverAddresses(b))
        return true;
    return a.latency != b.latency && !samePeerResults(a.latency.get(), b.latency.get());
}

} // namespace ph::fleet
