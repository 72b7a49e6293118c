/*
 * Builds the overview of one server as lists and maps for QML: stat cards, insights, latest
 * events, uptime, busiest processes and system facts. update() does this in one pass over a
 * ServerInputs, or stops early with a message while there is no sample or host information. It
 * keeps the inputs in m_last so that a new uptime range can replay them. askUptime() only sends
 * the request; uptimePanel() reads the report from the server's uptime map. update() needs a frame
 * and a server, whereas statCardsFor(), systemRows() and uptimePanel() depend only on their
 * arguments.
 */
#include "views/server/OverviewViewModel.h"

#include "fleet/Fleet.h"
#include "insights/Derivations.h"
#include "insights/TextHelpers.h"
#include "views/Theme.h"
#include "views/server/Events.h"
#include "views/server/HostText.h"
#include "views/server/ServerTabs.h"
#include "views/server/ServerViewModel.h"

#include <algorithm>
#include <cmath>

namespace ph::views {

using insights::fixedText;
using insights::qs;
using insights::whole;

namespace {

// Memory is divided by 1024³, so 17179869184 bytes come out as 16.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// m_uptimeRange is an index into this list. The same order gives the labels in uptimeRanges(), and
// the ids are used for the request and to find the report, so entries must match the ids the fleet
// uses.
const char *const kUptimeRanges[] = {"24h", "7d", "30d", "90d"};
const QString kDot = QStringLiteral(" \u00b7 ");

// The switch has no default, so a compiler can warn when a tone is added; None leaves it and gets
// the faint colour.
QColor toneColor(fleet::UptimeTone tone)
{
    switch (tone) {
    case fleet::UptimeTone::Good: return Theme::good();
    case fleet::UptimeTone::Warn: return Theme::warning();
    case fleet::UptimeTone::Crit: return Theme::critical();
    case fleet::UptimeTone::None: break;
    }
    return Theme::faint();
}

// Wraps series that already lie on the grid. Times, span and step are taken from that grid, so the
// values must come from the same one or they would be drawn at the wrong times. An empty max means
// no fixed top.
std::shared_ptr<const ChartData> smallChart(const ResampledHistory &grid, std::optional<double> max, ValueFormat format,
                                            std::vector<ChartSeries> series, int64_t now, const fleet::LocalTime &local)
{
    auto c = std::make_shared<ChartData>();
    c->times = grid.times;
    c->spanMs = grid.spanMs;
    c->stepMs = grid.stepMs;
    c->max = max;
    c->format = format;
    c->series = std::move(series);
    c->now = now;
    c->local = local;
    return c;
}

} // namespace

// The badge and the uptime panel start with all their keys present, so that a view reading them
// before the first update finds empty values and not undefined ones.
OverviewViewModel::OverviewViewModel(ServerViewModel *frame)
    : TabViewModel(frame), m_needsBadge{{QStringLiteral("text"), QString()},
                                        {QStringLiteral("tone"), QStringLiteral("neutral")}},
      m_uptime(uptimeMessage(QString()))
{
}

// Has the same keys as the result of uptimePanel(), with everything but the message empty. A key
// added to one has to be added to the other.
QVariantMap OverviewViewModel::uptimeMessage(const QString &message)
{
    return {{QStringLiteral("message"), message},
            {QStringLiteral("rows"), QVariantList()},
            {QStringLiteral("axis"), QStringList()},
            {QStringLiteral("sitesHeading"), QString()},
            {QStringLiteral("note"), QString()}};
}

// The labels keep the order of kUptimeRanges, so a position in this list can be passed to
// setUptimeRangeIndex() as it is.
QStringList OverviewViewModel::uptimeRanges()
{
    QStringList out;
    for (const char *r : kUptimeRanges)
        out << fleet::uptimeRangeLabel(r);
    return out;
}

// An index out of range or equal to the current one is ignored, which also stops a selection bound
// both ways from looping.
void OverviewViewModel::setUptimeRangeIndex(int index)
{
    if (index < 0 || index >= int(std::size(kUptimeRanges)) || index == m_uptimeRange)
        return;
    m_uptimeRange = index;
    Q_EMIT uptimeRangeChanged();
    // Replays the last inputs, so that askUptime() sees the new range and the panel switches at
    // once. The argument is the content of m_last itself, so update() must not clear m_last while
    // it still reads from it. Before the first update there is nothing to replay.
    if (m_last)
        update(*m_last);
}

QVariantMap OverviewViewModel::texts()
{
    return {{QStringLiteral("needsYou"), QStringLiteral("Needs you")},
            {QStringLiteral("nothingNeeds"), QStringLiteral("Nothing needs you on this server.")},
            {QStringLiteral("activity"), QStringLiteral("Activity")},
            {QStringLiteral("all"), QStringLiteral("All \u2192")},
            {QStringLiteral("details"), QStringLiteral("Details \u2192")},
            {QStringLiteral("nothingRecorded"), QStringLiteral("Nothing recorded yet.")},
            {QStringLiteral("topProcesses"), QStringLiteral("Top processes")},
            {QStringLiteral("waitingProcesses"), QStringLiteral("Waiting for the first process list\u2026")},
            {QStringLiteral("system"), QStringLiteral("System")},
            {QStringLiteral("uptime"), QStringLiteral("Uptime")},
            {QStringLiteral("range"), QStringLiteral("Range")},
            {QStringLiteral("copy"), QStringLiteral("Copy")},
            {QStringLiteral("copied"), QStringLiteral("Copied")}};
}

// Asks for a report only when the server, the range or the online state differs from the last
// call, so frequent updates do not repeat the request. The server must be set, as its id is read
// first.
void OverviewViewModel::askUptime(const ServerInputs &in)
{
    const bool online = in.live.state == fleet::ConnectionState::Online;
    const QString &id = in.live.server->id;
    if (id == m_askedId && m_uptimeRange == m_askedRange && online == m_askedOnline)
        return;
    // Remembered even when nothing is sent. Going offline stores false, so the next update that is
    // online differs again and asks for a fresh report.
    m_askedId = id;
    m_askedRange = m_uptimeRange;
    m_askedOnline = online;
    if (online && fleet::hasCapability(in.live, "uptime.report") && frame()->fleet())
        frame()->fleet()->uptime(id, kUptimeRanges[m_uptimeRange]);
}

void OverviewViewModel::update(const ServerInputs &in)
{
    m_last = in;
    const fleet::LiveServer &live = in.live;
    const fleet::LocalTime &local = frame()->localTime();
    askUptime(in);

    // Both parts are needed for the cards. Until they are there, the values from an earlier update
    // stay untouched and only the message changes.
    if (!live.sample || !live.host) {
        const QString message = live.state == fleet::ConnectionState::Connecting
                                    ? QStringLiteral("Connecting to the agent\u2026")
                                    : QStringLiteral("No data from this server yet.");
        // These early updates can repeat, so the signal goes out only when the text is a different
        // one.
        if (message != m_message) {
            m_message = message;
            Q_EMIT changed();
        }
        return;
    }
    m_message.clear();

    QVariantList cards;
    for (const StatCard &c : statCardsFor(live, in.range, in.now, local))
        cards << QVariantMap{{QStringLiteral("label"), c.label},
                             {QStringLiteral("value"), c.value},
                             {QStringLiteral("unit"), c.unit},
                             {QStringLiteral("detail"), c.detail},
                             {QStringLiteral("chart"), QVariant::fromValue(ChartRef(c.chart))}};
    m_statCards = cards;

    // The insights, events and processes are read without a null test, so the inputs must carry a
    // list for each of them, an empty one if there is nothing.
    const insights::InsightList &list = *in.insights;
    if (list.empty()) {
        m_needsBadge = {{QStringLiteral("text"), QStringLiteral("Nothing")},
                        {QStringLiteral("tone"), QStringLiteral("good")}};
    } else {
        // One critical insight colours the whole badge while the number counts all of them: two
        // warnings and one critical give "3" in the critical tone.
        const bool crit = std::any_of(list.begin(), list.end(), [](const insights::Insight &i) {
            return i.severity == insights::Severity::Crit;
        });
        m_needsBadge = {{QStringLiteral("text"), QString::number(list.size())},
                        {QStringLiteral("tone"), crit ? QStringLiteral("critical") : QStringLiteral("warning")}};
    }
    QVariantList rows;
    for (const insights::Insight &i : list) {
        // An insight whose tab id is not recognised gets an empty link and tab instead of a link
        // that leads nowhere.
        const auto tab = serverTabFromId(i.tab);
        rows << QVariantMap{
            {QStringLiteral("severity"), QString::fromLatin1(insights::severityText(i.severity))},
            {QStringLiteral("title"), i.title},
            {QStringLiteral("body"), i.body},
            {QStringLiteral("cmd"), i.cmd.value_or(QString())},
            {QStringLiteral("link"), tab ? QStringLiteral("Open %1 \u2192").arg(serverTabLabel(*tab)) : QString()},
            {QStringLiteral("tab"), tab ? serverTabId(*tab) : QString()}};
    }
    m_insights = rows;

    // Pointers are sorted and not the events, which leaves the shared list in its own order and
    // copies no texts. They are valid as long as live holds the list, which covers this call.
    std::vector<const protocol::HostEvent *> events;
    for (const protocol::HostEvent &e : *live.events)
        events.push_back(&e);
    // Newest first; the stable sort keeps events with the same time in the order of the list, so
    // they do not swap places between updates.
    std::stable_sort(events.begin(), events.end(),
                     [](const protocol::HostEvent *a, const protocol::HostEvent *b) { return a->ts > b->ts; });
    QVariantList activity;
    // Only the first six after sorting are shown, or fewer if there are not that many.
    for (size_t i = 0; i < events.size() && i < 6; ++i) {
        const protocol::HostEvent &e = *events[i];
        activity << QVariantMap{
            {QStringLiteral("color"), eventColor(e.kind, e.severity)},
            {QStringLiteral("meta"), fleet::formatWhen(e.ts, in.now, local) + kDot + eventKindLabel(e.kind)},
            {QStringLiteral("title"), qs(e.title)}};
    }
    m_activity = activity;

    m_uptimeShown = fleet::hasCapability(live, "uptime.report");
    // Without the capability m_uptime keeps its earlier content, and m_uptimeShown tells that it
    // does not apply.
    if (m_uptimeShown) {
        const std::string range = kUptimeRanges[m_uptimeRange];
        std::optional<QString> error;
        // The error is looked up for this server and range, so a failure for one range does not
        // show under another. Without a fleet it stays empty.
        if (frame()->fleet())
            error = frame()->fleet()->uptimeError(live.server->id, range);
        m_uptime = uptimePanel(live, range, error, in.now, local);
    }

    std::vector<const protocol::ProcessInfo *> top;
    for (const protocol::ProcessInfo &p : *live.processes)
        top.push_back(&p);
    // Highest CPU use first. Processes with equal use, often many at zero, keep the order of the
    // process list.
    std::stable_sort(top.begin(), top.end(), [](const protocol::ProcessInfo *a, const protocol::ProcessInfo *b) {
        return a->cpuPct > b->cpuPct;
    });
    QVariantList topRows;
    for (size_t i = 0; i < top.size() && i < 6; ++i)
        topRows << QVariantMap{{QStringLiteral("command"), qs(top[i]->cmd)},
                               {QStringLiteral("cpu"), fixedText(top[i]->cpuPct, 1) + QLatin1Char('%')},
                               {QStringLiteral("memory"), fleet::formatBytes(double(top[i]->rssBytes))}};
    m_top = topRows;
    m_system = systemRows(live, in.now);
    // Sent once after all parts are set, so a handler never sees new cards beside old rows.
    Q_EMIT changed();
}

// Returns the CPU, memory, disk and network cards in that order, or none without a sample or host
// information. Offline, the main values of CPU, memory and network show the missing-value mark,
// while the charts and most details still come from the last data.
std::vector<OverviewViewModel::StatCard> OverviewViewModel::statCardsFor(const fleet::LiveServer &live,
                                                                         const QString &range, int64_t now,
                                                                         const fleet::LocalTime &local)
{
    std::vector<StatCard> out;
    if (!live.sample || !live.host)
        return out;
    const protocol::Sample &s = *live.sample;
    const protocol::HostInfo &h = *live.host;
    const bool online = live.state == fleet::ConnectionState::Online;
    const QString missing = fleet::kMissingValue;
    // Stands in when the chosen range has no history yet. It is static so that points can refer to
    // it for as long as needed without making a copy.
    static const std::vector<protocol::HistoryPoint> kNoPoints;
    const auto found = live.history->find(range.toStdString());
    const auto &points = found != live.history->end() && found->second ? found->second->points : kNoPoints;
    // One grid serves all four cards, so their charts share the same times and can be compared
    // side by side.
    const ResampledHistory grid = resampleHistory(points, range, now);
    using P = protocol::HistoryPoint;

    // CPU
    {
        StatCard c;
        c.label = QStringLiteral("CPU");
        c.value = online ? whole(s.cpu.pct) : missing;
        c.unit = QStringLiteral("%");
        QStringList load;
        for (double l : s.load)
            load << fixedText(l, 2);
        c.detail = QStringLiteral("%1 cores \u00b7 load %2").arg(h.cores).arg(load.join(QLatin1Char(' ')));
        // Steal time is mentioned only from 1 % up, and only if the host reports it.
        if (s.cpu.stealPct && *s.cpu.stealPct >= 1)
            c.detail += QStringLiteral(" \u00b7 steal ") + whole(*s.cpu.stealPct) + QLatin1Char('%');
        // A fixed top of 100 keeps a quiet server's line low instead of stretching it over the
        // full height.
        c.chart = smallChart(grid, 100, ValueFormat::Percent0,
                             {{QStringLiteral("CPU"), Theme::cpu(), seriesValues(grid, &P::cpuPct)}}, now, local);
        out.push_back(std::move(c));
    }
    // Memory
    {
        StatCard c;
        c.label = QStringLiteral("Memory");
        c.value = online ? fixedText(double(s.mem.usedBytes) / kGiB, 1) : missing;
        // With 17179869184 bytes in total the unit reads "of 16 GB"; the value before it uses the
        // same divisor with one decimal.
        c.unit = QStringLiteral("of ") + fixedText(double(h.memTotalBytes) / kGiB, 0) + QStringLiteral(" GB");
        c.detail = whole(insights::memoryPercent(s, &h)) + QStringLiteral("% used \u00b7 swap ");
        // A host without swap reads "swap none" and not a share of zero.
        if (h.swapTotalBytes > 0)
            c.detail += fleet::formatBytes(double(s.mem.swapUsedBytes)) + QStringLiteral(" of ") +
                        fleet::formatBytes(double(h.swapTotalBytes));
        else
            c.detail += QStringLiteral("none");
        // Pressure appears from 1 % up and only if the sample carries it.
        if (s.pressure && s.pressure->memPct >= 1)
            c.detail += QStringLiteral(" \u00b7 stalled ") + whole(s.pressure->memPct) + QLatin1Char('%');
        // The top is the total memory in the unit the series is scaled to by 1 / kGiB. Both have
        // to use the same divisor, or the line would leave the chart.
        c.chart = smallChart(grid, double(h.memTotalBytes) / kGiB, ValueFormat::Gigabytes1,
                             {{QStringLiteral("Used"), Theme::mem(), seriesValues(grid, &P::memUsedBytes, 1 / kGiB)}},
                             now, local);
        out.push_back(std::move(c));
    }
    // Disk
    {
        StatCard c;
        c.label = QStringLiteral("Disk");
        c.unit = QStringLiteral("%");
        // A null result means that there is no disk to judge, and the card then says so instead of
        // showing zero.
        if (const protocol::MountUsage *disk = insights::fullestDisk(s)) {
            c.value = whole(insights::diskPercent(*disk));
            // A forecast below 90 days is shown, with at least one day: 0.3 is raised to 1. No
            // forecast, or one of 90 days and more, reads "stable".
            const auto days = insights::diskFullForecastDays(insights::weekHistory(live));
            c.detail = qs(disk->mount) + kDot +
                       (days && *days < 90 ? QStringLiteral("full in %1 days").arg(whole(std::max(1.0, *days)))
                                           : QStringLiteral("stable"));
        } else {
            c.value = missing;
            c.detail = QStringLiteral("no disks");
        }
        c.chart =
            smallChart(grid, 100, ValueFormat::Percent1,
                       {{QStringLiteral("Fullest disk"), Theme::disk2(), seriesValues(grid, &P::diskPct)}}, now, local);
        out.push_back(std::move(c));
    }
    // Network
    {
        StatCard c;
        c.label = QStringLiteral("Network");
        const QString rate = fleet::formatRate(s.net.rxBps);
        // Splits the rate at its last space to set number and unit apart: "1.2 MB/s" gives "1.2"
        // and "MB/s in". Without a space the index is -1, for which left() returns the whole text,
        // and the unit is just "in".
        const qsizetype space = rate.lastIndexOf(QLatin1Char(' '));
        c.value = online ? rate.left(space) : missing;
        c.unit = (space >= 0 ? rate.mid(space + 1) : QString()) + QStringLiteral(" in");
        c.detail = (online ? fleet::formatRate(s.net.txBps) : missing) + QStringLiteral(" out \u00b7 ") +
                   QString::number(s.tcp.established) + QStringLiteral(" connections");
        // The month's total adds both directions. Each is turned into a double first, so the sum
        // cannot overflow an integer.
        if (live.system && live.system->traffic)
            c.detail +=
                kDot +
                fleet::formatBytes(double(live.system->traffic->month.rx) + double(live.system->traffic->month.tx)) +
                QStringLiteral(" this month");
        // Rates have no natural limit like 100 %, so no top is set. Both directions are in one
        // chart and share its scale.
        c.chart = smallChart(grid, std::nullopt, ValueFormat::Rate,
                             {{QStringLiteral("In"), Theme::net(), seriesValues(grid, &P::rxBps)},
                              {QStringLiteral("Out"), Theme::net2(), seriesValues(grid, &P::txBps)}},
                             now, local);
        out.push_back(std::move(c));
    }
    return out;
}

// Returns nothing without host information. Rows that depend on the sample are left out when there
// is none, so their number varies between servers.
QVariantList OverviewViewModel::systemRows(const fleet::LiveServer &live, int64_t now)
{
    QVariantList rows;
    if (!live.host)
        return rows;
    const protocol::HostInfo &h = *live.host;
    auto row = [&rows](const QString &term, const QString &value) {
        rows << QVariantMap{{QStringLiteral("term"), term}, {QStringLiteral("value"), value}};
    };
    row(QStringLiteral("OS"), qs(h.platform) + QLatin1Char(' ') + qs(h.platformVersion) + kDot + qs(h.kernel));
    QString hardware = QStringList{qs(h.cpuModel), QStringLiteral("%1 cores").arg(h.cores),
                                   fleet::formatBytes(double(h.memTotalBytes))}
                           .join(kDot);
    // The name of the cloud comes first, if there is one. Otherwise the value "none" reads "bare
    // metal", any other value is shown as it is, and an empty one adds nothing.
    if (live.system && live.system->cloud && !cloudName(*live.system->cloud).isEmpty())
        hardware += kDot + cloudName(*live.system->cloud);
    else if (h.virtualization == "none")
        hardware += kDot + QStringLiteral("bare metal");
    else if (!h.virtualization.empty())
        hardware += kDot + qs(h.virtualization);
    row(QStringLiteral("Hardware"), hardware);
    // Each GPU gets a row of its own, all under the same term, so the term cannot serve as a
    // unique key.
    if (live.sample && live.sample->gpus)
        for (const protocol::GpuReading &g : *live.sample->gpus)
            row(QStringLiteral("GPU"), gpuText(g));
    if (live.sample && live.sample->fans && !live.sample->fans->empty())
        row(QStringLiteral("Fans"), fanText(*live.sample->fans, 2));
    // bootTime is in seconds and now in milliseconds, so the first is multiplied and the
    // difference divided by 1000: a boot at 1000 and a now of 4600000 give 3600 seconds.
    row(QStringLiteral("Uptime"), fleet::formatDuration(double(now - h.bootTime * 1000) / 1000.0));
    if (live.sample)
        row(QStringLiteral("TCP"), QStringLiteral("%1 established \u00b7 %2 time-wait")
                                       .arg(live.sample->tcp.established)
                                       .arg(live.sample->tcp.timeWait));
    // These figures are what the agent itself uses, not the load of the host.
    row(QStringLiteral("Agent"), qs(h.agentVersion) + kDot + fixedText(h.footprint.cpuPct, 1) +
                                     QStringLiteral("% CPU") + kDot + fleet::formatBytes(double(h.footprint.rssBytes)));
    return rows;
}

// Gives the full panel when there is a report for the range, and otherwise a message with the same
// keys.
QVariantMap OverviewViewModel::uptimePanel(const fleet::LiveServer &live, const std::string &range,
                                           const std::optional<QString> &error, int64_t now,
                                           const fleet::LocalTime &local)
{
    const protocol::UptimeMessage *report = nullptr;
    // An entry for the range can exist without a report, which counts as having none.
    if (live.uptime)
        if (auto it = live.uptime->find(range); it != live.uptime->end() && it->second.report)
            report = it->second.report.get();
    // A report that is present wins over an error, so a failed refresh leaves the last known
    // figures in place. Without one, the error text comes first, then a text that depends on the
    // connection.
    if (!report) {
        QString message;
        if (error && !error->isEmpty())
            message = *error;
        else if (live.state == fleet::ConnectionState::Online)
            message = QStringLiteral("Reading uptime\u2026");
        else
            message = QStringLiteral("Uptime needs a connection to the server.");
        return uptimeMessage(message);
    }
    // Shared by the server and its sites so that all rows have the same keys. It reads the step
    // from report, so it may be called only after the null test above.
    auto rowOf = [&](const QString &name, const std::optional<double> &pct,
                     const std::vector<protocol::UptimeBucket> &buckets, const std::vector<protocol::Outage> &outages,
                     bool large) {
        QVariantList cells;
        for (const protocol::UptimeBucket &b : buckets) {
            // A bucket without a percentage gets the track colour and not a tone, so missing data
            // does not look like downtime.
            const auto bp = fleet::uptimeBucketPercent(b);
            cells << QVariantMap{{QStringLiteral("color"), bp ? toneColor(fleet::uptimeTone(bp)) : Theme::track()},
                                 {QStringLiteral("title"), fleet::uptimeBucketText(b, report->stepMs, local)}};
        }
        QVariantList outageRows;
        for (const protocol::Outage &o : outages)
            outageRows << QVariantMap{{QStringLiteral("text"), fleet::outageText(o, now, local)},
                                      {QStringLiteral("ongoing"), o.ongoing.value_or(false)}};
        // More than 40 cells are set 1 apart and not 2, to fit the same width. "No downtime" needs
        // the large row, no outages and a known percentage, since without one there is no data to
        // back the claim.
        return QVariantMap{
            {QStringLiteral("name"), name},
            {QStringLiteral("pct"), fleet::formatUptimePercent(pct)},
            {QStringLiteral("pctColor"), toneColor(fleet::uptimeTone(pct))},
            {QStringLiteral("cells"), cells},
            {QStringLiteral("gap"), buckets.size() > 40 ? 1 : 2},
            {QStringLiteral("large"), large},
            {QStringLiteral("outageLead"), outages.empty() ? QString() : QStringLiteral("Longest outages:")},
            {QStringLiteral("outages"), outageRows},
            {QStringLiteral("noDowntime"),
             large && outages.empty() && pct ? QStringLiteral("No downtime in this range.") : QString()}};
    };
    QVariantList rows;
    // The server comes first and is the only large row; the sites follow in the order of the
    // report.
    rows << rowOf(QStringLiteral("Server"), report->server.pct, report->server.buckets, report->server.outages, true);
    for (const protocol::SiteUptime &site : report->sites)
        rows << rowOf(qs(site.domain), site.pct, site.buckets, site.outages, false);
    // The axis is labelled by the end of each bucket, its start plus the step. It is made from the
    // server's buckets alone and stands for the site rows too.
    std::vector<int64_t> ends;
    for (const protocol::UptimeBucket &b : report->server.buckets)
        ends.push_back(b.ts + report->stepMs);
    QStringList axis = timeAxisLabels(ends, now, local);
    // The empty message marks a panel with data. The heading for sites is left empty when the
    // report has none.
    return {{QStringLiteral("message"), QString()},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("axis"), axis},
            {QStringLiteral("sitesHeading"), report->sites.empty() ? QString() : QStringLiteral("Sites")},
            {QStringLiteral("note"), QStringLiteral("The server is down while the agent wasn't sampling; sites from "
                                                    "checks once a minute.")}};
}

} // namespace ph::views
