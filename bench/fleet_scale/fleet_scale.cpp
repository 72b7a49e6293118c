// The headless console core against pulseharbor-fleet-sim: one Fleet with a link to every
// simulated agent, as the console runs it (real timers, real sockets, one event loop).
//
//   bench_fleet_scale --count N [--seconds S] [--interval-ms MS] [--fill-caps] [--one-thread] [--sim PATH]
//                     [--sim-cpus LIST]
//
// The links run on a thread of their own with an epoll loop, as in the console
// (Fleet::Options::linksThread); --one-thread runs them on the main loop, for comparison.
// --sim-cpus 12,13 runs the simulator on those CPUs. Without it the simulator inherits this
// process's CPUs (a `taskset` around the benchmark pins both), and its ten bursts a second then
// take their time from the console being measured.
//
// Reports, for the console process only (the simulator runs in its own process):
//   cpu     share of one core spent by this process over the measured window (user + system)
//   rss     resident memory at the end; with --fill-caps, once every server holds 900 samples,
//           500 tail lines and 50 request outcomes (the interval is shortened to get there)
//   latency time from a frame's arrival on a link to the published change that carries it, for
//           every frame (median and 99th percentile)

#include "fleet/Fleet.h"
#include "fleet/SavedServers.h"
#include "security/IdentityProvider.h"

#include "BenchSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

using namespace ph;
using namespace ph::fleet;

using namespace ph::bench;

namespace {

// Runs the event loop for `ms` with nothing else added to it.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The arrival times of one server's frames not yet applied, oldest first: written on the links
// thread, read on the fleet's, without a lock. A link's frames reach the fleet in the order they
// arrived, and every frame of the simulator's makes one message, so a message's frame is the
// oldest one waiting. Large enough for the most frames one tick sends.
struct Arrivals {
    static constexpr uint32_t kSize = 32;
    std::array<Steady::time_point, kSize> at{};
    std::atomic<uint32_t> head = 0; // written by the links thread
    std::atomic<uint32_t> tail = 0; // written by the fleet's thread

    bool push(Steady::time_point t)
    {
        const uint32_t h = head.load(std::memory_order_relaxed);
        if (h - tail.load(std::memory_order_acquire) == kSize)
            return false;
        at[h % kSize] = t;
        head.store(h + 1, std::memory_order_release);
        return true;
    }
    bool pop(Steady::time_point &t)
    {
        const uint32_t tl = tail.load(std::memory_order_relaxed);
        if (tl == head.load(std::memory_order_acquire))
            return false;
        t = at[tl % kSize];
        tail.store(tl + 1, std::memory_order_release);
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    raiseFileLimit();
    int count = 100;
    int seconds = 30;
    int intervalMs = 1000;
    bool fillCaps = false;
    bool linksThread = true;
    std::vector<int> simCpus;
    QString sim = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pulseharbor-fleet-sim"));
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--count") && i + 1 < args.size())
            count = args.at(++i).toInt();
        else if (a == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args.at(++i).toInt();
        else if (a == QLatin1String("--interval-ms") && i + 1 < args.size())
            intervalMs = args.at(++i).toInt();
        else if (a == QLatin1String("--fill-caps"))
            fillCaps = true;
        else if (a == QLatin1String("--one-thread"))
            linksThread = false;
        else if (a == QLatin1String("--sim") && i + 1 < args.size())
            sim = args.at(++i);
        else if (a == QLatin1String("--sim-cpus") && i + 1 < args.size()) {
            simCpus = parseCpus(args.at(++i));
            if (simCpus.empty()) {
                std::fputs("bench_fleet_scale: --sim-cpus takes CPU numbers such as 12,13 or 12-13\n", stderr);
                return 2;
            }
        } else {
            std::fputs("usage: bench_fleet_scale --count N [--seconds S] [--interval-ms MS] [--fill-caps] "
                       "[--one-thread] [--sim PATH] [--sim-cpus LIST]\n",
                       stderr);
            return 2;
        }
    }
    if (count < 1 || seconds < 1 || intervalMs < 100) {
        std::fputs("bench_fleet_scale: bad arguments\n", stderr);
        return 2;
    }

    QTemporaryDir profile;
    auto identity = security::IdentityProvider(profile.path()).obtain();
    if (!identity.ok()) {
        std::fprintf(stderr, "bench_fleet_scale: %s\n", qPrintable(identity.error()));
        return 1;
    }
    const QString codes = profile.filePath(QStringLiteral("codes.jsonl"));
    QProcess simProc;
    simProc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pinChild(simProc, simCpus, "bench_fleet_scale");
    simProc.start(sim, {QStringLiteral("--count"), QString::number(count), QStringLiteral("--interval-ms"),
                        QString::number(intervalMs), QStringLiteral("--trust-device"),
                        QString::fromStdString(identity.value()->publicKey()), QStringLiteral("--codes-out"), codes});
    if (!simProc.waitForStarted(10000) ||
        !runUntil([&] { return simProc.canReadLine() || simProc.state() == QProcess::NotRunning; }, 600000) ||
        !simProc.readLine().startsWith("ready")) {
        std::fprintf(stderr, "bench_fleet_scale: %s did not start\n", qPrintable(sim));
        return 1;
    }

    QList<SavedServer> servers;
    {
        QFile f(codes);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QString key = o.value(QLatin1String("agentKey")).toString();
            servers.push_back({serverIdForKey(key), o.value(QLatin1String("name")).toString(),
                               o.value(QLatin1String("address")).toString(), key,
                               o.value(QLatin1String("group")).toString(), 1700000000000});
        }
    }
    DeviceStore store(profile.path());
    if (!SavedServers(store).write(servers).ok())
        return 1;

    // The arrival times of each server's frames not yet applied (see Arrivals), the arrival times
    // of messages applied but not yet published, and the latencies measured so far. Each server's
    // slot is made here, before any link runs, so both threads only read the map.
    QHash<QString, size_t> slotOf;
    const auto arrivals = std::make_unique<Arrivals[]>(size_t(servers.size()));
    for (const SavedServer &s : servers)
        slotOf.insert(s.id, size_t(slotOf.size()));
    std::unordered_map<const SavedServer *, Arrivals *> slotByRecord; // the fleet's thread's
    std::vector<Steady::time_point> applied;
    std::vector<double> latenciesMs;
    std::atomic<bool> measuring = false;
    std::atomic<uint64_t> frames = 0;
    std::atomic<uint64_t> overflows = 0; // frames not timed: their server's slot was full
    uint64_t unmatched = 0;              // messages measured with no frame waiting
    uint64_t publishes = 0;
    uint64_t histories = 0;
    Fleet::Options options;
    options.linksThread = linksThread;
    options.identity = [&]() -> IdentityResult { return identity.value(); };
    options.frameTap = [&](const QString &id) {
        ++frames;
        if (!measuring)
            return;
        const auto slot = slotOf.constFind(id);
        if (slot != slotOf.cend() && !arrivals[*slot].push(Steady::now()))
            ++overflows;
    };
    Fleet fleet(store, options);
    // The console listens to every message (desktop notifications do), so the benchmark does too:
    // that is where a frame's message is known to have reached the fleet; its publish ends it.
    QObject::connect(&fleet, &Fleet::messageReceived, &fleet,
                     [&](const LiveServer &live, const protocol::AgentMessage &m) {
                         histories += m.as<protocol::HistoryMessage>() != nullptr;
                         // By the server's record, not its id: on this thread the benchmark's
                         // own look-up per message is time the fleet's messages wait. Nothing here
                         // renames or removes a server, so a record stays one server's.
                         auto cached = slotByRecord.find(live.server.get());
                         if (cached == slotByRecord.end()) {
                             const auto slot = slotOf.constFind(live.server->id);
                             cached =
                                 slotByRecord
                                     .emplace(live.server.get(), slot == slotOf.cend() ? nullptr : &arrivals[*slot])
                                     .first;
                         }
                         Steady::time_point at;
                         if (cached->second && cached->second->pop(at))
                             applied.push_back(at);
                         else if (measuring)
                             ++unmatched;
                     });
    const auto unsubscribe = QObject::connect(&fleet, &Fleet::changed, &fleet, [&] {
        ++publishes;
        if (applied.empty())
            return;
        const auto now = Steady::now();
        for (const auto &a : applied)
            latenciesMs.push_back(std::chrono::duration<double, std::milli>(now - a).count());
        applied.clear();
    });

    uint64_t passes = 0;
    QElapsedTimer wall;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] { ++passes; });
    wall.start();
    if (!fleet.connectAll())
        return 1;
    auto onlineCount = [&] {
        size_t n = 0;
        for (const LiveServer &l : *fleet.all())
            n += l.state == ConnectionState::Online;
        return n;
    };
    // While connecting: how links leave `online`, to tell what the fleet is going through.
    QHash<QString, ConnectionState> lastState;
    std::map<QString, int> leftOnline;
    bool tracing = true;
    const auto untrace = QObject::connect(&fleet, &Fleet::changed, &fleet, [&] {
        if (!tracing)
            return;
        for (const LiveServer &l : *fleet.all()) {
            auto it = lastState.find(l.server->id);
            if (it != lastState.end() && *it == ConnectionState::Online && l.state != ConnectionState::Online)
                ++leftOnline[QString::fromLatin1(connectionStateText(l.state)) + QLatin1Char(' ') +
                             l.detail.value_or(QString())];
            lastState[l.server->id] = l.state;
        }
    });
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        std::map<QString, int> details;
        for (const LiveServer &l : *fleet.all())
            if (l.state != ConnectionState::Online)
                ++details[QString::fromLatin1(connectionStateText(l.state)) + QLatin1Char(' ') + l.detail.value_or(QString())];
        QString top;
        for (const auto &[d, n] : details)
            top += QStringLiteral(" [%1: %2]").arg(d).arg(n);
        QString left;
        for (const auto &[d, n] : leftOnline)
            left += QStringLiteral(" [%1: %2]").arg(d).arg(n);
        std::fprintf(stderr, "%.0f s: %zu of %d online, %.1f s CPU;%s; left online:%s\n", double(wall.elapsed()) / 1000,
                     onlineCount(), count, cpuSeconds(), qPrintable(top), qPrintable(left));
    });
    progress.start(10000);
    const bool allOnline = runUntil([&] { return onlineCount() == size_t(count); }, 600000);
    progress.stop();
    tracing = false;
    QObject::disconnect(untrace);
    const double connectS = double(wall.elapsed()) / 1000;
    // Every link that comes up asks its agent for seven days of history twice (once as it comes
    // online, once after `ready`): tens of kB each, 10,000 of them at 5,000 servers, which keep
    // the fleet busy for seconds after the last link is up. That start is not the steady state
    // measured here: wait for those answers, then let the rest settle.
    runUntil([&] { return histories >= 2 * uint64_t(count); }, 120000);
    const double answersS = double(wall.elapsed()) / 1000 - connectS;
    runFor(3000);

    measuring = true;
    const double cpu0 = cpuSeconds();
    const uint64_t frames0 = frames;
    const uint64_t publishes0 = publishes;
    const uint64_t passes0 = passes;
    QElapsedTimer window;
    window.start();
    runFor(seconds * 1000);
    const double windowS = double(window.elapsed()) / 1000;
    const double cpuShare = (cpuSeconds() - cpu0) / windowS;
    const uint64_t measuredFrames = frames - frames0;
    const uint64_t measuredPublishes = publishes - publishes0;
    std::fprintf(stderr, "passes per second: %.0f\n", double(passes - passes0) / windowS);
    measuring = false;
    // Both stay near zero (frames in flight as the window opens) unless frames and messages stop
    // pairing up, which would make the latencies meaningless.
    std::fprintf(stderr, "frames timed: %zu; not timed (slot full): %llu; messages with no frame waiting: %llu\n",
                 latenciesMs.size(), (unsigned long long)overflows.load(), (unsigned long long)unmatched);

    long rssFull = -1;
    size_t fullSamples = 0;
    double topUpMiB = 0; // heap the event and tail windows would add to reach 500 each
    if (fillCaps) {
        // Tail and request outcomes fill from requests; samples and events from the agents.
        for (const LiveServer &l : *fleet.all()) {
            fleet.follow(l.server->id, true);
            for (int i = 0; i < 60; ++i)
                fleet.pauseAlerts(l.server->id, 0);
        }
        auto full = [&] {
            size_t n = 0;
            for (const LiveServer &l : *fleet.all())
                n += l.recent->size() >= kMaxRecentSamples;
            fullSamples = n;
            return n == size_t(count);
        };
        runUntil(full, 3600 * 1000);
        runFor(3000);
        rssFull = rssKiB();

        // The agents send events and journal lines far more slowly than samples. Measure what
        // filling those two windows to 500 costs, with copies of the entries the agents did send.
        std::shared_ptr<const EventWindow> events;
        std::shared_ptr<const TailWindow> tail;
        for (const LiveServer &l : *fleet.all()) {
            if (!events || l.events->size() > events->size())
                events = l.events;
            if (!tail || l.tail->size() > tail->size())
                tail = l.tail;
        }
        const size_t before = mallinfo2().uordblks;
        EventWindow e = *events;
        for (size_t i = 0; e.size() < kMaxEvents && !events->empty(); ++i) {
            protocol::HostEvent copy = (*events)[i % events->size()];
            copy.id = int64_t(1'000'000 + i);
            e = e.pushed(std::move(copy), kMaxEvents);
        }
        TailWindow t = *tail;
        for (size_t i = 0; t.size() < kMaxTailLines && !tail->empty(); ++i)
            t = t.pushed((*tail)[i % tail->size()], kMaxTailLines);
        const size_t after = mallinfo2().uordblks;
        topUpMiB = double(after - before) / 1024 / 1024;
        std::fprintf(stderr, "events %zu→%zu, tail %zu→%zu: +%.3f MiB per server\n", events->size(), e.size(),
                     tail->size(), t.size(), topUpMiB);
    }

    size_t samples = 0, events = 0, tail = 0, replies = 0;
    for (const LiveServer &l : *fleet.all()) {
        samples += l.recent->size();
        events += l.events->size();
        tail += l.tail->size();
        replies += l.replies->size();
    }
    const long rss = rssKiB();
    std::printf(
        "{\"servers\":%d,\"intervalMs\":%d,\"allOnline\":%s,\"online\":%zu,\"connectSeconds\":%.1f,"
        "\"firstAnswersSeconds\":%.1f,\"windowSeconds\":%.1f,"
        "\"framesPerSecond\":%.0f,\"cpuShareOfOneCore\":%.4f,\"latencyMedianMs\":%.3f,\"latencyP90Ms\":%.3f,"
        "\"latencyP99Ms\":%.3f,\"latencyMaxMs\":%.3f,\"publishesPerSecond\":%.0f,"
        "\"rssMiB\":%.1f,\"rssFullCapsMiB\":%.1f,\"mibPerServerAtFullCaps\":%.3f,\"eventsTailTopUpMiBPerServer\":%.3f,"
        "\"avgSamples\":%.0f,\"avgEvents\":%.0f,\"avgTail\":%.0f,\"avgReplies\":%.0f,\"serversAt900\":%zu}\n",
        count, intervalMs, allOnline ? "true" : "false", onlineCount(), connectS, answersS, windowS,
        double(measuredFrames) / windowS, cpuShare, percentile(latenciesMs, 0.5), percentile(latenciesMs, 0.9),
        percentile(latenciesMs, 0.99), percentile(latenciesMs, 1.0), double(measuredPublishes) / windowS,
        double(rss) / 1024, double(rssFull) / 1024, rssFull > 0 ? double(rssFull) / 1024 / count : 0.0, topUpMiB,
        double(samples) / count, double(events) / count, double(tail) / count, double(replies) / count, fullSamples);
    std::fflush(stdout);
    if (count >= 5000 && intervalMs == 1000 && !fillCaps) {
        const double p99 = percentile(latenciesMs, 0.99);
        std::fprintf(stderr,
                     "targets (5,000 servers at 1 Hz: under 15 %% of one core, frame→publish p99 under 20 ms): "
                     "%.1f %%, %.1f ms: %s\n",
                     cpuShare * 100, p99, cpuShare < 0.15 && p99 < 20 ? "met" : "NOT met");
    }
    QObject::disconnect(unsubscribe);
    simProc.terminate();
    simProc.waitForFinished(20000);
    return allOnline ? 0 : 1;
}
