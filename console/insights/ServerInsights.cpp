/*
 * Turns one server's state into a sorted list of findings. Each rule reads the LiveServer held by
 * a Sink and calls add when its condition holds; kPipeline fixes the order of the rules and says
 * which read the clock. timelessFindings and timedFindings run the two halves separately, so a
 * caller can keep the first and redo only the second, and mergeFindings interleaves them by
 * severity and pipeline position. Pipeline rules may dereference the sample and host unchecked,
 * because the pipeline runs only when both exist. The peer functions stand apart: they search the
 * fleet for servers whose pings to this one fail.
 */
#include "insights/ServerInsights.h"

#include "fleet/Format.h"
#include "insights/Derivations.h"
#include "insights/Rules.h"
#include "insights/TextHelpers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ph::insights {

using namespace ph::protocol;
using fleet::ConnectionState;
using fleet::LiveServer;

namespace rules {

// Needs live.server to be set, which both halves of the pipeline check before they build a Sink.
// With server id "a1" and key "disk" the finding's id becomes "a1:disk", so a rule that can report
// several things must put what tells them apart into the key.
void Sink::add(const QString &key, Severity severity, const char *tab, QString shortText, QString title,
               QString body, std::optional<QString> cmd)
{
    // A full rebuild makes every finding of the fleet anew: build the id in one allocation and
    // share one copy of each tab name (the tabs are a handful of literals).
    Insight i;
    i.serverId = live.server->id;
    i.id.reserve(i.serverId.size() + 1 + key.size());
    i.id.append(i.serverId).append(u':').append(key);
    i.severity = severity;
    static std::vector<QString> tabs;
    const QLatin1String tabName(tab);
    const auto known = std::find_if(tabs.begin(), tabs.end(), [&](const QString &t) { return t == tabName; });
    if (known != tabs.end()) {
        i.tab = *known;
    } else {
        i.tab = tabName;
        if (tabs.size() < 64)
            tabs.push_back(i.tab);
    }
    i.shortText = std::move(shortText);
    i.title = std::move(title);
    i.body = std::move(body);
    i.cmd = std::move(cmd);
    // list and rule grow together: entry n of one describes entry n of the other, and sortHalf and
    // mergeFindings depend on it.
    m_out.list.push_back(std::move(i));
    m_out.rule.push_back(m_rule);
}

namespace {

// An empty detail counts as absent, so the brackets in the offline text are not left blank.
QString detailOr(const LiveServer &live, const QString &fallback)
{
    return live.detail && !live.detail->isEmpty() ? *live.detail : fallback;
}

} // namespace

void pairingLost(Sink &s)
{
    const bool unauthorized = s.live.state == ConnectionState::Unauthorized;
    s.add(QStringLiteral("auth"), Severity::Crit, "system",
          unauthorized ? QStringLiteral("Not paired anymore") : QStringLiteral("Key changed"),
          unauthorized ? QStringLiteral("This device isn't paired with the server anymore")
                       : QStringLiteral("The server's key changed"),
          detailOr(s.live, QString()), QStringLiteral("sudo pulseharbor-agent pair"));
}

void offline(Sink &s)
{
    // A server that no attempt has reached since the console started is offline too, between
    // its retries as well; when it was never seen at all, there is no time to give.
    const bool unreached = s.live.unreachedSinceStart && s.live.state == ConnectionState::Connecting;
    if (s.live.state != ConnectionState::Offline && !unreached)
        return;
    // An offline server that lacks both a last-seen time and the unreached mark gives no finding,
    // as neither wording below would fit it.
    if (!s.live.lastSeen && !s.live.unreachedSinceStart)
        return;
    // This read of the clock is why the rule belongs to the timed half; an empty result selects
    // the wordings without a time.
    const QString since = s.live.lastSeen ? fleet::formatAgo(*s.live.lastSeen, s.now()) : QString();
    s.add(QStringLiteral("offline"), Severity::Crit, "overview",
          since.isEmpty() ? QStringLiteral("Offline") : QStringLiteral("Offline \u00b7 ") + since,
          since.isEmpty() ? QStringLiteral("No connection since the console started")
                          : QStringLiteral("No signal since ") + since,
          QStringLiteral("The agent stopped answering (%1). The server may be down, or the network between you is.")
              .arg(detailOr(s.live, QStringLiteral("connection lost"))),
          QStringLiteral("sudo systemctl status pulseharbor-agent"));
}

// The pipeline has checked sample and host, so both are dereferenced directly. Usage of 89.9 %
// gives nothing, 90 % a warning and 97 % a critical finding; the swap part of the text appears
// only when some swap is in use.
void memory(Sink &s)
{
    const Sample &sample = *s.live.sample;
    const double pct = memoryPercent(sample, s.live.host.get());
    if (pct < 90)
        return;
    const QString swap = sample.mem.swapUsedBytes > 0
                             ? QStringLiteral(", %1 in swap").arg(fleet::formatBytes(double(sample.mem.swapUsedBytes)))
                             : QString();
    s.add(QStringLiteral("mem"), pct >= 97 ? Severity::Crit : Severity::Warn, "processes",
          QStringLiteral("Memory at %1%").arg(whole(pct)), QStringLiteral("Memory is at %1%").arg(whole(pct)),
          QStringLiteral("%1 of %2 used%3. If it keeps climbing the kernel will start killing processes.")
              .arg(fleet::formatBytes(double(sample.mem.usedBytes)),
                   fleet::formatBytes(double(s.live.host->memTotalBytes)), swap),
          QStringLiteral("ps -eo pid,rss,cmd --sort=-rss | head"));
}

// The window decides, while the load in the text comes from the latest sample: its first load
// figure, or 0 when it carries none. The severity stays at Warn however high the CPU goes.
void cpu(Sink &s)
{
    if (!isSustained(sampleWindow(s.live), [](const fleet::RecentSample &x) { return x.cpuPct >= 90; }))
        return;
    const Sample &sample = *s.live.sample;
    const double load = sample.load.empty() ? 0 : sample.load.front();
    s.add(QStringLiteral("cpu"), Severity::Warn, "processes", QStringLiteral("CPU busy for 5 min"),
          QStringLiteral("CPU has been above 90% for 5 minutes"),
          QStringLiteral("Load is %1 on %2 cores.").arg(fixedText(load, 2)).arg(s.live.host->cores),
          QStringLiteral("top -o %CPU"));
}

void temperature(Sink &s)
{
    if (!s.live.sample->temps)
        return;
    for (const TempReading &t : *s.live.sample->temps) {
        if (!isHotSensor(t))
            continue;
        const bool limit = hasTemperatureLimit(t);
        // A sensor with its own limit turns critical 3 degrees below it: with a limit of 100, 97
        // is Crit and 96 is Warn. Without one the line is a fixed 95. critC is dereferenced only
        // in the first case.
        const bool crit = limit ? t.c >= *t.critC - 3 : t.c >= 95;
        const QString name = qs(t.name);
        const QString c = whole(t.c);
        s.add(QStringLiteral("temp"), crit ? Severity::Crit : Severity::Warn, "system",
              QStringLiteral("%1 %2 \u00b0C").arg(name, c),
              QStringLiteral("%1 is at %2 \u00b0C%3")
                  .arg(name, c,
                       limit ? QStringLiteral(", close to its %1 \u00b0C limit").arg(whole(*t.critC)) : QString()),
              QStringLiteral("Hardware this hot throttles and can shut down. Check fans, airflow and dust, or what "
                             "keeps the CPU busy."),
              QStringLiteral("sensors"));
        // Only the first hot sensor is reported, since the key "temp" holds no sensor name and a
        // second finding would repeat the id.
        return;
    }
}

void oversized(Sink &s)
{
    const auto points = weekHistory(s.live);
    const int64_t total = s.live.host->memTotalBytes;
    // The first history point has to be at least 561'600'000 older than now, which in milliseconds
    // is 6.5 days, so a server with a short history isn't judged on it. The total is checked here
    // because the loop divides by it.
    if (points.empty() || total <= 0 || s.now() - points.front().ts < 561'600'000)
        return;
    double maxCpu = 0, maxMem = 0;
    for (const HistoryPoint &p : points) {
        maxCpu = std::max(maxCpu, p.cpuPct);
        maxMem = std::max(maxMem, p.memUsedBytes / double(total) * 100);
    }
    // The highest point decides: a single one with 15 % CPU or 40 % memory in the week is enough
    // to drop the suggestion.
    if (!(maxCpu < 15) || !(maxMem < 40))
        return;
    s.add(QStringLiteral("oversized"), Severity::Info, "metrics", QStringLiteral("Could be smaller"),
          QStringLiteral("This server may be bigger than it needs to be"),
          QStringLiteral("Over the last week CPU stayed under %1% and memory under %2% (2-hour averages, so short "
                         "peaks don't show). A smaller plan could cost less; check the 7d metrics first.")
              .arg(fixedText(std::ceil(maxCpu), 0), fixedText(std::ceil(maxMem), 0)));
}

namespace {

// Skips a counter whose maximum is 0 or less, which also keeps the division defined. 210,000 of
// 262,144 entries is 80.1 %, so a warning; from 95 % it is critical. shortName goes into the key,
// so both tables can have a finding at once.
void kernelTable(Sink &s, const UsageLimit &counter, const QString &name, const QString &shortName,
                 const QString &fix, const QString &cmd)
{
    if (counter.max <= 0)
        return;
    const double pct = double(counter.used) / double(counter.max) * 100;
    if (pct < 80)
        return;
    s.add(QStringLiteral("limit-") + shortName, pct >= 95 ? Severity::Crit : Severity::Warn, "network",
          QStringLiteral("%1 %2% full").arg(shortName, whole(pct)),
          QStringLiteral("The kernel's %1 is %2% full").arg(name, whole(pct)),
          QStringLiteral("%1 of %2. When it's full, new connections or files fail without an obvious error. %3")
              .arg(grouped(counter.used), grouped(counter.max), fix),
          cmd);
}

} // namespace

void kernelTables(Sink &s)
{
    const auto &limits = s.live.sample->limits;
    if (!limits)
        return;
    if (limits->conntrack)
        kernelTable(s, *limits->conntrack, QStringLiteral("connection tracking table"), QStringLiteral("Conntrack"),
                    QStringLiteral("Raise net.netfilter.nf_conntrack_max, or find who opens so many connections."),
                    QStringLiteral("sudo conntrack -S; sysctl net.netfilter.nf_conntrack_max"));
    kernelTable(s, limits->files, QStringLiteral("file handle table"), QStringLiteral("File handles"),
                QStringLiteral("Raise fs.file-max, or find the process leaking files."),
                QStringLiteral("cat /proc/sys/fs/file-nr; sudo lsof 2>/dev/null | awk '{print $1}' | sort | uniq -c | "
                               "sort -n | tail"));
}

namespace {
double memPressure(const Sample &x)
{
    return x.pressure ? x.pressure->memPct : 0;
}
double ioPressure(const Sample &x) { return x.pressure ? x.pressure->ioPct : 0; }
} // namespace

// The window of recent samples triggers the finding, but the percentage in the title is the latest
// sample's, so it can differ from the values that raised it. diskPressure works the same way with
// a threshold of 30 %.
void memoryPressure(Sink &s)
{
    if (!isSustained(sampleWindow(s.live), [](const fleet::RecentSample &x) { return x.memPressurePct >= 10; }))
        return;
    s.add(QStringLiteral("mem-pressure"), Severity::Warn, "processes", QStringLiteral("Waiting for memory"),
          QStringLiteral("Processes keep waiting for memory (%1% of the time)").arg(whole(memPressure(*s.live.sample))),
          QStringLiteral("The kernel is reclaiming memory or swapping to make room, so everything slows down before "
                         "memory looks full. Find what grew, add memory, or limit the biggest process."),
          QStringLiteral("cat /proc/pressure/memory; ps -eo pid,rss,cmd --sort=-rss | head"));
}

void diskPressure(Sink &s)
{
    if (!isSustained(sampleWindow(s.live), [](const fleet::RecentSample &x) { return x.ioPressurePct >= 30; }))
        return;
    s.add(QStringLiteral("io-pressure"), Severity::Warn, "metrics", QStringLiteral("Waiting for the disk"),
          QStringLiteral("Processes keep waiting for the disk (%1% of the time)").arg(whole(ioPressure(*s.live.sample))),
          QStringLiteral("The disk can't keep up with reads and writes. Find what's using it, or move to faster "
                         "storage."),
          QStringLiteral("cat /proc/pressure/io; iotop -o -b -n 3"));
}

void cpuSteal(Sink &s)
{
    const SampleSpan window = sampleWindow(s.live);
    if (!isSustained(window, [](const fleet::RecentSample &x) { return x.stealPct >= 10; }))
        return;
    // The text gives the mean over the window instead of the latest value: 12, 18 and 15 read as
    // 15 %.
    double sum = 0;
    for (const fleet::RecentSample &x : window)
        sum += x.stealPct;
    const QString avg = whole(sum / double(window.size()));
    s.add(QStringLiteral("steal"), Severity::Warn, "metrics", QStringLiteral("CPU steal %1%").arg(avg),
          QStringLiteral("The host is taking %1% of this server's CPU").arg(avg),
          QStringLiteral("CPU steal: the virtual machine waits while its host runs other machines, so everything "
                         "runs slower than the CPU graph suggests. Ask the provider, move to another host, or pick "
                         "a plan with dedicated CPU."),
          QStringLiteral("vmstat 2 5"));
}

void ioWait(Sink &s)
{
    if (!isSustained(sampleWindow(s.live), [](const fleet::RecentSample &x) { return x.iowaitPct >= 20; }))
        return;
    s.add(QStringLiteral("io"), Severity::Warn, "metrics", QStringLiteral("Waiting on disk"),
          QStringLiteral("Processes are waiting on the disk"),
          QStringLiteral("%1% of CPU time is I/O wait.").arg(whole(s.live.sample->cpu.iowaitPct)),
          QStringLiteral("iostat -x 2 3"));
}

void diskSpace(Sink &s)
{
    const MountUsage *disk = fullestDisk(*s.live.sample);
    if (!disk)
        return;
    const double pct = diskPercent(*disk);
    const std::optional<double> days = diskFullForecastDays(weekHistory(s.live));
    // Either cause is enough: a disk at 90 % or a forecast of under 30 days. A disk at 60 % with 5
    // days left is therefore critical, while one at 92 % with no forecast is a warning.
    const bool forecast = days && *days < 30;
    if (!(pct >= 90) && !forecast)
        return;
    const bool crit = pct >= 95 || (forecast && *days < 7);
    const QString mount = qs(disk->mount);
    QString shortText, title;
    if (forecast) {
        // Less than half a day would round to 0, so the number is held at 1 or more.
        const QString n = fixedText(std::max(1.0, roundHalfUp(*days)), 0);
        shortText = QStringLiteral("Disk full in %1 days").arg(n);
        title = QStringLiteral("%1 will be full in about %2 days").arg(mount, n);
    } else {
        shortText = QStringLiteral("%1 at %2%").arg(mount, whole(pct));
        title = QStringLiteral("%1 is %2% full").arg(mount, whole(pct));
    }
    QString body = QStringLiteral("%1 free of %2.")
                       .arg(fleet::formatBytes(double(disk->totalBytes - disk->usedBytes)),
                            fleet::formatBytes(double(disk->totalBytes)));
    if (forecast)
        body += QStringLiteral(" Forecast from the last 7 days of growth.");
    s.add(QStringLiteral("disk"), crit ? Severity::Crit : Severity::Warn, "storage", shortText, title, body,
          QStringLiteral("sudo du -xh %1 --max-depth=2 2>/dev/null | sort -h | tail -15").arg(shellArg(disk->mount)));
}

void networkLinks(Sink &s)
{
    if (!s.live.network)
        return;
    // An interface without an error count is taken as having none. With counts of 12, 3, 40 and 10
    // the first is named, the second ignored and the other two make "and 2 more".
    const NetInterface *first = nullptr;
    int others = 0;
    for (const NetInterface &i : s.live.network->interfaces) {
        if (i.recentErrors.value_or(0) < 10)
            continue;
        if (!first)
            first = &i;
        else
            ++others;
    }
    if (!first)
        return;
    const QString iface = qs(first->name);
    s.add(QStringLiteral("link-errors"), Severity::Warn, "network", QStringLiteral("%1 has errors").arg(iface),
          QStringLiteral("%1 had %2 packet errors in the last 10 minutes%3")
              .arg(iface, QString::number(*first->recentErrors),
                   others >= 1 ? QStringLiteral(", and %1 more interfaces too").arg(others) : QString()),
          QStringLiteral("Errors on a link usually mean a bad cable or port, a duplex mismatch, or a struggling "
                         "virtual NIC. Connections get slow and retry."),
          QStringLiteral("ip -s link show ") + shellArg(first->name));
}

void clock(Sink &s)
{
    if (!s.live.system || !s.live.system->clock)
        return;
    const ClockInfo &c = *s.live.system->clock;
    // Unknown is not a problem: only a clock that explicitly says it isn't synchronized goes on,
    // and then only if it may be off by more than 1000 ms.
    if (!c.synced || *c.synced)
        return;
    const double uncertainty = clockUncertaintyMs(c);
    if (!(uncertainty > 1000))
        return;
    QString body;
    if (c.daemon)
        body = QStringLiteral("%1 is running but hasn't synchronized. ").arg(qs(*c.daemon));
    body += QStringLiteral("A wrong clock breaks TLS and one-time codes, and makes logs disagree with other servers.");
    const bool chrony = c.daemon && (*c.daemon == "chrony" || *c.daemon == "chronyd");
    s.add(QStringLiteral("clock"), Severity::Warn, "system", QStringLiteral("Clock may be off"),
          QStringLiteral("The clock isn't synchronized and may be off by up to %1").arg(formatClockError(uncertainty)),
          body, chrony ? QStringLiteral("chronyc tracking") : QStringLiteral("timedatectl timesync-status"));
}

void softwareRaid(Sink &s)
{
    if (!s.live.storage || !s.live.storage->raid)
        return;
    for (const RaidArray &a : *s.live.storage->raid) {
        const RaidState state = raidState(a);
        if (state == RaidState::Ok)
            continue;
        const QString name = qs(a.name);
        const QString title = state == RaidState::Inactive
                                  ? QStringLiteral("RAID array %1 is inactive").arg(name)
                                  : QStringLiteral("RAID array %1 is degraded: %2 of %3 devices missing")
                                        .arg(name, QString::number(a.degraded.value_or(0)),
                                             QString::number(a.disks));
        std::vector<std::string> faulty;
        for (const RaidMember &m : a.members)
            if (m.state == "faulty")
                faulty.push_back(m.device);
        // The body is put together as level, faulty members, then advice, for example "raid1,
        // faulty: sdb. It's rebuilding" with the progress in brackets. A running recovery replaces
        // the advice to change the disk.
        QString body = qs(a.level);
        if (!faulty.empty())
            body += QStringLiteral(", faulty: ") + joinTexts(faulty, QStringLiteral(", "));
        body += QStringLiteral(". ");
        if (a.sync && *a.sync == "recovery")
            body += QStringLiteral("It's rebuilding (%1).").arg(raidSyncText(a));
        else
            body += QStringLiteral("One more failure can lose data. Replace the disk and add it back.");
        s.add(QStringLiteral("raid:") + name, Severity::Crit, "storage",
              QStringLiteral("%1 %2").arg(name, raidStateText(state)), title, body, QStringLiteral("cat /proc/mdstat"));
    }
}

void zfsPools(Sink &s)
{
    if (!s.live.storage || !s.live.storage->pools)
        return;
    for (const StoragePool &p : *s.live.storage->pools) {
        // Any health text other than exactly "ONLINE" is critical; the pool's name in the key lets
        // several pools report at once.
        if (p.health == "ONLINE")
            continue;
        const QString name = qs(p.name);
        const QString health = qs(p.health);
        s.add(QStringLiteral("pool:") + name, Severity::Crit, "storage",
              QStringLiteral("Pool %1 %2").arg(name, health.toLower()),
              QStringLiteral("ZFS pool %1 is %2").arg(name, health),
              p.scan ? QStringLiteral("Last scan: %1.").arg(qs(*p.scan))
                     : QStringLiteral("A device in the pool failed or is missing."),
              QStringLiteral("zpool status -x"));
    }
}

void btrfsFilesystems(Sink &s)
{
    if (!s.live.storage || !s.live.storage->btrfs)
        return;
    // The command needs a mount point, and the sample's first btrfs disk supplies it. If the
    // sample lists none, "/" stays.
    QString mount = QStringLiteral("/");
    for (const MountUsage &d : s.live.sample->disks) {
        if (d.fs == "btrfs") {
            mount = qs(d.mount);
            break;
        }
    }
    for (const BtrfsFilesystem &fs : *s.live.storage->btrfs) {
        // A missing device outranks logged errors: when both counts are above zero, the title and
        // the Crit severity speak of the missing device. Errors alone give a warning.
        const BtrfsCounters c = btrfsCounters(fs);
        if (c.errors == 0 && c.missing == 0)
            continue;
        // The label is for reading only. The key uses the full uuid, so relabelling the filesystem
        // doesn't change the finding's id.
        const QString label = fs.label && !fs.label->empty() ? qs(*fs.label) : qs(fs.uuid).left(8);
        const bool missing = c.missing > 0;
        s.add(QStringLiteral("btrfs:") + qs(fs.uuid), missing ? Severity::Crit : Severity::Warn, "storage",
              missing ? QStringLiteral("Btrfs %1 missing a device").arg(label)
                      : QStringLiteral("Btrfs %1 has errors").arg(label),
              missing ? QStringLiteral("Btrfs filesystem %1 is missing %2 %3")
                            .arg(label, QString::number(c.missing),
                                 c.missing == 1 ? QStringLiteral("device") : QStringLiteral("devices"))
                      : QStringLiteral("Btrfs filesystem %1 logged %2 device errors")
                            .arg(label, QString::number(c.errors)),
              QStringLiteral("Read, write or checksum errors mean a disk is failing or data was corrupted. The "
                             "counters stay until reset."),
              QStringLiteral("sudo btrfs device stats ") + shellArg(mount));
    }
}

namespace {

// Whether the last three recorded loss values are all 50 % or more.
bool losingForThreeSteps(const LatencyHistory &h)
{
    // Goes from the newest value back and skips steps with no value. The history 55, 60, none, 100
    // passes with three values of 50 or more; 70, 80, 40 fails at the first value looked at; two
    // values alone are too few.
    int seen = 0;
    for (auto it = h.lossPct.rbegin(); it != h.lossPct.rend() && seen < 3; ++it) {
        if (!*it)
            continue;
        if (**it < 50)
            return false;
        ++seen;
    }
    return seen == 3;
}

} // namespace

void gatewayLoss(Sink &s)
{
    if (!s.live.latency)
        return;
    // The history decides whether there is a finding and the target's current loss decides its
    // severity, with 90 % or more critical. A target with an error or without history is passed
    // over.
    for (const LatencyTarget &t : s.live.latency->targets) {
        if (t.kind != "gateway" || t.error || !t.history || !losingForThreeSteps(*t.history))
            continue;
        const QString host = qs(t.host);
        s.add(QStringLiteral("gateway-loss"), t.lossPct >= 90 ? Severity::Crit : Severity::Warn, "network",
              QStringLiteral("Losing packets to the gateway"),
              QStringLiteral("%1% of pings to the gateway %2 are lost").arg(whole(t.lossPct), host),
              QStringLiteral("Half or more have been lost for 3 minutes. Everything this server reaches goes through "
                             "the gateway, so connections stall and retry."),
              QStringLiteral("ping -c 20 ") + shellArg(t.host));
        // Stopping here keeps the fixed key "gateway-loss" unique when several gateways are losing
        // packets.
        return;
    }
}

} // namespace rules

// ---- pipeline --------------------------------------------------------------------------------

namespace {

// One pipeline entry. A wrong readsClock shows in two ways: a clock rule marked false throws from
// Sink::now(), because the timeless half has no time, while a clock-free rule marked true is
// merely rerun on each tick.
struct Rule {
    void (*run)(rules::Sink &);
    bool readsClock;
};

// Pipeline order, after "offline". A rule that reads the clock must say so here: the other half is
// computed without one and kept across ticks.
constexpr Rule kPipeline[] = {
    {rules::memory, false},
    {rules::cpu, false},
    {rules::temperature, false},
    {rules::oversized, true},
    {rules::kernelTables, false},
    {rules::memoryPressure, false},
    {rules::diskPressure, false},
    {rules::cpuSteal, false},
    {rules::ioWait, false},
    {rules::diskSpace, false},

    {rules::criticalEvents, true},
    {rules::failedServicesRule, false},
    {rules::domainExpiry, true},
    {rules::unansweredConnections, false},
    {rules::containerRisks, false},
    {rules::troubledContainersRule, false},
    {rules::sshBruteForce, false},
    {rules::securityUpdates, false},
    {rules::publicServicePorts, false},
    {rules::certificates, true},
    {rules::logErrors, false},
    {rules::appNotesRule, false},
    {rules::siteChecks, false},
    {rules::appLogErrorsRule, true},
    {rules::runtimeStats, false},

    {rules::networkLinks, false},
    {rules::clock, false},

    {rules::softwareRaid, false},
    {rules::zfsPools, false},
    {rules::btrfsFilesystems, false},

    {rules::checkins, false},
    {rules::gatewayLoss, false},
};
// Positions are stored in a uint8_t. With 253 rules the last index is 252 and its position 254,
// which still fits.
static_assert(std::size(kPipeline) < 254);

// Positions 0 and 1 are the connection rules that run before the pipeline proper.
constexpr std::uint8_t kPairingLost = 0, kOffline = 1, kFirstRule = 2;

// In these two states the pairing finding stands alone: timelessFindings returns just that and
// timedFindings returns nothing.
bool pairingGone(const LiveServer &live)
{
    return live.state == ConnectionState::Unauthorized || live.state == ConnectionState::KeyMismatch;
}

// The position comes from the place in the whole table, not from a count within the half, so both
// halves share one numbering: memory is 2, cpu 3, temperature 4 and oversized 5, though oversized
// is the first pipeline rule the timed half runs.
void runHalf(rules::Sink &s, bool timed)
{
    for (std::size_t i = 0; i < std::size(kPipeline); ++i) {
        if (kPipeline[i].readsClock != timed)
            continue;
        s.startRule(std::uint8_t(kFirstRule + i));
        kPipeline[i].run(s);
    }
}

// Into the final order (severity, then pipeline position), so that merging two halves needs no
// sort and a half alone is already the answer.
void sortHalf(Findings &f)
{
    const auto bySeverity = [](const Insight &a, const Insight &b) { return a.severity < b.severity; };
    if (std::is_sorted(f.list.begin(), f.list.end(), bySeverity))
        return;
    // Sorts indices rather than findings, so list and rule can be rearranged alike. Severity
    // values 1, 2, 0 from positions 2, 5, 8 come out as 0, 1, 2 with positions 8, 2, 5.
    std::vector<std::size_t> order(f.list.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return bySeverity(f.list[a], f.list[b]); });
    Findings sorted;
    sorted.list.reserve(order.size());
    sorted.rule.reserve(order.size());
    for (std::size_t i : order) {
        sorted.list.push_back(std::move(f.list[i]));
        sorted.rule.push_back(f.rule[i]);
    }
    f = std::move(sorted);
}

} // namespace

// These findings depend on the server's state alone, so they stay valid until it changes. No
// server record gives an empty result, and without a sample or host the pipeline is skipped
// because its rules dereference both.
Findings timelessFindings(const LiveServer &live)
{
    Findings out;
    if (!live.server)
        return out;
    rules::Sink s(live, std::nullopt, out);
    if (pairingGone(live)) {
        s.startRule(kPairingLost);
        rules::pairingLost(s);
        return out;
    }
    if (live.sample && live.host) {
        // A server with data usually has a few findings: one allocation instead of several growths.
        out.list.reserve(8);
        out.rule.reserve(8);
        runHalf(s, false);
    }
    sortHalf(out);
    return out;
}

Findings timedFindings(const LiveServer &live, int64_t now)
{
    Findings out;
    if (!live.server || pairingGone(live))
        return out;
    rules::Sink s(live, now, out);
    // offline runs even without a sample or host, as it needs neither; the clock-reading pipeline
    // rules wait for both.
    s.startRule(kOffline);
    rules::offline(s);
    if (live.sample && live.host)
        runHalf(s, true);
    sortHalf(out);
    return out;
}

InsightList mergeFindings(const Findings &timeless, const Findings &timed)
{
    if (timed.list.empty())
        return timeless.list;
    if (timeless.list.empty())
        return timed.list;
    // Each half is in (severity, pipeline position) order and each rule sits wholly in one half,
    // so a merge on that key is the pipeline's order sorted stably by severity.
    InsightList list;
    list.reserve(timeless.list.size() + timed.list.size());
    std::size_t a = 0, b = 0;
    // Equal severities fall back to the position. Two positions can't be equal across the halves,
    // as a rule runs in just one of them. With (0, 6) and (1, 2) against (1, 5), written as
    // severity and position, the result is (0, 6), (1, 2), (1, 5).
    const auto before = [&](std::size_t x, std::size_t y) {
        const Insight &l = timeless.list[x], &r = timed.list[y];
        return l.severity != r.severity ? l.severity < r.severity : timeless.rule[x] < timed.rule[y];
    };
    while (a < timeless.list.size() && b < timed.list.size())
        list.push_back(before(a, b) ? timeless.list[a++] : timed.list[b++]);
    list.insert(list.end(), timeless.list.begin() + std::ptrdiff_t(a), timeless.list.end());
    list.insert(list.end(), timed.list.begin() + std::ptrdiff_t(b), timed.list.end());
    return list;
}

// Computes both halves from nothing. InsightMap::recomputeOwn gives the same list but takes the
// timeless half from its slot when it can. Neither includes the peer insight.
InsightList serverInsights(const LiveServer &live, int64_t now)
{
    return mergeFindings(timelessFindings(live), timedFindings(live, now));
}

// ---- peers -----------------------------------------------------------------------------------

namespace {

// Requires peer to be set, so callers may dereference it after a true result. A missing
// unreachable flag counts as reachable.
bool reportsUnreachable(const LatencyTarget &t)
{
    return t.kind == "peer" && t.peer && t.unreachable.value_or(false);
}

// reporters must not be empty, because front() is taken from it; both callers check first. With
// reporters "web" and "db" the title names both and the short text only "web". The id doesn't
// depend on who reports, so it holds as reporters come and go.
Insight unreachableInsight(const LiveServer &live, const QStringList &reporters)
{
    Insight i;
    i.serverId = live.server->id;
    i.id = i.serverId + QStringLiteral(":unreachable");
    i.severity = Severity::Crit;
    i.tab = QStringLiteral("network");
    i.shortText = QStringLiteral("Unreachable from ") + reporters.front();
    i.title = QStringLiteral("%1 can\u2019t reach %2").arg(reporters.join(QStringLiteral(" and ")), live.server->name);
    i.body = QStringLiteral("Every ping has been lost for 3 minutes. The server may be down, or the network to it is.");
    return i;
}

} // namespace

// Scans the fleet for this one server, so asking for each server costs a pass over the fleet every
// time; PeerReports gathers the same reports once for all. A server's report about itself is left
// out, and only servers that are online count.
InsightList peerInsights(const LiveServer &live, std::span<const LiveServer> fleet)
{
    if (!live.server)
        return {};
    const std::string key = live.server->agentKey.toStdString();
    QStringList reporters;
    for (const LiveServer &other : fleet) {
        if (!other.server || other.server->id == live.server->id || other.state != ConnectionState::Online ||
            !other.latency)
            continue;
        const auto &targets = other.latency->targets;
        if (std::any_of(targets.begin(), targets.end(),
                        [&](const LatencyTarget &t) { return reportsUnreachable(t) && *t.peer == key; }))
            reporters.push_back(other.server->name);
    }
    if (reporters.isEmpty())
        return {};
    return {unreachableInsight(live, reporters)};
}

// Turns the reports around: from whom each server can't reach to, for each agent key, who can't
// reach it. Reporters are added in fleet order, so the title lists names in the same order as
// peerInsights does.
PeerReports::PeerReports(std::span<const LiveServer> fleet)
{
    for (const LiveServer &other : fleet) {
        if (!other.server || other.state != ConnectionState::Online || !other.latency)
            continue;
        // One entry per reporter even when it lists the same peer twice.
        std::vector<const std::string *> seen;
        for (const LatencyTarget &t : other.latency->targets) {
            if (!reportsUnreachable(t))
                continue;
            if (std::any_of(seen.begin(), seen.end(), [&](const std::string *k) { return *k == *t.peer; }))
                continue;
            seen.push_back(&*t.peer);
            m_byKey[qs(*t.peer)].push_back({other.server->id, other.server->name});
        }
    }
}

std::optional<Insight> PeerReports::insightFor(const LiveServer &live) const
{
    if (!live.server || m_byKey.isEmpty())
        return std::nullopt;
    const auto it = m_byKey.constFind(live.server->agentKey);
    if (it == m_byKey.cend())
        return std::nullopt;
    QStringList reporters;
    // The constructor records self-reports too, so they are dropped here by id; a server reported
    // only by itself gets no insight.
    for (const Reporter &r : *it)
        if (r.id != live.server->id)
            reporters.push_back(r.name);
    if (reporters.isEmpty())
        return std::nullopt;
    return unreachableInsight(live, reporters);
}

// Takes two states of one server and compares what the peer insights are built from: the record
// holds the id, name and key, the state decides whether its reports count, and latency holds the
// reports themselves.
bool peerInputsChanged(const LiveServer &a, const LiveServer &b)
{
    return a.server != b.server || a.state != b.state || a.latency != b.latency;
}

} // namespace ph::insights
