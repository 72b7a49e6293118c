/*
 * Builds the network report, single latency targets and the security report for a simulated host.
 * Addresses, counters and noise come from hashes of the host's seed, mostly combined with a time
 * slot, so they repeat for the same host and time. network() takes its traffic rates from
 * sample(), which keeps the interfaces in line with the streamed metrics. The network and security
 * reports derive attacker addresses from the same hash keys and must keep doing so to name the
 * same sources. Scenario settings decide which troubles appear, and related findings are switched
 * by the same setting.
 */
#include "SimModel.h"

#include "SimShared.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace ph::agent {

using namespace protocol;
using namespace sim;

// ---- network ------------------------------------------------------------------------------------------

NetworkMessage SimModel::network(const SimHost &host, int64_t now) const
{
    // Reading the host's own variant at the same time makes eth0 show the same rates as the sample
    // for that moment.
    const Sample s = sample(host.variant, now);
    NetworkMessage m;
    m.ts = now;
    // Hosts' own addresses come from a range of 64,000, apart from the one SSH attackers use, so
    // a large simulated fleet neither shares addresses nor mistakes an attacker for a fleet member.
    const uint64_t pubHash = hashMix(host.seed, 100);
    // The two octets are separate digits of one number: a hash of 1000 gives 1000 / 250 = 4 and
    // 1000 % 250 = 0, hence 198.18.4.2. The last octet runs from 2 to 251, avoiding the network,
    // gateway-like and broadcast values.
    const std::string pub = "198.18." + std::to_string(pubHash / 250 % 256) + "." + std::to_string(2 + pubHash % 250);
    // The number is kept within 1000 to 9999 so that it is a valid four-digit group; its decimal
    // digits are simply read as hex.
    const std::string pub6 = "2001:db8:" + std::to_string(hashMix(host.seed, 101) % 9000 + 1000) + "::1";
    NetInterface lo;
    lo.name = "lo";
    lo.addrs = {"127.0.0.1", "::1"};
    lo.rxBps = 2000;
    lo.txBps = 2000;
    lo.mtu = 65536;
    lo.state = "unknown";
    m.interfaces.push_back(lo);
    NetInterface eth;
    eth.name = "eth0";
    eth.addrs = {pub, pub6};
    eth.rxBps = s.net.rxBps;
    eth.txBps = s.net.txBps;
    // The same hash is cut into three pairs of hex digits behind a fixed prefix, so the address is
    // stable for a host.
    eth.mac = "96:00:02:" + hex12(hashMix(host.seed, 102)).substr(0, 2) + ":" +
              hex12(hashMix(host.seed, 102)).substr(2, 2) + ":" + hex12(hashMix(host.seed, 102)).substr(4, 2);
    eth.mtu = 1500;
    eth.state = "up";
    eth.speedMbps = 1000;
    eth.duplex = "full";
    // Interface errors appear only in scenarios with gateway loss, giving that loss a visible
    // counterpart.
    eth.rxErrors = m_s.gatewayLossPct > 0 ? 412 : 0;
    eth.txErrors = 0;
    eth.rxDrops = int64_t(hashMix(host.seed, 103) % 40);
    eth.txDrops = 0;
    eth.recentErrors = m_s.gatewayLossPct > 0 ? 37 : 0;
    m.interfaces.push_back(eth);
    NetInterface ts;
    ts.name = "tailscale0";
    ts.addrs = {ipIn("100.101.", hashMix(host.seed, 104)) + "." + std::to_string(hashMix(host.seed, 105) % 250 + 2)};
    ts.rxBps = 1200;
    ts.txBps = 900;
    ts.mtu = 1280;
    ts.state = "up";
    // This must stay a copy: the address in `ts` is read again below as the bind address of the
    // agent's port and of the extra tailnet sockets.
    m.interfaces.push_back(ts);
    if (m_s.containers > 0) {
        NetInterface d;
        d.name = "docker0";
        d.addrs = {"172.17.0.1"};
        // The bridge carries a fifth of the eth0 traffic, and the interface is listed only when
        // the scenario has containers.
        d.rxBps = std::round(s.net.rxBps * 0.2);
        d.txBps = std::round(s.net.txBps * 0.2);
        d.mtu = 1500;
        d.state = "up";
        m.interfaces.push_back(d);
    }
    m.listening = {
        {22, "0.0.0.0", "public", std::string("sshd"), std::nullopt},
        {80, "0.0.0.0", "public", std::string("nginx"), std::nullopt},
        {443, "::", "public", std::string("nginx"), std::nullopt},
        {5432, "127.0.0.1", "local", std::string("postgres"), std::nullopt},
        {6379, "127.0.0.1", "local", std::string("redis-server"), true},
        {7655, ts.addrs[0], "tailnet", std::string("pulseharbor-agent"), std::nullopt},
        {9100, "10.0.0.4", "private", std::string("node_exporter"), true},
        {3000, "127.0.0.1", "local", std::nullopt, std::nullopt},
    };
    // This public port is what the firewall check in security() refers to, so the threshold of
    // more than three containers has to match there.
    if (m_s.containers > 3)
        m.listening.push_back({9000, "0.0.0.0", "public", std::string("docker-proxy"), std::nullopt});
    // A very large host: many sockets, some sharing a port on several addresses.
    static constexpr std::array<const char *, 4> kExposures{"local", "private", "tailnet", "public"};
    for (int i = 0; i < m_s.extraListening; ++i) {
        const int64_t port = 20000 + i / 2;
        const char *exposure = kExposures[size_t(port) % kExposures.size()];
        // Wrapping in string_view compares the text; comparing the bare pointers would test
        // addresses instead.
        const std::string bind = std::string_view(exposure) == "local"     ? (i % 2 ? "::1" : "127.0.0.1")
                                 : std::string_view(exposure) == "private" ? "10.0.0.4"
                                 : std::string_view(exposure) == "tailnet" ? ts.addrs[0]
                                                                           : (i % 2 ? "::" : "0.0.0.0");
        m.listening.push_back({port, bind, exposure, "worker-" + std::to_string(port), std::nullopt});
    }
    // The peer addresses depend on the seed alone, while their connection counts, 1 to 12, are
    // redrawn every 15 seconds.
    for (int i = 0; i < 6; ++i)
        m.peers.push_back({ipIn("198.51.100.", hashMix(host.seed, 110 + i)), 443, "in",
                           int64_t(1 + hashMix(host.seed, now / 15000, 111 + i) % 12), std::nullopt});
    m.peers.push_back({"10.0.0.12", 5432, "in", 8, std::nullopt});
    m.peers.push_back({"10.0.0.20", 9100, "in", 1, std::nullopt});
    m.peers.push_back({"140.82.121.4", 443, "out", 2, 0});
    m.peers.push_back({"10.0.0.30", 6379, "out", 3, m_s.troubledContainers > 0 ? 3 : 0});
    // Keys from 120 upwards are the ones security() uses for its top sources, so an attacker shows
    // the same address in both reports. Only the first eight are listed as peers.
    for (int i = 0; i < std::min(m_s.sshAttackers, 8); ++i)
        m.peers.push_back(
            {ipIn("203.0.113.", hashMix(host.seed, 120 + i)), 22, "in", int64_t(1 + i % 3), int64_t(i % 2)});
    m.gateways = std::vector<GatewayInfo>{{"172.31.1.1", std::string("eth0")}};
    m.resolvers = std::vector<std::string>{"185.12.64.1", "185.12.64.2"};
    PublicAddress hub;
    hub.ip = pub;
    hub.asn = 24940;
    hub.org = "Example Hosting GmbH";
    hub.country = "DE";
    hub.region = "Bavaria";
    hub.city = "Nuremberg";
    hub.ptr = "static." + pub + ".clients.example.net";
    hub.source = "hub";
    // The list is optional, so it has to be assigned here before the cloud entry can be appended
    // through it.
    m.publicAddresses = std::vector<PublicAddress>{hub};
    if (!m_s.cloudProvider.empty()) {
        PublicAddress cloud;
        cloud.ip = pub6;
        cloud.source = "cloud";
        m.publicAddresses->push_back(cloud);
    }
    return m;
}

LatencyTarget SimModel::latencyTarget(const SimHost &host, const std::string &name, const std::string &targetHost,
                                      const std::string &kind, double baseMs, double lossPct, int64_t now) const
{
    // Figures depend on the host and the target, not on the display name or kind. std::hash
    // promises equal results only within one run of the program, so these values must not be
    // stored or compared across builds.
    const uint64_t key = hashMix(host.seed, std::hash<std::string>{}(targetHost));
    LatencyTarget t;
    t.name = name;
    t.host = targetHost;
    t.kind = kind;
    t.method = kind == "peer" ? "tcp" : "icmp";
    if (kind == "peer")
        t.port = 7655;
    t.ts = now;
    const uint64_t slot = uint64_t(now / 15000);
    // One draw drives both loss and delay, so a bad moment raises them together, and it holds for
    // a 15-second slot.
    const double jitter = hashUnit(key, slot, 1);
    t.lossPct = round2(clampd(lossPct * (0.5 + jitter), 0, 100));
    // Times are filled in only if some probes were answered. With a configured loss of 100, a draw
    // of 0.2 gives 70 percent and still reports times; a draw of 0.6 is capped at 100 and reports
    // an error. For a base of 20 ms, a draw of 0.5 gives an average of 21, a minimum of 16.8 and a
    // maximum of 33.6.
    if (t.lossPct < 100) {
        t.avgMs = round2(baseMs * (0.9 + 0.3 * jitter));
        t.minMs = round2(*t.avgMs * 0.8);
        t.maxMs = round2(*t.avgMs * 1.6);
    } else {
        t.error = "no answer";
        // Only peers are marked unreachable; for other kinds the flag stays unset and the error
        // text alone tells.
        t.unreachable = kind == "peer" ? std::optional<bool>(true) : std::nullopt;
    }
    LatencyHistory h;
    h.stepMs = kMinute;
    // Sixty one-minute steps, the last being the minute that contains now.
    h.startTs = now - now % kMinute - 59 * kMinute;
    for (int i = 0; i < 60; ++i) {
        // Keyed by the absolute minute, not by the index, so a step keeps its value while the
        // window slides past it.
        const double u = hashUnit(key, uint64_t(h.startTs / kMinute + i), 2);
        if (u < 0.03) {
            // Both lists get an entry in either branch; index i must mean the same minute in each.
            h.avgMs.push_back(std::nullopt); // a step without a probe
            h.lossPct.push_back(std::nullopt);
        } else {
            h.avgMs.push_back(round2(baseMs * (0.85 + 0.4 * u)));
            h.lossPct.push_back(round2(clampd(lossPct * 2 * u, 0, 100)));
        }
    }
    t.history = h;
    return t;
}

// ---- security -----------------------------------------------------------------------------------------

SecurityMessage SimModel::security(const SimHost &host, int64_t now) const
{
    SecurityMessage m;
    m.ts = now;
    // A reference into the message, so filling it fills what is returned.
    SecurityReport &r = m.security;
    r.checks = {
        {"ssh-password", m_s.sshPasswordAuth ? "fail" : "pass", "SSH password logins",
         m_s.sshPasswordAuth ? "PasswordAuthentication is yes in /etc/ssh/sshd_config" : "Only keys are accepted"},
        {"ssh-root", "pass", "SSH root login", "PermitRootLogin is prohibit-password"},
        {"firewall", m_s.containers > 3 && m_s.riskyContainers ? "warn" : "pass", "Firewall",
         m_s.containers > 3 && m_s.riskyContainers ? "Docker publishes port 9000 past the firewall"
                                                   : "nftables drops unsolicited input"},
        {"auto-updates", "pass", "Automatic security updates", "unattended-upgrades is enabled"},
        {"fail2ban", m_s.sshAttackers > 0 ? "warn" : "pass", "Brute-force protection",
         m_s.sshAttackers > 0 ? "fail2ban runs but 3 addresses keep trying" : "fail2ban bans repeated failures"},
        {"kernel-reboot", m_s.rebootRequired ? "warn" : "pass", "Running kernel",
         m_s.rebootRequired ? "A newer kernel is installed; reboot to use it" : "The newest installed kernel runs"},
        {"apparmor", "unknown", "AppArmor", "The agent cannot read the profile state"},
    };
    const auto doms = domains(host);
    std::vector<CertCheck> certs;
    for (size_t i = 0; i < doms.size(); ++i) {
        CertCheck c;
        c.host = doms[i];
        c.port = 443;
        c.source = "/etc/letsencrypt/live/" + doms[i] + "/fullchain.pem";
        c.via = i == 0 ? "remote" : "local";
        // Expiry is relative to now, so a certificate keeps its remaining days however long the
        // simulation runs. With 10 days configured, successive domains expire in 10, 40 and 70
        // days.
        c.notAfter = now + int64_t(m_s.certExpiresDays + int(i) * 30) * kDay;
        c.issuer = "Let's Encrypt R11";
        if (m_s.certExpiresDays < 0 && i == 0)
            c.error = "certificate has expired";
        certs.push_back(c);
    }
    // A host whose certificates are in trouble also has a mail service that refuses TLS; healthy
    // hosts have no broken certificate at all.
    if (m_s.certExpiresDays < 30) {
        CertCheck broken;
        broken.host = "mail." + host.hostname + ".example.com";
        broken.port = 993;
        broken.source = "dovecot";
        broken.via = "local";
        broken.error = "connection refused";
        certs.push_back(broken);
    }
    r.certs = certs;
    r.domains =
        std::vector<DomainCheck>{{"example.com", now + int64_t(m_s.domainExpiresDays) * kDay,
                                  std::string("Example Registrar, Inc."), std::nullopt},
                                 {"example.org", std::nullopt, std::nullopt, std::string("whois lookup timed out")}};
    const int64_t hourNow = now / kHour;
    for (int i = 23; i >= 0; --i) {
        // Each count is keyed by its absolute hour, so as time passes the list shifts by one
        // without past values changing. It runs oldest first and ends with the current hour; a
        // rate of 100 varies between 60 and 140.
        const double u = hashUnit(host.seed, uint64_t(hourNow - i), 130);
        r.ssh.failedHourly.push_back(int64_t(m_s.sshFailedPerHour * (0.6 + 0.8 * u)));
    }
    r.ssh.failedLastHour = r.ssh.failedHourly.back();
    // Failed logins need a source, so a scenario with failures but no configured attackers still
    // gets one.
    const int attackers = std::max(m_s.sshAttackers, m_s.sshFailedPerHour > 0 ? 1 : 0);
    for (int i = 0; i < attackers; ++i)
        r.ssh.topSources.push_back({ipIn("203.0.113.", hashMix(host.seed, 120 + i)),
                                    std::max<int64_t>(1, int64_t(double(r.ssh.failedLastHour) * 0.6 / (i + 1)))});
    r.ssh.sessions = {
        {now - 3 * kHour, "deploy", "10.0.0.12", "publickey", std::string("ED25519 SHA256:q1w2e3 deploy@ci")},
        {now - 26 * kHour, "admin", "198.51.100.7", m_s.sshPasswordAuth ? "password" : "publickey", std::nullopt},
    };
    r.ssh.sudo = std::vector<SudoEntry>{
        {now - 2 * kHour, "deploy", std::string("root"), std::string("pts/0"), "/usr/bin/systemctl restart nginx",
         std::nullopt},
        {now - 5 * kHour, "www-data", std::string("root"), std::nullopt, "/bin/cat /etc/shadow",
         std::string("user NOT in sudoers")},
    };
    PackageUpdates u;
    u.pending = m_s.updatesPending;
    u.security = m_s.updatesSecurity;
    u.rebootRequired = m_s.rebootRequired;
    // Rounded down to the hour, so the check time moves once an hour instead of with every
    // request.
    u.checkedAt = now - now % kHour;
    static constexpr std::array<const char *, 8> kPkgs{"openssl", "libssl3", "curl",  "linux-image-amd64",
                                                       "nginx",   "tzdata",  "libc6", "openssh-server"};
    // At most 50 names are listed while the pending count keeps the full figure. Past the eight
    // real names a number keeps entries distinct: index 8 becomes openssl-8.
    for (int i = 0; i < std::min<int>(m_s.updatesPending, 50); ++i)
        u.packages.push_back(kPkgs[size_t(i) % kPkgs.size()] + (i >= 8 ? "-" + std::to_string(i) : std::string()));
    r.updates = u;
    return m;
}

} // namespace ph::agent
