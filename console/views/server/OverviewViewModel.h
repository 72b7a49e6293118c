#pragma once
// The overview tab: four stat cards with small charts over the frame's range, what needs the
// user, the newest journal events, the uptime panel with its own range, the busiest processes
// and a short system summary.

#include "views/server/TabViewModel.h"
#include "views/server/TimeSeries.h"

#include <QVariantList>
#include <QVariantMap>

namespace ph::views {

class OverviewViewModel final : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")
    // "Connecting to the agent…" or "No data from this server yet." before the first sample and
    // host information; empty once the tab shows.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // [{label, value, unit, detail, chart}] for CPU, Memory, Disk and Network.
    Q_PROPERTY(QVariantList statCards READ statCards NOTIFY changed)
    // The "Needs you" badge {text, tone} and rows [{severity, title, body, cmd, link, tab}].
    Q_PROPERTY(QVariantMap needsBadge READ needsBadge NOTIFY changed)
    Q_PROPERTY(QVariantList insights READ insightRows NOTIFY changed)
    // The six newest events [{color, meta, title}].
    Q_PROPERTY(QVariantList activity READ activity NOTIFY changed)
    // The uptime panel: shown with the capability; see uptime() for its keys.
    Q_PROPERTY(bool uptimeShown READ uptimeShown NOTIFY changed)
    Q_PROPERTY(QVariantMap uptime READ uptime NOTIFY changed)
    Q_PROPERTY(QStringList uptimeRanges READ uptimeRanges CONSTANT)
    Q_PROPERTY(int uptimeRangeIndex READ uptimeRangeIndex WRITE setUptimeRangeIndex NOTIFY uptimeRangeChanged)
    // Up to six processes with the most CPU [{command, cpu, memory}].
    Q_PROPERTY(QVariantList topProcesses READ topProcesses NOTIFY changed)
    // [{term, value}].
    Q_PROPERTY(QVariantList system READ system NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit OverviewViewModel(ServerViewModel *frame);
    void update(const ServerInputs &in) override;

    QString message() const { return m_message; }
    QVariantList statCards() const { return m_statCards; }
    QVariantMap needsBadge() const { return m_needsBadge; }
    QVariantList insightRows() const { return m_insights; }
    QVariantList activity() const { return m_activity; }
    bool uptimeShown() const { return m_uptimeShown; }
    QVariantMap uptime() const { return m_uptime; }
    static QStringList uptimeRanges();
    int uptimeRangeIndex() const { return m_uptimeRange; }
    void setUptimeRangeIndex(int index);
    QVariantList topProcesses() const { return m_top; }
    QVariantList system() const { return m_system; }
    static QVariantMap texts();

    // ---- pure parts, tested on their own --------------------------------------------------
    struct StatCard {
        QString label, value, unit, detail;
        std::shared_ptr<const ChartData> chart;
    };
    static std::vector<StatCard> statCardsFor(const fleet::LiveServer &live, const QString &range, int64_t now,
                                              const fleet::LocalTime &local);
    static QVariantList systemRows(const fleet::LiveServer &live, int64_t now);
    // {rows: [{name, pct, pctColor, cells: [{color, title}], gap, large, outageLead,
    //  outages: [{text, ongoing}], noDowntime}], axis, sitesHeading, note, message}
    static QVariantMap uptimePanel(const fleet::LiveServer &live, const std::string &range,
                                   const std::optional<QString> &error, int64_t now, const fleet::LocalTime &local);

Q_SIGNALS:
    void changed();
    void uptimeRangeChanged();

private:
    void askUptime(const ServerInputs &in);
    static QVariantMap uptimeMessage(const QString &message);

    QString m_message;
    QVariantList m_statCards;
    QVariantMap m_needsBadge;
    QVariantList m_insights;
    QVariantList m_activity;
    bool m_uptimeShown = false;
    QVariantMap m_uptime;
    int m_uptimeRange = 2; // "30d"
    QVariantList m_top;
    QVariantList m_system;
    // What the uptime was last asked for: a change of any of these asks again.
    QString m_askedId;
    int m_askedRange = -1;
    bool m_askedOnline = false;
    std::optional<ServerInputs> m_last;
};

} // namespace ph::views
