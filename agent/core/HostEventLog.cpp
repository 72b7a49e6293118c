/*
 * Keeps a bounded, numbered list of events and turns successive samples into events when a limit
 * is crossed. The alert flags and disk levels remember what was last reported, so a lasting
 * condition is written once and not with every sample. Readers page through the list by id.
 */
#include "HostEventLog.h"

#include <algorithm>

namespace ph::agent {

using namespace protocol;

namespace {
constexpr int64_t kMinute = 60000;
constexpr size_t kMaxEvents = 500;
} // namespace

void HostEventLog::add(int64_t now, const char *kind, const char *severity, std::string title, std::string detail)
{
    HostEvent e;
    // Ids rise by one and are not reused, even after old events are dropped, so a reader can use
    // the last id it saw as its position.
    e.id = m_nextId++;
    e.ts = now;
    e.kind = kind;
    e.severity = severity;
    e.title = std::move(title);
    if (!detail.empty())
        e.detail = std::move(detail);
    m_events.push_back(std::move(e));
    if (m_events.size() > kMaxEvents)
        m_events.pop_front();
}

void HostEventLog::checkThresholds(const Sample &s, double memPct, const AlertThresholds &t, int64_t now)
{
    if (s.cpu.pct >= double(t.cpuPct)) {
        // Zero means the CPU is not high at present; the first high sample starts the clock.
        if (m_cpuHighSince == 0)
            m_cpuHighSince = now;
        // With a limit of 5 minutes and a start at 1000000, the event is written by the first
        // sample at 1300000 or later.
        if (!m_cpuAlert && now - m_cpuHighSince >= t.cpuMinutes * kMinute) {
            m_cpuAlert = true;
            add(now, "threshold", "warn", "CPU above " + std::to_string(t.cpuPct) + " %",
                "for " + std::to_string(t.cpuMinutes) + " minutes");
        }
    } else {
        // A single sample below the limit restarts the waiting time.
        m_cpuHighSince = 0;
        if (m_cpuAlert) {
            m_cpuAlert = false;
            add(now, "threshold", "info", "CPU back below " + std::to_string(t.cpuPct) + " %", {});
        }
    }
    // The two point gap stops repeated events around the limit: with 90, the alert starts at 90
    // and ends below 88.
    if (!m_memAlert && memPct >= double(t.memPct)) {
        m_memAlert = true;
        add(now, "threshold", "warn", "Memory above " + std::to_string(t.memPct) + " %", {});
    } else if (m_memAlert && memPct < double(t.memPct) - 2) {
        m_memAlert = false;
        add(now, "threshold", "info", "Memory back below " + std::to_string(t.memPct) + " %", {});
    }
    for (const auto &d : s.disks) {
        if (d.totalBytes <= 0)
            continue;
        const double pct = 100.0 * double(d.usedBytes) / double(d.totalBytes);
        const int level = pct >= double(t.diskCritPct) ? 2 : pct >= double(t.diskWarnPct) ? 1 : 0;
        // A mount seen for the first time starts at level 0, so a disk that is already full is
        // reported at once.
        int &was = m_diskLevel[d.mount];
        if (level != was) {
            // A fall from crit to warn writes no event, but the level is still stored, so a later
            // rise to crit is reported again.
            if (level > was)
                add(now, "disk", level == 2 ? "crit" : "warn", d.mount + " is " + std::to_string(int(pct)) + " % full",
                    d.device);
            else if (level == 0)
                add(now, "disk", "info", d.mount + " is back below " + std::to_string(t.diskWarnPct) + " %", d.device);
            was = level;
        }
    }
}

std::vector<HostEvent> HostEventLog::after(int64_t afterId, size_t max) const
{
    std::vector<HostEvent> out;
    // Walks back from the newest event and stops at the first id already known, which works
    // because ids ascend.
    for (auto it = m_events.rbegin(); it != m_events.rend() && out.size() < max && it->id > afterId; ++it)
        out.push_back(*it);
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace ph::agent
