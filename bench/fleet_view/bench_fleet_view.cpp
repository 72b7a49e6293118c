// The fleet view with many servers, drawn for real: pulseharbor-fleet-sim serves the agents, the
// console connects to every one of them and this program measures frames.
//
//   bench_fleet_view [--count N] [--seconds S] [--interval-ms MS] [--sim PATH] [--sim-cpus LIST]
//                    [--shot FILE] [--toggle NAMES]
//
// Reports:
//   first frame  from making the console (saved list of N servers, QML, N links starting) to the
//                first frame on screen
//   data         from the first frame until every server has sent a sample
//   cards        from the first frame until every card has a delegate (those out of view are
//                made in batches after it)
//   scene        how many items the window holds then, and how many rows the fleet summary lists
//   idle         samples arrive (every MS per server) and nothing else happens: how long each
//                frame takes to make (synchronise, render, swap) and how far apart frames are
//   panning      the same while a wheel pans the stage on every frame, as a trackpad does
//                (both also give the CPU a frame costs to draw, the window thread's load, and the
//                mean time a frame spends synchronising, rendering and swapping, for all frames
//                and for the slowest 2 %)
//   targets      first frame under 500 ms and frame time p99 under 16 ms, idle and panning
// --toggle ServerCard,SparkItem measures what a part of the scene costs instead of the idle and
// panning phases: items whose type name contains one of the names are hidden and shown again in
// turns of 1.5 s within this one process, and the two states' median frame time and drawing CPU
// are compared. Separate runs of one binary differ by more than most parts cost.
// --sim-cpus 12,13 runs the simulator on CPUs of its own, out of the cores a `taskset` gives the
// console. Run it under Xvfb (bench/fleet_view/run.sh does) or any display; offscreen works too but
// draws with the software renderer.

#include "fleet/SavedServers.h"
#include "security/IdentityProvider.h"
#include "shell/GraphicsProbe.h"
#include "views/ConsoleApp.h"
#include "views/ConsoleRoot.h"
#include "views/FleetViewModel.h"
#include "views/SidePanels.h"

#include "BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace ph;

using namespace ph::bench;

namespace {

// Every item under `root` whose type name (a QML type's carries a suffix) contains one of `names`.
void collectNamed(QQuickItem *root, const QStringList &names, QList<QPointer<QQuickItem>> &out)
{
    const QString type = QString::fromLatin1(root->metaObject()->className());
    for (const QString &n : names)
        if (type.contains(n)) {
            out.append(root);
            break;
        }
    for (QQuickItem *child : root->childItems())
        collectNamed(child, names, out);
}

int itemCount(const QQuickItem *item)
{
    int n = 1;
    for (const QQuickItem *child : item->childItems())
        n += itemCount(child);
    return n;
}

// CPU time (ms) the process's threads have used so far, split into drawing (the render thread
// and the rasteriser's workers, which on llvmpipe do the pixels) and the window's own thread.
// Frame times on two shared cores swing with whatever else runs; the CPU a frame costs does not.
struct ThreadCpu {
    double drawing = 0;
    double window = 0;
};

ThreadCpu threadCpu()
{
    ThreadCpu out;
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    const QString self = QString::number(getpid());
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        const QByteArray line = stat.readAll();
        // Fields after the command's closing parenthesis: state is the first, utime the 12th.
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() < 13)
            continue;
        const double ms = (f.at(11).toDouble() + f.at(12).toDouble()) * tick;
        if (name.startsWith("llvmpipe") || name == "QSGRenderThread")
            out.drawing += ms;
        else if (tid == self)
            out.window += ms;
    }
    return out;
}

// Frame times as the render thread sees them: synchronising starts a frame, the swap ends it.
class FrameClock {
public:
    explicit FrameClock(QQuickWindow *w)
    {
        QObject::connect(w, &QQuickWindow::beforeSynchronizing, w, [this] {
            std::lock_guard lock(m_mutex);
            m_start = Steady::now();
        }, Qt::DirectConnection);
        // When the frame's synchronising and rendering end.
        const auto stamp = [this, w](auto signal, Steady::time_point FrameClock::*at) {
            QObject::connect(
                w, signal, w,
                [this, at] {
                    std::lock_guard lock(m_mutex);
                    this->*at = Steady::now();
                },
                Qt::DirectConnection);
        };
        stamp(&QQuickWindow::afterSynchronizing, &FrameClock::m_synced);
        stamp(&QQuickWindow::afterRendering, &FrameClock::m_rendered);
        QObject::connect(w, &QQuickWindow::frameSwapped, w, [this] {
            const auto now = Steady::now();
            std::lock_guard lock(m_mutex);
            ++m_frames;
            if (!m_recording)
                return;
            m_work.push_back(std::chrono::duration<double, std::milli>(now - m_start).count());
            m_phases.push_back({ms(m_synced - m_start), ms(m_rendered - m_synced), ms(now - m_rendered)});
            if (m_last != Steady::time_point{})
                m_gaps.push_back(std::chrono::duration<double, std::milli>(now - m_last).count());
            m_last = now;
        }, Qt::DirectConnection);
    }
    void record(bool on)
    {
        const ThreadCpu cpu = threadCpu();
        std::lock_guard lock(m_mutex);
        m_recording = on;
        m_last = {};
        if (on) {
            m_work.clear();
            m_gaps.clear();
            m_phases.clear();
            m_cpuFrom = cpu;
        } else {
            m_cpu = {cpu.drawing - m_cpuFrom.drawing, cpu.window - m_cpuFrom.window};
        }
    }
    uint64_t frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    double median() const
    {
        std::lock_guard lock(m_mutex);
        return percentile(m_work, 0.5);
    }
    double drawingPerFrame() const
    {
        std::lock_guard lock(m_mutex);
        return m_work.empty() ? 0 : m_cpu.drawing / double(m_work.size());
    }
    double p99() const
    {
        std::lock_guard lock(m_mutex);
        return percentile(m_work, 0.99);
    }
    void report(const char *what, double seconds) const
    {
        std::lock_guard lock(m_mutex);
        std::printf("%-8s %5zu frames in %.0f s   frame time median %6.2f ms  p99 %6.2f ms   "
                    "between frames median %6.2f ms  p99 %6.2f ms\n",
                    what, m_work.size(), seconds, percentile(m_work, 0.5), percentile(m_work, 0.99),
                    percentile(m_gaps, 0.5), percentile(m_gaps, 0.99));
        if (!m_work.empty())
            std::printf("         CPU per frame: drawing %5.1f ms (render thread and rasteriser), window thread "
                        "%4.1f %% of a core\n",
                        m_cpu.drawing / double(m_work.size()), m_cpu.window / (seconds * 10.0));
        // Where the slowest frames lose their time: synchronising waits for the window thread and
        // runs the items' node updates, rendering builds the batches and records the draw calls,
        // and the swap runs them (with OpenGL the calls go out at the frame's end), waits for
        // the rasteriser and hands the image to the display.
        if (m_work.size() >= 100) {
            const double slow = percentile(m_work, 0.98);
            Phases all, tail;
            size_t tailCount = 0;
            for (size_t i = 0; i < m_work.size(); ++i) {
                all += m_phases[i];
                if (m_work[i] >= slow) {
                    tail += m_phases[i];
                    ++tailCount;
                }
            }
            const double n = double(m_work.size()), t = double(tailCount);
            std::printf("         phases (sync / render / swap), mean ms: all frames %.2f / %.2f / %.2f, "
                        "slowest 2 %% %.2f / %.2f / %.2f\n",
                        all.sync / n, all.render / n, all.swap / n, tail.sync / t, tail.render / t, tail.swap / t);
        }
    }

private:
    struct Phases {
        double sync = 0, render = 0, swap = 0;
        Phases &operator+=(const Phases &o)
        {
            sync += o.sync;
            render += o.render;
            swap += o.swap;
            return *this;
        }
    };
    static double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

    mutable std::mutex m_mutex;
    Steady::time_point m_start, m_synced, m_rendered, m_last;
    std::vector<double> m_work, m_gaps;
    std::vector<Phases> m_phases;
    uint64_t m_frames = 0;
    bool m_recording = false;
    ThreadCpu m_cpuFrom, m_cpu;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    raiseFileLimit();
    int count = 1000;
    int seconds = 10;
    int intervalMs = 1000;
    std::vector<int> simCpus;
    QStringList toggle;
    QString shot; // a PNG of the window once every server has data, to see what was measured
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
        else if (a == QLatin1String("--sim") && i + 1 < args.size())
            sim = args.at(++i);
        else if (a == QLatin1String("--shot") && i + 1 < args.size())
            shot = args.at(++i);
        else if (a == QLatin1String("--toggle") && i + 1 < args.size())
            toggle = args.at(++i).split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (a == QLatin1String("--sim-cpus") && i + 1 < args.size()) {
            simCpus = parseCpus(args.at(++i));
            if (simCpus.empty()) {
                std::fputs("bench_fleet_view: --sim-cpus takes CPU numbers such as 12,13 or 12-13\n", stderr);
                return 2;
            }
        }
        else {
            std::fputs("usage: bench_fleet_view [--count N] [--seconds S] [--interval-ms MS] [--sim PATH] "
                       "[--sim-cpus LIST] [--shot FILE] [--toggle NAMES]\n",
                       stderr);
            return 2;
        }
    }
    if (count < 1 || seconds < 1 || intervalMs < 100) {
        std::fputs("bench_fleet_view: bad arguments\n", stderr);
        return 2;
    }

    QTemporaryDir profile;
    auto identity = security::IdentityProvider(profile.path()).obtain();
    if (!identity.ok()) {
        std::fprintf(stderr, "bench_fleet_view: %s\n", qPrintable(identity.error()));
        return 1;
    }
    const QString codes = profile.filePath(QStringLiteral("codes.jsonl"));
    QProcess simProc;
    simProc.setStandardErrorFile(QProcess::nullDevice());
    pinChild(simProc, simCpus, "bench_fleet_view");
    simProc.start(sim, {QStringLiteral("--count"), QString::number(count), QStringLiteral("--interval-ms"),
                        QString::number(intervalMs), QStringLiteral("--trust-device"),
                        QString::fromStdString(identity.value()->publicKey()), QStringLiteral("--codes-out"), codes});
    if (!simProc.waitForStarted(10000) ||
        !runUntil([&] { return simProc.canReadLine() || simProc.state() == QProcess::NotRunning; }, 600000, 20) ||
        !simProc.readLine().startsWith("ready")) {
        std::fprintf(stderr, "bench_fleet_view: %s did not start\n", qPrintable(sim));
        return 1;
    }
    {
        QList<fleet::SavedServer> servers;
        QFile f(codes);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QString key = o.value(QLatin1String("agentKey")).toString();
            servers.push_back({fleet::serverIdForKey(key), o.value(QLatin1String("name")).toString(),
                               o.value(QLatin1String("address")).toString(), key,
                               o.value(QLatin1String("group")).toString(), 1700000000000});
        }
        fleet::DeviceStore store(profile.path());
        if (!fleet::SavedServers(store).write(servers).ok())
            return 1;
    }

    // 1. Start to first frame.
    const auto t0 = Steady::now();
    views::ConsoleOptions options;
    options.profileDir = profile.path();
    views::ConsoleApp console(options);
    QQmlApplicationEngine engine;
    if (!console.load(engine)) {
        std::fputs("bench_fleet_view: the console did not load\n", stderr);
        return 1;
    }
    QQuickWindow *window = console.window();
    // Drawn as the console draws: shaders where the renderer runs them. The effects stay off
    // unless PULSEHARBOR_EFFECTS says otherwise; on a CPU rasteriser a fleet this size turns them
    // off within seconds anyway, and figures taken across that step would mean nothing.
    if (!qEnvironmentVariableIsSet("PULSEHARBOR_EFFECTS"))
        qputenv("PULSEHARBOR_EFFECTS", "off");
    shell::probeGraphics(window, console.theme());
    FrameClock clock(window);
    // Top left of the screen: run.sh makes the screen larger, so the pointer resting in its middle
    // hovers nothing.
    window->setGeometry(0, 0, 1360, 860);
    window->setVisible(true);
    if (!runUntil([&] { return clock.frames() > 0; }, 60000, 20)) {
        std::fputs("bench_fleet_view: no frame\n", stderr);
        return 1;
    }
    const double firstFrameMs = msSince(t0);
    std::printf("%d servers, samples every %d ms, %s renderer, %d cards\n", count, intervalMs,
                window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software ? "software"
                                                                                             : "GPU-style",
                console.cardCount());
    std::printf("first frame  %.0f ms after the console was made\n", firstFrameMs);

    // The cards out of view are made in batches after the first frame.
    const views::NearFirstCards *made = console.root()->fleet()->madeCards();
    double allCardsMs = made->isComplete() ? 0 : -1;
    QObject::connect(made, &views::NearFirstCards::completeChanged, [&] { allCardsMs = msSince(t0) - firstFrameMs; });
    bool hasData = false;
    QObject::connect(&console, &views::ConsoleApp::fleetHasData, [&] { hasData = true; });
    const auto t1 = Steady::now();
    if (!runUntil([&] { return hasData; }, 120000, 20))
        std::printf("data         not every server sent a sample within 120 s\n");
    else
        std::printf("data         every server had sent a sample %.0f ms after the first frame\n", msSince(t1));
    // Let a publish or two land, then count what the scene holds.
    runUntil([] { return false; }, 3000, 20);
    if (allCardsMs < 0)
        std::printf("cards        not every card was made\n");
    else
        std::printf("cards        every card made %.0f ms after the first frame\n", allCardsMs);
    std::printf("scene        %d items; the fleet summary lists %d rows\n", itemCount(window->contentItem()),
                console.root()->panels()->sections()->rowCount());

    if (!toggle.isEmpty()) {
        // Items made later (cards panned to, tooltips) are not counted; none are while nothing moves.
        QList<QPointer<QQuickItem>> items;
        collectNamed(window->contentItem(), toggle, items);
        std::vector<double> opacity;
        for (const auto &item : items)
            opacity.push_back(item->opacity());
        std::vector<double> median[2], drawing[2];
        for (int turn = 0; turn < 12; ++turn) {
            const bool hidden = turn % 2 == 1;
            for (qsizetype i = 0; i < items.size(); ++i)
                if (items[i])
                    items[i]->setOpacity(hidden ? 0 : opacity[size_t(i)]);
            runUntil([] { return false; }, 300, 20);
            clock.record(true);
            runUntil([] { return false; }, 1500, 20);
            clock.record(false);
            median[hidden].push_back(clock.median());
            drawing[hidden].push_back(clock.drawingPerFrame());
        }
        std::printf("toggle       %lld items (%s), 6 turns each, medians of the turns:\n", qlonglong(items.size()),
                    qPrintable(toggle.join(QLatin1Char(','))));
        for (int hidden = 0; hidden < 2; ++hidden)
            std::printf("  %-7s frame time %6.2f ms  drawing CPU %5.2f ms per frame\n", hidden ? "hidden" : "shown",
                        percentile(median[hidden], 0.5), percentile(drawing[hidden], 0.5));
        simProc.terminate();
        simProc.waitForFinished(5000);
        return 0;
    }

    // 2. Samples arriving, nothing else.
    clock.record(true);
    runUntil([] { return false; }, seconds * 1000, 20);
    clock.record(false);
    clock.report("idle", seconds);
    const double idleP99 = clock.p99();
    if (!shot.isEmpty())
        window->grabWindow().save(shot);

    // 3. Panning: one wheel step per frame, back and forth, over the middle of the stage.
    const QPointF centre(window->width() / 2.0, window->height() / 2.0);
    int step = 0;
    const auto pan = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const double dy = (step++ / 120) % 2 == 0 ? -6 : 6;
        QWheelEvent ev(centre, window->mapToGlobal(centre), QPoint(0, int(dy)), QPoint(0, int(dy * 2)), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &ev);
    }, Qt::QueuedConnection);
    window->requestUpdate();
    clock.record(true);
    runUntil([] { return false; }, seconds * 1000, 20);
    clock.record(false);
    QObject::disconnect(pan);
    clock.report("panning", seconds);
    std::printf("(%d wheel steps)\n", step);
    const double panP99 = clock.p99();
    std::printf("targets (first frame under 500 ms; frame time p99 under 16 ms idle and panning): "
                "%.0f ms, %.1f ms, %.1f ms: %s\n",
                firstFrameMs, idleP99, panP99, firstFrameMs < 500 && idleP99 < 16 && panP99 < 16 ? "met" : "NOT met");

    simProc.terminate();
    simProc.waitForFinished(5000);
    return 0;
}
