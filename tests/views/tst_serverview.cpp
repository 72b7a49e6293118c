// The server view's frame and tabs as view models: texts, badges, polling, charts, the process
// table and the timeline, over hand-made and simulated live values on an injected clock.

#include "ManualTimers.h"
#include "ServerTestData.h"
#include "views/RowsModel.h"
#include "views/Theme.h"
#include "views/server/ActivityViewModel.h"
#include "views/server/Events.h"
#include "views/server/MetricsViewModel.h"
#include "views/server/OverviewViewModel.h"
#include "views/server/ProcessModel.h"
#include "views/server/ProcessesViewModel.h"
#include "views/server/ServerViewModel.h"
#include "views/server/TimeSeries.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace ph;
using namespace ph::views;
using namespace servertest;

namespace {

// Feeds hand-built or simulated snapshots of a server into the server view and checks the texts,
// badges, rows and charts that come out. Most tests follow one path: build a LiveServer, name it
// with setRoute(), hand it over with setServer(), then cast view.tab() to the expected view model
// and read it. Header, badge, chart and resampling rules are also called directly, without a view.
// Snapshots share their parts through pointers, so a test changes one by copying the part and
// swapping the pointer. Time comes from ManualTimers or a passed value, and zone and language are
// fixed here, so expected texts can be literals.
const fleet::LocalTime kUtc{QTimeZone::utc(), QLocale(QLocale::English, QLocale::UnitedStates)};
// 2026-12-16 10:00 UTC
constexpr int64_t kNow = 1'797'415'200'000;

// No fleet is set, so these tests look at the polling timer and not at requests sent to an agent.
ServerViewModel::Options options(Timers &timers)
{
    ServerViewModel::Options o;
    o.timers = &timers;
    o.local = kUtc;
    return o;
}

// An empty list behind a valid pointer, not a null pointer.
insights::SharedInsights noInsights() { return std::make_shared<const insights::InsightList>(); }

protocol::HistoryPoint point(int64_t ts, double cpu)
{
    protocol::HistoryPoint p;
    p.ts = ts;
    p.cpuPct = cpu;
    return p;
}

// Builds four units, the first `failed` of them in the failed state, and one check-in per given
// state. With failed = 2, unit0 and unit1 are failed, and unit2 and unit3 active. Values from 0 to
// 4 give exactly that many failed units.
fleet::LiveServer withServices(fleet::LiveServer live, int failed, std::vector<std::string> checkinStates)
{
    auto services = std::make_shared<fleet::ServicesState>();
    for (int i = 0; i < 4; ++i) {
        protocol::ServiceInfo s;
        s.unit = "unit" + std::to_string(i) + ".service";
        s.active = i < failed ? "failed" : "active";
        services->list.push_back(s);
    }
    live.services = services;
    auto checkins = std::make_shared<protocol::CheckinsMessage>();
    for (const std::string &state : checkinStates) {
        protocol::CheckinInfo c;
        c.name = "job";
        c.state = state;
        checkins->checkins.push_back(c);
    }
    live.checkins = checkins;
    return live;
}

// Sets the "1h" log statistics to one source with the given error count and leaves other ranges as
// they were. 50 errors give the entry {"nginx", 150, 50}.
fleet::LiveServer withLogErrors(fleet::LiveServer live, int64_t errors)
{
    auto stats = std::make_shared<protocol::LogStats>();
    stats->range = "1h";
    stats->sources.push_back({"nginx", errors * 3, errors});
    // Copies the map before changing it, since the caller's snapshot may share it:
    // logsBadgeThreshold() builds several variants from one base.
    auto map = std::make_shared<fleet::LogStatsMap>(*live.logStats);
    (*map)["1h"] = fleet::LogStatsEntry{stats, kNow};
    live.logStats = map;
    return live;
}

} // namespace

// Each test makes its own timers and view, so no state passes between them. The timers are
// declared before the view and therefore outlive it, as the view holds a pointer to them.
class TestServerView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A server that never connected: empty rings, "Connecting", no banner, the foot waits for
    // the agent, and nothing is polled.
    void neverConnected()
    {
        // The clock starts at kNow, the same moment the snapshots and expected texts are built
        // around.
        ManualTimers timers(kNow);
        ServerViewModel view(options(timers));
        const fleet::LiveServer live = fleet::LiveServer::create(savedServer());
        // The route comes first and the data second, the order used throughout this class. The tab
        // exists once both calls are done.
        view.setRoute(live.server->id, QStringLiteral("metrics"));
        view.setServer(live, noInsights());
        QVERIFY(view.isMounted());
        QVERIFY(!view.hasRings());
        QCOMPARE(view.stateText(), QStringLiteral("Connecting"));
        QCOMPARE(view.stateTone(), QStringLiteral("critical"));
        QVERIFY(!view.bannerShown());
        QCOMPARE(view.footAgent(), QStringLiteral("Waiting for the agent"));
        QCOMPARE(view.footHistory(), QString());
        QCOMPARE(view.liveText(), QStringLiteral("No signal"));
        // A plain link to a public address says so next to the address.
        QCOMPARE(view.identityLine(), QStringLiteral("Data \u00b7 203.0.113.5:7655 \u00b7 Not encrypted"));
        // Being mounted is not enough for polling; the link has to be online as well.
        QVERIFY(!view.isPolling());
        QCOMPARE(view.tabId(), QStringLiteral("metrics"));
        auto *metrics = qobject_cast<MetricsViewModel *>(view.tab());
        QVERIFY(metrics);
        QCOMPARE(metrics->message(), QStringLiteral("No data from this server yet."));
        // Every section is listed, with the dividers above Processes and System.
        QCOMPARE(view.sections()->rowCount(), 12);
        QStringList dividers;
        // Reads the sections by role number: UserRole + 4 is the divider flag and UserRole + 2 the
        // label. Changing the order of the roles breaks this loop.
        for (int i = 0; i < 12; ++i)
            if (view.sections()->index(i, 0).data(Qt::UserRole + 4).toBool())
                dividers << view.sections()->index(i, 0).data(Qt::UserRole + 2).toString();
        QCOMPARE(dividers, (QStringList{QStringLiteral("Processes"), QStringLiteral("System")}));
    }

    void badges_data()
    {
        QTest::addColumn<int>("failed");
        QTest::addColumn<QStringList>("checkins");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tone");
        // Mixed trouble is added up: 2 failed units and 1 late check-in make "3 need you", and the
        // failed ones decide the tone.
        QTest::newRow("failed and late") << 2 << QStringList{QStringLiteral("late")} << QStringLiteral("3 need you")
                                         << QStringLiteral("critical");
        QTest::newRow("only late") << 0 << QStringList{QStringLiteral("late")} << QStringLiteral("1 need you")
                                   << QStringLiteral("warning");
        QTest::newRow("only failed") << 2 << QStringList() << QStringLiteral("2 failed") << QStringLiteral("critical");
        // A failed check-in counts like a failed unit, so 0 units and 1 check-in read "1 failed"
        // and not "need you".
        QTest::newRow("failed check-in") << 0 << QStringList{QStringLiteral("failed")} << QStringLiteral("1 failed")
                                         << QStringLiteral("critical");
        // With nothing wrong the badge falls back to the plain number of units, the four from
        // withServices().
        QTest::newRow("all well") << 0 << QStringList{QStringLiteral("ok")} << QStringLiteral("4")
                                  << QStringLiteral("muted");
    }
    void badges()
    {
        QFETCH(int, failed);
        QFETCH(QStringList, checkins);
        QFETCH(QString, text);
        QFETCH(QString, tone);
        std::vector<std::string> states;
        for (const QString &s : checkins)
            states.push_back(s.toStdString());
        const fleet::LiveServer live = withServices(fleet::LiveServer::create(savedServer()), failed, states);
        // The badge is worked out from the snapshot alone, so no view or timer is needed.
        const auto badge = ServerViewModel::sectionBadge(ServerTab::Services, live, {}, kNow);
        QCOMPARE(badge.text, text);
        QCOMPARE(badge.tone, tone);
    }

    void logsBadgeThreshold()
    {
        const fleet::LiveServer base = fleet::LiveServer::create(savedServer());
        // Without statistics for the last hour the badge stays at its default and does not claim
        // zero errors.
        QCOMPARE(ServerViewModel::sectionBadge(ServerTab::Logs, base, {}, kNow), ServerViewModel::Badge{});
        // 50 is the last count that still reads as a warning; 51 below is critical.
        const auto at50 = ServerViewModel::sectionBadge(ServerTab::Logs, withLogErrors(base, 50), {}, kNow);
        QCOMPARE(at50.text, QStringLiteral("50 err/h"));
        QCOMPARE(at50.tone, QStringLiteral("warning"));
        QCOMPARE(ServerViewModel::sectionBadge(ServerTab::Logs, withLogErrors(base, 51), {}, kNow).tone,
                 QStringLiteral("critical"));
        // Counts in the thousands are shortened to one decimal: 1500 / 1000 gives "1.5k".
        QCOMPARE(ServerViewModel::sectionBadge(ServerTab::Logs, withLogErrors(base, 1500), {}, kNow).text,
                 QStringLiteral("1.5k err/h"));
    }

    // Over a simulated agent: rings, state, the identity line (the best IP only when the saved
    // address does not already hold it) and the foot.
    void onlineHeader()
    {
        fleet::LiveServer live = simServer(QStringLiteral("quiet-healthy"), kNow);
        // The single warning is what turns the state to "Needs you". The second header() call
        // below passes no insights, and the same server then reads "Healthy".
        insights::InsightList list{{QStringLiteral("x:1"),
                                    live.server->id,
                                    insights::Severity::Warn,
                                    QStringLiteral("storage"),
                                    QString(),
                                    QStringLiteral("Disk"),
                                    QString(),
                                    {}}};
        ServerViewModel::Header h = ServerViewModel::header(live, list, kNow, kUtc);
        QVERIFY(h.hasRings);
        QVERIFY(h.cpu > 0 && h.mem > 0 && h.disk > 0);
        QCOMPARE(h.stateText, QStringLiteral("Needs you"));
        QCOMPARE(h.stateTone, QStringLiteral("warning"));
        QVERIFY2(h.footAgent.startsWith(QLatin1String("Agent ")), qPrintable(h.footAgent));
        QVERIFY2(h.footHistory.endsWith(QLatin1String(" MB of history on the server")), qPrintable(h.footHistory));
        // The parts are checked by position, so their order matters: name, system, address,
        // encryption, own IP, uptime. Without the extra IP there would be five.
        const QStringList parts = h.identityLine.split(QStringLiteral(" \u00b7 "));
        QCOMPARE(parts.first(), QStringLiteral("Data"));
        QCOMPARE(parts.at(1), QStringLiteral("debian 12"));
        QCOMPARE(parts.at(2), QStringLiteral("203.0.113.5:7655"));
        QCOMPARE(parts.at(3), QStringLiteral("Not encrypted"));
        QVERIFY(parts.last().startsWith(QLatin1String("up ")));
        QCOMPARE(parts.size(), 6); // the best own IP is added
        const QString ip = parts.at(4);

        // Saved under that IP: it is not repeated.
        live.server =
            std::make_shared<fleet::SavedServer>(savedServer(live.server->id, QStringLiteral("ws://%1:7655").arg(ip)));
        // The snapshot now carries the IP inside its saved address, so a count of 1 means the
        // separate part was left out.
        h = ServerViewModel::header(live, {}, kNow, kUtc);
        QCOMPARE(h.identityLine.count(ip), 1);
        QCOMPARE(h.stateText, QStringLiteral("Healthy"));
        QCOMPARE(h.stateTone, QStringLiteral("good"));
    }

    // Going offline while viewing: the timer stops, the dot reads "No signal", the banner shows
    // the last-seen time and the detail, the tabs keep the last data. Back online it polls again
    // at once; a new range replaces the timer; leaving the server stops it.
    void offlineKeepsDataAndStopsPolling()
    {
        ManualTimers timers(kNow);
        ServerViewModel view(options(timers));
        fleet::LiveServer live = simServer(QStringLiteral("disk-filling"), kNow);
        view.setRoute(live.server->id, QStringLiteral("processes"));
        view.setServer(live, noInsights());
        QVERIFY(view.isPolling());
        QCOMPARE(view.range(), QStringLiteral("24h"));
        // The next timer due is a full interval away, as polling has only just started.
        QCOMPARE(timers.nextDelay(), ServerViewModel::kHistoryPollMs);

        // 125 seconds pass; the banner rounds down to whole minutes and reads "2 min ago".
        timers.advance(2 * 60'000 + 5000);
        // Makes a new snapshot from the old one. The process list is carried over, and the tab
        // still shows it below.
        live = fleet::withLinkState(live, fleet::ConnectionState::Offline, QStringLiteral("connection refused"));
        view.setServer(live, noInsights());
        QVERIFY(!view.isPolling());
        QCOMPARE(view.liveText(), QStringLiteral("No signal"));
        QCOMPARE(view.stateText(), QStringLiteral("Offline"));
        QVERIFY(!view.hasRings());
        QVERIFY(view.bannerShown());
        QCOMPARE(view.bannerTitle(), QStringLiteral("No signal since 2 min ago"));
        // The link's detail is added in brackets after the fixed sentence.
        QCOMPARE(view.bannerText(), QStringLiteral("Showing the last data the agent sent. (connection refused)"));
        auto *processes = qobject_cast<ProcessesViewModel *>(view.tab());
        QVERIFY(processes);
        QCOMPARE(processes->message(), QString());
        QVERIFY(processes->model()->rowCount() > 10);

        // No new route or tab change is needed: the online state alone starts the timer again.
        view.setServer(fleet::withLinkState(live, fleet::ConnectionState::Online), noInsights());
        QVERIFY(view.isPolling());
        view.setRange(QStringLiteral("7d"));
        QVERIFY(view.isPolling());
        QCOMPARE(timers.nextDelay(), ServerViewModel::kHistoryPollMs);

        // Moving between tabs keeps the range; another server starts at 24h again.
        view.setRoute(live.server->id, QStringLiteral("overview"));
        QCOMPARE(view.range(), QStringLiteral("7d"));
        // An empty id means that no server is shown.
        view.setRoute(QString(), QString());
        QVERIFY(!view.isPolling());
        QVERIFY(!view.isMounted());
        // Nothing may stay scheduled after leaving, not even a timer from the range chosen before.
        QCOMPARE(timers.pending(), size_t(0));
        // This is the same server as before, so it is leaving the route that resets the range, not
        // just a change of id.
        view.setRoute(live.server->id, QStringLiteral("overview"));
        QCOMPARE(view.range(), QStringLiteral("24h"));
    }

    // resampleHistory: the grid ends at now rounded down, two points in one step give the later
    // one, points outside the grid are ignored, an unknown range counts as 1h.
    void resampleRules()
    {
        // 15 minutes in milliseconds, the step of the 24h range: 24 hours / 15 minutes = 96 steps.
        const int64_t step = 900'000;
        const int64_t now = kNow + 7 * 60'000; // 7 minutes into a step
        // With kNow at 10:00 the points lie at 09:45, 09:46 and 10:00, and one two days back. The
        // first two share a step and the last lies before the grid.
        std::vector<protocol::HistoryPoint> points{point(kNow - step, 10), point(kNow - step + 60'000, 20),
                                                   point(kNow, 30), point(kNow - 2 * kDay, 99)};
        const ResampledHistory grid = resampleHistory(points, QStringLiteral("24h"), now);
        QCOMPARE(grid.times.size(), size_t(96));
        // 10:07 is rounded down to 10:00. The first step is 95 steps earlier, at 10:15 the day
        // before, so the grid covers its range without repeating 10:00.
        QCOMPARE(grid.times.back(), kNow);
        QCOMPARE(grid.times.front(), kNow - 95 * step);
        const auto cpu = seriesValues(grid, &protocol::HistoryPoint::cpuPct);
        QCOMPARE(cpu[95], 30.0);
        QCOMPARE(cpu[94], 20.0); // the later point of the same step
        QVERIFY(!hasValue(cpu[93]));
        // Four points went in, but one was replaced within its step and one fell outside the grid.
        QCOMPARE(std::count_if(cpu.begin(), cpu.end(), [](double v) { return hasValue(v); }), 2);

        // The unknown "2w" gives the 60 steps of the 1h range. 30 days over 90 steps makes one
        // step 8 hours long.
        QCOMPARE(resampleHistory(points, QStringLiteral("2w"), now).times.size(), size_t(60));
        QCOMPARE(resampleHistory({}, QStringLiteral("30d"), now).times.size(), size_t(90));

        // A late newest point leaves the last steps empty.
        std::vector<protocol::HistoryPoint> late;
        // Runs from 150 to 30 minutes before kNow. The next point, at 15 minutes, would pass the
        // 20-minute limit, so the newest lands in step 93 and steps 94 and 95 stay empty.
        for (int64_t t = kNow - 10 * step; t <= kNow - 20 * 60'000; t += step)
            late.push_back(point(t, 5));
        const auto lateValues =
            seriesValues(resampleHistory(late, QStringLiteral("24h"), now), &protocol::HistoryPoint::cpuPct);
        QVERIFY(!hasValue(lateValues[95]));
        QVERIFY(!hasValue(lateValues[94]));
        QVERIFY(hasValue(lateValues[93]));
    }

    void axisLabels_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QStringList>("labels");
        // Labels sit at each quarter of the grid, and the last step always reads "now". With 60
        // steps from 09:01 to 10:00, steps 0, 15, 30 and 45 give 09:01, 09:16, 09:31 and 09:46.
        QTest::newRow("1h") << QStringLiteral("1h")
                            << QStringList{QStringLiteral("09:01"), QStringLiteral("09:16"), QStringLiteral("09:31"),
                                           QStringLiteral("09:46"), QStringLiteral("now")};
        // The 96 steps start at 10:15 the day before, and a quarter is 24 steps or 6 hours, hence
        // 16:15, 22:15 and 04:15.
        QTest::newRow("24h") << QStringLiteral("24h")
                             << QStringList{QStringLiteral("10:15"), QStringLiteral("16:15"), QStringLiteral("22:15"),
                                            QStringLiteral("04:15"), QStringLiteral("now")};
        QTest::newRow("7d") << QStringLiteral("7d")
                            << QStringList{QStringLiteral("Dec"), QStringLiteral("Fri"), QStringLiteral("Sun"),
                                           QStringLiteral("Mon"), QStringLiteral("now")};
    }
    void axisLabels()
    {
        QFETCH(QString, range);
        QFETCH(QStringList, labels);
        // The times depend on the range and the clock, not on the data, so an empty history is
        // enough.
        const ResampledHistory grid = resampleHistory({}, range, kNow);
        QCOMPARE(timeAxisLabels(grid.times, kNow, kUtc), labels);
        // A single time has no span to divide and gets no labels.
        QCOMPARE(timeAxisLabels({kNow}, kNow, kUtc), QStringList());
    }

    // The chart's scale, read-out texts and placement.
    void chartRules()
    {
        // A load of 3 on a 2-core server is drawn at the top of a 2.2 scale; the read-out says 3.00.
        ChartData c;
        // Two steps one minute apart. The marker added below lies 40 s before the second, which is
        // 20 s after the first.
        c.times = {kNow - 60'000, kNow};
        c.spanMs = 3'600'000;
        c.stepMs = 60'000;
        c.max = 2.2;
        c.format = ValueFormat::Decimal2;
        c.series = {{QStringLiteral("1 min"), Theme::cpu(), {3.0, kNoValue}}};
        c.markers = {{kNow - 40'000, Theme::warning(), QStringLiteral("Deploy")}};
        c.local = kUtc;
        c.now = kNow;
        QCOMPARE(chartY(3.0, c.top(), 150), chartY(2.2, c.top(), 150));
        // A value at the top of the scale lands at y = 4, as y grows downwards: 150 - 2 - 144.
        QCOMPARE(chartY(2.2, c.top(), 150), 150 - 2 - 144.0);
        QCOMPARE(formatChartValue(3.0, c.format), QStringLiteral("3.00"));
        QCOMPARE(c.readoutMarker(0), QStringLiteral("\u25cf Deploy")); // 20 s from the step: within half a step
        // The marker is 40 s away from this step, more than the 30 s of half a step.
        QCOMPARE(c.readoutMarker(1), QString());
        QCOMPARE(c.readoutTime(1), QStringLiteral("10:00"));
        // The argument is a fraction of the width, and the nearest step wins: with two steps the
        // change comes at one half.
        QCOMPARE(c.stepAt(0.49), 0);
        QCOMPARE(c.stepAt(0.51), 1);
        // Automatic top: 1.18 × the largest value, 1 when there is none.
        c.max.reset();
        // The missing value is skipped, so the largest is 3.0 and the top 3.54.
        QCOMPARE(c.top(), 1.18 * 3.0);
        c.series[0].values = {kNoValue, kNoValue};
        QCOMPARE(c.top(), 1.18);
        // The read-out goes left when it would pass the window's right edge.
        QCOMPARE(readoutOffset(100, 1000), 16.0);
        // The last position that fits on the right: 814 + 16 for the gap + 170 for the read-out =
        // 1000.
        QCOMPARE(readoutOffset(814, 1000), 16.0);
        // One further would end at 1001, so the read-out flips. -186 is the 170 of its width plus
        // the same 16 gap on the other side.
        QCOMPARE(readoutOffset(815, 1000), -186.0);
    }

    // Metrics over a simulated agent: six charts, the event markers, "Loading …" without the range.
    void metricsOverTheSim()
    {
        fleet::LiveServer live = simServer(QStringLiteral("busy-web"), kNow);
        // Built straight from the snapshot for a range the view has not chosen, so the tab's state
        // plays no part.
        const auto charts = MetricsViewModel::build(live, QStringLiteral("30d"), kNow, kUtc);
        QCOMPARE(charts.size(), size_t(6));
        QCOMPARE(charts[2].first, QStringLiteral("%1 cores").arg(live.host->cores));
        // The load scale leaves a tenth above the core count. Two cores give 2.2, the scale used
        // in chartRules().
        QCOMPARE(*charts[2].second->max, 1.1 * double(live.host->cores));
        QCOMPARE(charts[0].second->times.size(), size_t(90));
        QVERIFY(!charts[0].second->markers.empty());

        ManualTimers timers(kNow);
        ServerViewModel view(options(timers));
        // Copies the history map and removes the range a view starts with, so the charts have
        // nothing to show for 24h.
        auto history = std::make_shared<fleet::HistoryMap>(*live.history);
        history->erase("24h");
        live.history = history;
        view.setRoute(live.server->id, QStringLiteral("metrics"));
        view.setServer(live, noInsights());
        auto *metrics = qobject_cast<MetricsViewModel *>(view.tab());
        QCOMPARE(metrics->message(), QStringLiteral("Loading 24h of history\u2026"));
        // The simulated history still holds 1h, so the message clears at once. The tab object
        // stays the same across the change, and the pointer can be used again.
        view.setRange(QStringLiteral("1h"));
        QCOMPARE(metrics->message(), QString());
        QCOMPARE(metrics->charts().size(), 6);
    }

    // Stable sort, direction rules, the "container" filter and the bars.
    void processTable()
    {
        auto list = std::make_shared<std::vector<protocol::ProcessInfo>>();
        auto add = [&](int64_t pid, std::string cmd, std::string user, double cpu, int64_t rss,
                       bool container = false) {
            protocol::ProcessInfo p;
            p.pid = pid;
            p.cmd = std::move(cmd);
            p.user = std::move(user);
            p.cpuPct = cpu;
            p.rssBytes = rss;
            // Start times are in seconds while kNow is in milliseconds. Process 4 gets 0, which
            // means unknown and is shown as the missing value; the others started an hour ago.
            p.startedAt = pid == 4 ? 0 : kNow / 1000 - 3600;
            if (container)
                p.container = true;
            list->push_back(p);
        };
        // Three processes share 5 % CPU on purpose, so their order shows whether sorting is
        // stable.
        add(1, "init", "root", 5, 100);
        add(2, "node server.js", "node", 40, 4096, true);
        add(3, "nginx", "www-data", 5, 200);
        add(4, "python3 worker", "app", 5, 300, true);
        ManualTimers timers(kNow);
        ServerViewModel view(options(timers));
        fleet::LiveServer live =
            fleet::withLinkState(fleet::LiveServer::create(savedServer()), fleet::ConnectionState::Online);
        live.processes = list;
        auto host = std::make_shared<protocol::HostInfo>();
        // Chosen so that the 4096 bytes of process 2 are exactly a quarter of memory.
        host->memTotalBytes = 16384;
        live.host = host;
        view.setRoute(live.server->id, QStringLiteral("processes"));
        view.setServer(live, noInsights());
        auto *vm = qobject_cast<ProcessesViewModel *>(view.tab());
        ProcessModel *model = vm->model();
        // Stays attached for the rest of the test and checks the model's signals and indexes on
        // each sort, filter and update below.
        QAbstractItemModelTester tester(model);
        auto pids = [model] {
            QList<int64_t> out;
            for (int i = 0; i < model->rowCount(); ++i)
                out << model->pidAt(i);
            return out;
        };
        QCOMPARE(pids(), (QList<int64_t>{2, 1, 3, 4})); // CPU descending, ties in list order
        QCOMPARE(vm->columns().at(3).toMap().value(QStringLiteral("label")).toString(), QStringLiteral("CPU \u2193"));
        const QModelIndex top = model->index(0);
        QCOMPARE(top.data(ProcessModel::CpuBarRole).toDouble(), 1.0);    // 40 % fills the bar
        QCOMPARE(top.data(ProcessModel::MemoryBarRole).toDouble(), 1.0); // a quarter of memory fills it
        // Row 3 is process 4, the one without a start time; row 1 below is process 1.
        QCOMPARE(model->index(3).data(ProcessModel::StartedRole).toString(), fleet::kMissingValue);
        QCOMPARE(model->index(1).data(ProcessModel::StartedRole).toString(), fleet::formatDuration(3600));

        // Sorting by the column already in use turns the direction round.
        vm->sortBy(QStringLiteral("cpuPct"));
        QCOMPARE(pids(), (QList<int64_t>{1, 3, 4, 2})); // ascending keeps ties in list order too
        // A new text column starts ascending: app, node, root, www-data. A number column such as
        // rssBytes below starts descending.
        vm->sortBy(QStringLiteral("user"));
        QVERIFY(!vm->isDescending());
        QCOMPARE(pids(), (QList<int64_t>{4, 2, 1, 3}));
        vm->sortBy(QStringLiteral("pid")); // not sortable
        QCOMPARE(vm->sort(), ProcessSort::User);
        vm->sortBy(QStringLiteral("rssBytes"));
        QVERIFY(vm->isDescending());

        // Neither command contains this word: the filter matches the container flag, whatever the
        // case. The sort by memory still holds, so 4096 comes before 300.
        vm->setFilter(QStringLiteral("CONTAINER"));
        QCOMPARE(pids(), (QList<int64_t>{2, 4}));

        // A new report updates rows in place: the same pids keep their rows.
        QPersistentModelIndex node = model->index(0);
        // Copies the list, because the snapshot already given to the view points to the old one.
        auto next = std::make_shared<std::vector<protocol::ProcessInfo>>(*list);
        (*next)[1].cpuPct = 1; // node
        (*next)[1].rssBytes = 10;
        // Must come after the two edits above, which use positions in the old list; once init is
        // erased, process 2 is at position 0.
        next->erase(next->begin()); // init is gone
        live.processes = next;
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        view.setServer(live, noInsights());
        QCOMPARE(reset.count(), 0);
        QCOMPARE(pids(), (QList<int64_t>{4, 2}));
        QVERIFY(node.isValid());
        // Process 2 dropped from 4096 to 10 bytes and now sorts below process 4 with 300, so its
        // index moved from row 0 to row 1.
        QCOMPARE(node.row(), 1);
        vm->setFilter(QString());
        // The filter is gone but the memory sort remains: 300, 200, 10.
        QCOMPARE(pids(), (QList<int64_t>{4, 3, 2}));

        // Offline without a list: only the line; offline with a list: the last list.
        live = fleet::withLinkState(live, fleet::ConnectionState::Offline);
        view.setServer(live, noInsights());
        QCOMPARE(vm->message(), QString());
        // The list is empty rather than a null pointer; having no rows is what brings up the
        // message.
        live.processes = std::make_shared<std::vector<protocol::ProcessInfo>>();
        view.setServer(live, noInsights());
        QCOMPARE(vm->message(), QStringLiteral("The process list is only available while the server is online."));
    }

    // Day headings around midnight, colours, diffs and equal time stamps.
    void activityTimeline()
    {
        const int64_t midnight = 1'797'379'200'000; // 2026-12-16 00:00 UTC
        auto events = std::make_shared<fleet::EventWindow>();
        fleet::EventWindow w;
        // The title carries the id, so the row order can be read from the titles.
        auto ev = [](int64_t id, int64_t ts, std::string kind, std::string severity,
                     std::optional<std::vector<protocol::Text>> diff = {}) {
            protocol::HostEvent e;
            e.id = id;
            e.ts = ts;
            e.kind = std::move(kind);
            e.severity = std::move(severity);
            e.title = "event " + std::to_string(id);
            e.diff = std::move(diff);
            return e;
        };
        // pushed() returns a new window instead of changing the old one, so the result has to be
        // assigned back.
        w = w.pushed(ev(1, midnight - 3 * kDay, "reboot", "info"), 500);
        w = w.pushed(ev(2, midnight - 10 * 60'000, "reboot", "warn"), 500);
        w = w.pushed(ev(3, midnight + 10 * 60'000, "config", "info",
                        std::vector<protocol::Text>{"@@ -1 +1 @@", "-a", "+b", " c", "\u2026"}),
                     500);
        w = w.pushed(ev(4, midnight + 10 * 60'000, "nonsense", "info", std::vector<protocol::Text>{}), 500);
        fleet::LiveServer live = fleet::LiveServer::create(savedServer());
        live.events = std::make_shared<fleet::EventWindow>(w);

        // The clock stands at 10:00 on the 16th. The events at 00:10, at 23:50 the evening before
        // and at midnight three days back thus fall under Today, Yesterday and Dec 13.
        ManualTimers timers(midnight + 10 * kHour);
        ServerViewModel view(options(timers));
        view.setRoute(live.server->id, QStringLiteral("activity"));
        view.setServer(live, noInsights());
        auto *vm = qobject_cast<ActivityViewModel *>(view.tab());
        RowsModel *rows = vm->rowModel();
        QStringList shape;
        // Day headings are rows of the same model, so both kinds are put into one list to check
        // how they interleave.
        for (int i = 0; i < rows->count(); ++i)
            shape << (rows->value(i, "rowKind") == QLatin1String("day") ? rows->value(i, "heading").toString()
                                                                        : rows->value(i, "title").toString());
        // Days run newest first, but events 3 and 4 share a time stamp and keep the order they
        // were pushed in. The row numbers used below count the headings: 1 and 2 are events 3 and
        // 4, 4 is event 2 and 6 is event 1.
        QCOMPARE(shape, (QStringList{QStringLiteral("Today"), QStringLiteral("event 3"), QStringLiteral("event 4"),
                                     QStringLiteral("Yesterday"), QStringLiteral("event 2"), QStringLiteral("Dec 13"),
                                     QStringLiteral("event 1")}));
        QCOMPARE(vm->countText(), QStringLiteral("4 events"));
        QCOMPARE(rows->value(1, "meta").toString(), QStringLiteral("00:10 \u00b7 Config change"));
        // A kind without a label of its own is shown as it came.
        QCOMPARE(rows->value(2, "meta").toString(), QStringLiteral("00:10 \u00b7 nonsense"));
        const QVariantList diff = rows->value(1, "diff").toList();
        QStringList tones;
        for (const QVariant &d : diff)
            tones << d.toMap().value(QStringLiteral("tone")).toString();
        // The tone follows the start of the line: "@@" is muted, "-" remove, "+" add, a space
        // plain, and the closing ellipsis is muted too.
        QCOMPARE(tones, (QStringList{QStringLiteral("muted"), QStringLiteral("remove"), QStringLiteral("add"),
                                     QStringLiteral("plain"), QStringLiteral("muted")}));
        QVERIFY(rows->value(2, "diff").toList().isEmpty());                  // an empty diff draws no box
        QCOMPARE(rows->value(6, "color").value<QColor>(), Theme::text2());   // reboot, info: grey
        QCOMPARE(rows->value(4, "color").value<QColor>(), Theme::warning()); // reboot, warn: amber
        QCOMPARE(eventColor("disk", "crit"), Theme::critical());
        QCOMPARE(eventColor("login", "info"), Theme::info());

        live.events = std::make_shared<fleet::EventWindow>();
        view.setServer(live, noInsights());
        QCOMPARE(vm->emptyText(), QStringLiteral("Nothing recorded yet."));
        // The day headings go away together with their events.
        QCOMPARE(rows->count(), 0);
    }

    // Overview texts: offline keeps charts and the disk card while live values read "—"; no swap
    // reads "swap none"; an insight whose tab is no section has no link.
    void overviewTexts()
    {
        fleet::LiveServer live = simServer(QStringLiteral("cpu-saturated"), kNow); // no swap
        // The cards are addressed by position: 0 has the chart checked below, 1 the swap text and
        // 2 is the disk card.
        auto cards = OverviewViewModel::statCardsFor(live, QStringLiteral("24h"), kNow, kUtc);
        QCOMPARE(cards.size(), size_t(4));
        QVERIFY2(cards[1].detail.contains(QLatin1String("swap none")), qPrintable(cards[1].detail));
        QVERIFY(cards[0].value != fleet::kMissingValue);
        live = fleet::withLinkState(live, fleet::ConnectionState::Offline);
        cards = OverviewViewModel::statCardsFor(live, QStringLiteral("24h"), kNow, kUtc);
        QCOMPARE(cards[0].value, fleet::kMissingValue);
        QCOMPARE(cards[1].value, fleet::kMissingValue);
        QCOMPARE(cards[3].value, fleet::kMissingValue);
        QVERIFY(cards[2].value != fleet::kMissingValue);
        QVERIFY(cards[0].chart && !cards[0].chart->times.empty());

        ManualTimers timers(kNow);
        ServerViewModel view(options(timers));
        view.setRoute(live.server->id, QStringLiteral("overview"));
        // One insight points to a tab that is a section and one to "fleet", which is not. Both
        // count for the badge.
        auto list = std::make_shared<insights::InsightList>(insights::InsightList{
            {QStringLiteral("a"), live.server->id, insights::Severity::Crit, QStringLiteral("storage"), QString(),
             QStringLiteral("Disk full"), QString(), QStringLiteral("df -h")},
            {QStringLiteral("b"),
             live.server->id,
             insights::Severity::Info,
             QStringLiteral("fleet"),
             QString(),
             QStringLiteral("Elsewhere"),
             QString(),
             {}}});
        view.setServer(live, list);
        auto *vm = qobject_cast<OverviewViewModel *>(view.tab());
        QCOMPARE(vm->needsBadge().value(QStringLiteral("text")).toString(), QStringLiteral("2"));
        // The worst insight sets the tone: one critical next to one informational reads critical.
        QCOMPARE(vm->needsBadge().value(QStringLiteral("tone")).toString(), QStringLiteral("critical"));
        QCOMPARE(vm->insightRows().at(0).toMap().value(QStringLiteral("link")).toString(),
                 QStringLiteral("Open Storage \u2192"));
        QCOMPARE(vm->insightRows().at(1).toMap().value(QStringLiteral("link")).toString(), QString());
        QCOMPARE(vm->uptime().value(QStringLiteral("message")).toString(), QString()); // the sim answered 30d
        const QVariantList uptimeRows = vm->uptime().value(QStringLiteral("rows")).toList();
        QVERIFY(uptimeRows.size() > 1);
        QVERIFY(uptimeRows.at(1).toMap().value(QStringLiteral("noDowntime")).toString().isEmpty());
        QVERIFY(vm->activity().size() == 6);

        // Before data: only the waiting line.
        view.setServer(fleet::LiveServer::create(savedServer()), noInsights());
        QCOMPARE(vm->message(), QStringLiteral("Connecting to the agent\u2026"));
    }
};

QTEST_MAIN(TestServerView)
#include "tst_serverview.moc"
