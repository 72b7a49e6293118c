/*
 * Condenses a server's live state and its insights into what is displayed: a status, a 0 to 100
 * score, a connection label, the security risks, and a value, series, glow and ring opacity for
 * each lens. The functions keep no state, and the caller passes results along: insightPenalty
 * feeds healthScore, whose score goes to lensValue, while the result of serverStatus goes to
 * lensGlow. Memory and disk percentages and certificate states come from the shared derivations.
 */
#include "insights/Health.h"

#include "fleet/Format.h"
#include "insights/Derivations.h"
#include "insights/TextHelpers.h"

#include <algorithm>
#include <cmath>

namespace ph::insights {

using fleet::ConnectionState;
using fleet::LiveServer;

// Past the pending case only the insights count, not the connection state. The first crit decides
// at once; a warn has to wait for the end of the list, since a crit may follow.
ServerStatus serverStatus(const LiveServer &live, std::span<const Insight> insights)
{
    // Pending only until the first attempt fails: a server no attempt has reached is offline.
    if (live.state == ConnectionState::Connecting && !live.sample && !live.unreachedSinceStart)
        return ServerStatus::Pending;
    bool warn = false;
    for (const Insight &i : insights) {
        if (i.severity == Severity::Crit)
            return ServerStatus::Crit;
        warn = warn || i.severity == Severity::Warn;
    }
    return warn ? ServerStatus::Warn : ServerStatus::Ok;
}

int insightPenalty(std::span<const Insight> insights)
{
    int penalty = 0;
    // One crit, two warns and one insight of another severity give 30 + 18 + 2 = 50. The sum has
    // no upper limit; healthScore clamps the result.
    for (const Insight &i : insights)
        penalty += i.severity == Severity::Crit ? 30 : i.severity == Severity::Warn ? 9 : 2;
    return penalty;
}

int healthScore(const LiveServer &live, int penalty)
{
    // A sample kept from before the connection was lost does not count: any state but Online
    // scores 0.
    if (!live.sample || !live.host || live.state != ConnectionState::Online)
        return 0;
    const protocol::Sample &s = *live.sample;
    // Load costs points only above its threshold. CPU 80, memory 85, fullest disk 90 and a penalty
    // of 9 give 100 - 12 - 8 - 18 - 9 = 53.
    const double score = 100 - 0.6 * std::max(0.0, s.cpu.pct - 60) -
                         0.8 * std::max(0.0, memoryPercent(s, live.host.get()) - 75) -
                         1.2 * std::max(0.0, fullestDiskPercent(s) - 75) - penalty;
    return int(roundHalfUp(std::clamp(score, 0.0, 100.0)));
}

std::optional<QString> stateLabel(ConnectionState state)
{
    // No value means there is nothing to label. The switch has no default, so a compiler can warn
    // when a new state is not handled.
    switch (state) {
    case ConnectionState::Online:
        return std::nullopt;
    case ConnectionState::Connecting:
    case ConnectionState::Offline:
        return QStringLiteral("Offline");
    case ConnectionState::Unauthorized:
        return QStringLiteral("Revoked");
    case ConnectionState::KeyMismatch:
        return QStringLiteral("Key changed");
    }
    return std::nullopt;
}

std::vector<SecurityRisk> securityRisks(const LiveServer &live, int64_t now)
{
    std::vector<SecurityRisk> risks;
    if (!live.security)
        return risks;
    // Checks come first, then certificates, each in list order; a check with any other status is
    // left out.
    for (const protocol::SecurityCheck &c : live.security->checks)
        if (c.status == "fail" || c.status == "warn")
            risks.push_back({qs(c.status), qs(c.title)});
    if (live.security->certs)
        for (const protocol::CertCheck &c : *live.security->certs) {
            const CheckStatus status = certStatus(c, now);
            // Crit becomes "fail" and warn stays "warn", so certificates use the same words as the
            // checks.
            if (status != CheckStatus::Ok)
                risks.push_back({status == CheckStatus::Crit ? QStringLiteral("fail") : QStringLiteral("warn"),
                                 certAddress(c)});
        }
    return risks;
}

// ---- lenses ----------------------------------------------------------------------------------

RingEmphasis ringEmphasis(Lens lens)
{
    switch (lens) {
    case Lens::Health: return RingEmphasis::None;
    case Lens::Cpu: return RingEmphasis::Cpu;
    case Lens::Mem: return RingEmphasis::Mem;
    case Lens::Disk: return RingEmphasis::Disk;
    // These two lenses have no ring of their own, so no ring stands out.
    case Lens::Net:
    case Lens::Security: break;
    }
    return RingEmphasis::AllDimmed;
}

double ringOpacity(Lens lens, Ring ring)
{
    switch (ringEmphasis(lens)) {
    case RingEmphasis::None:
        return 1;
    case RingEmphasis::AllDimmed:
        return 0.28;
    case RingEmphasis::Cpu:
        // With the CPU lens the CPU ring stays at 1 and the others drop to 0.2, fainter than the
        // 0.28 used when all are dimmed.
        return ring == Ring::Cpu ? 1 : 0.2;
    case RingEmphasis::Mem:
        return ring == Ring::Mem ? 1 : 0.2;
    case RingEmphasis::Disk:
        return ring == Ring::Disk ? 1 : 0.2;
    }
    return 1;
}

namespace {

// Memory is divided by 1024³ although the text says GB: 8,589,934,592 bytes show as 8.
constexpr double kGiB = 1024.0 * 1024 * 1024;

QString percentText(double pct)
{
    return whole(pct) + u'%';
}

} // namespace

LensValue lensValue(const LiveServer &live, Lens lens, int score, int64_t now)
{
    // From here on both pointers can be dereferenced. The connection state only picks the wording.
    if (!live.sample || !live.host)
        return {fleet::kMissingValue, live.state == ConnectionState::Connecting ? QStringLiteral("connecting\u2026")
                                                                                : QStringLiteral("no data yet")};
    const protocol::Sample &s = *live.sample;
    switch (lens) {
    case Lens::Health:
        return {QString::number(score), QStringLiteral("health score")};
    case Lens::Cpu:
        return {percentText(s.cpu.pct),
                QStringLiteral("CPU \u00b7 load ") + fixedText(s.load.empty() ? 0 : s.load.front(), 1)};
    case Lens::Mem:
        return {percentText(memoryPercent(s, live.host.get())),
                QStringLiteral("%1 of %2 GB")
                    .arg(fixedText(double(s.mem.usedBytes) / kGiB, 1),
                         fixedText(double(live.host->memTotalBytes) / kGiB, 0))};
    case Lens::Disk: {
        const protocol::MountUsage *disk = fullestDisk(s);
        if (!disk)
            return {fleet::kMissingValue, QStringLiteral("no disks")};
        return {percentText(diskPercent(*disk)), qs(disk->mount)};
    }
    case Lens::Net: {
        const QString rx = fleet::formatRate(s.net.rxBps);
        // Split at the first space, so a rate such as "1.2 MB/s" shows 1.2 as the value and starts
        // the caption with "MB/s in". Without a space the whole text is the value and the unit
        // stays empty.
        const qsizetype space = rx.indexOf(u' ');
        const QString number = space < 0 ? rx : rx.left(space);
        const QString unit = space < 0 ? QString() : rx.mid(space + 1);
        return {number, QStringLiteral("%1 in \u00b7 %2 out").arg(unit, fleet::formatRate(s.net.txBps))};
    }
    case Lens::Security: {
        if (!live.security)
            return {fleet::kMissingValue, QStringLiteral("checking\u2026")};
        const auto n = securityRisks(live, now).size();
        return {QString::number(n), QStringLiteral("%1 \u00b7 %2 failed SSH logins/h")
                                        .arg(n == 1 ? QStringLiteral("risk") : QStringLiteral("risks"),
                                             grouped(live.security->ssh.failedLastHour))};
    }
    }
    return {};
}

LensSeries lensSeries(const LiveServer &live, Lens lens)
{
    LensSeries out;
    if (lens == Lens::Security) {
        // Starting at 1 keeps the top at 1.2 or more, even when all counts are 0. Hourly counts of
        // 5 and 10 give a top of 12.
        double largest = 1;
        if (live.security)
            for (int64_t v : live.security->ssh.failedHourly) {
                out.values.push_back(double(v));
                largest = std::max(largest, double(v));
            }
        out.top = 1.2 * largest;
        return out;
    }
    if (!live.recent || live.recent->empty())
        return lens == Lens::Net ? LensSeries{{}, 1.2} : out;
    const fleet::SampleWindow &recent = *live.recent;
    const std::size_t n = recent.size();
    // At most the newest 300 samples are used, which gives up to 60 points.
    const std::size_t from = n > 300 ? n - 300 : 0;
    // Every fifth sample counting back from the newest.
    std::size_t count = (n - from + 4) / 5;
    // The count is rounded up: 7 samples give (7 + 4) / 5 = 2 points, at indexes 6 and 1. The loop
    // walks back from the newest and fills from the end, so the values run oldest first.
    out.values.resize(count);
    double largest = 1;
    const int64_t memTotal = live.host ? live.host->memTotalBytes : 0;
    for (std::size_t k = 0; k < count; ++k) {
        const fleet::RecentSample &s = recent[n - 1 - 5 * k];
        double v = 0;
        switch (lens) {
        // The health lens has no history of scores here and draws the CPU curve.
        case Lens::Health:
        case Lens::Cpu: v = s.cpuPct; break;
        case Lens::Mem: v = memTotal > 0 ? double(s.memUsedBytes) / double(memTotal) * 100 : 0; break;
        case Lens::Disk: v = s.fullestDiskPct; break;
        case Lens::Net:
            v = s.rxBps;
            largest = std::max(largest, v);
            break;
        case Lens::Security:
            break;
        }
        out.values[count - 1 - k] = v;
    }
    // Rates have no fixed maximum, so their top follows the largest value with 20 % to spare; the
    // other lenses are percentages.
    out.top = lens == Lens::Net ? 1.2 * largest : 100;
    return out;
}

Glow lensGlow(const LiveServer &live, Lens lens, ServerStatus status, int64_t now)
{
    // Crit and warn outrank the lens: they set the same tone and strength for every lens, even
    // without a sample.
    if (status == ServerStatus::Crit)
        return {Tone::Critical, 0.9};
    if (status == ServerStatus::Warn)
        return {Tone::Warning, 0.7};
    if (lens == Lens::Health || !live.sample || !live.host)
        return {Tone::None, 0};
    const protocol::Sample &s = *live.sample;
    double strength = 0;
    switch (lens) {
    case Lens::Security:
        // Each risk adds 25 / 80 = 0.3125, so three risks reach 0.9375 and are cut to 0.9 below.
        strength = double(securityRisks(live, now).size()) * 25 / 80;
        break;
    case Lens::Net:
        strength = 0.25;
        break;
    case Lens::Cpu:
        // Maps 20 % to 0 and 100 % to 1, so 60 % gives 0.5; memory and disk use the same scale.
        strength = (s.cpu.pct - 20) / 80;
        break;
    case Lens::Mem:
        strength = (memoryPercent(s, live.host.get()) - 20) / 80;
        break;
    case Lens::Disk:
        strength = (fullestDiskPercent(s) - 20) / 80;
        break;
    case Lens::Health:
        break;
    }
    // The lower bound keeps a faint glow at or below 20 % and with no risks.
    return {toneOf(lens), std::clamp(strength, 0.08, 0.9)};
}

} // namespace ph::insights
