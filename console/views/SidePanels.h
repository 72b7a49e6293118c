#pragma once
// The fleet view's two side panels, decided: the server list (left, from 1240 px) and the fleet
// summary (right, from 900 px) with its count of what needs you, four tiles, the invite button
// and the "Needs you", "Errors, last hour" and "Activity" sections. Each server is reduced to a
// PanelServer once per change of its live value (the fleet bridge memoises it with the card);
// the panels are then put together from those and the insight map.

#include "fleet/LiveServer.h"
#include "insights/Insight.h"
#include "insights/InsightMap.h"
#include "views/RowsModel.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QQmlEngine>

#include <vector>

namespace ph::views {

struct PanelEvent {
    int64_t ts = 0;
    int64_t id = 0;
    QString title;
};

struct PanelServer {
    QString id;
    QString name;
    QString group;
    bool online = false;
    bool hasSample = false;
    bool hasMetrics = false; // online with a sample: the ring and the CPU figure are drawn
    double cpu = 0, mem = 0, disk = 0;
    QString statusText; // "Offline", "Healthy", "Needs you", "Connecting…"
    QString statusTone; // "critical", "warning", "muted"
    QString uptimeText; // " · 99.9% up 30 d" or empty
    double rxBps = 0;
    int alerts24h = 0;              // events that are not `info`, less than 24 h old
    int64_t logErrors = 0;          // logErrorsLastHour
    QString mostly;                 // the source with the most errors in the 1-hour statistics
    std::vector<PanelEvent> newest; // at most kActivityRows, newest first
    bool canInvite = false;
    // Set by whoever makes it, anew each time: a server whose stamp and heading are unchanged
    // keeps its list row as it was. 0 means "unknown", and the row is made again.
    quint64 stamp = 0;
};

// `insights` are the server's own, `now` dates the 24-hour alert window. `sameEvents`, when
// given, is the server's previous panel, made in the same tick from the same events list: its
// alert count and newest events are kept instead of walking the list again (the window moves on
// with the tick, as a card's time-worded parts do).
PanelServer panelServer(const fleet::LiveServer &live, const insights::InsightList &insights, int64_t now,
                        const PanelServer *sameEvents = nullptr);

class SidePanels : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The side panels come from the fleet view model")

    // The window's width, set by the view; the two panels show from their own widths.
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool showList READ showList NOTIFY layoutChanged)
    Q_PROPERTY(bool showSummary READ showSummary NOTIFY layoutChanged)
    // Server list rows in fleet order: serverId, heading (the group name above the first row of a
    // group, else empty), name, statusText, statusTone, uptimeText, cpuText (empty without
    // metrics), hasMetrics, cpu, mem, disk.
    Q_PROPERTY(QAbstractItemModel *servers READ servers CONSTANT)
    Q_PROPERTY(QString serverCount READ serverCount NOTIFY summaryChanged)
    // Summary: the number of insights that are not `info`, its tone and the words after it.
    Q_PROPERTY(int needCount READ needCount NOTIFY summaryChanged)
    Q_PROPERTY(QString needWords READ needWords NOTIFY summaryChanged)
    // Four tiles: [{value, caption}] in order online, average CPU, traffic in, alerts.
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY summaryChanged)
    Q_PROPERTY(bool canInvite READ canInvite NOTIFY summaryChanged)
    // Every insight of the fleet in map order: key (insight id), severity, title, server,
    // serverId, tab.
    Q_PROPERTY(QAbstractItemModel *needs READ needs CONSTANT)
    // Servers with log errors in the last hour, most first: serverId, name, mostly, fraction
    // (of the largest count), countText.
    Q_PROPERTY(QAbstractItemModel *errors READ errors CONSTANT)
    // The eight newest events of the fleet, newest first: key, clock, title, server, serverId.
    Q_PROPERTY(QAbstractItemModel *activity READ activity CONSTANT)
    // The three sections under the tiles as one list, so that the panel draws only the rows in
    // sight however many insights a large fleet has: kind ("label", "empty", "need", "error",
    // "activity"), title (the label, the empty text, the insight's title, the server's name for
    // an error row, the event's title), severity, server, serverId, tab, mostly, fraction,
    // countText, clock.
    Q_PROPERTY(QAbstractItemModel *sections READ sections CONSTANT)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit SidePanels(QObject *parent = nullptr);

    static constexpr double kListFrom = 1240;
    static constexpr double kSummaryFrom = 900;
    static constexpr double kListWidth = 248;
    static constexpr double kSummaryWidth = 344;
    static constexpr int kActivityRows = 8;

    double windowWidth() const { return m_width; }
    void setWindowWidth(double width);
    bool showList() const { return !m_servers.empty() && m_width >= kListFrom; }
    bool showSummary() const { return !m_servers.empty() && m_width >= kSummaryFrom; }
    QAbstractItemModel *servers() const { return m_list; }
    QString serverCount() const { return QString::number(m_servers.size()); }
    int needCount() const { return m_needCount; }
    QString needWords() const;
    QVariantList tiles() const { return m_tiles; }
    bool canInvite() const { return m_canInvite; }
    QAbstractItemModel *needs() const { return m_needs; }
    QAbstractItemModel *errors() const { return m_errors; }
    QAbstractItemModel *activity() const { return m_activity; }
    QAbstractItemModel *sections() const { return m_sections; }
    static QVariantMap texts();
    RowsModel *listRows() const { return m_list; }
    RowsModel *needRows() const { return m_needs; }
    RowsModel *errorRows() const { return m_errors; }
    RowsModel *activityRows() const { return m_activity; }
    RowsModel *sectionRows() const { return m_sections; }

    // The fleet in list order and every insight of the fleet in map order, as the insight map's
    // lists. The rows of a list the panels saw before (the same object, its server's name the
    // same) are reused as they were: with a large fleet a publish changes a few servers, and the
    // thousands of other rows must cost nothing.
    void set(std::vector<PanelServer> servers, const std::vector<insights::SharedInsights> &insights);

Q_SIGNALS:
    void layoutChanged();
    void summaryChanged();

private:
    struct ListRow {
        quint64 stamp = 0;
        QString heading;
        RowsModel::Row row;
    };
    struct FindingRows {
        insights::SharedInsights list; // keeps the key's address from being reused
        QString name;
        std::vector<RowsModel::Row> needs, sections;
        int need = 0; // findings that are not `info`
    };
    const FindingRows &findingRows(const insights::SharedInsights &list, const QString &name,
                                   QHash<const void *, FindingRows> &next);

    std::vector<PanelServer> m_servers;
    QHash<QString, ListRow> m_listRows;
    QHash<const void *, FindingRows> m_findingRows;
    double m_width = 0;
    RowsModel *m_list;
    RowsModel *m_needs;
    RowsModel *m_errors;
    RowsModel *m_activity;
    RowsModel *m_sections;
    int m_needCount = 0;
    QVariantList m_tiles;
    bool m_canInvite = false;
};

} // namespace ph::views
