#pragma once
// The lines the logs tab shows: the live tail (newest first) filtered like the query, then the
// query's result, each line once by its key, at most 400. And the list model that shows them,
// changed in place row by row so a new tail line inserts one delegate instead of rebuilding 400.

#include "fleet/Format.h"
#include "fleet/LiveServer.h"

#include <QAbstractListModel>
#include <QString>

#include <string>
#include <unordered_map>
#include <vector>

namespace ph::views {

inline constexpr std::size_t kMaxShownLines = 400;
inline constexpr std::size_t kFreshLines = 20;

// "{ts}:{pid}:{source}:{length}:{start}": the time stamp, the pid (0 when absent), the source, the
// message's length in UTF-16 units and its first 24 characters.
std::string logLineKey(const protocol::LogLine &line);

// The filter the tab applies to tail lines (the agent applies the same one to the result).
struct LogLineFilter {
    bool err = true, warn = true, info = true, debug = false;
    QString source; // empty: every source
    QString query;  // empty: every line; else "{source} {message}" contains it, ignoring case
    bool levelShown(const std::string &level) const;
    bool matches(const protocol::LogLine &line) const;
};

// The level a line counts as: "err", "warn", "info" or "debug"; anything else is "info".
std::string_view normalLevel(const std::string &level);

struct ShownLine {
    std::shared_ptr<const void> owner; // keeps `line` alive (its tail chunk or its result)
    const protocol::LogLine *line = nullptr;
    std::string key;
    bool fresh = false; // one of the first 20 tail lines: drawn with an entrance
};

// The merge: filtered tail lines newest first, then the result's lines as received; a key seen
// earlier drops the later line; the first 400 stay.
std::vector<ShownLine> mergeLogLines(const std::shared_ptr<const fleet::TailWindow> &tail,
                                     const std::shared_ptr<const protocol::LogsMessage> &result,
                                     const LogLineFilter &filter);

// The shown lines as a list model. setLines() applies a new list in place: rows whose key went
// away are removed, new keys inserted where they stand, kept rows stay (and only say they changed
// when their freshness did). Row texts are worked out when asked, from the line and the model's
// query and expanded key.
class LogLineModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        TimeRole,      // "HH:MM:SS", local
        LevelRole,     // "ERR", "WRN", "INF", "DBG"
        LevelToneRole, // "err", "warn", "info", "debug"
        SourceRole,
        SegmentsRole, // [{t, m}]: the message cut for one row, with the query's occurrences marked
        ErrorRole,    // an error line (faint red background)
        ExpandedRole,
        FullRole,   // the whole message (up to 100,000 characters), when expanded
        DetailRole, // the detail line, when expanded: "{date time} · {file} · k=v…" and so on
        FreshRole,
    };

    explicit LogLineModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }

    void setLines(std::vector<ShownLine> lines);
    void setQuery(const QString &query);
    void setExpandedKey(const std::string &key);
    void setLocalTime(const fleet::LocalTime &local) { m_local = local; }
    const std::vector<ShownLine> &lines() const { return m_rows; }
    int indexOfKey(const std::string &key) const;

    // Pure helpers, tested on their own.
    static QVariantList markSegments(const QString &text, const QString &query);
    static QString detailLine(const protocol::LogLine &line, const fleet::LocalTime &local);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<ShownLine> m_rows;
    QString m_query;
    std::string m_expanded;
    fleet::LocalTime m_local = fleet::LocalTime::device();
};

} // namespace ph::views
