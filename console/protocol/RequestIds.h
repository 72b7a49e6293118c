#pragma once
// Request ids: a kind prefix, the time in ms in base 36 and four random base-36 characters;
// "{range}-{ms}" for history and log statistics; the fixed "7d-forecast" for the history asked
// for as soon as a link comes online. One generator per link keeps its ids unique.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace ph::protocol {

inline constexpr std::string_view kForecastHistoryId = "7d-forecast";

// Prefixes of the requests that carry one.
namespace idprefix {
inline constexpr char LogsQuery = 'q';
inline constexpr char AppLog = 'f';
inline constexpr char ContainerLogs = 'c';
inline constexpr char DiskUsage = 'd';
inline constexpr char DockerMode = 'm';
inline constexpr char ContainerAction = 'a';
inline constexpr char ServiceAction = 'v';
inline constexpr char FileLogSave = 's';
inline constexpr char FileLogRemove = 'r';
inline constexpr char FileLogTest = 't';
inline constexpr char UpdateCheck = 'u';
inline constexpr char UpdateStart = 'U';
inline constexpr char Thresholds = 'T';
inline constexpr char Pause = 'P';
inline constexpr char Peers = 'w';
inline constexpr char Uptime = 'y';
inline constexpr char Invite = 'i';
inline constexpr char Revoke = 'R';
} // namespace idprefix

std::string toBase36(uint64_t value);

class RequestIds {
public:
    using Clock = std::function<int64_t()>;      // ms since the epoch
    using Random = std::function<uint32_t()>;    // uniformly distributed bits

    RequestIds(Clock clock, Random random);
    // With the system clock and a system random source.
    RequestIds();

    std::string next(char prefix);
    std::string forRange(std::string_view range);

private:
    Clock m_clock;
    Random m_random;
    int64_t m_lastMs = -1;
    std::unordered_set<std::string> m_issuedThisMs;
};

} // namespace ph::protocol
