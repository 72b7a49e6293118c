/*
 * Turns one server's snapshot into the texts and row models of the network tab. Both update()
 * overloads end in rebuild(), which works from the copy in m_live: it first decides whether a
 * placeholder replaces the tab, clears the texts, collects rows in local vectors and hands them to
 * the five models just before changed() goes out. The fleet is passed in as well, because it names
 * peers by address and shows which servers ping this one. Charts take a separate path, rebuilt
 * only when TabCharts reports a change. m_local has to be set before a rebuild, since the traffic
 * totals depend on its zone.
 */
#include "views/server/NetworkViewModel.h"

#include "insights/Derivations.h"
#include "views/FleetLayout.h"
#include "views/server/ServerViewModel.h"
#include "views/server/TabText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ph::views {

using fleet::formatBytes;
using fleet::formatCount;
using fleet::formatRate;

NetworkRowModel::NetworkRowModel(QList<QByteArray> roles, QObject *parent) : RowsModel(std::move(roles), {}, parent) {}

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }
const QString kDot = QStringLiteral(" \u00b7 ");

// The last three present loss values are all 50 % or more (the gateway-loss test).
bool sustainedLoss(const protocol::LatencyTarget &t)
{
    // A target without history gives no evidence of lasting loss, so it does not count.
    if (!t.history)
        return false;
    // Walks back from the end and skips gaps: with 60, none, 100, 50 it counts 50, 100 and 60 and
    // answers true. A 40 met before the third value ends the walk with false.
    int seen = 0;
    for (auto it = t.history->lossPct.rbegin(); it != t.history->lossPct.rend() && seen < 3; ++it) {
        if (!*it)
            continue;
        if (**it < 50)
            return false;
        ++seen;
    }
    // Fewer than three present values is not enough, even if each of them is a full loss.
    return seen == 3;
}

// Any value other than the three tested here, an empty one included, reads as "This server only".
QString exposureText(const std::string &e)
{
    if (e == "public")
        return QStringLiteral("Internet");
    if (e == "tailnet")
        return QStringLiteral("Tailnet");
    if (e == "private")
        return QStringLiteral("Private network");
    return QStringLiteral("This server only");
}

// Only "public" and "tailnet" get a tone of their own; "private" and everything else share the
// neutral one.
QString exposureTone(const std::string &e)
{
    return e == "public" ? tone::critical : e == "tailnet" ? tone::info : tone::neutral;
}

// The text starts with a space so that callers can append it straight to a label such as "today".
// Received bytes follow the down arrow, sent bytes the up arrow.
QString arrows(const protocol::ByteCounts &c)
{
    return QStringLiteral(" \u2193 %1 \u2191 %2").arg(formatBytes(double(c.rx)), formatBytes(double(c.tx)));
}

} // namespace

// Each list names the roles in the order in which rebuild() writes the cells of a row. Cells are
// matched by position, so a role added, removed or moved here needs the same change in the
// matching push_back.
NetworkViewModel::NetworkViewModel(ServerViewModel *frame)
    : TabViewModel(frame), m_peers({"outgoing", "known", "title", "line", "countText"}),
      m_interfaces(
          {"name", "addrs", "inText", "outText", "status", "statusWarn", "mac", "errors", "errorsWarn", "errorsTip"}),
      m_latency({"name", "hostLine", "spark", "sparkTop", "sparkCritical", "stripWidth", "lossBars", "midTip",
                 "unreachable", "errorTip", "avgText", "badge", "badgeTone", "rangeText"}),
      m_watching({"name", "hostLine", "avgText", "lossText", "badge", "badgeTone", "badgeTip"}),
      m_listening({"port", "service", "serviceMuted", "usually", "binds", "exposure", "exposureTone", "exposedWarn"})
{
}

// The unrounded value picks the branch: 123.6 reads "124 ms", while 99.96 is still below 100 and
// reads "100.0 ms".
QString NetworkViewModel::latencyText(double ms)
{
    return ms >= 100 ? QStringLiteral("%1 ms").arg(std::lround(ms)) : QStringLiteral("%1 ms").arg(ms, 0, 'f', 1);
}

// Dividing as a double keeps the fraction, so 2500 reads "2.5 Gb/s" and 10000 reads "10 Gb/s".
QString NetworkViewModel::speedText(int64_t mbps)
{
    return mbps >= 1000 ? QStringLiteral("%1 Gb/s").arg(double(mbps) / 1000) : QStringLiteral("%1 Mb/s").arg(mbps);
}

// Fills the map in two passes, apps first and containers second, so a container that publishes a
// port replaces the app's label for it. rebuild() asks this map before it falls back on the
// process name.
std::map<int64_t, QString> NetworkViewModel::portOwners(const fleet::LiveServer &live)
{
    std::map<int64_t, QString> owners;
    if (live.apps)
        for (const protocol::AppInfo &a : live.apps->list) {
            // An app named like its product is shown once; otherwise the product follows in
            // brackets.
            const QString label =
                a.name == a.product ? q(a.name) : QStringLiteral("%1 (%2)").arg(q(a.name), q(a.product));
            // An app without a port list adds nothing. One of kind "docker" gets a general label
            // here, which the pass below replaces with the container's name where it finds the
            // published port.
            for (int64_t p : a.ports.value_or(std::vector<int64_t>{}))
                owners[p] = a.kind == "docker" ? QStringLiteral("Docker container") : label;
        }
    if (live.containers) {
        static const QRegularExpression published(QStringLiteral(":(\\d{1,5})\u2192"));
        for (const protocol::ContainerInfo &c : live.containers->containers)
            for (const std::string &p : c.ports) {
                const auto m = published.match(q(p));
                if (m.hasMatch())
                    owners[m.captured(1).toLongLong()] = QStringLiteral("%1 (container)").arg(q(c.name));
            }
    }
    return owners;
}

// The server and the time are kept in members for rebuild(), while the fleet is only used during
// the call.
void NetworkViewModel::update(const fleet::LiveServer &live, const fleet::FleetList &fleet, int64_t now)
{
    m_live = live;
    m_now = now;
    rebuild(fleet);
}

// A missing server, host, network message or fleet is tolerated here; each section checks what it
// needs and otherwise stays empty or shows its own placeholder.
void NetworkViewModel::rebuild(const fleet::FleetList &fleet)
{
    const fleet::LiveServer &live = m_live;
    const protocol::NetworkMessage *n = live.network.get();
    const QString name = live.server ? live.server->name : QString();
    // The capability is judged only once the host information is there. Before that it is unknown,
    // so the text about reading or missing data is used instead of asking for an agent update.
    if (live.host && !fleet::hasCapability(live, "network"))
        m_placeholder = QStringLiteral("Update the agent to see the network. %1 runs agent %2.")
                            .arg(name, q(live.host->agentVersion));
    else if (!n)
        m_placeholder = live.state == fleet::ConnectionState::Online
                            ? QStringLiteral("Reading the network\u2026")
                            : QStringLiteral("No network data from this server yet.");
    else
        m_placeholder.clear();
    // Clearing n is what skips all the sections below, so a server without the capability shows
    // just the placeholder even if it holds a network message.
    if (!m_placeholder.isEmpty())
        n = nullptr;

    // The rows are gathered locally and reach the models at the end in every case, so a
    // placeholder also empties lists filled by an earlier run.
    std::vector<RowsModel::Row> peers, interfaces, latency, watching, listening;
    // The code below sets these texts and flags only under conditions, so a value left from the
    // last run would otherwise stay on screen. m_established and m_timeWait are not reset, as
    // m_tcpVisible says whether they count.
    m_peersCount.clear();
    m_peersEmpty.clear();
    m_tcpVisible = false;
    m_latencyPlaceholder.clear();
    m_tcpNote.clear();
    m_watchingVisible = false;
    m_watchingPlaceholder.clear();
    m_watchedBy.clear();
    m_totals.clear();
    if (n) {
        // The address book: every known address of every fleet server, later servers winning.
        QHash<QString, QString> book;
        if (fleet)
            for (const fleet::LiveServer &s : *fleet) {
                if (!s.server)
                    continue;
                QStringList ifaces, publics;
                // A server that has sent no network message still takes part: its lists are empty
                // and knownAddresses() gets only the address from its server entry.
                if (s.network) {
                    for (const auto &i : s.network->interfaces)
                        for (const auto &a : i.addrs)
                            ifaces << q(a);
                    if (s.network->publicAddresses)
                        for (const auto &p : *s.network->publicAddresses)
                            publics << q(p.ip);
                }
                for (const QString &a : knownAddresses(ifaces, publics, s.server->address))
                    book.insert(a, s.server->name);
            }

        // Talks to.
        m_peersCount = plural(int64_t(n->peers.size()), QStringLiteral("peer"));
        // peersCount is taken from the full list while the rows stop at kPeersShown, so with 35
        // peers the heading counts 35 and 20 are listed.
        if (n->peers.empty())
            m_peersEmpty = QStringLiteral("No open connections to other hosts.");
        // One key source serves all five lists. The lists after the peers put a prefix such as
        // "if:" or "port:" before their keys, which keeps equal names in different lists apart.
        UniqueKeys keys;
        for (size_t i = 0; i < n->peers.size() && int(i) < kPeersShown; ++i) {
            const protocol::PeerConnection &p = n->peers[i];
            const QString ip = q(p.ip);
            const bool out = p.direction == "out";
            const auto known = book.constFind(ip);
            QString line = (out ? QStringLiteral("outgoing to :%1") : QStringLiteral("incoming on :%1")).arg(p.port);
            // For a known address the fleet name takes the title, so the address moves into the
            // line below and is not lost.
            if (known != book.cend())
                line += kDot + ip;
            // Address, port and direction together form the key, because one host can appear with
            // several ports or in both directions.
            peers.push_back({keys.take(QStringLiteral("%1|%2|%3").arg(ip).arg(p.port).arg(q(p.direction))),
                             {out, known != book.cend(), known != book.cend() ? *known : ip, line,
                              plural(p.count, QStringLiteral("connection"))}});
        }

        // Interfaces.
        for (const protocol::NetInterface &i : n->interfaces) {
            QStringList addrs;
            // Link-local IPv6 addresses are left out. An interface that has no others shows the
            // missing-value mark.
            for (const std::string &a : i.addrs)
                if (!QString::fromStdString(a).startsWith(QLatin1String("fe80")))
                    addrs << q(a);
            // Only the parts that exist are joined: a full status reads "up · 1 Gb/s · MTU 1500",
            // and an interface with the state "unknown", no speed and no MTU has an empty one.
            QStringList parts;
            if (i.state && *i.state != "unknown")
                parts << q(*i.state);
            // The duplex mode is mentioned only beside a speed and only when it is half.
            if (i.speedMbps)
                parts << speedText(*i.speedMbps) + (i.duplex == "half" ? QStringLiteral(" half duplex") : QString());
            if (i.mtu)
                parts << QStringLiteral("MTU %1").arg(*i.mtu);
            const QString status = parts.join(kDot);
            // Status, mac and errors are separate roles that read as one line, so mac and errors
            // bring their own leading separator and drop it when nothing stands before them.
            const QString mac = i.mac ? (status.isEmpty() ? QString() : kDot) + q(*i.mac) : QString();
            // Counters that are absent count as 0, so an interface with only receive errors is
            // still summed correctly.
            const int64_t errors = i.rxErrors.value_or(0) + i.txErrors.value_or(0);
            const int64_t drops = i.rxDrops.value_or(0) + i.txDrops.value_or(0);
            // Only recent errors set errorsWarn. Totals since boot are listed in the text but
            // raise no warning by themselves.
            const int64_t recent = i.recentErrors.value_or(0);
            QString errorsText, errorsTip;
            if (errors > 0 || drops > 0) {
                QStringList e;
                if (errors > 0)
                    e << formatCount(double(errors)) + QStringLiteral(" errors");
                if (drops > 0)
                    e << formatCount(double(drops)) + QStringLiteral(" dropped");
                errorsText = (status.isEmpty() && mac.isEmpty() ? QString() : kDot) + e.join(QStringLiteral(", "));
                errorsTip = QStringLiteral("Since boot: %1 receive and %2 transmit errors, %3 and %4 dropped.")
                                .arg(i.rxErrors.value_or(0))
                                .arg(i.txErrors.value_or(0))
                                .arg(i.rxDrops.value_or(0))
                                .arg(i.txDrops.value_or(0));
                if (recent > 0)
                    errorsTip += QStringLiteral(" %1 errors in the last 10 minutes.").arg(recent);
            }
            const QString iname = q(i.name);
            // Comparing an empty optional with a text gives false, so an interface without a state
            // is not marked as down.
            interfaces.push_back(
                {keys.take(QStringLiteral("if:") + iname),
                 {iname, addrs.isEmpty() ? fleet::kMissingValue : addrs.join(QStringLiteral(", ")), formatRate(i.rxBps),
                  formatRate(i.txBps), status, i.state == "down", mac, errorsText, recent > 0, errorsTip}});
        }
        // Without a sample the TCP counts are hidden and not shown as zero.
        if (live.sample) {
            m_tcpVisible = true;
            m_established = QString::number(live.sample->tcp.established);
            m_timeWait = QString::number(live.sample->tcp.timeWait);
        }

        // Latency.
        const protocol::LatencyMessage *lat = live.latency.get();
        // The capability is tested before the message, so an agent that cannot measure asks for an
        // update instead of promising first pings. The loop below repeats the test to keep out
        // targets from such a server.
        if (!fleet::hasCapability(live, "latency"))
            m_latencyPlaceholder = QStringLiteral("Update the agent to measure latency and packet loss.");
        else if (!lat)
            m_latencyPlaceholder = QStringLiteral("The first pings run a minute after the agent starts\u2026");
        bool anyTcp = false;
        if (lat && fleet::hasCapability(live, "latency"))
            for (const protocol::LatencyTarget &t : lat->targets) {
                // Peer targets belong to the watching list further down. Skipping them before
                // anyTcp is set also keeps them from bringing up the note about ICMP.
                if (t.kind == "peer")
                    continue;
                anyTcp = anyTcp || t.method == "tcp";
                QString hostLine = q(t.host);
                if (t.method == "tcp")
                    hostLine += QStringLiteral(" \u00b7 TCP %1").arg(t.port.value_or(0));
                else if (t.method == "icmp")
                    hostLine += QStringLiteral(" \u00b7 ICMP");
                QVariantList spark, bars;
                std::vector<double> present;
                int points = 0;
                if (t.history) {
                    const auto &avg = t.history->avgMs;
                    const auto &loss = t.history->lossPct;
                    points = int(avg.size());
                    for (const auto &v : avg) {
                        // A gap becomes NaN and is not dropped, which keeps the line's positions
                        // in step with the loss bars. It stays out of present, because NaN does
                        // not order and would upset the maximum and the sort below.
                        spark.append(v ? *v : std::numeric_limits<double>::quiet_NaN());
                        if (v)
                            present.push_back(*v);
                    }
                    // Bars are measured in history points. Up to 300 points a bar is one point
                    // wide; beyond that it grows to a 300th of the strip, so 1440 points give a
                    // width of 4.8 and bars stay visible.
                    const double barWidth = std::max(1.0, double(points) / 300);
                    // Heights run from 1 to 4: a loss of 100 gives 4, 50 gives 2, and 10 would
                    // give 0.4 but is raised to 1 so that small losses can be seen. Gaps and zero
                    // loss draw no bar.
                    for (size_t k = 0; k < loss.size(); ++k)
                        if (loss[k] && *loss[k] > 0)
                            bars.append(QVariantMap{{QStringLiteral("x"), double(k)},
                                                    {QStringLiteral("width"), barWidth},
                                                    {QStringLiteral("height"), std::max(1.0, *loss[k] / 100 * 4)}});
                }
                // Leaves 15 % of headroom above the slowest answer, so a peak of 20 ms gives 23.
                // With no answers the top is 1, which keeps the scale from being empty.
                const double top = present.empty() ? 1 : 1.15 * *std::max_element(present.begin(), present.end());
                QString tip = QStringLiteral("No answers in the last 24 hours");
                if (!present.empty()) {
                    // Sorts a copy, from which the median is the element at half the size. With an
                    // even count that is the upper middle one: 10, 20, 30 and 40 give 30.
                    std::vector<double> sorted = present;
                    std::sort(sorted.begin(), sorted.end());
                    tip = QStringLiteral("Last 24 h: median %1, slowest %2")
                              .arg(latencyText(sorted[sorted.size() / 2]), latencyText(sorted.back()));
                }
                QString badge, badgeTone, rangeText;
                // With an error the badge and the range both stay empty, and the row carries the
                // error text instead.
                if (!t.error) {
                    // Loss outranks the range of times: 2.6 reads "3% lost" as a warning, and from
                    // 50 up it turns critical. The range appears only without loss and with both
                    // ends known.
                    if (t.lossPct > 0) {
                        badge = QStringLiteral("%1% lost").arg(std::lround(t.lossPct));
                        badgeTone = t.lossPct >= 50 ? tone::critical : tone::warning;
                    } else if (t.minMs && t.maxMs) {
                        rangeText = QStringLiteral("%1\u2013%2").arg(latencyText(*t.minMs), latencyText(*t.maxMs));
                    } else {
                        rangeText = QStringLiteral("no loss");
                    }
                }
                // A target without history still gets a stripWidth of 1 and not 0. sparkCritical
                // is held back while the target has an error, whatever its older history says.
                latency.push_back(
                    {keys.take(QStringLiteral("lat:%1|%2").arg(q(t.name), q(t.host))),
                     {q(t.name), hostLine, spark, top, !t.error && sustainedLoss(t), std::max(1, points), bars, tip,
                      bool(t.error), t.error ? q(*t.error) : QString(),
                      t.avgMs ? latencyText(*t.avgMs) : fleet::kMissingValue, badge, badgeTone, rangeText}});
            }
        // A single TCP target is enough for the note, which applies to the agent as a whole.
        if (anyTcp)
            m_tcpNote = QStringLiteral(
                "ICMP pings aren\u2019t allowed for the agent\u2019s user (net.ipv4.ping_group_range), so it times TCP "
                "connects instead; a host that drops them shows as lost.");

        // Watching.
        m_watchingVisible = fleet::hasCapability(live, "peers");
        // The section depends on the capability alone, so it is also visible with no rows and then
        // explains itself through its placeholder.
        if (m_watchingVisible) {
            if (!lat)
                m_watchingPlaceholder = QStringLiteral("The first pings run a minute after the agent starts\u2026");
            else
                for (const protocol::LatencyTarget &t : lat->targets) {
                    // The peer id is the key of the row, so a target without one is skipped.
                    if (t.kind != "peer" || !t.peer)
                        continue;
                    // The first matching case wins: an error, then unreachable, then full loss.
                    // Partial loss keeps "Reachable", so a target losing 40 % shows that badge
                    // beside "40% lost".
                    QString badge = QStringLiteral("Reachable"), badgeTone = tone::good, badgeTip;
                    if (t.error) {
                        badge = QStringLiteral("Can\u2019t ping");
                        badgeTone = tone::warning;
                        badgeTip = q(*t.error);
                    } else if (t.unreachable.value_or(false)) {
                        badge = QStringLiteral("Unreachable");
                        badgeTone = tone::critical;
                    } else if (t.lossPct >= 100) {
                        badge = QStringLiteral("No answer");
                        badgeTone = tone::warning;
                    }
                    // Here the presence of a port decides between TCP and ICMP, while the latency
                    // list above goes by the method. An average is withheld when the target has an
                    // error.
                    watching.push_back(
                        {keys.take(QStringLiteral("peer:") + q(*t.peer)),
                         {q(t.name),
                          q(t.host) +
                              (t.port ? QStringLiteral(" \u00b7 TCP %1").arg(*t.port) : QStringLiteral(" \u00b7 ICMP")),
                          t.error   ? fleet::kMissingValue
                          : t.avgMs ? latencyText(*t.avgMs)
                                    : fleet::kMissingValue,
                          QStringLiteral("%1% lost").arg(std::lround(t.lossPct)), badge, badgeTone, badgeTip}});
                }
            // Applies only once a latency message has arrived; before that the text about the
            // first pings stays.
            if (lat && watching.empty())
                m_watchingPlaceholder = QStringLiteral(
                    "Not watching other servers. Servers watch each other once two or more run an agent that can, and "
                    "this device is connected to them.");
            QStringList watchers;
            // Peer targets name a server by its agent key, so this key is what the other servers'
            // targets are searched for.
            const std::string key = live.server ? live.server->agentKey.toStdString() : std::string();
            if (fleet)
                for (const fleet::LiveServer &s : *fleet) {
                    // Servers without latency data cannot be known to watch, and this server
                    // itself is left out.
                    if (!s.latency || !s.server || (live.server && s.server->id == live.server->id))
                        continue;
                    if (std::any_of(
                            s.latency->targets.begin(), s.latency->targets.end(),
                            [&](const protocol::LatencyTarget &t) { return t.kind == "peer" && t.peer == key; }))
                        watchers << s.server->name;
                }
            // All names are joined with the same word, so three watchers read "a and b and c".
            m_watchedBy = watchers.isEmpty()
                              ? QStringLiteral("No server watches this one yet.")
                              : QStringLiteral("Watched by %1.").arg(watchers.join(QStringLiteral(" and ")));
        }

        // Listening ports.
        const auto owners = portOwners(live);
        // Each group makes one row. Port, process and exposure come from the group's first entry,
        // while the addresses come from its binds.
        for (const insights::ListeningGroup &g : insights::groupListening(n->listening)) {
            const protocol::ListeningPort &p = g.first;
            const auto owner = owners.find(p.port);
            QString service;
            bool muted = false, usually = false;
            // The owner found through apps and containers comes first, then the process name, then
            // a muted "unknown". Only a process name can be marked as a guess.
            if (owner != owners.end()) {
                service = owner->second;
            } else if (p.process) {
                service = q(*p.process);
                usually = p.guess.value_or(false);
            } else {
                service = QStringLiteral("unknown");
                muted = true;
            }
            QStringList binds;
            for (const std::string &b : g.binds)
                binds << q(b);
            QString warn;
            // The warning needs both a public exposure and a port that insights ties to a product;
            // a private database port, for example, gets none.
            if (p.exposure == "public")
                if (const auto product = insights::exposedServiceProduct(p.port))
                    warn = QStringLiteral("%1 shouldn\u2019t be public").arg(*product);
            listening.push_back(
                {keys.take(QStringLiteral("port:%1|%2|%3").arg(p.port).arg(q(p.exposure), q(p.process.value_or("")))),
                 {QStringLiteral("%1/tcp").arg(p.port), service, muted, usually, binds.join(QStringLiteral(", ")),
                  exposureText(p.exposure), exposureTone(p.exposure), warn}});
        }

        // Traffic totals.
        if (live.system && live.system->traffic) {
            const protocol::TrafficTotals &t = *live.system->traffic;
            // Day and month borders follow the zone in m_local, so the same instant can fall in
            // different months for different zones.
            const QDate today = QDateTime::fromMSecsSinceEpoch(m_now, m_local.zone).date();
            const int64_t monthStart =
                QDateTime(QDate(today.year(), today.month(), 1), QTime(0, 0), m_local.zone).toMSecsSinceEpoch();
            // Going back from the first of the month avoids days the month before lacks, and in
            // January it lands in December of the previous year.
            const QDate last = QDate(today.year(), today.month(), 1).addMonths(-1);
            const int64_t lastStart = QDateTime(last, QTime(0, 0), m_local.zone).toMSecsSinceEpoch();
            QStringList parts;
            QString month = QStringLiteral("This month");
            // Counting that began inside a period is noted with its day. On 12 March, a start on 5
            // March marks this month and drops last month; a start on 20 February leaves this
            // month unmarked and marks last month.
            if (t.since > monthStart)
                month += QStringLiteral(" (since %1)").arg(fleet::formatDay(t.since, m_local));
            parts << month + arrows(t.month);
            // Last month is shown only if counting began before this month, since otherwise there
            // is nothing to report for it.
            if (t.since < monthStart) {
                QString lm = QStringLiteral("last month");
                if (t.since > lastStart)
                    lm += QStringLiteral(" (since %1)").arg(fleet::formatDay(t.since, m_local));
                parts << lm + arrows(t.lastMonth);
            }
            parts << QStringLiteral("today") + arrows(t.today);
            m_totals = parts.join(kDot);
        }
    }
    // All models get their rows before changed() is emitted, so a handler that reads both rows and
    // texts sees one state.
    m_peers.setRows(std::move(peers));
    m_interfaces.setRows(std::move(interfaces));
    m_latency.setRows(std::move(latency));
    m_watching.setRows(std::move(watching));
    m_listening.setRows(std::move(listening));
    Q_EMIT changed();
}

void NetworkViewModel::update(const ServerInputs &in)
{
    // Without a frame, as in a preview, the charts use a default local time.
    const fleet::LocalTime local = frame() ? frame()->localTime() : fleet::LocalTime();
    // The chart is built again and announced only when TabCharts says something changed, apart
    // from the changed() that each rebuild sends.
    if (m_charts.update(in, local)) {
        m_traffic = m_charts.chart(TabCharts::Network, QStringLiteral("Traffic"));
        Q_EMIT chartsChanged();
    }
    // m_local must be taken from the frame before the rebuild that uses it. Without a frame it
    // keeps what setLocalTime() gave it.
    if (frame()) {
        m_local = frame()->localTime();
        // A frame without a fleet gives an empty list: peers then show bare addresses and no
        // watcher is found.
        update(in.live, frame()->fleet() ? frame()->fleet()->all() : fleet::FleetList(), in.now);
    } else {
        update(in.live, fleet::FleetList(), in.now);
    }
}

} // namespace ph::views
