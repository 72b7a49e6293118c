/*
 * Turns raw numbers, millisecond timestamps and uptime records into short display text. The
 * numeric formatters reject non-finite input, pick a unit by testing bounds from the largest down,
 * then round through one helper. The calendar formatters convert through a single zone-aware
 * helper, so day comparisons and printed clocks agree. Uptime percentages take a separate path
 * that cuts digits, and the bucket and outage lines are assembled from the smaller formatters.
 * Nothing here keeps state between calls.
 */
#include "fleet/Format.h"

#include "protocol/AlertMessages.h"

#include <QDateTime>

#include <cmath>

namespace ph::fleet {

namespace {

// Byte sizes step by 1024 although the labels read KB to TB; formatRate steps by 1000 instead, so
// the two must not share these constants.
constexpr double kKiB = 1024.0;
constexpr double kMiB = kKiB * 1024;
constexpr double kGiB = kMiB * 1024;
constexpr double kTiB = kGiB * 1024;

// `x` with exactly `decimals` decimals, halves rounded up, never "-0".
QString fixed(double x, int decimals)
{
    QString text = QString::number(x, 'f', decimals);
    // A small negative can round to zero and keep its sign: -0.4 with no decimals prints "-0", the
    // loop sees only zeros and dots, and the sign goes. -0.6 prints "-1" and keeps it.
    if (text.startsWith(u'-')) {
        bool allZero = true;
        for (qsizetype i = 1; i < text.size(); ++i)
            if (text[i] != u'0' && text[i] != u'.')
                allZero = false;
        if (allZero)
            text.remove(0, 1);
    }
    return text;
}

QString rounded(double x)
{
    return fixed(x, 0);
}

QDateTime local(int64_t t, const LocalTime &where)
{
    return QDateTime::fromMSecsSinceEpoch(t, where.zone);
}

bool sameLocalDay(int64_t a, int64_t b, const LocalTime &where)
{
    return local(a, where).date() == local(b, where).date();
}

// Writes `pct` cut (not rounded) to `decimals` decimals, from its shortest exact decimal form, so
// 99.29 stays 99.29 instead of becoming 99.28 through binary multiplication.
QString cutPercent(double pct, int decimals)
{
    // Working on text lets the later steps drop digits without any arithmetic that could shift the
    // last one.
    QString text = QString::number(pct, 'f', QLocale::FloatingPointShortest);
    qsizetype dot = text.indexOf(u'.');
    // A whole number has no dot, so one is added where the text ends: 99 becomes "99.", and the
    // padding below makes it "99.00" for two decimals.
    if (dot < 0) {
        dot = text.size();
        text += u'.';
    }
    // Keeps the digits before the dot, the dot and `decimals` more: 99.999 with two decimals has
    // its dot at 2, so five characters stay, "99.99".
    text = text.left(dot + 1 + decimals);
    while (text.size() < dot + 1 + decimals)
        text += u'0';
    return text;
}

} // namespace

QString formatBytes(double n)
{
    if (!std::isfinite(n))
        return kMissingValue;
    // Bounds are tested before rounding, so a value just under one stays in the smaller unit: one
    // byte less than 1024 * 1024 prints as "1024 KB".
    if (n >= kTiB)
        return fixed(n / kTiB, 1) + QStringLiteral(" TB");
    if (n >= kGiB)
        return fixed(n / kGiB, n < 10 * kGiB ? 1 : 0) + QStringLiteral(" GB");
    if (n >= kMiB)
        return rounded(n / kMiB) + QStringLiteral(" MB");
    return rounded(n / kKiB) + QStringLiteral(" KB");
}

QString formatRate(double n)
{
    if (!std::isfinite(n))
        return kMissingValue;
    // Rates use decimal units: 2,500,000 gives m = 2.5 and "2.5 MB/s". From 100 up the decimal is
    // dropped to keep the text short.
    const double m = n / 1'000'000;
    if (m >= 100)
        return fixed(m, 0) + QStringLiteral(" MB/s");
    if (m >= 1)
        return fixed(m, 1) + QStringLiteral(" MB/s");
    if (n >= 1000)
        return fixed(n / 1000, 0) + QStringLiteral(" KB/s");
    return rounded(n) + QStringLiteral(" B/s");
}

QString formatCount(double n)
{
    if (!std::isfinite(n))
        return kMissingValue;
    // 16,000 prints as "16k", while 1,200 falls to the next branch and keeps one decimal, "1.2k".
    if (n >= 10'000)
        return rounded(n / 1000) + u'k';
    if (n >= 1000)
        return fixed(n / 1000, 1) + u'k';
    return rounded(n);
}

QString formatDuration(double s)
{
    if (!std::isfinite(s))
        return kMissingValue;
    // Days start only at 48 hours, so 100,000 s still prints as "28 h" and the plural "days"
    // always fits.
    if (s >= 172'800)
        return rounded(s / 86'400) + QStringLiteral(" days");
    if (s >= 3600)
        return rounded(s / 3600) + QStringLiteral(" h");
    if (s >= 60)
        return rounded(s / 60) + QStringLiteral(" min");
    // Negative durations end up here, since they fail every bound above, and are raised to zero.
    return rounded(std::max(0.0, s)) + QStringLiteral(" s");
}

QString formatAgo(int64_t t, int64_t now)
{
    // Both times are in milliseconds. A `t` later than `now` gives a negative age, which reads as
    // "just now".
    const double s = double(now - t) / 1000;
    if (s < 30)
        return QStringLiteral("just now");
    return formatDuration(s) + QStringLiteral(" ago");
}

QString formatClock(int64_t t, const LocalTime &where)
{
    return local(t, where).time().toString(QStringLiteral("HH:mm"));
}

QString formatDay(int64_t t, const LocalTime &where)
{
    const QDate date = local(t, where).date();
    const QString month = where.locale.monthName(date.month(), QLocale::ShortFormat);
    const QString day = QString::number(date.day());
    // Qt has no month-and-day pattern; the order and the mark after the day come from the
    // locale's short date pattern ("M/d/yy" gives "Dec 14", "dd.MM.yy" gives "14. Dez.").
    const QString pattern = where.locale.dateFormat(QLocale::ShortFormat);
    const qsizetype d = pattern.indexOf(u'd');
    const qsizetype m = pattern.indexOf(u'M');
    // A pattern that lacks either letter, or puts the month first, gets month then day. Only a
    // day-first pattern goes on to look for a mark after the day.
    if (d < 0 || m < 0 || m < d)
        return month + u' ' + day;
    qsizetype afterDay = d;
    while (afterDay < pattern.size() && pattern[afterDay] == u'd')
        ++afterDay;
    const bool dotted = afterDay < pattern.size() && pattern[afterDay] == u'.';
    return day + (dotted ? QStringLiteral(". ") : QStringLiteral(" ")) + month;
}

QString formatWhen(int64_t t, int64_t now, const LocalTime &where)
{
    if (sameLocalDay(t, now, where))
        return formatClock(t, where);
    // For a past time the limit keeps the weekday unambiguous: less than six full days back, clock
    // shifts aside, cannot reach the previous day of today's name. Same-day times have already
    // returned above.
    if (now - t < kSixDaysMs) {
        const int weekday = local(t, where).date().dayOfWeek();
        return where.locale.dayName(weekday, QLocale::ShortFormat) + u' ' + formatClock(t, where);
    }
    return formatDay(t, where);
}

QString formatDayTime(int64_t t, int64_t now, const LocalTime &where)
{
    if (sameLocalDay(t, now, where))
        return formatClock(t, where);
    return formatDay(t, where) + QStringLiteral(", ") + formatClock(t, where);
}

QString localDateTimeText(int64_t t, const LocalTime &where)
{
    const QDateTime dt = local(t, where);
    // Years outside 0–9999 cannot be typed into the field anyway; keep four digits at least.
    return QStringLiteral("%1-%2-%3T%4")
        .arg(dt.date().year(), 4, 10, QLatin1Char('0'))
        .arg(dt.date().month(), 2, 10, QLatin1Char('0'))
        .arg(dt.date().day(), 2, 10, QLatin1Char('0'))
        .arg(formatClock(t, where));
}

std::optional<QString> checkFutureTime(double t, int64_t now)
{
    if (!std::isfinite(t))
        return QStringLiteral("Pick a date and time");
    // `now` itself is refused, while exactly 30 days ahead passes the next check because that one
    // is strict. NaN never gets this far.
    if (!(t > double(now)))
        return QStringLiteral("Pick a time in the future");
    if (t - double(now) > double(kThirtyDaysMs))
        return QStringLiteral("At most 30 days ahead");
    return std::nullopt;
}

QString formatUptimePercent(std::optional<double> pct)
{
    if (!pct || !std::isfinite(*pct))
        return kMissingValue;
    // Handled before cutting, which would give "100.00". As the rest is cut and not rounded,
    // 99.999 shows as "99.99%" and "100%" appears only when it is reached.
    if (*pct >= 100)
        return QStringLiteral("100%");
    // 99.29 keeps two decimals, "99.29%", while 98.96 is cut to one, "98.9%".
    return cutPercent(*pct, *pct >= 99 ? 2 : 1) + u'%';
}

UptimeTone uptimeTone(std::optional<double> pct)
{
    if (!pct || !std::isfinite(*pct))
        return UptimeTone::None;
    // The tone is judged on the uncut value, separately from the text.
    if (*pct >= 99.9)
        return UptimeTone::Good;
    if (*pct >= 99)
        return UptimeTone::Warn;
    return UptimeTone::Crit;
}

std::optional<double> uptimeBucketPercent(const protocol::UptimeBucket &bucket)
{
    // Converting before adding keeps the sum out of integer range limits. A zero total means no
    // data and would otherwise divide by zero; 900 up and 100 down give 90.
    const double total = double(bucket.upMs) + double(bucket.downMs);
    if (total <= 0)
        return std::nullopt;
    return double(bucket.upMs) * 100 / total;
}

QString uptimeBucketText(const protocol::UptimeBucket &bucket, int64_t stepMs, const LocalTime &where)
{
    QString text = formatDay(bucket.ts, where);
    // Buckets shorter than a day share a date, so the clock is needed to tell them apart.
    if (stepMs < kDayMs)
        text += u' ' + formatClock(bucket.ts, where);
    const auto pct = uptimeBucketPercent(bucket);
    if (!pct)
        return text + QStringLiteral(" \u00b7 no data");
    text += QStringLiteral(" \u00b7 ") + formatUptimePercent(pct);
    if (bucket.downMs > 0)
        text += QStringLiteral(" \u00b7 ") + formatDuration(double(bucket.downMs) / 1000)
            + QStringLiteral(" down");
    return text;
}

QString outageText(const protocol::Outage &outage, int64_t now, const LocalTime &where)
{
    QString text = formatWhen(outage.ts, now, where) + QStringLiteral(" \u00b7 ")
        + formatDuration(double(outage.durationMs) / 1000);
    // An absent `ongoing` counts as ended.
    if (outage.ongoing.value_or(false))
        text += QStringLiteral(", still down");
    return text;
}

QString uptimeRangeLabel(std::string_view range)
{
    if (range == "24h")
        return QStringLiteral("24 h");
    if (range == "7d")
        return QStringLiteral("7 d");
    if (range == "30d")
        return QStringLiteral("30 d");
    if (range == "90d")
        return QStringLiteral("90 d");
    // The view need not end in a null character, so its length is passed along.
    return QString::fromUtf8(range.data(), qsizetype(range.size()));
}

} // namespace ph::fleet
