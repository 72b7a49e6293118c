/*
 * Turns a live server and its insights into plain values for display, with numbers, texts and
 * colours already decided. fleetEntry() is the outer step: it calls cardContent() for the card and
 * serverTraffic() for addresses and peers, then adds group, online state and SSH figures. Host,
 * sample, network and security data may each be absent, and what depends on them then keeps its
 * default or gets a substitute text. The time is passed in as milliseconds, so the functions read
 * no clock themselves.
 */
#include "views/CardBuilder.h"

#include "fleet/Format.h"
#include "insights/Derivations.h"
#include "security/LinkSafety.h"
#include "views/Theme.h"

#include <cmath>

namespace ph::views {

namespace {

} // namespace

// An index outside the list of lenses falls back to the first one, so a stale or negative
// selection still gives a usable lens.
insights::Lens lensAt(int index)
{
    return insights::valueAt<insights::Lens>(index).value_or(insights::termsOf<insights::Lens>().front().value);
}

CardContent cardContent(const fleet::LiveServer &live, const insights::InsightList &list, insights::Lens lens,
                        int64_t now, const QString *tooltip)
{
    using fleet::ConnectionState;
    CardContent c;
    c.id = live.server->id;
    c.name = live.server->name;
    c.platform = live.host ? QString::fromStdString(live.host->platform) : QString();
    const insights::ServerStatus status = insights::serverStatus(live, list);
    c.status = insights::serverStatusText(status);
    c.online = live.state == ConnectionState::Online;

    // Both parts are required. Without them the percentages and figures keep their defaults, and
    // hasMetrics tells the reader not to take those for measurements.
    c.hasMetrics = live.sample && live.host;
    if (c.hasMetrics) {
        c.cpu = live.sample->cpu.pct;
        c.mem = insights::memoryPercent(live);
        c.disk = insights::fullestDiskPercent(*live.sample);
        // Only the text is rounded: a CPU load of 41.6 is written as "42", while c.cpu keeps 41.6.
        c.cpuFigure = QString::number(std::lround(c.cpu));
        c.memFigure = QString::number(std::lround(c.mem));
        c.diskFigure = QString::number(std::lround(c.disk));
    }
    c.cpuAlpha = insights::ringOpacity(lens, insights::Ring::Cpu);
    c.memAlpha = insights::ringOpacity(lens, insights::Ring::Mem);
    c.diskAlpha = insights::ringOpacity(lens, insights::Ring::Disk);

    const int score = insights::healthScore(live, insights::insightPenalty(list));
    const insights::LensValue value = insights::lensValue(live, lens, score, now);
    const auto label = insights::stateLabel(live.state);
    // A server that is not online but has a last sample shows its state in place of the number, so
    // an old reading does not pass for a current one. The caption still belongs to the lens.
    if (!c.online && live.sample && label) {
        c.bigValue = *label;
        c.bigCritical = true;
    } else {
        c.bigValue = value.value;
    }
    c.caption = value.caption;

    const insights::LensSeries series = insights::lensSeries(live, lens);
    c.spark = QList<double>(series.values.begin(), series.values.end());
    c.sparkTop = series.top;
    c.sparkColor = c.online ? Theme::color(insights::toneOf(lens)) : Theme::critical();

    // Only the first insight reaches the card, so the order of the list decides which one is seen.
    if (!list.empty()) {
        const insights::Insight &first = list.front();
        c.bottomSeverity = QString::fromLatin1(insights::severityText(first.severity));
        c.bottomText = first.shortText;
        c.bottomColor = Theme::color(insights::toneOf(first.severity));
    } else if (live.host) {
        // The clock is in milliseconds and the boot time in seconds: 1700000600000 and 1700000000
        // give an uptime of 600 seconds.
        const double up = double(now) / 1000.0 - double(live.host->bootTime);
        c.bottomText = QStringLiteral("Up ") + fleet::formatDuration(up) + QStringLiteral(" · all good");
        c.bottomColor = Theme::muted();
    } else {
        c.bottomText = QStringLiteral("Waiting for the agent…");
        c.bottomColor = Theme::muted();
    }

    const insights::Glow glow = insights::lensGlow(live, lens, status, now);
    c.glowColor = Theme::color(glow.tone);
    c.glowOpacity = glow.opacity;
    // The test is on the pointer, so an empty tooltip passed in is used as it is. Null means the
    // text is worked out here from the address.
    if (tooltip)
        c.tooltip = *tooltip;
    else if (security::isUnencryptedAddress(live.server->address))
        c.tooltip = security::notEncryptedText();
    return c;
}

ServerTraffic serverTraffic(const fleet::LiveServer &live)
{
    ServerTraffic t;
    t.id = live.server->id;
    QStringList interfaces;
    QStringList publics;
    if (live.network) {
        for (const auto &iface : live.network->interfaces)
            for (const auto &a : iface.addrs)
                interfaces.append(QString::fromStdString(a));
        if (live.network->publicAddresses)
            for (const auto &p : *live.network->publicAddresses)
                publics.append(QString::fromStdString(p.ip));
        // Any direction other than "out" is stored as not outgoing, and a missing pending count
        // becomes 0.
        for (const auto &p : live.network->peers)
            t.peers.push_back({QString::fromStdString(p.ip), int(p.port), p.direction == "out",
                               int(p.count), int(p.pending.value_or(0))});
    }
    // Runs without network data too; the lists are then empty and the configured address is the
    // only input.
    t.addresses = knownAddresses(interfaces, publics, live.server->address);
    return t;
}

FleetEntry fleetEntry(const fleet::LiveServer &live, const insights::InsightList &list, insights::Lens lens,
                      int64_t now, EntryReuse reuse)
{
    FleetEntry e;
    e.card = cardContent(live, list, lens, now, reuse.tooltip);
    e.group = live.server->group;
    e.online = live.state == fleet::ConnectionState::Online;
    // One insight above Info is enough to set the flag, wherever it stands in the list.
    for (const insights::Insight &i : list)
        if (i.severity != insights::Severity::Info)
            e.needsYou = true;
    // Traffic passed in is copied instead of being rebuilt from interfaces and peers, so the
    // caller must pass it only while it still matches this server.
    e.traffic = reuse.traffic ? *reuse.traffic : serverTraffic(live);
    if (live.security) {
        e.failedSshLastHour = live.security->ssh.failedLastHour;
        if (!live.security->ssh.topSources.empty())
            e.topSshSource = QString::fromStdString(live.security->ssh.topSources.front().ip);
    }
    return e;
}

} // namespace ph::views
