// Stage layout of group frames and cards, the addresses that identify a server, and the traffic
// edges between servers.

#include "TestStrings.h"
#include "views/FleetLayout.h"

#include <QTest>

using namespace ph::views;

namespace {

// Turns pairs of id and group into layout entries in the given order. The order matters, because
// the layout refers to a card by its position in this list.
std::vector<LayoutEntry> entries(std::initializer_list<std::pair<const char *, const char *>> list)
{
    std::vector<LayoutEntry> out;
    for (const auto &[id, group] : list)
        out.push_back({QLatin1String(id), QLatin1String(group)});
    return out;
}

// out is true when the reporting server opened the connections. pending says how many of the count
// are still unanswered, and is zero unless a test needs a broken edge.
PeerEntry peer(const QString &ip, int port, bool out, int count, int pending = 0)
{
    return {ip, port, out, count, pending};
}

} // namespace

class TestFleetLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Four cards of 232 by 200 fit in a row, 28 apart. The frame adds 40 on each side, 64 above
    // and 36 below: 80 + 4 * 232 + 3 * 28 = 1092 wide and 64 + 2 * 200 + 28 + 36 = 528 high.
    void fiveAndOne()
    {
        const FleetLayout l = fleetLayout(entries(
            {{"a", "Prod"}, {"b", "Prod"}, {"c", "Prod"}, {"d", "Prod"}, {"e", "Prod"}, {"f", "Lab"}}));
        QCOMPARE(l.frames.size(), size_t(2));
        const GroupFrame &prod = l.frames[0];
        QCOMPARE(prod.name, QStringLiteral("Prod"));
        QCOMPARE(QRectF(prod.x, prod.y, prod.w, prod.h), QRectF(0, 0, 1092, 528));
        QCOMPARE(prod.items.size(), size_t(5));
        QCOMPARE(prod.items[0], (CardPlace{0, 40, 64}));
        // One step to the right is 232 + 28 = 260 and one step down is 200 + 28 = 228. The fifth
        // card starts the second row.
        QCOMPARE(prod.items[3], (CardPlace{3, 40 + 3 * 260, 64}));
        QCOMPARE(prod.items[4], (CardPlace{4, 40, 64 + 228}));

        const GroupFrame &lab = l.frames[1];
        // The next frame starts 80 below the first, at 528 + 80 = 608. It is as wide as its single
        // card needs and not as wide as the frame above.
        QCOMPARE(QRectF(lab.x, lab.y, lab.w, lab.h), QRectF(0, 608, 312, 300));
        QCOMPARE(lab.items[0], (CardPlace{5, 40, 608 + 64}));
        QCOMPARE(l.content, QSizeF(1092, 908));
    }

    // Groups are not sorted by name: "B" comes first because its first server does. The third
    // entry joins that frame but keeps index 2, its place in the whole list.
    void groupsByFirstAppearance()
    {
        const FleetLayout l = fleetLayout(entries({{"a", "B"}, {"b", "A"}, {"c", "B"}}));
        QCOMPARE(l.frames.size(), size_t(2));
        QCOMPARE(l.frames[0].name, QStringLiteral("B"));
        QCOMPARE(l.frames[0].items.size(), size_t(2));
        QCOMPARE(l.frames[0].items[1].index, 2);
        QCOMPARE(l.frames[0].w, 80.0 + 2 * 232 + 28);
        QCOMPARE(l.frames[1].name, QStringLiteral("A"));
        QCOMPARE(l.frames[1].items[0].index, 1);
    }

    void eightFillTwoFullRows()
    {
        std::vector<LayoutEntry> list;
        // Nine cards, so that the ninth opens a third row at 64 + 2 * 228 = 520. The eighth is
        // still the last one of the second row, at 40 + 3 * 260 = 820.
        for (int i = 0; i < 9; ++i)
            list.push_back({QString::number(i), QStringLiteral("G")});
        const FleetLayout l = fleetLayout(list);
        QCOMPARE(l.frames[0].h, 64.0 + 3 * 200 + 2 * 28 + 36);
        QCOMPARE(l.frames[0].items[8].y, 64.0 + 2 * 228);
        QCOMPARE(l.frames[0].items[7].x, 40.0 + 3 * 260);
    }

    void emptyFleet()
    {
        const FleetLayout l = fleetLayout({});
        QVERIFY(l.frames.empty());
        QCOMPARE(l.content, QSizeF(0, 0));
    }

    void knownAddressesOfAServer_data()
    {
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QStringList>("publics");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("prefixes cut, public and saved host added")
            << QStringList{S("10.0.0.5/24"), S("fd00::5/64")} << QStringList{S("203.0.113.9")}
            << S("ws://10.0.0.5:7655")
            << QStringList{S("10.0.0.5"), S("fd00::5"), S("203.0.113.9"), S("10.0.0.5")};
        QTest::newRow("ipv6 host loses brackets")
            << QStringList{} << QStringList{} << S("wss://[fd00::1]:443") << QStringList{S("fd00::1")};
        QTest::newRow("host name") << QStringList{} << QStringList{} << S("ws://db-1.lan:7655")
                                   << QStringList{S("db-1.lan")};
        // The host in a relay address is the relay's own. Listing it would make traffic to the
        // relay look like traffic to this server.
        QTest::newRow("relay address names no host of the server")
            << QStringList{S("192.168.1.4")} << QStringList{}
            << S("relay+wss://relay.example/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
            << QStringList{S("192.168.1.4")};
    }
    void knownAddressesOfAServer()
    {
        QFETCH(QStringList, interfaces);
        QFETCH(QStringList, publics);
        QFETCH(QString, saved);
        QFETCH(QStringList, expected);
        QCOMPARE(knownAddresses(interfaces, publics, saved), expected);
    }

    void edgeSeenFromBothEnds()
    {
        // web talks to db on 5432: web reports it as out, db as in; one edge, larger count.
        const std::vector<ServerTraffic> list = {
            {S("web"), {S("10.0.0.2")}, {peer(S("10.0.0.3"), 5432, true, 4)}},
            {S("db"), {S("10.0.0.3")}, {peer(S("10.0.0.2"), 5432, false, 6)}},
        };
        // Both reports lead to the same key of source, target and port, because an incoming report
        // is turned round. The counts 4 and 6 describe the same connections, so the larger is
        // taken and not the sum.
        const auto edges = trafficEdges(list);
        QCOMPARE(edges.size(), size_t(1));
        QCOMPARE(edges[0], (TrafficEdge{S("web"), S("db"), 5432, 6, false}));
    }

    // Same servers and same port, but each side also listens, so direction keeps the edges apart.
    // b reports nothing, which shows that one end's report is enough.
    void bothDirectionsGiveTwoEdges()
    {
        const std::vector<ServerTraffic> list = {
            {S("a"), {S("10.0.0.1")}, {peer(S("10.0.0.2"), 9000, true, 1), peer(S("10.0.0.2"), 9000, false, 2)}},
            {S("b"), {S("10.0.0.2")}, {}},
        };
        const auto edges = trafficEdges(list);
        QCOMPARE(edges.size(), size_t(2));
        QCOMPARE(edges[0], (TrafficEdge{S("a"), S("b"), 9000, 1, false}));
        QCOMPARE(edges[1], (TrafficEdge{S("b"), S("a"), 9000, 2, false}));
    }

    // On port 443 all 3 connections are pending, so the edge is broken; on port 80 it is 2 of 3,
    // so it is not. The report from b joins the first edge, and the larger count, 3, stays.
    void brokenWhenTheOtherSideDoesNotAnswer()
    {
        const std::vector<ServerTraffic> list = {
            {S("a"), {S("10.0.0.1")}, {peer(S("10.0.0.2"), 443, true, 3, 3), peer(S("10.0.0.2"), 80, true, 3, 2)}},
            {S("b"), {S("10.0.0.2")}, {peer(S("10.0.0.1"), 443, false, 1, 5)}},
        };
        const auto edges = trafficEdges(list);
        QCOMPARE(edges.size(), size_t(2));
        QCOMPARE(edges[0], (TrafficEdge{S("a"), S("b"), 443, 3, true})); // pending ≥ count on out
        QCOMPARE(edges[1], (TrafficEdge{S("a"), S("b"), 80, 3, false}));
    }

    // The healthy report comes first and the broken one is merged into it later. The flag must
    // survive whichever order the reports arrive in; the count becomes 2, the larger of 1 and 2.
    void brokenIfAnyMergedEntryIs()
    {
        const std::vector<ServerTraffic> list = {
            {S("a"), {S("10.0.0.1")}, {peer(S("10.0.0.2"), 22, false, 1)}},
            {S("b"), {S("10.0.0.2")}, {peer(S("10.0.0.1"), 22, true, 2, 2)}},
        };
        const auto edges = trafficEdges(list);
        QCOMPARE(edges.size(), size_t(1));
        QCOMPARE(edges[0], (TrafficEdge{S("b"), S("a"), 22, 2, true}));
    }

    // An address claimed by two servers belongs to the later one in the list. Peers that no server
    // owns, and a server's own address, give no edge.
    void unknownSelfAndLaterOwner()
    {
        const std::vector<ServerTraffic> list = {
            {S("a"), {S("10.0.0.1"), S("10.9.9.9")}, {peer(S("8.8.8.8"), 53, true, 1),   // nobody's
                                            peer(S("10.0.0.1"), 22, false, 1),  // itself
                                            peer(S("10.9.9.9"), 80, true, 1)}}, // taken by c
            {S("c"), {S("10.9.9.9")}, {}},
        };
        const auto edges = trafficEdges(list);
        QCOMPARE(edges.size(), size_t(1));
        QCOMPARE(edges[0], (TrafficEdge{S("a"), S("c"), 80, 1, false}));
    }

    // The control points lie 0.4 of the horizontal distance away, but at least 60, in the
    // direction of the target: 520 gives 208, while 100 would give 40 and is raised to 60. With no
    // horizontal distance the curve bends to the right.
    void curveGeometry_data()
    {
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<double>("offset");
        QTest::newRow("far apart") << QPointF(0, 0) << QPointF(520, 0) << 208.0;
        QTest::newRow("close: at least 60") << QPointF(0, 0) << QPointF(100, 228) << 60.0;
        QTest::newRow("leftwards") << QPointF(520, 0) << QPointF(0, 0) << -208.0;
        QTest::newRow("stacked: to the right") << QPointF(40, 0) << QPointF(40, 228) << 60.0;
    }
    void curveGeometry()
    {
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(double, offset);
        const EdgeCurve c = edgeCurve(from, to);
        // The inputs are the cards' top left corners. Adding (116, 100), half of a 232 by 200
        // card, moves each end to the centre.
        QCOMPARE(c.p0, from + QPointF(116, 100));
        QCOMPARE(c.p1, to + QPointF(116, 100));
        QCOMPARE(c.c1, c.p0 + QPointF(offset, 0));
        QCOMPARE(c.c2, c.p1 - QPointF(offset, 0));
        // Symmetric curves meet their midpoint halfway between the centres.
        QCOMPARE(c.midpoint(), (c.p0 + c.p1) / 2);
    }
};

// The layout needs just Qt's core value types, so the test runs without a GUI application or a
// display.
QTEST_GUILESS_MAIN(TestFleetLayout)
#include "tst_fleetlayout.moc"
