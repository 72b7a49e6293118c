// The rules about the host itself: each condition at its edges and the texts with their values.

#include "InsightsTestData.h"
#include "insights/ServerInsights.h"

#include <QLocale>

#include <cmath>

using namespace testdata;
using ph::insights::serverInsights;

namespace {

// Points every two hours over the last week whose disk use grows in a straight line and reaches
// `lastPct` now; the forecast is `days` until full.
std::vector<HistoryPoint> growingDisk(double lastPct, double days, int64_t firstAgo = 7 * kDay)
{
    std::vector<HistoryPoint> points;
    // The slope is what is left to 100 spread over the days to go: 92% and 20 days give 0.4% a
    // day, so the oldest point, a week back, is at 89.2%. `days` must not be 0.
    const double perMs = (100 - lastPct) / (days * double(kDay));
    // The last point falls on kNow because a week is a whole number of two-hour steps; 84 steps
    // give 85 points. Another span that isn't a multiple of two hours would end short of now.
    for (int64_t t = kNow - firstAgo; t <= kNow; t += 2 * kHour) {
        HistoryPoint p;
        p.ts = t;
        // CPU at 50% and memory at half of 16 GiB keep the week from looking idle, so disk rows
        // don't raise the "oversized" finding along the way.
        p.cpuPct = 50;
        p.memUsedBytes = double(8 * kGiB);
        // A steep line can start below 0: 50% now and full in 6.4 days gives about -4.7% a week
        // ago. The points lie on one straight line, so the slope is the same whichever of them are
        // used.
        p.diskPct = lastPct - perMs * double(kNow - t);
        points.push_back(p);
    }
    return points;
}

// A nearly idle week with one CPU peak and one memory peak. The span must give at least six
// points, ten hours or more, because the peaks are written to fixed positions.
std::vector<HistoryPoint> idleWeek(int64_t firstAgo, double maxCpu, double maxMemGiB)
{
    std::vector<HistoryPoint> points;
    for (int64_t t = kNow - firstAgo; t <= kNow; t += 2 * kHour) {
        HistoryPoint p;
        p.ts = t;
        p.cpuPct = 3;
        p.memUsedBytes = double(2 * kGiB);
        points.push_back(p);
    }
    // The peaks sit on different points, so the rule has to look for each maximum separately.
    points[3].cpuPct = maxCpu;
    points[5].memUsedBytes = maxMemGiB * double(kGiB);
    return points;
}

// Replaces all mounts with a single one of 100 GiB, so the percentage is also the number of GB
// used and the free space is easy to read off: 90% leaves 10 GB.
void setDisk(LiveServer &live, double pct, const std::string &mount = "/")
{
    editSample(live, [&](Sample &s) {
        s.disks = {MountUsage{mount, "ext4", "/dev/sda1", 100 * kGiB, int64_t(pct / 100 * double(100 * kGiB)), 5}};
    });
}

// Takes the share of 16 GiB, the size that healthy() gives its host and that the expected texts
// name.
void setMemory(LiveServer &live, double pct, int64_t swap = 0)
{
    editSample(live, [&](Sample &s) {
        // Rounding up keeps the share at or above the one asked for. 90% of 16 GiB isn't a whole
        // number of bytes, and cutting the fraction would leave it just below the limit that the
        // row tests.
        s.mem.usedBytes = int64_t(std::ceil(pct / 100 * double(16 * kGiB)));
        s.mem.swapUsedBytes = swap;
    });
}

void setTemps(LiveServer &live, std::vector<TempReading> temps)
{
    editSample(live, [&](Sample &s) { s.temps = temps; });
}

// A gateway target with a current loss and a loss history of one value per minute; an absent value
// is a minute without a measurement. The current loss and the history are independent, so a row
// can let them disagree.
LatencyTarget gateway(const std::string &host, double loss, std::vector<std::optional<double>> history)
{
    LatencyTarget t;
    t.name = "gateway";
    t.host = host;
    t.kind = "gateway";
    t.ts = kNow;
    t.lossPct = loss;
    LatencyHistory h;
    // Counts back one minute per value, so the last step ends at kNow: five values start five
    // minutes ago.
    h.startTs = kNow - int64_t(history.size()) * kMinute;
    h.stepMs = kMinute;
    h.lossPct = history;
    // Kept as long as the loss list, so that both series have a value, here an absent one, for
    // each step.
    h.avgMs.assign(history.size(), std::nullopt);
    t.history = h;
    return t;
}

void setLatency(LiveServer &live, std::vector<LatencyTarget> targets)
{
    LatencyMessage m;
    m.ts = kNow;
    m.targets = std::move(targets);
    live.latency = shared(m);
}

// Replaces the whole system message, which then holds nothing but the time and this clock.
void setClock(LiveServer &live, ClockInfo clock)
{
    SystemMessage m;
    m.ts = kNow;
    m.clock = clock;
    live.system = shared(m);
}

// The caller fills a blank message before it's shared, so a row names only the raid, pool or btrfs
// list it needs and anything set earlier is replaced.
void setStorage(LiveServer &live, const std::function<void(StorageMessage &)> &fill)
{
    StorageMessage m;
    m.ts = kNow;
    fill(m);
    live.storage = shared(m);
}

// A two-disk mirror with one device missing and sdb1 marked faulty. Rows start from it and change
// the state, the members or the sync progress.
RaidArray raid1(const std::string &name)
{
    RaidArray a;
    a.name = name;
    a.level = "raid1";
    a.state = "clean, degraded";
    a.disks = 2;
    a.degraded = 1;
    a.members = {{"sda1", "in_sync"}, {"sdb1", "faulty"}};
    return a;
}

const QString kId = savedServer().id;

} // namespace

// The table in rule_data() describes the cases and rule() runs them: each row pairs a change to a
// server from healthy() with the finding that should or shouldn't come out of it.
class TestHostRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected texts hold grouped numbers such as "62,260" and decimal points, so the locale
    // is fixed before the first row runs.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // An expectation gives the finding's key and whether it's present, then the severity, short
    // title, full title, body, command and tab. Rows may stop early, and most pairs of rows sit on
    // the two sides of one limit.
    void rule_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Expect>("expect");

        QTest::newRow("memory 89.9% is quiet") << Setup([](LiveServer &l) { setMemory(l, 89.9); }) << Expect{"mem", false};
        // 90% of 16 GB is 14.4, which reads "14 GB" because sizes from 10 up drop the decimals.
        QTest::newRow("memory 90% warns") << Setup([](LiveServer &l) { setMemory(l, 90); }) << Expect{"mem", true, Severity::Warn, "Memory at 90%", "Memory is at 90%",
                                                    "14 GB of 16 GB used. If it keeps climbing the kernel will start killing processes.", "ps -eo pid,rss,cmd --sort=-rss | head",
                                                    "processes"};
        // The text is rounded to 97%, but the severity goes by the exact value, so this is still a
        // warning.
        QTest::newRow("memory 96.9% still warns") << Setup([](LiveServer &l) { setMemory(l, 96.9); }) << Expect{"mem", true, Severity::Warn, "Memory at 97%"};
        // 512 << 20 bytes are the 512 MB in the text. Used memory is 15.5 GB and reads as 16, the
        // same as the total.
        QTest::newRow("memory 97% with swap is critical")
            << Setup([](LiveServer &l) { setMemory(l, 97, 512 << 20); }) << Expect{"mem", true, Severity::Crit, "Memory at 97%", T(), "16 GB of 16 GB used, 512 MB in swap. If it keeps climbing the kernel will start killing processes."};

        // 75 samples are the least that count as sustained, half of the full window of 150, so
        // even 100% isn't enough here.
        QTest::newRow("74 samples at 100% CPU are not sustained")
            << Setup([](LiveServer &l) { setSamples(l, 74, [](Sample &s) { s.cpu.pct = 100; }); }) << Expect{"cpu", false};
        // Both limits are inclusive: exactly 75 samples, each at exactly 90%. The load and core
        // count in the body come from healthy().
        QTest::newRow("75 samples at 90% CPU are")
            << Setup([](LiveServer &l) { setSamples(l, 75, [](Sample &s) { s.cpu.pct = 90; }); }) << Expect{"cpu", true, Severity::Warn, "CPU busy for 5 min", "CPU has been above 90% for 5 minutes",
                      "Load is 0.50 on 4 cores.", "top -o %CPU", "processes"};
        QTest::newRow("one sample at 89.9% in the window breaks it")
            << Setup([](LiveServer &l) {
                   int k = 0;
                   // Only the eleventh sample is lower. The mean stays near 99%, so this shows
                   // that each sample has to reach 90, not their average.
                   setSamples(l, 150, [&](Sample &s) { s.cpu.pct = k++ == 10 ? 89.9 : 99; });
               })
            << Expect{"cpu", false};
        QTest::newRow("only the last 150 samples count")
            << Setup([](LiveServer &l) {
                   int k = 0;
                   // The first 50 of the 200 samples are at 5% and fall outside the window; the
                   // remaining 150 at 95% are the ones judged.
                   setSamples(l, 200, [&](Sample &s) { s.cpu.pct = k++ < 50 ? 5 : 95; });
               })
            << Expect{"cpu", true, Severity::Warn};

        const char *tempBody =
            "Hardware this hot throttles and can shut down. Check fans, airflow and dust, or what keeps the CPU busy.";
        QTest::newRow("84.9 °C without a limit is quiet")
            << Setup([](LiveServer &l) { setTemps(l, {{"Package id 0", 84.9, std::nullopt}}); }) << Expect{"temp", false};
        QTest::newRow("85 °C without a limit warns")
            << Setup([](LiveServer &l) { setTemps(l, {{"Package id 0", 85, std::nullopt}}); }) << Expect{"temp", true, Severity::Warn, "Package id 0 85 \u00b0C", "Package id 0 is at 85 \u00b0C", tempBody,
                      "sensors", "system"};
        QTest::newRow("95 °C without a limit is critical")
            << Setup([](LiveServer &l) { setTemps(l, {{"cpu", 95, std::nullopt}}); }) << Expect{"temp", true, Severity::Crit, "cpu 95 \u00b0C"};
        // Read as a real limit, 0 would put 90 °C far above it, which is critical, and the title
        // would mention it. The plain warning shows that the thresholds without a limit apply, 85
        // and 95.
        QTest::newRow("a limit of 0 counts as none")
            << Setup([](LiveServer &l) { setTemps(l, {{"cpu", 90, 0.0}}); }) << Expect{"temp", true, Severity::Warn, "cpu 90 \u00b0C", "cpu is at 90 \u00b0C"};
        // The first sensor has no limit and is quiet at 80. The second is hot from 90 on, 10 below
        // its limit, and 90.4 is rounded in the text.
        QTest::newRow("within 10 °C of a limit warns")
            << Setup([](LiveServer &l) { setTemps(l, {{"cpu", 80, std::nullopt}, {"nvme", 90.4, 100.0}}); }) << Expect{"temp", true, Severity::Warn, "nvme 90 \u00b0C", "nvme is at 90 \u00b0C, close to its 100 \u00b0C limit"};
        // 77 would be quiet without a limit; 3 below a limit of 80 it's already critical.
        QTest::newRow("within 3 °C of a limit is critical")
            << Setup([](LiveServer &l) { setTemps(l, {{"nvme", 77, 80.0}}); }) << Expect{"temp", true, Severity::Crit, "nvme 77 \u00b0C"};
        // Order decides, not heat: the second sensor gives a warning although the third, at 99,
        // would be critical.
        QTest::newRow("the first hot sensor is reported")
            << Setup([](LiveServer &l) { setTemps(l, {{"a", 50, std::nullopt}, {"b", 88, std::nullopt}, {"c", 99, std::nullopt}}); })
            << Expect{"temp", true, Severity::Warn, "b 88 \u00b0C"};

        // 561'600'000 ms are 6.5 days, which is long enough where 6 days aren't. The peaks are
        // rounded up so that "under" holds: 14.2% becomes 15%, and 6 of 16 GiB, 37.5%, becomes
        // 38%.
        QTest::newRow("an idle week could be smaller")
            << Setup([](LiveServer &l) { setWeekHistory(l, idleWeek(561'600'000, 14.2, 6)); }) << Expect{"oversized", true, Severity::Info, "Could be smaller", "This server may be bigger than it needs to be",
                      "Over the last week CPU stayed under 15% and memory under 38% (2-hour averages, so short peaks "
                      "don't show). A smaller plan could cost less; check the 7d metrics first.",
                      "-", "metrics"};
        // Both peaks are far below the limits, so only the length of the history keeps this quiet.
        QTest::newRow("six days of history are not enough")
            << Setup([](LiveServer &l) { setWeekHistory(l, idleWeek(6 * kDay, 2, 2)); }) << Expect{"oversized", false};
        // The CPU limit is exclusive: a peak of exactly 15% is too busy.
        QTest::newRow("a CPU peak of 15% is not idle")
            << Setup([](LiveServer &l) { setWeekHistory(l, idleWeek(7 * kDay, 15, 2)); }) << Expect{"oversized", false};
        // 6.5 of 16 GiB is 40.6%. The CPU peak of 5% would pass, so memory alone rules the finding
        // out.
        QTest::newRow("memory at 40% is not idle")
            << Setup([](LiveServer &l) { setWeekHistory(l, idleWeek(7 * kDay, 5, 6.5)); }) << Expect{"oversized", false};

        // 62'260 of 65'536 is just over 95%, the critical step. The first pair, the file handles,
        // is at 10% and has nothing to report.
        QTest::newRow("conntrack at 95% is critical, numbers grouped")
            << Setup([](LiveServer &l) {
                   editSample(l, [](Sample &s) { s.limits = LimitFigures{{100, 1000}, UsageLimit{62'260, 65'536}}; });
               })
            << Expect{"limit-Conntrack", true, Severity::Crit, "Conntrack 95% full", "The kernel's connection tracking table is 95% full",
                      "62,260 of 65,536. When it's full, new connections or files fail without an obvious error. "
                      "Raise net.netfilter.nf_conntrack_max, or find who opens so many connections.",
                      "sudo conntrack -S; sysctl net.netfilter.nf_conntrack_max", "network"};
        // 80% is the first warning step. The connection table is absent here, which is allowed,
        // and the advice and command are those for file handles.
        QTest::newRow("file handles at 80% warn")
            << Setup([](LiveServer &l) { editSample(l, [](Sample &s) { s.limits = LimitFigures{{8000, 10000}, std::nullopt}; }); })
            << Expect{"limit-File handles", true, Severity::Warn, "File handles 80% full", "The kernel's file handle table is 80% full",
                      "8,000 of 10,000. When it's full, new connections or files fail without an obvious error. "
                      "Raise fs.file-max, or find the process leaking files.",
                      "cat /proc/sys/fs/file-nr; sudo lsof 2>/dev/null | awk '{print $1}' | sort | uniq -c | sort -n | tail"};
        // Both tables have a maximum of 0, where a share can't be computed, so they must not count
        // as full.
        QTest::newRow("a table with max 0 is quiet")
            << Setup([](LiveServer &l) { editSample(l, [](Sample &s) { s.limits = LimitFigures{{5, 0}, UsageLimit{5, 0}}; }); })
            << Expect{"limit-File handles", false};

        // The second pressure figure is the memory one and the third the disk one. 12.4 is rounded
        // to 12% in the title.
        QTest::newRow("memory pressure")
            << Setup([](LiveServer &l) { setSamples(l, 75, [](Sample &s) { s.pressure = PressureFigures{0, 12.4, 0}; }); })
            << Expect{"mem-pressure", true, Severity::Warn, "Waiting for memory", "Processes keep waiting for memory (12% of the time)",
                      T(), "cat /proc/pressure/memory; ps -eo pid,rss,cmd --sort=-rss | head", "processes"};
        // The one sample without figures, at index 40, breaks the run. The other 79 are at 50% and
        // would be plenty if it were skipped instead.
        QTest::newRow("samples without pressure count as 0")
            << Setup([](LiveServer &l) {
                   int k = 0;
                   setSamples(l, 80, [&](Sample &s) {
                       if (k++ != 40)
                           s.pressure = PressureFigures{0, 50, 50};
                   });
               })
            << Expect{"mem-pressure", false};
        QTest::newRow("disk pressure")
            << Setup([](LiveServer &l) { setSamples(l, 75, [](Sample &s) { s.pressure = PressureFigures{0, 0, 30}; }); })
            << Expect{"io-pressure", true, Severity::Warn, "Waiting for the disk", "Processes keep waiting for the disk (30% of the time)",
                      "The disk can't keep up with reads and writes. Find what's using it, or move to faster storage.",
                      "cat /proc/pressure/io; iotop -o -b -n 3", "metrics"};
        // The samples alternate between 10 and 14, 38 of each, so the mean is exactly 12. The
        // newest sample and the maximum are both 14 and would give another text.
        QTest::newRow("CPU steal reports the window's mean")
            << Setup([](LiveServer &l) {
                   int k = 0;
                   setSamples(l, 76, [&](Sample &s) { s.cpu.stealPct = k++ % 2 ? 14.0 : 10.0; });
               })
            << Expect{"steal", true, Severity::Warn, "CPU steal 12%", "The host is taking 12% of this server's CPU", T(),
                      "vmstat 2 5", "metrics"};
        QTest::newRow("I/O wait")
            << Setup([](LiveServer &l) { setSamples(l, 75, [](Sample &s) { s.cpu.iowaitPct = 25; }); }) << Expect{"io", true, Severity::Warn, "Waiting on disk", "Processes are waiting on the disk",
                      "25% of CPU time is I/O wait.", "iostat -x 2 3", "metrics"};
        // Only the very first sample is below 20, because k is 0 just once. The mean is close to
        // 25, so an average would have raised the finding.
        QTest::newRow("I/O wait at 19.9% somewhere is quiet")
            << Setup([](LiveServer &l) {
                   int k = 0;
                   setSamples(l, 75, [&](Sample &s) { s.cpu.iowaitPct = k++ ? 25 : 19.9; });
               })
            << Expect{"io", false};

        // Shared by the rows whose fullest mount is "/"; the command names the mount it reports.
        const char *du = "sudo du -xh / --max-depth=2 2>/dev/null | sort -h | tail -15";
        QTest::newRow("disk at 89% without history is quiet") << Setup([](LiveServer &l) { setDisk(l, 89); }) << Expect{"disk", false};
        // Without a week of history there is no forecast, so the text speaks of how full the disk
        // is.
        QTest::newRow("disk at 90% in the fill form")
            << Setup([](LiveServer &l) { setDisk(l, 90); }) << Expect{"disk", true, Severity::Warn, "/ at 90%", "/ is 90% full", "10 GB free of 100 GB.", du, "storage"};
        QTest::newRow("disk at 95% is critical") << Setup([](LiveServer &l) { setDisk(l, 95); }) << Expect{"disk", true, Severity::Crit, "/ at 95%"};
        // At 0.4% a day the remaining 8% last 20 days. That's near enough for the forecast text,
        // but more than 7 days off and below 95% used, so it stays a warning.
        QTest::newRow("92% filling in 20 days: forecast form, warn")
            << Setup([](LiveServer &l) {
                   setDisk(l, 92);
                   setWeekHistory(l, growingDisk(92, 20));
               })
            << Expect{"disk", true, Severity::Warn, "Disk full in 20 days", "/ will be full in about 20 days",
                      "8.0 GB free of 100 GB. Forecast from the last 7 days of growth.", du};
        // Fullness and forecast each can make it critical: here 96% does, although 20 days alone
        // would only warn.
        QTest::newRow("96% with the same forecast is critical")
            << Setup([](LiveServer &l) {
                   setDisk(l, 96);
                   setWeekHistory(l, growingDisk(96, 20));
               })
            << Expect{"disk", true, Severity::Crit, "Disk full in 20 days"};
        // Here it's the other way round: 50% used is harmless, but 6.4 days are under the 7-day
        // step. The text rounds them to 6.
        QTest::newRow("half full but full within 7 days is critical")
            << Setup([](LiveServer &l) {
                   setDisk(l, 50);
                   setWeekHistory(l, growingDisk(50, 6.4));
               })
            << Expect{"disk", true, Severity::Crit, "Disk full in 6 days", "/ will be full in about 6 days"};
        // 0.2 days would round to 0, so the number shown is held at 1 or more.
        QTest::newRow("less than a day reads 1 day")
            << Setup([](LiveServer &l) {
                   setDisk(l, 99);
                   setWeekHistory(l, growingDisk(99, 0.2));
               })
            << Expect{"disk", true, Severity::Crit, "Disk full in 1 days"};
        // 30.5 days are too far off for a forecast finding, and 80% is too low for the fill form,
        // so neither reason applies.
        QTest::newRow("a forecast of 30 days is quiet below 90%")
            << Setup([](LiveServer &l) {
                   setDisk(l, 80);
                   setWeekHistory(l, growingDisk(80, 30.5));
               })
            << Expect{"disk", false};
        // 45 days are too far off to mention, but 91% is reported by itself, with the fill text
        // even though a forecast exists.
        QTest::newRow("a far forecast above 90% keeps the fill form")
            << Setup([](LiveServer &l) {
                   setDisk(l, 91);
                   setWeekHistory(l, growingDisk(91, 45));
               })
            << Expect{"disk", true, Severity::Warn, "/ at 91%", "/ is 91% full", "9.0 GB free of 100 GB."};
        // Mounts compare by share, not by bytes: "/data" and "/srv" are both 90% full, and the
        // earlier one wins although "/srv" holds ten times as much.
        QTest::newRow("of two equally full disks the first is reported")
            << Setup([](LiveServer &l) {
                   editSample(l, [](Sample &s) {
                       s.disks = {MountUsage{"/", "ext4", "a", 100 * kGiB, 50 * kGiB, 0},
                                  MountUsage{"/data", "ext4", "b", 10 * kGiB, 9 * kGiB, 0},
                                  MountUsage{"/srv", "ext4", "c", 100 * kGiB, 90 * kGiB, 0}};
                   });
               })
            << Expect{"disk", true, Severity::Warn, "/data at 90%"};
        // The space and the semicolon would split the command or start a second one in a shell, so
        // the path is put in single quotes there. The title shows it as it is.
        QTest::newRow("an odd mount point is quoted in the command")
            << Setup([](LiveServer &l) { setDisk(l, 93, "/mnt/my disk;reboot"); }) << Expect{"disk", true, Severity::Warn, "/mnt/my disk;reboot at 93%", T(), T(),
                      "sudo du -xh '/mnt/my disk;reboot' --max-depth=2 2>/dev/null | sort -h | tail -15"};

        auto iface = [](const std::string &name, std::optional<int64_t> errors) {
            NetInterface i;
            i.name = name;
            i.recentErrors = errors;
            return i;
        };
        QTest::newRow("link errors name the first interface")
            << Setup([=](LiveServer &l) {
                   NetworkMessage m;
                   // Ten errors are the limit: eth0 is named first and eth2, with exactly 10, is
                   // the one more. eth1 with 9 and lo without a count aren't included.
                   m.interfaces = {iface("lo", std::nullopt), iface("eth0", 12), iface("eth1", 9), iface("eth2", 10)};
                   l.network = shared(m);
               })
            << Expect{"link-errors", true, Severity::Warn, "eth0 has errors",
                      "eth0 had 12 packet errors in the last 10 minutes, and 1 more interfaces too",
                      "Errors on a link usually mean a bad cable or port, a duplex mismatch, or a struggling virtual "
                      "NIC. Connections get slow and retry.",
                      "ip -s link show eth0", "network"};
        QTest::newRow("nine errors are quiet")
            << Setup([=](LiveServer &l) {
                   NetworkMessage m;
                   m.interfaces = {iface("eth0", 9)};
                   l.network = shared(m);
               })
            << Expect{"link-errors", false};

// A macro, because a literal can be joined to the sentence before it at compile time, which a
// const char * can't. The variable below serves the row where this text is the whole body.
#define CLOCK_TAIL "A wrong clock breaks TLS and one-time codes, and makes logs disagree with other servers."
        const char *clockTail = CLOCK_TAIL;
        // The larger magnitude of -1500 and 200 is 1500, shown as 1.5 s. The daemon's name opens
        // the body and also selects its command.
        QTest::newRow("an unsynchronized clock 1.5 s off")
            << Setup([](LiveServer &l) { setClock(l, {std::nullopt, false, -1500.0, 200.0, "chronyd"}); }) << Expect{"clock", true, Severity::Warn, "Clock may be off",
                      "The clock isn't synchronized and may be off by up to 1.5 s",
                      "chronyd is running but hasn't synchronized. " CLOCK_TAIL, "chronyc tracking", "system"};
        // Here the second figure is the larger one, 25 s. Without a daemon the opening sentence is
        // left out and the general timedatectl command is used.
        QTest::newRow("no daemon, 25 s off")
            << Setup([](LiveServer &l) { setClock(l, {std::nullopt, false, 100.0, 25'000.0, std::nullopt}); })
            << Expect{"clock", true, Severity::Warn, T(), "The clock isn't synchronized and may be off by up to 25 s",
                      clockTail, "timedatectl timesync-status"};
        // The limit is exclusive: the uncertainty has to be more than 1000 ms.
        QTest::newRow("exactly 1000 ms is quiet")
            << Setup([](LiveServer &l) { setClock(l, {std::nullopt, false, 1000.0, std::nullopt, std::nullopt}); })
            << Expect{"clock", false};
        // Only an explicit false means unsynchronized. An absent value is unknown, so even 90 s
        // raise nothing.
        QTest::newRow("synced absent is quiet whatever the offset")
            << Setup([](LiveServer &l) { setClock(l, {std::nullopt, std::nullopt, 90'000.0, 90'000.0, std::nullopt}); })
            << Expect{"clock", false};

        // The key carries the array's name, so several arrays can each have a finding. The body
        // lists the faulty members after the level.
        QTest::newRow("degraded RAID with a faulty member")
            << Setup([](LiveServer &l) { setStorage(l, [](StorageMessage &m) { m.raid = std::vector{raid1("md0")}; }); })
            << Expect{"raid:md0", true, Severity::Crit, "md0 degraded", "RAID array md0 is degraded: 1 of 2 devices missing",
                      "raid1, faulty: sdb1. One more failure can lose data. Replace the disk and add it back.",
                      "cat /proc/mdstat", "storage"};
        // While a sync runs, its progress takes the place of the advice to replace the disk. With
        // no faulty member the list is left out, and 0.4 minutes are raised to 1.
        QTest::newRow("a rebuilding array says how far")
            << Setup([](LiveServer &l) {
                   setStorage(l, [](StorageMessage &m) {
                       RaidArray a = raid1("md0");
                       a.members = {{"sda1", "in_sync"}, {"sdc1", "spare"}};
                       a.sync = "recovery";
                       a.syncPct = 42.5;
                       a.syncLeftMin = 0.4;
                       m.raid = std::vector{a};
                   });
               })
            << Expect{"raid:md0", true, Severity::Crit, T(), T(),
                      "raid1. It's rebuilding (recovery 42.5% \u00b7 about 1 min left)."};
        QTest::newRow("an inactive array")
            << Setup([](LiveServer &l) {
                   setStorage(l, [](StorageMessage &m) {
                       RaidArray a = raid1("md1");
                       a.state = "inactive";
                       // An inactive array may report no count of missing devices, so the titles
                       // have to do without one; the state alone makes it critical.
                       a.degraded.reset();
                       a.members.clear();
                       m.raid = std::vector{a};
                   });
               })
            << Expect{"raid:md1", true, Severity::Crit, "md1 inactive", "RAID array md1 is inactive",
                      "raid1. One more failure can lose data. Replace the disk and add it back."};
        QTest::newRow("a degraded ZFS pool")
            << Setup([](LiveServer &l) {
                   setStorage(l, [](StorageMessage &m) {
                       StoragePool p;
                       p.name = "tank";
                       p.health = "DEGRADED";
                       p.scan = "resilvered 1.2G in 00:01:02";
                       StoragePool ok;
                       ok.name = "fast";
                       ok.health = "ONLINE";
                       // The healthy pool comes first, so the rule has to pass over it and report
                       // the second. The short title puts the health in lower case, the long one
                       // keeps the ZFS spelling.
                       m.pools = std::vector{ok, p};
                   });
               })
            << Expect{"pool:tank", true, Severity::Crit, "Pool tank degraded", "ZFS pool tank is DEGRADED",
                      "Last scan: resilvered 1.2G in 00:01:02.", "zpool status -x", "storage"};
        QTest::newRow("Btrfs missing a device, labelled by uuid")
            << Setup([](LiveServer &l) {
                   setStorage(l, [](StorageMessage &m) {
                       // The label is empty, so the first eight characters of the uuid stand in
                       // for it, while the key keeps the full uuid. The missing device "1"
                       // outweighs the 3 errors on the other one and makes this critical.
                       m.btrfs = std::vector{BtrfsFilesystem{"0123456789abcdef", "", {{"1", true, 0}, {"2", false, 3}}}};
                   });
               })
            << Expect{"btrfs:0123456789abcdef", true, Severity::Crit, "Btrfs 01234567 missing a device",
                      "Btrfs filesystem 01234567 is missing 1 device", T(), "sudo btrfs device stats /"};
        QTest::newRow("Btrfs with errors uses the first btrfs mount")
            << Setup([](LiveServer &l) {
                   // Appended behind the mounts of healthy(), so the command has to find the btrfs
                   // one and not take the first. In the row above no mount is btrfs and the
                   // command falls back to "/".
                   editSample(l, [](Sample &s) { s.disks.push_back(MountUsage{"/srv", "btrfs", "sdb", 10, 1, 0}); });
                   setStorage(l, [](StorageMessage &m) {
                       // 4 + 3 errors give the 7 in the title. An absent missing flag doesn't
                       // count as missing, so this is a warning, and the filesystem's own label is
                       // used.
                       m.btrfs = std::vector{BtrfsFilesystem{"feedface00", "data", {{"1", std::nullopt, 4}, {"2", false, 3}}}};
                   });
               })
            << Expect{"btrfs:feedface00", true, Severity::Warn, "Btrfs data has errors", "Btrfs filesystem data logged 7 device errors",
                      "Read, write or checksum errors mean a disk is failing or data was corrupted. The counters stay "
                      "until reset.",
                      "sudo btrfs device stats /srv"};

        // The gap is skipped, so the last three values are 60, 55 and 70, all at 50 or more. The
        // title shows the current loss, and three one-minute steps make the 3 minutes in the body.
        QTest::newRow("gateway losing half for three steps")
            << Setup([](LiveServer &l) { setLatency(l, {gateway("10.0.0.1", 70, {0.0, 60.0, std::nullopt, 55.0, 70.0})}); })
            << Expect{"gateway-loss", true, Severity::Warn, "Losing packets to the gateway",
                      "70% of pings to the gateway 10.0.0.1 are lost",
                      "Half or more have been lost for 3 minutes. Everything this server reaches goes through the "
                      "gateway, so connections stall and retry.",
                      "ping -c 20 10.0.0.1", "network"};
        // The gap doesn't count as a value, which leaves two where three are needed.
        QTest::newRow("two values are not enough")
            << Setup([](LiveServer &l) { setLatency(l, {gateway("10.0.0.1", 70, {std::nullopt, 60.0, 70.0})}); })
            << Expect{"gateway-loss", false};
        // The last three values are 49, 90 and 90. The first falls short, so the high current loss
        // isn't enough.
        QTest::newRow("one of the last three below 50 is quiet")
            << Setup([](LiveServer &l) { setLatency(l, {gateway("10.0.0.1", 70, {90.0, 49.0, 90.0, 90.0})}); })
            << Expect{"gateway-loss", false};
        QTest::newRow("90% current loss is critical, first gateway only")
            << Setup([](LiveServer &l) {
                   LatencyTarget broken = gateway("10.0.0.9", 100, {100.0, 100.0, 100.0});
                   // A target with an error is passed over although its loss is 100%. The next
                   // gateway is then the one reported, at 90%, the critical step; the third isn't
                   // looked at for this finding.
                   broken.error = "no route";
                   setLatency(l, {broken, gateway("10.0.0.1", 90, {80.0, 90.0, 95.0}), gateway("10.0.0.2", 60, {60.0, 60.0, 60.0})});
               })
            << Expect{"gateway-loss", true, Severity::Crit, T(), "90% of pings to the gateway 10.0.0.1 are lost"};
    }

    // Each row starts from a new server, so no change carries over. The complete rule set runs,
    // and checkInsight compares the one finding the row names.
    void rule()
    {
        QFETCH(Setup, setup);
        QFETCH(Expect, expect);
        LiveServer live = healthy();
        setup(live);
        const InsightList list = serverInsights(live, kNow);
        checkInsight(list, kId, expect);
    }
};

// Supplies main() without a GUI. The rules work on plain data, so the tests need no window system.
QTEST_GUILESS_MAIN(TestHostRules)
#include "tst_hostrules.moc"
