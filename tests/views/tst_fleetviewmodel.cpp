// The fleet view model: incremental list models (checked by QAbstractItemModelTester), the
// header's counts and texts, edges and attack markers, hover and the visible part of the stage.

#include "ViewsTestData.h"
#include "TestStrings.h"
#include "views/FleetViewModel.h"
#include "views/Geometry.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

using namespace ph::views;
using namespace viewstest;

namespace {

// A fleet whose five list models are each followed by a QAbstractItemModelTester, so any broken
// begin/end signal or bad index fails the running test without an explicit check. The fleet must
// stay the first member: members are built in order and destroyed in reverse, so the models exist
// before the testers attach and outlive them.
struct Watched {
    FleetViewModel fleet;
    QAbstractItemModelTester cards{fleet.cards(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester frames{fleet.frames(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester edges{fleet.edges(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester markers{fleet.markers(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester made{fleet.madeCards(), QAbstractItemModelTester::FailureReportingMode::QtTest};
};

// The server ids of the made cards, after checking that each row reads its own card, that they
// keep the card model's order and that every card in view is among them.
QStringList madeIds(const FleetViewModel &fleet)
{
    const NearFirstCards *made = fleet.madeCards();
    const CardModel *cards = fleet.cards();
    const int idRole = cards->role("serverId");
    QStringList out;
    // Starting at -1 lets row 0 of the card model pass the order check below, while an id the card
    // model doesn't know, for which indexOf gives -1, fails it at once.
    int last = -1;
    for (int i = 0; i < made->rowCount(); ++i) {
        const QString id = made->data(made->index(i), idRole).toString();
        const int at = cards->indexOf(id);
        // Comparing with <= demands strictly rising positions, so a card made twice is caught as
        // well as one out of order. The sourceRow check also ties the proxy's row mapping to the
        // data it returned. A failure comes back as a single text containing spaces, which no
        // server id here has.
        if (at <= last || made->sourceRow(i) != at)
            return {QStringLiteral("out of order at %1").arg(i)};
        last = at;
        out.append(id);
    }
    // The other direction: the loop above proves that the made rows are right, this one that none
    // is missing among the cards in view.
    for (int i = 0; i < cards->count(); ++i)
        if (cards->value(i, "inView").toBool() && !out.contains(cards->row(i).key))
            return {QStringLiteral("%1 in view, not made").arg(cards->row(i).key)};
    return out;
}

QStringList keys(const RowsModel *m)
{
    QStringList out;
    for (int i = 0; i < m->count(); ++i)
        out.append(m->row(i).key);
    return out;
}

} // namespace

class TestFleetViewModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the key order before and after one setRows call. Together they cover inserts,
    // removals, moves, and an empty list on either side.
    void rowsModelDiffs_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("insert middle") << QStringList{S("a"), S("c")} << QStringList{S("a"), S("b"), S("c")};
        QTest::newRow("remove runs") << QStringList{S("a"), S("b"), S("c"), S("d"), S("e")} << QStringList{S("a"), S("d")};
        QTest::newRow("move to front") << QStringList{S("a"), S("b"), S("c")} << QStringList{S("c"), S("a"), S("b")};
        QTest::newRow("reverse") << QStringList{S("a"), S("b"), S("c"), S("d")} << QStringList{S("d"), S("c"), S("b"), S("a")};
        QTest::newRow("mixed") << QStringList{S("a"), S("b"), S("c"), S("d")} << QStringList{S("x"), S("d"), S("b"), S("y"), S("z")};
        QTest::newRow("to empty") << QStringList{S("a"), S("b")} << QStringList{};
        QTest::newRow("from empty") << QStringList{} << QStringList{S("a"), S("b")};
        // The hardest mix: c goes, three keys are new, and the survivors a b d e f must end as f b
        // e a d, with the new keys lying between the moved ones.
        QTest::newRow("moves around new keys")
            << QStringList{S("a"), S("b"), S("c"), S("d"), S("e"), S("f")}
            << QStringList{S("f"), S("n1"), S("b"), S("e"), S("n2"), S("n3"), S("a"), S("d")};
    }
    // Replaces one list by another and checks that the model gets there by row inserts, removals
    // and moves. The tester follows each step, so an intermediate state with a wrong row count or
    // index fails too, not just a wrong result.
    void rowsModelDiffs()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        RowsModel model({"name"}, {});
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The suffix changes every value while the keys stay: key a holds a1 in the first list and
        // a2 in the second, so a kept row that isn't updated shows up as a stale value.
        auto rows = [](const QStringList &ks, const QString &suffix) {
            std::vector<RowsModel::Row> out;
            for (const QString &k : ks)
                out.push_back({k, {k + suffix}});
            return out;
        };
        model.setRows(rows(before, QStringLiteral("1")));
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setRows(rows(after, QStringLiteral("2")));
        // A reset would also produce the right keys, so the end state alone can't prove an
        // incremental update. The spy is created after the first fill and therefore counts the
        // second call only.
        QCOMPARE(reset.count(), 0);
        QCOMPARE(keys(&model), after);
        for (int i = 0; i < model.count(); ++i) {
            QCOMPARE(model.value(i, "name").toString(), after[i] + QStringLiteral("2"));
            QCOMPARE(model.indexOf(after[i]), i);
        }
        // Removed keys must leave the key lookup too, otherwise indexOf would point at a row that
        // now belongs to another key.
        for (const QString &gone : before)
            if (!after.contains(gone))
                QCOMPARE(model.indexOf(gone), -1);
    }

    void unchangedRowsStayQuiet()
    {
        Watched w;
        auto fleet = demoFleet(12);
        w.fleet.setEntries(fleet);
        QSignalSpy changed(w.fleet.cards(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(w.fleet.cards(), &QAbstractItemModel::rowsInserted);
        w.fleet.setEntries(fleet);
        QCOMPARE(changed.count(), 0);
        // One card's caption changes: one row, one role.
        fleet[5].card.caption = QStringLiteral("CPU · load 1.2");
        w.fleet.setEntries(fleet);
        // Still counted from the first spy: the identical second list added nothing, so this
        // single signal belongs to the caption alone.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 5);
        // The third argument of dataChanged is the list of changed roles. Exactly one role is
        // expected, so bindings to the card's other values needn't run again.
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(),
                 QList<int>{w.fleet.cards()->role("caption")});
        QCOMPARE(inserted.count(), 0);

        // Stamped entries: an unchanged stamp is passed over, a new one is compared.
        for (std::size_t i = 0; i < fleet.size(); ++i)
            fleet[i].stamp = 100 + i;
        // This call only stores the stamps in the model; whatever it announces is cleared before
        // the real check.
        w.fleet.setEntries(fleet);
        changed.clear();
        fleet[3].card.caption = QStringLiteral("CPU · load 3.4");
        // The stamp has to change together with the caption, because an entry with an unchanged
        // stamp is passed over without comparing its content.
        fleet[3].stamp = 200;
        w.fleet.setEntries(fleet);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 3);
    }

    void addingAServerInsertsOneRow()
    {
        Watched w;
        auto fleet = demoFleet(6);
        w.fleet.setEntries(fleet);
        QSignalSpy inserted(w.fleet.cards(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(w.fleet.cards(), &QAbstractItemModel::rowsRemoved);
        // The new entry takes the group of its neighbour, so it lands at row 1 inside an existing
        // group and the frames keep their number.
        fleet.insert(fleet.begin() + 1, entry(QStringLiteral("new"), QStringLiteral("new"), fleet[0].group));
        w.fleet.setEntries(fleet);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(w.fleet.cards()->row(1).key, QStringLiteral("new"));
        fleet.erase(fleet.begin() + 1);
        w.fleet.setEntries(fleet);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(w.fleet.cards()->count(), 6);
    }

    // Pins the layout with fixed numbers: five servers in one group and one in another, so that a
    // row wrap and a second frame both occur.
    void cardsSitWhereTheLayoutPutsThem()
    {
        Watched w;
        std::vector<FleetEntry> fleet;
        for (const char *id : {"a", "b", "c", "d", "e"})
            fleet.push_back(entry(QLatin1String(id), QLatin1String(id), QStringLiteral("Prod")));
        fleet.push_back(entry(QStringLiteral("f"), QStringLiteral("f"), QStringLiteral("Lab")));
        w.fleet.setEntries(fleet);
        // Four columns 260 apart, cards 232 wide and a margin of 40 on both sides: 40 + 3 * 260 +
        // 232 + 40 = 1092.
        QCOMPARE(w.fleet.contentWidth(), 1092.0);
        QCOMPARE(w.fleet.contentHeight(), 908.0);
        const CardModel *cards = w.fleet.cards();
        // The fifth card of the group wraps to a second row, so it is back at the left margin.
        QCOMPARE(cards->value(4, "posX").toDouble(), 40.0);
        QCOMPARE(cards->value(4, "posY").toDouble(), 292.0);
        // The only Lab card lies 64 below the top of its frame, which is checked further down: 608
        // + 64 = 672.
        QCOMPARE(cards->value(5, "posY").toDouble(), 672.0);
        QCOMPARE(cards->value(0, "accessibleName").toString(), QStringLiteral("Open a"));
        const FrameModel *frames = w.fleet.frames();
        QCOMPARE(frames->count(), 2);
        QCOMPARE(frames->value(0, "name").toString(), QStringLiteral("PROD"));
        QCOMPARE(frames->value(0, "countText").toString(), QStringLiteral("5 servers"));
        QCOMPARE(frames->value(1, "countText").toString(), QStringLiteral("1 server"));
        QCOMPARE(frames->value(1, "posY").toDouble(), 608.0);
    }

    void contentGrowthFitsTheStage()
    {
        Watched w;
        // The viewport comes before the entries because a fit needs a stage size to fit the
        // content into.
        w.fleet.stage()->setViewport(1360, 860);
        auto fleet = demoFleet(3);
        w.fleet.setEntries(fleet);
        QVERIFY(w.fleet.stage()->isAnimating());
        // With reduced motion the next fit takes effect at once, so the transform can be compared
        // right after setEntries instead of waiting for an animation to end.
        w.fleet.stage()->setReducedMotion(true);
        // A server in a group of its own adds a second kind of growth, a new frame, and the stage
        // must be fitted again to the larger content.
        fleet.push_back(entry(QStringLiteral("z"), QStringLiteral("z"), QStringLiteral("Zed")));
        w.fleet.setEntries(fleet);
        QCOMPARE(w.fleet.stage()->transform(),
                 *fitTransform(QSizeF(w.fleet.contentWidth(), w.fleet.contentHeight()),
                               QSizeF(1360, 860), stageInsets(1360)));
    }

    void header()
    {
        Watched w;
        QVERIFY(w.fleet.isEmpty());
        QVERIFY(!w.fleet.showHint());
        auto fleet = demoFleet(12); // srv0002 offline; srv0001, 0006, 0011 and 0002 need you
        QSignalSpy summary(&w.fleet, &FleetViewModel::summaryChanged);
        w.fleet.setEntries(fleet);
        // All the header values change in one go, and a single signal covers them.
        QCOMPARE(summary.count(), 1);
        QCOMPARE(w.fleet.onlineText(), QStringLiteral("11 of 12 online"));
        QVERIFY(!w.fleet.allOnline());
        QCOMPARE(w.fleet.needYouText(), QStringLiteral("4 need you"));
        for (auto &e : fleet) {
            e.online = true;
            e.needsYou = false;
        }
        w.fleet.setEntries(fleet);
        QVERIFY(w.fleet.allOnline());
        // With nobody waiting the text is empty rather than a zero count, so the header has
        // nothing to show.
        QCOMPARE(w.fleet.needYouText(), QString());
    }

    // The hint depends on two conditions, and each is broken once: a wide stage without servers,
    // then servers on a stage 899 wide.
    void hintNeedsServersAndWidth()
    {
        Watched w;
        w.fleet.stage()->setViewport(1000, 700);
        QVERIFY(!w.fleet.showHint());
        w.fleet.setEntries(demoFleet(2));
        QVERIFY(w.fleet.showHint());
        FleetViewModel narrow;
        narrow.stage()->setViewport(899, 700);
        narrow.setEntries(demoFleet(2));
        QVERIFY(!narrow.showHint());
    }

    void hoverDimsOthersWithoutRebuilding()
    {
        Watched w;
        w.fleet.setEntries(demoFleet(6));
        const CardModel *cards = w.fleet.cards();
        QSignalSpy changed(cards, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(cards, &QAbstractItemModel::rowsInserted);
        // Row numbers match the ids in the demo fleet: srv0003 is row 3, which is the row read
        // below.
        w.fleet.setHovered(QStringLiteral("srv0003"));
        QCOMPARE(changed.count(), 1); // one announcement for every row
        QCOMPARE(inserted.count(), 0);
        QVERIFY(cards->value(3, "hovered").toBool());
        QVERIFY(!cards->value(3, "dimmed").toBool());
        QVERIFY(cards->value(0, "dimmed").toBool());
        // Leaving another card does not clear this hover.
        w.fleet.clearHovered(QStringLiteral("srv0001"));
        QCOMPARE(w.fleet.hoveredId(), QStringLiteral("srv0003"));
        // Clearing names the card being left, so a late leave from the previous card can't wipe
        // out the hover that the next card has already set. Only the matching id removes the
        // dimming.
        w.fleet.clearHovered(QStringLiteral("srv0003"));
        QVERIFY(!cards->value(0, "dimmed").toBool());
    }

    void edgesAndTheirStyle()
    {
        Watched w;
        std::vector<FleetEntry> fleet{entry(S("a"), S("a"), S("G")), entry(S("b"), S("b"), S("G")), entry(S("c"), S("c"), S("G"))};
        fleet[0].traffic.addresses = {S("10.0.0.1")};
        fleet[1].traffic.addresses = {S("10.0.0.2")};
        fleet[2].traffic.addresses = {S("10.0.0.3")};
        fleet[0].traffic.peers = {{S("10.0.0.2"), 5432, true, 4, 0}};
        fleet[2].traffic.peers = {{S("10.0.0.1"), 443, true, 2, 2}};
        w.fleet.setEntries(fleet);
        const EdgeModel *edges = w.fleet.edges();
        QCOMPARE(edges->count(), 2);
        QCOMPARE(edges->value(0, "lead").toString(), QStringLiteral(":5432 · "));
        QCOMPARE(edges->value(0, "tail").toString(), QStringLiteral("4 conns"));
        // At rest a healthy edge hides its label; the one with no answer shows it without any
        // hover, in the warning colour.
        QVERIFY(!edges->value(0, "labelShown").toBool());
        QCOMPARE(edges->value(0, "strokeWidth").toDouble(), 1.5);
        QCOMPARE(edges->value(1, "tail").toString(), QStringLiteral("no answer"));
        QVERIFY(edges->value(1, "tailWarning").toBool());
        QVERIFY(edges->value(1, "labelShown").toBool());
        QCOMPARE(edges->value(1, "strokeColor").value<QColor>(), Theme::warning());
        // The curve runs between card centres.
        QCOMPARE(edges->value(0, "x0").toDouble(), 40.0 + 116);
        // The second card starts one column step further right, so its centre is at 40 + 260 + 116
        // = 416; the first one's is at 156.
        QCOMPARE(edges->value(0, "x1").toDouble(), 40.0 + 260 + 116);

        // Server b is an end of edge 0 only. That edge is highlighted and labelled, while edge 1
        // between c and a fades to 0.2 but keeps its warning colour, so a problem stays
        // recognisable.
        w.fleet.setHovered(QStringLiteral("b"));
        QCOMPARE(edges->value(0, "strokeColor").value<QColor>(), Theme::selection());
        QCOMPARE(edges->value(0, "strokeWidth").toDouble(), 2.0);
        QVERIFY(edges->value(0, "labelShown").toBool());
        QCOMPARE(edges->value(1, "edgeOpacity").toDouble(), 0.2);
        QCOMPARE(edges->value(1, "strokeColor").value<QColor>(), Theme::warning());
        // The hover is removed first so that the widths and labels checked next come from the lens
        // alone.
        w.fleet.setHovered({});

        w.fleet.setLens(4); // network
        QCOMPARE(edges->value(0, "strokeWidth").toDouble(), 3.5);
        QVERIFY(edges->value(0, "labelShown").toBool());

        // Also covers the singular: one connection reads "1 conn", and the text follows from a new
        // list without rebuilding the view model.
        fleet[0].traffic.peers.front().count = 1;
        w.fleet.setEntries(fleet);
        QCOMPARE(edges->value(0, "tail").toString(), QStringLiteral("1 conn"));
    }

    void attackMarkersFromOneHundred()
    {
        Watched w;
        std::vector<FleetEntry> fleet{entry(S("a"), S("a"), S("G")), entry(S("b"), S("b"), S("G")), entry(S("c"), S("c"), S("G"))};
        // The three values surround the threshold: 99 gets no marker, 100 gets one. Marker rows
        // therefore don't match card rows, and server b, the second card, is marker row 0.
        fleet[0].failedSshLastHour = 99;
        fleet[1].failedSshLastHour = 100;
        fleet[2].failedSshLastHour = 12345;
        fleet[2].topSshSource = QStringLiteral("198.51.100.4");
        w.fleet.setEntries(fleet);
        const MarkerModel *markers = w.fleet.markers();
        QCOMPARE(markers->count(), 2);
        QCOMPARE(markers->value(0, "serverId").toString(), QStringLiteral("b"));
        QCOMPARE(markers->value(0, "text").toString(), QStringLiteral("100 failed SSH logins/h"));
        // The marker stands over the centre of the second card: 300 is that card's left edge and
        // 116 half its width.
        QCOMPARE(markers->value(0, "posX").toDouble(), 300.0 + 116);
        QCOMPARE(markers->value(0, "rise").toDouble(), 56.0);
        // Larger counts are grouped by thousands, and the source is appended only for the server
        // that has one.
        QCOMPARE(markers->value(1, "text").toString(),
                 QStringLiteral("12,345 failed SSH logins/h · mostly 198.51.100.4"));
        w.fleet.setHovered(QStringLiteral("b"));
        QVERIFY(!markers->value(0, "dimmed").toBool());
        QVERIFY(markers->value(1, "dimmed").toBool());
    }

    // A marker is drawn only near the screen, like its card; panning to it announces it, and a
    // new list keeps what was announced.
    void onlyMarkersNearTheScreenAreDrawn()
    {
        Watched w;
        w.fleet.stage()->setReducedMotion(true);
        auto fleet = demoFleet(200);
        for (FleetEntry &e : fleet)
            e.failedSshLastHour = 500;
        w.fleet.setEntries(fleet);
        const MarkerModel *markers = w.fleet.markers();
        // Rows exist for all markers regardless of the view; only the inView role decides whether
        // one is drawn.
        QCOMPARE(markers->count(), 200);
        for (int i = 0; i < markers->count(); ++i)
            QVERIFY(!markers->value(i, "inView").toBool()); // no viewport yet: nothing on screen
        w.fleet.stage()->setViewport(1360, 860);
        // The markers near the screen are drawn, and most are not.
        int shown = 0, far = -1;
        for (int i = 0; i < markers->count(); ++i) {
            const bool in = markers->value(i, "inView").toBool();
            shown += in;
            if (!in)
                far = i;
        }
        // The upper bound proves that far markers are left out, and far keeps the last hidden row
        // as the target of the panning below.
        QVERIFY(shown > 0 && shown < 100 && far >= 0);

        QSignalSpy changed(markers, &QAbstractItemModel::dataChanged);
        // Searches for the hidden marker without knowing where it lies: 100 steps down, 200 up,
        // which passes the start again, then 100 sideways. The step limit ends the loop if the
        // marker never shows, and the check after it then fails.
        for (int step = 0; step < 400 && !markers->value(far, "inView").toBool(); ++step) {
            const QPointF d = step < 100 ? QPointF(0, -300) : step < 300 ? QPointF(0, 300) : QPointF(300, 0);
            w.fleet.stage()->wheel(QPointF(), d, QPointF(), false);
        }
        QVERIFY(markers->value(far, "inView").toBool());
        const int inView = markers->role("inView");
        bool announced = false;
        // One signal may cover a range of rows, so the marker counts as announced when its row
        // lies between the two indexes and inView is among the roles.
        for (const auto &args : changed)
            if (args.at(0).toModelIndex().row() <= far && args.at(1).toModelIndex().row() >= far &&
                args.at(2).value<QList<int>>().contains(inView))
                announced = true;
        QVERIFY(announced);
        // The same fleet again: nothing came into view or left it.
        changed.clear();
        w.fleet.setEntries(fleet);
        // Signals for other roles are tolerated here; only a repeated inView announcement would
        // mean that the new list had lost the view state.
        for (const auto &args : changed)
            QVERIFY(!args.at(2).value<QList<int>>().contains(inView));
    }

    void onlyCardsNearTheScreenAreDrawn()
    {
        Watched w;
        w.fleet.stage()->setReducedMotion(true);
        w.fleet.setEntries(demoFleet(200)); // three tall groups
        w.fleet.stage()->setViewport(1360, 860);
        const CardModel *cards = w.fleet.cards();
        int inView = 0;
        for (int i = 0; i < cards->count(); ++i)
            inView += cards->value(i, "inView").toBool() ? 1 : 0;
        QVERIFY(inView > 0 && inView < 200);
        QSignalSpy changed(cards, &QAbstractItemModel::dataChanged);
        // A pan of 5 pixels moves few cards across the edge of the view, so few rows may be
        // announced.
        w.fleet.stage()->wheel(QPointF(), QPointF(0, 5), QPointF(), false); // tiny pan
        int flips = 0;
        // Counts rows rather than signals, as a single signal can span many: rows 4 to 6 add 6 - 4
        // + 1 = 3. Otherwise one announcement for all 200 rows would pass as one.
        for (const auto &args : changed)
            flips += args.at(1).toModelIndex().row() - args.at(0).toModelIndex().row() + 1;
        QVERIFY(flips < 20);
    }

    // Before the first frame only the cards near the view are made; a card panned into view is
    // made at once, the rest come in batches, in the card model's order, until every card is.
    void nearCardsAreMadeFirst()
    {
        Watched w;
        w.fleet.stage()->setReducedMotion(true);
        auto fleet = demoFleet(200);
        w.fleet.setEntries(fleet);
        NearFirstCards *made = w.fleet.madeCards();
        QCOMPARE(made->rowCount(), 0); // the stage has no size yet: nothing is in view
        w.fleet.stage()->setViewport(1360, 860);
        // madeIds does the order and in-view checks itself, so the size bounds only have to show
        // that some cards, and not all, were made.
        QStringList first = madeIds(w.fleet);
        QVERIFY2(first.size() > 0 && first.size() < 100, qPrintable(first.join(u' ')));

        // Panned down: the cards coming into view join, the ones made stay.
        for (int step = 0; step < 20; ++step)
            w.fleet.stage()->wheel(QPointF(), QPointF(0, -300), QPointF(), false);
        QStringList panned = madeIds(w.fleet);
        QVERIFY(panned.size() > first.size());
        for (const QString &id : first)
            QVERIFY(panned.contains(id));

        QSignalSpy complete(made, &NearFirstCards::completeChanged);
        int batches = 0;
        // The batch count is capped so that a model that never completes ends the loop and fails
        // the next check instead of hanging the test.
        while (!made->isComplete() && batches++ < 200)
            made->makeMore(NearFirstCards::kBatch);
        // Completion is announced exactly once, with the last batch and not with each one.
        QCOMPARE(complete.count(), 1);
        // Equal lists mean that every card is made and that the batches filled the gaps in the
        // card model's order instead of appending at the end.
        QCOMPARE(madeIds(w.fleet), keys(w.fleet.cards()));

        // Once complete, a new server's card is made with it.
        fleet.insert(fleet.begin() + 3, entry(QStringLiteral("new"), QStringLiteral("host-new"), fleet[3].group));
        w.fleet.setEntries(fleet);
        QCOMPARE(madeIds(w.fleet), keys(w.fleet.cards()));
    }

    // While only some cards are made, the card model's rows move, go and come (servers renamed,
    // removed, added) and the made ones follow them, in order, none lost.
    void madeCardsFollowTheCardModel_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("reversed") << 0;
        QTest::newRow("first half removed") << 1;
        QTest::newRow("every third removed") << 2;
        QTest::newRow("new servers between") << 3;
        QTest::newRow("last to front") << 4;
    }
    void madeCardsFollowTheCardModel()
    {
        QFETCH(int, change);
        Watched w;
        w.fleet.stage()->setReducedMotion(true);
        auto fleet = demoFleet(90);
        w.fleet.setEntries(fleet);
        w.fleet.stage()->setViewport(1360, 860);
        // Goes past the cards in view so that some made cards are out of view, and those must
        // survive the change just as well.
        w.fleet.madeCards()->makeMore(7); // a few beyond those in view
        const QStringList before = madeIds(w.fleet);
        // The test is only meaningful while the set is partial: neither empty beyond the batch of
        // 7 nor complete at 90.
        QVERIFY(before.size() > 7 && before.size() < 90);

        std::vector<FleetEntry> next;
        switch (change) {
        case 0: next.assign(fleet.rbegin(), fleet.rend()); break;
        case 1: next.assign(fleet.begin() + 45, fleet.end()); break;
        case 2:
            // Drops rows 0, 3, 6 and so on, 30 of 90, so the made cards lose many separate rows
            // instead of one block.
            for (size_t i = 0; i < fleet.size(); ++i)
                if (i % 3 != 0)
                    next.push_back(fleet[i]);
            break;
        case 3:
            for (size_t i = 0; i < fleet.size(); ++i) {
                next.push_back(fleet[i]);
                // A new server follows rows 0, 4, up to 88: 23 new ones between the old, 113 in
                // all, each in its neighbour's group.
                if (i % 4 == 0)
                    next.push_back(
                        entry(QStringLiteral("new%1").arg(i), QStringLiteral("new-%1").arg(i), fleet[i].group));
            }
            break;
        case 4:
            next = fleet;
            // Rotating by one from the end brings the last server to the front and shifts all the
            // others by one place without changing their order.
            std::rotate(next.begin(), next.end() - 1, next.end());
            break;
        }
        w.fleet.setEntries(next);
        const QStringList after = madeIds(w.fleet);
        // A failure text from madeIds contains spaces and an id doesn't, so this tells a broken
        // order apart from a valid list and prints the reason.
        QVERIFY2(!after.isEmpty() && !after.first().contains(u' '), qPrintable(after.join(u' ')));
        // A card once made may disappear only if its server did; a move must not unmake it.
        for (const QString &id : before)
            QVERIFY2(after.contains(id) || w.fleet.cards()->indexOf(id) < 0, qPrintable(id));
    }

    // A card out of view takes new values without a word and is announced, whole, when it comes
    // into view; one in view is announced at once.
    void cardsOutOfViewChangeQuietly()
    {
        Watched w;
        w.fleet.stage()->setReducedMotion(true);
        auto fleet = demoFleet(200);
        w.fleet.setEntries(fleet);
        w.fleet.stage()->setViewport(1360, 860);
        CardModel *cards = w.fleet.cards();
        int out = -1, in = -1;
        // The conditional picks which variable receives the row, so after the loop each holds the
        // last row of its kind.
        for (int i = 0; i < cards->count(); ++i)
            (cards->value(i, "inView").toBool() ? in : out) = i;
        QVERIFY(in >= 0 && out >= 0);

        QSignalSpy changed(cards, &QAbstractItemModel::dataChanged);
        fleet[size_t(out)].card.caption = QStringLiteral("quiet");
        fleet[size_t(in)].card.caption = QStringLiteral("loud");
        w.fleet.setEntries(fleet);
        // Two captions changed, but only the visible card is announced; the hidden one stores its
        // value silently.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), in);
        QCOMPARE(cards->value(out, "caption").toString(), QStringLiteral("quiet")); // read afresh: current

        // Panned until it shows: the quiet card is announced with every stored role.
        changed.clear();
        for (int step = 0; step < 400 && !cards->value(out, "inView").toBool(); ++step) {
            const QPointF d = step < 100 ? QPointF(0, -300) : step < 300 ? QPointF(0, 300) : QPointF(300, 0);
            w.fleet.stage()->wheel(QPointF(), d, QPointF(), false);
        }
        QVERIFY(cards->value(out, "inView").toBool());
        bool announced = false;
        for (const auto &args : changed)
            if (args.at(0).toModelIndex().row() <= out && args.at(1).toModelIndex().row() >= out &&
                args.at(2).value<QList<int>>().contains(cards->role("caption")))
                announced = true;
        QVERIFY(announced);
    }

    void sparklineGeometry()
    {
        using V = std::optional<double>;
        // A missing value in the middle splits the line and its fill into two runs.
        const auto g = sparkGeometry({V(0), V(50), std::nullopt, V(100), V(25)}, 100, 200, 28);
        // Five values across a width of 200 lie 50 apart, and the height of 28 is scaled to the
        // top of 100: 50 gives y 14, 25 gives 21, 0 lies on the bottom edge at 28. The gap keeps
        // its place, so the second run starts at x 150.
        QCOMPARE(g.lines.size(), 2);
        QCOMPARE(g.lines[0], (QPolygonF{QPointF(0, 28), QPointF(50, 14)}));
        QCOMPARE(g.lines[1], (QPolygonF{QPointF(150, 0), QPointF(200, 21)}));
        // The fill has the two points of the line plus three that bring it down to the bottom edge
        // and back to its start at (0, 28).
        QCOMPARE(g.areas[0].size(), 5);
        QCOMPARE(g.areas[0].last(), QPointF(0, 28));
        // A single value, or nothing present, draws nothing.
        QVERIFY(sparkGeometry({V(3)}, 100, 200, 28).lines.isEmpty());
        QVERIFY(sparkGeometry({std::nullopt, std::nullopt}, 100, 200, 28).lines.isEmpty());
        // Values above the top are held at the top; a top of 0 counts as 1.
        QCOMPARE(sparkGeometry({V(500), V(0.5)}, 0, 100, 28).lines[0],
                 (QPolygonF{QPointF(0, 0), QPointF(100, 14)}));
        // From QML: null is missing.
        QCOMPARE(sparkValues({QVariant(1.0), QVariant(), QVariant::fromValue(nullptr), 2}).size(), 4);
        QVERIFY(!sparkValues({QVariant::fromValue(nullptr)}).at(0));
    }

    void ringGeometry()
    {
        QCOMPARE(ringStroke(72), 5.4);
        // Half the size, less half a stroke so that the line stays inside, less 1 as a margin: 36
        // - 2.7 - 1 = 32.3. Ring 2 lies 2.5 strokes further in, at 18.8, which leaves room between
        // the rings.
        QCOMPARE(ringRadius(72, 0), 36 - 2.7 - 1);
        QCOMPARE(ringRadius(72, 2), 36 - 5.4 * 3 - 1);
        QCOMPARE(ringFraction(150), 1.0);
        QCOMPARE(ringFraction(-3), 0.0);
        // NaN needs its own check because every ordered comparison with it is false, so a plain
        // clamp could pass it through to the drawing.
        QCOMPARE(ringFraction(std::nan("")), 0.0);
    }
};

// Supplies main() and runs the private slots as tests, feeding each one from the slot of the same
// name ending in _data where there is one. The moc output is included below because the Q_OBJECT
// class is defined in a source file.
QTEST_MAIN(TestFleetViewModel)
#include "tst_fleetviewmodel.moc"
