/*
 * Measures a Linux host from /proc, /sys and a few system calls and answers the console's feeds
 * and requests from that. Each tick takes one sample, adds it to the history and checks it against
 * the alert limits. Rates are differences between two readings, so the previous counters are kept
 * as members: those for the sample change with each tick, those for processes and interfaces with
 * each call of their feed. File reads go below m_root, which is empty for the running system.
 * State is not locked, and only the disk usage walk leaves the calling thread.
 */
#include "LinuxSource.h"

#include "DiskUsage.h"
#include "HistoryRanges.h"
#include "HostEventLog.h"
#include "ProcText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QSaveFile>
#include <QSysInfo>
#include <QThreadPool>
#include <QTimeZone>
#include <QCoreApplication>

#include <set>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/timex.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmpx.h>

namespace ph::agent {

using namespace protocol;
using namespace proc;

namespace {

constexpr int64_t kHour = 3600000;
constexpr size_t kMaxMinutes = 30 * 24 * 60;
constexpr size_t kMaxProcesses = 500;

double round2(double v) { return std::round(v * 100) / 100; }
// Infinite values and NaN become 0, so a bad division does not reach a message.
double clampPct(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 100.0) : 0.0; }
// Negative values become 0 and large ones stop at kMaxSafeInteger before the cast, which would be
// undefined for a double outside the int64_t range.
int64_t safeInt(double v) { return int64_t(std::clamp(v, 0.0, double(kMaxSafeInteger))); }

// Looks each uid up once and keeps the answer for the life of the process, so a later rename is
// not noticed. The number itself stands in when there is no entry or the entry does not fit the
// buffer. The cache has no lock, so calls must stay on one thread.
std::string userName(uint32_t uid)
{
    static std::map<uint32_t, std::string> cache;
    if (auto it = cache.find(uid); it != cache.end())
        return it->second;
    passwd pw{};
    passwd *res = nullptr;
    char buf[1024];
    std::string name = getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res ? std::string(pw.pw_name) : std::to_string(uid);
    cache[uid] = name;
    return name;
}

} // namespace

LinuxFacts readLinuxFacts()
{
    LinuxFacts f;
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the CPUs this process may run on, which can be fewer than the
    // machine has. The online count is used when the mask cannot be read.
    f.cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
    f.memTotalBytes = parseMeminfo(readFile(QStringLiteral("/proc/meminfo")))["MemTotal"];
    struct statvfs vfs{};
    // Block counts are in units of f_frsize, not f_bsize.
    if (statvfs("/", &vfs) == 0)
        f.rootTotalBytes = int64_t(vfs.f_blocks) * int64_t(vfs.f_frsize);
    return f;
}

// The interval is raised to at least 250 ms. m_history is built from m_interval, so m_interval has
// to be declared before it in the class.
LinuxSource::LinuxSource(int64_t intervalMs, QString alertsPath, QString root)
    : m_interval(std::max<int64_t>(250, intervalMs)), m_alertsPath(std::move(alertsPath)), m_root(std::move(root)),
      m_history(m_interval)
{
    if (!m_alertsPath.isEmpty()) {
        // A missing or unreadable file gives an empty object, so the values below keep their
        // defaults.
        const QJsonObject o = QJsonDocument::fromJson(readFile(m_alertsPath)).object();
        const QJsonObject t = o.value(QLatin1String("thresholds")).toObject();
        AlertThresholds th;
        // A missing key, or one that is not a number, falls back to the default already in `th`.
        th.cpuPct = t.value(QLatin1String("cpuPct")).toInt(int(th.cpuPct));
        th.cpuMinutes = t.value(QLatin1String("cpuMinutes")).toInt(int(th.cpuMinutes));
        th.memPct = t.value(QLatin1String("memPct")).toInt(int(th.memPct));
        th.diskWarnPct = t.value(QLatin1String("diskWarnPct")).toInt(int(th.diskWarnPct));
        th.diskCritPct = t.value(QLatin1String("diskCritPct")).toInt(int(th.diskCritPct));
        // A file edited by hand is taken only when every value is within its limits.
        if (isValidRecord(th) && th.diskWarnPct < th.diskCritPct)
            m_thresholds = th;
        // Read apart from the thresholds, so a pause survives even when the limits in the file are
        // refused. Zero or a missing key means no pause.
        if (const double p = o.value(QLatin1String("pausedUntil")).toDouble(); p > 0)
            m_pausedUntil = int64_t(p);
    }
}

LinuxSource::~LinuxSource() = default;

// Takes paths as they are on a live system and puts m_root in front. Paths that already contain
// the root must go to readFile directly.
QByteArray LinuxSource::read(const char *path) const { return readFile(m_root + QLatin1String(path)); }
QByteArray LinuxSource::read(const QString &path) const { return readFile(m_root + path); }

HostInfo LinuxSource::hostInfo(int64_t now)
{
    (void)now;
    HostInfo h;
    h.hostname = QSysInfo::machineHostName().toStdString();
    utsname u{};
    uname(&u);
    h.os = "linux";
    std::map<std::string, std::string> osr;
    // Lines have the form KEY=value, with the value optionally quoted: VERSION_ID="22.04" is
    // stored as 22.04.
    for (const QByteArray &line : read("/etc/os-release").split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) {
            QByteArray v = line.mid(eq + 1).trimmed();
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\''))
                v = v.mid(1, v.size() - 2);
            osr[line.left(eq).toStdString()] = v.toStdString();
        }
    }
    h.platform = osr.count("ID") ? osr["ID"] : "linux";
    // Rolling distributions may have a BUILD_ID in place of a VERSION_ID.
    h.platformVersion = osr.count("VERSION_ID") ? osr["VERSION_ID"] : (osr.count("BUILD_ID") ? osr["BUILD_ID"] : "unknown");
    h.kernel = u.release;
    h.arch = u.machine;
    h.cpuModel = "unknown";
    // The file repeats its entries for each CPU, so the first match is enough. The other two names
    // occur on ARM boards, which may have no "model name".
    for (const QByteArray &line : read("/proc/cpuinfo").split('\n'))
        if (line.startsWith("model name") || line.startsWith("Hardware") || line.startsWith("Model")) {
            h.cpuModel = line.mid(line.indexOf(':') + 1).trimmed().toStdString();
            break;
        }
    const LinuxFacts facts = readLinuxFacts();
    h.cores = std::max<int64_t>(1, facts.cores);
    auto mem = parseMeminfo(read("/proc/meminfo"));
    h.memTotalBytes = mem["MemTotal"];
    h.swapTotalBytes = mem["SwapTotal"];
    for (const QByteArray &line : read("/proc/stat").split('\n'))
        if (line.startsWith("btime "))
            h.bootTime = line.mid(6).trimmed().toLongLong();
    // Containers first (they often run on a virtual machine too), then hypervisors.
    std::string virt = "none";
    const QByteArray cgroup = read("/proc/1/cgroup");
    // Reading the environment of process 1 needs privileges. Without them it is empty, and the
    // checks on it fall through to the next ones.
    const QByteArray env = read("/proc/1/environ");
    if (QFileInfo::exists(m_root + QLatin1String("/.dockerenv")) || cgroup.contains("docker"))
        virt = "docker";
    else if (QFileInfo::exists(m_root + QLatin1String("/run/.containerenv")) || cgroup.contains("libpod"))
        virt = "podman";
    else if (cgroup.contains("kubepods"))
        virt = "kubernetes";
    else if (env.contains("container=lxc"))
        virt = "lxc";
    else if (env.contains("container="))
        virt = "container";
    else {
        // The specific vendor names come first; the CPU's hypervisor flag is the last resort and
        // says only that this is some virtual machine.
        const QByteArray vendor = read("/sys/class/dmi/id/sys_vendor").trimmed() + ' ' + read("/sys/class/dmi/id/product_name").trimmed();
        if (vendor.contains("QEMU") || vendor.contains("KVM") || vendor.contains("Amazon EC2") || vendor.contains("Google"))
            virt = "kvm";
        else if (vendor.contains("VMware"))
            virt = "vmware";
        else if (vendor.contains("Microsoft"))
            virt = "microsoft";
        else if (vendor.contains("Xen"))
            virt = "xen";
        else if (vendor.contains("VirtualBox") || vendor.contains("innotek"))
            virt = "oracle";
        else if (read("/proc/cpuinfo").contains(" hypervisor"))
            virt = "vm";
    }
    h.virtualization = virt;
    h.intervalMs = m_interval;
    // The byte figure is the size of full history tiers: at an interval of 1000 ms that is 43200
    // minute means plus 3600 raw points.
    h.retention = Retention{1, 30, 30, int64_t((kMaxMinutes + size_t(kHour / m_interval)) * sizeof(HistoryPoint))};
    h.capabilities = std::vector<std::string>{"network", "system", "storage", "du", "alerts.settings"};
    return h;
}

// Lists each mounted file system once, with its usage. A mount that cannot be queried is left out,
// so the list can change from one sample to the next.
std::vector<MountUsage> LinuxSource::mounts() const
{
    std::vector<MountUsage> out;
    std::map<std::string, size_t> byDevice;
    for (const MountLine &line : parseMounts(read("/proc/self/mounts"))) {
        const std::string &mount = line.mount;
        // The root is kept whatever its type, so a container with an overlay root still reports a
        // disk.
        if (mount != "/" && !isRealFs(line.fs))
            continue;
        struct statvfs vfs{};
        // Pseudo file systems report zero blocks. Skipping them also keeps the total above zero.
        if (statvfs((m_root.toStdString() + mount).c_str(), &vfs) != 0 || vfs.f_blocks == 0)
            continue;
        MountUsage m;
        m.mount = mount;
        m.fs = line.fs;
        m.device = line.device;
        m.totalBytes = int64_t(vfs.f_blocks) * int64_t(vfs.f_frsize);
        // f_bfree includes the blocks reserved for root, so reserved space does not count as used.
        // With 100 blocks of 4096 bytes and 20 free, 327680 bytes are used.
        m.usedBytes = int64_t(vfs.f_blocks - vfs.f_bfree) * int64_t(vfs.f_frsize);
        // File systems that create inodes on demand may report a total of zero, which gives 0 %
        // instead of a division by zero.
        m.inodesPct = vfs.f_files > 0 ? round2(clampPct(100.0 * double(vfs.f_files - vfs.f_ffree) / double(vfs.f_files))) : 0;
        // Bind mounts show one file system many times: keep its shortest mount point.
        const std::string key = m.device + '\n' + std::to_string(m.totalBytes);
        // The map holds positions in `out`. A shorter mount point replaces the entry in place, so
        // the stored positions stay right.
        if (auto it = byDevice.find(key); it != byDevice.end()) {
            if (mount.size() < out[it->second].mount.size())
                out[it->second] = m;
            continue;
        }
        // The position has to be taken before push_back, while size() is still the index of the
        // new entry.
        byDevice[key] = out.size();
        out.push_back(std::move(m));
    }
    return out;
}

// Takes one full reading. It compares with m_lastCpu and m_last and then overwrites them, so an
// extra call between ticks would shorten the span of the next rates. Figures the system does not
// offer are left unset.
Sample LinuxSource::measure(int64_t now)
{
    Sample s;
    s.ts = now;
    // CPU
    CpuTimes c;
    const QByteArray stat = read("/proc/stat");
    // The first line sums all CPUs. Its label is followed by two spaces, which simplified()
    // reduces to one so that the numbers begin at index 1.
    const QList<QByteArray> cpu = stat.left(stat.indexOf('\n')).simplified().split(' ');
    if (cpu.size() >= 9) {
        c = CpuTimes{cpu[1].toULongLong(), cpu[2].toULongLong(), cpu[3].toULongLong(), cpu[4].toULongLong(),
                     cpu[5].toULongLong(), cpu[6].toULongLong(), cpu[7].toULongLong(), cpu[8].toULongLong()};
    }
    // A total lower than the last one gives 0 here, and the percentages are then left at their
    // defaults.
    const double dt = double(c.total() - std::min(c.total(), m_lastCpu.total()));
    if (dt > 0) {
        // The counters are unsigned, so a plain subtraction would wrap to a huge number when one
        // goes back, as iowait can.
        auto d = [](uint64_t a, uint64_t b) { return double(a >= b ? a - b : 0); };
        const double idle = d(c.idle, m_lastCpu.idle), iowait = d(c.iowait, m_lastCpu.iowait);
        // Waiting for I/O counts as not busy: with 200 ticks passed, 140 idle and 10 in iowait,
        // the result is 25 %.
        s.cpu.pct = round2(clampPct(100 * (dt - idle - iowait) / dt));
        s.cpu.userPct = round2(clampPct(100 * (d(c.user, m_lastCpu.user) + d(c.nice, m_lastCpu.nice)) / dt));
        s.cpu.systemPct = round2(clampPct(100 * (d(c.system, m_lastCpu.system) + d(c.irq, m_lastCpu.irq) +
                                                 d(c.softirq, m_lastCpu.softirq)) / dt));
        s.cpu.iowaitPct = round2(clampPct(100 * iowait / dt));
        s.cpu.stealPct = round2(clampPct(100 * d(c.steal, m_lastCpu.steal) / dt));
    }
    m_lastCpu = c;
    // Load
    const QList<QByteArray> load = read("/proc/loadavg").split(' ');
    s.load = {load.value(0).toDouble(), load.value(1).toDouble(), load.value(2).toDouble()};
    // Memory
    auto mem = parseMeminfo(read("/proc/meminfo"));
    const int64_t total = mem["MemTotal"];
    // Older kernels have no MemAvailable; free plus cached memory is the nearest figure there.
    const int64_t avail = mem.count("MemAvailable") ? mem["MemAvailable"] : mem["MemFree"] + mem["Cached"];
    s.mem.usedBytes = std::max<int64_t>(0, total - avail);
    // Part of the cache can also be in the used figure. The upper limit keeps used and cached
    // together within the total.
    s.mem.cachedBytes = std::clamp<int64_t>(mem["Cached"] + mem["Buffers"] + mem["SReclaimable"], 0, std::max<int64_t>(0, total - s.mem.usedBytes));
    s.mem.swapUsedBytes = std::max<int64_t>(0, mem["SwapTotal"] - mem["SwapFree"]);
    // Network and disk rates
    Counters now_;
    now_.at = now;
    const QList<QByteArray> dev = read("/proc/net/dev").split('\n');
    // The first two lines are column headings.
    for (qsizetype i = 2; i < dev.size(); ++i) {
        const qsizetype colon = dev[i].indexOf(':');
        if (colon < 0)
            continue;
        const std::string name = dev[i].left(colon).trimmed().toStdString();
        const QList<QByteArray> f = dev[i].mid(colon + 1).simplified().split(' ');
        if (f.size() < 9)
            continue;
        // The first column after the name is bytes received and the ninth is bytes sent.
        const double rx = f[0].toDouble(), tx = f[8].toDouble();
        // Loopback keeps its own entry for network(), but stays out of the host's sums.
        now_.perIface[name] = {rx, tx};
        if (name != "lo") {
            now_.rx += rx;
            now_.tx += tx;
        }
    }
    for (const QByteArray &line : read("/proc/diskstats").split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10)
            continue;
        const QString name = QString::fromLatin1(f[2]);
        if (name.startsWith(QLatin1String("loop")) || name.startsWith(QLatin1String("ram")) ||
            !QFileInfo::exists(m_root + QLatin1String("/sys/block/") + name))
            continue; // whole disks only: partitions would count the same bytes twice
        // The sixth and tenth columns are sectors read and written. These are units of 512 bytes
        // whatever the disk's real sector size.
        now_.read += f[5].toDouble() * 512;
        now_.write += f[9].toDouble() * 512;
    }
    // The first sample has nothing to compare with, and a clock set back gives no usable time
    // span; both leave the rates and totals alone.
    if (m_last.at > 0 && now > m_last.at) {
        const double secs = double(now - m_last.at) / 1000;
        // A counter that went down, as after an interface was removed, gives 0. A growth of
        // 3000000 bytes in 2 seconds gives 1500000.
        auto rate = [secs](double a, double b) { return a >= b ? std::round((a - b) / secs) : 0.0; };
        s.net.rxBps = rate(now_.rx, m_last.rx);
        s.net.txBps = rate(now_.tx, m_last.tx);
        s.diskIO.readBps = rate(now_.read, m_last.read);
        s.diskIO.writeBps = rate(now_.write, m_last.write);
        // Traffic totals since the agent started, by local day and month.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(now);
        const int64_t day = local.date().toJulianDay();
        // Year and month in one number, so the same month of another year differs: May 2025 is
        // 2025 * 12 + 5 = 24305.
        const int64_t month = local.date().year() * 12 + local.date().month();
        // The reset comes before the new bytes are added, so traffic measured across midnight
        // counts wholly for the new day.
        if (day != m_day) {
            m_rxToday = m_txToday = 0;
            m_day = day;
        }
        if (month != m_month) {
            m_rxMonth = m_txMonth = 0;
            m_month = month;
        }
        const double drx = now_.rx >= m_last.rx ? now_.rx - m_last.rx : 0, dtx = now_.tx >= m_last.tx ? now_.tx - m_last.tx : 0;
        m_rxToday += drx;
        m_txToday += dtx;
        m_rxMonth += drx;
        m_txMonth += dtx;
    }
    // Replaced only now, because the rates and totals above still needed the old counters.
    m_last = now_;
    s.disks = mounts();
    // TCP
    for (const TcpEntry &e : readTcp(m_root)) {
        if (e.state == 0x01)
            ++s.tcp.established;
        else if (e.state == 0x06)
            ++s.tcp.timeWait;
    }
    // Pressure
    auto some10 = [this](const char *path) -> std::optional<double> {
        // The first line looks like "some avg10=1.23 avg60=...". The number starts six characters
        // after the match and ends at the next space. A kernel without this file gives an empty
        // text and no value.
        const QByteArray t = read(path);
        const qsizetype i = t.indexOf("avg10=");
        if (!t.startsWith("some") || i < 0)
            return std::nullopt;
        return round2(clampPct(t.mid(i + 6, t.indexOf(' ', i) - i - 6).toDouble()));
    };
    // The three figures are reported together or not at all.
    const auto pc = some10("/proc/pressure/cpu"), pm = some10("/proc/pressure/memory"), pi = some10("/proc/pressure/io");
    if (pc && pm && pi)
        s.pressure = PressureFigures{*pc, *pm, *pi};
    // Limits
    const QList<QByteArray> fileNr = read("/proc/sys/fs/file-nr").simplified().split(' ');
    // The file holds allocated handles, allocated but unused ones, and the maximum; the first
    // minus the second is the number in use.
    if (fileNr.size() == 3) {
        LimitFigures l;
        l.files = UsageLimit{safeInt(fileNr[0].toDouble() - fileNr[1].toDouble()), safeInt(fileNr[2].toDouble())};
        const QByteArray ctCount = read("/proc/sys/net/netfilter/nf_conntrack_count").trimmed();
        const QByteArray ctMax = read("/proc/sys/net/netfilter/nf_conntrack_max").trimmed();
        // These two files exist only while connection tracking is loaded, so the limit stays unset
        // otherwise.
        if (!ctCount.isEmpty() && !ctMax.isEmpty())
            l.conntrack = UsageLimit{safeInt(ctCount.toDouble()), safeInt(ctMax.toDouble())};
        s.limits = l;
    }
    // Temperatures and fans
    std::vector<TempReading> temps;
    std::vector<FanReading> fans;
    const QDir hw(m_root + QLatin1String("/sys/class/hwmon"));
    for (const QString &h : hw.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // filePath already contains m_root, so the files below are read with readFile; read()
        // would add the root a second time.
        const QString base = hw.filePath(h) + QLatin1Char('/');
        const QString chip = QString::fromLatin1(readFile(base + QLatin1String("name")).trimmed());
        const QDir d(base);
        for (const QString &input : d.entryList({QStringLiteral("temp*_input")}, QDir::Files)) {
            // Cuts the six characters of "_input", so "temp1_input" gives "temp1", the stem of the
            // label and limit files.
            const QString stem = input.left(input.size() - 6);
            bool ok = false;
            // The kernel gives thousandths of a degree: 45000 is 45 °C. A sensor that cannot be
            // read gives an empty text, fails the conversion and is skipped.
            const double celsius = readFile(base + input).trimmed().toDouble(&ok) / 1000;
            if (!ok)
                continue;
            TempReading t;
            const QString label = QString::fromLatin1(readFile(base + stem + QLatin1String("_label")).trimmed());
            t.name = (label.isEmpty() ? chip + QLatin1Char(' ') + stem : label).toStdString();
            t.c = round2(celsius);
            bool okCrit = false;
            const double crit = readFile(base + stem + QLatin1String("_crit")).trimmed().toDouble(&okCrit) / 1000;
            // A missing limit or one of zero is not a usable limit, so critC stays unset.
            if (okCrit && crit > 0)
                t.critC = round2(crit);
            temps.push_back(t);
        }
        for (const QString &input : d.entryList({QStringLiteral("fan*_input")}, QDir::Files)) {
            bool ok = false;
            const double rpm = readFile(base + input).trimmed().toDouble(&ok);
            if (ok)
                fans.push_back({(chip + QLatin1Char(' ') + input.left(input.size() - 6)).toStdString(), safeInt(rpm)});
        }
    }
    // Thermal zones often show the same sensors again, so they are read only when hwmon had no
    // temperatures.
    if (temps.empty()) {
        const QDir tz(m_root + QLatin1String("/sys/class/thermal"));
        for (const QString &z : tz.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs)) {
            bool ok = false;
            const double celsius = readFile(tz.filePath(z) + QLatin1String("/temp")).trimmed().toDouble(&ok) / 1000;
            if (ok)
                temps.push_back({readFile(tz.filePath(z) + QLatin1String("/type")).trimmed().toStdString(),
                                 round2(celsius), std::nullopt});
        }
    }
    if (!temps.empty())
        s.temps = temps;
    if (!fans.empty())
        s.fans = fans;
    return s;
}

// Runs once per measuring interval. The sample is replaced first, and both the history and the
// threshold check work on that same sample.
void LinuxSource::tick(int64_t now)
{
    // The start time doubles as the mark that ticking has begun; the start event therefore comes
    // before any alert from the first sample.
    if (m_startedAt == 0) {
        m_startedAt = now;
        m_events.add(now, "agent", "info", "Agent started",
                     "measuring this host every " + std::to_string(m_interval) + " ms");
    }
    m_sample = measure(now);
    // The text belongs to the previous sample; clearing it makes sampleText encode the new one.
    m_sampleText.clear();
    m_history.add(historyPointOf(m_sample, now));
    checkThresholds(m_sample, now);
}

// Encodes a sample once and hands the same text to every later caller until the next tick. If
// nothing has been measured yet, it runs the first tick itself.
std::string LinuxSource::sampleText(int64_t now)
{
    if (m_sample.ts == 0)
        tick(now);
    if (m_sampleText.empty()) {
        SampleMessage m;
        m.sample = m_sample;
        m_sampleText = encodeMessage(m);
    }
    return m_sampleText;
}

// Answers from the last sample without touching the disks, so the list is empty before the first
// tick.
std::vector<std::string> LinuxSource::reportedMounts(int64_t now)
{
    (void)now;
    std::vector<std::string> out;
    for (const MountUsage &m : m_sample.disks)
        out.push_back(m.mount);
    return out;
}

int64_t LinuxSource::historyBytes() const { return m_history.bytes(); }

// ---- events ------------------------------------------------------------------------------------------

void LinuxSource::checkThresholds(const Sample &s, int64_t now)
{
    // The total is put together from used, cached and free memory, with the free part read again
    // at this moment. With 6 GB used, 1 GB cached and 1 GB free, the share is 75 %.
    const int64_t memTotal = s.mem.usedBytes + s.mem.cachedBytes +
                             std::max<int64_t>(0, parseMeminfo(read("/proc/meminfo"))["MemFree"]);
    const double memPct = memTotal > 0 ? 100.0 * double(s.mem.usedBytes) / double(memTotal) : 0;
    m_events.checkThresholds(s, memPct, m_thresholds, now);
}

std::vector<HostEvent> LinuxSource::events(int64_t afterId, int64_t now, size_t max)
{
    (void)now;
    return m_events.after(afterId, max);
}

// ---- processes ----------------------------------------------------------------------------------------

ProcessesMessage LinuxSource::processes(int64_t now)
{
    // Lists the processes, busiest first. CPU use is measured from one call to the next, so a
    // process has no CPU figure the first time it is seen. Processes may end while the list is
    // being read; their files are then empty and they are skipped.
    ProcessesMessage m;
    m.ts = now;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    int64_t btime = 0;
    for (const QByteArray &line : read("/proc/stat").split('\n'))
        if (line.startsWith("btime "))
            btime = line.mid(6).trimmed().toLongLong();
    const long page = sysconf(_SC_PAGESIZE);
    // Collects only processes that exist now and replaces m_procTicks at the end, which drops the
    // ended ones.
    std::map<int64_t, std::pair<uint64_t, int64_t>> seen;
    const QDir proc(m_root + QLatin1String("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const int64_t pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString base = QLatin1String("/proc/") + entry;
        const QByteArray stat = read(base + QLatin1String("/stat"));
        // The name stands in parentheses and may itself contain spaces and parentheses, so the
        // last closing one marks its end.
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // Skips the parenthesis and the space, so f[0] is the state, the third field of the line.
        // Field n of the kernel's numbering is therefore f[n - 3].
        const QList<QByteArray> f = stat.mid(close + 2).split(' ');
        if (f.size() < 22)
            continue;
        ProcessInfo p;
        p.pid = pid;
        p.name = stat.mid(open + 1, close - open - 1).toStdString();
        QByteArray cmd = read(base + QLatin1String("/cmdline"));
        // Arguments are separated by NUL bytes. Kernel threads have no command line and get their
        // name in brackets instead.
        cmd.replace('\0', ' ');
        p.cmd = cmd.trimmed().isEmpty() ? "[" + p.name + "]" : QString::fromUtf8(cmd.trimmed()).toStdString();
        uint32_t uid = 0;
        for (const QByteArray &line : read(base + QLatin1String("/status")).split('\n'))
            if (line.startsWith("Uid:"))
                uid = line.mid(4).simplified().split(' ').value(0).toUInt();
        p.user = userName(uid);
        // Time in user mode plus time in the kernel, both in clock ticks.
        const uint64_t cpuTicks = f[11].toULongLong() + f[12].toULongLong();
        seen[pid] = {cpuTicks, now};
        // With 100 ticks per second, 50 more ticks in 2 seconds are 25 %; several busy threads can
        // exceed 100 %. Fewer ticks than before mean the pid now belongs to another process, so no
        // figure is given.
        if (auto it = m_procTicks.find(pid); it != m_procTicks.end() && now > it->second.second && cpuTicks >= it->second.first)
            p.cpuPct = round2(double(cpuTicks - it->second.first) / ticks / (double(now - it->second.second) / 1000) * 100);
        p.threads = f[17].toLongLong();
        // The start is given in ticks since boot; adding the boot time makes it seconds since
        // 1970.
        p.startedAt = btime + int64_t(f[19].toDouble() / ticks);
        // The resident size is counted in pages.
        p.rssBytes = std::max<int64_t>(0, f[21].toLongLong() * page);
        const QByteArray cg = read(base + QLatin1String("/cgroup"));
        if (cg.contains("docker") || cg.contains("containerd") || cg.contains("kubepods") || cg.contains("libpod") ||
            cg.contains("/lxc"))
            p.container = true;
        m.processes.push_back(std::move(p));
    }
    m_procTicks = std::move(seen);
    std::sort(m.processes.begin(), m.processes.end(), [](const ProcessInfo &a, const ProcessInfo &b) {
        return a.cpuPct != b.cpuPct ? a.cpuPct > b.cpuPct : a.rssBytes > b.rssBytes;
    });
    // Cut after sorting, so the processes left out are those with the least CPU use and, among
    // equals, the least memory.
    if (m.processes.size() > kMaxProcesses)
        m.processes.resize(kMaxProcesses);
    return m;
}

// ---- network ------------------------------------------------------------------------------------------

NetworkMessage LinuxSource::network(int64_t now)
{
    // Describes interfaces, listening ports, remote peers, gateways and resolvers. The order
    // matters: the interfaces settle whether the host has a public address, which the ports need,
    // and the listening ports settle the direction of the peers.
    NetworkMessage m;
    m.ts = now;
    bool hostHasPublic = false;
    const QDir net(m_root + QLatin1String("/sys/class/net"));
    const auto qtIfaces = QNetworkInterface::allInterfaces();
    for (const QString &name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString base = QLatin1String("/sys/class/net/") + name + QLatin1Char('/');
        NetInterface i;
        i.name = name.toStdString();
        for (const QNetworkInterface &qi : qtIfaces)
            if (qi.name() == name)
                for (const QNetworkAddressEntry &e : qi.addressEntries()) {
                    const QHostAddress a = e.ip();
                    // Link-local addresses are neither listed nor considered for the public check.
                    if (a.isLinkLocal())
                        continue;
                    i.addrs.push_back(a.toString().toStdString());
                    if (exposureOf(a, false) == QLatin1String("public"))
                        hostHasPublic = true;
                }
        // Gives no value for a file that cannot be read or is not a number, so the caller can tell
        // that from a real 0.
        auto num = [&](const char *file) -> std::optional<int64_t> {
            bool ok = false;
            const int64_t v = read(base + QLatin1String(file)).trimmed().toLongLong(&ok);
            return ok ? std::optional<int64_t>(v) : std::nullopt;
        };
        const QByteArray mac = read(base + QLatin1String("address")).trimmed();
        if (!mac.isEmpty() && mac != "00:00:00:00:00:00")
            i.mac = mac.toStdString();
        if (auto mtu = num("mtu"); mtu && *mtu > 0)
            i.mtu = *mtu;
        const QByteArray state = read(base + QLatin1String("operstate")).trimmed();
        if (!state.isEmpty())
            i.state = state.toStdString();
        // A link that is down or virtual reports -1 or refuses the read; the speed then stays
        // unset.
        if (auto speed = num("speed"); speed && *speed > 0)
            i.speedMbps = *speed;
        const QByteArray duplex = read(base + QLatin1String("duplex")).trimmed();
        if (duplex == "full" || duplex == "half")
            i.duplex = duplex.toStdString();
        if (auto v = num("statistics/rx_errors"); v && *v >= 0) i.rxErrors = *v;
        if (auto v = num("statistics/tx_errors"); v && *v >= 0) i.txErrors = *v;
        if (auto v = num("statistics/rx_dropped"); v && *v >= 0) i.rxDrops = *v;
        if (auto v = num("statistics/tx_dropped"); v && *v >= 0) i.txDrops = *v;
        m.interfaces.push_back(std::move(i));
    }
    // Per-interface rates over the last sample interval.
    auto &previous = m_ifacePrevious;
    int64_t &previousAt = m_ifacePreviousAt;
    for (NetInterface &i : m.interfaces) {
        const auto cur = m_last.perIface.find(i.name);
        const auto prev = previous.find(i.name);
        // An interface needs a reading at both ends. Two calls without a tick between them have no
        // time span, and the check then prevents a division by zero.
        if (cur != m_last.perIface.end() && prev != previous.end() && m_last.at > previousAt) {
            const double secs = double(m_last.at - previousAt) / 1000;
            i.rxBps = std::max(0.0, std::round((cur->second.first - prev->second.first) / secs));
            i.txBps = std::max(0.0, std::round((cur->second.second - prev->second.second) / secs));
        }
    }
    // Stored after the loop, which still compares with the older counters.
    previous = m_last.perIface;
    previousAt = m_last.at;

    const auto tcp = readTcp(m_root);
    std::set<int> listeningPorts;
    std::map<std::pair<std::string, int>, ListeningPort> listening;
    for (const TcpEntry &e : tcp) {
        if (e.state != 0x0A)
            continue;
        listeningPorts.insert(e.localPort);
        ListeningPort p;
        p.port = e.localPort;
        p.bind = e.local.toString().toStdString();
        p.exposure = exposureOf(e.local, hostHasPublic).toStdString();
        // Keyed by address and port, so several sockets sharing both, one per worker for instance,
        // become a single row.
        listening[{p.bind, p.port}] = p;
    }
    // Which process owns a listening socket: visible for our own processes (all of them as root).
    std::map<uint64_t, std::string> inodeOwner;
    const QDir proc(m_root + QLatin1String("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QDir fds(proc.filePath(entry) + QLatin1String("/fd"));
        const QStringList list = fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        if (list.isEmpty())
            continue;
        const std::string comm = read(QLatin1String("/proc/") + entry + QLatin1String("/comm")).trimmed().toStdString();
        for (const QString &fd : list) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (target.startsWith(QLatin1String("socket:[")))
                inodeOwner[target.mid(8, target.size() - 9).toULongLong()] = comm;
        }
    }
    static const std::map<int, const char *> kUsual{{22, "sshd"}, {25, "smtp"}, {53, "dns"}, {80, "http"},
                                                   {443, "https"}, {3306, "mysqld"}, {5432, "postgres"},
                                                   {6379, "redis-server"}, {7655, "pulseharbor-agent"}, {9100, "node_exporter"}};
    for (const TcpEntry &e : tcp) {
        if (e.state != 0x0A)
            continue;
        // Finds the entry made in the first pass, because the key is built from the same address
        // and port.
        ListeningPort &p = listening[{e.local.toString().toStdString(), e.localPort}];
        if (auto it = inodeOwner.find(e.inode); it != inodeOwner.end() && e.inode != 0) {
            p.process = it->second;
        } else if (auto u = kUsual.find(e.localPort); u != kUsual.end()) {
            // Without a known owner, the name comes from the port number alone and is marked as a
            // guess.
            p.process = u->second;
            p.guess = true;
        }
    }
    for (auto &[key, p] : listening)
        m.listening.push_back(p);
    // Remote peers: established (and half-open outgoing) connections, grouped by address, port
    // and who opened them. Loopback traffic is this host talking to itself.
    std::map<std::tuple<std::string, int, std::string>, PeerConnection> peers;
    for (const TcpEntry &e : tcp) {
        if ((e.state != 0x01 && e.state != 0x02) || e.remote.isLoopback())
            continue;
        // A connection on a port this host listens on counts as incoming, any other as outgoing.
        // This needs the complete set of listening ports.
        const bool in = listeningPorts.count(e.localPort) > 0;
        const std::string ip = e.remote.toString().toStdString();
        // Uses the port on the service's side, since the other one is picked at random for each
        // connection. Local 443 with remote 51000 is listed as 443 "in"; local 51000 with remote
        // 443 as 443 "out".
        const int port = in ? e.localPort : e.remotePort;
        auto [it, fresh] = peers.try_emplace({ip, port, in ? "in" : "out"});
        PeerConnection &p = it->second;
        if (fresh) {
            p.ip = ip;
            p.port = port;
            p.direction = in ? "in" : "out";
            p.count = 0;
        }
        ++p.count;
        // Half-open connections are part of `count` too; `pending` stays unset when there are
        // none.
        if (e.state == 0x02)
            p.pending = p.pending.value_or(0) + 1;
    }
    for (auto &[key, p] : peers)
        m.peers.push_back(p);
    std::vector<GatewayInfo> gateways;
    const QList<QByteArray> route = read("/proc/net/route").split('\n');
    for (qsizetype i = 1; i < route.size(); ++i) {
        const QList<QByteArray> f = route[i].simplified().split(' ');
        // A destination of all zeros is the default route. The first column is its interface and
        // the third its gateway.
        if (f.size() > 2 && f[1] == "00000000") {
            // The parser takes an address with a port, which this column lacks, so a port of zero
            // is appended.
            const auto [addr, port] = parseProcAddress(f[2] + ":0");
            (void)port;
            gateways.push_back({addr.toString().toStdString(), f[0].toStdString()});
        }
    }
    m.gateways = gateways;
    std::vector<std::string> resolvers;
    for (const QByteArray &line : read("/etc/resolv.conf").split('\n'))
        if (line.startsWith("nameserver"))
            resolvers.push_back(line.mid(10).trimmed().toStdString());
    m.resolvers = resolvers;
    return m;
}

// ---- system and storage ---------------------------------------------------------------------------------

SystemMessage LinuxSource::system(int64_t now)
{
    // Collects facts that change slowly: hardware, clock, logins and traffic totals. Parts the
    // host does not reveal stay unset.
    SystemMessage m;
    m.ts = now;
    // Firmware files are often missing in containers and on some boards, and some need root; an
    // empty read becomes no value.
    auto dmi = [this](const char *f) -> std::optional<std::string> {
        const QByteArray v = read(QLatin1String("/sys/class/dmi/id/") + QLatin1String(f)).trimmed();
        return v.isEmpty() ? std::nullopt : std::optional<std::string>(QString::fromUtf8(v).toStdString());
    };
    HardwareInfo hw;
    hw.vendor = dmi("sys_vendor");
    hw.product = dmi("product_name");
    hw.version = dmi("product_version");
    hw.biosVendor = dmi("bios_vendor");
    hw.biosVersion = dmi("bios_version");
    hw.biosDate = dmi("bios_date");
    if (auto c = dmi("chassis_type"))
        hw.chassis = chassisName(QString::fromStdString(*c).toInt());
    if (hw.vendor || hw.product)
        m.hardware = hw;
    // Cloud placement as the firmware tells it; the agent asks no metadata service.
    const std::string vendor = hw.vendor.value_or("") + " " + hw.product.value_or("");
    // Vendor and product are joined with one space, so the last entry needs "Microsoft
    // Corporation" as vendor and a product that begins with "Virtual". The vendor alone would also
    // match physical machines.
    for (auto [needle, provider] : {std::pair{"Amazon EC2", "aws"}, {"Google", "gcp"}, {"Hetzner", "hetzner"},
                                    {"DigitalOcean", "digitalocean"}, {"Microsoft Corporation Virtual", "azure"}})
        if (vendor.find(needle) != std::string::npos)
            m.cloud = CloudInfo{provider, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    ClockInfo clock;
    const QByteArray tz = QTimeZone::systemTimeZoneId();
    if (!tz.isEmpty())
        clock.timezone = tz.toStdString();
    // Zeroed, so no mode bits are set and adjtimex only reads the clock state; setting the clock
    // would need privileges.
    timex tx{};
    const int state = adjtimex(&tx);
    if (state != -1) {
        clock.synced = state != TIME_ERROR && !(tx.status & STA_UNSYNC);
        // The unit depends on the status flag: with STA_NANO, 2500000 is 2.5 ms, otherwise the
        // offset is in microseconds. The maximum error below is in microseconds either way.
        clock.offsetMs = round2(double(tx.offset) / ((tx.status & STA_NANO) ? 1e6 : 1e3));
        clock.maxErrorMs = round2(double(std::max<long>(0, tx.maxerror)) / 1e3);
    }
    // The kernel cuts process names to 15 characters, so systemd-timesyncd appears as
    // "systemd-timesyn" and is mapped back to its full name.
    static const std::map<std::string, std::string> kDaemons{{"chronyd", "chronyd"}, {"systemd-timesyn", "systemd-timesyncd"},
                                                             {"ntpd", "ntpd"}, {"openntpd", "openntpd"}, {"timedatex", "timedatex"}};
    const QDir proc(m_root + QLatin1String("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const std::string comm = read(QLatin1String("/proc/") + entry + QLatin1String("/comm")).trimmed().toStdString();
        if (auto it = kDaemons.find(comm); it != kDaemons.end()) {
            clock.daemon = it->second;
            break;
        }
    }
    m.clock = clock;
    // The login records come from the running system through libc and do not follow m_root, so
    // they are left out when another root is set.
    if (m_root.isEmpty()) {
        std::vector<LoginSession> sessions;
        setutxent();
        while (const utmpx *u = getutxent()) {
            if (u->ut_type != USER_PROCESS)
                continue;
            LoginSession s;
            // These fields have a fixed size and no closing NUL when full, so the length is
            // bounded by the array.
            s.user = std::string(u->ut_user, strnlen(u->ut_user, sizeof u->ut_user));
            s.tty = std::string(u->ut_line, strnlen(u->ut_line, sizeof u->ut_line));
            const std::string host(u->ut_host, strnlen(u->ut_host, sizeof u->ut_host));
            if (!host.empty())
                s.host = host;
            s.since = int64_t(u->ut_tv.tv_sec) * 1000 + u->ut_tv.tv_usec / 1000;
            sessions.push_back(std::move(s));
        }
        endutxent();
        m.sessions = sessions;
    }
    // Before the first tick there are no totals to show. Counting starts with the agent, so the
    // last month is reported as zero and `since` tells where the totals begin.
    if (m_startedAt > 0) {
        TrafficTotals t;
        t.today = {safeInt(m_rxToday), safeInt(m_txToday)};
        t.month = {safeInt(m_rxMonth), safeInt(m_txMonth)};
        t.lastMonth = {0, 0};
        t.since = m_startedAt;
        m.traffic = t;
    }
    return m;
}

// Lists the physical and virtual disks from /sys/block and then the software RAID arrays from
// /proc/mdstat.
StorageMessage LinuxSource::storage(int64_t now)
{
    StorageMessage m;
    m.ts = now;
    const QDir block(m_root + QLatin1String("/sys/block"));
    for (const QString &name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        // Devices backed by files, memory or other disks are left out, as their space would be
        // listed twice or is no disk at all. The md arrays are reported further down.
        if (name.startsWith(QLatin1String("loop")) || name.startsWith(QLatin1String("ram")) ||
            name.startsWith(QLatin1String("dm-")) || name.startsWith(QLatin1String("md")) || name.startsWith(QLatin1String("zram")))
            continue;
        const QString base = QLatin1String("/sys/block/") + name + QLatin1Char('/');
        StorageDisk d;
        d.name = name.toStdString();
        // The size is in units of 512 bytes, also on disks with 4096 byte sectors.
        d.sizeBytes = std::max<int64_t>(0, read(base + QLatin1String("size")).trimmed().toLongLong() * 512);
        const QByteArray vendor = read(base + QLatin1String("device/vendor")).trimmed();
        const QByteArray model = read(base + QLatin1String("device/model")).trimmed();
        // Virtual disks are recognised before the rotational flag is read, because they may report
        // themselves as rotating.
        if (name.startsWith(QLatin1String("nvme")))
            d.kind = "nvme";
        else if (name.startsWith(QLatin1String("vd")) || name.startsWith(QLatin1String("xvd")) || vendor.contains("QEMU") ||
                 vendor.contains("VMware") || vendor.contains("Msft") || model.contains("QEMU"))
            d.kind = "virtual";
        else if (read(base + QLatin1String("queue/rotational")).trimmed() == "1")
            d.kind = "hdd";
        else
            d.kind = "ssd";
        if (!model.isEmpty())
            d.model = QString::fromUtf8(model).toStdString();
        // NVMe disks keep the version in firmware_rev and SCSI disks in rev.
        QByteArray fw = read(base + QLatin1String("device/firmware_rev")).trimmed();
        if (fw.isEmpty())
            fw = read(base + QLatin1String("device/rev")).trimmed();
        if (!fw.isEmpty())
            d.firmware = QString::fromUtf8(fw).toStdString();
        m.disks.push_back(std::move(d));
    }
    // Software RAID from /proc/mdstat.
    const QList<QByteArray> md = read("/proc/mdstat").split('\n');
    std::vector<RaidArray> arrays;
    // An array takes up several lines: "md0 : active raid1 sdb1[1] sda1[0]", then one with size
    // and counts, then perhaps a progress line. Other lines do not start with "md" and are passed
    // over.
    for (qsizetype i = 0; i < md.size(); ++i) {
        const QByteArray &line = md[i];
        if (!line.startsWith("md"))
            continue;
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 3 || f[1] != ":")
            continue;
        RaidArray a;
        a.name = f[0].toStdString();
        qsizetype k = 2;
        a.state = f[k++].toStdString(); // active / inactive
        if (k < f.size() && (f[k] == "(read-only)" || f[k] == "(auto-read-only)"))
            a.state += " " + f[k++].toStdString();
        // An inactive array has no level in this place; the word is then left for the member loop.
        if (k < f.size() && f[k].startsWith("raid"))
            a.level = f[k++].toStdString();
        else
            a.level = "unknown";
        for (; k < f.size(); ++k) {
            const QByteArray &m_ = f[k];
            // The number in brackets is the member's slot and is cut off: "sda1[0](F)" is the
            // device sda1, marked as faulty.
            const qsizetype br = m_.indexOf('[');
            RaidMember member;
            member.device = (br > 0 ? m_.left(br) : m_).toStdString();
            member.state = m_.contains("(F)") ? "faulty" : m_.contains("(S)") ? "spare" : "in_sync";
            a.members.push_back(member);
        }
        a.disks = int64_t(a.members.size());
        if (i + 1 < md.size()) {
            const QByteArray next = md[i + 1];
            const QList<QByteArray> g = next.simplified().split(' ');
            // The size is given in blocks of 1024 bytes.
            if (g.size() > 1 && g[1] == "blocks")
                a.sizeBytes = g[0].toLongLong() * 1024;
            const qsizetype slash = next.indexOf('/');
            // Searches back from the slash for the bracket of "[2/1]", which means 2 members
            // wanted and 1 working, so the array is degraded by 1. These counts replace the number
            // of listed members, which can include spares.
            const qsizetype open = next.lastIndexOf('[', slash);
            if (slash > 0 && open >= 0) {
                const int want = next.mid(open + 1, slash - open - 1).toInt();
                const int have = next.mid(slash + 1, next.indexOf(']', slash) - slash - 1).toInt();
                a.disks = want;
                a.degraded = std::max(0, want - have);
            }
        }
        if (i + 2 < md.size()) {
            const QByteArray sync = md[i + 2];
            for (const char *kind : {"recovery", "resync", "reshape", "check"}) {
                // The space before the equals sign selects a running operation; a waiting one is
                // written as "resync=DELAYED" and has no percentage.
                const qsizetype at = sync.indexOf(QByteArray(kind) + " =");
                if (at < 0)
                    continue;
                a.sync = kind;
                const qsizetype pct = sync.indexOf('%', at);
                // Reads the text between the equals sign and the percent sign: "recovery = 12.6%"
                // gives 12.6.
                a.syncPct = round2(clampPct(sync.mid(at + qsizetype(std::strlen(kind)) + 2, pct - at - qsizetype(std::strlen(kind)) - 2).trimmed().toDouble()));
                const qsizetype fin = sync.indexOf("finish=");
                // "finish=127.5min" gives 127.5 minutes.
                if (fin >= 0)
                    a.syncLeftMin = round2(std::max(0.0, sync.mid(fin + 7, sync.indexOf("min", fin) - fin - 7).toDouble()));
            }
        }
        arrays.push_back(std::move(a));
    }
    if (!arrays.empty())
        m.raid = arrays;
    return m;
}

// ---- feeds and requests ---------------------------------------------------------------------------------

std::vector<FeedSpec> LinuxSource::feeds() const
{
    // Each name needs its branch in feedText, which returns an empty text for a name it does not
    // know.
    return {{"processes", 5000}, {"network", 15000}, {"system", 60000}, {"storage", 60000}, {"alerts", 300000}};
}

std::string LinuxSource::feedText(std::string_view type, int64_t now)
{
    if (type == "processes")
        return encodeMessage(processes(now));
    if (type == "network")
        return encodeMessage(network(now));
    if (type == "system")
        return encodeMessage(system(now));
    if (type == "storage")
        return encodeMessage(storage(now));
    if (type == "alerts")
        return alertsText();
    return {};
}

// Used for the feed and for the broadcast after a change, so both show the current settings in the
// same form.
std::string LinuxSource::alertsText() const
{
    AlertsMessage m;
    m.thresholds = m_thresholds;
    m.pausedUntil = m_pausedUntil;
    return encodeMessage(m);
}

// Without a path the settings live only in memory. The keys must stay the same as those the
// constructor reads, or saved values would be replaced by defaults at the next start.
void LinuxSource::saveAlerts() const
{
    if (m_alertsPath.isEmpty())
        return;
    QJsonObject t{{QStringLiteral("cpuPct"), int(m_thresholds.cpuPct)},
                  {QStringLiteral("cpuMinutes"), int(m_thresholds.cpuMinutes)},
                  {QStringLiteral("memPct"), int(m_thresholds.memPct)},
                  {QStringLiteral("diskWarnPct"), int(m_thresholds.diskWarnPct)},
                  {QStringLiteral("diskCritPct"), int(m_thresholds.diskCritPct)}};
    QJsonObject o{{QStringLiteral("thresholds"), t}};
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far beyond any time
    // in milliseconds.
    if (m_pausedUntil)
        o.insert(QStringLiteral("pausedUntil"), double(*m_pausedUntil));
    // Writes to a temporary file and renames it on commit, so an interrupted write leaves the
    // previous settings in place.
    QSaveFile f(m_alertsPath);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(o).toJson());
        f.commit();
    }
}

// Handles the requests this source has its own answer for and passes the others to DataSource.
// Changes to the alert settings follow one order: change the members, save them, reply to the
// sender, then broadcast, since the broadcast text is built from the members.
void LinuxSource::handle(const ConsoleRequest &request, const RequestContext &ctx)
{
    if (const auto *h = std::get_if<HistoryGetRequest>(&request)) {
        ctx.reply(encodeMessage(m_history.history(h->id, h->range, ctx.now)));
    } else if (const auto *du = std::get_if<DuGetRequest>(&request)) {
        // Walking a large tree takes a while: do it off the event loop and answer when done. The
        // reply only ever runs back on the main thread, where it checks its link is still there.
        auto reply = ctx.reply;
        // The walk needs the path below m_root, while the console gets back the path it asked for.
        const std::string path = m_root.toStdString() + du->path;
        const std::string shownPath = du->path;
        const std::string id = du->id;
        // Everything is captured by value, since the request and its context may be gone when the
        // walk ends. `this` is not captured, so the worker touches no state of the source.
        QThreadPool::globalInstance()->start([reply, path, shownPath, id] {
            DuMessage m;
            m.id = id;
            m.usage = diskUsage(path);
            m.usage.path = shownPath;
            std::string text = encodeMessage(m);
            // Posts the reply to the event loop of the application object's thread instead of
            // running it on the worker.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [reply, text] { reply(text); }, Qt::QueuedConnection);
        });
    } else if (const auto *t = std::get_if<AlertsThresholdsSetRequest>(&request)) {
        // The same rule the constructor applies to the file. It is checked before anything
        // changes, so a refused request leaves the old limits in force; 90 and 90 are refused.
        if (t->thresholds.diskWarnPct >= t->thresholds.diskCritPct) {
            ctx.reply(errorText("bad_request", "The disk warning level must be below the critical level.", t->id));
            return;
        }
        m_thresholds = t->thresholds;
        saveAlerts();
        m_events.add(ctx.now, "config", "info", "Alert thresholds changed", "from a console");
        ctx.reply(doneText(t->id));
        ctx.broadcast(alertsText());
    } else if (const auto *p = std::get_if<AlertsPauseRequest>(&request)) {
        // A time that is not in the future ends the pause, so zero can be sent to resume alerts.
        if (p->until > ctx.now)
            m_pausedUntil = p->until;
        else
            m_pausedUntil.reset();
        saveAlerts();
        ctx.reply(doneText(p->id));
        ctx.broadcast(alertsText());
    } else if (std::holds_alternative<PeersSetRequest>(request)) {
        // No peer probing here; the request has no answer.
    } else {
        DataSource::handle(request, ctx);
    }
}

} // namespace ph::agent
