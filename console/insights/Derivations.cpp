/*
 * Derives the figures, states and short texts the console shows from the reports held in a
 * LiveServer. The functions keep no state; where time matters, the caller passes `now` in
 * milliseconds. Small predicates and percentages feed the larger selections, such as diskPercent()
 * into fullestDisk() and isTroubledContainer() into troubledContainers(). Several results are
 * pointers or spans into the reports they were given, so they are valid only while those reports
 * live.
 */
#include "insights/Derivations.h"

#include "fleet/Format.h"
#include "insights/TextHelpers.h"

#include <algorithm>
#include <cmath>

namespace ph::insights {

using namespace ph::protocol;
using fleet::LiveServer;

namespace {
constexpr double kDayMs = 86'400'000.0;
} // namespace

// ---- samples ---------------------------------------------------------------------------------

SampleSpan sampleWindow(const LiveServer &live)
{
    if (!live.recent)
        return {};
    const fleet::SampleWindow &recent = *live.recent;
    // The sizes are unsigned, so the subtraction is made only when there is an excess; otherwise
    // it would wrap. The oldest surplus entries are skipped and the tail is kept.
    const std::size_t skip = recent.size() > kSampleWindow ? recent.size() - kSampleWindow : 0;
    return {recent.begin() + std::ptrdiff_t(skip), recent.end()};
}

// The total comes from the host report, not the sample, so without that report the result is 0.
// For example, 6 GiB used of 8 GiB gives 75.
double memoryPercent(const Sample &sample, const HostInfo *host)
{
    if (!host || host->memTotalBytes <= 0)
        return 0;
    return double(sample.mem.usedBytes) / double(host->memTotalBytes) * 100;
}

double memoryPercent(const LiveServer &live)
{
    return live.sample ? memoryPercent(*live.sample, live.host.get()) : 0;
}

double diskPercent(const MountUsage &disk)
{
    if (disk.totalBytes == 0)
        return 0;
    return double(disk.usedBytes) / double(disk.totalBytes) * 100;
}

const MountUsage *fullestDisk(const Sample &sample)
{
    const MountUsage *best = nullptr;
    double bestPct = 0;
    for (const MountUsage &d : sample.disks) {
        const double pct = diskPercent(d);
        // The first disk is taken even at 0 percent, so null means the sample lists no disks. The
        // strict comparison lets the earlier disk win a tie.
        if (!best || pct > bestPct) {
            best = &d;
            bestPct = pct;
        }
    }
    return best;
}

double fullestDiskPercent(const Sample &sample)
{
    const MountUsage *d = fullestDisk(sample);
    return d ? diskPercent(*d) : 0;
}

// Fits a least-squares line through disk use over time and extends it from the last usable point
// to 100 percent. With use growing 2 points a day and the last reading at 80, the answer is (100 -
// 80) / 2 = 10 days. Points must come in time order, since the last one in the span is taken as
// the current level.
std::optional<double> diskFullForecastDays(std::span<const HistoryPoint> points)
{
    // Centre on the means before summing: times are around 1.7e12 ms, and their squares would
    // swamp the differences that carry the slope.
    std::size_t n = 0;
    double meanTs = 0, meanPct = 0;
    const HistoryPoint *last = nullptr;
    for (const HistoryPoint &p : points) {
        // Written as a negation so that NaN is skipped along with zero. The second pass must use
        // the same test, or the means would not match the points summed.
        if (!(p.diskPct > 0))
            continue;
        ++n;
        meanTs += double(p.ts);
        meanPct += p.diskPct;
        last = &p;
    }
    if (n < 6)
        return std::nullopt;
    meanTs /= double(n);
    meanPct /= double(n);
    double num = 0, den = 0;
    for (const HistoryPoint &p : points) {
        if (!(p.diskPct > 0))
            continue;
        const double dt = double(p.ts) - meanTs;
        num += dt * (p.diskPct - meanPct);
        den += dt * dt;
    }
    // All points share one time, so no slope can be computed.
    if (den == 0)
        return std::nullopt;
    const double slope = num / den;
    // Flat or shrinking use never reaches 100 percent, so there is no forecast.
    if (!(slope > 0))
        return std::nullopt;
    // The slope is in percent per millisecond, hence the division by kDayMs. A very small slope
    // can overflow this to infinity, which the next check turns into no forecast.
    const double days = (100 - last->diskPct) / slope / kDayMs;
    if (!std::isfinite(days))
        return std::nullopt;
    return days;
}

// The span refers to the stored points and copies nothing. A missing history, a missing "7d" entry
// and an entry with a null pointer all give an empty span.
std::span<const HistoryPoint> weekHistory(const LiveServer &live)
{
    if (!live.history)
        return {};
    const auto it = live.history->find(std::string_view("7d"));
    if (it == live.history->end() || !it->second)
        return {};
    return it->second->points;
}

// A reported limit of 0 counts as no limit; otherwise isHotSensor() would call a sensor hot from
// -10 degrees.
bool hasTemperatureLimit(const TempReading &t)
{
    return t.critC && *t.critC != 0;
}

// With a limit of 100 a sensor is hot from 90 degrees; without one, from 85.
bool isHotSensor(const TempReading &t)
{
    if (hasTemperatureLimit(t))
        return t.c >= *t.critC - 10;
    return t.c >= 85;
}

// ---- clock -----------------------------------------------------------------------------------

double clockUncertaintyMs(const ClockInfo &clock)
{
    // Takes the larger of the offset's size and the error bound, with missing values as 0: an
    // offset of -40 and a bound of 15 give 40.
    return std::max(std::abs(clock.offsetMs.value_or(0)), clock.maxErrorMs.value_or(0));
}

// Small values keep one decimal and larger ones none: 2.5 gives "2.5 ms", 250 gives "250 ms", 1500
// gives "1.5 s" and 12000 gives "12 s".
QString formatClockError(double ms)
{
    if (ms >= 1000)
        return fixedText(ms / 1000, ms < 10'000 ? 1 : 0) + QStringLiteral(" s");
    return fixedText(ms, ms >= 10 ? 0 : 1) + QStringLiteral(" ms");
}

// ---- storage ---------------------------------------------------------------------------------

RaidState raidState(const RaidArray &array)
{
    // Tested first, so an inactive array that also lacks members is reported as inactive.
    if (array.state == "inactive")
        return RaidState::Inactive;
    if (array.degraded.value_or(0) > 0)
        return RaidState::Degraded;
    return RaidState::Ok;
}

QString raidStateText(RaidState state)
{
    switch (state) {
    case RaidState::Degraded:
        return QStringLiteral("degraded");
    case RaidState::Inactive:
        return QStringLiteral("inactive");
    case RaidState::Ok:
        break;
    }
    return QStringLiteral("ok");
}

QString raidSyncText(const RaidArray &array)
{
    if (!array.sync)
        return {};
    QString text = qs(*array.sync) + u' ' + fixedText(array.syncPct.value_or(0), 1) + u'%';
    if (array.syncLeftMin && *array.syncLeftMin != 0) {
        // A remainder that rounds to 0, such as 0.3, is shown as 1 minute; an exact 0 or a missing
        // value drops the phrase.
        const double n = std::max(1.0, roundHalfUp(*array.syncLeftMin));
        text += QStringLiteral(" \u00b7 about %1 min left").arg(fixedText(n, 0));
    }
    return text;
}

BtrfsCounters btrfsCounters(const BtrfsFilesystem &fs)
{
    BtrfsCounters c;
    for (const BtrfsDevice &d : fs.devices) {
        c.errors += d.errors;
        // A device that does not report the flag counts as present.
        if (d.missing.value_or(false))
            ++c.missing;
    }
    return c;
}

// ---- certificates and domains -----------------------------------------------------------------

QString checkStatusText(CheckStatus status)
{
    switch (status) {
    case CheckStatus::Warn:
        return QStringLiteral("warn");
    case CheckStatus::Crit:
        return QStringLiteral("crit");
    case CheckStatus::Ok:
        break;
    }
    return QStringLiteral("ok");
}

std::optional<int64_t> certDaysLeft(const CertCheck &cert, int64_t now)
{
    if (!cert.notAfter)
        return std::nullopt;
    // Floor rounds towards the past, so a certificate that expired 12 hours ago gives -1 and not
    // 0.
    return int64_t(std::floor(double(*cert.notAfter - now) / kDayMs));
}

// Works on whole days: 3.9 days left floors to 3 and is critical, 14.9 floors to 14 and is a
// warning. A check that failed or has no end date is critical too.
CheckStatus certStatus(const CertCheck &cert, int64_t now)
{
    const auto days = certDaysLeft(cert, now);
    if (cert.error || !days || *days <= 3)
        return CheckStatus::Crit;
    if (*days <= 14)
        return CheckStatus::Warn;
    return CheckStatus::Ok;
}

CheckStatus domainStatus(const DomainCheck &domain, int64_t now)
{
    // Unlike for a certificate, an unknown expiry is no problem here. The limits below compare
    // fractional days, so 6.9 is critical and exactly 7 is a warning.
    if (!domain.expires)
        return CheckStatus::Ok;
    const double d = double(*domain.expires - now) / kDayMs;
    if (d < 7)
        return CheckStatus::Crit;
    if (d < 30)
        return CheckStatus::Warn;
    return CheckStatus::Ok;
}

QString certAddress(const CertCheck &cert)
{
    if (cert.port == 443)
        return qs(cert.host);
    return qs(cert.host) + u':' + QString::number(cert.port);
}

// ---- services, check-ins, logs ----------------------------------------------------------------

std::vector<const ServiceInfo *> failedServices(const LiveServer &live)
{
    std::vector<const ServiceInfo *> out;
    if (live.services)
        for (const ServiceInfo &s : live.services->list)
            if (s.active == "failed")
                out.push_back(&s);
    return out;
}

std::vector<const CheckinInfo *> lateCheckins(const LiveServer &live)
{
    std::vector<const CheckinInfo *> out;
    if (live.checkins)
        for (const CheckinInfo &c : live.checkins->checkins)
            if (c.state == "late" || c.state == "failed")
                out.push_back(&c);
    return out;
}

// Null when there are no log statistics, no "1h" entry, or an entry without a result.
// logErrorsLastHour() turns each of these into 0, so its 0 does not prove that logs were read.
const LogStats *hourLogStats(const LiveServer &live)
{
    if (!live.logStats)
        return nullptr;
    const auto it = live.logStats->find(std::string_view("1h"));
    if (it == live.logStats->end())
        return nullptr;
    return it->second.stats.get();
}

int64_t logErrorsLastHour(const LiveServer &live)
{
    const LogStats *stats = hourLogStats(live);
    if (!stats)
        return 0;
    int64_t sum = 0;
    for (const LogSourceCount &s : stats->sources)
        sum += s.errors;
    return sum;
}

// ---- containers ------------------------------------------------------------------------------

bool isTroubledContainer(const ContainerInfo &c)
{
    if (c.state == "restarting" || c.health.value_or(std::string()) == "unhealthy")
        return true;
    // An out-of-memory kill counts only together with at least one restart.
    if (c.oomKilled && c.restarts > 0)
        return true;
    // The limit test comes first, so a container without a limit never reaches the division. Use
    // must exceed 90 percent: 950 of 1000 qualifies, 900 does not.
    return c.hasMemoryLimit() && double(c.memBytes) / double(c.memLimitBytes) > 0.9;
}

std::vector<const ContainerInfo *> troubledContainers(const LiveServer &live)
{
    std::vector<const ContainerInfo *> out;
    if (live.containers)
        for (const ContainerInfo &c : live.containers->containers)
            if (isTroubledContainer(c))
                out.push_back(&c);
    return out;
}

// ---- applications ----------------------------------------------------------------------------

std::vector<AppNoteRef> appNotes(const LiveServer &live)
{
    std::vector<AppNoteRef> out;
    if (!live.apps)
        return out;
    for (const AppInfo &app : live.apps->list)
        if (app.notes)
            for (const AppNote &note : *app.notes)
                if (note.level != "info")
                    out.push_back({&app, &note});
    // Only critical notes move forward. The stable sort keeps application order, and note order
    // within it, among the critical notes and among the rest.
    std::stable_sort(out.begin(), out.end(), [](const AppNoteRef &a, const AppNoteRef &b) {
        return a.note->level == "crit" && b.note->level != "crit";
    });
    return out;
}

QString firstClause(const QString &text)
{
    qsizetype end = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        // The mark must be followed by a space, so "10.5" or "host:80" does not end the clause.
        // "Disk full: clean up" gives "Disk full". A full stop at the very end is not found here
        // and is cut off below.
        if ((text[i] == u':' || text[i] == u'.') && text[i + 1] == u' ') {
            end = i;
            break;
        }
    }
    QString clause = text.left(end);
    if (clause.endsWith(u'.'))
        clause.chop(1);
    return clause;
}

int64_t appLogErrors(const AppInfo &app)
{
    int64_t sum = 0;
    if (app.logs)
        for (const AppLogFile &log : *app.logs)
            sum += log.errors24h.value_or(0);
    return sum;
}

QString sinceText(const AppLogFile &log, int64_t now)
{
    // Without a start time the text names the 24-hour window that the errors24h counter covers.
    if (!log.sinceTs)
        return QStringLiteral("in 24 h");
    return QStringLiteral("in the last ") + fleet::formatDuration(double(now - *log.sinceTs) / 1000);
}

// ---- listening sockets -----------------------------------------------------------------------

std::vector<ListeningGroup> groupListening(std::span<const ListeningPort> listening)
{
    std::vector<ListeningGroup> groups;
    for (const ListeningPort &p : listening) {
        // A missing process name compares equal to an empty one, here and in the lookup below. The
        // reference keeps the temporary string alive for the rest of the loop body.
        const std::string &process = p.process ? *p.process : std::string();
        auto it = std::find_if(groups.begin(), groups.end(), [&](const ListeningGroup &g) {
            return g.first.port == p.port && g.first.exposure == p.exposure &&
                   g.first.process.value_or(std::string()) == process;
        });
        if (it == groups.end())
            groups.push_back({p, {p.bind}});
        else
            it->binds.push_back(p.bind);
    }
    return groups;
}

const std::array<ExposedServicePort, 7> kExposedServicePorts{{
    {2375, "Docker API"},
    {3306, "MySQL"},
    {5432, "Postgres"},
    {6379, "Redis"},
    {9200, "Elasticsearch"},
    {11211, "Memcached"},
    {27017, "MongoDB"},
}};

// Judges by port number alone, so the name is what commonly uses that port, not what was found
// running.
std::optional<QString> exposedServiceProduct(int64_t port)
{
    for (const ExposedServicePort &e : kExposedServicePorts)
        if (e.port == port)
            return QString::fromLatin1(e.product);
    return std::nullopt;
}

// ---- alerts ----------------------------------------------------------------------------------

std::optional<int64_t> alertsPausedUntil(const LiveServer &live, int64_t now)
{
    // A pause that ends exactly at `now` is already over.
    if (live.alerts && live.alerts->pausedUntil && *live.alerts->pausedUntil > now)
        return *live.alerts->pausedUntil;
    return std::nullopt;
}

} // namespace ph::insights
