#pragma once
// This process's own CPU and memory, read from /proc/self, for HostInfo.footprint.

#include <cstdint>

namespace ph::agent {

struct SelfUsage {
    double cpuPct = 0; // of one processor, since the previous reading
    int64_t rssBytes = 0;
};

// CPU is measured between calls; the first call reports the average since the process started.
SelfUsage readSelfUsage();

} // namespace ph::agent
