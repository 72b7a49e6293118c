/*
 * Holds the state of the server view: which server and tab are open, the time range, the header,
 * the section badges and the one live tab model. Route changes, new data, a new range and the
 * clock tick all lead to refresh(), which recomputes the header and badges, keeps history polling
 * in step and passes the inputs on to the tab. Only one tab model exists at a time; it is made
 * when first needed and dropped when the tab changes or no server is mounted. The header and badge
 * functions work from their arguments alone, so they can be run without a frame.
 */
#include "views/server/ServerViewModel.h"

#include "fleet/Addresses.h"
#include "fleet/Fleet.h"
#include "fleet/PeerPlan.h"
#include "insights/Derivations.h"
#include "insights/Health.h"
#include "insights/TextHelpers.h"
#include "protocol/Timers.h"
#include "security/LinkSafety.h"
#include "views/ConsoleRoot.h"
#include "views/RowsModel.h"
#include "views/server/ChartHover.h"

#include <algorithm>
#include <cmath>

namespace ph::views {

using insights::qs;

namespace {

const QStringList kRanges = {QStringLiteral("1h"), QStringLiteral("6h"), QStringLiteral("24h"), QStringLiteral("7d"),
                             QStringLiteral("30d")};
const QString kDefaultRange = QStringLiteral("24h");

const QString kTabFolder = QStringLiteral("qrc:/qt/qml/Pulseharbor/Views/");

// Plain digits without grouping, independent of the locale.
QString countText(std::size_t n) { return QString::number(qulonglong(n)); }

} // namespace

ServerViewModel::ServerViewModel(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_sections(new RowsModel({"tabKey", "label", "glyph", "divider", "badge", "badgeTone"}, {}, this)),
      m_hover(new ChartHover(this))
{
    m_inputs.range = m_range;
    m_inputs.insights = std::make_shared<const insights::InsightList>();
    // Fills the list before a server is known, so the sections are there from the start, with
    // empty badges.
    rebuildSections();
    if (ConsoleRoot *root = m_options.root) {
        const auto follow = [this, root] {
            // When another view is shown the id is empty, which unmounts the server and stops its
            // polling.
            setRoute(root->shownView() == QLatin1String("server") ? root->serverId() : QString(), root->tab());
        };
        connect(root, &ConsoleRoot::routeChanged, this, follow);
        connect(root, &ConsoleRoot::shownViewChanged, this, follow);
        connect(root, &ConsoleRoot::tickChanged, this, &ServerViewModel::tick);
        // The signals only report later changes, so the current route is read once here.
        follow();
    }
}

ServerViewModel::~ServerViewModel()
{
    // A waiting timer calls back into this object, so it has to be cancelled before the object
    // goes.
    stopPolling();
    // A tab's destructor still reaches the frame (its timers, the fleet, the preset slot), so it
    // goes while the frame is whole, not later among the QObject children.
    delete m_tabModel;
    m_tabModel = nullptr;
}

// Without timers there is no clock and the time stays 0.
int64_t ServerViewModel::now() const { return m_options.timers ? m_options.timers->clock()() : 0; }

QStringList ServerViewModel::ranges() { return kRanges; }

// "24h" gives 2; a range outside the list gives -1.
int ServerViewModel::rangeIndex() const { return int(kRanges.indexOf(m_range)); }

void ServerViewModel::setRangeIndex(int index)
{
    // Ignores an index outside the list, such as the -1 a selector reports when nothing is
    // selected.
    if (index >= 0 && index < kRanges.size())
        setRange(kRanges.at(index));
}

void ServerViewModel::setRange(const QString &range)
{
    // Only listed ranges are taken, so the string passed to the history request is one of the
    // five.
    if (!kRanges.contains(range) || range == m_range)
        return;
    m_range = range;
    Q_EMIT rangeChanged();
    refresh();
}

QVariantMap ServerViewModel::texts()
{
    return {
        {QStringLiteral("back"), QStringLiteral("Back to fleet (Esc)")},
        {QStringLiteral("previous"), QStringLiteral("Previous server ([)")},
        {QStringLiteral("next"), QStringLiteral("Next server (])")},
        {QStringLiteral("search"), QStringLiteral("Search (\u2318K)")},
        {QStringLiteral("timeRange"), QStringLiteral("Time range")},
        {QStringLiteral("sections"), QStringLiteral("Sections")},
    };
}

QAbstractItemModel *ServerViewModel::sections() const { return m_sections; }

void ServerViewModel::setWidth(double width)
{
    if (width == m_width)
        return;
    // Both flags are read before and after the new width is stored. Only a change in one of them
    // is announced and sent to the tab, so dragging the window edge doesn't update the tab at each
    // pixel.
    const bool narrow = isNarrow(), compact = isCompact();
    m_width = width;
    if (narrow == isNarrow() && compact == isCompact())
        return;
    Q_EMIT widthChanged();
    updateTab();
}

// ---- inputs ----------------------------------------------------------------------------------

void ServerViewModel::setRoute(const QString &serverId, const QString &tab)
{
    // An unknown or empty tab id opens the overview instead of failing.
    const ServerTab nextTab = serverTabFromId(tab).value_or(ServerTab::Overview);
    if (serverId != m_id) {
        const bool wasMounted = isMounted();
        // Everything that belongs to the old server is dropped before the lookup: its data, its
        // range, the chart hover and its poll. If the lookup finds nothing, the view stays
        // unmounted and none of the old server's values show under the new id.
        m_id = serverId;
        m_live.reset();
        m_range = kDefaultRange;
        m_hover->reset();
        stopPolling();
        Q_EMIT rangeChanged();
        // Announced once for the old server leaving and again below if the new one is found, so
        // bindings notice the switch even though both servers count as mounted.
        if (wasMounted)
            Q_EMIT mountedChanged();
        if (!m_id.isEmpty() && m_options.lookup) {
            auto [live, found] = m_options.lookup(m_id);
            m_live = std::move(live);
            // refresh() dereferences the list, so a missing one becomes an empty one.
            m_insights = found ? std::move(found) : std::make_shared<const insights::InsightList>();
            if (isMounted())
                Q_EMIT mountedChanged();
        }
    }
    if (nextTab != m_tab) {
        m_tab = nextTab;
        m_hover->reset();
        // The old tab model is still in place at this moment. refresh() replaces it and emits the
        // signal again once the new one is filled.
        Q_EMIT tabChanged();
    }
    refresh();
}

void ServerViewModel::setServer(std::optional<fleet::LiveServer> live, insights::SharedInsights insights)
{
    if (!insights)
        insights = std::make_shared<const insights::InsightList>();
    // Data for another server than the open one counts as no data; accepting it would show one
    // server under the id of another.
    if (live && live->server->id != m_id)
        live.reset();
    // Data that brings nothing new stops here. The server is compared by value, the insights list
    // only by pointer, so a new list with equal contents still refreshes.
    const bool same =
        live.has_value() == m_live.has_value() && (!live || fleet::sameValue(*live, *m_live)) && insights == m_insights;
    if (same)
        return;
    const bool wasMounted = isMounted();
    m_live = std::move(live);
    m_insights = std::move(insights);
    if (wasMounted != isMounted())
        Q_EMIT mountedChanged();
    refresh();
}

void ServerViewModel::tick() { refresh(); }

// The common end of each input. Calling it again with nothing changed is harmless: the header
// signal, the poll and the tab model are each left alone unless something differs.
void ServerViewModel::refresh()
{
    if (!isMounted()) {
        stopPolling();
        if (m_tabModel) {
            // Deferred, because code of the tab may still be on the call stack. The pointer is
            // cleared at once, so nothing here reaches the old model again.
            m_tabModel->deleteLater();
            m_tabModel = nullptr;
            m_tabSource.clear();
            Q_EMIT tabChanged();
        }
        return;
    }
    const int64_t t = now();
    Header next = header(*m_live, *m_insights, t, m_options.local);
    // The clock tick comes through here as well; the comparison keeps it silent while no header
    // text has changed.
    if (next != m_header) {
        m_header = std::move(next);
        Q_EMIT headerChanged();
    }
    rebuildSections();
    replacePolling();
    // The order matters for a new tab: it is made, then filled by updateTab(), and only then
    // announced, so QML that loads its file finds a model with data.
    const bool made = makeTab();
    updateTab();
    if (made)
        Q_EMIT tabChanged();
}

void ServerViewModel::rebuildSections()
{
    std::vector<RowsModel::Row> rows;
    rows.reserve(kServerTabCount);
    const int64_t t = now();
    for (const ServerTabInfo &info : serverTabTable()) {
        // Without a mounted server there is no data to read, so each badge is empty while the rows
        // stay.
        const Badge badge = isMounted() ? sectionBadge(info.tab, *m_live, *m_insights, t) : Badge{};
        rows.push_back({QLatin1String(info.id),
                        {QLatin1String(info.id), QLatin1String(info.label), QLatin1String(info.glyph),
                         info.dividerAbove, badge.text, badge.tone}});
    }
    m_sections->setRows(std::move(rows));
}

bool ServerViewModel::makeTab()
{
    // Same tab, same model: switching servers keeps the object and only its inputs change. A tab
    // that stores per-server state has to reset that itself, as the security tab does with its
    // sudo list.
    if (m_tabModel && m_tabModelFor == m_tab)
        return false;
    if (m_tabModel)
        m_tabModel->deleteLater();
    const ServerTabInfo &info = serverTabInfo(m_tab);
    m_tabModel = info.make ? info.make(this) : new UnavailableTabViewModel(this, QLatin1String(info.label));
    m_tabModelFor = m_tab;
    m_tabSource = QUrl(kTabFolder + QLatin1String(info.make ? info.qml : "server/UnavailableTab.qml"));
    return true;
}

void ServerViewModel::updateTab()
{
    // setWidth() calls this directly, without the check in refresh().
    if (!isMounted())
        return;
    m_inputs.live = *m_live;
    m_inputs.insights = m_insights;
    m_inputs.range = m_range;
    m_inputs.now = now();
    m_inputs.narrow = isNarrow();
    m_inputs.compact = isCompact();
    if (m_tabModel)
        m_tabModel->update(m_inputs);
}

// ---- history polling -------------------------------------------------------------------------

void ServerViewModel::replacePolling()
{
    // History is only requested from a server that is online, and repeating needs timers.
    const bool wanted = isMounted() && m_live->state == fleet::ConnectionState::Online && m_options.timers;
    if (!wanted) {
        stopPolling();
        return;
    }
    // A poll that already fits is left running. refresh() comes by on each tick, and restarting
    // here would push the next request back each time.
    if (m_pollTimer && m_pollId == m_id && m_pollRange == m_range)
        return;
    stopPolling();
    m_pollId = m_id;
    m_pollRange = m_range;
    // A new server or range asks at once instead of waiting for the first interval to pass.
    if (m_options.fleet)
        m_options.fleet->history(m_id, m_range.toStdString());
    schedulePoll();
}

void ServerViewModel::schedulePoll()
{
    m_pollTimer = m_options.timers->start(kHistoryPollMs, [this] {
        // Cleared first, because this timer has fired and its id must not be cancelled later. The
        // next one is started at the end of the callback, so each run schedules just one
        // successor.
        m_pollTimer = 0;
        if (m_options.fleet)
            m_options.fleet->history(m_pollId, m_pollRange.toStdString(), true);
        schedulePoll();
    });
}

void ServerViewModel::stopPolling()
{
    // Can be called when nothing is running. Clearing the id and the range makes the next
    // replacePolling() start afresh, with an immediate request.
    if (m_pollTimer && m_options.timers)
        m_options.timers->cancel(m_pollTimer);
    m_pollTimer = 0;
    m_pollId.clear();
    m_pollRange.clear();
}

// ---- navigation ------------------------------------------------------------------------------

void ServerViewModel::changeTab(const QString &id)
{
    // Ignores unknown ids, and also any change while no server is open.
    if (!serverTabFromId(id) || m_id.isEmpty())
        return;
    // With a root the change goes through its route and comes back as routeChanged into
    // setRoute(), so route and view agree. Without one it is applied directly.
    if (m_options.root)
        m_options.root->goTo(Route::server(m_id, id));
    else
        setRoute(m_id, id);
}

void ServerViewModel::back()
{
    if (m_options.root)
        m_options.root->backToFleet();
}

void ServerViewModel::step(int delta)
{
    // Moves one server at a time whatever the size of delta; only its sign counts, and 0 goes
    // forward.
    if (m_options.root)
        m_options.root->step(delta < 0 ? -1 : 1);
}

void ServerViewModel::openSearch()
{
    if (m_options.root)
        m_options.root->openDialog(QStringLiteral("search"));
}

// ---- texts -----------------------------------------------------------------------------------

ServerViewModel::Header ServerViewModel::header(const fleet::LiveServer &live, const insights::InsightList &insights,
                                                int64_t now, const fleet::LocalTime &local)
{
    using fleet::ConnectionState;
    Header h;
    h.name = live.server->name;
    const bool online = live.state == ConnectionState::Online;
    h.live = online;
    // The rings need a current sample and the host data for the memory share. An offline server
    // shows none, even if an old sample is still held.
    if (online && live.sample && live.host) {
        h.hasRings = true;
        h.cpu = live.sample->cpu.pct;
        h.mem = insights::memoryPercent(*live.sample, live.host.get());
        const protocol::MountUsage *disk = insights::fullestDisk(*live.sample);
        // Without any disk in the sample the ring stands at 0.
        h.disk = disk ? insights::diskPercent(*disk) : 0;
    }
    if (online) {
        const insights::ServerStatus status = insights::serverStatus(live, insights);
        // Each status except Ok shares the text "Needs you"; the tone below tells them apart.
        h.stateText = status == insights::ServerStatus::Ok ? QStringLiteral("Healthy") : QStringLiteral("Needs you");
        switch (status) {
        case insights::ServerStatus::Ok: h.stateTone = QStringLiteral("good"); break;
        case insights::ServerStatus::Pending: h.stateTone = QStringLiteral("neutral"); break;
        case insights::ServerStatus::Crit: h.stateTone = QStringLiteral("critical"); break;
        case insights::ServerStatus::Warn: h.stateTone = QStringLiteral("warning"); break;
        }
    } else {
        h.stateText =
            live.state == ConnectionState::Connecting ? QStringLiteral("Connecting") : QStringLiteral("Offline");
        // Connecting and offline differ in text only.
        h.stateTone = QStringLiteral("critical");
    }
    if (const auto until = insights::alertsPausedUntil(live, now))
        h.pausedText = QStringLiteral("Alerts paused until ") + fleet::formatDayTime(*until, now, local);

    QStringList parts;
    if (!live.server->group.isEmpty())
        parts << live.server->group;
    // Trimmed so that an empty platform or version leaves no stray space.
    if (live.host)
        parts << (qs(live.host->platform) + QLatin1Char(' ') + qs(live.host->platformVersion)).trimmed();
    const QString address = fleet::displayAddress(live.server->address);
    if (!address.isEmpty())
        parts << address;
    // Said where the address is, so nobody reads a plain link on a shared network as a safe one.
    if (security::isUnencryptedAddress(live.server->address))
        parts << security::notEncryptedText();
    const std::vector<fleet::ServerAddress> own = fleet::serverAddresses(live);
    // The server's own first address is added only if the configured address doesn't already
    // contain it, which avoids showing it twice.
    if (!own.empty() && !own.front().ip.isEmpty() && !live.server->address.contains(own.front().ip))
        parts << own.front().ip;
    // bootTime is in seconds and now in milliseconds. With now at 4,600,000 and bootTime at 1,000
    // the difference is 3,600,000 ms, passed on as 3600 seconds.
    if (online && live.host)
        parts << QStringLiteral("up ") + fleet::formatDuration(double(now - live.host->bootTime * 1000) / 1000.0);
    else if (live.lastSeen)
        parts << QStringLiteral("last seen ") + fleet::formatAgo(*live.lastSeen, now);
    // Empty parts are removed before joining, or two separators would stand side by side.
    parts.removeAll(QString());
    h.identityLine = parts.join(QStringLiteral(" \u00b7 "));

    if (live.host) {
        h.footAgent = QStringLiteral("Agent ") + qs(live.host->agentVersion);
        // Rounded to whole units of 1024 x 1024 bytes: 7,864,320 bytes is 7.5 and shows as 8 MB.
        h.footHistory = QString::number(std::llround(double(live.host->footprint.historyBytes) / (1024.0 * 1024.0))) +
                        QStringLiteral(" MB of history on the server");
    } else {
        h.footAgent = QStringLiteral("Waiting for the agent");
    }

    // Only for a server that has been seen before; without earlier contact there is no last data
    // to speak of. It also shows while reconnecting.
    if (!online && live.lastSeen) {
        h.bannerTitle = QStringLiteral("No signal since ") + fleet::formatAgo(*live.lastSeen, now);
        h.bannerText = QStringLiteral("Showing the last data the agent sent. ");
        if (live.detail && !live.detail->isEmpty())
            h.bannerText += QLatin1Char('(') + *live.detail + QLatin1Char(')');
    }
    return h;
}

ServerViewModel::Badge ServerViewModel::sectionBadge(ServerTab tab, const fleet::LiveServer &live,
                                                     const insights::InsightList &insights, int64_t now)
{
    const QString muted = QStringLiteral("muted"), warning = QStringLiteral("warning"),
                  critical = QStringLiteral("critical");
    // There is no default case, so a compiler that checks enum switches can report a new tab that
    // has no badge rule.
    switch (tab) {
    case ServerTab::Overview: {
        if (insights.empty())
            return {};
        // One critical insight colours the whole badge; the number still counts them all.
        const bool crit = std::any_of(insights.begin(), insights.end(), [](const insights::Insight &i) {
            return i.severity == insights::Severity::Crit;
        });
        return {countText(insights.size()), crit ? critical : warning};
    }
    case ServerTab::Activity: {
        std::size_t n = 0;
        // A moving window of 24 hours, not the calendar day: an event 23 hours old counts, one
        // exactly 24 hours old doesn't.
        for (const protocol::HostEvent &e : *live.events)
            n += now - e.ts < fleet::kDayMs ? 1 : 0;
        if (n == 0)
            return {};
        return {countText(n) + QStringLiteral(" today"), muted};
    }
    case ServerTab::Processes:
        if (live.processes->empty())
            return {};
        return {countText(live.processes->size()), muted};
    case ServerTab::Apps: {
        const auto notes = insights::appNotes(live);
        // Notes take precedence over the plain count: 12 apps with 2 notes show "2" in a warning
        // or critical tone, not "12".
        if (!notes.empty()) {
            const bool crit = std::any_of(notes.begin(), notes.end(),
                                          [](const insights::AppNoteRef &r) { return r.note->level == "crit"; });
            return {countText(notes.size()), crit ? critical : warning};
        }
        if (live.apps && !live.apps->list.empty())
            return {countText(live.apps->list.size()), muted};
        return {};
    }
    case ServerTab::Containers: {
        const auto troubled = insights::troubledContainers(live);
        // Troubled containers replace the total; the total shows only when the container status is
        // "ok".
        if (!troubled.empty())
            return {countText(troubled.size()) + QStringLiteral(" need you"), warning};
        if (live.containers && live.containers->status == "ok")
            return {countText(live.containers->containers.size()), muted};
        return {};
    }
    case ServerTab::Security: {
        const auto risks = insights::securityRisks(live, now);
        if (risks.empty())
            return {};
        const bool fail = std::any_of(risks.begin(), risks.end(), [](const insights::SecurityRisk &r) {
            return r.status == QLatin1String("fail");
        });
        return {countText(risks.size()), fail ? critical : warning};
    }
    case ServerTab::Services: {
        // f counts failed services, c the check-ins listed as a problem, and l those of them that
        // are only late. A late check-in alone stays a warning; if n exceeds l, something has
        // really failed and the tone is critical. With f = 1, c = 2 and l = 1, n is 3 and the
        // badge reads "3 need you" in critical. With f = 0 and c = l = 2 it is a warning, and with
        // f = 2 and c = 0 it reads "2 failed".
        const std::size_t f = insights::failedServices(live).size();
        const auto late = insights::lateCheckins(live);
        const std::size_t c = late.size();
        const std::size_t l = std::size_t(std::count_if(
            late.begin(), late.end(), [](const protocol::CheckinInfo *ci) { return ci->state == "late"; }));
        const std::size_t n = f + c;
        if (n > 0)
            return {countText(n) + (l > 0 ? QStringLiteral(" need you") : QStringLiteral(" failed")),
                    n > l ? critical : warning};
        if (live.services)
            return {countText(live.services->list.size()), muted};
        return {};
    }
    case ServerTab::Logs: {
        const int64_t e = insights::logErrorsLastHour(live);
        if (e <= 0)
            return {};
        // 50 errors are still a warning, 51 are critical.
        return {fleet::formatCount(double(e)) + QStringLiteral(" err/h"), e > 50 ? critical : warning};
    }
    case ServerTab::Metrics:
    case ServerTab::Network:
    case ServerTab::Storage:
    case ServerTab::System: return {};
    }
    // Reached only by a value that is no enumerator.
    return {};
}

} // namespace ph::views
