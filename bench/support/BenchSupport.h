#pragma once
// What every benchmark measures with: wall and CPU time, percentiles, waiting on the event loop
// with a deadline, and the open-file limit a benchmark with thousands of links needs.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace ph::bench {

using Steady = std::chrono::steady_clock;

// Resident memory of this process in KiB, -1 when it cannot be read.
inline long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

inline double msSince(Steady::time_point t)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

// The nearest-rank percentile, p from 0 to 1; 0 for no values.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// User and system CPU seconds of this process so far.
inline double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

inline void raiseFileLimit()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// Runs the event loop for `ms`.
inline void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `limitMs` passes; false on timeout. The check runs
// every `pollMs`, so a slow poll adds next to nothing to the loop's own work.
template <class F> bool runUntil(F done, int limitMs, int pollMs = 200)
{
    if (done())
        return true;
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() >= limitMs)
            loop.quit();
    });
    poll.start(pollMs);
    loop.exec();
    return done();
}

// "12,13" or "12-13" as CPU numbers; empty for anything else.
inline std::vector<int> parseCpus(const QString &text)
{
    std::vector<int> cpus;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QStringList range = part.split(QLatin1Char('-'));
        bool ok1 = false, ok2 = range.size() == 1;
        const int from = range.value(0).toInt(&ok1);
        const int to = range.size() == 2 ? range.at(1).toInt(&ok2) : from;
        if (!ok1 || !ok2 || range.size() > 2 || from < 0 || to < from || to >= CPU_SETSIZE)
            return {};
        for (int c = from; c <= to; ++c)
            cpus.push_back(c);
    }
    return cpus;
}

// Starts `child` on `cpus` when there are any. Without them a child inherits this process's CPUs,
// so under a `taskset` a simulator would take its share of the two cores being measured: say so.
inline void pinChild(QProcess &child, const std::vector<int> &cpus, const char *who)
{
    if (!cpus.empty()) {
        child.setChildProcessModifier([cpus] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int c : cpus)
                CPU_SET(c, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0)
                _exit(127); // only async-signal-safe calls here; the start is then reported as failed
        });
        return;
    }
    cpu_set_t own;
    if (sched_getaffinity(0, sizeof own, &own) == 0 && CPU_COUNT(&own) < sysconf(_SC_NPROCESSORS_ONLN))
        std::fprintf(stderr, "%s: the simulator shares this process's CPUs (see --sim-cpus)\n", who);
}

} // namespace ph::bench
