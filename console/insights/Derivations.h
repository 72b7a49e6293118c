#pragma once
// Facts derived from a server's live state that the insight rules, the status and health score
// and the server-view tabs all read, so that a tab and the finding about it never disagree.
//
// All functions are pure. Functions returning pointers point into the LiveServer (or record)
// they were given: keep that value alive while using them.

#include "fleet/LiveServer.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

namespace ph::insights {

// ---- samples ---------------------------------------------------------------------------------

inline constexpr std::size_t kSampleWindow = 150; // samples the "last five minutes" hold
inline constexpr std::size_t kSustainedMinimum = 75;

using SampleSpan = std::ranges::subrange<fleet::SampleWindow::const_iterator>;

// The last 150 entries of `recent`, oldest first.
SampleSpan sampleWindow(const fleet::LiveServer &live);

// True when the window holds at least 75 samples and every one of them meets `condition`.
template <class Pred> bool isSustained(const SampleSpan &window, Pred condition)
{
    if (window.size() < kSustainedMinimum)
        return false;
    for (const fleet::RecentSample &s : window)
        if (!condition(s))
            return false;
    return true;
}

// used / total memory × 100; 0 when the host or its total is unknown or 0.
double memoryPercent(const protocol::Sample &sample, const protocol::HostInfo *host);
// Of the latest sample; 0 without one.
double memoryPercent(const fleet::LiveServer &live);

// used / total × 100; 0 for a total of 0.
double diskPercent(const protocol::MountUsage &disk);
// The disk with the highest percentage; the earlier one on a tie; null with no disks.
const protocol::MountUsage *fullestDisk(const protocol::Sample &sample);
// diskPercent of the fullest disk, 0 with none.
double fullestDiskPercent(const protocol::Sample &sample);

// Days until the disk is full by a least-squares line through the 7-day history's `diskPct`,
// or nothing when there are fewer than six points above 0 or the trend is flat or falling.
std::optional<double> diskFullForecastDays(std::span<const protocol::HistoryPoint> points);
// The points of the 7-day history; empty when it has not arrived.
std::span<const protocol::HistoryPoint> weekHistory(const fleet::LiveServer &live);

// Within 10 °C of the sensor's limit, or at 85 °C and above when it has none (a limit of 0
// counts as none).
bool isHotSensor(const protocol::TempReading &t);
bool hasTemperatureLimit(const protocol::TempReading &t);

// ---- clock -----------------------------------------------------------------------------------

// The larger of |offset| and the maximum error, absent values counting as 0.
double clockUncertaintyMs(const protocol::ClockInfo &clock);
// "1.5 s", "12 s", "250 ms", "4.2 ms".
QString formatClockError(double ms);

// ---- storage ---------------------------------------------------------------------------------

enum class RaidState { Ok, Degraded, Inactive };
RaidState raidState(const protocol::RaidArray &array);
QString raidStateText(RaidState state); // "ok", "degraded", "inactive"
// "recovery 42.5% · about 12 min left"; empty when the array is not syncing.
QString raidSyncText(const protocol::RaidArray &array);

struct BtrfsCounters {
    int64_t errors = 0;  // the devices' error counters summed
    int64_t missing = 0; // devices reported missing
};
BtrfsCounters btrfsCounters(const protocol::BtrfsFilesystem &fs);

// ---- certificates and domains -----------------------------------------------------------------

enum class CheckStatus { Ok, Warn, Crit };
QString checkStatusText(CheckStatus status); // "ok", "warn", "crit"

// Whole days until notAfter, rounded down; nothing without notAfter.
std::optional<int64_t> certDaysLeft(const protocol::CertCheck &cert, int64_t now);
// Crit with an error, without an expiry, or 3 days or less; warn at 14 or less.
CheckStatus certStatus(const protocol::CertCheck &cert, int64_t now);
// Crit under 7 days to expiry, warn under 30; ok without an expiry date.
CheckStatus domainStatus(const protocol::DomainCheck &domain, int64_t now);
// The host alone on port 443, else "host:port".
QString certAddress(const protocol::CertCheck &cert);

// ---- services, check-ins, logs ----------------------------------------------------------------

// Units whose `active` is "failed", in list order.
std::vector<const protocol::ServiceInfo *> failedServices(const fleet::LiveServer &live);
// Check-ins that are late or failed, in list order.
std::vector<const protocol::CheckinInfo *> lateCheckins(const fleet::LiveServer &live);
// The 1-hour log statistics, or null before they arrive.
const protocol::LogStats *hourLogStats(const fleet::LiveServer &live);
// Errors summed over the sources of the 1-hour statistics; 0 without them.
int64_t logErrorsLastHour(const fleet::LiveServer &live);

// ---- containers ------------------------------------------------------------------------------

// Restarting, unhealthy, OOM-killed and restarted, or above 90 % of a real memory limit.
bool isTroubledContainer(const protocol::ContainerInfo &c);
std::vector<const protocol::ContainerInfo *> troubledContainers(const fleet::LiveServer &live);

// ---- applications ----------------------------------------------------------------------------

struct AppNoteRef {
    const protocol::AppInfo *app = nullptr;
    const protocol::AppNote *note = nullptr;
};
// Every note that is not `info`, in application then note order, crit notes first (stable).
std::vector<AppNoteRef> appNotes(const fleet::LiveServer &live);
// The text up to the first colon or full stop followed by a space, without a trailing full stop.
QString firstClause(const QString &text);
// errors24h summed over the application's log files.
int64_t appLogErrors(const protocol::AppInfo &app);
// "in the last {duration}" from the file's sinceTs, else "in 24 h".
QString sinceText(const protocol::AppLogFile &log, int64_t now);

// ---- listening sockets -----------------------------------------------------------------------

struct ListeningGroup {
    protocol::ListeningPort first;  // the group's first socket
    std::vector<std::string> binds; // every socket's bind address, in order
};
// Sockets grouped by port, exposure and process (none counting as ""), in order of first
// appearance.
std::vector<ListeningGroup> groupListening(std::span<const protocol::ListeningPort> listening);

struct ExposedServicePort {
    int64_t port;
    const char *product;
};
// The service ports that are reported when they are public.
extern const std::array<ExposedServicePort, 7> kExposedServicePorts;
std::optional<QString> exposedServiceProduct(int64_t port);

// ---- alerts ----------------------------------------------------------------------------------

// The server's alert pause end when it lies after `now`; nothing otherwise.
std::optional<int64_t> alertsPausedUntil(const fleet::LiveServer &live, int64_t now);

} // namespace ph::insights
