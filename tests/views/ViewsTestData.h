/*
 * Builds fleet entries in layers: card fills in a healthy online card, entry wraps it with a
 * group, and demoFleet then overrides fields for chosen positions. Everything is computed from the
 * arguments and the index, with no clock or random source, so the same n gives the same fleet on
 * each run. Online state is held both in the entry and in its card, and code that changes one must
 * change the other.
 */
#pragma once
// Hand-made fleet entries for view-model and QML tests: varied enough to exercise every part of
// a card (statuses, offline data, insights, edges, attack markers) without a live fleet.

#include "views/FleetViewModel.h"
#include "views/Theme.h"

#include <QString>

#include <cmath>
#include <vector>

namespace viewstest {

using namespace ph::views;

inline CardContent card(const QString &id, const QString &name, double cpu = 20, double mem = 40,
                        double disk = 55)
{
    CardContent c;
    c.id = id;
    c.name = name;
    c.platform = QStringLiteral("debian");
    c.status = QStringLiteral("ok");
    c.online = true;
    c.hasMetrics = true;
    c.cpu = cpu;
    c.mem = mem;
    c.disk = disk;
    // The score falls one point for each four points of CPU: the default 20 gives 95.
    c.bigValue = QString::number(std::lround(100 - cpu / 4));
    c.caption = QStringLiteral("health score");
    c.cpuFigure = QString::number(std::lround(cpu));
    c.memFigure = QString::number(std::lround(mem));
    c.diskFigure = QString::number(std::lround(disk));
    // Sixty points swing up to 10 around the CPU value. That value also shifts the phase, so cards
    // with different loads draw different curves.
    for (int i = 0; i < 60; ++i)
        c.spark.append(cpu + 10 * std::sin(i / 5.0 + cpu));
    c.sparkTop = 100;
    c.sparkColor = Theme::cpu();
    c.bottomText = QStringLiteral("Up 12 days · all good");
    c.bottomColor = Theme::muted();
    return c;
}

inline FleetEntry entry(const QString &id, const QString &name, const QString &group,
                        double cpu = 20, double mem = 40, double disk = 55)
{
    FleetEntry e;
    e.card = card(id, name, cpu, mem, disk);
    e.group = group;
    e.online = true;
    return e;
}

// A fleet of n servers in three groups; some warn, one is offline with data, one is under SSH
// attack, a few talk to each other.
inline std::vector<FleetEntry> demoFleet(int n)
{
    static const QString groups[] = {QStringLiteral("Production"), QStringLiteral("Staging"),
                                     QStringLiteral("Lab")};
    std::vector<FleetEntry> out;
    for (int i = 0; i < n; ++i) {
        const QString id = QStringLiteral("srv%1").arg(i, 4, 10, QLatin1Char('0'));
        // Splits the fleet into consecutive thirds: with n = 10, servers 0–3 are Production, 4–6
        // Staging and 7–9 Lab. As i stays below n, the index never passes 2.
        const QString group = groups[(i * 3) / std::max(1, n)];
        // The remainders spread the figures without randomness: CPU stays within 10–94, memory
        // within 20–94 and disk within 30–94.
        FleetEntry e = entry(id, QStringLiteral("host-%1").arg(i), group, 10 + (i * 37) % 85,
                             20 + (i * 23) % 75, 30 + (i * 13) % 65);
        e.traffic.addresses = {QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1)};
        if (i > 0 && i % 3 == 0)
            e.traffic.peers.push_back({QStringLiteral("10.0.%1.%2").arg((i - 1) / 250).arg((i - 1) % 250 + 1),
                                       5432, true, 1 + i % 5, i % 7 == 0 ? 9 : 0});
        if (i % 5 == 1) {
            e.needsYou = true;
            e.card.status = QStringLiteral("warn");
            e.card.bottomSeverity = QStringLiteral("warn");
            e.card.bottomText = QStringLiteral("Disk / is 91% full");
            e.card.bottomColor = Theme::warning();
            e.card.glowColor = Theme::warning();
            e.card.glowOpacity = 0.7;
        }
        // hasMetrics and the figures stay set, which makes this the offline card that still has
        // data. Index 2 is never one of the warning servers (1, 6, 11…), so the two sets of
        // overrides don't mix.
        if (i == 2) {
            e.online = false;
            e.card.online = false;
            e.card.status = QStringLiteral("crit");
            e.card.bigValue = QStringLiteral("Offline");
            e.card.bigCritical = true;
            e.card.sparkColor = Theme::critical();
            e.card.glowColor = Theme::critical();
            e.card.glowOpacity = 0.9;
            e.needsYou = true;
        }
        // Needs a fleet of at least five servers to appear.
        if (i == 4) {
            e.failedSshLastHour = 1234;
            e.topSshSource = QStringLiteral("203.0.113.7");
        }
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace viewstest
