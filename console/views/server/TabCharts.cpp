/*
 * Keeps a tab's charts and makes them again only when something they depend on has moved. update()
 * compares the new inputs with the pointers, range and step slot of its last build; chart() only
 * wraps what that build left behind.
 */
#include "views/server/TabCharts.h"

#include "views/server/MetricsViewModel.h"
#include "views/server/TimeSeries.h"

namespace ph::views {

bool TabCharts::update(const ServerInputs &in, const fleet::LocalTime &local)
{
    const fleet::LiveServer &live = in.live;
    std::shared_ptr<const void> history;
    if (live.host && live.history)
        if (const auto found = live.history->find(in.range.toStdString()); found != live.history->end())
            history = found->second;
    // Integer division makes this change once per step: with the "1h" range's 60'000 ms steps,
    // once a minute.
    const int64_t slot = in.now / historyRangeInfo(in.range).stepMs;
    if (history == m_history && live.events == m_events && live.host == m_host && in.range == m_range && slot == m_slot)
        return false;
    // Holding the shared pointers keeps the old objects alive, so a new object cannot reuse an old
    // address and pass for unchanged.
    m_history = history;
    m_events = live.events;
    m_host = live.host;
    m_range = in.range;
    m_slot = slot;
    m_built.clear();
    m_axis.clear();
    if (history) {
        for (auto &entry : MetricsViewModel::build(live, in.range, in.now, local))
            m_built.push_back(std::move(entry.second));
        if (!m_built.empty())
            m_axis = timeAxisLabels(m_built.front()->times, in.now, local);
    }
    return true;
}

QVariantMap TabCharts::chart(Index index, const QString &title) const
{
    if (size_t(index) >= m_built.size())
        return {};
    const std::shared_ptr<const ChartData> &c = m_built[size_t(index)];
    return {{QStringLiteral("title"), title},
            {QStringLiteral("legend"), chartLegend(*c)},
            {QStringLiteral("axis"), m_axis},
            {QStringLiteral("chart"), QVariant::fromValue(ChartRef(c))}};
}

} // namespace ph::views
