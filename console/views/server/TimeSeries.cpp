/*
 * Turns history points into what a time chart shows: a grid of steps, one value per step, a scale,
 * texts and labels. resampleHistory() takes the span and step from kRanges and lays the points on
 * that grid; seriesValues() then reads one field of them, with NaN for empty steps. ChartData's
 * methods and chartY() work on such values, and nothing here keeps state between calls.
 */
#include "views/server/TimeSeries.h"

#include "insights/TextHelpers.h"

#include <QVariantMap>

#include <algorithm>
#include <unordered_map>

namespace ph::views {

namespace {

// Each span is a whole number of steps, from 60 for "1h" to 96 for "24h". The first row is also
// the fallback for unknown ranges.
constexpr HistoryRangeInfo kRanges[] = {
    {"1h", 3'600'000, 60'000},      {"6h", 21'600'000, 300'000},        {"24h", 86'400'000, 900'000},
    {"7d", 604'800'000, 7'200'000}, {"30d", 2'592'000'000, 28'800'000},
};

// The second modulo rounds negative times down as well: -1 with a step of 60'000 gives -60'000,
// not 0.
int64_t floorTo(int64_t t, int64_t step) { return t - (((t % step) + step) % step); }

} // namespace

const HistoryRangeInfo &historyRangeInfo(const QString &range)
{
    for (const HistoryRangeInfo &r : kRanges)
        if (range == QLatin1String(r.id))
            return r;
    return kRanges[0];
}

ResampledHistory resampleHistory(std::span<const protocol::HistoryPoint> points, const QString &range, int64_t now)
{
    const HistoryRangeInfo &info = historyRangeInfo(range);
    ResampledHistory out;
    out.spanMs = info.spanMs;
    out.stepMs = info.stepMs;
    const int64_t last = floorTo(now, info.stepMs);
    const int64_t count = std::llround(double(info.spanMs) / double(info.stepMs));
    out.times.reserve(size_t(count));
    // The grid includes its end, so it starts count - 1 steps earlier: for "1h" ending at 12:00
    // the first time is 11:01.
    for (int64_t i = count - 1; i >= 0; --i)
        out.times.push_back(last - i * info.stepMs);
    // The entries will be addresses of the caller's points, so those must outlive the grid.
    out.points.assign(out.times.size(), nullptr);
    if (out.times.empty())
        return out;
    const int64_t first = out.times.front();
    for (const protocol::HistoryPoint &p : points) {
        const int64_t key = floorTo(p.ts, info.stepMs);
        // Points off the grid must go, or the index below would fall outside the vector.
        if (key < first || key > last)
            continue;
        out.points[size_t((key - first) / info.stepMs)] = &p; // later points win
    }
    return out;
}

std::vector<double> seriesValues(const ResampledHistory &grid, double protocol::HistoryPoint::*field, double factor)
{
    std::vector<double> values;
    values.reserve(grid.points.size());
    // Infinity becomes an empty step too; hasValue() alone would let it through and spoil the
    // scale.
    for (const protocol::HistoryPoint *p : grid.points)
        values.push_back(p && std::isfinite(p->*field) ? (p->*field) * factor : kNoValue);
    return values;
}

QString formatChartValue(double v, ValueFormat format)
{
    switch (format) {
    case ValueFormat::Percent0: return insights::fixedText(v, 0) + QLatin1Char('%');
    case ValueFormat::Percent1: return insights::fixedText(v, 1) + QLatin1Char('%');
    case ValueFormat::Gigabytes1: return insights::fixedText(v, 1) + QStringLiteral(" GB");
    case ValueFormat::Decimal2: return insights::fixedText(v, 2);
    case ValueFormat::Rate: return fleet::formatRate(v);
    }
    return {};
}

double ChartData::top() const
{
    // The result is above zero even for a `max` of 0, so it can serve as a divisor.
    if (max)
        return *max > 0 ? *max : 1;
    double largest = 0;
    for (const ChartSeries &s : series)
        for (double v : s.values)
            if (hasValue(v))
                largest = std::max(largest, v);
    // Leaves headroom above the line: a largest value of 50 gives a top of 59.
    return 1.18 * (largest > 0 ? largest : 1);
}

int ChartData::stepAt(double fraction) const
{
    if (times.empty())
        return -1;
    const double f = std::clamp(fraction, 0.0, 1.0);
    // With 60 steps a fraction of 0.5 gives 29.5, which rounds to step 30.
    return int(std::lround(f * double(times.size() - 1)));
}

QString ChartData::readoutTime(int step) const
{
    if (step < 0 || size_t(step) >= times.size())
        return {};
    const int64_t t = times[size_t(step)];
    return spanMs > fleet::kDayMs ? fleet::formatWhen(t, now, local) : fleet::formatClock(t, local);
}

QString ChartData::readoutMarker(int step) const
{
    if (step < 0 || size_t(step) >= times.size())
        return {};
    const double t = double(times[size_t(step)]);
    for (const ChartMarker &m : markers)
        if (std::fabs(double(m.ts) - t) <= double(stepMs) / 2)
            return QStringLiteral("\u25cf ") + m.title;
    return {};
}

double chartY(double v, double top, double height)
{
    if (top <= 0)
        top = 1;
    // Keeps 4 pixels free above and 2 below: at height 106, zero lies at 104 and the top at 4.
    // Negative values are drawn as zero.
    return height - 2 - std::min(std::max(v, 0.0), top) / top * (height - 6);
}

QStringList timeAxisLabels(const std::vector<int64_t> &times, int64_t now, const fleet::LocalTime &local)
{
    if (times.size() < 2)
        return {};
    const size_t n = times.size();
    // The limit is 36 hours in ms, so "24h" gets clock times and "7d" gets days.
    const bool days = times.back() - times.front() > 129'600'000;
    QStringList labels;
    for (int k = 0; k < 5; ++k) {
        // With 60 times the labels stand at 0, 15, 30 and 45; at k = 4 the index would be 60,
        // hence the min.
        const size_t i = std::min(n - 1, n * size_t(k) / 4);
        if (k == 4) {
            labels << QStringLiteral("now");
            break;
        }
        const int64_t t = times[i];
        if (days) {
            const QString when = fleet::formatWhen(t, now, local);
            // Keeps only the part of the text before the first space.
            labels << when.section(QLatin1Char(' '), 0, 0);
        } else {
            labels << fleet::formatClock(t, local);
        }
    }
    return labels;
}

double readoutOffset(double pointerInWindow, double windowWidth)
{
    // At 900 in a window of 1000 the right edge would be 1086, so the read-out goes left and
    // covers 714 to 884.
    return pointerInWindow + 16 + 170 > windowWidth ? -186 : 16;
}

QVariantList chartLegend(const ChartData &chart)
{
    QVariantList out;
    for (const ChartSeries &s : chart.series)
        out << QVariantMap{{QStringLiteral("name"), s.name}, {QStringLiteral("color"), s.color}};
    return out;
}

} // namespace ph::views
