// The logs tab drawn for real while following a fast journal: new lines arrive at a fixed rate in
// batches, each batch goes through the console's own update rule into the server's value, the tab
// merges it with a full query result (300 lines) and its line list changes in place.
//
//   bench_logs_live [--seconds N] [--rate LINES_PER_SECOND] [--batch-ms MS]
//
// Reports: the rate reached, the console's CPU over the run (user + system time over wall time,
// 100 % = one core), the time from a batch to its tab being up to date (C++: update rule, merge,
// model), and the time between frames while following. Run it under Xvfb (bench/logs/run.sh does).

#include "ServerTestData.h"
#include "fleet/DeviceStore.h"
#include "fleet/Fleet.h"
#include "protocol/Timers.h"
#include "views/ConsoleApp.h"
#include "views/server/LogsViewModel.h"
#include "views/server/ServerViewModel.h"

#include "BenchSupport.h"

#include <QDateTime>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace ph;
using namespace ph::views;

using namespace ph::bench;

namespace {

const char *const kSources[] = {"nginx", "sshd", "php-fpm", "postgres", "cron", "kernel"};
const char *const kLevels[] = {"info", "info", "info", "warn", "err", "debug", "info"};

protocol::LogLine line(int64_t i, int64_t ts)
{
    protocol::LogLine l;
    l.ts = ts;
    l.level = kLevels[i % 7];
    l.source = kSources[i % 6];
    l.message = "GET /api/orders/" + std::to_string(i) + " 200 in " + std::to_string(i % 97) +
                " ms for client 10.0.0." + std::to_string(i % 250) + " (upstream timed out after retry)";
    l.pid = 1000 + int(i % 13);
    return l;
}

int argValue(const QStringList &args, const char *name, int fallback)
{
    const qsizetype i = args.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = std::max(1, argValue(args, "--seconds", 10));
    const int rate = std::max(1, argValue(args, "--rate", 2000));
    const int batchMs = std::max(5, argValue(args, "--batch-ms", 50));

    // A frame with a fleet that has no links: the tab's requests get real ids and go nowhere, so
    // the query's answer can be handed in under the id the tab waits for.
    QTemporaryDir profile;
    fleet::DeviceStore store(profile.path());
    QtTimers timers;
    fleet::Fleet::Options fo;
    fo.timers = &timers;
    fleet::Fleet fleet(store, fo);
    ServerViewModel::Options vo;
    vo.fleet = &fleet;
    vo.timers = &timers;
    ServerViewModel frame(vo);
    frame.setWidth(1360);

    const int64_t start = QDateTime::currentMSecsSinceEpoch();
    fleet::LiveServer live = servertest::simServer(QStringLiteral("busy-web"), start);
    const auto insights = std::make_shared<const insights::InsightList>();
    frame.setRoute(live.server->id, QStringLiteral("logs"));
    frame.setServer(live, insights);
    auto *logs = qobject_cast<LogsViewModel *>(frame.tab());
    if (!logs) {
        std::fprintf(stderr, "bench_logs_live: the logs tab did not open\n");
        return 1;
    }
    // A full page of results for the tab's query (all levels shown, no search).
    logs->toggleLevel(QStringLiteral("debug"));
    {
        auto result = std::make_shared<protocol::LogsMessage>();
        result->id = logs->queryId();
        for (int64_t i = 0; i < 300; ++i)
            result->lines.push_back(line(1'000'000 + i, start - 1000 * i));
        result->truncated = true;
        live.logResult = result;
        frame.setServer(live, insights);
    }

    QQmlEngine engine;
    ConsoleApp::prepareEngine(engine);
    QQuickWindow window;
    window.resize(1360, 860);
    window.setColor(QColor(0x0b, 0x0b, 0x0e));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Pulseharbor.Views\nLogsTab {}\n", QUrl());
    QObject *object = component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(logs))},
         {QStringLiteral("frame"), QVariant::fromValue(static_cast<QObject *>(&frame))}});
    auto *tab = qobject_cast<QQuickItem *>(object);
    if (!tab) {
        std::fprintf(stderr, "bench_logs_live: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    tab->setParentItem(window.contentItem());
    tab->setSize(QSizeF(1360 - 32, 860 - 32));
    tab->setPosition(QPointF(16, 16));
    window.show();
    settle(1000);

    std::vector<double> updates, frames;
    Steady::time_point lastFrame{};
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        const auto t = Steady::now();
        if (lastFrame != Steady::time_point{})
            frames.push_back(std::chrono::duration<double, std::milli>(t - lastFrame).count());
        lastFrame = t;
    });
    // Keep drawing whether or not the scene changed, so frame times show what following costs.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, &QQuickWindow::requestUpdate, Qt::QueuedConnection);

    int64_t sent = 0;
    int64_t next = 2'000'000;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    const auto runStart = Steady::now();
    const double cpuStart = cpuSeconds();
    QObject::connect(&feed, &QTimer::timeout, &feed, [&] {
        // Lines due by now at the rate, so a late timer catches up instead of lowering the rate.
        const int64_t due = int64_t(msSince(runStart) * rate / 1000.0);
        protocol::LogsTailMessage tail;
        const int64_t ts = QDateTime::currentMSecsSinceEpoch();
        for (; sent < due; ++sent)
            tail.lines.push_back(line(next++, ts));
        if (tail.lines.empty())
            return;
        const auto t = Steady::now();
        live = fleet::applyMessage(live, protocol::AgentMessage{std::move(tail)}, ts);
        frame.setServer(live, insights);
        updates.push_back(msSince(t));
    });
    feed.start(batchMs);
    window.requestUpdate();
    settle(seconds * 1000);
    feed.stop();
    const double wall = msSince(runStart) / 1000.0;
    const double cpu = cpuSeconds() - cpuStart;

    std::printf("follow      %d s at %d lines/s in %d ms batches: %.0f lines/s reached, %d lines shown\n", seconds,
                rate, batchMs, double(sent) / wall, logs->lines()->count());
    std::printf("cpu         %.0f %% of one core (user + system over wall time)\n", 100.0 * cpu / wall);
    std::printf("batch       update rule + merge + line model: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu batches)\n",
                percentile(updates, 0.5), percentile(updates, 0.99), percentile(updates, 1.0), updates.size());
    std::printf("frames      between frames: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu frames, %.0f a second)\n",
                percentile(frames, 0.5), percentile(frames, 0.99), percentile(frames, 1.0), frames.size(),
                double(frames.size()) / wall);
    delete object;
    return 0;
}
