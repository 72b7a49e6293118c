/*
 * Measures the CPU share and resident memory of the running process from its clocks and /proc. CPU
 * needs two points in time, so readSelfUsage keeps the last CPU time, wall time and percentage in
 * function statics, which its callers share. The first call has no earlier point and divides by
 * the age of the process instead.
 */
#include "SelfUsage.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <time.h>
#include <unistd.h>

namespace ph::agent {

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QByteArray readSmall(const char *path)
{
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Seconds this process has been running: boot-relative start time from /proc/self/stat.
double secondsSinceStart()
{
    const QByteArray stat = readSmall("/proc/self/stat");
    // The command name may itself hold spaces and parentheses, so fields are counted from the last
    // one.
    const qsizetype paren = stat.lastIndexOf(')');
    if (paren < 0)
        return 0;
    const QList<QByteArray> f = stat.mid(paren + 2).split(' ');
    // After the command: state is field 3, starttime field 22 → index 19 here.
    if (f.size() < 20)
        return 0;
    const double startTicks = f.at(19).toDouble();
    const double uptime = readSmall("/proc/uptime").split(' ').value(0).toDouble();
    // At 100 ticks a second, a start at 470000 ticks and an uptime of 5000 s give 300 s; an
    // unreadable uptime gives 0.
    return std::max(0.0, uptime - startTicks / double(sysconf(_SC_CLK_TCK)));
}

} // namespace

SelfUsage readSelfUsage()
{
    static double lastCpu = 0;
    static double lastWall = -1;
    static double lastPct = 0;
    const double cpu = processCpuSeconds();
    const double wall = monotonicSeconds();
    if (lastWall < 0) {
        const double alive = secondsSinceStart();
        lastPct = alive > 0.01 ? cpu / alive * 100.0 : 0;
        lastCpu = cpu;
        lastWall = wall;
    } else if (wall - lastWall >= 0.5) {
        // Calls within 0.5 s of the last sample get the old percentage and leave the sample alone.
        // Here 0.5 s of CPU over 2 s gives 25; several busy threads can exceed 100.
        lastPct = std::max(0.0, (cpu - lastCpu) / (wall - lastWall) * 100.0);
        lastCpu = cpu;
        lastWall = wall;
    }
    SelfUsage u;
    u.cpuPct = lastPct;
    const QList<QByteArray> statm = readSmall("/proc/self/statm").split(' ');
    // The second field counts resident pages: 5000 pages of 4096 bytes are 20480000 bytes.
    if (statm.size() > 1)
        u.rssBytes = statm.at(1).toLongLong() * sysconf(_SC_PAGESIZE);
    return u;
}

} // namespace ph::agent
