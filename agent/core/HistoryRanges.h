#pragma once
// The history ranges as both data sources answer them: how far back each range reaches, the step
// between its points, and a sample reduced to one history point. Also the measured history of a
// real host: every sample of the last hour, then one-minute means for 30 days, in memory.

#include "protocol/SessionMessages.h"

#include <cstdint>
#include <deque>
#include <string>

namespace ph::agent {

// "1h" … "30d", and "90d" for uptime; anything else is an hour.
int64_t rangeSpanMs(const std::string &range);
// One minute for "1h", 5 minutes for "6h", 15 for "24h", an hour for "7d", 4 hours beyond.
int64_t historyStepMs(const std::string &range);
// The sample's figures as one history point at `ts` (the fullest disk as diskPct).
protocol::HistoryPoint historyPointOf(const protocol::Sample &sample, int64_t ts);

class MeasuredHistory {
public:
    // `intervalMs` is the measuring interval: the hour's points are never closer than it.
    explicit MeasuredHistory(int64_t intervalMs) : m_interval(intervalMs) {}

    void add(const protocol::HistoryPoint &point);
    protocol::HistoryMessage history(const std::string &id, const std::string &range, int64_t now) const;
    int64_t bytes() const;

private:
    int64_t m_interval;
    std::deque<protocol::HistoryPoint> m_raw;
    std::deque<protocol::HistoryPoint> m_minutes;
    protocol::HistoryPoint m_minuteSum;
    int m_minuteCount = 0;
    int64_t m_minuteStart = -1;
};

} // namespace ph::agent
