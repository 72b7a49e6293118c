// The formatting and time helpers: tables of inputs and the exact texts they give.

#include "fleet/Format.h"
#include "protocol/AlertMessages.h"

#include <QDateTime>
#include <QTest>

#include <cmath>
#include <limits>

using namespace ph::fleet;
using ph::protocol::Outage;
using ph::protocol::UptimeBucket;

// QTest::addColumn and QFETCH carry table cells by meta-type, so the two non-built-in types used
// as columns in uptimePercent_data are declared here, at global scope as the macro requires.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(ph::fleet::UptimeTone)

namespace {

// Zone and locale are fixed in each of these, so the expected texts don't change with the settings
// of the machine that runs the tests.
const LocalTime kUtcEnglish{QTimeZone::utc(), QLocale(QLocale::English, QLocale::UnitedStates)};
// The offset is given in seconds, 7200 here. A fixed offset has no daylight saving, so local time
// is UTC plus two hours on every date.
const LocalTime kPlusTwoEnglish{QTimeZone(2 * 3600), QLocale(QLocale::English, QLocale::UnitedStates)};
const LocalTime kUtcGerman{QTimeZone::utc(), QLocale(QLocale::German, QLocale::Germany)};

// Turns a UTC calendar time into milliseconds since the epoch, the unit the time helpers take.
// Months and days count from 1.
int64_t utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toMSecsSinceEpoch();
}

// Thursday 14 December 2023, 15:00 UTC.
const int64_t kNow = utc(2023, 12, 14, 15, 0);

} // namespace

// Qt Test runs each slot ending in _data first, then calls the slot of the same base name once per
// row, where QFETCH reads the cells by column name. Column names and types must therefore match
// between the two. The slots without a _data partner run once and hold their cases inline.
class TestFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sizes_data();
    void sizes();
    void durations_data();
    void durations();
    void ago_data();
    void ago();
    void when_data();
    void when();
    void dayAndDateTime();
    void futureTime_data();
    void futureTime();
    void uptimePercent_data();
    void uptimePercent();
    void uptimeTexts();
};

void TestFormat::sizes_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<double>("input");
    QTest::addColumn<QString>("text");

    const double GiB = 1024.0 * 1024 * 1024;
    // All three helpers share one table: the helper column tells sizes() which function to call,
    // and the input is a double for each of them.
    auto row = [](const char *name, const char *helper, double in, const char *out) {
        QTest::newRow(name) << QString::fromLatin1(helper) << in << QString::fromUtf8(out);
    };
    row("bytes 0", "bytes", 0, "0 KB");
    row("bytes 512", "bytes", 512, "1 KB");
    row("bytes 511", "bytes", 511, "0 KB");
    // The unit is chosen from the raw value before rounding: 1048575 is still below 1 MiB, and
    // 1048575 / 1024 = 1023.999 rounds to 1024 KB rather than moving up to 1 MB.
    row("bytes 1 MiB - 1", "bytes", 1048575, "1024 KB");
    row("bytes 1 MiB", "bytes", 1048576, "1 MB");
    row("bytes 1.5 MiB", "bytes", 1572864, "2 MB");
    row("bytes 1 GiB", "bytes", GiB, "1.0 GB");
    row("bytes 5 GiB", "bytes", 5 * GiB, "5.0 GB");
    // The number of decimals also follows the raw value. One byte under 10 GiB keeps its decimal
    // and gives 10.0, while exactly 10 GiB drops it.
    row("bytes just under 10 GiB", "bytes", 10 * GiB - 1, "10.0 GB");
    row("bytes 10 GiB", "bytes", 10 * GiB, "10 GB");
    row("bytes 12 GiB", "bytes", 12 * GiB, "12 GB");
    row("bytes 1 TiB", "bytes", 1024 * GiB, "1.0 TB");
    row("bytes 2.25 TiB", "bytes", 2.25 * 1024 * GiB, "2.3 TB");

    // Rates step by 1000, not 1024 as the byte sizes do. MB/s keeps one decimal until 100 MB/s, so
    // 99960000 gives 100.0 and 100000000 gives 100.
    row("rate 0", "rate", 0, "0 B/s");
    row("rate 999", "rate", 999, "999 B/s");
    row("rate 999.6", "rate", 999.6, "1000 B/s");
    row("rate 1000", "rate", 1000, "1 KB/s");
    row("rate 1500", "rate", 1500, "2 KB/s");
    row("rate 999999", "rate", 999999, "1000 KB/s");
    row("rate 1000000", "rate", 1000000, "1.0 MB/s");
    row("rate 2500000", "rate", 2500000, "2.5 MB/s");
    row("rate 99.96 MB", "rate", 99960000, "100.0 MB/s");
    row("rate 100 MB", "rate", 100000000, "100 MB/s");
    row("rate 150000000", "rate", 150000000, "150 MB/s");

    row("count 0", "count", 0, "0");
    row("count 999", "count", 999, "999");
    row("count 12.6", "count", 12.6, "13");
    row("count 1000", "count", 1000, "1.0k");
    row("count 1234", "count", 1234, "1.2k");
    row("count 9999", "count", 9999, "10.0k");
    row("count 10000", "count", 10000, "10k");
    row("count 15600", "count", 15600, "16k");
    // There is no unit above k, so millions stay in thousands.
    row("count 2.5 million", "count", 2500000, "2500k");
}

void TestFormat::sizes()
{
    QFETCH(QString, helper);
    QFETCH(double, input);
    QFETCH(QString, text);
    // Any helper name other than bytes and rate ends up in formatCount, so a further helper in the
    // table needs its own branch here.
    const QString got = helper == QLatin1String("bytes")  ? formatBytes(input)
                      : helper == QLatin1String("rate")   ? formatRate(input)
                                                          : formatCount(input);
    QCOMPARE(got, text);
}

void TestFormat::durations_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("59.4") << 59.4 << QStringLiteral("59 s");
    // The 60 second limit is tested on the unrounded value, so 59.6 stays in seconds and then
    // rounds to 60. 3599 s (59.98 min) and 172799 s (47.9997 h) act alike at the next limits.
    QTest::newRow("59.6 stays in seconds") << 59.6 << QStringLiteral("60 s");
    QTest::newRow("-5") << -5.0 << QStringLiteral("0 s");
    QTest::newRow("0") << 0.0 << QStringLiteral("0 s");
    QTest::newRow("60") << 60.0 << QStringLiteral("1 min");
    QTest::newRow("89") << 89.0 << QStringLiteral("1 min");
    // 90 / 60 = 1.5 rounds up to 2, while 89 / 60 = 1.48 rounds down to 1.
    QTest::newRow("90") << 90.0 << QStringLiteral("2 min");
    QTest::newRow("3599") << 3599.0 << QStringLiteral("60 min");
    QTest::newRow("3600") << 3600.0 << QStringLiteral("1 h");
    QTest::newRow("172799") << 172799.0 << QStringLiteral("48 h");
    // Hours run up to 48, not 24; days start at two.
    QTest::newRow("172800") << 172800.0 << QStringLiteral("2 days");
    QTest::newRow("10 days") << 864000.0 << QStringLiteral("10 days");
}

void TestFormat::durations()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(formatDuration(seconds), text);
}

void TestFormat::ago_data()
{
    // Distance back from kNow in milliseconds; a negative value puts the time after kNow.
    QTest::addColumn<int64_t>("backMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("29 s") << int64_t(29'000) << QStringLiteral("just now");
    // The 30 second limit is compared in full milliseconds; rounding to seconds first would turn
    // this row into 30 s ago.
    QTest::newRow("29.999 s") << int64_t(29'999) << QStringLiteral("just now");
    QTest::newRow("30 s") << int64_t(30'000) << QStringLiteral("30 s ago");
    QTest::newRow("90 s") << int64_t(90'000) << QStringLiteral("2 min ago");
    QTest::newRow("future") << int64_t(-60'000) << QStringLiteral("just now");
    QTest::newRow("3 days") << int64_t(3 * 86'400'000) << QStringLiteral("3 days ago");
}

void TestFormat::ago()
{
    QFETCH(int64_t, backMs);
    QFETCH(QString, text);
    QCOMPARE(formatAgo(kNow - backMs, kNow), text);
}

void TestFormat::when_data()
{
    QTest::addColumn<int64_t>("t");
    QTest::addColumn<int64_t>("now");
    QTest::addColumn<bool>("plusTwo"); // UTC+2 instead of UTC
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("dayTime");

    QTest::newRow("same day") << utc(2023, 12, 14, 9, 5) << kNow << false << QStringLiteral("09:05")
                              << QStringLiteral("09:05");
    QTest::newRow("yesterday 09:05") << utc(2023, 12, 13, 9, 5) << kNow << false
                                     << QStringLiteral("Wed 09:05") << QStringLiteral("Dec 13, 09:05");
    // One millisecond inside the limit still gets weekday and clock from formatWhen; the next row,
    // exactly on it, gets the date alone. formatDayTime has no such limit and gives date and clock
    // in both.
    QTest::newRow("just under six days") << kNow - kSixDaysMs + 1 << kNow << false
                                         << QStringLiteral("Fri 15:00") << QStringLiteral("Dec 8, 15:00");
    QTest::newRow("exactly six days") << kNow - kSixDaysMs << kNow << false << QStringLiteral("Dec 8")
                                      << QStringLiteral("Dec 8, 15:00");
    // Neither text shows the year, even when it differs from that of now.
    QTest::newRow("last year") << utc(2022, 1, 2, 23, 59) << kNow << false << QStringLiteral("Jan 2")
                               << QStringLiteral("Jan 2, 23:59");
    // 23:30 and 00:30 UTC are two days in UTC but one day two hours east.
    QTest::newRow("midnight in UTC") << utc(2023, 12, 14, 23, 30) << utc(2023, 12, 15, 0, 30) << false
                                     << QStringLiteral("Thu 23:30") << QStringLiteral("Dec 14, 23:30");
    // Here 23:30 becomes 01:30 and 00:30 becomes 02:30, both on Dec 15, so only the clock is
    // shown. The day comparison has to use local dates, not UTC dates or elapsed time.
    QTest::newRow("same day at UTC+2") << utc(2023, 12, 14, 23, 30) << utc(2023, 12, 15, 0, 30) << true
                                       << QStringLiteral("01:30") << QStringLiteral("01:30");
}

void TestFormat::when()
{
    QFETCH(int64_t, t);
    QFETCH(int64_t, now);
    QFETCH(bool, plusTwo);
    QFETCH(QString, when);
    QFETCH(QString, dayTime);
    const LocalTime &where = plusTwo ? kPlusTwoEnglish : kUtcEnglish;
    QCOMPARE(formatWhen(t, now, where), when);
    QCOMPARE(formatDayTime(t, now, where), dayTime);
}

void TestFormat::dayAndDateTime()
{
    const int64_t t = utc(2024, 3, 5, 7, 4);
    QCOMPARE(formatClock(t, kUtcEnglish), QStringLiteral("07:04"));
    QCOMPARE(formatClock(utc(2024, 3, 5, 23, 59), kUtcEnglish), QStringLiteral("23:59"));
    QCOMPARE(formatClock(t, kPlusTwoEnglish), QStringLiteral("09:04"));
    QCOMPARE(formatDay(t, kUtcEnglish), QStringLiteral("Mar 5"));
    // The locale decides the order and the month name: German puts the day first, with dots.
    QCOMPARE(formatDay(utc(2023, 12, 14, 1, 0), kUtcGerman), QStringLiteral("14. Dez."));
    QCOMPARE(localDateTimeText(t, kUtcEnglish), QStringLiteral("2024-03-05T07:04"));
    // Two hours east moves the day, month and year forward together. The text is local time and
    // carries no offset.
    QCOMPARE(localDateTimeText(utc(2024, 12, 31, 23, 0), kPlusTwoEnglish), QStringLiteral("2025-01-01T01:00"));
}

void TestFormat::futureTime_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("problem"); // empty: none
    const double now = double(kNow);
    // NaN compares false with everything, so range checks alone would not catch it.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("Pick a date and time");
    QTest::newRow("now") << now << QStringLiteral("Pick a time in the future");
    QTest::newRow("past") << now - 1 << QStringLiteral("Pick a time in the future");
    QTest::newRow("next ms") << now + 1 << QString();
    // The range leaves out now itself but includes the 30 day end. Millisecond times of this size
    // are exact in a double, so the rows one millisecond either side really differ.
    QTest::newRow("exactly 30 days") << now + double(kThirtyDaysMs) << QString();
    QTest::newRow("beyond 30 days") << now + double(kThirtyDaysMs) + 1 << QStringLiteral("At most 30 days ahead");
}

void TestFormat::futureTime()
{
    QFETCH(double, t);
    QFETCH(QString, problem);
    // An absent result means the time is accepted; value_or turns it into the empty text used in
    // the table.
    QCOMPARE(checkFutureTime(t, kNow).value_or(QString()), problem);
}

void TestFormat::uptimePercent_data()
{
    QTest::addColumn<std::optional<double>>("pct");
    QTest::addColumn<QString>("text");
    QTest::addColumn<UptimeTone>("tone");
    auto row = [](const char *name, std::optional<double> p, const char *text, UptimeTone tone) {
        QTest::newRow(name) << p << QString::fromUtf8(text) << tone;
    };
    row("absent", std::nullopt, "—", UptimeTone::None);
    row("100", 100.0, "100%", UptimeTone::Good);
    row("100.2", 100.2, "100%", UptimeTone::Good);
    // Percentages are cut, not rounded, so anything short of full uptime can't show as 100%.
    row("99.999 is cut", 99.999, "99.99%", UptimeTone::Good);
    row("99.9", 99.9, "99.90%", UptimeTone::Good);
    row("99.89", 99.89, "99.89%", UptimeTone::Warn);
    // 99.29 has no exact binary form, so a plain scale-and-cut could land just below 9929 and show
    // 99.28%.
    row("99.29 keeps its digits", 99.29, "99.29%", UptimeTone::Warn);
    row("99.5", 99.5, "99.50%", UptimeTone::Warn);
    row("99", 99.0, "99.00%", UptimeTone::Warn);
    // Below 99 only one decimal is kept, again cut: 98.76 gives 98.7. The tone turns to Crit at
    // the same limit; Good begins at 99.9.
    row("98.76", 98.76, "98.7%", UptimeTone::Crit);
    row("98.99", 98.99, "98.9%", UptimeTone::Crit);
    row("0", 0.0, "0.0%", UptimeTone::Crit);
}

void TestFormat::uptimePercent()
{
    QFETCH(std::optional<double>, pct);
    QFETCH(QString, text);
    QFETCH(UptimeTone, tone);
    QCOMPARE(formatUptimePercent(pct), text);
    QCOMPARE(uptimeTone(pct), tone);
}

void TestFormat::uptimeTexts()
{
    const int64_t start = utc(2023, 12, 14, 6, 0);
    const int64_t hour = 3'600'000;
    // A bucket with neither up nor down time has no percentage, which avoids dividing by zero and
    // keeps no data apart from 0%.
    QVERIFY(!uptimeBucketPercent(UptimeBucket{start, 0, 0}));
    // The fields after the start are time up and time down: 3 / (3 + 1) = 75%.
    QCOMPARE(*uptimeBucketPercent(UptimeBucket{start, 3, 1}), 75.0);

    QCOMPARE(uptimeBucketText(UptimeBucket{start, 0, 0}, hour, kUtcEnglish),
             QStringLiteral("Dec 14 06:00 · no data"));
    QCOMPARE(uptimeBucketText(UptimeBucket{start, hour, 0}, hour, kUtcEnglish),
             QStringLiteral("Dec 14 06:00 · 100%"));
    // 3420000 of 3600000 ms up is 95%, and 180000 ms down is 3 min.
    QCOMPARE(uptimeBucketText(UptimeBucket{start, 3'420'000, 180'000}, hour, kUtcEnglish),
             QStringLiteral("Dec 14 06:00 · 95.0% · 3 min down"));
    // A day-long bucket shows its date without a clock. 86300000 / 86400000 = 99.884% is cut to
    // 99.88, whereas the 100 s of downtime, 1.67 min, is rounded to 2 min.
    QCOMPARE(uptimeBucketText(UptimeBucket{start, 86'300'000, 100'000}, kDayMs, kUtcEnglish),
             QStringLiteral("Dec 14 · 99.88% · 2 min down"));

    // 5400000 ms is 1.5 h, rounded to 2 h. An absent last field reads as an outage that is over;
    // true adds the still down ending.
    QCOMPARE(outageText(Outage{utc(2023, 12, 14, 9, 5), 5'400'000, std::nullopt}, kNow, kUtcEnglish),
             QStringLiteral("09:05 · 2 h"));
    QCOMPARE(outageText(Outage{utc(2023, 12, 12, 9, 5), 600'000, true}, kNow, kUtcEnglish),
             QStringLiteral("Tue 09:05 · 10 min, still down"));

    QCOMPARE(uptimeRangeLabel("24h"), QStringLiteral("24 h"));
    QCOMPARE(uptimeRangeLabel("7d"), QStringLiteral("7 d"));
    QCOMPARE(uptimeRangeLabel("30d"), QStringLiteral("30 d"));
    QCOMPARE(uptimeRangeLabel("90d"), QStringLiteral("90 d"));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFormat)
#include "tst_format.moc"
