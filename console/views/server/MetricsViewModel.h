#pragma once
// The metrics tab: six charts over the frame's time range with the server's event markers, time
// axes and legends; the hover is the frame's, shared by every chart of the view.

#include "views/server/TabViewModel.h"
#include "views/server/TimeSeries.h"

#include <QVariantList>

namespace ph::views {

class MetricsViewModel final : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")
    // "No data from this server yet." or "Loading {range} of history…"; empty when charts show.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // [{title, note, legend, axis, chart}], six of them, in order.
    Q_PROPERTY(QVariantList charts READ charts NOTIFY changed)

public:
    explicit MetricsViewModel(ServerViewModel *frame);
    void update(const ServerInputs &in) override;

    QString message() const { return m_message; }
    QVariantList charts() const { return m_charts; }
    // The six charts for a server, range and time (tests read them).
    static std::vector<std::pair<QString, std::shared_ptr<const ChartData>>>
    build(const fleet::LiveServer &live, const QString &range, int64_t now, const fleet::LocalTime &local);

Q_SIGNALS:
    void changed();

private:
    QString m_message;
    QVariantList m_charts;
    // What the charts were made from.
    std::shared_ptr<const void> m_history, m_events, m_host;
    QString m_range;
    int64_t m_slot = -1;
};

} // namespace ph::views
