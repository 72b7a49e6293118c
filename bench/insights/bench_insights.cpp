// Insight map upkeep for large fleets whose live state is filled to every cap: 900 samples,
// 500 events, a week of history, and full reports of every kind.
//
//   bench_insights [--benchmark_filter=...]
//
// Full: rebuild() of the whole map (what the 30-second tick costs).
// Sample / Latency: update() after one server's sample or latency report, the message itself
// applied outside the timing. A latency report also redoes the peer rule for the whole fleet.
//
// To keep the fleet within memory, servers share their parts with one of 500 distinct templates
// (each server still has its own saved record and LiveServer value); the rules do the same work
// either way, the caches see less distinct data.

#include "insights/InsightMap.h"
#include "insights/ServerInsights.h"
#include "protocol/AgentMessage.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace ph;
using namespace ph::fleet;
using namespace ph::protocol;
using namespace ph::insights;

namespace {

// Builds synthetic servers by passing hand-made messages through applyMessage(), then times
// InsightMap over fleets of them. filled() makes one server's state, templates() keeps a fixed set
// of those for the whole process, and fleetOf() copies them and gives each copy its own identity.
// The benchmarks build their fleet before the timed loop, and the two incremental ones also call
// rebuild() first, because update() is given no time and works from a map that already exists.
// Message times derive from kNow and the generators have fixed seeds, so the wall clock never
// shapes the input.
constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 24 * kHour;
// The cast comes before the shift, so products such as 500 * kGiB are worked out in 64 bits.
constexpr int64_t kGiB = int64_t(1) << 30;
// Also the modulus for the peer keys in filled(). A fleet smaller than this would hold latency
// targets that name servers outside it.
constexpr int kTemplates = 500;

// Takes the message by value and moves it into the envelope, so a temporary or a local list is
// handed over with at most one copy. T must be a type that AgentMessage::value can be assigned
// from.
template <class T> AgentMessage wrap(T m)
{
    AgentMessage a;
    a.value = std::move(m);
    return a;
}

// The counter is padded to 11 digits, so "k" and the counter fill exactly the first 12 characters:
// 7 gives "k00000000007" followed by 31 x's. Callers use left(12) as the server id, which stays
// unique only because the whole counter falls inside it.
QString keyOf(int i)
{
    return QStringLiteral("k%1").arg(i, 11, 10, QLatin1Char('0')) + QString(31, u'x');
}

// Draws from the caller's generator in a fixed order, so adding or moving a u(rng) call changes
// every later sample too. CPU lands between 20 and 90 %.
Sample sampleAt(int64_t ts, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> u(0, 1);
    Sample s;
    s.ts = ts;
    s.cpu.pct = 20 + 70 * u(rng);
    s.cpu.iowaitPct = 5 * u(rng);
    s.cpu.stealPct = 2 * u(rng);
    s.load = {1.5, 1.2, 1.0};
    // Between 8 and 15.2 GiB, which fits the 16 GiB that filled() reports as the host's memory.
    s.mem.usedBytes = int64_t((0.5 + 0.45 * u(rng)) * double(16 * kGiB));
    s.net = {1e6 * u(rng), 1e5 * u(rng)};
    // The root mount is 85 % full; the others are at 25, 40 and 60 %.
    s.disks = {MountUsage{"/", "ext4", "/dev/sda1", 100 * kGiB, 85 * kGiB, 10},
               MountUsage{"/boot", "ext4", "/dev/sda2", kGiB, kGiB / 4, 1},
               MountUsage{"/srv", "btrfs", "/dev/sdb", 500 * kGiB, 200 * kGiB, 3},
               MountUsage{"/var/lib/docker", "ext4", "/dev/sdc", 200 * kGiB, 120 * kGiB, 5}};
    s.pressure = PressureFigures{1, 2 + 10 * u(rng), 5};
    s.limits = LimitFigures{{20'000, 1'000'000}, UsageLimit{30'000, 262'144}};
    s.temps = std::vector<TempReading>{{"Package id 0", 60, 100.0}, {"nvme", 45, 85.0}};
    return s;
}

// One server's worth of full-cap state, as the update rule builds it.
LiveServer filled(int n, std::mt19937 &rng)
{
    LiveServer live = LiveServer::create(SavedServer{keyOf(n).left(12), QStringLiteral("srv-%1").arg(n),
                                                     QStringLiteral("ws://127.0.0.1:7655"), keyOf(n),
                                                     QStringLiteral("Servers"), 1});
    HostInfo host;
    host.cores = 8;
    host.memTotalBytes = 16 * kGiB;
    host.capabilities = std::vector<std::string>{"peers", "latency", "services", "security"};
    live = applyMessage(live, wrap(ReadyMessage{host, std::nullopt}), kNow);
    live.state = ConnectionState::Online;
    // Oldest first and one second apart, from kNow - 900 s to kNow - 1 s. applyMessage() returns
    // the new state, so each result has to be assigned back or the step is lost.
    for (int k = 0; k < 900; ++k)
        live = applyMessage(live, wrap(SampleMessage{sampleAt(kNow - (900 - k) * 1000, rng)}), kNow);

    EventsMessage ev;
    // Ten minutes apart, so 500 events reach back about three and a half days and the newest is
    // ten minutes old. Every third event is a threshold one and every seventh is critical; both
    // hold where k divides by 21, as at 0, 21 and 42.
    for (int k = 0; k < 500; ++k) {
        HostEvent e;
        e.id = k + 1;
        e.ts = kNow - (500 - k) * 10 * 60'000;
        e.kind = k % 3 ? "service" : "threshold";
        e.severity = k % 7 ? "warn" : "crit";
        e.title = "Event " + std::to_string(k);
        e.detail = "Something happened";
        ev.events.push_back(e);
    }
    live = applyMessage(live, wrap(ev), kNow);

    HistoryMessage h;
    h.range = "7d";
    h.stepMs = 2 * kHour;
    // 84 points two hours apart make exactly seven days. Disk use climbs steadily from 70 % to
    // 82.45 %, which is 1.8 points a day.
    for (int k = 0; k < 84; ++k) {
        HistoryPoint p;
        p.ts = kNow - (84 - k) * 2 * kHour;
        p.cpuPct = 30;
        p.memUsedBytes = double(10 * kGiB);
        p.diskPct = 70 + k * 0.15;
        h.points.push_back(p);
    }
    live = applyMessage(live, wrap(h), kNow);

    ServicesMessage sv;
    for (int k = 0; k < 60; ++k) {
        ServiceInfo s;
        s.unit = "unit" + std::to_string(k) + ".service";
        s.description = "A unit";
        s.active = k == 13 ? "failed" : "active";
        sv.services.push_back(s);
    }
    live = applyMessage(live, wrap(sv), kNow);

    SecurityMessage sec;
    // Checks 0, 5, 10 and 15 warn and the other 16 pass.
    for (int k = 0; k < 20; ++k)
        sec.security.checks.push_back(SecurityCheck{"c" + std::to_string(k), k % 5 ? "pass" : "warn", "Check", ""});
    std::vector<CertCheck> certs;
    for (int k = 0; k < 5; ++k) {
        CertCheck c;
        c.host = "site" + std::to_string(k) + ".example.com";
        // Expiry falls 10, 30, 50, 70 and 90 days after kNow, so the certificates range from near
        // to distant.
        c.notAfter = kNow + (10 + 20 * k) * kDay;
        c.issuer = "Let's Encrypt R3";
        certs.push_back(c);
    }
    sec.security.certs = certs;
    sec.security.domains = std::vector<DomainCheck>{{"example.com", kNow + 90 * kDay, "Registrar", {}}};
    sec.security.ssh.failedLastHour = 150;
    sec.security.ssh.failedHourly.assign(24, 100);
    sec.security.ssh.topSources = {SshSource{"203.0.113.7", 90}};
    sec.security.updates = PackageUpdates{30, 4, false, kNow, std::vector<std::string>(30, "pkg")};
    live = applyMessage(live, wrap(sec), kNow);

    NetworkMessage net;
    for (int k = 0; k < 6; ++k) {
        NetInterface i;
        i.name = "eth" + std::to_string(k);
        i.recentErrors = k == 5 ? 20 : 0;
        net.interfaces.push_back(i);
    }
    // Thirty entries share ten port numbers, three entries each. Even ports mix local and public,
    // for example 1000 is public, local, public for k = 0, 10, 20, while odd ports are local only.
    for (int k = 0; k < 30; ++k)
        net.listening.push_back(ListeningPort{1000 + k % 10, "0.0.0.0", k % 4 ? "local" : "public", "proc", std::nullopt});
    for (int k = 0; k < 50; ++k)
        net.peers.push_back(PeerConnection{"10.1.0." + std::to_string(k), 443, k % 2 ? "in" : "out", 2, 0});
    live = applyMessage(live, wrap(net), kNow);

    LatencyMessage lat;
    lat.ts = kNow;
    for (int k = 0; k < 8; ++k) {
        LatencyTarget t;
        t.kind = "peer";
        t.host = "10.0.0." + std::to_string(k);
        // Points at the next eight template keys, wrapping at the end: template 499 names keys 0
        // to 7. Copies made by fleetOf() keep these targets, so server 500 still names keys 1 to 8
        // and every target lies among the first 500 servers.
        t.peer = keyOf((n + k + 1) % kTemplates).toStdString();
        t.unreachable = false;
        t.ts = kNow;
        lat.targets.push_back(t);
    }
    LatencyTarget g;
    g.kind = "gateway";
    g.host = "10.0.0.254";
    g.ts = kNow;
    g.history = LatencyHistory{kNow - 60 * 60'000, 60'000, std::vector<std::optional<double>>(60, 1.0),
                               std::vector<std::optional<double>>(60, 0.0)};
    // Added after the peers, so targets[0] stays a peer; BM_IncrementalLatency relies on that.
    lat.targets.push_back(g);
    live = applyMessage(live, wrap(lat), kNow);

    SystemMessage sys;
    sys.clock = ClockInfo{"UTC", true, 2.0, 10.0, "chronyd"};
    live = applyMessage(live, wrap(sys), kNow);

    StorageMessage st;
    RaidArray md;
    md.name = "md0";
    md.level = "raid1";
    md.state = "clean";
    md.disks = 2;
    st.raid = std::vector{md, md};
    st.pools = std::vector<StoragePool>{{"tank", "ONLINE", {}, {}, {}, {}, {}, {}}};
    st.btrfs = std::vector<BtrfsFilesystem>{{"uuid-1", "data", {{"1", false, 0}, {"2", false, 0}}}};
    live = applyMessage(live, wrap(st), kNow);

    ContainersMessage cm;
    for (int k = 0; k < 30; ++k) {
        ContainerInfo c;
        c.name = "c" + std::to_string(k);
        c.image = "img";
        c.state = "running";
        c.memBytes = 100 << 20;
        // Containers 0, 10 and 20 use 100 MiB of a 105 MiB limit, about 95 %. The rest have a
        // limit of 0.
        c.memLimitBytes = k % 10 ? 0 : 105 << 20;
        cm.containers.containers.push_back(c);
    }
    live = applyMessage(live, wrap(cm), kNow);

    AppsMessage apps;
    for (int k = 0; k < 10; ++k) {
        AppInfo a;
        a.id = "app" + std::to_string(k);
        a.name = "App " + std::to_string(k);
        a.product = "nginx";
        a.notes = std::vector<AppNote>{{"info", "Fine.", {}}, {"warn", "Old TLS settings: modernise them.", {}}};
        a.logs = std::vector<AppLogFile>(2);
        a.logs->at(0).path = "/var/log/a.log";
        a.logs->at(0).errors24h = k;
        a.checks = std::vector<SiteCheck>{{"site.example.com", kNow, true, 200, 30, {}}};
        apps.apps.push_back(a);
    }
    live = applyMessage(live, wrap(apps), kNow);

    AppStatsMessage as;
    for (int k = 0; k < 5; ++k) {
        AppStats s;
        // These ids match the first five apps in the message above; apps 5 to 9 get no stats.
        s.id = "app" + std::to_string(k);
        s.kind = "postgres";
        s.postgres = PostgresStats{};
        s.postgres->connections = 40;
        s.postgres->maxConnections = 100;
        as.stats.push_back(s);
    }
    live = applyMessage(live, wrap(as), kNow);

    CheckinsMessage ci;
    for (int k = 0; k < 10; ++k) {
        CheckinInfo c;
        c.name = "job" + std::to_string(k);
        c.state = k == 3 ? "late" : "ok";
        c.everyMs = kHour;
        ci.checkins.push_back(c);
    }
    live = applyMessage(live, wrap(ci), kNow);

    LogStats ls;
    ls.range = "1h";
    for (int k = 0; k < 20; ++k) {
        ls.sources.push_back(LogSourceCount{"src" + std::to_string(k), 100, 3});
        LogPattern p;
        p.level = k % 2 ? "warn" : "err";
        p.source = "src";
        p.example = "failure";
        ls.patterns.push_back(p);
    }
    live = applyMessage(live, wrap(LogsStatsMessage{"q", ls}), kNow);
    return live;
}

// The static list is filled on the first call and reused by later benchmark runs, which would
// otherwise repeat over 900 messages for each template. One generator runs through all the
// templates, so their random figures depend on the order they are built in.
const std::vector<LiveServer> &templates()
{
    static const std::vector<LiveServer> list = [] {
        std::mt19937 rng(7);
        std::vector<LiveServer> out;
        for (int n = 0; n < kTemplates; ++n)
            out.push_back(filled(n, rng));
        return out;
    }();
    return list;
}

// Server n starts as a copy of template n % 500, so servers 3 and 503 differ only in their saved
// record. The id is cut from the new key just as filled() does it, and withServer() puts the
// changed record into the copy, leaving the template as it was.
std::vector<LiveServer> fleetOf(int size)
{
    std::vector<LiveServer> fleet;
    for (int n = 0; n < size; ++n) {
        LiveServer live = templates()[std::size_t(n % kTemplates)];
        SavedServer s = *live.server;
        s.agentKey = keyOf(n);
        s.id = s.agentKey.left(12);
        s.name = QStringLiteral("srv-%1").arg(n, 5, 10, QLatin1Char('0'));
        live = withServer(live, s);
        fleet.push_back(live);
    }
    return fleet;
}

void BM_FullRebuild(benchmark::State &state)
{
    const std::vector<LiveServer> fleet = fleetOf(int(state.range(0)));
    InsightMap map;
    int64_t now = kNow;
    for (auto _ : state) {
        // Each pass moves the time on by 30 seconds while the fleet stays the same. The map is
        // kept between passes, so later ones start from what earlier ones left in it.
        map.rebuild(fleet, now += 30'000);
        benchmark::DoNotOptimize(map.at(0));
    }
    state.counters["servers"] = double(fleet.size());
}

void BM_IncrementalSample(benchmark::State &state)
{
    std::vector<LiveServer> fleet = fleetOf(int(state.range(0)));
    InsightMap map;
    map.rebuild(fleet, kNow);
    std::mt19937 rng(3);
    std::size_t next = 0;
    // Starts after the newest sample in the templates, which is at kNow - 1 s, and gains a second
    // per pass, so new samples are never older than those already held.
    int64_t ts = kNow + 1000;
    for (auto _ : state) {
        state.PauseTiming();
        LiveServer &live = fleet[next];
        // 7919 shares no factor with 1000 or 5000, so the walk reaches every server before it
        // repeats one: with 1000 servers it goes 0, 919, 838. A fleet size that is a multiple of
        // 7919 would stay on server 0.
        next = (next + 7919) % fleet.size();
        live = applyMessage(live, wrap(SampleMessage{sampleAt(ts += 1000, rng)}), ts);
        state.ResumeTiming();
        map.update(fleet);
        benchmark::DoNotOptimize(map.at(0));
    }
    // Read after the loop, so it describes the last update(). It fails the benchmark when the
    // timing would cover more than one server's rules or the peer rule.
    if (map.lastRecomputed() != 1 || map.lastRecomputedPeers())
        state.SkipWithError("recomputed more than the one server");
}

void BM_IncrementalLatency(benchmark::State &state)
{
    std::vector<LiveServer> fleet = fleetOf(int(state.range(0)));
    InsightMap map;
    map.rebuild(fleet, kNow);
    std::size_t next = 0;
    bool down = false;
    for (auto _ : state) {
        state.PauseTiming();
        LiveServer &live = fleet[next];
        next = (next + 7919) % fleet.size();
        // Needs a latency report to be present, which filled() provides. The copy is changed and
        // sent back whole, so the other targets stay as they were.
        LatencyMessage m = *live.latency;
        m.targets[0].unreachable = down = !down;
        live = applyMessage(live, wrap(m), kNow);
        state.ResumeTiming();
        map.update(fleet);
        benchmark::DoNotOptimize(map.at(0));
    }
}

} // namespace

// Both sizes are multiples of 500, so each template appears equally often: twice in 1000 servers
// and ten times in 5000.
BENCHMARK(BM_FullRebuild)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_IncrementalSample)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_IncrementalLatency)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->MinTime(2);

BENCHMARK_MAIN();
