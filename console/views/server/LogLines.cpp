/*
 * Merges live tail lines and a query result into one list without duplicates, and applies each new
 * list to a Qt model with as few row changes as it can. A key made from a line's content ties it
 * together: mergeLogLines drops repeats by it, setLines matches old rows to new ones by it, and
 * the expanded row is remembered by it. Rows point into the tail or result they came from and hold
 * a shared owner to keep it alive. Display text is made in data() on request.
 */
#include "views/server/LogLines.h"

#include "protocol/Schema.h"
#include "views/server/LogText.h"

#include <QDateTime>
#include <QVariantMap>

#include <unordered_set>

namespace ph::views {

// Builds the line's identity from its content, so the same line gets the same key from the tail
// and from a result. Time stamp 1700000000000, pid 42, source "ssh" and message "ok" give
// "1700000000000:42:ssh:2:ok". Lines that agree in all these parts count as one.
std::string logLineKey(const protocol::LogLine &line)
{
    // The first 24 characters: code points, so a cut never splits a UTF-8 sequence.
    std::size_t end = 0;
    int chars = 0;
    const std::string &m = line.message;
    while (end < m.size() && chars < 24) {
        ++end;
        // Continuation bytes have the form 10xxxxxx and belong to the character just started, so a
        // two-byte "é" adds 2 to end but 1 to chars.
        while (end < m.size() && (static_cast<unsigned char>(m[end]) & 0xC0) == 0x80)
            ++end;
        ++chars;
    }
    std::string key;
    key.reserve(48 + line.source.size() + end);
    key += std::to_string(line.ts);
    key += ':';
    key += std::to_string(line.pid.value_or(0));
    key += ':';
    key += line.source;
    key += ':';
    // The full length tells apart messages that share their first 24 characters but differ in
    // size.
    key += std::to_string(protocol::utf16Length(m));
    key += ':';
    key.append(m, 0, end);
    return key;
}

// The view may point into the argument, so the caller's string has to outlive it.
std::string_view normalLevel(const std::string &level)
{
    if (level == "err" || level == "warn" || level == "debug")
        return level;
    return "info";
}

bool LogLineFilter::levelShown(const std::string &level) const
{
    const std::string_view l = normalLevel(level);
    return l == "err" ? err : l == "warn" ? warn : l == "debug" ? debug : info;
}

bool LogLineFilter::matches(const protocol::LogLine &line) const
{
    // The cheap tests come first, so a line hidden by level or source never has its message
    // converted. The source must match exactly, case included, unlike the query.
    if (!levelShown(line.level))
        return false;
    if (!source.isEmpty() && QString::fromStdString(line.source) != source)
        return false;
    if (query.isEmpty())
        return true;
    // Most lines are ASCII and short; "{source} {message}" is searched in one piece so a query
    // spanning the two still matches.
    const QString hay =
        QString::fromStdString(line.source) + QLatin1Char(' ') +
        QString::fromUtf8(line.message.data(), qsizetype(std::min<std::size_t>(line.message.size(), 100'000)));
    // Only the first 100,000 bytes of a message are searched; a match beyond them is not found.
    return hay.contains(query, Qt::CaseInsensitive);
}

std::vector<ShownLine> mergeLogLines(const std::shared_ptr<const fleet::TailWindow> &tail,
                                     const std::shared_ptr<const protocol::LogsMessage> &result,
                                     const LogLineFilter &filter)
{
    std::vector<ShownLine> out;
    out.reserve(kMaxShownLines);
    std::unordered_set<std::string> seen;
    seen.reserve(1024);
    std::size_t freshLeft = kFreshLines;
    // The first copy of a key wins. As the tail is added before the result, a line in both keeps
    // its tail entry and, with it, its freshness.
    auto add = [&](const std::shared_ptr<const void> &owner, const protocol::LogLine &line, bool fromTail) {
        std::string key = logLineKey(line);
        if (!seen.insert(key).second)
            return;
        const bool fresh = fromTail && freshLeft > 0;
        out.push_back(ShownLine{owner, &line, std::move(key), fresh});
    };
    // The limit counts lines kept, not lines read, so filtered lines and duplicates use up no
    // room.
    if (tail)
        for (auto it = tail->rbegin(); it != tail->rend() && out.size() < kMaxShownLines; ++it) {
            if (!filter.matches(*it))
                continue;
            // Must run before the count drops, as add reads freshLeft: the 20th matching line
            // still sees 1 and is fresh, the 21st sees 0.
            add(tail, *it, true);
            // The first 20 filtered tail lines are new, whether or not a duplicate dropped one.
            if (freshLeft > 0)
                --freshLeft;
        }
    // Result lines are not filtered here; they only fill what room the tail left, and are never
    // fresh.
    if (result)
        for (const protocol::LogLine &l : result->lines) {
            if (out.size() >= kMaxShownLines)
                break;
            add(result, l, false);
        }
    return out;
}

// ---- model --------------------------------------------------------------------------------------

LogLineModel::LogLineModel(QObject *parent) : QAbstractListModel(parent) {}

// A flat list: a valid parent is a row, and rows have no children.
int LogLineModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QHash<int, QByteArray> LogLineModel::roleNames() const
{
    return {{KeyRole, "key"},       {TimeRole, "time"},         {LevelRole, "level"}, {LevelToneRole, "levelTone"},
            {SourceRole, "source"}, {SegmentsRole, "segments"}, {ErrorRole, "error"}, {ExpandedRole, "expanded"},
            {FullRole, "full"},     {DetailRole, "detail"},     {FreshRole, "fresh"}};
}

// Splits the text into alternating plain and marked pieces that add up to the whole text again.
// "abcABC" with query "bc" gives "a", "bc" marked, "A", "BC" marked; marked pieces keep the case
// of the text.
QVariantList LogLineModel::markSegments(const QString &text, const QString &query)
{
    QVariantList out;
    auto push = [&out](const QString &t, bool marked) {
        if (!t.isEmpty())
            out << QVariantMap{{QStringLiteral("t"), t}, {QStringLiteral("m"), marked}};
    };
    // An empty query would match at every position without advancing, and the loop below would not
    // end.
    if (query.isEmpty()) {
        push(text, false);
        return out;
    }
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(query, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        push(text.mid(from, at - from), false);
        push(text.mid(at, query.size()), true);
        from = at + query.size();
    }
    push(text.mid(from), false);
    return out;
}

// A line from a file shows the path and its parsed fields; other lines show the journal unit and
// pid, where present.
QString LogLineModel::detailLine(const protocol::LogLine &line, const fleet::LocalTime &local)
{
    QString d = QDateTime::fromMSecsSinceEpoch(line.ts, local.zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString sep = QStringLiteral(" \u00b7 ");
    if (line.file) {
        d += sep + cleanLogText(*line.file, 1000);
        if (line.parsedFields)
            for (const auto &[k, v] : *line.parsedFields)
                d += sep + cleanLogText(k, 200) + QLatin1Char('=') + cleanLogText(v, 1000);
    } else {
        if (line.unit)
            d += sep + QStringLiteral("_SYSTEMD_UNIT=") + cleanLogText(*line.unit, 200);
        if (line.pid)
            d += sep + QStringLiteral("_PID=") + QString::number(*line.pid);
    }
    return d;
}

QVariant LogLineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const ShownLine &row = m_rows[std::size_t(index.row())];
    const protocol::LogLine &l = *row.line;
    const std::string_view level = normalLevel(l.level);
    switch (role) {
    case KeyRole: return QString::fromStdString(row.key);
    case TimeRole: return QDateTime::fromMSecsSinceEpoch(l.ts, m_local.zone).toString(QStringLiteral("HH:mm:ss"));
    case LevelRole:
        return level == "err"     ? QStringLiteral("ERR")
               : level == "warn"  ? QStringLiteral("WRN")
               : level == "debug" ? QStringLiteral("DBG")
                                  : QStringLiteral("INF");
    case LevelToneRole: return QString::fromLatin1(level.data(), qsizetype(level.size()));
    case SourceRole: return cleanLogText(l.source, 80);
    case SegmentsRole: return markSegments(cleanLogText(l.message), m_query);
    case ErrorRole: return level == "err";
    case ExpandedRole: return row.key == m_expanded;
    // The long text and the detail line are made for the expanded row alone, so the other rows
    // don't pay for them.
    case FullRole: return row.key == m_expanded ? cleanLogText(l.message, kLogFullChars) : QString();
    case DetailRole: return row.key == m_expanded ? detailLine(l, m_local) : QString();
    case FreshRole: return row.fresh;
    default: return {};
    }
}

int LogLineModel::indexOfKey(const std::string &key) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].key == key)
            return int(i);
    return -1;
}

// Turns the current rows into the new list step by step. Views follow the announced changes, so
// m_rows must match them after each step. Keys in the new list must be unique, which mergeLogLines
// ensures.
void LogLineModel::setLines(std::vector<ShownLine> lines)
{
    const int before = int(m_rows.size());
    std::unordered_map<std::string, std::size_t> wanted;
    wanted.reserve(lines.size() * 2);
    for (std::size_t i = 0; i < lines.size(); ++i)
        wanted.emplace(lines[i].key, i);

    // 1. Removals, in runs from the back so indexes ahead stay valid.
    for (int i = int(m_rows.size()) - 1; i >= 0;) {
        if (wanted.count(m_rows[std::size_t(i)].key)) {
            --i;
            continue;
        }
        // Neighbouring rows go in one removal: if the middle two of A, x, y, B are gone, rows 1 to
        // 2 are removed together and the walk goes on at 0.
        int first = i;
        while (first > 0 && !wanted.count(m_rows[std::size_t(first - 1)].key))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + i + 1);
        endRemoveRows();
        i = first - 1;
    }

    // 2. Walk the new order: keep, insert runs of new keys, or move a kept row up to its place.
    std::unordered_map<std::string, std::size_t> have;
    // Inserts and moves shift the rows behind them, so stored positions are rebuilt after each.
    auto reindex = [&] {
        have.clear();
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            have.emplace(m_rows[i].key, i);
    };
    reindex();
    for (std::size_t i = 0; i < lines.size();) {
        if (i < m_rows.size() && m_rows[i].key == lines[i].key) {
            const bool freshChanged = m_rows[i].fresh != lines[i].fresh;
            // Replaced even though the key is equal: the new entry points into the new tail or
            // result, which lets the old one be freed. The same key counts as the same content, so
            // only freshness is announced.
            m_rows[i] = std::move(lines[i]);
            if (freshChanged)
                Q_EMIT dataChanged(index(int(i)), index(int(i)), {FreshRole});
            ++i;
            continue;
        }
        if (!have.count(lines[i].key)) {
            std::size_t end = i;
            while (end < lines.size() && !have.count(lines[end].key))
                ++end;
            // Qt takes an inclusive last row, hence end - 1. With row B and new lines X, Y, B,
            // this inserts rows 0 to 1 and the walk goes on at B.
            beginInsertRows({}, int(i), int(end) - 1);
            m_rows.insert(m_rows.begin() + std::ptrdiff_t(i),
                          std::make_move_iterator(lines.begin() + std::ptrdiff_t(i)),
                          std::make_move_iterator(lines.begin() + std::ptrdiff_t(end)));
            endInsertRows();
            i = end;
            reindex();
            continue;
        }
        // A kept row further down belongs here: the order changed (rare: a result reordered).
        const std::size_t from = have[lines[i].key];
        // Rows before i already match the new list, so from is always greater than i. That makes
        // the move valid for Qt and keeps i correct after the erase.
        beginMoveRows({}, int(from), int(from), {}, int(i));
        ShownLine moved = std::move(m_rows[from]);
        m_rows.erase(m_rows.begin() + std::ptrdiff_t(from));
        m_rows.insert(m_rows.begin() + std::ptrdiff_t(i), std::move(moved));
        endMoveRows();
        m_rows[i] = std::move(lines[i]);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
        reindex();
        ++i;
    }
    // Signalled once at the end, so listeners don't see counts from halfway through.
    if (int(m_rows.size()) != before)
        Q_EMIT countChanged();
}

void LogLineModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    // Only the marked segments depend on the query. The check avoids a range ending at row -1 when
    // the list is empty.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {SegmentsRole});
}

void LogLineModel::setExpandedKey(const std::string &key)
{
    if (key == m_expanded)
        return;
    // Both the row that closes and the one that opens must be told. A key with no row yet is still
    // remembered, so its line appears expanded if it arrives later.
    const int was = m_expanded.empty() ? -1 : indexOfKey(m_expanded);
    m_expanded = key;
    const int now = key.empty() ? -1 : indexOfKey(key);
    for (int i : {was, now})
        if (i >= 0)
            Q_EMIT dataChanged(index(i), index(i), {ExpandedRole, FullRole, DetailRole});
}

} // namespace ph::views
