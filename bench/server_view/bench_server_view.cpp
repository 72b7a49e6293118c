// The server view, drawn for real over a server whose every cap is full (900 samples, 500 events,
// history of all five ranges, a full process list), fed from the simulator's own messages.
//
//   bench_server_view [--rounds N]
//
// Reports:
//   open        from opening the server (the click) to the first frame of the server view
//   tab switch  from change-tab to the next frame, for every tab
//   hover 30d   the metrics tab at 30d while the pointer moves across all six charts, one move
//               per frame: time between frames and time to render (p50, p99)
//   processes   the process model applying a 2,000-process report, without a view (C++ only)
//   big server  a server with 2,000 service units and 5,000 listening sockets: opening its services
//               and network tabs, and each next report (30 s apart) to the next frame (p50, p99)
// Run it under Xvfb (bench/server_view/run.sh does).

#include "ServerTestData.h"
#include "agent/core/SimModel.h"
#include "views/ConsoleApp.h"
#include "views/ConsoleRoot.h"
#include "views/server/ProcessModel.h"
#include "views/server/ServerTabs.h"
#include "views/server/ServerViewModel.h"
#include "views/server/TimeChartItem.h"

#include "BenchSupport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace ph;
using namespace ph::views;

using namespace ph::bench;

namespace {

// Waits for the window's next frame; returns ms from `from`.
double nextFrame(QQuickWindow *window, Steady::time_point from)
{
    QEventLoop loop;
    double at = -1;
    auto c = QObject::connect(
        window, &QQuickWindow::frameSwapped, &loop,
        [&] {
            at = msSince(from);
            loop.quit();
        },
        Qt::QueuedConnection);
    window->requestUpdate();
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c);
    return at;
}

// Walks the visual tree: items made by loaders and repeaters are not QObject children of the
// items they are shown in.
QList<TimeChartItem *> chartsUnder(QQuickItem *item)
{
    QList<TimeChartItem *> out;
    if (auto *chart = qobject_cast<TimeChartItem *>(item); chart && chart->isVisible())
        out << chart;
    for (QQuickItem *child : item->childItems())
        out << chartsUnder(child);
    return out;
}

// Every cap full: 900 samples, 500 events, all history ranges, the process list.
fleet::LiveServer fullServer(int64_t now)
{
    fleet::LiveServer live = servertest::simServer(QStringLiteral("busy-web"), now);
    auto model = std::make_shared<const agent::SimModel>(*agent::loadScenario(QStringLiteral("busy-web")), 1000,
                                                         now - 40 * servertest::kDay);
    for (int i = 900; i > 0; --i) {
        protocol::SampleMessage s;
        s.sample = model->sample(3, now - int64_t(i) * 1000);
        live = fleet::applyMessage(live, protocol::AgentMessage{s}, now);
    }
    protocol::EventsMessage ev;
    agent::SimHost host{7, "sim-host", 7};
    ev.events = model->events(host, -1, now, 500);
    live = fleet::applyMessage(live, protocol::AgentMessage{ev}, now);
    return live;
}

std::shared_ptr<std::vector<protocol::ProcessInfo>> processes(int n, int shift)
{
    auto list = std::make_shared<std::vector<protocol::ProcessInfo>>();
    list->reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        protocol::ProcessInfo p;
        p.pid = 100 + i + (i % 50 == 0 ? shift : 0); // a few processes come and go
        p.name = "worker";
        p.cmd = "/usr/bin/worker --queue q" + std::to_string(i % 40) + " --id " + std::to_string(i);
        p.user = i % 3 ? "app" : "root";
        p.cpuPct = double((i * 37 + shift * 11) % 400) / 10.0;
        p.rssBytes = int64_t(1 + (i * 13) % 500) * 1024 * 1024;
        p.threads = 1 + i % 16;
        p.startedAt = 1'700'000'000 + i;
        if (i % 7 == 0)
            p.container = true;
        list->push_back(p);
    }
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int rounds = 300;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--rounds")); i >= 0 && i + 1 < args.size())
        rounds = args.at(i + 1).toInt();

    // ---- processes, C++ only ----
    {
        ProcessModel model;
        const auto a = processes(2000, 0), b = processes(2000, 1);
        ProcessModel::View view;
        view.memTotalBytes = 64ll << 30;
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            const auto t = Steady::now();
            model.apply(i % 2 ? b : a, view);
            times.push_back(msSince(t));
        }
        std::printf("processes   2000-process report applied: p50 %.3f ms, p99 %.3f ms (%d rounds)\n",
                    percentile(times, 0.5), percentile(times, 0.99), rounds);
    }

    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const fleet::LiveServer live = fullServer(now);
    ConsoleOptions options;
    options.reducedMotion = true;
    ConsoleApp console(options);
    QQmlApplicationEngine engine;
    if (!console.load(engine))
        return 1;
    QQuickWindow *window = console.window();
    window->resize(1360, 860);
    window->show();
    settle(500);
    ConsoleRoot *root = console.root();
    ServerViewModel *view = root->serverView();
    root->setServers({live.server->id}, {live.server->name});
    view->setServer(live, std::make_shared<const insights::InsightList>());

    // ---- open ----
    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) {
        root->goTo(QStringLiteral("#/"));
        settle(200);
        const auto t = Steady::now();
        root->openServer(live.server->id, QStringLiteral("overview"), true);
        view->setServer(live, std::make_shared<const insights::InsightList>());
        opens.push_back(nextFrame(window, t));
        settle(200);
    }
    std::printf("open        click to first frame: p50 %.1f ms, max %.1f ms\n", percentile(opens, 0.5),
                percentile(opens, 1.0));

    // ---- tab switch ----
    std::printf("tab switch ");
    for (const ServerTabInfo &info : serverTabTable()) {
        const auto t = Steady::now();
        view->changeTab(QLatin1String(info.id));
        std::printf(" %s %.1f", info.id, nextFrame(window, t));
        settle(100);
    }
    std::printf(" ms\n");

    // ---- hover at 30d ----
    view->changeTab(QStringLiteral("metrics"));
    view->setRange(QStringLiteral("30d"));
    settle(500);
    QList<TimeChartItem *> charts = chartsUnder(window->contentItem());
    if (charts.size() != 6) {
        std::printf("hover 30d   expected six charts, found %lld\n", qlonglong(charts.size()));
        return 1;
    }
    std::vector<double> frameGaps, renderTimes;
    Steady::time_point beforeRender;
    QObject::connect(
        window, &QQuickWindow::beforeRendering, window, [&] { beforeRender = Steady::now(); }, Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::afterRendering, window, [&] { renderTimes.push_back(msSince(beforeRender)); },
        Qt::DirectConnection);
    auto last = Steady::now();
    for (int i = 0; i < rounds; ++i) {
        TimeChartItem *c = charts[i / 50 % charts.size()];
        const QPointF p = c->mapToScene(QPointF(c->width() * double(i % 50) / 50.0, c->height() / 2));
        QMouseEvent move(QEvent::MouseMove, p, p, window->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window, &move);
        nextFrame(window, Steady::now());
        frameGaps.push_back(msSince(last));
        last = Steady::now();
    }
    std::printf("hover 30d   frame to frame p50 %.1f ms, p99 %.1f ms; render p50 %.1f ms, p99 %.1f ms (%d moves)\n",
                percentile(frameGaps, 0.5), percentile(frameGaps, 0.99), percentile(renderTimes, 0.5),
                percentile(renderTimes, 0.99), rounds);

    // ---- a very large server ----
    const auto scenario = agent::parseScenario(R"({"services":{"extra":1986},"network":{"extraListening":4992}})");
    const auto bigModel = std::make_shared<const agent::SimModel>(scenario.value(), 1000, now - servertest::kDay);
    const agent::SimHost bigHost{5, "big-1", 5};
    const auto bigAt = [&](int64_t at) {
        fleet::LiveServer big = fleet::applyMessage(live, protocol::AgentMessage{bigModel->services(bigHost, at)}, at);
        big = fleet::applyMessage(big, protocol::AgentMessage{bigModel->checkins(bigHost, at)}, at);
        return fleet::applyMessage(big, protocol::AgentMessage{bigModel->network(bigHost, at)}, at);
    };
    const fleet::LiveServer big = bigAt(now);
    view->setServer(big, std::make_shared<const insights::InsightList>());
    settle(300);
    for (const char *tab : {"services", "network"}) {
        const auto t = Steady::now();
        view->changeTab(QLatin1String(tab));
        const double open = nextFrame(window, t);
        settle(200);
        std::vector<double> reports;
        const int n = std::max(5, rounds / 20);
        for (int i = 1; i <= n; ++i) {
            const fleet::LiveServer next = bigAt(now + int64_t(i) * 30'000);
            const auto r = Steady::now();
            view->setServer(next, std::make_shared<const insights::InsightList>());
            reports.push_back(nextFrame(window, r));
        }
        std::printf("big server  %s tab (%lld units, %lld sockets): open %.1f ms; report to frame p50 %.1f ms, "
                    "p99 %.1f ms (%d reports)\n",
                    tab, qlonglong(big.services ? big.services->list.size() : 0),
                    qlonglong(big.network ? big.network->listening.size() : 0), open, percentile(reports, 0.5),
                    percentile(reports, 0.99), n);
    }
    return 0;
}
