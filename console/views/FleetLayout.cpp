/*
 * Computes stage geometry and traffic edges from plain values and keeps no results between calls.
 * fleetLayout stacks one frame per group down the stage and fills each with cards in rows of four.
 * knownAddresses collects the texts by which a server may be recognised, and trafficEdges matches
 * reported peers against such lists to find which servers talk; edgeCurve shapes a line between
 * two card positions.
 */
#include "views/FleetLayout.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ph::views {

namespace {

constexpr int kColumns = 4;
constexpr double kGap = 28;        // between cards
constexpr double kSidePad = 40;    // frame edge to the first card column
constexpr double kTopPad = 64;     // frame top to the first card row (room for the title)
constexpr double kBottomPad = 36;
constexpr double kFrameGap = 80;   // between frames

} // namespace

FleetLayout fleetLayout(const std::vector<LayoutEntry> &list)
{
    // Groups in order of first appearance, each with its servers in list order.
    QStringList order;
    QHash<QString, std::vector<int>> members;
    for (int i = 0; i < int(list.size()); ++i) {
        auto it = members.find(list[size_t(i)].group);
        if (it == members.end()) {
            order.append(list[size_t(i)].group);
            it = members.insert(list[size_t(i)].group, {});
        }
        it->push_back(i);
    }

    FleetLayout out;
    double top = 0;
    double widest = 0;
    for (const QString &name : order) {
        const std::vector<int> &ids = members[name];
        const int n = int(ids.size());
        // Each group has at least one member, so the gap counts below cannot go negative. Six
        // servers give four columns and two rows: the frame is 1092 wide and 528 high, and the
        // next one starts 608 below its top.
        const int columns = std::min(kColumns, n);
        const int rows = (n + kColumns - 1) / kColumns;
        GroupFrame frame;
        frame.name = name;
        frame.x = 0;
        frame.y = top;
        frame.w = 2 * kSidePad + columns * kCardWidth + (columns - 1) * kGap;
        frame.h = kTopPad + rows * kCardHeight + (rows - 1) * kGap + kBottomPad;
        for (int i = 0; i < n; ++i) {
            frame.items.push_back({ids[size_t(i)], kSidePad + (i % kColumns) * (kCardWidth + kGap),
                                   top + kTopPad + (i / kColumns) * (kCardHeight + kGap)});
        }
        widest = std::max(widest, frame.w);
        top += frame.h + kFrameGap;
        out.frames.push_back(std::move(frame));
    }
    // top includes a gap after the last frame, which is taken off; with no frames that would give
    // -80, hence the clamp.
    out.content = QSizeF(widest, std::max(0.0, top - kFrameGap));
    return out;
}

QString directHost(const QString &savedAddress)
{
    static const QRegularExpression direct(
        QStringLiteral("^wss?://(\\[[^\\]]*\\]|[^/:]+)(?::\\d+)?/?$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = direct.match(savedAddress);
    if (!m.hasMatch())
        return {};
    QString host = m.captured(1);
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    return host;
}

QStringList knownAddresses(const QStringList &interfaceAddresses, const QStringList &publicAddresses,
                           const QString &savedAddress)
{
    QStringList out;
    for (const QString &a : interfaceAddresses)
        out.append(a.section(QLatin1Char('/'), 0, 0));
    out.append(publicAddresses);
    const QString host = directHost(savedAddress);
    if (!host.isEmpty())
        out.append(host);
    return out;
}

std::vector<TrafficEdge> trafficEdges(const std::vector<ServerTraffic> &list)
{
    QHash<QString, QString> owner; // address → server id; a later server takes an address over
    for (const ServerTraffic &s : list)
        for (const QString &a : s.addresses)
            owner.insert(a, s.id);

    std::vector<TrafficEdge> edges;
    QHash<QString, size_t> byKey; // "from|to|port" → index in edges
    for (const ServerTraffic &r : list) {
        for (const PeerEntry &p : r.peers) {
            // Addresses match by exact text; peers outside the list and a server's links to itself
            // are dropped.
            const auto it = owner.constFind(p.ip);
            if (it == owner.constEnd() || *it == r.id)
                continue;
            TrafficEdge e;
            e.from = p.outgoing ? r.id : *it;
            e.to = p.outgoing ? *it : r.id;
            e.port = p.port;
            e.count = p.count;
            e.broken = p.outgoing && p.pending >= p.count;
            // Both ends may report one connection, and this key brings the two together because
            // from and to are already in connecting order.
            const QString key = e.from + QLatin1Char('|') + e.to + QLatin1Char('|')
                                + QString::number(e.port);
            const auto found = byKey.constFind(key);
            if (found == byKey.constEnd()) {
                byKey.insert(key, edges.size());
                edges.push_back(std::move(e));
            } else {
                TrafficEdge &merged = edges[*found];
                // The reports can describe the same connections, so 5 from one end and 4 from the
                // other give 5, not 9.
                merged.count = std::max(merged.count, e.count);
                merged.broken = merged.broken || e.broken;
            }
        }
    }
    return edges;
}

QPointF EdgeCurve::midpoint() const
{
    return (p0 + 3 * c1 + 3 * c2 + p1) / 8;
}

EdgeCurve edgeCurve(QPointF fromCard, QPointF toCard)
{
    const QPointF a = fromCard + QPointF(kCardWidth / 2, kCardHeight / 2);
    const QPointF b = toCard + QPointF(kCardWidth / 2, kCardHeight / 2);
    const double dx = b.x() - a.x();
    // The minimum keeps a bend when cards are close or stacked: a dx of 100 gives 60, one of 400
    // gives 160.
    const double c = std::max(60.0, 0.4 * std::abs(dx));
    const double dir = dx >= 0 ? 1 : -1;
    return {a, a + QPointF(dir * c, 0), b - QPointF(dir * c, 0), b};
}

} // namespace ph::views
