/*
 * Turns the newest server state and the user's filter into what the logs tab shows. update stores
 * the inputs, while the handlers for search, levels, source, mode and following change a few
 * fields; both lead to recompute, which sends the requests that are due and rebuilds sources,
 * counts, histogram, lines and patterns before it emits changed. Typed text waits in m_search
 * until a debounce copies it to m_query. A query's answer counts only when its id is m_queryId.
 * The log source editor is a child of this object and gets the new state at the end of recompute.
 */
#include "views/server/LogsViewModel.h"

#include "fleet/Fleet.h"
#include "fleet/Format.h"
#include "views/ConsoleRoot.h"
#include "views/Theme.h"
#include "views/server/LogText.h"
#include "views/server/ServerViewModel.h"
#include "views/server/TimeSeries.h"

#include <QRegularExpression>

namespace ph::views {

namespace {

struct LevelInfo {
    const char *key, *label;
};
// histogramFor keeps its sums and colours by position in this table and writes out the four parts
// of a column by hand, so a fifth level needs changes there as well as in levelFlag and
// levelCount.
constexpr LevelInfo kLevels[] = {{"err", "Errors"}, {"warn", "Warnings"}, {"info", "Info"}, {"debug", "Debug"}};

struct Saved {
    const char *label, *query;
    bool errorsOnly;
};
// applySaved takes a position in this table, the same order savedSearches lists. An empty query
// clears the search, and errorsOnly false turns all four levels on.
constexpr Saved kSaved[] = {{"Errors only", "", true},
                            {"Timeouts", "timed out", false},
                            {"Failed SSH logins", "Failed password", false},
                            {"Out of memory", "out of memory", false}};

bool &levelFlag(LogLineFilter &f, std::string_view level)
{
    return level == "err" ? f.err : level == "warn" ? f.warn : level == "info" ? f.info : f.debug;
}

int64_t levelCount(const protocol::LogBucket &b, std::string_view level)
{
    return level == "err" ? b.err : level == "warn" ? b.warn : level == "info" ? b.info : b.debug;
}

} // namespace

// A preset that attach returns is applied at once, and later ones come through the signal. At this
// point m_in is still empty, so applyPreset just stores its values and the first update asks with
// them.
LogsViewModel::LogsViewModel(ServerViewModel *frame) : TabViewModel(frame), m_lines(new LogLineModel(this))
{
    m_lines->setLocalTime(frame->localTime());
    if (ConsoleRoot *root = frame->root()) {
        if (const auto preset = root->logsPreset()->attach())
            applyPreset(*preset);
        m_presetConnection =
            connect(root->logsPreset(), &LogsPresetSlot::presetPosted, this, [this](const QVariantMap &p) {
                applyPreset({p.value(QStringLiteral("q")).toString(), p.value(QStringLiteral("errorsOnly")).toBool(),
                             p.value(QStringLiteral("source")).toString()});
            });
    }
}

// The tail is stopped on m_followServer, the server it was started for, which needn't be the one
// of the newest inputs. The preset connection is cut before the slot is told that the view is
// gone.
LogsViewModel::~LogsViewModel()
{
    if (ConsoleRoot *root = frame()->root()) {
        disconnect(m_presetConnection);
        root->logsPreset()->detachView();
    }
    // Closing the tab stops the live tail.
    if (m_followSent && frame()->fleet())
        frame()->fleet()->follow(m_followServer, false);
}

QStringList LogsViewModel::savedSearches()
{
    QStringList out;
    for (const Saved &s : kSaved)
        out << QLatin1String(s.label);
    return out;
}

QVariantMap LogsViewModel::texts()
{
    return {{QStringLiteral("sources"), QStringLiteral("Sources")},
            {QStringLiteral("logFiles"), QStringLiteral("Log files")},
            {QStringLiteral("addLog"), QStringLiteral("Add log")},
            {QStringLiteral("addLogTip"), QStringLiteral("Add a log file, directory or glob")},
            {QStringLiteral("addHint"), QStringLiteral("Reading log files needs a newer agent. Update it with ")},
            {QStringLiteral("addHintCode"), QStringLiteral("sudo pulseharbor-agent update")},
            {QStringLiteral("saved"), QStringLiteral("Saved searches")},
            {QStringLiteral("show"), QStringLiteral("Show")},
            {QStringLiteral("copyLine"), QStringLiteral("Copy line")},
            {QStringLiteral("noPatterns"), QStringLiteral("No patterns match.")}};
}

// ---- pure parts ---------------------------------------------------------------------------------

QString LogsViewModel::patternSearchText(const QString &templateText)
{
    // Makes a search text from one run of the template without placeholders. "Failed password for
    // <user> from <ip>" gives "Failed password for". "<ip> GET <path> done" has nothing before its
    // first placeholder, so the placeholders become spaces, which leaves GET and done three spaces
    // apart after trimming, and the cut at that gap gives "GET".
    const qsizetype lt = templateText.indexOf(QLatin1Char('<'));
    const QString before = (lt < 0 ? templateText : templateText.left(lt)).trimmed().left(60);
    if (before.size() >= 4)
        return before;
    static const QRegularExpression placeholder(QStringLiteral("<[A-Za-z0-9_]*>"));
    static const QRegularExpression gap(QStringLiteral("\\s{2,}"));
    QString t = templateText;
    t.replace(placeholder, QStringLiteral(" "));
    t = t.trimmed();
    const QRegularExpressionMatch m = gap.match(t);
    if (m.hasMatch())
        t = t.left(m.capturedStart());
    return t.left(60);
}

LogsViewModel::Histogram LogsViewModel::histogramFor(const protocol::LogStats &stats, const QString &range, int64_t now,
                                                     const LogLineFilter &shown)
{
    // Spreads the buckets over kColumns columns that end at now. With columns 60,000 ms wide, a
    // bucket 150,000 ms after the start gives 2.5 and lands in column 2. Hidden levels add
    // nothing, so they affect neither the heights nor the line count in the tip.
    const int64_t span = historyRangeInfo(range).spanMs;
    const int64_t start = now - span;
    const double width = double(span) / kColumns;
    std::vector<std::array<int64_t, 4>> sums(kColumns, {0, 0, 0, 0});
    for (const protocol::LogBucket &b : stats.buckets) {
        // Needed besides the check on col: the cast cuts toward zero, so a bucket half a column
        // too old would give -0.5, become 0 and be counted in the first column.
        if (b.ts < start)
            continue;
        const auto col = int64_t(double(b.ts - start) / width);
        if (col < 0 || col >= kColumns)
            continue;
        for (int k = 0; k < 4; ++k)
            if (levelFlag(const_cast<LogLineFilter &>(shown), kLevels[k].key))
                sums[std::size_t(col)][std::size_t(k)] += levelCount(b, kLevels[k].key);
    }
    // Starts at 1 so that a range without lines doesn't divide by zero. Heights are shares of the
    // tallest column's total: with 20 lines there, a column of 4 errors and 6 info lines gets 0.2
    // and 0.3.
    int64_t tallest = 1;
    for (const auto &s : sums)
        tallest = std::max(tallest, s[0] + s[1] + s[2] + s[3]);
    auto data = std::make_shared<BarsData>();
    for (const auto &s : sums) {
        data->columns.push_back({double(s[0]) / double(tallest), double(s[1]) / double(tallest),
                                 double(s[2]) / double(tallest), double(s[3]) / double(tallest)});
        data->tips.push_back(QStringLiteral("%1 lines").arg(fleet::formatCount(double(s[0] + s[1] + s[2] + s[3]))));
    }
    for (const LevelInfo &l : kLevels)
        data->colors.push_back(Theme::logLevelColor(l.key));
    data->gap = 2;
    Histogram h;
    h.bars = std::move(data);
    for (int c = 1; c <= kColumns; ++c)
        h.columnEnds.push_back(start + int64_t(double(c) * width));
    return h;
}

// ---- state changes ------------------------------------------------------------------------------

void LogsViewModel::applyPreset(const LogsPreset &preset)
{
    m_source = preset.source.left(200);
    setQueryNow(preset.q.left(200));
    if (preset.errorsOnly)
        m_filter.err = true, m_filter.warn = false, m_filter.info = false, m_filter.debug = false;
    recompute();
}

void LogsViewModel::setQueryNow(const QString &text)
{
    // Sets the query without the typing delay. The timer is cancelled because one left over from
    // typing would run recompute a second time. m_search keeps the text as written and m_query the
    // trimmed one; the caller has to recompute.
    m_debounce.cancel();
    if (m_search != text) {
        m_search = text;
        Q_EMIT searchChanged();
    }
    m_query = text.trimmed();
}

// Shows the text at once but applies it only when typing pauses. A trailing space changes m_search
// and not m_query, so on its own it leaves the key in recompute equal and sends no new query.
void LogsViewModel::setSearch(const QString &text)
{
    const QString capped = text.left(200);
    if (capped == m_search)
        return;
    m_search = capped;
    Q_EMIT searchChanged();
    m_debounce.restart(frame()->timers(), [this] {
        m_query = m_search.trimmed();
        recompute();
    });
}

void LogsViewModel::toggleLevel(const QString &level)
{
    // Checked here because levelFlag would take an unknown name for debug and flip that.
    const std::string key = level.toStdString();
    if (key != "err" && key != "warn" && key != "info" && key != "debug")
        return;
    bool &flag = levelFlag(m_filter, key);
    const int selected = int(m_filter.err) + int(m_filter.warn) + int(m_filter.info) + int(m_filter.debug);
    if (flag && selected == 1)
        return; // the last level stays
    flag = !flag;
    recompute();
}

void LogsViewModel::setModeIndex(int index)
{
    m_patternsMode = index == 1;
    recompute();
}

void LogsViewModel::toggleFollow()
{
    if (!m_online)
        return;
    m_following = !m_following;
    recompute();
}

void LogsViewModel::selectSource(const QString &name)
{
    // recompute compares this with the sources' raw names, so it must be the key of a row, not the
    // cleaned name the row shows. Empty means all sources.
    m_source = name.left(200);
    recompute();
}

void LogsViewModel::applySaved(int index)
{
    if (index < 0 || index >= int(std::size(kSaved)))
        return;
    const Saved &s = kSaved[index];
    setQueryNow(QLatin1String(s.query));
    if (s.errorsOnly)
        m_filter.err = true, m_filter.warn = false, m_filter.info = false, m_filter.debug = false;
    else
        m_filter.err = m_filter.warn = m_filter.info = m_filter.debug = true;
    m_patternsMode = false;
    recompute();
}

void LogsViewModel::applyPattern(int index)
{
    if (index < 0 || index >= m_patterns.size())
        return;
    // The text comes from the row recompute built, so it has to be read before recompute clears
    // m_patterns.
    setQueryNow(m_patterns.at(index).toMap().value(QStringLiteral("search")).toString());
    m_patternsMode = false;
    recompute();
}

// At most one row is open: a second call with the same key closes it, and another key moves it.
// The model is told directly, without a recompute, as no request or count depends on it.
void LogsViewModel::toggleExpanded(const QString &key)
{
    const std::string k = key.toStdString();
    m_expanded = m_expanded == k ? std::string() : k;
    m_lines->setExpandedKey(m_expanded);
}

QString LogsViewModel::messageOf(const QString &key) const
{
    const int i = m_lines->indexOfKey(key.toStdString());
    if (i < 0)
        return {};
    return cleanLogText(m_lines->lines()[std::size_t(i)].line->message, kLogFullChars);
}

void LogsViewModel::addLog()
{
    if (!m_in || !m_canEdit)
        return;
    if (!hasCapability(m_in->live, "filelogs")) {
        toggleAddHint();
        return;
    }
    closeEditor();
    m_editor = new LogSourceEditor(frame(), std::nullopt, this);
    connect(m_editor, &LogSourceEditor::finished, this, &LogsViewModel::closeEditor);
    m_editor->update(m_in->live);
    Q_EMIT editorChanged();
}

void LogsViewModel::editSource(const QString &id)
{
    if (!m_in || !m_canEdit || !m_in->live.fileLogs)
        return;
    for (const protocol::FileLogSource &f : m_in->live.fileLogs->sources)
        if (QString::fromStdString(f.id) == id) {
            closeEditor();
            m_editor = new LogSourceEditor(frame(), f, this);
            connect(m_editor, &LogSourceEditor::finished, this, &LogsViewModel::closeEditor);
            m_editor->update(m_in->live);
            Q_EMIT editorChanged();
            return;
        }
}

void LogsViewModel::closeEditor()
{
    if (!m_editor)
        return;
    // Deleted later, because finished leads here from inside the editor's own update, which must
    // return to an object that still exists.
    m_editor->deleteLater();
    m_editor = nullptr;
    Q_EMIT editorChanged();
}

void LogsViewModel::toggleAddHint()
{
    m_addHint = !m_addHint;
    recompute();
}

// ---- requests -----------------------------------------------------------------------------------

void LogsViewModel::update(const ServerInputs &in)
{
    m_in = in;
    recompute();
}

// Sends the change and records what was sent, so recompute can compare it with what is wanted.
// Without a fleet nothing is recorded, and the next recompute tries again.
void LogsViewModel::setFollowing(bool on)
{
    fleet::Fleet *fleet = frame()->fleet();
    if (!fleet || !m_in)
        return;
    const QString id = m_in->live.server->id;
    // Every change goes through off first: it empties the tail, so lines of an older filter or
    // session never mix in.
    if (m_followSent)
        fleet->follow(m_followServer, false);
    m_followSent = on;
    m_followServer = id;
    if (on)
        fleet->follow(id, true);
}

std::shared_ptr<const protocol::LogStats> LogsViewModel::statsForRange() const
{
    if (!m_in || !m_in->live.logStats)
        return nullptr;
    const auto it = m_in->live.logStats->find(m_in->range.toStdString());
    return it == m_in->live.logStats->end() ? nullptr : it->second.stats;
}

// Rebuilds the whole tab in an order that matters: the requests need m_online, the cards and the
// left column need m_stats, and the lines need the query id that the requests set. Before the
// first update there is nothing to build from, so it returns and what the handlers changed waits
// in their fields.
void LogsViewModel::recompute()
{
    if (!m_in)
        return;
    const fleet::LiveServer &live = m_in->live;
    const QString server = live.server ? live.server->name : QString();
    const bool hasLogs = hasCapability(live, "logs"), hasFiles = hasCapability(live, "filelogs");
    m_online = live.state == fleet::ConnectionState::Online;
    const bool canAsk = m_online && (hasLogs || hasFiles);
    fleet::Fleet *fleet = frame()->fleet();

    m_message.clear();
    if (!live.host)
        m_message = QStringLiteral("Waiting for the agent\u2026");
    else if (!hasLogs && !hasFiles)
        m_message = QStringLiteral("Logs need the systemd journal or a newer agent. %1 runs %2, so there's nothing to "
                                   "read yet.")
                        .arg(server, QString::fromStdString(live.host->os));
    m_placeholder = QStringLiteral("Search %1 logs  ( / )").arg(server);

    // Requests: statistics (kept fresh by the fleet), the query when what it depends on moved,
    // and the tail.
    LogLineFilter filter = m_filter;
    // m_filter is used for the level choice; source and query live in their own members and are
    // joined to this copy, which then serves the query, the histogram and the lines alike.
    filter.source = m_source;
    filter.query = m_query;
    if (canAsk && fleet) {
        fleet->logStats(live.server->id, m_in->range.toStdString());
        QStringList levelKeys;
        for (const LevelInfo &l : kLevels)
            if (filter.levelShown(l.key))
                levelKeys << QLatin1String(l.key);
        const QString key =
            QStringList{live.server->id, m_in->range, m_source, levelKeys.join(QLatin1Char(',')), m_query}.join(
                QChar(0x1f));
        // The key names what the answer depends on, with a control character between the parts so
        // that neighbouring ones don't run together. recompute runs on each update, and without
        // this check it would send the same query every time.
        if (key != m_queryKey) {
            m_queryKey = key;
            protocol::LogFilter f;
            if (!m_source.isEmpty())
                f.sources = {m_source.toStdString()};
            for (const QString &l : levelKeys)
                f.levels.push_back(l.toStdString());
            f.q = m_query.toStdString();
            m_queryId = fleet->queryLogs(live.server->id, m_in->range.toStdString(), f).id;
        }
    } else if (!m_online) {
        m_queryKey.clear(); // back online asks again
    }
    // The tail is changed when what is wanted differs from what was sent, or when it runs on
    // another server than the one shown. Going offline makes wantFollow false while m_following
    // keeps its value, so the tail starts again once the link is back.
    const bool wantFollow = canAsk && m_following;
    if (wantFollow != m_followSent || (wantFollow && m_followServer != live.server->id))
        setFollowing(wantFollow);
    else if (!m_online)
        m_followSent = false; // the link closed; the agent forgot the tail with it

    m_followText = !m_online     ? QStringLiteral("No new lines")
                   : m_following ? QStringLiteral("Following")
                                 : QStringLiteral("Paused");

    // Level buttons with their counts over the statistics' buckets.
    // Held, so that the address in the keys below cannot be reused by newer statistics.
    m_stats = statsForRange();
    const protocol::LogStats *stats = m_stats.get();
    m_levels.clear();
    for (const LevelInfo &l : kLevels) {
        // Counted whether or not the level is selected, so a button that is off still tells how
        // many such lines the range holds.
        int64_t n = 0;
        if (stats)
            for (const protocol::LogBucket &b : stats->buckets)
                n += levelCount(b, l.key);
        m_levels << QVariantMap{{QStringLiteral("key"), QLatin1String(l.key)},
                                {QStringLiteral("label"), QLatin1String(l.label)},
                                {QStringLiteral("count"), fleet::formatCount(double(n))},
                                {QStringLiteral("selected"), filter.levelShown(l.key)}};
    }

    // Statistics card.
    int64_t total = 0;
    if (stats)
        for (const protocol::LogSourceCount &s : stats->sources)
            total += s.count;
    m_statsTitle = QStringLiteral("%1 lines in the last %2").arg(fleet::formatCount(double(total)), m_in->range);
    if (!m_source.isEmpty())
        m_statsTitle += QStringLiteral(" from ") + m_source;
    m_statsWaiting = stats ? QString() : QStringLiteral("Counting\u2026");
    if (stats) {
        // Drawn again only when what it shows moved: other statistics, levels or range, or the
        // clock passing into the next column.
        const int64_t span = historyRangeInfo(m_in->range).spanMs;
        // The bits pack the four flags: err and info on give 1 + 4 = 5. The last part counts
        // columns of time: with columns of 60,000 ms it goes from 1 to 2 when now reaches 120,000.
        // The inner max prevents a division by zero when the span is shorter than kColumns.
        const QString key =
            QStringLiteral("%1|%2|%3|%4")
                .arg(quintptr(stats))
                .arg(int(filter.err) | int(filter.warn) << 1 | int(filter.info) << 2 | int(filter.debug) << 3)
                .arg(m_in->range)
                .arg(m_in->now / std::max<int64_t>(1, span / kColumns));
        if (key != m_histogramKey || !m_histogram) {
            m_histogramKey = key;
            const Histogram h = histogramFor(*stats, m_in->range, m_in->now, filter);
            m_histogram = h.bars;
            m_axis = timeAxisLabels(h.columnEnds, m_in->now, frame()->localTime());
        }
    } else {
        m_histogram.reset();
        m_histogramKey.clear();
        m_axis.clear();
    }

    // Sources of the left column.
    const auto *files = live.fileLogs ? &live.fileLogs->sources : nullptr;
    // Statistics and file sources are linked by name alone. The cast gives the last return the
    // same type as &f, which the deduced return type needs.
    auto fileNamed = [&](const std::string &name) {
        if (files)
            for (const protocol::FileLogSource &f : *files)
                if (f.name == name)
                    return &f;
        return static_cast<const protocol::FileLogSource *>(nullptr);
    };
    auto statsFor = [&](const std::string &name) -> const protocol::LogSourceCount * {
        if (stats)
            for (const protocol::LogSourceCount &s : stats->sources)
                if (s.source == name)
                    return &s;
        return nullptr;
    };
    m_allSources = {{QStringLiteral("name"), QStringLiteral("All sources")},
                    {QStringLiteral("count"), fleet::formatCount(double(total))},
                    {QStringLiteral("active"), m_source.isEmpty()}};
    m_journalSources.clear();
    if (stats)
        for (const protocol::LogSourceCount &s : stats->sources) {
            if (fileNamed(s.source))
                continue;
            // The cleaned name is for display and may be cut at 80 characters; key holds the raw
            // name, which the selection is compared with.
            const QString name = cleanLogText(s.source, 80);
            m_journalSources << QVariantMap{{QStringLiteral("name"), name},
                                            {QStringLiteral("key"), QString::fromStdString(s.source)},
                                            {QStringLiteral("count"), fleet::formatCount(double(s.count))},
                                            {QStringLiteral("errors"), s.errors > 0},
                                            {QStringLiteral("errorTip"), QStringLiteral("%1 errors").arg(s.errors)},
                                            {QStringLiteral("active"), m_source == QString::fromStdString(s.source)}};
        }
    m_canEdit = !(live.access && live.access->viewer);
    m_filesNote =
        hasFiles && (!files || files->empty())
            ? QStringLiteral("Point Pulseharbor at an app's log file or folder, like a Laravel app's storage/logs.")
            : QString();
    m_fileSources.clear();
    m_warning.clear();
    if (files)
        for (const protocol::FileLogSource &f : *files) {
            // error ends up as the source's own error or else the first failing file's. allBad is
            // true only if there are files and each has an error. With two files and one failing,
            // error is set but allBad is false: the row shows no warning mark and keeps its usual
            // tip, while m_warning still reports the error if the source is selected.
            std::optional<std::string> error = f.error;
            bool allBad = !f.files.empty();
            for (const protocol::FileLogFile &x : f.files) {
                if (!x.error)
                    allBad = false;
                else if (!error)
                    error = x.error;
            }
            QString tip;
            if (f.error || (allBad && error))
                tip = cleanLogText(*error, 500);
            else if (f.kind == "config")
                tip = QStringLiteral("Set in agent.toml: %1").arg(cleanLogText(f.path, 500));
            else if (f.kind == "auto") {
                QStringList paths;
                for (const protocol::FileLogFile &x : f.files)
                    paths << cleanLogText(x.path, 500);
                tip = QStringLiteral("Found by Apps: %1").arg(paths.join(QStringLiteral(", ")));
            } else
                tip = cleanLogText(f.path, 500);
            const protocol::LogSourceCount *c = statsFor(f.name);
            const QString name = cleanLogText(f.name, 80);
            const bool active = m_source == QString::fromStdString(f.name);
            m_fileSources << QVariantMap{
                {QStringLiteral("name"), name},
                {QStringLiteral("key"), QString::fromStdString(f.name)},
                {QStringLiteral("id"), QString::fromStdString(f.id)},
                {QStringLiteral("warn"), bool(f.error) || allBad},
                {QStringLiteral("tip"), tip},
                {QStringLiteral("count"), fleet::formatCount(double(c ? c->count : 0))},
                {QStringLiteral("errors"), c && c->errors > 0},
                {QStringLiteral("errorTip"), QStringLiteral("%1 errors").arg(c ? c->errors : 0)},
                {QStringLiteral("active"), active},
                {QStringLiteral("editText"), QStringLiteral("Edit %1").arg(name)}};
            if (active && error)
                m_warning = QStringLiteral("The agent can't read %1: %2").arg(name, cleanLogText(*error, 500));
        }

    // Lines and patterns.
    const std::shared_ptr<const protocol::LogsMessage> result =
        live.logResult && !m_queryId.empty() && live.logResult->id == m_queryId ? live.logResult : nullptr;
    m_lines->setQuery(m_query);
    // The patterns view empties the line list. Otherwise the live tail and the query's answer are
    // merged under the same filter, which the tail needs here because follow is called without
    // one.
    if (m_patternsMode)
        m_lines->setLines({});
    else
        m_lines->setLines(mergeLogLines(live.tail, result, filter));
    m_lines->setExpandedKey(m_expanded);
    m_linesMessage.clear();
    m_truncated.clear();
    // The patterns are made again only when what they show moved, so the list keeps its rows (and
    // its scroll position) while samples and tail lines arrive.
    const QString patternsKey =
        !m_patternsMode
            ? QString()
            : QStringLiteral("%1|%2|%3|%4|%5")
                  .arg(quintptr(stats))
                  .arg(int(filter.err) | int(filter.warn) << 1 | int(filter.info) << 2 | int(filter.debug) << 3)
                  .arg(m_source, m_query)
                  .arg(m_in->now / 30'000);
    // The last part of the key moves every 30 seconds, which keeps the "Last seen" times fresh.
    // Missing statistics count as address 0, so their arrival changes the key and fills the list.
    // Leaving the patterns view makes the key empty, which clears the list.
    const bool patternsMoved = patternsKey != m_patternsKey;
    m_patternsKey = patternsKey;
    if (patternsMoved)
        m_patterns.clear();
    if (m_patternsMode) {
        if (stats && patternsMoved)
            for (const protocol::LogPattern &p : stats->patterns) {
                if (!filter.levelShown(p.level))
                    continue;
                if (!m_source.isEmpty() && QString::fromStdString(p.source) != m_source)
                    continue;
                const QString tmpl = cleanLogText(p.templateText, 2000);
                const QString example = cleanLogText(p.example, 2000);
                // The example is searched too, so a value that the template hides behind a
                // placeholder still finds its pattern.
                if (!m_query.isEmpty() && !(tmpl + QLatin1Char(' ') + example).contains(m_query, Qt::CaseInsensitive))
                    continue;
                // The template with its <word> placeholders emphasised.
                QVariantList segments;
                static const QRegularExpression ph(QStringLiteral("<[A-Za-z0-9_]*>"));
                // "Failed <n> times" becomes "Failed ", then "<n>" marked, then " times". The
                // comparisons with from keep empty pieces out when placeholders touch or stand at
                // either end.
                qsizetype from = 0;
                for (auto it = ph.globalMatch(tmpl); it.hasNext();) {
                    const auto m = it.next();
                    if (m.capturedStart() > from)
                        segments << QVariantMap{{QStringLiteral("t"), tmpl.mid(from, m.capturedStart() - from)},
                                                {QStringLiteral("m"), false}};
                    segments << QVariantMap{{QStringLiteral("t"), m.captured()}, {QStringLiteral("m"), true}};
                    from = m.capturedEnd();
                }
                if (from < tmpl.size())
                    segments << QVariantMap{{QStringLiteral("t"), tmpl.mid(from)}, {QStringLiteral("m"), false}};
                // Each pattern is scaled to its own tallest bucket, so heights can't be compared
                // between patterns. Starting at 1 avoids a division by zero, and a negative count
                // is drawn as 0.
                int64_t tallest = 1;
                for (int64_t b : p.buckets)
                    tallest = std::max(tallest, b);
                auto bars = std::make_shared<BarsData>();
                const std::string_view level = normalLevel(p.level);
                bars->colors = {Theme::logLevelColor(level)};
                for (int64_t b : p.buckets)
                    bars->columns.push_back({double(std::max<int64_t>(0, b)) / double(tallest)});
                const std::string_view lv = level;
                // applyPattern reads search back from this map. Time and example go into the tip
                // in one arg call, so a percent sign in the example isn't taken for a placeholder.
                m_patterns << QVariantMap{
                    {QStringLiteral("count"), fleet::formatCount(double(p.count))},
                    {QStringLiteral("level"), lv == "err"     ? QStringLiteral("ERR")
                                              : lv == "warn"  ? QStringLiteral("WRN")
                                              : lv == "debug" ? QStringLiteral("DBG")
                                                              : QStringLiteral("INF")},
                    {QStringLiteral("tone"), QString::fromLatin1(lv.data(), qsizetype(lv.size()))},
                    {QStringLiteral("source"), cleanLogText(p.source, 80) + QStringLiteral("  ")},
                    {QStringLiteral("segments"), segments},
                    {QStringLiteral("bars"), QVariant::fromValue(BarsRef(bars))},
                    {QStringLiteral("tip"),
                     QStringLiteral("Last seen %1. Example: %2")
                         .arg(fleet::formatWhen(p.lastTs, m_in->now, frame()->localTime()), example.left(200))},
                    {QStringLiteral("search"), patternSearchText(tmpl)}};
            }
        if (m_patterns.isEmpty())
            m_linesMessage = QStringLiteral("No patterns match.");
    } else if (m_lines->count() == 0) {
        // Without a matching answer the text depends on whether there is anything to read: a
        // journal or at least one file source means that lines may still come.
        if (!result)
            m_linesMessage =
                hasLogs || (files && !files->empty())
                    ? QStringLiteral("Reading logs\u2026")
                    : QStringLiteral("%1 has no systemd journal. Add a log file to read it here.").arg(server);
        else
            m_linesMessage = QStringLiteral("No lines match. Try another level, source or range.");
    }
    if (!m_patternsMode && result && result->truncated && m_lines->count() > 0)
        m_truncated =
            QStringLiteral("Showing the newest %1 matching lines. Narrow the search or the range to see older "
                           "ones.")
                .arg(result->lines.size());
    // Comes after the rest, since the editor's update can end in finished and closeEditor, which
    // sets m_editor to null.
    if (m_editor)
        m_editor->update(live);
    Q_EMIT changed();
}

} // namespace ph::views
