/*
 * Builds the simulated figures for hardware, clock, traffic, disks, folder sizes and uptime. Each
 * method is const and works from the host's seed, the scenario in m_s and, except for folder
 * sizes, the `now` passed in, so nothing is stored and the calls can come in any order. Values
 * that should look alive are hashed with the current minute, while identities are hashed from the
 * seed alone and stay put. Folder sizes come from walking down a generated tree, and uptime from
 * laying a list of outages over time buckets.
 */
#include "SimModel.h"

#include "SimShared.h"

#include "HistoryRanges.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace ph::agent {

using namespace protocol;
using namespace sim;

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
        // Hashed from the seed alone, so a host keeps its id between calls; the modulo keeps it
        // from 40000000 to 48999999.
        c.instanceId = std::to_string(40000000 + hashMix(host.seed, 140) % 9000000);
        m.cloud = c;
    }
    ClockInfo clock;
    clock.timezone = "Europe/Berlin";
    clock.synced = m_s.clockSynced;
    // The cast comes before the division so part hours count: 90 minutes after m_start adds 60 ms.
    const double drift = m_s.clockSynced ? 0 : double(now - m_start) / kHour * 40; // 40 ms an hour when unsynced
    // The small noise is keyed by the minute, so calls within one minute differ only by the drift.
    clock.offsetMs = round2(m_s.clockOffsetMs + drift + (hashUnit(host.seed, uint64_t(now / 60000), 141) - 0.5));
    // Reads the offset set just above, so the order matters. The added 1 keeps the bound above
    // zero even at a perfect offset; an offset of -20 gives 3.
    clock.maxErrorMs = round2(std::fabs(*clock.offsetMs) * 0.1 + 1);
    clock.daemon = m_s.clockSynced ? "systemd-timesyncd" : "chronyd";
    m.clock = clock;
    m.sessions = std::vector<LoginSession>{{"deploy", "pts/0", std::string("10.0.0.12"), now - 3 * kHour},
                                           {"root", "tty1", std::nullopt, now - 12 * kDay}};
    TrafficTotals t;
    // 1 Mbit/s is 125,000 bytes a second, hence 125 bytes per millisecond.
    const double perMs = m_s.netMbps * 125.0; // bytes per ms at the usual rate
    // The remainder of epoch milliseconds gives midnight UTC, so today's figures restart from zero
    // there.
    const int64_t dayStart = now - now % kDay;
    t.since = m_start - 45 * kDay;
    t.today = {int64_t(perMs * double(now - dayStart)), int64_t(perMs * 0.6 * double(now - dayStart))};
    // A fixed 14 days of traffic, whatever the date; as in the other totals, the second figure is
    // 60% of the first.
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
    // A RAID scenario gets the physical disks even on a virtual machine, because the arrays below
    // name partitions of nvme0n1 and nvme1n1.
    if (m_s.virtualization == "none" || m_s.raid) {
        m.disks.push_back({"nvme0n1", "nvme", std::string("SAMSUNG MZQL2960HCJR-00A07"), std::string("GDC5602Q"),
                           int64_t(894.3 * kGiB), round2(36 + 4 * hashUnit(host.seed, slot, 150))});
        // The disk that is rebuilding in a degraded array reports no temperature.
        m.disks.push_back(
            {"nvme1n1", "nvme", std::string("SAMSUNG MZQL2960HCJR-00A07"), std::string("GDC5602Q"),
             int64_t(894.3 * kGiB),
             m_s.raidDegraded ? std::nullopt : std::optional<double>(round2(37 + 4 * hashUnit(host.seed, slot, 151)))});
        m.disks.push_back({"sda", "hdd", std::string("ST8000NM017B-2TJ103"), std::string("SN04"), int64_t(7452 * kGiB),
                           round2(31 + 2 * hashUnit(host.seed, slot, 152))});
    } else {
        // Takes the size of the scenario's first disk, so a scenario that reaches this branch must
        // define at least one.
        m.disks.push_back(
            {"vda", "virtual", std::nullopt, std::nullopt, int64_t(m_s.disks.front().sizeGiB * kGiB), std::nullopt});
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
            // A rebuild takes 6 hours and then starts over, so the scenario stays degraded
            // forever. 1.5 hours after m_start it is at 25%, which leaves 75% of 360 minutes, or
            // 270. The clamp covers a `now` before m_start.
            const double pct = clampd(double((now - m_start) % (6 * kHour)) / (6 * kHour) * 100, 0, 100);
            md.syncPct = round2(pct);
            md.syncLeftMin = round2((100 - pct) / 100 * 360);
        } else {
            md.state = "clean";
            md.degraded = 0;
            md.members = {{"nvme0n1p2", "in_sync"}, {"nvme1n1p2", "in_sync"}};
        }
        // The second array stays clean even when the first is degraded.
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
        // The pool follows the same degraded flag as the RAID arrays, but appears whenever zfs is
        // set, with or without RAID.
        tank.health = m_s.raidDegraded ? "DEGRADED" : "ONLINE";
        tank.sizeBytes = int64_t(7.2 * 1024 * kGiB);
        tank.allocBytes = int64_t(4.1 * 1024 * kGiB);
        tank.fragPct = 12;
        tank.scan = "scrub repaired 0B in 05:12:40 with 0 errors on Sun Jun  9 05:36:41 2024";
        tank.errors = "No known data errors";
        m.pools = std::vector<StoragePool>{tank};
        m.arc = ArcStats{int64_t(8 * kGiB), int64_t(8.5 * kGiB), int64_t(16 * kGiB),
                         round2(91 + 4 * hashUnit(host.seed, slot, 153))};
    }
    if (m_s.btrfs) {
        BtrfsFilesystem fs;
        fs.uuid =
            "5c1f0b8e-" + hex12(hashMix(host.seed, 154)).substr(0, 4) + "-4a1e-9e0d-" + hex12(hashMix(host.seed, 155));
        fs.label = "data";
        // Only a degraded scenario marks the second device; otherwise its flag is left unset, not
        // set to false.
        fs.devices = {{"1", std::nullopt, 0},
                      {"2", m_s.raidDegraded ? std::optional<bool>(true) : std::nullopt, m_s.raidDegraded ? 17 : 0}};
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

// One entry of a folder. The weight only has meaning relative to its siblings; splitBytes turns it
// into bytes.
struct TreeNode {
    std::string name;
    bool dir = false;
    double weight = 0;
};

// Generated folders at this depth hold files only, which ends the tree.
constexpr int kMaxTreeDepth = 8;

// The entries of the folder `path` (depth = number of segments), names unique, in a fixed order.
std::vector<TreeNode> treeChildren(uint64_t seed, const std::string &path, int depth)
{
    // A trailing slash marks a folder. The position of a name feeds its hash, so inserting one in
    // the middle changes the weights of those after it.
    static const std::map<std::string, std::vector<std::string>> kKnown{
        {"/", {"bin/", "boot/", "etc/", "home/", "opt/", "root/", "srv/", "usr/", "var/", "tmp/"}},
        {"/var", {"lib/", "log/", "cache/", "backups/", "spool/", "tmp/", "mail/"}},
        {"/var/lib", {"docker/", "postgresql/", "apt/", "dpkg/", "systemd/", "redis/"}},
        {"/var/log", {"nginx/", "journal/", "app/", "syslog", "auth.log", "kern.log"}},
        {"/srv", {"www/", "backups/", "releases/"}},
        {"/home", {"deploy/", "admin/"}},
    };
    static constexpr std::array<const char *, 16> kNames{
        "cache",   "lib", "log",   "data",   "backups", "www",        "node_modules", "releases",
        "uploads", "tmp", "share", "docker", "journal", "postgresql", "media",        "reports"};
    // Depends only on seed and path, so a folder has the same entries each time it is visited;
    // diskUsage relies on this at every level of its walk.
    const uint64_t ph = hashMix(seed, std::hash<std::string>{}(path));
    std::vector<TreeNode> out;
    auto add = [&](std::string name, bool dir, uint64_t h) {
        // With u at 0.5 a folder weighs 0.145 and a file 0.15 times that. The 0.02 keeps every
        // weight above zero.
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
    // Between 3 and 12 entries.
    const int n = int(3 + ph % 10);
    for (int i = 0; i < n; ++i) {
        const uint64_t h = hashMix(ph, uint64_t(i));
        const bool dir = hashUnit(h, 2) < 0.6 && depth < kMaxTreeDepth;
        std::string name = kNames[h % kNames.size()];
        if (!dir)
            name += i % 2 ? ".log" : ".tar.gz";
        // Names repeat easily with 16 to draw from, and diskUsage looks entries up by name. A
        // second "cache" at index 5 becomes "cache-5".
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
        // Rounds down, so some bytes are left over. For 100 bytes and three equal weights each
        // gets 33, and the first then takes the spare one for 34.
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
    // Stops at one character so that "/" itself survives.
    while (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    const QStringList segments = QString::fromStdString(clean).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Dot segments are refused because the walk matches names literally and could not resolve
    // them. The empty check must come before front().
    if (clean.empty() || clean.front() != '/' || segments.contains(QStringLiteral(".")) ||
        segments.contains(QStringLiteral("..")))
        return fail(QStringLiteral("%1 is not an absolute folder path.").arg(QString::fromStdString(path)));
    if (clean == "/proc" || clean.starts_with("/proc/") || clean == "/sys" || clean.starts_with("/sys/"))
        return fail(QStringLiteral("%1 holds no files on disk.").arg(QString::fromStdString(clean)));
    // The root folder is about as large as the fullest disk's use.
    int64_t size = int64_t((0.5 + hashUnit(host.seed, 160)) * 40 * kGiB);
    // From here on `at` is the folder reached, `size` its total bytes and `depth` its number of
    // segments; each step of the loop updates all three together.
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
        // Checked during the walk, so any path below /root fails here too, with /root named in the
        // message.
        if (next == "/root")
            return fail(
                QStringLiteral("The agent can't read %1 (permission denied).").arg(QString::fromStdString(next)));
        // The share has the same index as the entry, as splitBytes keeps the order of the nodes.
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
        // Sums only what is listed, so the total of "/" leaves out the share of /root.
        u.totalBytes += bytes[i];
    }
    if (at == "/")
        u.unreadable = 1;
    // Stable, so entries of equal size keep their generated order and repeated calls list them
    // alike.
    std::stable_sort(u.entries.begin(), u.entries.end(),
                     [](const DirEntry &a, const DirEntry &b) { return a.bytes > b.bytes; });
    // Only sets the flag; the entries are still all listed.
    if (at.starts_with("/var/lib/docker"))
        u.truncated = true;
    return u;
}

UptimeMessage SimModel::uptime(const SimHost &host, const std::string &id, const std::string &range,
                               int64_t tzOffsetMin, int64_t now) const
{
    UptimeMessage m;
    m.id = id;
    m.range = range;
    const int64_t span = rangeSpanMs(range);
    m.stepMs = range == "24h" ? kHour : kDay;
    const int64_t tz = tzOffsetMin * kMinute;
    // Buckets follow the console's local days (or hours): align in local time, step back to UTC.
    const int64_t localNow = now + tz;
    // Example with daily steps and an offset of 120 minutes: 01:30 UTC is 03:30 local, so the
    // bucket starts at local midnight, 22:00 UTC the day before. Adding the step before the second
    // modulo keeps the remainder from going negative.
    const int64_t lastStart = localNow - ((localNow % m.stepMs) + m.stepMs) % m.stepMs - tz;
    const int64_t count = span / m.stepMs;
    // A span of downtime in UTC milliseconds; `to` may lie after `now` while the outage lasts.
    struct Down {
        int64_t from, to;
    };
    // Fills buckets, percentage and outages for the server or a site. `downs` must already be
    // merged, since overlapping spans would be subtracted twice from a bucket's uptime.
    auto series = [&](const std::vector<Down> &downs, auto &out) {
        int64_t up = 0, down = 0;
        for (int64_t i = count - 1; i >= 0; --i) {
            UptimeBucket b;
            b.ts = lastStart - i * m.stepMs;
            // The newest bucket is usually still running, so it ends at `now` and future time
            // counts as neither up nor down.
            const int64_t bEnd = std::min(b.ts + m.stepMs, now);
            const int64_t known = std::max(b.ts, m_start - 120 * kDay);
            if (bEnd <= known) {
                out.buckets.push_back(b); // before anything was measured: no data
                continue;
            }
            int64_t d = 0;
            // Counts only the part inside this bucket: an outage from 10:50 to 11:10 gives ten
            // minutes to each of two hourly buckets. The floor of zero drops outages that lie
            // elsewhere.
            for (const Down &dn : downs)
                d += std::max<int64_t>(0, std::min(bEnd, dn.to) - std::max(known, dn.from));
            b.downMs = d;
            b.upMs = (bEnd - known) - d;
            up += b.upMs;
            down += b.downMs;
            out.buckets.push_back(b);
        }
        // The percentage stays unset when nothing was measured. 1430 minutes up and 10 down give
        // 99.31.
        if (up + down > 0)
            out.pct = round2(100.0 * double(up) / double(up + down));
        // An outage that began before the range but ended inside it is kept, with its full
        // duration.
        std::vector<Down> recent;
        for (const Down &dn : downs)
            if (dn.to > now - span)
                recent.push_back(dn);
        // Newest first, so the kMaxOutages limit drops the oldest.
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
        // Sorting by start lets each span be compared with just the last one kept.
        std::sort(downs.begin(), downs.end(), [](const Down &a, const Down &b) { return a.from < b.from; });
        std::vector<Down> out;
        for (const Down &d : downs) {
            if (d.to <= d.from)
                continue;
            // Spans that merely touch are joined too: 10:00 to 10:10 and 10:10 to 10:15 become
            // one. Taking the larger end keeps a short outage inside a long one from cutting it
            // short.
            if (!out.empty() && d.from <= out.back().to)
                out.back().to = std::max(out.back().to, d.to);
            else
                out.push_back(d);
        }
        return out;
    };
    std::vector<Down> serverDowns;
    for (const ScenarioOutage &o : m_s.outages) {
        // Placed relative to `now`, so outages move along with the clock. One of 10 minutes that
        // began 0.1 hours ago is still ongoing, with 6 minutes behind it.
        const int64_t from = now - int64_t(o.agoHours * kHour);
        serverDowns.push_back({from, from + int64_t(o.minutes * kMinute)});
    }
    serverDowns = merged(serverDowns);
    series(serverDowns, m.server);
    for (const std::string &d : domains(host)) {
        SiteUptime s;
        s.domain = d;
        // A site is down whenever its server is, so it starts from the server's outages and adds
        // one of its own.
        std::vector<Down> downs = serverDowns;
        const uint64_t h = hashMix(host.seed, std::hash<std::string>{}(d));
        // The hash of host and domain fixes how long ago the site's own outage began and how long
        // it lasted; values of 0.5 mean 10 days ago and 7 minutes.
        const int64_t from = now - int64_t(hashUnit(h, 1) * 20 * kDay);
        downs.push_back({from, from + int64_t((2 + 10 * hashUnit(h, 2)) * kMinute)});
        series(merged(std::move(downs)), s);
        m.sites.push_back(std::move(s));
    }
    return m;
}

} // namespace ph::agent
