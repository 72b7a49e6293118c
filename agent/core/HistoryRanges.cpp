/*
 * Reduces samples to history points and keeps them in two tiers: the raw points of the last hour
 * and a mean for each finished minute. Adding a point prunes the raw tier and, when a new minute
 * begins, closes the previous one into the minute tier. A query picks a tier by range, sorts its
 * points into step-aligned buckets and returns one mean per bucket. Points must be added in time
 * order, because pruning looks only at the front and minutes are closed in sequence.
 */
#include "HistoryRanges.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace ph::agent {

using namespace protocol;

namespace {

constexpr int64_t kMinute = 60000;
constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 86400000;
// 43200 entries. The limit counts stored means, not elapsed time, so after gaps in measuring the
// oldest entry can be more than 30 days old.
constexpr size_t kMaxMinutes = 30 * 24 * 60;

double round2(double v) { return std::round(v * 100) / 100; }

// Every figure of a point, for sums and means.
template <class P, class F> void eachFigure(P &p, F f)
{
    for (auto *v :
         {&p.cpuPct, &p.iowaitPct, &p.memUsedBytes, &p.load1, &p.rxBps, &p.txBps, &p.readBps, &p.writeBps, &p.diskPct})
        f(*v);
}

void addInto(HistoryPoint &sum, const HistoryPoint &p)
{
    // The order must match the list in eachFigure, since figures are paired by position only. A
    // figure added to one list and not the other would shift the sums.
    const double *from[] = {&p.cpuPct, &p.iowaitPct, &p.memUsedBytes, &p.load1,  &p.rxBps,
                            &p.txBps,  &p.readBps,   &p.writeBps,     &p.diskPct};
    int i = 0;
    eachFigure(sum, [&](double &v) { v += *from[i++]; });
}

HistoryPoint meanOf(HistoryPoint sum, double n, int64_t ts)
{
    // `sum` is a copy, so the caller's accumulator stays as it was. `n` must be above zero; both
    // callers pass the count of a group that has at least one point.
    sum.ts = ts;
    eachFigure(sum, [&](double &v) { v = round2(v / n); });
    return sum;
}

} // namespace

int64_t rangeSpanMs(const std::string &range)
{
    if (range == "6h")
        return 6 * kHour;
    if (range == "24h")
        return kDay;
    if (range == "7d")
        return 7 * kDay;
    if (range == "30d")
        return 30 * kDay;
    if (range == "90d")
        return 90 * kDay;
    return kHour;
}

int64_t historyStepMs(const std::string &range)
{
    if (range == "1h")
        return kMinute;
    if (range == "6h")
        return 5 * kMinute;
    if (range == "24h")
        return 15 * kMinute;
    if (range == "7d")
        return kHour;
    return 4 * kHour;
}

HistoryPoint historyPointOf(const Sample &s, int64_t ts)
{
    HistoryPoint p;
    p.ts = ts;
    p.cpuPct = s.cpu.pct;
    p.iowaitPct = s.cpu.iowaitPct;
    p.memUsedBytes = double(s.mem.usedBytes);
    p.load1 = s.load[0];
    p.rxBps = s.net.rxBps;
    p.txBps = s.net.txBps;
    p.readBps = s.diskIO.readBps;
    p.writeBps = s.diskIO.writeBps;
    double fullest = 0;
    // Disks without a total are skipped to avoid dividing by zero. Disks at 40 % and 90 % give 90,
    // and no disks give 0.
    for (const auto &d : s.disks)
        if (d.totalBytes > 0)
            fullest = std::max(fullest, 100.0 * double(d.usedBytes) / double(d.totalBytes));
    p.diskPct = round2(fullest);
    return p;
}

void MeasuredHistory::add(const HistoryPoint &p)
{
    const int64_t now = p.ts;
    m_raw.push_back(p);
    while (!m_raw.empty() && m_raw.front().ts < now - kHour)
        m_raw.pop_front();
    // The minute is its start time: 125000 - 125000 % 60000 = 120000.
    const int64_t minute = now - now % kMinute;
    // A minute is closed by the first point of another minute. The count check covers the first
    // call, when nothing has been summed yet.
    if (minute != m_minuteStart && m_minuteCount > 0) {
        m_minutes.push_back(meanOf(m_minuteSum, m_minuteCount, m_minuteStart));
        if (m_minutes.size() > kMaxMinutes)
            m_minutes.pop_front();
        m_minuteSum = HistoryPoint{};
        m_minuteCount = 0;
    }
    m_minuteStart = minute;
    addInto(m_minuteSum, p);
    ++m_minuteCount;
}

int64_t MeasuredHistory::bytes() const { return int64_t((m_raw.size() + m_minutes.size()) * sizeof(HistoryPoint)); }

HistoryMessage MeasuredHistory::history(const std::string &id, const std::string &range, int64_t now) const
{
    HistoryMessage h;
    h.id = id;
    h.range = range;
    // The hour (and a range this history does not keep) has every measured point, but never
    // closer than 15 s; the longer ranges take their step from the table.
    int64_t span = kHour, step = std::max<int64_t>(m_interval, 15000);
    if (range == "6h" || range == "24h" || range == "7d" || range == "30d") {
        span = rangeSpanMs(range);
        step = historyStepMs(range);
    }
    h.stepMs = step;
    const auto &points = range == "1h" ? m_raw : m_minutes;
    // An ordered map, so the points come out oldest first. Steps without data get no bucket and
    // leave a gap.
    std::map<int64_t, std::pair<HistoryPoint, int>> buckets;
    auto add = [&](const HistoryPoint &p) {
        if (p.ts <= now - span)
            return;
        // With a step of 300000, a point at 725000 falls into the bucket 600000.
        auto &[sum, n] = buckets[p.ts - p.ts % step];
        addInto(sum, p);
        ++n;
    };
    for (const auto &p : points)
        add(p);
    // Closed minutes are already in m_minutes, so only raw points from the open minute are added;
    // without the time check the last hour would count twice.
    if (range != "1h")
        for (const auto &p : m_raw) // the minute that is still being collected
            if (p.ts >= m_minuteStart)
                add(p);
    for (auto &[ts, acc] : buckets)
        h.points.push_back(meanOf(acc.first, acc.second, ts));
    return h;
}

} // namespace ph::agent
