#pragma once
// The server view's time ranges and how history is laid onto their grid of steps, the values a
// chart draws, its scale, its value texts, its time axis and legend. Pure functions and plain
// values: the chart item (TimeChartItem) only turns a ChartData into geometry.

#include "fleet/Format.h"
#include "protocol/SessionMessages.h"

#include <QColor>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ph::views {

struct HistoryRangeInfo {
    const char *id; // "1h", "6h", "24h", "7d", "30d"
    int64_t spanMs;
    int64_t stepMs;
};
// The range's row; an unknown range counts as "1h".
const HistoryRangeInfo &historyRangeInfo(const QString &range);

// The history laid onto the range's grid: one time per step, ending at now rounded down to a
// whole step, and for each the point keyed to that step (the later one in the list when two
// fall into the same step), or null.
struct ResampledHistory {
    std::vector<int64_t> times;
    std::vector<const protocol::HistoryPoint *> points; // parallel to times; points into the input
    int64_t spanMs = 0;
    int64_t stepMs = 0;
};
ResampledHistory resampleHistory(std::span<const protocol::HistoryPoint> points, const QString &range, int64_t now);

// NaN marks an empty step.
inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
inline bool hasValue(double v) { return !std::isnan(v); }

// One value per step from a field of the points, scaled by `factor`.
std::vector<double> seriesValues(const ResampledHistory &grid, double protocol::HistoryPoint::*field,
                                 double factor = 1);

// How a chart writes a value.
enum class ValueFormat { Percent0, Percent1, Gigabytes1, Decimal2, Rate };
QString formatChartValue(double v, ValueFormat format);

struct ChartSeries {
    QString name;
    QColor color;
    std::vector<double> values; // one per step, NaN when empty
    bool dashed = false;
};

struct ChartMarker {
    int64_t ts = 0;
    QColor color;
    QString title;
};

// Everything one chart draws and reads out.
struct ChartData {
    std::vector<int64_t> times;
    int64_t spanMs = 0;
    int64_t stepMs = 0;
    std::vector<ChartSeries> series;
    std::optional<double> max; // the top of the scale; automatic when absent
    ValueFormat format = ValueFormat::Decimal2;
    std::vector<ChartMarker> markers;
    int64_t now = 0;
    fleet::LocalTime local;

    // `max`, else 1.18 × the largest value of all series (1 when that is 0 or there is none).
    double top() const;
    // The step nearest to fraction × (steps − 1); -1 without steps.
    int stepAt(double fraction) const;
    // The step's time as the read-out writes it: formatWhen over more than a day, else formatClock.
    QString readoutTime(int step) const;
    // "● {title}" of the first marker within half a step of the step's time; empty with none.
    QString readoutMarker(int step) const;
};

// y of value v on a chart of the given height with the given top (values above it at the top).
double chartY(double v, double top, double height);

// Five labels under a chart at 0, ¼, ½, ¾ and the end of `times`; the last reads "now". Empty
// with fewer than two times.
QStringList timeAxisLabels(const std::vector<int64_t> &times, int64_t now, const fleet::LocalTime &local);

// Where the read-out stands from the pointer: 16 pixels to the right, or 186 to the left when
// its right edge (170 pixels further) would pass the window's right edge.
double readoutOffset(double pointerInWindow, double windowWidth);

// A chart as handed to QML: an opaque value the TimeChartItem reads. Shared and immutable, so a
// chart whose inputs did not change keeps the same object and is not redrawn.
class ChartRef {
    Q_GADGET
public:
    ChartRef() = default;
    explicit ChartRef(std::shared_ptr<const ChartData> d) : data(std::move(d)) {}
    std::shared_ptr<const ChartData> data;
    bool operator==(const ChartRef &other) const { return data == other.data; }
};

// The legend: [{name, color}] for QML.
QVariantList chartLegend(const ChartData &chart);

} // namespace ph::views

Q_DECLARE_METATYPE(ph::views::ChartRef)
