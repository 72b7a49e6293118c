/*
 * Reduces a live server to the plain values the side panels show, then builds the panels' five row
 * lists and the tiles from those values and the insight lists. The caller runs panelServer() per
 * server and hands the results to SidePanels::set(), which walks the servers once to make list
 * rows, sums, error candidates and events. The needs, errors and activity rows are each made next,
 * and their contents are also added to the combined section list in that same order. Rows of
 * unchanged servers and insight lists come from two caches that each set() replaces, so entries no
 * longer used drop out. Summary values are stored last, before the signals go out.
 */
#include "views/SidePanels.h"

#include "fleet/Format.h"
#include "insights/Derivations.h"
#include "insights/Health.h"
#include "views/InviteModel.h"

#include <algorithm>
#include <cmath>

namespace ph::views {

namespace {

constexpr int64_t kDayMs = 24 * 3600 * 1000;

} // namespace

// The stamp is left at 0 here. A caller that sets none therefore gets the server's list row made
// again on each set().
PanelServer panelServer(const fleet::LiveServer &live, const insights::InsightList &insights, int64_t now,
                        const PanelServer *sameEvents)
{
    PanelServer p;
    p.id = live.server->id;
    p.name = live.server->name;
    p.group = live.server->group;
    p.online = live.state == fleet::ConnectionState::Online;
    p.hasSample = live.sample != nullptr;
    p.hasMetrics = p.online && p.hasSample;
    // The figures are filled from a sample even when the server is offline, so they can be old.
    // Readers have to go by hasMetrics to know whether to show them.
    if (p.hasSample) {
        p.cpu = live.sample->cpu.pct;
        p.mem = insights::memoryPercent(live);
        p.disk = insights::fullestDiskPercent(*live.sample);
    }
    // "Offline" is kept for a server that has a sample. One that is not online and has none counts
    // as Pending and reads "Connecting…".
    if (!p.online && p.hasSample) {
        p.statusText = QStringLiteral("Offline");
        p.statusTone = QStringLiteral("critical");
    } else {
        const insights::ServerStatus status =
            p.online ? insights::serverStatus(live, insights) : insights::ServerStatus::Pending;
        switch (status) {
        case insights::ServerStatus::Ok:
            p.statusText = QStringLiteral("Healthy");
            p.statusTone = QStringLiteral("muted");
            break;
        case insights::ServerStatus::Warn:
            p.statusText = QStringLiteral("Needs you");
            p.statusTone = QStringLiteral("warning");
            break;
        case insights::ServerStatus::Crit:
            p.statusText = QStringLiteral("Needs you");
            p.statusTone = QStringLiteral("critical");
            break;
        case insights::ServerStatus::Pending:
            p.statusText = QStringLiteral("Connecting…");
            p.statusTone = QStringLiteral("muted");
            break;
        }
    }
    if (live.uptime) {
        const auto it = live.uptime->find("30d");
        if (it != live.uptime->end() && it->second.report && it->second.report->server.pct)
            p.uptimeText = QStringLiteral(" · ") + fleet::formatUptimePercent(it->second.report->server.pct) +
                           QStringLiteral(" up 30 d");
    }
    if (p.hasMetrics)
        p.rxBps = live.sample->net.rxBps;
    if (sameEvents) {
        p.newest = sameEvents->newest;
        p.alerts24h = sameEvents->alerts24h;
    } else if (live.events) {
        // Newest at the back: walk back until the window closes.
        for (auto it = live.events->rbegin(); it != live.events->rend(); ++it) {
            // Rows are taken whatever their age, so a quiet server still shows its last events.
            // With 3 events from today and 20 older ones, the walk takes the 3, goes on through 5
            // older ones to fill the eight rows, and stops there.
            if (int(p.newest.size()) < SidePanels::kActivityRows)
                p.newest.push_back({it->ts, it->id, QString::fromStdString(it->title)});
            // An event exactly 24 hours old is already outside the alert count. The walk may end
            // only when the rows are full as well, hence the second test.
            if (now - it->ts >= kDayMs) {
                if (int(p.newest.size()) >= SidePanels::kActivityRows)
                    break;
                continue;
            }
            if (it->severity != "info")
                ++p.alerts24h;
        }
    }
    p.logErrors = insights::logErrorsLastHour(live);
    if (p.logErrors > 0 && live.logStats) {
        const auto it = live.logStats->find("1h");
        if (it != live.logStats->end() && it->second.stats) {
            // The strict comparison lets the first source win a tie: with 5, 9 and 9 errors the
            // second is named. Sources without errors are passed over, so the text can stay empty.
            const protocol::LogSourceCount *top = nullptr;
            for (const auto &s : it->second.stats->sources)
                if (s.errors > 0 && (!top || s.errors > top->errors))
                    top = &s;
            if (top)
                p.mostly = QStringLiteral("mostly ") + QString::fromStdString(top->source);
        }
    }
    p.canInvite = canIssueInvites(live);
    return p;
}

// The order of role names is a contract with set() and findingRows(), which fill the values by
// position. set() also reads error and activity rows back by index, so a role added or moved here
// has to be moved there too.
SidePanels::SidePanels(QObject *parent)
    : QObject(parent), m_list(new RowsModel({"serverId", "heading", "name", "statusText", "statusTone", "uptimeText",
                                             "cpuText", "hasMetrics", "cpu", "mem", "disk"},
                                            {}, this)),
      m_needs(new RowsModel({"severity", "title", "server", "serverId", "tab"}, {}, this)),
      m_errors(new RowsModel({"serverId", "name", "mostly", "fraction", "countText"}, {}, this)),
      m_activity(new RowsModel({"clock", "title", "server", "serverId"}, {}, this)),
      m_sections(new RowsModel(
          {"kind", "title", "severity", "server", "serverId", "tab", "mostly", "fraction", "countText", "clock"}, {},
          this))
{
}

void SidePanels::setWindowWidth(double width)
{
    if (width == m_width)
        return;
    // Visibility is compared before and after the change, so most resize steps stay silent. With
    // servers present, going from 1000 to 1100 announces nothing, while 1200 to 1240 brings in the
    // list and does.
    const bool list = showList(), summary = showSummary();
    m_width = width;
    if (list != showList() || summary != showSummary())
        Q_EMIT layoutChanged();
}

QString SidePanels::needWords() const
{
    return m_needCount == 1 ? QStringLiteral("thing needs you") : QStringLiteral("things need you");
}

// set() looks up its labels and empty texts here by key. A key renamed in only one place would
// give a blank row title, not an error.
QVariantMap SidePanels::texts()
{
    return {{QStringLiteral("servers"), QStringLiteral("Servers")},
            {QStringLiteral("summary"), QStringLiteral("Fleet summary")},
            {QStringLiteral("fleet"), QStringLiteral("Fleet")},
            {QStringLiteral("invite"), QStringLiteral("Invite a device…")},
            {QStringLiteral("needs"), QStringLiteral("Needs you")},
            {QStringLiteral("nothing"), QStringLiteral("Nothing. Every server looks healthy.")},
            {QStringLiteral("errors"), QStringLiteral("Errors, last hour")},
            {QStringLiteral("activity"), QStringLiteral("Activity")},
            {QStringLiteral("noActivity"), QStringLiteral("Nothing recorded yet.")},
            {QStringLiteral("cpu"), QStringLiteral(" cpu")}};
}

// Looks for the list's rows first in `next`, the cache being built, then in the one from the
// previous set(), and makes them only when both fail. The result refers into `next` and may dangle
// after another insertion, so the caller copies from it before the next call.
const SidePanels::FindingRows &SidePanels::findingRows(const insights::SharedInsights &list, const QString &name,
                                                       QHash<const void *, FindingRows> &next)
{
    const void *key = list.get();
    if (const auto it = next.constFind(key); it != next.cend())
        return *it;
    // The server's name is written into the rows, so a renamed server needs new ones even though
    // its insight list is the same object.
    if (const auto it = m_findingRows.constFind(key); it != m_findingRows.cend() && it->name == name)
        return *next.insert(key, *it);
    FindingRows rows;
    rows.list = list;
    rows.name = name;
    for (const insights::Insight &f : *list) {
        if (f.severity != insights::Severity::Info)
            ++rows.need;
        const QString severity = QString::fromUtf8(insights::severityText(f.severity));
        rows.needs.push_back({f.id, {severity, f.title, name, f.serverId, f.tab}});
        // The prefix keeps insight keys apart from the label, error and activity keys in the
        // shared section list, where keys must be unique.
        rows.sections.push_back({QStringLiteral("need:") + f.id,
                                 {QStringLiteral("need"), f.title, severity, name, f.serverId, f.tab, QString(), 0.0,
                                  QString(), QString()}});
    }
    return *next.insert(key, std::move(rows));
}

void SidePanels::set(std::vector<PanelServer> servers, const std::vector<insights::SharedInsights> &found)
{
    // Taken before the servers are replaced, because both answers also depend on whether there are
    // servers.
    const bool list = showList(), summary = showSummary();
    m_servers = std::move(servers);

    std::vector<RowsModel::Row> rows;
    rows.reserve(m_servers.size());
    QHash<QString, ListRow> listRows;
    listRows.reserve(qsizetype(m_servers.size()));
    QString group;
    int online = 0;
    double cpuSum = 0, rx = 0;
    int alerts = 0;
    bool invite = false;
    // These point into m_servers and its `newest` lists. They stay valid because m_servers was
    // replaced above and is not touched again in this call.
    std::vector<const PanelServer *> withErrors;
    std::vector<std::pair<const PanelEvent *, const PanelServer *>> events;
    for (size_t i = 0; i < m_servers.size(); ++i) {
        const PanelServer &s = m_servers[i];
        // Only the neighbour before is compared: groups A, A, B give the headings "A", empty, "B",
        // while A, B, A would show "A" twice. Servers of a group therefore have to arrive side by
        // side.
        const QString heading = i == 0 || s.group != group ? s.group : QString();
        group = s.group;
        const auto before = m_listRows.constFind(s.id);
        // The heading is checked besides the stamp because it depends on the server before. When
        // the first server of a group goes away, the next one takes over the heading with its own
        // stamp unchanged.
        if (s.stamp != 0 && before != m_listRows.cend() && before->stamp == s.stamp && before->heading == heading) {
            rows.push_back(before->row);
            listRows.insert(s.id, *before);
        } else {
            RowsModel::Row row{s.id,
                               {s.id, heading, s.name, s.statusText, s.statusTone, s.uptimeText,
                                s.hasMetrics ? QString::number(std::lround(s.cpu)) + QLatin1Char('%') : QString(),
                                s.hasMetrics, s.cpu, s.mem, s.disk}};
            rows.push_back(row);
            listRows.insert(s.id, {s.stamp, heading, std::move(row)});
        }
        // The online tile counts servers with metrics, so one that is connected but has no sample
        // yet is left out. The average is divided by the same count, so such a server does not
        // pull it down.
        if (s.hasMetrics) {
            ++online;
            cpuSum += s.cpu;
            rx += s.rxBps;
        }
        alerts += s.alerts24h;
        invite = invite || s.canInvite;
        if (s.logErrors > 0)
            withErrors.push_back(&s);
        for (const PanelEvent &e : s.newest)
            events.emplace_back(&e, &s);
    }
    m_listRows = std::move(listRows);
    m_list->setRows(std::move(rows));

    int need = 0;
    std::vector<RowsModel::Row> needRows;
    QHash<QString, QString> names;
    names.reserve(qsizetype(m_servers.size()));
    for (const PanelServer &s : m_servers)
        names.insert(s.id, s.name);
    const QVariantMap words = texts();
    std::vector<RowsModel::Row> sections;
    // `rest` has to hold the eight roles after kind and title, from severity to clock, in the
    // order the constructor gives them. Without it they are filled with blanks, so that each row
    // still has ten values.
    const auto sectionRow = [&sections](QString key, const char *kind, QString title, QVariantList rest = {}) {
        QVariantList values{QString::fromLatin1(kind), std::move(title)};
        values.append(rest.isEmpty() ? QVariantList{QString(), QString(), QString(), QString(), QString(), 0.0,
                                                    QString(), QString()}
                                     : std::move(rest));
        sections.push_back({std::move(key), std::move(values)});
    };
    sectionRow(QStringLiteral("label:needs"), "label", words.value(QStringLiteral("needs")).toString());
    QHash<const void *, FindingRows> findingCache;
    std::size_t findings = 0;
    for (const insights::SharedInsights &l : found)
        findings += l ? l->size() : 0;
    needRows.reserve(findings);
    sections.reserve(findings + m_servers.size() / 8 + kActivityRows + 5);
    // This counts insights of every severity. A fleet with only `info` insights shows their rows
    // and no empty text, although its need count is 0.
    if (findings == 0)
        sectionRow(QStringLiteral("empty:needs"), "empty", words.value(QStringLiteral("nothing")).toString());
    for (const insights::SharedInsights &l : found) {
        if (!l || l->empty())
            continue;
        // The first insight names the server for the whole list, so a list must hold one server's
        // insights only. Empty lists are skipped above because they have no first element.
        const FindingRows &made = findingRows(l, names.value(l->front().serverId), findingCache);
        need += made.need;
        needRows.insert(needRows.end(), made.needs.begin(), made.needs.end());
        sections.insert(sections.end(), made.sections.begin(), made.sections.end());
    }
    m_findingRows = std::move(findingCache);
    m_needs->setRows(std::move(needRows));

    // The stable sort keeps servers with equal counts in fleet order, so they do not swap places
    // between updates.
    std::stable_sort(withErrors.begin(), withErrors.end(),
                     [](const PanelServer *a, const PanelServer *b) { return a->logErrors > b->logErrors; });
    std::vector<RowsModel::Row> errorRows;
    // Only servers with errors are in the list, so the divisor is at least 1. Counts of 40 and 12
    // give the fractions 1 and 0.3.
    const double most = withErrors.empty() ? 1 : double(withErrors.front()->logErrors);
    for (const PanelServer *s : withErrors)
        errorRows.push_back(
            {s->id,
             {s->id, s->name, s->mostly, double(s->logErrors) / most, fleet::formatCount(double(s->logErrors))}});
    if (!errorRows.empty())
        sectionRow(QStringLiteral("label:errors"), "label", words.value(QStringLiteral("errors")).toString());
    // Must run before errorRows is moved into its model below. The server's name goes into the
    // title, so the server role stays empty.
    for (const RowsModel::Row &r : errorRows)
        sectionRow(QStringLiteral("error:") + r.key, "error", r.values.at(1).toString(),
                   {QString(), QString(), r.values.at(0), QString(), r.values.at(2), r.values.at(3), r.values.at(4),
                    QString()});
    m_errors->setRows(std::move(errorRows));

    // Only the rows to be kept are put in order. Each server brought its own newest events up to
    // the same limit, so none that belongs among the fleet's newest is missing, however they are
    // spread.
    const size_t keep = std::min<size_t>(events.size(), kActivityRows);
    std::partial_sort(events.begin(), events.begin() + std::ptrdiff_t(keep), events.end(),
                      [](const auto &a, const auto &b) { return a.first->ts > b.first->ts; });
    std::vector<RowsModel::Row> activityRows;
    for (size_t i = 0; i < keep; ++i) {
        const auto &[e, s] = events[i];
        // The server id is part of the key so that events of two servers with the same number
        // remain different rows.
        activityRows.push_back(
            {s->id + QLatin1Char(':') + QString::number(e->id), {fleet::formatClock(e->ts), e->title, s->name, s->id}});
    }
    sectionRow(QStringLiteral("label:activity"), "label", words.value(QStringLiteral("activity")).toString());
    if (activityRows.empty())
        sectionRow(QStringLiteral("empty:activity"), "empty", words.value(QStringLiteral("noActivity")).toString());
    for (const RowsModel::Row &r : activityRows)
        sectionRow(QStringLiteral("activity:") + r.key, "activity", r.values.at(1).toString(),
                   {QString(), r.values.at(2), r.values.at(3), QString(), QString(), 0.0, QString(), r.values.at(0)});
    m_activity->setRows(std::move(activityRows));
    m_sections->setRows(std::move(sections));

    // With no server counted the average is shown as 0 instead of dividing by zero.
    const int avg = online ? int(std::lround(cpuSum / online)) : 0;
    const auto tile = [](const QString &value, const char *caption) {
        return QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("caption"), QString::fromUtf8(caption)}};
    };
    m_tiles = {tile(QStringLiteral("%1/%2").arg(online).arg(m_servers.size()), "online"),
               tile(QString::number(avg) + QLatin1Char('%'), "average CPU"), tile(fleet::formatRate(rx), "traffic in"),
               tile(QString::number(alerts), "alerts, last 24 h")};
    m_needCount = need;
    m_canInvite = invite;
    Q_EMIT summaryChanged();
    // The first servers arriving or the last ones leaving can show or hide a panel without a
    // resize. This comes after the models and summary are filled, so a panel that appears finds
    // its data ready.
    if (list != showList() || summary != showSummary())
        Q_EMIT layoutChanged();
}

} // namespace ph::views
