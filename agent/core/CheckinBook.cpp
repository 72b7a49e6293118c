/*
 * Keeps the latest report of each named job and works out when it is next due and whether it is
 * late. record() checks a report and folds it into the job of that name, adding the job if it is
 * new. list() derives grace, due time and state from the stored times and the `now` it is given,
 * so lateness shows only when someone asks. The parsing functions turn typed words into the
 * interval and kind a report carries.
 */
#include "CheckinBook.h"

#include "protocol/WireTypes.h"

#include <QRegularExpression>

#include <algorithm>

namespace ph::agent {

namespace {
constexpr int64_t kMinute = 60'000;
// 34,560,000,000 ms, too large for 32 bits, hence the long long factor.
constexpr int64_t kMaxIntervalMs = 400 * 86'400'000ll;
} // namespace

bool isValidCheckinName(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    return name.size() >= 1 && name.size() <= 64 &&
           protocol::isCheckinName(std::string_view(utf8.constData(), size_t(utf8.size())));
}

Result<int64_t> parseInterval(const QString &text)
{
    // Six digits at most keep the sums far from overflow. "1234567s" matches only from its second
    // digit, so the position check below refuses it.
    static const QRegularExpression part(QStringLiteral("(\\d{1,6})([smhd])"));
    const QString t = text.trimmed().toLower();
    int64_t total = 0;
    qsizetype at = 0;
    auto it = part.globalMatch(t);
    while (it.hasNext()) {
        const auto m = it.next();
        // Parts must follow each other without a gap: "1h30m" gives 3,600,000 + 1,800,000 =
        // 5,400,000 ms, while "1h 30m" stops after "1h" and is refused because the end was not
        // reached.
        if (m.capturedStart() != at)
            break;
        at = m.capturedEnd();
        const int64_t n = m.captured(1).toLongLong();
        const QChar unit = m.captured(2).at(0);
        total += n * (unit == QLatin1Char('s')   ? 1000
                      : unit == QLatin1Char('m') ? kMinute
                      : unit == QLatin1Char('h') ? 60 * kMinute
                                                 : 1440 * kMinute);
    }
    if (t.isEmpty() || at != t.size())
        return fail(QStringLiteral("\"%1\" is not an interval: write it like 90s, 15m, 6h, 1d or 1h30m").arg(text));
    if (total < kMinute || total > kMaxIntervalMs)
        return fail(QStringLiteral("the interval %1 is outside 1 minute to 400 days").arg(text));
    return total;
}

std::optional<CheckinReport::Kind> checkinKindFromWord(const QString &word)
{
    if (word == QLatin1String("ping"))
        return CheckinReport::Kind::Ping;
    if (word == QLatin1String("start"))
        return CheckinReport::Kind::Start;
    if (word == QLatin1String("finish"))
        return CheckinReport::Kind::Finish;
    return std::nullopt;
}

const char *checkinKindWord(CheckinReport::Kind kind)
{
    switch (kind) {
    case CheckinReport::Kind::Ping: return "ping";
    case CheckinReport::Kind::Start: return "start";
    case CheckinReport::Kind::Finish: return "finish";
    }
    return "ping";
}

// A tenth of the interval, held between one minute and one hour: 5m gives 1 minute instead of 30
// s, 6h gives 36 minutes, and 1d gives 60 minutes instead of 144.
int64_t CheckinBook::graceFor(int64_t everyMs) { return std::clamp<int64_t>(everyMs / 10, kMinute, 60 * kMinute); }

Status CheckinBook::record(const CheckinReport &report, int64_t now)
{
    // The checks come before any change, so a report refused for its name, interval or clock
    // leaves the book as it was.
    if (!isValidCheckinName(QString::fromStdString(report.name)))
        return fail(QStringLiteral("a check-in name is 1 to 64 lower-case letters, digits, '.', '_' or '-', "
                                   "starting with a letter or digit"));
    if (report.everyMs < kMinute || report.everyMs > kMaxIntervalMs)
        return fail(QStringLiteral("the interval is outside 1 minute to 400 days"));
    if (now <= 0)
        return fail(QStringLiteral("the agent's clock is not set"));
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const Job &j) { return j.name == report.name; });
    if (it == m_jobs.end()) {
        // The cap stops new names only; known jobs can still report when the book is full.
        if (m_jobs.size() >= kMaxJobs)
            return fail(QStringLiteral("the agent keeps at most %1 check-ins").arg(kMaxJobs));
        Job j;
        j.name = report.name;
        j.registeredAt = now;
        m_jobs.push_back(std::move(j));
        // push_back may move the jobs in memory, so the iterator is taken again.
        it = m_jobs.end() - 1;
    }
    Job &j = *it;
    j.everyMs = report.everyMs; // the latest word on the interval wins
    switch (report.kind) {
    case CheckinReport::Kind::Start:
        // The finish time, exit code and duration of the previous run stay until this one ends.
        j.lastStart = now;
        j.lastResult = "running";
        break;
    case CheckinReport::Kind::Finish: {
        j.exitCode = report.exitCode;
        // A finish without an exit code counts as failed.
        j.lastResult = report.exitCode && *report.exitCode == 0 ? "ok" : "failed";
        j.durationMs =
            report.durationMs ? std::optional<int64_t>(std::max<int64_t>(0, *report.durationMs)) : std::nullopt;
        j.lastFinish = now;
        // Replaces a start that is missing or belongs to an earlier run, with a minute's
        // tolerance. For a 5 minute run, a start stored 20 minutes ago is older than 6 minutes, so
        // it becomes now minus 5 minutes. Without a duration a stored start is kept.
        if (!j.lastStart || (j.durationMs && *j.lastStart < now - *j.durationMs - kMinute))
            j.lastStart = std::max<int64_t>(1, now - j.durationMs.value_or(0));
        break;
    }
    case CheckinReport::Kind::Ping:
        // A ping has no start or duration, so those of an earlier run are cleared rather than
        // shown beside it.
        j.lastStart.reset();
        j.lastFinish = now;
        j.lastResult = "ok";
        j.exitCode.reset();
        j.durationMs.reset();
        break;
    }
    return Ok{};
}

std::vector<protocol::CheckinInfo> CheckinBook::list(int64_t now) const
{
    std::vector<protocol::CheckinInfo> out;
    out.reserve(m_jobs.size());
    for (const Job &j : m_jobs) {
        protocol::CheckinInfo c;
        c.name = j.name;
        c.everyMs = j.everyMs;
        c.graceMs = graceFor(j.everyMs);
        c.lastStart = j.lastStart;
        c.lastFinish = j.lastFinish;
        c.lastResult = j.lastResult;
        c.exitCode = j.exitCode;
        c.lastDurationMs = j.durationMs;
        // A job is due one interval after it last reported; a new one, one interval after it
        // was first heard of.
        const int64_t from =
            j.lastResult == "running" ? j.lastStart.value_or(j.registeredAt) : j.lastFinish.value_or(j.registeredAt);
        c.nextDue = from + j.everyMs;
        // The order matters: a running or failed job keeps that state however overdue it is.
        // Otherwise a 6h job that finished at 12:00 is due at 18:00 and late after 18:36.
        if (j.lastResult == "running")
            c.state = "running";
        else if (j.lastResult == "failed")
            c.state = "failed";
        else if (now > *c.nextDue + c.graceMs)
            c.state = "late";
        else if (!j.lastResult)
            c.state = "new";
        else
            c.state = "ok";
        out.push_back(std::move(c));
    }
    return out;
}

} // namespace ph::agent
