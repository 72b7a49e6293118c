/*
 * Turns one server's stored history into six charts for the tab, or into a single message while
 * there is nothing to draw. Each update first settles the message case, then compares the inputs
 * with those of the last build and stops if none has changed. Otherwise the static builder
 * resamples the history once, and the charts it returns are wrapped with title, note, legend and
 * axis labels for QML. Titles are matched to charts by position alone, so both lists must keep the
 * same order.
 */
#include "views/server/MetricsViewModel.h"

#include "insights/TextHelpers.h"
#include "views/Theme.h"
#include "views/server/Events.h"
#include "views/server/ServerViewModel.h"

#include <QVariantMap>

namespace ph::views {

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

} // namespace

MetricsViewModel::MetricsViewModel(ServerViewModel *frame) : TabViewModel(frame) {}

// Returns pairs of note and chart; the note is empty except for the load chart, which names the
// core count. The result is empty without a host or without history for the range. It reads no
// member state, so the same arguments give the same charts.
std::vector<std::pair<QString, std::shared_ptr<const ChartData>>>
MetricsViewModel::build(const fleet::LiveServer &live, const QString &range, int64_t now, const fleet::LocalTime &local)
{
    std::vector<std::pair<QString, std::shared_ptr<const ChartData>>> out;
    if (!live.host)
        return out;
    const auto found = live.history->find(range.toStdString());
    if (found == live.history->end() || !found->second)
        return out;
    const ResampledHistory grid = resampleHistory(found->second->points, range, now);
    const std::vector<ChartMarker> markers = eventMarkers(live);
    using P = protocol::HistoryPoint;
    // The grid, markers and time come from the enclosing call, so every chart shares the same time
    // points and end. A max of nullopt passes no fixed upper bound, as for the network and disk
    // rates.
    auto chart = [&](std::optional<double> max, ValueFormat format, std::vector<ChartSeries> series) {
        auto c = std::make_shared<ChartData>();
        c->times = grid.times;
        c->spanMs = grid.spanMs;
        c->stepMs = grid.stepMs;
        c->max = max;
        c->format = format;
        c->series = std::move(series);
        c->markers = markers;
        c->now = now;
        c->local = local;
        return std::shared_ptr<const ChartData>(std::move(c));
    };
    const double cores = double(live.host->cores);
    out.emplace_back(QString(),
                     chart(100, ValueFormat::Percent1,
                           {{QStringLiteral("busy"), Theme::cpu(), seriesValues(grid, &P::cpuPct)},
                            {QStringLiteral("iowait"), Theme::warning(), seriesValues(grid, &P::iowaitPct)}}));
    // The maximum and the values must use the same unit: 8589934592 bytes of total memory gives a
    // maximum of 8, and the used bytes are scaled by the same divisor.
    out.emplace_back(QString(),
                     chart(double(live.host->memTotalBytes) / kGiB, ValueFormat::Gigabytes1,
                           {{QStringLiteral("used"), Theme::mem(), seriesValues(grid, &P::memUsedBytes, 1 / kGiB)}}));
    // The maximum leaves a tenth of headroom above the core count: 8 cores give 8.8.
    out.emplace_back(QStringLiteral("%1 cores").arg(live.host->cores),
                     chart(1.1 * cores, ValueFormat::Decimal2,
                           {{QStringLiteral("1 min"), Theme::cpu(), seriesValues(grid, &P::load1)}}));
    out.emplace_back(QString(), chart(std::nullopt, ValueFormat::Rate,
                                      {{QStringLiteral("in"), Theme::net(), seriesValues(grid, &P::rxBps)},
                                       {QStringLiteral("out"), Theme::net2(), seriesValues(grid, &P::txBps)}}));
    out.emplace_back(QString(), chart(std::nullopt, ValueFormat::Rate,
                                      {{QStringLiteral("read"), Theme::disk2(), seriesValues(grid, &P::readBps)},
                                       {QStringLiteral("write"), Theme::disk(), seriesValues(grid, &P::writeBps)}}));
    out.emplace_back(QString(), chart(100, ValueFormat::Percent1,
                                      {{QStringLiteral("used"), Theme::disk2(), seriesValues(grid, &P::diskPct)}}));
    return out;
}

void MetricsViewModel::update(const ServerInputs &in)
{
    const fleet::LiveServer &live = in.live;
    QString message;
    if (!live.host)
        message = QStringLiteral("No data from this server yet.");
    else if (!live.history->count(in.range.toStdString()))
        message = QStringLiteral("Loading %1 of history\u2026").arg(in.range);
    // Dropping the charts and the history here forces a rebuild once data is back. The signal goes
    // out only if the text is new or charts were still showing.
    if (!message.isEmpty()) {
        const bool differs = message != m_message || !m_charts.isEmpty();
        m_message = message;
        m_charts.clear();
        m_history.reset();
        if (differs)
            Q_EMIT changed();
        return;
    }
    const auto &entry = live.history->find(in.range.toStdString())->second;
    // Time counts in whole steps, so charts move on once per step rather than on every update.
    // With a step of 60000 ms, every time from 120000 to 179999 gives slot 2.
    const int64_t slot = in.now / historyRangeInfo(in.range).stepMs;
    // The pointers are compared by identity, not content. Holding them keeps the old objects
    // alive, so a new object can't reuse an old address and pass as unchanged.
    if (m_message.isEmpty() && m_history == entry && m_events == live.events && m_host == live.host &&
        m_range == in.range && m_slot == slot)
        return;
    m_history = entry;
    m_events = live.events;
    m_host = live.host;
    m_range = in.range;
    m_slot = slot;
    m_message.clear();
    static const QStringList titles = {QStringLiteral("CPU"),          QStringLiteral("Memory"),
                                       QStringLiteral("Load average"), QStringLiteral("Network"),
                                       QStringLiteral("Disk I/O"),     QStringLiteral("Fullest disk")};
    const auto built = build(live, in.range, in.now, frame()->localTime());
    QVariantList charts;
    for (size_t i = 0; i < built.size(); ++i) {
        const ChartData &c = *built[i].second;
        charts << QVariantMap{{QStringLiteral("title"), titles.value(qsizetype(i))},
                              {QStringLiteral("note"), built[i].first},
                              {QStringLiteral("legend"), chartLegend(c)},
                              {QStringLiteral("axis"), timeAxisLabels(c.times, in.now, frame()->localTime())},
                              {QStringLiteral("chart"), QVariant::fromValue(ChartRef(built[i].second))}};
    }
    m_charts = charts;
    Q_EMIT changed();
}

} // namespace ph::views
