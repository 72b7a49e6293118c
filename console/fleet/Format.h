#pragma once
// How every view writes sizes, rates, counts, durations, times and uptime. Pure functions: the
// ones that depend on the calendar take the time zone and locale as a LocalTime, which defaults
// to the device's own. Thresholds are inclusive: a value equal to a bound takes that bound's form.

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <string_view>

namespace ph::protocol {
struct UptimeBucket;
struct Outage;
} // namespace ph::protocol

namespace ph::fleet {

// The shown form of a missing value.
inline const QString kMissingValue = QStringLiteral("\u2014");

// Where and how local times are written.
struct LocalTime {
    QTimeZone zone = QTimeZone::systemTimeZone();
    QLocale locale = QLocale::system();

    static LocalTime device() { return {}; }
};

// ---- sizes and counts ------------------------------------------------------------------------

QString formatBytes(double bytes);        // "512 KB", "5.0 GB", "12 GB", "1.0 TB"; 0 → "0 KB"
QString formatRate(double bytesPerSecond); // "999 B/s", "2 KB/s", "2.5 MB/s", "150 MB/s"
QString formatCount(double count);        // "999", "1.2k", "16k"

// ---- durations and times ---------------------------------------------------------------------

QString formatDuration(double seconds);     // "59 s", "60 min", "48 h", "2 days"; never below "0 s"
QString formatAgo(int64_t t, int64_t now);  // "just now" under 30 s, else "{duration} ago"
QString formatClock(int64_t t, const LocalTime &local = LocalTime::device()); // "HH:MM", 24-hour
QString formatDay(int64_t t, const LocalTime &local = LocalTime::device());   // "Dec 14" in English
// The clock on the same local day as `now`; the short weekday and the clock when less than six
// days before; the day otherwise.
QString formatWhen(int64_t t, int64_t now, const LocalTime &local = LocalTime::device());
// The clock on the same local day as `now`; otherwise "{day}, {clock}".
QString formatDayTime(int64_t t, int64_t now, const LocalTime &local = LocalTime::device());
// "YYYY-MM-DDTHH:MM" in local time: the value form of a date-and-time input.
QString localDateTimeText(int64_t t, const LocalTime &local = LocalTime::device());
// What is wrong with `t` as a time to schedule something at, or nothing. `t` is a double so that a
// field that does not hold a time (NaN) can be checked too.
std::optional<QString> checkFutureTime(double t, int64_t now);

inline constexpr int64_t kSixDaysMs = 518'400'000;
inline constexpr int64_t kThirtyDaysMs = 2'592'000'000;
inline constexpr int64_t kDayMs = 86'400'000;

// ---- uptime ----------------------------------------------------------------------------------

enum class UptimeTone { None, Good, Warn, Crit };

// "—" absent; "100%" from 100; else cut (not rounded) to two decimals from 99, one below.
QString formatUptimePercent(std::optional<double> pct);
UptimeTone uptimeTone(std::optional<double> pct); // good from 99.9, warn from 99, crit below
// upMs × 100 / (upMs + downMs); nothing when the bucket holds no data.
std::optional<double> uptimeBucketPercent(const protocol::UptimeBucket &bucket);
// "{day} {clock}" (or "{day}" for steps of a day or more), then " · no data",
// " · {pct} · {down} down" or " · {pct}".
QString uptimeBucketText(const protocol::UptimeBucket &bucket, int64_t stepMs,
                         const LocalTime &local = LocalTime::device());
// "{when} · {duration}", with ", still down" while it lasts.
QString outageText(const protocol::Outage &outage, int64_t now,
                   const LocalTime &local = LocalTime::device());
// "24 h", "7 d", "30 d", "90 d"; any other text comes back as it is.
QString uptimeRangeLabel(std::string_view range);

} // namespace ph::fleet
