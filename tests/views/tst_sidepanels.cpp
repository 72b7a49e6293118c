// The fleet side panels and the header: which panel shows at which width, the server list's
// status lines, the summary's count and tiles, the "Needs you", "Errors, last hour" and
// "Activity" sections; and the header's three panels laid out without overlap from 720 px.

#include "views/HeaderLayout.h"
#include "views/SidePanels.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace ph::views;
using namespace ph;

namespace {

// Feeds hand-built servers to SidePanels and compares the rows, tiles and texts it gives back,
// then checks the geometry of HeaderLayout. The helpers build a server, an event or a finding;
// panelServer turns a server with its findings into what set() takes, and set() refreshes the
// models that column() reads back role by role. Every age is counted from this fixed time, so the
// results do not depend on the clock. The large test publishes several times into one SidePanels
// object, so its later steps start from the state the earlier ones left.
constexpr int64_t kNow = 1'765'000'000'000;

// Without a cpu value the server gets host data but no sample. The tests depend on that
// difference: a server with no sample reads as connecting, while an offline one with a sample
// reads as offline.
fleet::LiveServer server(const QString &id, const QString &name, const QString &group, fleet::ConnectionState state,
                         std::optional<double> cpu)
{
    // The fourth field is made from the id, so two servers with different ids never share it.
    fleet::LiveServer s = fleet::LiveServer::create(
        fleet::SavedServer{id, name, QStringLiteral("ws://10.0.0.1:7655"), id + QStringLiteral("x"), group, 0});
    s.state = state;
    auto host = std::make_shared<protocol::HostInfo>();
    host->hostname = name.toStdString();
    host->capabilities = std::vector<std::string>{"devices", "logs"};
    s.host = host;
    if (cpu) {
        auto sample = std::make_shared<protocol::Sample>();
        sample->ts = kNow;
        sample->cpu.pct = *cpu;
        sample->net.rxBps = 1000;
        s.sample = sample;
    }
    return s;
}

// Kind is the same for all events; the tests tell them apart by title and severity. The id only
// has to be unique within one server's window, and both servers below do use ids 1 to 3.
protocol::HostEvent hostEvent(int64_t id, int64_t ts, const char *severity, const char *title)
{
    protocol::HostEvent e;
    e.id = id;
    e.ts = ts;
    e.kind = "service";
    e.severity = severity;
    e.title = title;
    return e;
}

// The id joins server and title, so two findings on one server need different titles to stay
// distinct.
insights::Insight finding(const QString &server, insights::Severity severity, const QString &title)
{
    insights::Insight i;
    i.id = server + QStringLiteral(":") + title;
    i.serverId = server;
    i.severity = severity;
    i.tab = QStringLiteral("storage");
    i.title = title;
    return i;
}

// Collects one role from all rows in model order, so a single comparison checks the count, the
// order and the texts together.
QStringList column(const RowsModel *m, const char *role)
{
    QStringList out;
    for (int i = 0; i < m->count(); ++i)
        out.append(m->value(i, role).toString());
    return out;
}

} // namespace

class TestSidePanels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void widths_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("list");
        QTest::addColumn<bool>("summary");
        // The summary appears from 900 px and the list needs more room, here 1240. These are the
        // widths at which stageInsets reserves space for the same panels, so the two must change
        // together.
        QTest::newRow("800") << 800.0 << false << false;
        QTest::newRow("900") << 900.0 << false << true;
        QTest::newRow("1000") << 1000.0 << false << true;
        QTest::newRow("1240") << 1240.0 << true << true;
    }
    void widths()
    {
        QFETCH(double, width);
        QFETCH(bool, list);
        QFETCH(bool, summary);
        SidePanels panels;
        panels.setWindowWidth(width);
        // The width is already set here, which shows that room alone is not enough: at 1240 px
        // both panels still stay hidden until a server is set.
        QVERIFY(!panels.showList() && !panels.showSummary()); // an empty fleet shows neither
        panels.set({panelServer(server(QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("G"),
                                       fleet::ConnectionState::Online, 5),
                                {}, kNow)},
                   {});
        QCOMPARE(panels.showList(), list);
        QCOMPARE(panels.showSummary(), summary);
    }

    void serverRowsAndSummary()
    {
        using CS = fleet::ConnectionState;
        // Online with a sample and just an info finding, which is why its status stays "Healthy".
        // The next server differs by a warning, and that alone makes it "Needs you".
        auto healthy =
            server(QStringLiteral("h"), QStringLiteral("healthy"), QStringLiteral("Production"), CS::Online, 10);
        auto warned =
            server(QStringLiteral("w"), QStringLiteral("warned"), QStringLiteral("Production"), CS::Online, 30);
        // Offline with data; a server that never sent any is "Connecting…" whatever its state.
        auto gone = server(QStringLiteral("o"), QStringLiteral("gone"), QStringLiteral("Lab"), CS::Offline, 50);
        auto fresh =
            server(QStringLiteral("n"), QStringLiteral("new"), QStringLiteral("Lab"), CS::Offline, std::nullopt);
        // The outer map is keyed by range and the row text speaks of 30 days, so the entry has to
        // sit under "30d".
        auto uptime = std::make_shared<fleet::UptimeMap>();
        auto report = std::make_shared<protocol::UptimeMessage>();
        report->range = "30d";
        report->server.pct = 99.95;
        (*uptime)["30d"] = fleet::UptimeEntry{report, kNow};
        healthy.uptime = uptime;
        // Ten events over two servers; two warnings inside 24 h, one older; info never counts.
        fleet::EventWindow events;
        // Six events from ten to five minutes old, oldest first. They are info, so they fill the
        // activity list without touching the warning count. The second argument of pushed caps the
        // window, and 500 is far more than is used here.
        for (int i = 0; i < 6; ++i)
            events = events.pushed(hostEvent(i, kNow - 60'000 * (10 - i), "info", "deploy"), 500);
        // Pushed last although it is the oldest, so the activity list has to order by time and not
        // by arrival.
        events =
            events.pushed(hostEvent(6, kNow - 30 * 3600 * 1000LL, "warn", "old"), 500); // outside the 24-hour window
        healthy.events = std::make_shared<const fleet::EventWindow>(events);
        // Three events a few seconds old, newer than all those of the first server. The warn and
        // the crit are the two that the warnings tile counts; the info one is not.
        fleet::EventWindow other;
        other = other.pushed(hostEvent(1, kNow - 5000, "warn", "disk"), 500);
        other = other.pushed(hostEvent(2, kNow - 4000, "crit", "down"), 500);
        other = other.pushed(hostEvent(3, kNow - 3000, "info", "note"), 500);
        warned.events = std::make_shared<const fleet::EventWindow>(other);

        const insights::InsightList warnedFindings{
            finding(QStringLiteral("w"), insights::Severity::Warn, QStringLiteral("Disk filling"))};
        const insights::InsightList healthyFindings{
            finding(QStringLiteral("h"), insights::Severity::Info, QStringLiteral("Note"))};
        SidePanels panels;
        // The testers watch the models from before the first set() until the end of the test and
        // report a failure if a change is announced inconsistently, so they must exist before any
        // rows do.
        QAbstractItemModelTester t1(panels.servers(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester t2(panels.activity(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The findings in the server-by-server order in which the rows are expected later. They go
        // in twice: through panelServer for a server's status and here for the "Needs you"
        // section.
        const std::vector<insights::SharedInsights> all{std::make_shared<const insights::InsightList>(healthyFindings),
                                                        std::make_shared<const insights::InsightList>(warnedFindings)};
        panels.set({panelServer(healthy, healthyFindings, kNow), panelServer(warned, warnedFindings, kNow),
                    panelServer(gone, {}, kNow), panelServer(fresh, {}, kNow)},
                   all);

        const RowsModel *rows = panels.listRows();
        // A group's name stands on its first row and the following rows of the group have an empty
        // heading, so two groups of two give name, empty, name, empty.
        QCOMPARE(column(rows, "heading"),
                 (QStringList{QStringLiteral("Production"), QString(), QStringLiteral("Lab"), QString()}));
        QCOMPARE(column(rows, "statusText"), (QStringList{QStringLiteral("Healthy"), QStringLiteral("Needs you"),
                                                          QStringLiteral("Offline"), QStringLiteral("Connecting…")}));
        QCOMPARE(column(rows, "statusTone"), (QStringList{QStringLiteral("muted"), QStringLiteral("warning"),
                                                          QStringLiteral("critical"), QStringLiteral("muted")}));
        QVERIFY(rows->value(0, "uptimeText").toString().endsWith(QStringLiteral(" up 30 d")));
        QVERIFY(rows->value(0, "uptimeText").toString().startsWith(QStringLiteral(" · ")));
        // The offline server does have a sample with 50 % in it, but its old figure must not be
        // shown as current, so its text is as empty as that of the server without a sample.
        QCOMPARE(column(rows, "cpuText"),
                 (QStringList{QStringLiteral("10%"), QStringLiteral("30%"), QString(), QString()}));

        // One info insight does not count, but is listed.
        QCOMPARE(panels.needCount(), 1);
        // The wording follows the count: one gives the singular, and the last step of this test
        // expects the plural for zero.
        QCOMPARE(panels.needWords(), QStringLiteral("thing needs you"));
        // The info finding comes before the warning, so the rows keep the order of the lists
        // passed in and are not sorted by severity.
        QCOMPARE(column(panels.needRows(), "title"),
                 (QStringList{QStringLiteral("Note"), QStringLiteral("Disk filling")}));
        QCOMPARE(column(panels.needRows(), "server"),
                 (QStringList{QStringLiteral("healthy"), QStringLiteral("warned")}));
        // Online counts only online servers with a sample; the average is over those.
        const QVariantList tiles = panels.tiles();
        QCOMPARE(tiles.at(0).toMap().value(QStringLiteral("value")).toString(), QStringLiteral("2/4"));
        // (10 + 30) / 2 = 20. Had the offline server's 50 been included, the tile would read 30%.
        QCOMPARE(tiles.at(1).toMap().value(QStringLiteral("value")).toString(), QStringLiteral("20%"));
        QCOMPARE(tiles.at(2).toMap().value(QStringLiteral("caption")).toString(), QStringLiteral("traffic in"));
        // The warn and the crit from seconds ago; the warn from 30 hours ago is outside the 24
        // hours.
        QCOMPARE(tiles.at(3).toMap().value(QStringLiteral("value")).toString(), QStringLiteral("2"));
        QVERIFY(panels.canInvite());
        // Ten events, the eight newest.
        QCOMPARE(column(panels.activityRows(), "title"),
                 (QStringList{QStringLiteral("note"), QStringLiteral("down"), QStringLiteral("disk"),
                              QStringLiteral("deploy"), QStringLiteral("deploy"), QStringLiteral("deploy"),
                              QStringLiteral("deploy"), QStringLiteral("deploy")}));
        // Nobody has log errors: no section.
        QCOMPARE(panels.errorRows()->count(), 0);
        // The panel draws the three sections as one list.
        QAbstractItemModelTester t3(panels.sections(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QString label = QStringLiteral("label"), need = QStringLiteral("need"), act = QStringLiteral("activity");
        // Twelve rows: a label and two findings, then a label and eight events. The errors section
        // is left out completely here, label included. The row numbers below follow from this,
        // with 3 being the second label and 4 the newest event.
        QCOMPARE(column(panels.sectionRows(), "kind"),
                 (QStringList{label, need, need, label, act, act, act, act, act, act, act, act}));
        QCOMPARE(panels.sectionRows()->value(2, "title").toString(), QStringLiteral("Disk filling"));
        QCOMPARE(panels.sectionRows()->value(2, "server").toString(), QStringLiteral("warned"));
        QCOMPARE(panels.sectionRows()->value(3, "title").toString(), QStringLiteral("Activity"));
        QCOMPARE(panels.sectionRows()->value(4, "title").toString(), QStringLiteral("note"));

        // Published again, unchanged (stamped servers, the same lists): no row is announced. A
        // renamed server's findings follow its new name though their list is the same object.
        {
            std::vector<PanelServer> same{panelServer(healthy, healthyFindings, kNow),
                                          panelServer(warned, warnedFindings, kNow), panelServer(gone, {}, kNow),
                                          panelServer(fresh, {}, kNow)};
            // Gives every server its own non-zero stamp. The steps below keep the stamps to mean
            // "unchanged" and change one along with the name.
            for (std::size_t i = 0; i < same.size(); ++i)
                same[i].stamp = i + 1;
            // This publish goes from unstamped to stamped servers and may announce changes, so the
            // spies are attached after it.
            panels.set(same, all);
            QSignalSpy listChanges(panels.listRows(), &QAbstractItemModel::dataChanged);
            QSignalSpy needChanges(panels.needRows(), &QAbstractItemModel::dataChanged);
            QSignalSpy sectionChanges(panels.sectionRows(), &QAbstractItemModel::dataChanged);
            panels.set(same, all);
            // Sums the three spies, so a single stray announcement from any of the models fails
            // the check.
            QCOMPARE(listChanges.count() + needChanges.count() + sectionChanges.count(), 0);
            same[1].name = QStringLiteral("warned-2");
            // The stamp moves together with the name. The findings list is still the same object,
            // so the new name in the "Needs you" rows has to come from the server.
            same[1].stamp = 10;
            panels.set(same, all);
            QCOMPARE(column(panels.needRows(), "server"),
                     (QStringList{QStringLiteral("healthy"), QStringLiteral("warned-2")}));
            QCOMPARE(panels.listRows()->value(1, "name").toString(), QStringLiteral("warned-2"));
            // One announcement in total, for the renamed row; the three other rows stay silent.
            QCOMPARE(listChanges.count(), 1);
        }

        // Only errors: the empty texts stand in for the other sections, the errors most first.
        PanelServer few, many;
        // Given in the order few, many, so the expected order many, few shows sorting by error
        // count.
        few.id = QStringLiteral("f");
        few.name = QStringLiteral("few");
        few.logErrors = 3;
        many.id = QStringLiteral("m");
        many.name = QStringLiteral("many");
        many.logErrors = 12;
        many.mostly = QStringLiteral("mostly nginx");
        panels.set({few, many}, {});
        // Needs and activity keep their label and get one "empty" row each. The errors section is
        // different: it appears because there are errors and vanishes when there are none.
        QCOMPARE(column(panels.sectionRows(), "kind"),
                 (QStringList{label, QStringLiteral("empty"), label, QStringLiteral("error"), QStringLiteral("error"),
                              label, QStringLiteral("empty")}));
        QCOMPARE(column(panels.sectionRows(), "title"),
                 (QStringList{QStringLiteral("Needs you"), QStringLiteral("Nothing. Every server looks healthy."),
                              QStringLiteral("Errors, last hour"), QStringLiteral("many"), QStringLiteral("few"),
                              QStringLiteral("Activity"), QStringLiteral("Nothing recorded yet.")}));
        QCOMPARE(panels.sectionRows()->value(3, "fraction").toDouble(), 1.0);
        // The bar is relative to the largest count, not to the sum: 3 / 12 = 0.25, while the
        // largest itself is 1.0.
        QCOMPARE(panels.sectionRows()->value(4, "fraction").toDouble(), 0.25);
        QCOMPARE(panels.sectionRows()->value(3, "mostly").toString(), QStringLiteral("mostly nginx"));

        // All info: the big number is 0.
        panels.set({panelServer(healthy, healthyFindings, kNow)},
                   {std::make_shared<const insights::InsightList>(healthyFindings)});
        QCOMPARE(panels.needCount(), 0);
        QCOMPARE(panels.needWords(), QStringLiteral("things need you"));
    }

    void headerNeverOverlaps_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("indent");
        // Twelve rows, each width with and without an indent of 80 px, which moves the header to
        // the right and so narrows the room beside it.
        for (double w : {720.0, 800.0, 1000.0, 1180.0, 1360.0, 1920.0})
            for (double indent : {0.0, 80.0})
                QTest::addRow("%d%s", int(w), indent > 0 ? " overlay" : "") << w << indent;
    }
    void headerNeverOverlaps()
    {
        QFETCH(double, width);
        QFETCH(double, indent);
        // Natural widths as the fleet view measures them with its fonts.
        HeaderLayout h;
        // The expected rectangles below are rebuilt from these same figures, so a width changed
        // here must be changed there too.
        h.setWindowWidth(width);
        h.setLeftIndent(indent);
        h.setRightIndent(34);
        h.setHeaderWidth(330);
        h.setLensWidth(430);
        h.setToolsWidth(340);
        h.setCompactToolsWidth(110);
        // Lets the layout choose between full and compact tools, then checks the choice by its
        // result. At 800 px with the indent, full tools would start at 800 - 48 - 340 = 412,
        // inside a header that ends at 94 + 330 = 424; compact ones start at 642.
        const double toolsW = h.compactTools() ? 110 : 340;
        // The header starts 14 px from the left plus the indent. The tools end 14 px plus the
        // right indent of 34 before the right edge.
        const QRectF header(14 + indent, 14, 330, 44);
        const QRectF tools(width - 14 - 34 - toolsW, 14, toolsW, 44);
        const QRectF lens(h.lensX(), h.lensY(), 430, 44);
        // QRectF::intersects does not count touching edges, so panels may meet exactly but not
        // overlap.
        QVERIFY2(!header.intersects(tools), "header and tools");
        QVERIFY2(!header.intersects(lens), "header and lens");
        QVERIFY2(!tools.intersects(lens), "tools and lens");
        QVERIFY(lens.left() >= 0 && lens.right() <= width);
        // The stage has to start at or below the lens row, wherever the layout put it; otherwise
        // fleet content would be fitted under the panel.
        QVERIFY(h.stageTop() >= lens.bottom());
        // One row where it fits, the full tools from 1000 px.
        QCOMPARE(h.lensOwnRow(), width < 1360);
        if (width >= 1000)
            QVERIFY(!h.compactTools());
    }
};

QTEST_MAIN(TestSidePanels)
#include "tst_sidepanels.moc"
