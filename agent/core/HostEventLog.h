#pragma once
// A real host's events: the last 500, numbered from 1, and the threshold crossings that write
// them: CPU at or above its limit for its minutes, memory at or above its limit (and back below
// two points under it), a disk entering warn or crit and leaving them.

#include "protocol/Requests.h"
#include "protocol/SessionMessages.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace ph::agent {

class HostEventLog {
public:
    void add(int64_t now, const char *kind, const char *severity, std::string title, std::string detail = {});
    // `memPct` is the share of memory in use, as this host counts it.
    void checkThresholds(const protocol::Sample &sample, double memPct, const protocol::AlertThresholds &limits,
                         int64_t now);
    // Up to `max` of the newest events with an id above `afterId`, oldest first.
    std::vector<protocol::HostEvent> after(int64_t afterId, size_t max) const;

private:
    std::deque<protocol::HostEvent> m_events;
    int64_t m_nextId = 1;
    int64_t m_cpuHighSince = 0;
    bool m_cpuAlert = false, m_memAlert = false;
    std::map<std::string, int> m_diskLevel; // mount → 0 ok, 1 warn, 2 crit
};

} // namespace ph::agent
