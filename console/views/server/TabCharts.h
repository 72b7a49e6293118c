#pragma once
// Charts a tab shows from the metrics set (traffic on the network tab, fullest disk and disk I/O
// on the storage tab): made only when the history, the events, the range or the step slot moved,
// so a live sample every second does not rebuild geometry.

#include "fleet/Format.h"
#include "views/server/TabViewModel.h"

#include <QVariantMap>

#include <memory>
#include <vector>

namespace ph::views {

struct ChartData;

class TabCharts {
public:
    // The metrics set's order: CPU, memory, load, network, disk I/O, fullest disk.
    enum Index { Network = 3, DiskIo = 4, FullestDisk = 5 };

    // True when the charts were made again (or dropped: no history for the range yet).
    bool update(const ServerInputs &in, const fleet::LocalTime &local);
    // {title, legend, axis, chart} for QML, or an empty map while there is no history.
    QVariantMap chart(Index index, const QString &title) const;

private:
    std::vector<std::shared_ptr<const ChartData>> m_built;
    QStringList m_axis;
    std::shared_ptr<const void> m_history, m_events, m_host;
    QString m_range;
    int64_t m_slot = -1;
};

} // namespace ph::views
