#pragma once
// Check-ins that scheduled jobs report to the agent through `pulseharbor-agent checkin`: each job
// says how often it should run, and reports a start, a finish with its exit code, or a plain
// "it ran". The book turns those reports into the `checkins` list, deciding from the clock
// whether a job is new, on time, late, failed or running.

#include "protocol/Result.h"
#include "protocol/WorkloadMessages.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ph::agent {

struct CheckinReport {
    enum class Kind { Ping, Start, Finish };
    std::string name;
    int64_t everyMs = 0;
    Kind kind = Kind::Ping;
    std::optional<int64_t> exitCode;   // Finish: absent when the job ended without one (a signal)
    std::optional<int64_t> durationMs; // Finish
};

// 1-64 characters: a lower-case letter or digit, then lower-case letters, digits, '.', '_', '-'.
bool isValidCheckinName(const QString &name);
// "90s", "15m", "6h", "1d" and sums of them ("1h30m"); from 1 minute to 400 days.
Result<int64_t> parseInterval(const QString &text);
// "ping", "start", "finish".
std::optional<CheckinReport::Kind> checkinKindFromWord(const QString &word);
const char *checkinKindWord(CheckinReport::Kind kind);

class CheckinBook {
public:
    static constexpr size_t kMaxJobs = 200;

    // Records a report at `now`. Fails for a bad name or interval, or a full book.
    Status record(const CheckinReport &report, int64_t now);
    // Every job as the agent reports it at `now`, in the order first seen.
    std::vector<protocol::CheckinInfo> list(int64_t now) const;
    bool empty() const { return m_jobs.empty(); }

    // How late a job may be before it counts as late: a tenth of its interval, 1 minute to 1 hour.
    static int64_t graceFor(int64_t everyMs);

private:
    struct Job {
        std::string name;
        int64_t everyMs = 0;
        int64_t registeredAt = 0;
        std::optional<int64_t> lastStart;
        std::optional<int64_t> lastFinish;
        std::optional<std::string> lastResult; // "ok", "failed", "running"
        std::optional<int64_t> exitCode;
        std::optional<int64_t> durationMs;
    };
    std::vector<Job> m_jobs;
};

} // namespace ph::agent
