/*
 * Computes a simulated host's identity, metric samples, history and process list from a scenario,
 * a seed and a time, keeping no state beyond a small cache of encoded samples. hashMix turns up to
 * three integers into repeatable noise and hashUnit scales it to a fraction; the rest draws on
 * them. sample() is the centre: sampleText() encodes its result for live streaming and history()
 * calls it again for past times, so both report the same figures for the same variant and moment.
 * The slow trends grow from the story start, whereas outages and agent stops are placed relative
 * to the current time.
 */
#include "SimModel.h"

#include "HistoryRanges.h"
#include "SimShared.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace ph::agent {

using namespace protocol;

// The inputs are multiplied by different constants and XORed into one word, which is then
// scrambled once. Equal arguments give equal results in any method, so reusing a tuple elsewhere
// reproduces the same draw, and changing a tuple or a constant changes the simulated hosts.
uint64_t hashMix(uint64_t a, uint64_t b, uint64_t c)
{
    // splitmix64 over the three values in turn.
    uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull ^
                 (c + 0x85157AF5ull) * 0x94D049BB133111EBull;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// Dropping 11 bits leaves 53, as many as a double holds exactly, so dividing by 2^53 never rounds
// up to 1.0.
double hashUnit(uint64_t a, uint64_t b, uint64_t c) { return double(hashMix(a, b, c) >> 11) / double(1ull << 53); }

using namespace sim;

// ---- model -------------------------------------------------------------------------------------------

SimModel::SimModel(Scenario scenario, int64_t intervalMs, int64_t storyStart)
    : m_s(std::move(scenario)), m_interval(std::max<int64_t>(100, intervalMs)), m_start(storyStart),
      m_lineSpacing(std::max<int64_t>(100, int64_t(60000.0 / m_s.logLinesPerMin))), m_sampleCache(kVariants)
{
}

int64_t SimModel::memTotalBytes() const { return int64_t(m_s.memGiB * kGiB); }

// The leak is linear from the story start: 60 percent with 0.5 per hour reads 65 after ten hours.
// Times before the start, which history can ask for, give less than the base figure, so the lower
// bound matters as well as the upper one.
double SimModel::memUsedPct(int64_t t) const
{
    return clampd(m_s.memPct + m_s.memLeakPctPerHour * double(t - m_start) / kHour, 1, 97);
}

double SimModel::diskUsedPct(const ScenarioDisk &d, int64_t t) const
{
    return clampd(d.usedPct + d.growPctPerHour * double(t - m_start) / kHour, 0.5, 99.6);
}

HostInfo SimModel::hostInfo(const SimHost &host, int64_t now) const
{
    HostInfo h;
    h.hostname = host.hostname;
    h.os = "linux";
    h.platform = m_s.platform;
    h.platformVersion = m_s.platformVersion;
    h.kernel = m_s.kernel;
    h.arch = m_s.arch;
    h.cpuModel = m_s.cpuModel;
    h.cores = m_s.cores;
    h.memTotalBytes = memTotalBytes();
    h.swapTotalBytes = int64_t(m_s.swapGiB * kGiB);
    // Boot is counted back from the story start, not from now, so it stays put while the clock
    // moves. The seed adds up to an hour so that hosts sharing a scenario do not all boot at once.
    const int64_t bootMs = m_start - int64_t(m_s.uptimeDays * kDay) - int64_t(hashUnit(host.seed, 3) * kHour);
    // The result is in seconds, while most times here are milliseconds; services() multiplies it
    // back. The bounds keep boot from falling after now or before the epoch.
    h.bootTime = std::max<int64_t>(0, std::min(bootMs, now) / 1000);
    h.virtualization = m_s.virtualization;
    h.intervalMs = m_interval;
    h.retention = Retention{24, 7, 90, 256ll * 1024 * 1024};
    h.capabilities = std::vector<std::string>{
        "logs",     "logs.units", "filelogs", "applog",   "container.logs", "apps",   "appstats",
        "containers", "services", "service.action", "checkins", "network", "latency", "peers",
        "security", "system",     "storage",  "du",       "alerts.settings", "uptime.report", "update"};
    h.alerts = std::vector<std::string>{"webhook", "ntfy", "email"};
    return h;
}

// Draws that include the slot change once per interval; those keyed by the variant alone (1, 6 and
// 11) are fixed offsets that tell variants apart. The last argument numbers the draw, so a new
// figure needs an unused number or it will move in step with an existing one.
Sample SimModel::sample(int variant, int64_t t) const
{
    const uint64_t vs = hashMix(0x51u, uint64_t(variant));
    const uint64_t slot = uint64_t(t / m_interval);
    // A sine over the UTC day, shifted by a per-variant phase so that variants peak at different
    // hours.
    const double daily = std::sin(2 * kPi * (double(t % kDay) / kDay + hashUnit(vs, 1)));
    const double jitter = hashUnit(vs, slot, 2) * 2 - 1;
    Sample s;
    s.ts = t;
    // Noise shrinks on quiet hosts: a base of 3 percent wobbles by at most 1.5 points, a base of
    // 60 by at most 4.
    const double busy = clampd(m_s.cpuPct + m_s.cpuSwingPct * daily + jitter * std::min(4.0, m_s.cpuPct / 3 + 0.5), 0, 100);
    s.cpu.pct = round2(busy);
    s.cpu.iowaitPct = round2(clampd(m_s.iowaitPct * (0.6 + 0.8 * hashUnit(vs, slot, 3)), 0, 100));
    s.cpu.stealPct = round2(clampd(m_s.stealPct * (0.5 + hashUnit(vs, slot, 4)), 0, 100));
    s.cpu.userPct = round2(busy * 0.72);
    s.cpu.systemPct = round2(busy * 0.25);
    // Load follows CPU use: 4 cores at 50 percent give 2.2. The first of the three averages below
    // is the noisiest, the last has no noise of its own.
    const double load = m_s.cores * busy / 100 * 1.1;
    s.load = {round2(load * (0.85 + 0.3 * hashUnit(vs, slot, 5))), round2(load * (0.95 + 0.1 * daily)), round2(load)};
    const double total = double(memTotalBytes());
    const double usedPct = memUsedPct(t) + (hashUnit(vs, 6) - 0.5) * 4;
    s.mem.usedBytes = int64_t(total * clampd(usedPct, 1, 97) / 100);
    // Cache is taken from what is left after used memory, so the two together cannot exceed the
    // total.
    s.mem.cachedBytes = int64_t((total - double(s.mem.usedBytes)) * 0.55);
    // Swap starts to fill once memory passes about 60 percent: at 80 percent a fifth of it is
    // used. Below that a token 0.2 percent remains.
    s.mem.swapUsedBytes = int64_t(m_s.swapGiB * kGiB * clampd((usedPct - 60) / 100, 0.002, 0.9));
    // One megabit per second is 125000 bytes per second. The daily factor runs from 0.4 to 1.0, so
    // the configured rate is the peak before noise.
    const double net = m_s.netMbps * 125000 * (0.7 + 0.3 * daily);
    s.net.rxBps = std::round(net * (0.8 + 0.4 * hashUnit(vs, slot, 7)));
    s.net.txBps = std::round(net * 0.6 * (0.8 + 0.4 * hashUnit(vs, slot, 8)));
    const double disk = m_s.diskMBps * kMiB * (0.7 + 0.3 * daily);
    s.diskIO.readBps = std::round(disk * 0.4 * (0.5 + hashUnit(vs, slot, 9)));
    s.diskIO.writeBps = std::round(disk * 0.6 * (0.5 + hashUnit(vs, slot, 10)));
    // One shift of up to 1.5 points either way applies to all disks of a variant, so their growth
    // stays smooth over time.
    const double diskShift = (hashUnit(vs, 11) - 0.5) * 3;
    for (const ScenarioDisk &d : m_s.disks) {
        const int64_t totalBytes = int64_t(d.sizeGiB * kGiB);
        s.disks.push_back(MountUsage{
            .mount = d.mount,
            .fs = d.fs,
            .device = d.device,
            .totalBytes = totalBytes,
            .usedBytes = int64_t(double(totalBytes) * clampd(diskUsedPct(d, t) + diskShift, 0.1, 99.8) / 100),
            .inodesPct = round2(clampd(d.inodesPct, 0, 100)),
        });
    }
    s.tcp.established = int64_t(12 + m_s.netMbps * 3 * (0.8 + 0.4 * hashUnit(vs, slot, 12)));
    s.tcp.timeWait = int64_t(s.tcp.established / 3);
    // Pressure is zero until a threshold is passed: CPU at 80 percent gives 10, memory at 90
    // percent gives 10.
    s.pressure = PressureFigures{round2(clampd((busy - 60) / 2, 0, 100)), round2(clampd((usedPct - 85) * 2, 0, 100)),
                                 round2(clampd(s.cpu.iowaitPct * 1.5, 0, 100))};
    LimitFigures limits;
    limits.files = UsageLimit{int64_t(1800 + 400 * hashUnit(vs, slot, 13)), 1048576};
    limits.conntrack = UsageLimit{int64_t(400 + 60 * m_s.netMbps), 262144};
    s.limits = limits;
    s.temps = std::vector<TempReading>{{"Package id 0", round2(38 + busy * 0.35), 100.0},
                                       {"nvme0", round2(34 + 8 * hashUnit(vs, slot, 14)), 84.85}};
    if (m_s.gpu) {
        s.fans = std::vector<FanReading>{{"fan1", int64_t(900 + busy * 12)}};
        GpuReading g;
        g.name = "NVIDIA L4";
        g.utilPct = round2(clampd(busy * 1.1, 0, 100));
        g.memUsedBytes = int64_t(9 * kGiB);
        g.memTotalBytes = int64_t(24 * kGiB);
        g.tempC = round2(45 + busy / 4);
        g.powerW = round2(30 + busy * 0.4);
        s.gpus = std::vector<GpuReading>{g};
    }
    return s;
}

// Returns a reference into the cache, so the text holds only until a call for the same entry in
// another interval replaces it. Variants are expected to lie in 0 to kVariants - 1, since the
// index wraps while the sample is built from the full number.
const std::string &SimModel::sampleText(int variant, int64_t now) const
{
    CachedSample &c = m_sampleCache[size_t(variant) % kVariants];
    const int64_t slot = now / m_interval;
    // The first caller in an interval fixes the text, including its timestamp, for all later
    // callers in that interval. A fresh entry has slot -1, which no time from the epoch onwards
    // matches.
    if (c.slot != slot) {
        SampleMessage m;
        m.sample = sample(variant, now);
        c.text = encodeMessage(m);
        c.slot = slot;
    }
    return c.text;
}

HistoryMessage SimModel::history(int variant, const std::string &id, const std::string &range, int64_t now) const
{
    HistoryMessage h;
    h.id = id;
    h.range = range;
    h.stepMs = historyStepMs(range);
    const int64_t span = rangeSpanMs(range);
    // Points sit on multiples of the step, so repeated requests hit the same timestamps and return
    // the same values.
    const int64_t end = now - now % h.stepMs;
    const int64_t newest = end - historyLagMs(variant, h.stepMs);
    // Starting one step after the window's edge makes a one-hour span with one-minute steps yield
    // 60 points, not 61. A lagging variant loses points at the new end; the old end does not move.
    for (int64_t ts = end - span + h.stepMs; ts <= newest; ts += h.stepMs) {
        if (inHistoryGap(variant, ts, now))
            continue;
        h.points.push_back(historyPointOf(sample(variant, ts), ts));
    }
    return h;
}

// Gaps are half-open and measured back from now, so they slide with the clock: an outage 5 hours
// ago lasting 30 minutes covers now - 5 h up to, but not including, now - 4.5 h. history() leaves
// such points out instead of sending empty ones.
bool SimModel::inHistoryGap(int variant, int64_t ts, int64_t now) const
{
    // While the host was down the agent took no samples.
    for (const ScenarioOutage &o : m_s.outages) {
        const int64_t from = now - int64_t(o.agoHours * kHour);
        if (ts >= from && ts < from + int64_t(o.minutes * kMinute))
            return true;
    }
    // Every third variant had its agent stopped for two hours, nine hours ago and again four days ago.
    if (variant % 3 == 0) {
        for (int64_t ago : {9 * kHour, 4 * kDay}) {
            const int64_t from = now - ago;
            if (ts >= from && ts < from + 2 * kHour)
                return true;
        }
    }
    return false;
}

// The lag is rounded down to whole steps so that the newest point stays on the grid: 20 minutes
// for a 1-minute step, 15 for a 15-minute step, one hour for an hourly step.
int64_t SimModel::historyLagMs(int variant, int64_t stepMs) const
{
    // Some agents aggregate late: their newest point is 20 minutes behind (at least one step).
    return variant % 4 == 1
               ? std::max<int64_t>(stepMs, 20 * kMinute) - (std::max<int64_t>(stepMs, 20 * kMinute) % stepMs)
               : 0;
}

ProcessesMessage SimModel::processes(const SimHost &host, int64_t now) const
{
    struct P {
        const char *name;
        const char *cmd;
        const char *user;
        double cpu;
        double rssMiB;
        int threads;
        bool container;
    };
    // Names are at most 15 characters, as Linux cuts them, so a long name appears shortened while
    // the command line stays whole.
    static constexpr std::array<P, 22> kProcs{{
        {"systemd", "/sbin/init", "root", 0.1, 12, 1, false},
        {"systemd-journal", "/lib/systemd/systemd-journald", "root", 0.2, 48, 1, false},
        {"sshd", "sshd: /usr/sbin/sshd -D [listener] 0 of 10-100 startups", "root", 0.0, 8, 1, false},
        {"nginx", "nginx: master process /usr/sbin/nginx -g daemon on; master_process on;", "root", 0.0, 6, 1, false},
        {"nginx", "nginx: worker process", "www-data", 1.2, 14, 1, false},
        {"nginx", "nginx: worker process", "www-data", 1.1, 14, 1, false},
        {"postgres", "/usr/lib/postgresql/15/bin/postgres -D /var/lib/postgresql/15/main", "postgres", 2.5, 210, 1, false},
        {"postgres", "postgres: 15/main: checkpointer", "postgres", 0.1, 40, 1, false},
        {"postgres", "postgres: 15/main: app shop 10.0.0.12(51544) idle", "postgres", 0.8, 64, 1, false},
        {"redis-server", "/usr/bin/redis-server 127.0.0.1:6379", "redis", 0.6, 96, 5, false},
        {"php-fpm8.2", "php-fpm: pool www", "www-data", 3.1, 80, 1, false},
        {"php-fpm8.2", "php-fpm: pool www", "www-data", 2.7, 78, 1, false},
        {"dockerd", "/usr/bin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock", "root", 0.7, 110, 22, false},
        {"containerd", "/usr/bin/containerd", "root", 0.3, 52, 14, false},
        {"node", "node /app/server.js", "node", 4.2, 180, 11, true},
        {"python3", "python3 -m worker --queue default", "app", 1.8, 140, 4, true},
        {"cron", "/usr/sbin/cron -f", "root", 0.0, 3, 1, false},
        {"pulseharbor-age", "/usr/bin/pulseharbor-agent serve", "pulseharbor", 0.4, 22, 6, false},
        {"dbus-daemon", "/usr/bin/dbus-daemon --system --address=systemd: --nofork", "messagebus", 0.0, 5, 1, false},
        {"bash", "-bash", "deploy", 0.0, 5, 1, false},
        {"fail2ban-server", "/usr/bin/python3 /usr/bin/fail2ban-server -xf start", "root", 0.2, 30, 3, false},
        {"rsyslogd", "/usr/sbin/rsyslogd -n -iNONE", "root", 0.1, 6, 4, false},
    }};
    ProcessesMessage m;
    m.ts = now;
    // Only CPU use is redrawn every five seconds; pids and memory depend on the seed and the table
    // index, so reordering the table changes them.
    const uint64_t slot = uint64_t(now / 5000);
    const int64_t bootS = hostInfo(host, now).bootTime;
    const double scale = std::max(0.3, m_s.cpuPct / 12);
    for (size_t i = 0; i < kProcs.size(); ++i) {
        const P &p = kProcs[i];
        ProcessInfo pi;
        // The first entry must be init to get pid 1; the others land in 201 to 60200.
        pi.pid = int64_t(1 + (i == 0 ? 0 : 200 + hashMix(host.seed, i) % 60000));
        pi.name = p.name;
        pi.cmd = p.cmd;
        pi.user = p.user;
        // The table's CPU figures suit a scenario at 12 percent; one at 24 doubles them. The draw
        // then varies each by half either way, and idle entries stay at zero.
        pi.cpuPct = round2(p.cpu * scale * (0.5 + hashUnit(host.seed, slot, i)) * (m_s.cores > 1 ? 1 : 0.7));
        pi.rssBytes = int64_t(p.rssMiB * kMiB * (0.9 + 0.2 * hashUnit(host.seed, i, 1)));
        pi.threads = p.threads;
        // The first two entries start with the host, the rest at some second between boot and now.
        // The lower bound of 1 keeps the modulus from being zero when the host has only just
        // booted.
        pi.startedAt = i < 2 ? bootS : bootS + int64_t(hashMix(host.seed, i, 2) % uint64_t(std::max<int64_t>(1, now / 1000 - bootS)));
        if (p.container)
            pi.container = true;
        m.processes.push_back(std::move(pi));
    }
    // A kernel thread: the agent reads no start time for it.
    ProcessInfo kthread;
    kthread.pid = 2;
    kthread.name = "kthreadd";
    kthread.cmd = "[kthreadd]";
    kthread.user = "root";
    kthread.startedAt = 0;
    m.processes.push_back(std::move(kthread));
    if (m_s.cpuPct > 75) {
        ProcessInfo hot;
        hot.pid = int64_t(400 + hashMix(host.seed, 99) % 60000);
        hot.name = "ffmpeg";
        hot.cmd = "ffmpeg -i /srv/media/upload.mov -c:v libx264 -preset slow /srv/media/out.mp4";
        hot.user = "media";
        // Process CPU counts one core as 100 percent: 4 cores at 80 percent overall give this
        // process 256, which accounts for most of the host's load.
        hot.cpuPct = round2(m_s.cores * 100 * m_s.cpuPct / 100 * 0.8);
        hot.rssBytes = int64_t(900 * kMiB);
        hot.threads = m_s.cores;
        hot.startedAt = now / 1000 - 3 * 3600;
        m.processes.push_back(std::move(hot));
    }
    return m;
}

} // namespace ph::agent
