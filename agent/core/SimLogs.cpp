/*
 * Invents the logs of a simulated host on demand. Line number k stands at time k * m_lineSpacing,
 * and chooseLine derives its template from the scenario, the seed and k alone. Search, statistics
 * and live tail all go through that choice, so they agree on each line without any being stored.
 * Application and container logs are separate: they hash the path or name with a time slot and do
 * not use the line numbers. The methods are const, and the scenario is their only shared state.
 */
#include "SimModel.h"

#include "HistoryRanges.h"
#include "SimShared.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace ph::agent {

using namespace protocol;
using namespace sim;

// ---- logs ---------------------------------------------------------------------------------------------

namespace {

// The choice made for one line, before its text is filled in. tmpl points into the shared template
// tables and is not owned.
struct ChosenLine {
    const LineTemplate *tmpl = nullptr;
    // The number under which logStats groups lines: common templates count from 0, error templates
    // from 50, the SSH failure is 100 and failed units count from 200. The template tables must
    // stay short enough for these ranges not to overlap.
    int pattern = 0;
    std::string unit;
    bool attacker = false;
};

ChosenLine chooseLine(const Scenario &s, uint64_t seed, int64_t k, int64_t spacing)
{
    ChosenLine c;
    const double u = hashUnit(seed, uint64_t(k), 21);
    const double linesPerHour = double(kHour) / double(spacing);
    // With a line every 2000 ms there are 1800 lines an hour, so 900 failed logins an hour give a
    // share of 0.5. The cap of 0.7 leaves room for other lines during heavy attacks.
    const double sshShare = std::min(0.7, double(s.sshFailedPerHour) / linesPerHour);
    // The zero share also protects the modulo below: with no failed services the unit branch
    // cannot be reached, so nothing is divided by an empty list's size.
    const double unitShare = s.failedServices.empty() ? 0 : 0.04;
    if (u < sshShare) {
        c.tmpl = &kSshFailLine;
        c.pattern = 100;
        c.attacker = true;
    } else if (u < sshShare + unitShare) {
        c.tmpl = &kUnitFailLine;
        const size_t i = hashMix(seed, uint64_t(k), 22) % s.failedServices.size();
        c.unit = s.failedServices[i];
        c.pattern = 200 + int(i);
    } else if (u < sshShare + unitShare + s.logErrorShare) {
        // The shares are stacked along u. With an SSH share of 0.5 and a unit share of 0.04, a u
        // of 0.52 is a unit failure, and errors start at 0.54.
        const size_t i = hashMix(seed, uint64_t(k), 23) % kErrorLines.size();
        c.tmpl = &kErrorLines[i];
        c.pattern = 50 + int(i);
    } else {
        const size_t i = hashMix(seed, uint64_t(k), 24) % kCommonLines.size();
        c.tmpl = &kCommonLines[i];
        c.pattern = int(i);
    }
    return c;
}

std::string templateOf(const ChosenLine &c)
{
    // The shape with placeholders kept, units filled in (they are not variable within a pattern).
    std::string t = c.tmpl->text;
    const std::string key = "<unit>";
    // Each search starts again from the beginning, so the loop ends only if the unit name does not
    // itself contain the placeholder.
    for (size_t p; (p = t.find(key)) != std::string::npos;)
        t.replace(p, key.size(), c.unit);
    return t;
}

bool containsFold(const std::string &hay, const std::string &needle)
{
    // An empty search text matches every line, as if no text filter were set.
    if (needle.empty())
        return true;
    return QString::fromStdString(hay).contains(QString::fromStdString(needle), Qt::CaseInsensitive);
}

} // namespace

LogLine SimModel::logLine(const SimHost &host, int64_t k) const
{
    const ChosenLine c = chooseLine(m_s, host.seed, k, m_lineSpacing);
    // This hash feeds the placeholders, so line k has the same text each time it is asked for.
    const uint64_t h = hashMix(host.seed, uint64_t(k), 25);
    LogLine l;
    l.ts = k * m_lineSpacing;
    l.level = c.tmpl->level;
    l.source = c.tmpl->source;
    l.message = fill(c.tmpl->text, h, c.unit, c.attacker);
    // A unit picked from the failed services wins over the template's own. A bare placeholder is
    // not a name, so the field then stays unset.
    const std::string unit = c.unit.empty() ? c.tmpl->unit : c.unit;
    if (!unit.empty() && unit != "<unit>")
        l.unit = unit;
    // The number depends on the host and the pattern, not on k, so repeats of a message seem to
    // come from one process. It lies between 300 and 60299.
    l.pid = int64_t(300 + hashMix(host.seed, uint64_t(c.pattern)) % 60000);
    if (std::string_view(c.tmpl->source) == "nginx")
        l.parsedFields = TextMap{{"status", c.tmpl->level == std::string_view("err") ? "504" : "200"},
                                 {"upstream", "127.0.0.1:9000"}};
    return l;
}

LogsMessage SimModel::logsQuery(const SimHost &host, const LogsQueryRequest &q, int64_t now) const
{
    LogsMessage m;
    m.id = q.id;
    const int64_t from = now - rangeSpanMs(q.range);
    // A list that is absent lets everything through, but one that is present and empty matches
    // nothing.
    auto inList = [](const std::optional<std::vector<std::string>> &list, const std::string &v) {
        return !list || std::find(list->begin(), list->end(), v) != list->end();
    };
    // This bounds the work when a filter matches little over a long range. At one line every 2000
    // ms it reaches back about 33 hours.
    constexpr int64_t kScanLimit = 60000;
    int64_t scanned = 0;
    for (int64_t k = now / m_lineSpacing; k * m_lineSpacing > from; --k) {
        if (++scanned > kScanLimit) {
            m.truncated = true;
            break;
        }
        LogLine l = logLine(host, k);
        // When units are asked for, lines without a unit are dropped.
        if (!inList(q.sources, l.source) || !inList(q.levels, l.level) ||
            (q.units && (!l.unit || !inList(q.units, *l.unit))) || (q.q && !containsFold(l.message, *q.q)))
            continue;
        // The limit is tested only once another line has matched, so a result that exactly fills
        // it is not marked truncated by this test.
        if (int64_t(m.lines.size()) >= q.limit) {
            m.truncated = true;
            break;
        }
        m.lines.push_back(std::move(l));
    }
    // Newest first, as the live tail reads: the logs tab shows a result after the tail as it came,
    // so the two read on in one order.
    return m;
}

LogsStatsMessage SimModel::logStats(const SimHost &host, const std::string &id, const std::string &range,
                                    int64_t now) const
{
    LogsStatsMessage m;
    m.id = id;
    LogStats &st = m.stats;
    st.range = range;
    const int64_t span = rangeSpanMs(range);
    constexpr int kBuckets = 60;
    st.stepMs = span / kBuckets;
    // The end is the next step boundary after now, so buckets keep their edges between calls and
    // the last one is still filling. For one hour at 12:34:20 the step is 60000 ms, the end
    // 12:35:00 and the start 11:35:00.
    const int64_t end = now - now % st.stepMs + st.stepMs;
    const int64_t start = end - span;
    for (int b = 0; b < kBuckets; ++b)
        st.buckets.push_back(LogBucket{start + b * st.stepMs, 0, 0, 0, 0});
    // Long ranges are counted from every n-th line and scaled, so any range costs about the same.
    const int64_t lines = span / m_lineSpacing;
    // For example, 1296000 lines give a stride of 32 and 40500 samples. Each sample then counts as
    // 32 lines, so the totals are estimates; below 80000 lines the stride is 1 and they are exact.
    const int64_t stride = std::max<int64_t>(1, lines / 40000);
    struct PatternAcc {
        ChosenLine c;
        LogLine example;
        int64_t count = 0;
        std::vector<int64_t> buckets;
    };
    std::map<int, PatternAcc> patterns;
    // Per source, the first number counts all lines and the second only the errors.
    std::map<std::string, std::pair<int64_t, int64_t>> sources;
    for (int64_t k = start / m_lineSpacing + 1; k * m_lineSpacing <= now; k += stride) {
        const ChosenLine c = chooseLine(m_s, host.seed, k, m_lineSpacing);
        const int b = int((k * m_lineSpacing - start) / st.stepMs);
        // Rounding in stepMs can leave a remainder at the end of the range; this keeps such a line
        // from indexing past the last bucket.
        if (b < 0 || b >= kBuckets)
            continue;
        LogBucket &bk = st.buckets[size_t(b)];
        // The conditional picks the counter to raise. A level other than err, warn or info is
        // counted as debug.
        const std::string_view level = c.tmpl->level;
        (level == "err" ? bk.err : level == "warn" ? bk.warn : level == "info" ? bk.info : bk.debug) += stride;
        auto &src = sources[c.tmpl->source];
        src.first += stride;
        if (level == "err")
            src.second += stride;
        PatternAcc &p = patterns[c.pattern];
        // A count of 0 marks a pattern seen for the first time. Its buckets must be sized here,
        // before they are indexed below.
        if (p.count == 0) {
            p.c = c;
            p.buckets.assign(kBuckets, 0);
        }
        p.count += stride;
        p.buckets[size_t(b)] += stride;
        // Overwritten with each sample; as k rises, the latest sampled line remains and supplies
        // both the example and lastTs.
        p.example = logLine(host, k);
    }
    for (const auto &[name, counts] : sources)
        st.sources.push_back(LogSourceCount{name, counts.first, counts.second});
    std::sort(st.sources.begin(), st.sources.end(), [](const auto &a, const auto &b) { return a.count > b.count; });
    for (auto &[pid, p] : patterns) {
        LogPattern lp;
        lp.id = "p" + std::to_string(pid);
        lp.source = p.c.tmpl->source;
        lp.level = p.c.tmpl->level;
        lp.templateText = templateOf(p.c);
        lp.example = p.example.message;
        lp.count = p.count;
        lp.lastTs = p.example.ts;
        lp.buckets = std::move(p.buckets);
        st.patterns.push_back(std::move(lp));
    }
    std::sort(st.patterns.begin(), st.patterns.end(), [](const auto &a, const auto &b) { return a.count > b.count; });
    return m;
}

LogsTailMessage SimModel::tail(const SimHost &host, int64_t fromMs, int64_t toMs) const
{
    LogsTailMessage m;
    int64_t first = fromMs / m_lineSpacing + 1;
    const int64_t last = toMs / m_lineSpacing;
    // After a long pause only the latest 500 lines are sent; older ones are skipped.
    first = std::max(first, last - 499);
    for (int64_t k = first; k <= last; ++k)
        m.lines.push_back(logLine(host, k));
    return m;
}

std::vector<TextLine> SimModel::appLog(const SimHost &host, const std::string &path, int64_t now, int count) const
{
    std::vector<TextLine> out;
    // Mixing in the path gives each file its own content on the same host. std::hash promises
    // equal results only within one run of the program.
    const uint64_t ph = hashMix(host.seed, std::hash<std::string>{}(path));
    const bool access = path.find("access") != std::string::npos;
    for (int i = count - 1; i >= 0; --i) {
        const uint64_t h = hashMix(ph, uint64_t(now / 20000 - i));
        TextLine l;
        // The offset is less than one slot, so times still rise from line to line, oldest first.
        l.ts = now - int64_t(i) * 20000 - int64_t(h % 20000);
        const bool err = hashUnit(h, 3) < 0.08;
        if (access) {
            l.text = ipIn("198.51.100.", h) + " - - \"GET /products/" + std::to_string(h % 900) + " HTTP/2.0\" " +
                     (err ? "502" : "200") + " " + std::to_string(h % 40000) + " \"-\" \"Mozilla/5.0\"";
        } else {
            l.text =
                err ? "[error] 1234#1234: *" + std::to_string(h % 99999) +
                          " upstream timed out (110: Connection timed out) while reading response header from upstream"
                    : "[notice] 1234#1234: signal process started";
        }
        if (err)
            l.err = true;
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<TextLine> SimModel::containerLog(const SimHost &host, const std::string &name, int64_t now, int count) const
{
    std::vector<TextLine> out;
    const uint64_t ph = hashMix(host.seed, std::hash<std::string>{}(name));
    for (int i = count - 1; i >= 0; --i) {
        // The hash uses the absolute 5-second slot, so an entry keeps its text as it moves up the
        // list in later calls.
        const uint64_t h = hashMix(ph, uint64_t(now / 5000 - i));
        TextLine l;
        // Any troubled container raises the error share from 0.04 to 0.3 for whichever container
        // is asked about.
        const bool err = hashUnit(h, 3) < (m_s.troubledContainers > 0 ? 0.3 : 0.04);
        if (i % 7 != 3) // some lines carry no time of their own
            l.ts = now - int64_t(i) * 5000;
        l.text = err ? "Error: connect ECONNREFUSED 10.0.0.30:6379"
                     : "request completed status=200 ms=" + std::to_string(h % 300);
        if (err)
            l.err = true;
        out.push_back(std::move(l));
    }
    return out;
}

} // namespace ph::agent
