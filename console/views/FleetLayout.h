#pragma once
// Where everything sits on the fleet stage, in stage units (pixels at zoom 1), and which servers
// talk to each other. Pure functions over small inputs, so the stage can be checked without a
// window; FleetViewModel feeds them from the fleet list.

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <vector>

namespace ph::views {

inline constexpr double kCardWidth = 232;
inline constexpr double kCardHeight = 200;
// The card's sparkline.
inline constexpr double kSparkWidth = 200;
inline constexpr double kSparkHeight = 28;

// One server as the layout sees it; the list comes in fleet order (group, then name).
struct LayoutEntry {
    QString id;
    QString group;
};

struct CardPlace {
    int index = 0; // position in the input list
    double x = 0;
    double y = 0;
    bool operator==(const CardPlace &) const = default;
};

struct GroupFrame {
    QString name;
    double x = 0, y = 0, w = 0, h = 0;
    std::vector<CardPlace> items;
    bool operator==(const GroupFrame &) const = default;
};

struct FleetLayout {
    std::vector<GroupFrame> frames;
    QSizeF content; // the widest frame by the last frame's bottom; 0 × 0 for an empty fleet
};

FleetLayout fleetLayout(const std::vector<LayoutEntry> &list);

// Interface addresses (text before "/"), every public address, and the host of the saved
// address. Only a direct address names this server's host: a relay address names the relay,
// which many servers share and which is not any of them.
QStringList knownAddresses(const QStringList &interfaceAddresses, const QStringList &publicAddresses,
                           const QString &savedAddress);
// The host of a direct saved address without scheme, port and IPv6 brackets; empty for a relay
// address or text that is neither form.
QString directHost(const QString &savedAddress);

// One entry of a server's `peers` report.
struct PeerEntry {
    QString ip;
    int port = 0;
    bool outgoing = false; // direction `out`
    int count = 0;
    int pending = 0;       // 0 when absent
    bool operator==(const PeerEntry &) const = default;
};

struct ServerTraffic {
    QString id;
    QStringList addresses; // knownAddresses of the server
    std::vector<PeerEntry> peers;
    bool operator==(const ServerTraffic &) const = default;
};

struct TrafficEdge {
    QString from;
    QString to;
    int port = 0;
    int count = 0;
    bool broken = false; // the connecting side gets no answer
    bool operator==(const TrafficEdge &) const = default;
};

// In order of first appearance (servers in list order, each server's peers in report order).
std::vector<TrafficEdge> trafficEdges(const std::vector<ServerTraffic> &list);

// The cubic curve of an edge between two card positions (top-left corners): from the centre of
// one card to the centre of the other, leaving and arriving horizontally.
struct EdgeCurve {
    QPointF p0, c1, c2, p1;
    QPointF midpoint() const; // the curve at t = 0.5
};
EdgeCurve edgeCurve(QPointF fromCard, QPointF toCard);

// A server with this many failed SSH logins in the last hour gets an attack marker.
inline constexpr long long kAttackThreshold = 100;
inline constexpr double kAttackMarkerRise = 56;

} // namespace ph::views
