#pragma once
// The server view's frame: the header (identity, state, time range, stepping), the section list
// with its badges and foot, the silent-server banner, the narrow layout, the history polling and
// the tab shown in the pane. One instance lives as long as the console; it is "mounted" while
// the route shows a server the fleet holds.
//
// Inputs: the route (from the console root), the shown server's LiveServer and insights (from
// the fleet bridge after every publish, or from a test), the window width, the 30-second tick.
// The time range starts at "24h" whenever a server is mounted and stays while the user moves
// between tabs of that server. While the server is online, history(id, range) goes to the fleet
// at once and history(id, range, force) every 60 s after; the timer is replaced when the server,
// the range or the online state changes and stops when the route leaves the server.

#include "fleet/Format.h"
#include "fleet/LiveServer.h"
#include "insights/InsightMap.h"
#include "views/server/ServerTabs.h"
#include "views/server/TabViewModel.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace ph {
class Timers;
}
namespace ph::fleet {
class Fleet;
} // namespace ph::fleet

namespace ph::views {

class ChartHover;
class ConsoleRoot;
class RowsModel;

class ServerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The console makes the server view")

    // A server is shown (the route names a server the fleet holds and its value arrived).
    Q_PROPERTY(bool mounted READ isMounted NOTIFY mountedChanged)
    Q_PROPERTY(QString serverId READ serverId NOTIFY mountedChanged)

    // ---- header --------------------------------------------------------------------------------
    Q_PROPERTY(QString name READ name NOTIFY headerChanged)
    // The three rings: values only when online with a sample and host information.
    Q_PROPERTY(bool hasRings READ hasRings NOTIFY headerChanged)
    Q_PROPERTY(double cpu READ cpu NOTIFY headerChanged)
    Q_PROPERTY(double mem READ mem NOTIFY headerChanged)
    Q_PROPERTY(double disk READ disk NOTIFY headerChanged)
    // "Healthy", "Needs you", "Connecting" or "Offline", and its badge tone.
    Q_PROPERTY(QString stateText READ stateText NOTIFY headerChanged)
    Q_PROPERTY(QString stateTone READ stateTone NOTIFY headerChanged)
    // "Alerts paused until {day time}", empty when alerts are not paused.
    Q_PROPERTY(QString pausedText READ pausedText NOTIFY headerChanged)
    // Group, platform, address, best IP, uptime or last seen, joined by " · ".
    Q_PROPERTY(QString identityLine READ identityLine NOTIFY headerChanged)
    Q_PROPERTY(bool live READ isLive NOTIFY headerChanged)
    Q_PROPERTY(QString liveText READ liveText NOTIFY headerChanged)
    Q_PROPERTY(QStringList ranges READ ranges CONSTANT)
    Q_PROPERTY(int rangeIndex READ rangeIndex WRITE setRangeIndex NOTIFY rangeChanged)
    Q_PROPERTY(QString range READ range NOTIFY rangeChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

    // ---- section list --------------------------------------------------------------------------
    // Rows: tabKey (the tab id), label, glyph, divider (bool), badge (text, may be empty), badgeTone ("muted",
    // "warning", "critical").
    Q_PROPERTY(QAbstractItemModel *sections READ sections CONSTANT)
    Q_PROPERTY(int currentSection READ currentSection NOTIFY tabChanged)
    // "Agent {version}" and "{n} MB of history on the server", or "Waiting for the agent" and
    // nothing before host information arrived.
    Q_PROPERTY(QString footAgent READ footAgent NOTIFY headerChanged)
    Q_PROPERTY(QString footHistory READ footHistory NOTIFY headerChanged)

    // ---- pane ----------------------------------------------------------------------------------
    Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY headerChanged)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY headerChanged)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY headerChanged)
    Q_PROPERTY(QString tabId READ tabId NOTIFY tabChanged)
    Q_PROPERTY(ph::views::TabViewModel *tab READ tab NOTIFY tabChanged)
    Q_PROPERTY(QUrl tabSource READ tabSource NOTIFY tabChanged)
    Q_PROPERTY(ph::views::ChartHover *hover READ hover CONSTANT)

    // ---- layout --------------------------------------------------------------------------------
    // The window's width, set by the view; narrow at 900 or less, compact at 1240 or less.
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(bool narrow READ isNarrow NOTIFY widthChanged)
    Q_PROPERTY(bool compact READ isCompact NOTIFY widthChanged)

public:
    struct Options {
        fleet::Fleet *fleet = nullptr;   // history and uptime requests; none when null
        Timers *timers = nullptr;        // the polling timer and the clock; required
        ConsoleRoot *root = nullptr;     // route, change-tab, back, step, search; optional
        fleet::LocalTime local = fleet::LocalTime::device();
        // The current value and insights of a server, asked when the route names a new one.
        std::function<std::pair<std::optional<fleet::LiveServer>, insights::SharedInsights>(const QString &)> lookup;
    };

    static constexpr int64_t kHistoryPollMs = 60'000;
    static constexpr double kNarrowWidth = 900;
    static constexpr double kCompactWidth = 1240;

    explicit ServerViewModel(Options options, QObject *parent = nullptr);
    ~ServerViewModel() override;

    // The route: which server and tab; an empty id unmounts the view.
    void setRoute(const QString &serverId, const QString &tab);
    // The shown server's current value and insights (nothing when the fleet does not hold it).
    void setServer(std::optional<fleet::LiveServer> live, insights::SharedInsights insights);
    // Time-dependent texts again at the clock's time.
    void tick();

    bool isMounted() const { return m_live.has_value() && !m_id.isEmpty(); }
    QString serverId() const { return m_id; }
    const std::optional<fleet::LiveServer> &live() const { return m_live; }
    const ServerInputs &inputs() const { return m_inputs; }

    QString name() const { return m_header.name; }
    bool hasRings() const { return m_header.hasRings; }
    double cpu() const { return m_header.cpu; }
    double mem() const { return m_header.mem; }
    double disk() const { return m_header.disk; }
    QString stateText() const { return m_header.stateText; }
    QString stateTone() const { return m_header.stateTone; }
    QString pausedText() const { return m_header.pausedText; }
    QString identityLine() const { return m_header.identityLine; }
    bool isLive() const { return m_header.live; }
    QString liveText() const { return m_header.live ? QStringLiteral("Live") : QStringLiteral("No signal"); }
    static QStringList ranges();
    int rangeIndex() const;
    void setRangeIndex(int index);
    QString range() const { return m_range; }
    Q_INVOKABLE void setRange(const QString &range);
    static QVariantMap texts();

    QAbstractItemModel *sections() const;
    int currentSection() const { return int(m_tab); }
    QString footAgent() const { return m_header.footAgent; }
    QString footHistory() const { return m_header.footHistory; }

    bool bannerShown() const { return !m_header.bannerTitle.isEmpty(); }
    QString bannerTitle() const { return m_header.bannerTitle; }
    QString bannerText() const { return m_header.bannerText; }
    QString tabId() const { return serverTabId(m_tab); }
    ServerTab currentTab() const { return m_tab; }
    TabViewModel *tab() const { return m_tabModel; }
    QUrl tabSource() const { return m_tabSource; }
    ChartHover *hover() const { return m_hover; }

    double width() const { return m_width; }
    void setWidth(double width);
    bool isNarrow() const { return m_width > 0 && m_width <= kNarrowWidth; }
    bool isCompact() const { return m_width > 0 && m_width <= kCompactWidth; }

    // For tabs: requests and navigation.
    fleet::Fleet *fleet() const { return m_options.fleet; }
    // The injected timers (debounces of tabs run on them); never null once constructed.
    Timers *timers() const { return m_options.timers; }
    // The console root (the logs preset slot lives there); null in view-model tests.
    ConsoleRoot *root() const { return m_options.root; }
    const fleet::LocalTime &localTime() const { return m_options.local; }
    int64_t now() const;
    Q_INVOKABLE void changeTab(const QString &id);
    Q_INVOKABLE void back();
    Q_INVOKABLE void step(int delta);
    Q_INVOKABLE void openSearch();

    // Whether the history timer runs (tests, and the timer's own bookkeeping).
    bool isPolling() const { return m_pollTimer != 0; }

    // ---- pure parts, tested on their own ------------------------------------------------------

    struct Header {
        QString name;
        bool hasRings = false;
        double cpu = 0, mem = 0, disk = 0;
        QString stateText, stateTone, pausedText, identityLine;
        bool live = false;
        QString footAgent, footHistory;
        QString bannerTitle, bannerText;
        bool operator==(const Header &) const = default;
    };
    static Header header(const fleet::LiveServer &live, const insights::InsightList &insights, int64_t now,
                         const fleet::LocalTime &local);

    struct Badge {
        QString text;
        QString tone; // "muted", "warning", "critical"; empty with no badge
        bool operator==(const Badge &) const = default;
    };
    static Badge sectionBadge(ServerTab tab, const fleet::LiveServer &live, const insights::InsightList &insights,
                              int64_t now);

Q_SIGNALS:
    void mountedChanged();
    void headerChanged();
    void rangeChanged();
    void tabChanged();
    void widthChanged();

private:
    void refresh();
    void rebuildSections();
    bool makeTab(); // true when a new tab view model was made
    void updateTab();
    void replacePolling();
    void schedulePoll();
    void stopPolling();

    Options m_options;
    QString m_id;
    ServerTab m_tab = ServerTab::Overview;
    std::optional<fleet::LiveServer> m_live;
    insights::SharedInsights m_insights;
    QString m_range = QStringLiteral("24h");
    Header m_header;
    ServerInputs m_inputs;
    RowsModel *m_sections = nullptr;
    ChartHover *m_hover = nullptr;
    TabViewModel *m_tabModel = nullptr;
    ServerTab m_tabModelFor = ServerTab::Overview;
    QUrl m_tabSource;
    double m_width = 0;
    uint64_t m_pollTimer = 0;
    // What the running timer was started for; a change of any of these replaces it.
    QString m_pollId, m_pollRange;
};

} // namespace ph::views
