#include "SimModel.h"

#include "HistoryRanges.h"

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

double hashUnit(uint64_t a, uint64_t b, uint64_t c) { return double(hashMix(a, b, c) >> 11) / double(1ull << 53); }

namespace {

constexpr double kGiB = 1024.0 * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024;
constexpr int64_t kMinute = 60000;
constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 86400000;
constexpr double kPi = 3.14159265358979323846;

double clampd(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }
double round2(double v) { return std::round(v * 100) / 100; }

template <class T, size_t N> const T &pick(const std::array<T, N> &a, double u) { return a[std::min(N - 1, size_t(u * N))]; }

std::string hex12(uint64_t v)
{
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return std::string(buf + 4, 12);
}

std::string ipIn(const char *prefix, uint64_t h) { return std::string(prefix) + std::to_string(2 + h % 250); }

// ---- journal line templates ------------------------------------------------------------------------

struct LineTemplate {
    const char *source;
    const char *unit; // "" for none
    const char *level;
    const char *text; // with <word> placeholders
};

constexpr std::array<LineTemplate, 12> kCommonLines{{
    {"systemd", "systemd-logind.service", "info", "New session <n> of user <user>."},
    {"sshd", "ssh.service", "info", "Accepted publickey for <user> from <ip> port <port> ssh2"},
    {"nginx", "nginx.service", "info", "GET /api/health 200 <ms>ms"},
    {"nginx", "nginx.service", "info", "GET /products/<n> 200 <ms>ms"},
    {"postgres", "postgresql.service", "info", "checkpoint complete: wrote <n> buffers"},
    {"cron", "cron.service", "info", "(root) CMD (/usr/local/bin/rotate-reports --all)"},
    {"redis", "redis-server.service", "debug", "DB saved on disk in <ms> ms"},
    {"kernel", "", "info", "eth0: renamed from veth<n>"},
    {"pulseharbor-agent", "pulseharbor-agent.service", "debug", "sample sent to <n> consoles"},
    {"postgres", "postgresql.service", "warn", "duration: <ms> ms  statement: SELECT * FROM orders WHERE id = <n>"},
    {"nginx", "nginx.service", "warn", "upstream response is buffered to a temporary file while reading upstream"},
    {"systemd", "systemd-journald.service", "info", "Journal started"},
}};

constexpr std::array<LineTemplate, 3> kErrorLines{{
    {"nginx", "nginx.service", "err", "upstream timed out (110: Connection timed out) while reading response header from upstream"},
    {"postgres", "postgresql.service", "err", "could not serialize access due to concurrent update"},
    {"kernel", "", "err", "EXT4-fs error (device vda1): ext4_find_entry:1456: inode #<n>: comm <user>: reading directory lblock 0"},
}};

constexpr LineTemplate kSshFailLine{"sshd", "ssh.service", "warn",
                                    "Failed password for invalid user <user> from <ip> port <port> ssh2"};
constexpr LineTemplate kUnitFailLine{"systemd", "<unit>", "err",
                                     "<unit>: Main process exited, code=exited, status=1/FAILURE"};

constexpr std::array<const char *, 8> kUsers{"deploy", "admin", "root", "oracle", "test", "ubuntu", "git", "www"};

std::string fill(const char *tmpl, uint64_t h, const std::string &unit, bool attacker)
{
    std::string out;
    for (const char *p = tmpl; *p;) {
        if (*p == '<') {
            const char *end = std::strchr(p, '>');
            const std::string word(p + 1, end);
            if (word == "n") out += std::to_string(1 + h % 9000);
            else if (word == "ms") out += std::to_string(2 + (h >> 8) % 900);
            else if (word == "port") out += std::to_string(30000 + (h >> 16) % 30000);
            else if (word == "user") out += kUsers[(h >> 24) % kUsers.size()];
            else if (word == "ip") out += attacker ? ipIn("203.0.113.", h >> 32) : ipIn("10.0.0.", h >> 32);
            else if (word == "unit") out += unit;
            else out += word;
            p = end + 1;
        } else {
            out += *p++;
        }
    }
    return out;
}

// Which template line k uses: an index into a combined table (common, error, ssh, unit failure).
struct LineChoice {
    const LineTemplate *tmpl;
    int patternId;
    std::string unit;
};

} // namespace

// ---- model -------------------------------------------------------------------------------------------

SimModel::SimModel(Scenario scenario, int64_t intervalMs, int64_t storyStart)
    : m_s(std::move(scenario)), m_interval(std::max<int64_t>(100, intervalMs)), m_start(storyStart),
      m_lineSpacing(std::max<int64_t>(100, int64_t(60000.0 / m_s.logLinesPerMin))), m_sampleCache(kVariants)
{
}

int64_t SimModel::memTotalBytes() const { return int64_t(m_s.memGiB * kGiB); }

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
    const int64_t bootMs = m_start - int64_t(m_s.uptimeDays * kDay) - int64_t(hashUnit(host.seed, 3) * kHour);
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

Sample SimModel::sample(int variant, int64_t t) const
{
    const uint64_t vs = hashMix(0x51u, uint64_t(variant));
    const uint64_t slot = uint64_t(t / m_interval);
    const double daily = std::sin(2 * kPi * (double(t % kDay) / kDay + hashUnit(vs, 1)));
    const double jitter = hashUnit(vs, slot, 2) * 2 - 1;
    Sample s;
    s.ts = t;
    const double busy = clampd(m_s.cpuPct + m_s.cpuSwingPct * daily + jitter * std::min(4.0, m_s.cpuPct / 3 + 0.5), 0, 100);
    s.cpu.pct = round2(busy);
    s.cpu.iowaitPct = round2(clampd(m_s.iowaitPct * (0.6 + 0.8 * hashUnit(vs, slot, 3)), 0, 100));
    s.cpu.stealPct = round2(clampd(m_s.stealPct * (0.5 + hashUnit(vs, slot, 4)), 0, 100));
    s.cpu.userPct = round2(busy * 0.72);
    s.cpu.systemPct = round2(busy * 0.25);
    const double load = m_s.cores * busy / 100 * 1.1;
    s.load = {round2(load * (0.85 + 0.3 * hashUnit(vs, slot, 5))), round2(load * (0.95 + 0.1 * daily)), round2(load)};
    const double total = double(memTotalBytes());
    const double usedPct = memUsedPct(t) + (hashUnit(vs, 6) - 0.5) * 4;
    s.mem.usedBytes = int64_t(total * clampd(usedPct, 1, 97) / 100);
    s.mem.cachedBytes = int64_t((total - double(s.mem.usedBytes)) * 0.55);
    s.mem.swapUsedBytes = int64_t(m_s.swapGiB * kGiB * clampd((usedPct - 60) / 100, 0.002, 0.9));
    const double net = m_s.netMbps * 125000 * (0.7 + 0.3 * daily);
    s.net.rxBps = std::round(net * (0.8 + 0.4 * hashUnit(vs, slot, 7)));
    s.net.txBps = std::round(net * 0.6 * (0.8 + 0.4 * hashUnit(vs, slot, 8)));
    const double disk = m_s.diskMBps * kMiB * (0.7 + 0.3 * daily);
    s.diskIO.readBps = std::round(disk * 0.4 * (0.5 + hashUnit(vs, slot, 9)));
    s.diskIO.writeBps = std::round(disk * 0.6 * (0.5 + hashUnit(vs, slot, 10)));
    const double diskShift = (hashUnit(vs, 11) - 0.5) * 3;
    for (const ScenarioDisk &d : m_s.disks) {
        MountUsage m;
        m.mount = d.mount;
        m.fs = d.fs;
        m.device = d.device;
        m.totalBytes = int64_t(d.sizeGiB * kGiB);
        m.usedBytes = int64_t(double(m.totalBytes) * clampd(diskUsedPct(d, t) + diskShift, 0.1, 99.8) / 100);
        m.inodesPct = round2(clampd(d.inodesPct, 0, 100));
        s.disks.push_back(std::move(m));
    }
    s.tcp.established = int64_t(12 + m_s.netMbps * 3 * (0.8 + 0.4 * hashUnit(vs, slot, 12)));
    s.tcp.timeWait = int64_t(s.tcp.established / 3);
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

const std::string &SimModel::sampleText(int variant, int64_t now) const
{
    CachedSample &c = m_sampleCache[size_t(variant) % kVariants];
    const int64_t slot = now / m_interval;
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
    const int64_t end = now - now % h.stepMs;
    const int64_t newest = end - historyLagMs(variant, h.stepMs);
    for (int64_t ts = end - span + h.stepMs; ts <= newest; ts += h.stepMs) {
        if (inHistoryGap(variant, ts, now))
            continue;
        h.points.push_back(historyPointOf(sample(variant, ts), ts));
    }
    return h;
}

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
    const uint64_t slot = uint64_t(now / 5000);
    const int64_t bootS = hostInfo(host, now).bootTime;
    const double scale = std::max(0.3, m_s.cpuPct / 12);
    for (size_t i = 0; i < kProcs.size(); ++i) {
        const P &p = kProcs[i];
        ProcessInfo pi;
        pi.pid = int64_t(1 + (i == 0 ? 0 : 200 + hashMix(host.seed, i) % 60000));
        pi.name = p.name;
        pi.cmd = p.cmd;
        pi.user = p.user;
        pi.cpuPct = round2(p.cpu * scale * (0.5 + hashUnit(host.seed, slot, i)) * (m_s.cores > 1 ? 1 : 0.7));
        pi.rssBytes = int64_t(p.rssMiB * kMiB * (0.9 + 0.2 * hashUnit(host.seed, i, 1)));
        pi.threads = p.threads;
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
        hot.cpuPct = round2(m_s.cores * 100 * m_s.cpuPct / 100 * 0.8);
        hot.rssBytes = int64_t(900 * kMiB);
        hot.threads = m_s.cores;
        hot.startedAt = now / 1000 - 3 * 3600;
        m.processes.push_back(std::move(hot));
    }
    return m;
}

// ---- event journal ------------------------------------------------------------------------------------

const std::vector<SimModel::Story> &SimModel::everyKindStories()
{
    // One quiet entry of every kind, so every host's journal shows each kind's label and colour.
    static const std::vector<Story> stories{
        {"reboot", "info", "Host rebooted", "kernel 6.1.0-18-amd64, down for 48 s"},
        {"hardware", "info", "Memory module detected", "DIMM B2: 16 GiB DDR4-3200"},
        {"agent", "info", "Agent upgraded", "pulseharbor-agent 0.1.9 to 0.2.0"},
        {"service", "info", "Service recovered", "nginx.service is active again"},
        {"container", "info", "Container redeployed", "web: image shop:2024.06.3"},
        {"packages", "info", "Packages upgraded", "apt upgraded openssl and libssl3"},
        {"cert", "info", "Certificate renewed", "shop.example.com valid for 90 days"},
        {"checkin", "info", "Check-in back on time", "nightly-backup checked in after 1 miss"},
        {"threshold", "info", "CPU back below threshold", "CPU under 90 % again"},
        {"disk", "info", "Disk crossed 85 %", "/var/lib is 85 % full"},
        {"config", "info", "Configuration changed", "/etc/ssh/sshd_config"},
    };
    return stories;
}

std::optional<std::vector<std::string>> SimModel::storyDiff(std::string_view kind, std::string_view title)
{
    if (kind == "config" && title == "Configuration changed")
        return std::vector<std::string>{"@@ -12,7 +12,7 @@",
                                        "     server_name shop.example.com;",
                                        "-    worker_connections 768;",
                                        "+    worker_connections 2048;",
                                        "     keepalive_timeout 65;",
                                        "\u2026"};
    if (kind == "packages")
        return std::vector<std::string>{"-openssl 3.0.11-1~deb12u2", "+openssl 3.0.13-1~deb12u1",
                                        "-libssl3 3.0.11-1~deb12u2", "+libssl3 3.0.13-1~deb12u1"};
    if (kind == "config")
        return std::vector<std::string>{"-PasswordAuthentication yes", "+PasswordAuthentication no"};
    return std::nullopt;
}

std::vector<HostEvent> SimModel::events(const SimHost &host, int64_t afterId, int64_t now, size_t max) const
{
    std::vector<Story> stories{
        {"login", "info", "SSH login by deploy", "publickey from 10.0.0.12"},
        {"packages", "info", "Package updates installed", "unattended-upgrades upgraded 4 packages"},
        {"deploy", "info", "Release deployed", "shop 2024.06.3 replaced 2024.06.2"},
        {"config", "info", "Configuration changed", "/etc/nginx/sites-enabled/shop.conf"},
    };
    if (std::any_of(m_s.disks.begin(), m_s.disks.end(), [](const ScenarioDisk &d) { return d.growPctPerHour > 0; })) {
        stories.push_back({"disk", "warn", "Disk filling up", "/var grows by more than 1 GiB an hour"});
        stories.push_back({"threshold", "crit", "Disk above critical threshold", "/var is 91 % full"});
    }
    for (const auto &u : m_s.failedServices) {
        (void)u;
        stories.push_back({"service", "crit", "Service failed", "exited with status 1/FAILURE"});
    }
    if (m_s.sshAttackers > 0)
        stories.push_back({"login", "warn", "SSH brute force", "hundreds of failed logins from a few addresses"});
    if (m_s.raidDegraded)
        stories.push_back({"hardware", "crit", "RAID array degraded", "md0 lost a member: nvme1n1p2"});
    if (!m_s.clockSynced || std::fabs(m_s.clockOffsetMs) > 500)
        stories.push_back({"agent", "warn", "Clock drifting", "the system clock is off by more than 500 ms"});
    if (m_s.troubledContainers > 0) {
        stories.push_back({"container", "crit", "Container restarting", "api exited with code 137 (out of memory)"});
        stories.push_back({"container", "warn", "Container unhealthy", "worker health check failed 3 times"});
    }
    if (m_s.certExpiresDays < 14)
        stories.push_back({"cert", "warn", "Certificate expires soon", "shop certificate expires within 14 days"});
    if (m_s.lateCheckins + m_s.failedCheckins > 0)
        stories.push_back({"checkin", "warn", "Check-in missed", "nightly-backup did not check in"});
    if (m_s.cpuPct > 75)
        stories.push_back({"threshold", "warn", "CPU above threshold", "CPU above 90 % for 5 minutes"});
    if (m_s.memLeakPctPerHour > 0)
        stories.push_back({"threshold", "warn", "Memory above threshold", "memory use above 90 %"});
    for (const auto &st : everyKindStories())
        stories.push_back({st.kind, st.severity, st.title, st.detail});

    std::vector<HostEvent> out;
    const int64_t newest = now / kEventSlotMs;
    const int64_t oldest = std::max<int64_t>(0, newest - 30 * kDay / kEventSlotMs);
    for (int64_t k = newest; k >= oldest && out.size() < max; --k) {
        const int64_t id = k * kEventIdsPerSlot;
        if (id <= afterId)
            break;
        if (hashUnit(host.seed, uint64_t(k), 11) > 0.4)
            continue;
        const int64_t ts = k * kEventSlotMs + int64_t(hashUnit(host.seed, uint64_t(k), 12) * 0.9 * kEventSlotMs);
        if (ts > now)
            continue;
        const Story &st = stories[hashMix(host.seed, uint64_t(k), 13) % stories.size()];
        HostEvent e;
        e.id = id;
        e.ts = ts;
        e.kind = st.kind;
        e.severity = st.severity;
        e.title = st.title;
        e.detail = std::string(st.detail);
        if (auto diff = storyDiff(st.kind, st.title))
            e.diff = std::vector<protocol::Text>(diff->begin(), diff->end());
        out.push_back(std::move(e));
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// ---- logs ---------------------------------------------------------------------------------------------

namespace {

struct ChosenLine {
    const LineTemplate *tmpl = nullptr;
    int pattern = 0;
    std::string unit;
    bool attacker = false;
};

ChosenLine chooseLine(const Scenario &s, uint64_t seed, int64_t k, int64_t spacing)
{
    ChosenLine c;
    const double u = hashUnit(seed, uint64_t(k), 21);
    const double linesPerHour = double(kHour) / double(spacing);
    const double sshShare = std::min(0.7, double(s.sshFailedPerHour) / linesPerHour);
    const double unitShare = s.failedServices.empty() ? 0 : 0.04;
    if (u < sshShare) {
        c.tmpl = &kSshFailLine;
        c.pattern = 100;
        c.attacker = true;
    } else if (u < sshShare + unitShare) {
        c.tmpl = &kUnitFailLine;
        const size_t i = hashMix(seed, uint64_t(k), 22) % s.failedServices.size();
        c.unit = s.failedServices[i];
        c.pattern = 200 + int(i);
    } else if (u < sshShare + unitShare + s.logErrorShare) {
        const size_t i = hashMix(seed, uint64_t(k), 23) % kErrorLines.size();
        c.tmpl = &kErrorLines[i];
        c.pattern = 50 + int(i);
    } else {
        const size_t i = hashMix(seed, uint64_t(k), 24) % kCommonLines.size();
        c.tmpl = &kCommonLines[i];
        c.pattern = int(i);
    }
    return c;
}

std::string templateOf(const ChosenLine &c)
{
    // The shape with placeholders kept, units filled in (they are not variable within a pattern).
    std::string t = c.tmpl->text;
    const std::string key = "<unit>";
    for (size_t p; (p = t.find(key)) != std::string::npos;)
        t.replace(p, key.size(), c.unit);
    return t;
}

bool containsFold(const std::string &hay, const std::string &needle)
{
    if (needle.empty())
        return true;
    return QString::fromStdString(hay).contains(QString::fromStdString(needle), Qt::CaseInsensitive);
}

} // namespace

LogLine SimModel::logLine(const SimHost &host, int64_t k) const
{
    const ChosenLine c = chooseLine(m_s, host.seed, k, m_lineSpacing);
    const uint64_t h = hashMix(host.seed, uint64_t(k), 25);
    LogLine l;
    l.ts = k * m_lineSpacing;
    l.level = c.tmpl->level;
    l.source = c.tmpl->source;
    l.message = fill(c.tmpl->text, h, c.unit, c.attacker);
    const std::string unit = c.unit.empty() ? c.tmpl->unit : c.unit;
    if (!unit.empty() && unit != "<unit>")
        l.unit = unit;
    l.pid = int64_t(300 + hashMix(host.seed, uint64_t(c.pattern)) % 60000);
    if (std::string_view(c.tmpl->source) == "nginx")
        l.parsedFields = TextMap{{"status", c.tmpl->level == std::string_view("err") ? "504" : "200"},
                                 {"upstream", "127.0.0.1:9000"}};
    return l;
}

LogsMessage SimModel::logsQuery(const SimHost &host, const LogsQueryRequest &q, int64_t now) const
{
    LogsMessage m;
    m.id = q.id;
    const int64_t from = now - rangeSpanMs(q.range);
    auto inList = [](const std::optional<std::vector<std::string>> &list, const std::string &v) {
        return !list || std::find(list->begin(), list->end(), v) != list->end();
    };
    constexpr int64_t kScanLimit = 60000;
    int64_t scanned = 0;
    for (int64_t k = now / m_lineSpacing; k * m_lineSpacing > from; --k) {
        if (++scanned > kScanLimit) {
            m.truncated = true;
            break;
        }
        LogLine l = logLine(host, k);
        if (!inList(q.sources, l.source) || !inList(q.levels, l.level) ||
            (q.units && (!l.unit || !inList(q.units, *l.unit))) || (q.q && !containsFold(l.message, *q.q)))
            continue;
        if (int64_t(m.lines.size()) >= q.limit) {
            m.truncated = true;
            break;
        }
        m.lines.push_back(std::move(l));
    }
    // Newest first, as the live tail reads: the logs tab shows a result after the tail as it came,
    // so the two read on in one order.
    return m;
}

LogsStatsMessage SimModel::logStats(const SimHost &host, const std::string &id, const std::string &range, int64_t now) const
{
    LogsStatsMessage m;
    m.id = id;
    LogStats &st = m.stats;
    st.range = range;
    const int64_t span = rangeSpanMs(range);
    constexpr int kBuckets = 60;
    st.stepMs = span / kBuckets;
    const int64_t end = now - now % st.stepMs + st.stepMs;
    const int64_t start = end - span;
    for (int b = 0; b < kBuckets; ++b)
        st.buckets.push_back(LogBucket{start + b * st.stepMs, 0, 0, 0, 0});
    // Long ranges are counted from every n-th line and scaled, so any range costs about the same.
    const int64_t lines = span / m_lineSpacing;
    const int64_t stride = std::max<int64_t>(1, lines / 40000);
    struct PatternAcc {
        ChosenLine c;
        LogLine example;
        int64_t count = 0;
        std::vector<int64_t> buckets;
    };
    std::map<int, PatternAcc> patterns;
    std::map<std::string, std::pair<int64_t, int64_t>> sources;
    for (int64_t k = start / m_lineSpacing + 1; k * m_lineSpacing <= now; k += stride) {
        const ChosenLine c = chooseLine(m_s, host.seed, k, m_lineSpacing);
        const int b = int((k * m_lineSpacing - start) / st.stepMs);
        if (b < 0 || b >= kBuckets)
            continue;
        LogBucket &bk = st.buckets[size_t(b)];
        const std::string_view level = c.tmpl->level;
        (level == "err" ? bk.err : level == "warn" ? bk.warn : level == "info" ? bk.info : bk.debug) += stride;
        auto &src = sources[c.tmpl->source];
        src.first += stride;
        if (level == "err")
            src.second += stride;
        PatternAcc &p = patterns[c.pattern];
        if (p.count == 0) {
            p.c = c;
            p.buckets.assign(kBuckets, 0);
        }
        p.count += stride;
        p.buckets[size_t(b)] += stride;
        p.example = logLine(host, k);
    }
    for (const auto &[name, counts] : sources)
        st.sources.push_back(LogSourceCount{name, counts.first, counts.second});
    std::sort(st.sources.begin(), st.sources.end(), [](const auto &a, const auto &b) { return a.count > b.count; });
    for (auto &[pid, p] : patterns) {
        LogPattern lp;
        lp.id = "p" + std::to_string(pid);
        lp.source = p.c.tmpl->source;
        lp.level = p.c.tmpl->level;
        lp.templateText = templateOf(p.c);
        lp.example = p.example.message;
        lp.count = p.count;
        lp.lastTs = p.example.ts;
        lp.buckets = std::move(p.buckets);
        st.patterns.push_back(std::move(lp));
    }
    std::sort(st.patterns.begin(), st.patterns.end(), [](const auto &a, const auto &b) { return a.count > b.count; });
    return m;
}

LogsTailMessage SimModel::tail(const SimHost &host, int64_t fromMs, int64_t toMs) const
{
    LogsTailMessage m;
    int64_t first = fromMs / m_lineSpacing + 1;
    const int64_t last = toMs / m_lineSpacing;
    first = std::max(first, last - 499);
    for (int64_t k = first; k <= last; ++k)
        m.lines.push_back(logLine(host, k));
    return m;
}

// ---- applications --------------------------------------------------------------------------------------

std::vector<std::string> SimModel::domains(const SimHost &host) const
{
    return {host.hostname + ".example.com", "shop-" + host.hostname + ".example.org"};
}

std::vector<AppInfo> SimModel::apps(const SimHost &host, int64_t now) const
{
    const auto doms = domains(host);
    const bool nginxFailed = std::find(m_s.failedServices.begin(), m_s.failedServices.end(), "nginx.service") !=
                             m_s.failedServices.end();
    std::vector<AppInfo> out;
    AppInfo nginx;
    nginx.id = "nginx";
    nginx.kind = "systemd";
    nginx.category = "web";
    nginx.name = "nginx";
    nginx.product = "nginx";
    nginx.version = "1.22.1";
    nginx.ports = std::vector<int64_t>{80, 443};
    nginx.running = !nginxFailed;
    nginx.processes = nginxFailed ? 0 : 3;
    nginx.memoryBytes = int64_t(34 * kMiB);
    nginx.unit = "nginx.service";
    nginx.logSource = "nginx";
    nginx.logs = std::vector<AppLogFile>{
        {"/var/log/nginx/access.log", int64_t(220 * kMiB), now - 2000, true, 3, std::nullopt, std::nullopt,
         int64_t(182000 + hashMix(host.seed, 31) % 40000), std::nullopt},
        {"/var/log/nginx/error.log", int64_t(2 * kMiB), now - 60000, true, nginxFailed ? 140 : 6,
         std::string("upstream timed out (110: Connection timed out) while reading response header from upstream"),
         now - 4 * kMinute, std::nullopt, std::nullopt}};
    out.push_back(nginx);

    AppInfo site;
    site.id = "site-shop";
    site.kind = "php";
    site.category = "site";
    site.name = "shop";
    site.product = "WordPress";
    site.version = "6.5.4";
    site.path = "/srv/www/shop";
    site.domains = doms;
    site.running = !nginxFailed;
    site.servedBy = "nginx";
    site.release = "2024.06.3";
    site.notes = std::vector<AppNote>{{"info", "object cache: redis", std::nullopt}};
    if (m_s.pluginUpdates > 0)
        site.notes->insert(site.notes->begin(),
                           AppNote{"warn",
                                   m_s.pluginUpdates == 1 ? std::string("1 plugin has an update, a security fix")
                                                          : std::to_string(m_s.pluginUpdates) +
                                                                " plugins have updates, 1 of them a security fix",
                                   true});
    std::vector<SiteCheck> checks;
    for (size_t i = 0; i < doms.size(); ++i) {
        SiteCheck c;
        c.domain = doms[i];
        c.ts = now - 30000;
        c.ok = !nginxFailed;
        if (nginxFailed)
            c.error = "connection refused";
        else
            c.status = 200;
        c.ms = int64_t(80 + hashMix(host.seed, 40 + i) % 200);
        checks.push_back(c);
    }
    site.checks = checks;
    out.push_back(site);

    AppInfo pg;
    pg.id = "postgres";
    pg.kind = "systemd";
    pg.category = "database";
    pg.name = "PostgreSQL";
    pg.product = "postgresql";
    pg.version = "15.7";
    pg.ports = std::vector<int64_t>{5432};
    pg.running = true;
    pg.processes = 9;
    pg.memoryBytes = int64_t(640 * kMiB);
    pg.unit = "postgresql.service";
    pg.logSource = "postgres";
    pg.logs = std::vector<AppLogFile>{{"/var/log/postgresql/postgresql-15-main.log", int64_t(14 * kMiB), now - 90000, true,
                                       2, std::string("could not serialize access due to concurrent update"),
                                       now - 3 * kHour, std::nullopt, std::nullopt}};
    out.push_back(pg);

    AppInfo redis;
    redis.id = "redis";
    redis.kind = "systemd";
    redis.category = "cache";
    redis.name = "Redis";
    redis.product = "redis";
    redis.version = "7.0.15";
    redis.ports = std::vector<int64_t>{6379};
    redis.running = true;
    redis.processes = 1;
    redis.memoryBytes = int64_t(96 * kMiB);
    redis.unit = "redis-server.service";
    redis.logSource = "redis";
    out.push_back(redis);

    if (m_s.containers > 0) {
        AppInfo api;
        api.id = "docker-api";
        api.kind = "docker";
        api.category = "runtime";
        api.name = "api";
        api.product = "node";
        api.version = "20.14";
        api.ports = std::vector<int64_t>{3000};
        api.running = m_s.troubledContainers == 0;
        api.container = "api";
        out.push_back(api);
    }

    AppInfo backup;
    backup.id = "backup-restic";
    backup.kind = "backup";
    backup.category = "other";
    backup.name = "restic backup";
    backup.product = "restic";
    backup.version = "0.16.4";
    backup.path = "/etc/restic";
    backup.running = false;
    backup.unit = "backup.service";
    backup.logs = std::vector<AppLogFile>{{"/var/log/restic.log", int64_t(512 * 1024), m_s.failedCheckins ? 0 : now - 9 * kHour,
                                           m_s.failedCheckins == 0, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt}};
    out.push_back(backup);
    return out;
}

AppStatsMessage SimModel::appStats(const SimHost &host, int64_t now) const
{
    const uint64_t slot = uint64_t(now / 10000);
    AppStatsMessage m;
    m.ts = now;
    AppStats nginx;
    nginx.id = "nginx";
    nginx.kind = "nginx";
    nginx.ts = now;
    nginx.nginx = NginxStats{int64_t(40 + hashMix(host.seed, slot, 1) % 60), 1, int64_t(3 + hashMix(host.seed, slot, 2) % 5),
                             int64_t(30 + hashMix(host.seed, slot, 3) % 40), round2(20 + 15 * hashUnit(host.seed, slot, 4))};
    m.stats.push_back(nginx);

    AppStats php;
    php.id = "site-shop";
    php.kind = "php-fpm";
    php.ts = now;
    PhpFpmPool www;
    www.name = "www";
    www.active = int64_t(2 + hashMix(host.seed, slot, 5) % 6);
    www.total = 10;
    www.idle = www.total - www.active;
    www.listenQueue = m_s.cpuPct > 75 ? 7 : 0;
    www.maxChildrenReached1h = m_s.cpuPct > 75 ? 4 : 0;
    www.slowRequests1h = int64_t(hashMix(host.seed, slot, 6) % 3);
    PhpFpmPool admin;
    admin.name = "admin";
    admin.setup = SetupHint{"Enable the status page of this pool to see its workers.",
                            std::string("pm.status_path = /fpm-status")};
    php.phpFpm = std::vector<PhpFpmPool>{www, admin};
    m.stats.push_back(php);

    AppStats redis;
    redis.id = "redis";
    redis.kind = "redis";
    redis.ts = now;
    RedisStats rs;
    rs.usedMemoryBytes = int64_t(88 * kMiB);
    rs.maxMemoryBytes = int64_t(256 * kMiB);
    rs.clients = int64_t(12 + hashMix(host.seed, slot, 7) % 8);
    rs.opsPerSec = round2(300 + 200 * hashUnit(host.seed, slot, 8));
    rs.hitRatePct = round2(92 + 6 * hashUnit(host.seed, slot, 9));
    rs.keys = 48211;
    rs.role = "master";
    redis.redis = rs;
    m.stats.push_back(redis);

    AppStats pg;
    pg.id = "postgres";
    pg.kind = "postgres";
    pg.ts = now;
    PostgresStats ps;
    ps.connections = int64_t(18 + hashMix(host.seed, slot, 10) % 12);
    ps.maxConnections = 100;
    ps.active = int64_t(1 + hashMix(host.seed, slot, 11) % 4);
    ps.idleInTransaction = int64_t(hashMix(host.seed, slot, 12) % 2);
    ps.txPerSec = round2(40 + 30 * hashUnit(host.seed, slot, 13));
    ps.cacheHitPct = round2(97 + 2.5 * hashUnit(host.seed, slot, 14));
    ps.longestQuerySeconds = round2(0.2 + 3 * hashUnit(host.seed, slot, 15));
    ps.databases = std::vector<PostgresDatabase>{{"shop", int64_t(3.2 * kGiB)}, {"postgres", int64_t(8 * kMiB)}};
    pg.postgres = ps;
    m.stats.push_back(pg);

    // Statistics the agent found but cannot read yet; no application carries this id.
    AppStats mysql;
    mysql.id = "mysql-legacy";
    mysql.kind = "mysql";
    mysql.ts = now;
    mysql.error = "access denied for user 'pulseharbor'@'localhost'";
    mysql.setup = SetupHint{"Grant the agent's user PROCESS and REPLICATION CLIENT.",
                            std::string("GRANT PROCESS, REPLICATION CLIENT ON *.* TO 'pulseharbor'@'localhost';")};
    m.stats.push_back(mysql);
    return m;
}

// ---- containers, services, check-ins ------------------------------------------------------------

std::vector<ContainerInfo> SimModel::containers(const SimHost &host, int64_t now) const
{
    static constexpr std::array<const char *, 12> kNames{"api",    "worker",  "traefik", "grafana", "prometheus", "loki",
                                                         "minio",  "mailhog", "umami",   "n8n",     "uptime",     "registry"};
    static constexpr std::array<const char *, 12> kImages{
        "ghcr.io/example/api:2.14.1", "ghcr.io/example/worker:2.14.1", "traefik:v3.0",       "grafana/grafana:11.0.0",
        "prom/prometheus:v2.52.0",    "grafana/loki:3.0.0",           "minio/minio:latest", "mailhog/mailhog:v1.0.1",
        "ghcr.io/umami:postgresql",   "n8nio/n8n:1.45.1",             "louislam/uptime-kuma:1", "registry:2"};
    std::vector<ContainerInfo> out;
    const uint64_t slot = uint64_t(now / 10000);
    for (int i = 0; i < m_s.containers; ++i) {
        const size_t n = size_t(i) % kNames.size();
        ContainerInfo c;
        c.id = hex12(hashMix(host.seed, uint64_t(i), 61));
        c.name = kNames[n] + (i >= int(kNames.size()) ? "-" + std::to_string(i / kNames.size() + 1) : std::string());
        c.image = kImages[n];
        c.startedAt = m_start - int64_t(hashUnit(host.seed, uint64_t(i), 62) * 9 * kDay);
        c.cpuPct = round2(0.2 + 6 * hashUnit(host.seed, slot, uint64_t(i) + 70));
        c.memBytes = int64_t((60 + 300 * hashUnit(host.seed, uint64_t(i), 63)) * kMiB);
        c.memLimitBytes = n == 0 ? int64_t(512 * kMiB) : 0;
        c.ports = n == 0 ? std::vector<std::string>{"127.0.0.1:3000->3000/tcp"}
                  : n == 2 ? std::vector<std::string>{"0.0.0.0:80->80/tcp", "0.0.0.0:443->443/tcp"}
                           : std::vector<std::string>{};
        const bool troubled = i < m_s.troubledContainers;
        if (troubled) {
            c.state = i % 2 == 0 ? "restarting" : "running";
            c.status = i % 2 == 0 ? "Restarting (137) 8 seconds ago" : "Up 3 hours (unhealthy)";
            c.health = i % 2 == 0 ? std::optional<std::string>() : std::optional<std::string>("unhealthy");
            c.restarts = int64_t(14 + hashMix(host.seed, uint64_t(i)) % 30);
            c.oomKilled = i % 2 == 0;
            c.exitCode = i % 2 == 0 ? 137 : 0;
            c.startedAt = now - 8000;
        } else {
            c.state = "running";
            const int64_t upHours = std::max<int64_t>(1, (now - c.startedAt) / kHour);
            c.status = "Up " + (upHours >= 48 ? std::to_string(upHours / 24) + " days" : std::to_string(upHours) + " hours");
            c.health = n < 2 ? std::optional<std::string>("healthy") : std::nullopt;
            c.restarts = 0;
            c.oomKilled = false;
            c.exitCode = 0;
        }
        if (n == 2) {
            c.isProtected = true;
            if (m_s.riskyContainers)
                c.risks = std::vector<std::string>{"mounts the Docker socket"};
        }
        if (n == 4 && m_s.riskyContainers)
            c.risks = std::vector<std::string>{"runs privileged", "uses the host network"};
        out.push_back(std::move(c));
    }
    return out;
}

ServicesMessage SimModel::services(const SimHost &host, int64_t now) const
{
    struct U {
        const char *unit;
        const char *description;
        double memMiB;
        bool isProtected;
    };
    static constexpr std::array<U, 14> kUnits{{
        {"nginx.service", "A high performance web server and a reverse proxy server", 34, false},
        {"postgresql.service", "PostgreSQL RDBMS", 640, false},
        {"redis-server.service", "Advanced key-value store", 96, false},
        {"php8.2-fpm.service", "The PHP 8.2 FastCGI Process Manager", 160, false},
        {"docker.service", "Docker Application Container Engine", 110, false},
        {"cron.service", "Regular background program processing daemon", 3, false},
        {"fail2ban.service", "Fail2Ban Service", 30, false},
        {"backup.service", "Nightly restic backup", 0, false},
        {"ssh.service", "OpenBSD Secure Shell server", 8, true},
        {"pulseharbor-agent.service", "Pulseharbor agent", 22, true},
        {"dbus.service", "D-Bus System Message Bus", 5, true},
        {"systemd-journald.service", "Journal Service", 48, true},
        {"networking.service", "Raise network interfaces", 0, true},
        {"unattended-upgrades.service", "Unattended Upgrades Shutdown", 12, false},
    }};
    ServicesMessage m;
    m.ts = now;
    const int64_t boot = hostInfo(host, now).bootTime * 1000;
    auto failed = [&](const std::string &u) {
        return std::find(m_s.failedServices.begin(), m_s.failedServices.end(), u) != m_s.failedServices.end();
    };
    std::vector<std::string> seen;
    for (size_t i = 0; i < kUnits.size(); ++i) {
        const U &u = kUnits[i];
        ServiceInfo s;
        s.unit = u.unit;
        s.description = u.description;
        seen.push_back(u.unit);
        if (failed(u.unit)) {
            s.active = "failed";
            s.sub = "failed";
            s.since = now - int64_t(40 * kMinute * (1 + hashUnit(host.seed, i)));
            s.restarts = 5;
        } else if (std::string_view(u.unit) == "backup.service" || std::string_view(u.unit) == "networking.service") {
            s.active = std::string_view(u.unit) == "networking.service" ? "active" : "inactive";
            s.sub = std::string_view(u.unit) == "networking.service" ? "exited" : "dead";
            s.since = boot + 4000;
        } else {
            s.active = "active";
            s.sub = "running";
            s.since = boot + int64_t(2000 + i * 300);
            s.memoryBytes = int64_t(u.memMiB * kMiB);
            s.mainPid = int64_t(300 + hashMix(host.seed, i, 80) % 60000);
            s.restarts = 0;
        }
        if (u.isProtected)
            s.isProtected = true;
        m.services.push_back(std::move(s));
    }
    for (const auto &f : m_s.failedServices) {
        if (std::find(seen.begin(), seen.end(), f) != seen.end())
            continue;
        ServiceInfo s;
        s.unit = f;
        s.description = f.substr(0, f.size() - 8);
        s.active = "failed";
        s.sub = "failed";
        s.since = now - int64_t(25 * kMinute);
        s.restarts = 3;
        m.services.push_back(std::move(s));
    }
    // Filler units of a very large host: mostly running, some stopped, none failed.
    for (int i = 0; i < m_s.extraServices; ++i) {
        ServiceInfo s;
        char unit[40];
        std::snprintf(unit, sizeof unit, "worker-%05d.service", i);
        s.unit = unit;
        s.description = "Queue worker " + std::to_string(i);
        const bool running = hashUnit(host.seed, uint64_t(i), 170) < 0.85;
        s.active = running ? "active" : "inactive";
        s.sub = running ? "running" : "dead";
        s.since = boot + 5000 + i;
        if (running) {
            s.memoryBytes = int64_t((8 + 40 * hashUnit(host.seed, uint64_t(i), 171)) * kMiB);
            s.mainPid = int64_t(1000 + i);
            s.restarts = int64_t(hashMix(host.seed, uint64_t(i), 172) % 3);
        }
        m.services.push_back(std::move(s));
    }
    const int64_t day = now - now % kDay;
    m.timers = {
        {"apt-daily.timer", "apt-daily.service", day + kDay + 6 * kHour, day + 6 * kHour - (now < day + 6 * kHour ? kDay : 0), "ok"},
        {"logrotate.timer", "logrotate.service", day + kDay, day, "ok"},
        {"backup.timer", "backup.service", day + kDay + 2 * kHour, day + 2 * kHour - (now < day + 2 * kHour ? kDay : 0),
         m_s.failedCheckins > 0 ? "failed" : "ok"},
        {"certbot.timer", "certbot.service", now + 5 * kHour, now - 7 * kHour, m_s.certExpiresDays < 14 ? "failed" : "ok"},
        {"fstrim.timer", "fstrim.service", 0, 0, "unknown"},
    };
    m.cron = std::vector<CronEntry>{
        {"*/5 * * * *", "www-data", "php /srv/www/shop/wp-cron.php", "/etc/cron.d/shop"},
        {"17 3 * * *", "root", "/usr/local/bin/db-dump --all", "/etc/crontab"},
        {"@reboot", "deploy", "/home/deploy/bin/warm-cache", "/var/spool/cron/crontabs/deploy"},
    };
    if (!m_s.serviceAccess.empty())
        m.access = m_s.serviceAccess;
    return m;
}

CheckinsMessage SimModel::checkins(const SimHost &host, int64_t now) const
{
    struct J {
        const char *name;
        int64_t every;
        int64_t grace;
        int64_t duration;
    };
    static constexpr std::array<J, 4> kJobs{{
        {"nightly-backup", kDay, kHour, 14 * kMinute},
        {"db-dump", 6 * kHour, 30 * kMinute, 3 * kMinute},
        {"report-mailer", kHour, 10 * kMinute, 20000},
        {"cache-warmer", 15 * kMinute, 5 * kMinute, 0},
    }};
    CheckinsMessage m;
    m.ts = now;
    for (size_t i = 0; i < kJobs.size(); ++i) {
        const J &j = kJobs[i];
        CheckinInfo c;
        c.name = j.name;
        c.everyMs = j.every;
        c.graceMs = j.grace;
        const int64_t phase = int64_t(hashUnit(host.seed, i, 90) * double(j.every));
        int64_t lastStart = now - ((now - phase) % j.every);
        if (int(i) < m_s.lateCheckins) {
            lastStart -= j.every * 2; // missed the last two
            c.state = "late";
            c.lastResult = "ok";
            c.exitCode = 0;
        } else if (int(i) >= int(kJobs.size()) - m_s.failedCheckins) {
            c.state = "failed";
            c.lastResult = "failed";
            c.exitCode = 2;
        } else if (i == 3) {
            // This job checks in without a run of its own (a plain ping): nothing more to say.
            c.state = "ok";
        } else {
            c.state = "ok";
            c.lastResult = "ok";
            c.exitCode = 0;
        }
        if (i != 3 || c.state != "ok") {
            c.lastStart = std::max<int64_t>(1, lastStart);
            c.lastFinish = std::max<int64_t>(1, lastStart + j.duration);
            c.lastDurationMs = j.duration;
        }
        c.nextDue = std::max<int64_t>(1, lastStart + j.every);
        m.checkins.push_back(std::move(c));
    }
    CheckinInfo fresh;
    fresh.name = "weekly-report";
    fresh.everyMs = 7 * kDay;
    fresh.graceMs = kHour;
    fresh.state = "new";
    m.checkins.push_back(fresh);
    return m;
}

// ---- network ------------------------------------------------------------------------------------------

NetworkMessage SimModel::network(const SimHost &host, int64_t now) const
{
    const Sample s = sample(host.variant, now);
    NetworkMessage m;
    m.ts = now;
    // Hosts' own addresses come from a range of 64,000, apart from the one SSH attackers use, so
    // a large simulated fleet neither shares addresses nor mistakes an attacker for a fleet member.
    const uint64_t pubHash = hashMix(host.seed, 100);
    const std::string pub = "198.18." + std::to_string(pubHash / 250 % 256) + "." + std::to_string(2 + pubHash % 250);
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
    eth.mac = "96:00:02:" + hex12(hashMix(host.seed, 102)).substr(0, 2) + ":" + hex12(hashMix(host.seed, 102)).substr(2, 2) +
              ":" + hex12(hashMix(host.seed, 102)).substr(4, 2);
    eth.mtu = 1500;
    eth.state = "up";
    eth.speedMbps = 1000;
    eth.duplex = "full";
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
    m.interfaces.push_back(ts);
    if (m_s.containers > 0) {
        NetInterface d;
        d.name = "docker0";
        d.addrs = {"172.17.0.1"};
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
    if (m_s.containers > 3)
        m.listening.push_back({9000, "0.0.0.0", "public", std::string("docker-proxy"), std::nullopt});
    // A very large host: many sockets, some sharing a port on several addresses.
    static constexpr std::array<const char *, 4> kExposures{"local", "private", "tailnet", "public"};
    for (int i = 0; i < m_s.extraListening; ++i) {
        const int64_t port = 20000 + i / 2;
        const char *exposure = kExposures[size_t(port) % kExposures.size()];
        const std::string bind = std::string_view(exposure) == "local"     ? (i % 2 ? "::1" : "127.0.0.1")
                                 : std::string_view(exposure) == "private" ? "10.0.0.4"
                                 : std::string_view(exposure) == "tailnet" ? ts.addrs[0]
                                                                           : (i % 2 ? "::" : "0.0.0.0");
        m.listening.push_back({port, bind, exposure, "worker-" + std::to_string(port), std::nullopt});
    }
    for (int i = 0; i < 6; ++i)
        m.peers.push_back({ipIn("198.51.100.", hashMix(host.seed, 110 + i)), 443, "in",
                           int64_t(1 + hashMix(host.seed, now / 15000, 111 + i) % 12), std::nullopt});
    m.peers.push_back({"10.0.0.12", 5432, "in", 8, std::nullopt});
    m.peers.push_back({"10.0.0.20", 9100, "in", 1, std::nullopt});
    m.peers.push_back({"140.82.121.4", 443, "out", 2, 0});
    m.peers.push_back({"10.0.0.30", 6379, "out", 3, m_s.troubledContainers > 0 ? 3 : 0});
    for (int i = 0; i < std::min(m_s.sshAttackers, 8); ++i)
        m.peers.push_back({ipIn("203.0.113.", hashMix(host.seed, 120 + i)), 22, "in", int64_t(1 + i % 3), int64_t(i % 2)});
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
    const double jitter = hashUnit(key, slot, 1);
    t.lossPct = round2(clampd(lossPct * (0.5 + jitter), 0, 100));
    if (t.lossPct < 100) {
        t.avgMs = round2(baseMs * (0.9 + 0.3 * jitter));
        t.minMs = round2(*t.avgMs * 0.8);
        t.maxMs = round2(*t.avgMs * 1.6);
    } else {
        t.error = "no answer";
        t.unreachable = kind == "peer" ? std::optional<bool>(true) : std::nullopt;
    }
    LatencyHistory h;
    h.stepMs = kMinute;
    h.startTs = now - now % kMinute - 59 * kMinute;
    for (int i = 0; i < 60; ++i) {
        const double u = hashUnit(key, uint64_t(h.startTs / kMinute + i), 2);
        if (u < 0.03) {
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
    r.domains = std::vector<DomainCheck>{
        {"example.com", now + int64_t(m_s.domainExpiresDays) * kDay, std::string("Example Registrar, Inc."), std::nullopt},
        {"example.org", std::nullopt, std::nullopt, std::string("whois lookup timed out")}};
    const int64_t hourNow = now / kHour;
    for (int i = 23; i >= 0; --i) {
        const double u = hashUnit(host.seed, uint64_t(hourNow - i), 130);
        r.ssh.failedHourly.push_back(int64_t(m_s.sshFailedPerHour * (0.6 + 0.8 * u)));
    }
    r.ssh.failedLastHour = r.ssh.failedHourly.back();
    const int attackers = std::max(m_s.sshAttackers, m_s.sshFailedPerHour > 0 ? 1 : 0);
    for (int i = 0; i < attackers; ++i)
        r.ssh.topSources.push_back({ipIn("203.0.113.", hashMix(host.seed, 120 + i)),
                                    std::max<int64_t>(1, int64_t(double(r.ssh.failedLastHour) * 0.6 / (i + 1)))});
    r.ssh.sessions = {
        {now - 3 * kHour, "deploy", "10.0.0.12", "publickey", std::string("ED25519 SHA256:q1w2e3 deploy@ci")},
        {now - 26 * kHour, "admin", "198.51.100.7", m_s.sshPasswordAuth ? "password" : "publickey", std::nullopt},
    };
    r.ssh.sudo = std::vector<SudoEntry>{
        {now - 2 * kHour, "deploy", std::string("root"), std::string("pts/0"), "/usr/bin/systemctl restart nginx", std::nullopt},
        {now - 5 * kHour, "www-data", std::string("root"), std::nullopt, "/bin/cat /etc/shadow",
         std::string("user NOT in sudoers")},
    };
    PackageUpdates u;
    u.pending = m_s.updatesPending;
    u.security = m_s.updatesSecurity;
    u.rebootRequired = m_s.rebootRequired;
    u.checkedAt = now - now % kHour;
    static constexpr std::array<const char *, 8> kPkgs{"openssl", "libssl3", "curl", "linux-image-amd64", "nginx",
                                                       "tzdata",  "libc6",   "openssh-server"};
    for (int i = 0; i < std::min<int>(m_s.updatesPending, 50); ++i)
        u.packages.push_back(kPkgs[size_t(i) % kPkgs.size()] + (i >= 8 ? "-" + std::to_string(i) : std::string()));
    r.updates = u;
    return m;
}

// ---- system and storage ---------------------------------------------------------------------------------

SystemMessage SimModel::system(const SimHost &host, int64_t now) const
{
    SystemMessage m;
    m.ts = now;
    HardwareInfo hw;
    if (m_s.virtualization == "none") {
        hw.vendor = "Dell Inc.";
        hw.product = "PowerEdge R650";
        hw.version = "1.0";
        hw.biosVendor = "Dell Inc.";
        hw.biosVersion = "1.13.2";
        hw.biosDate = "03/01/2024";
        hw.chassis = "rack mount chassis";
    } else {
        hw.vendor = "QEMU";
        hw.product = "Standard PC (Q35 + ICH9, 2009)";
        hw.version = "pc-q35-8.2";
        hw.biosVendor = "SeaBIOS";
        hw.biosVersion = "1.16.3-debian-1.16.3-2";
        hw.biosDate = "04/01/2014";
        hw.chassis = "other";
    }
    m.hardware = hw;
    if (!m_s.cloudProvider.empty()) {
        CloudInfo c;
        c.provider = m_s.cloudProvider;
        c.instanceType = "cx32";
        c.region = "eu-central";
        c.zone = "nbg1-dc3";
        c.instanceId = std::to_string(40000000 + hashMix(host.seed, 140) % 9000000);
        m.cloud = c;
    }
    ClockInfo clock;
    clock.timezone = "Europe/Berlin";
    clock.synced = m_s.clockSynced;
    const double drift = m_s.clockSynced ? 0 : double(now - m_start) / kHour * 40; // 40 ms an hour when unsynced
    clock.offsetMs = round2(m_s.clockOffsetMs + drift + (hashUnit(host.seed, uint64_t(now / 60000), 141) - 0.5));
    clock.maxErrorMs = round2(std::fabs(*clock.offsetMs) * 0.1 + 1);
    clock.daemon = m_s.clockSynced ? "systemd-timesyncd" : "chronyd";
    m.clock = clock;
    m.sessions = std::vector<LoginSession>{{"deploy", "pts/0", std::string("10.0.0.12"), now - 3 * kHour},
                                           {"root", "tty1", std::nullopt, now - 12 * kDay}};
    TrafficTotals t;
    const double perMs = m_s.netMbps * 125.0; // bytes per ms at the usual rate
    const int64_t dayStart = now - now % kDay;
    t.since = m_start - 45 * kDay;
    t.today = {int64_t(perMs * double(now - dayStart)), int64_t(perMs * 0.6 * double(now - dayStart))};
    t.month = {int64_t(perMs * 14 * kDay), int64_t(perMs * 0.6 * 14 * kDay)};
    t.lastMonth = {int64_t(perMs * 30 * kDay), int64_t(perMs * 0.6 * 30 * kDay)};
    m.traffic = t;
    return m;
}

StorageMessage SimModel::storage(const SimHost &host, int64_t now) const
{
    StorageMessage m;
    m.ts = now;
    const uint64_t slot = uint64_t(now / 60000);
    if (m_s.virtualization == "none" || m_s.raid) {
        m.disks.push_back({"nvme0n1", "nvme", std::string("SAMSUNG MZQL2960HCJR-00A07"), std::string("GDC5602Q"),
                           int64_t(894.3 * kGiB), round2(36 + 4 * hashUnit(host.seed, slot, 150))});
        m.disks.push_back({"nvme1n1", "nvme", std::string("SAMSUNG MZQL2960HCJR-00A07"), std::string("GDC5602Q"),
                           int64_t(894.3 * kGiB), m_s.raidDegraded ? std::nullopt
                                                                  : std::optional<double>(round2(37 + 4 * hashUnit(host.seed, slot, 151)))});
        m.disks.push_back({"sda", "hdd", std::string("ST8000NM017B-2TJ103"), std::string("SN04"), int64_t(7452 * kGiB),
                           round2(31 + 2 * hashUnit(host.seed, slot, 152))});
    } else {
        m.disks.push_back({"vda", "virtual", std::nullopt, std::nullopt, int64_t(m_s.disks.front().sizeGiB * kGiB), std::nullopt});
        m.disks.push_back({"sr0", "cdrom", std::string("QEMU DVD-ROM"), std::string("2.5+"), 0, std::nullopt});
    }
    if (m_s.raid) {
        RaidArray md;
        md.name = "md0";
        md.level = "raid1";
        md.sizeBytes = int64_t(893 * kGiB);
        md.disks = 2;
        if (m_s.raidDegraded) {
            md.state = "clean, degraded, recovering";
            md.degraded = 1;
            md.members = {{"nvme0n1p2", "in_sync"}, {"nvme1n1p2", "spare rebuilding"}};
            md.sync = "recovery";
            const double pct = clampd(double((now - m_start) % (6 * kHour)) / (6 * kHour) * 100, 0, 100);
            md.syncPct = round2(pct);
            md.syncLeftMin = round2((100 - pct) / 100 * 360);
        } else {
            md.state = "clean";
            md.degraded = 0;
            md.members = {{"nvme0n1p2", "in_sync"}, {"nvme1n1p2", "in_sync"}};
        }
        RaidArray boot;
        boot.name = "md1";
        boot.level = "raid1";
        boot.state = "clean";
        boot.sizeBytes = int64_t(1 * kGiB);
        boot.disks = 2;
        boot.members = {{"nvme0n1p1", "in_sync"}, {"nvme1n1p1", "in_sync"}};
        m.raid = std::vector<RaidArray>{md, boot};
    }
    if (m_s.zfs) {
        StoragePool tank;
        tank.name = "tank";
        tank.health = m_s.raidDegraded ? "DEGRADED" : "ONLINE";
        tank.sizeBytes = int64_t(7.2 * 1024 * kGiB);
        tank.allocBytes = int64_t(4.1 * 1024 * kGiB);
        tank.fragPct = 12;
        tank.scan = "scrub repaired 0B in 05:12:40 with 0 errors on Sun Jun  9 05:36:41 2024";
        tank.errors = "No known data errors";
        m.pools = std::vector<StoragePool>{tank};
        m.arc = ArcStats{int64_t(8 * kGiB), int64_t(8.5 * kGiB), int64_t(16 * kGiB), round2(91 + 4 * hashUnit(host.seed, slot, 153))};
    }
    if (m_s.btrfs) {
        BtrfsFilesystem fs;
        fs.uuid = "5c1f0b8e-" + hex12(hashMix(host.seed, 154)).substr(0, 4) + "-4a1e-9e0d-" + hex12(hashMix(host.seed, 155));
        fs.label = "data";
        fs.devices = {{"1", std::nullopt, 0}, {"2", m_s.raidDegraded ? std::optional<bool>(true) : std::nullopt,
                                               m_s.raidDegraded ? 17 : 0}};
        m.btrfs = std::vector<BtrfsFilesystem>{fs};
    }
    return m;
}

// ---- folder sizes -------------------------------------------------------------------------------------
//
// A simulated tree whose every folder's size is the sum of its entries, all the way down: the size
// of "/" is split among its entries by deterministic weights, each folder's share is split again
// among its own entries, and so on. So the entry "log" of "/var" has exactly the total that
// measuring "/var/log" reports, and walking down and back up always agrees.

namespace {

struct TreeNode {
    std::string name;
    bool dir = false;
    double weight = 0;
};

constexpr int kMaxTreeDepth = 8;

// The entries of the folder `path` (depth = number of segments), names unique, in a fixed order.
std::vector<TreeNode> treeChildren(uint64_t seed, const std::string &path, int depth)
{
    static const std::map<std::string, std::vector<std::string>> kKnown{
        {"/", {"bin/", "boot/", "etc/", "home/", "opt/", "root/", "srv/", "usr/", "var/", "tmp/"}},
        {"/var", {"lib/", "log/", "cache/", "backups/", "spool/", "tmp/", "mail/"}},
        {"/var/lib", {"docker/", "postgresql/", "apt/", "dpkg/", "systemd/", "redis/"}},
        {"/var/log", {"nginx/", "journal/", "app/", "syslog", "auth.log", "kern.log"}},
        {"/srv", {"www/", "backups/", "releases/"}},
        {"/home", {"deploy/", "admin/"}},
    };
    static constexpr std::array<const char *, 16> kNames{"cache", "lib", "log", "data", "backups", "www", "node_modules",
                                                         "releases", "uploads", "tmp", "share", "docker", "journal",
                                                         "postgresql", "media", "reports"};
    const uint64_t ph = hashMix(seed, std::hash<std::string>{}(path));
    std::vector<TreeNode> out;
    auto add = [&](std::string name, bool dir, uint64_t h) {
        const double u = hashUnit(h, 1);
        // Skewed weights: a few entries hold most of the space, as on a real disk.
        out.push_back({std::move(name), dir, (dir ? 1.0 : 0.15) * (0.02 + u * u * u)});
    };
    if (const auto it = kKnown.find(path); it != kKnown.end()) {
        for (size_t i = 0; i < it->second.size(); ++i) {
            const std::string &n = it->second[i];
            const bool dir = n.back() == '/';
            add(dir ? n.substr(0, n.size() - 1) : n, dir, hashMix(ph, i));
        }
        return out;
    }
    const int n = int(3 + ph % 10);
    for (int i = 0; i < n; ++i) {
        const uint64_t h = hashMix(ph, uint64_t(i));
        const bool dir = hashUnit(h, 2) < 0.6 && depth < kMaxTreeDepth;
        std::string name = kNames[h % kNames.size()];
        if (!dir)
            name += i % 2 ? ".log" : ".tar.gz";
        if (std::any_of(out.begin(), out.end(), [&](const TreeNode &e) { return e.name == name; }))
            name += "-" + std::to_string(i);
        add(std::move(name), dir, h);
    }
    return out;
}

// Splits `total` bytes among the nodes by weight; the shares add up to `total` exactly.
std::vector<int64_t> splitBytes(int64_t total, const std::vector<TreeNode> &nodes)
{
    double sum = 0;
    for (const TreeNode &n : nodes)
        sum += n.weight;
    std::vector<int64_t> out(nodes.size(), 0);
    int64_t given = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        out[i] = sum > 0 ? int64_t(double(total) * nodes[i].weight / sum) : 0;
        given += out[i];
    }
    if (!out.empty())
        out.front() += total - given;
    return out;
}

} // namespace

Result<DirUsage> SimModel::diskUsage(const SimHost &host, const std::string &path) const
{
    // Normalise "/var/log/" to "/var/log"; a path is walked one segment at a time from "/".
    std::string clean = path;
    while (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    const QStringList segments = QString::fromStdString(clean).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (clean.empty() || clean.front() != '/' || segments.contains(QStringLiteral(".")) ||
        segments.contains(QStringLiteral("..")))
        return fail(QStringLiteral("%1 is not an absolute folder path.").arg(QString::fromStdString(path)));
    if (clean == "/proc" || clean.starts_with("/proc/") || clean == "/sys" || clean.starts_with("/sys/"))
        return fail(QStringLiteral("%1 holds no files on disk.").arg(QString::fromStdString(clean)));
    // The root folder is about as large as the fullest disk's use.
    int64_t size = int64_t((0.5 + hashUnit(host.seed, 160)) * 40 * kGiB);
    std::string at = "/";
    int depth = 0;
    for (const QString &segment : segments) {
        const std::vector<TreeNode> nodes = treeChildren(host.seed, at, depth);
        const std::string name = segment.toStdString();
        const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const TreeNode &n) { return n.name == name; });
        const std::string next = at == "/" ? "/" + name : at + "/" + name;
        if (it == nodes.end())
            return fail(QStringLiteral("%1 does not exist.").arg(QString::fromStdString(next)));
        if (!it->dir)
            return fail(QStringLiteral("%1 is a file, not a folder.").arg(QString::fromStdString(next)));
        if (next == "/root")
            return fail(
                QStringLiteral("The agent can't read %1 (permission denied).").arg(QString::fromStdString(next)));
        size = splitBytes(size, nodes)[size_t(it - nodes.begin())];
        at = next;
        ++depth;
    }
    DirUsage u;
    u.path = at;
    const std::vector<TreeNode> nodes = treeChildren(host.seed, at, depth);
    const std::vector<int64_t> bytes = splitBytes(size, nodes);
    for (size_t i = 0; i < nodes.size(); ++i) {
        // The agent cannot read /root, so it is missing from the listing and counted as unreadable.
        if (at == "/" && nodes[i].name == "root")
            continue;
        u.entries.push_back({nodes[i].name, bytes[i], nodes[i].dir ? std::optional<bool>(true) : std::nullopt});
        u.totalBytes += bytes[i];
    }
    if (at == "/")
        u.unreadable = 1;
    std::stable_sort(u.entries.begin(), u.entries.end(),
                     [](const DirEntry &a, const DirEntry &b) { return a.bytes > b.bytes; });
    if (at.starts_with("/var/lib/docker"))
        u.truncated = true;
    return u;
}

UptimeMessage SimModel::uptime(const SimHost &host, const std::string &id, const std::string &range, int64_t tzOffsetMin,
                               int64_t now) const
{
    UptimeMessage m;
    m.id = id;
    m.range = range;
    const int64_t span = rangeSpanMs(range);
    m.stepMs = range == "24h" ? kHour : kDay;
    const int64_t tz = tzOffsetMin * kMinute;
    // Buckets follow the console's local days (or hours): align in local time, step back to UTC.
    const int64_t localNow = now + tz;
    const int64_t lastStart = localNow - ((localNow % m.stepMs) + m.stepMs) % m.stepMs - tz;
    const int64_t count = span / m.stepMs;
    struct Down {
        int64_t from, to;
    };
    auto series = [&](const std::vector<Down> &downs, auto &out) {
        int64_t up = 0, down = 0;
        for (int64_t i = count - 1; i >= 0; --i) {
            UptimeBucket b;
            b.ts = lastStart - i * m.stepMs;
            const int64_t bEnd = std::min(b.ts + m.stepMs, now);
            const int64_t known = std::max(b.ts, m_start - 120 * kDay);
            if (bEnd <= known) {
                out.buckets.push_back(b); // before anything was measured: no data
                continue;
            }
            int64_t d = 0;
            for (const Down &dn : downs)
                d += std::max<int64_t>(0, std::min(bEnd, dn.to) - std::max(known, dn.from));
            b.downMs = d;
            b.upMs = (bEnd - known) - d;
            up += b.upMs;
            down += b.downMs;
            out.buckets.push_back(b);
        }
        if (up + down > 0)
            out.pct = round2(100.0 * double(up) / double(up + down));
        std::vector<Down> recent;
        for (const Down &dn : downs)
            if (dn.to > now - span)
                recent.push_back(dn);
        std::sort(recent.begin(), recent.end(), [](const Down &a, const Down &b) { return a.from > b.from; });
        for (size_t i = 0; i < recent.size() && i < size_t(kMaxOutages); ++i) {
            Outage o;
            o.ts = recent[i].from;
            o.durationMs = std::min(recent[i].to, now) - recent[i].from;
            if (recent[i].to > now)
                o.ongoing = true;
            out.outages.push_back(o);
        }
    };
    // Overlapping outages (the server's own and a site's) count once.
    auto merged = [](std::vector<Down> downs) {
        std::sort(downs.begin(), downs.end(), [](const Down &a, const Down &b) { return a.from < b.from; });
        std::vector<Down> out;
        for (const Down &d : downs) {
            if (d.to <= d.from)
                continue;
            if (!out.empty() && d.from <= out.back().to)
                out.back().to = std::max(out.back().to, d.to);
            else
                out.push_back(d);
        }
        return out;
    };
    std::vector<Down> serverDowns;
    for (const ScenarioOutage &o : m_s.outages) {
        const int64_t from = now - int64_t(o.agoHours * kHour);
        serverDowns.push_back({from, from + int64_t(o.minutes * kMinute)});
    }
    serverDowns = merged(serverDowns);
    series(serverDowns, m.server);
    for (const std::string &d : domains(host)) {
        SiteUptime s;
        s.domain = d;
        std::vector<Down> downs = serverDowns;
        const uint64_t h = hashMix(host.seed, std::hash<std::string>{}(d));
        const int64_t from = now - int64_t(hashUnit(h, 1) * 20 * kDay);
        downs.push_back({from, from + int64_t((2 + 10 * hashUnit(h, 2)) * kMinute)});
        series(merged(std::move(downs)), s);
        m.sites.push_back(std::move(s));
    }
    return m;
}

std::vector<TextLine> SimModel::appLog(const SimHost &host, const std::string &path, int64_t now, int count) const
{
    std::vector<TextLine> out;
    const uint64_t ph = hashMix(host.seed, std::hash<std::string>{}(path));
    const bool access = path.find("access") != std::string::npos;
    for (int i = count - 1; i >= 0; --i) {
        const uint64_t h = hashMix(ph, uint64_t(now / 20000 - i));
        TextLine l;
        l.ts = now - int64_t(i) * 20000 - int64_t(h % 20000);
        const bool err = hashUnit(h, 3) < 0.08;
        if (access) {
            l.text = ipIn("198.51.100.", h) + " - - \"GET /products/" + std::to_string(h % 900) + " HTTP/2.0\" " +
                     (err ? "502" : "200") + " " + std::to_string(h % 40000) + " \"-\" \"Mozilla/5.0\"";
        } else {
            l.text = err ? "[error] 1234#1234: *" + std::to_string(h % 99999) +
                               " upstream timed out (110: Connection timed out) while reading response header from upstream"
                         : "[notice] 1234#1234: signal process started";
        }
        if (err)
            l.err = true;
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<TextLine> SimModel::containerLog(const SimHost &host, const std::string &name, int64_t now, int count) const
{
    std::vector<TextLine> out;
    const uint64_t ph = hashMix(host.seed, std::hash<std::string>{}(name));
    for (int i = count - 1; i >= 0; --i) {
        const uint64_t h = hashMix(ph, uint64_t(now / 5000 - i));
        TextLine l;
        const bool err = hashUnit(h, 3) < (m_s.troubledContainers > 0 ? 0.3 : 0.04);
        if (i % 7 != 3) // some lines carry no time of their own
            l.ts = now - int64_t(i) * 5000;
        l.text = err ? "Error: connect ECONNREFUSED 10.0.0.30:6379" : "request completed status=200 ms=" + std::to_string(h % 300);
        if (err)
            l.err = true;
        out.push_back(std::move(l));
    }
    return out;
}

} // namespace ph::agent
