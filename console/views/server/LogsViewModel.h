#pragma once
// The logs tab: search over the journal and file sources with level buttons and saved searches,
// the 60-column histogram of the statistics, the patterns, live follow merged with the query's
// result by line key, and the sources list of the left column.
//
// The agent searches and counts; this asks it for a page of lines (again whenever the server,
// range, source, levels, sent query or online state change), for the range's statistics (the
// fleet keeps them fresh) and for the live tail. Typing is sent 300 ms after it stops, on the
// frame's injected timers. The view state lives as long as the tab.

#include "views/LogsPresetSlot.h"
#include "views/server/LogBarsItem.h"
#include "views/server/LogLines.h"
#include "views/server/LogSourceEditor.h"
#include "views/server/TabViewModel.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace ph::views {

class LogsViewModel final : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")
    // The whole tab when the server cannot be read (no journal, old agent) or is not known yet.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // "Search {server} logs  ( / )".
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    // What is typed; the query text follows it 300 ms after typing stops.
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    // [{key, label, count, selected, tone}] in display order: err, warn, info, debug.
    Q_PROPERTY(QVariantList levels READ levels NOTIFY changed)
    // "lines" or "patterns"; the switch's options and index.
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(QStringList modeOptions READ modeOptions CONSTANT)
    Q_PROPERTY(int modeIndex READ modeIndex NOTIFY changed)
    // The follow button: "Following", "Paused" or "No new lines" (then disabled).
    Q_PROPERTY(QString followText READ followText NOTIFY changed)
    Q_PROPERTY(bool following READ isFollowing NOTIFY changed)
    Q_PROPERTY(bool followEnabled READ followEnabled NOTIFY changed)
    // "The agent can't read {name}: {error}" for the selected file source; else empty.
    Q_PROPERTY(QString warning READ warning NOTIFY changed)
    // The statistics card: its title, "Counting…" before the range's statistics, the histogram
    // (a BarsRef) and the five axis labels.
    Q_PROPERTY(QString statsTitle READ statsTitle NOTIFY changed)
    Q_PROPERTY(QString statsWaiting READ statsWaiting NOTIFY changed)
    Q_PROPERTY(QVariant histogram READ histogram NOTIFY changed)
    Q_PROPERTY(QStringList axisLabels READ axisLabels NOTIFY changed)
    // The lines card: one text instead of lines (or patterns), the lines, and the truncation note.
    Q_PROPERTY(QString linesMessage READ linesMessage NOTIFY changed)
    Q_PROPERTY(QAbstractItemModel *lines READ lines CONSTANT)
    Q_PROPERTY(QString truncatedText READ truncatedText NOTIFY changed)
    // [{count, level, tone, source, segments: [{t, m}], bars, tip}] in mode patterns.
    Q_PROPERTY(QVariantList patterns READ patterns NOTIFY changed)
    // The left column: [{name, count, errors, errorTip, active}] for "All sources" and the journal
    // sources; the file sources [{name, count, errors, errorTip, warn, tip, active, editText}].
    Q_PROPERTY(QVariantMap allSources READ allSources NOTIFY changed)
    Q_PROPERTY(QVariantList journalSources READ journalSources NOTIFY changed)
    Q_PROPERTY(QVariantList fileSources READ fileSources NOTIFY changed)
    // "Add log" for devices that may change the server; the hint for agents without file logs.
    Q_PROPERTY(bool canEdit READ canEdit NOTIFY changed)
    Q_PROPERTY(QString filesNote READ filesNote NOTIFY changed)
    Q_PROPERTY(bool addHintShown READ addHintShown NOTIFY changed)
    Q_PROPERTY(QStringList savedSearches READ savedSearches CONSTANT)
    // The open source editor; null while closed.
    Q_PROPERTY(ph::views::LogSourceEditor *editor READ editor NOTIFY editorChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    static constexpr int64_t kDebounceMs = 300;
    static constexpr int kColumns = 60;

    explicit LogsViewModel(ServerViewModel *frame);
    ~LogsViewModel() override;
    void update(const ServerInputs &in) override;

    QString message() const { return m_message; }
    QString placeholder() const { return m_placeholder; }
    QString search() const { return m_search; }
    void setSearch(const QString &text);
    QString queryText() const { return m_query; }
    QVariantList levels() const { return m_levels; }
    QString mode() const { return m_patternsMode ? QStringLiteral("patterns") : QStringLiteral("lines"); }
    static QStringList modeOptions() { return {QStringLiteral("Lines"), QStringLiteral("Patterns")}; }
    int modeIndex() const { return m_patternsMode ? 1 : 0; }
    QString followText() const { return m_followText; }
    bool isFollowing() const { return m_following; }
    bool followEnabled() const { return m_online; }
    QString warning() const { return m_warning; }
    QString statsTitle() const { return m_statsTitle; }
    QString statsWaiting() const { return m_statsWaiting; }
    QVariant histogram() const { return QVariant::fromValue(BarsRef(m_histogram)); }
    QStringList axisLabels() const { return m_axis; }
    QString linesMessage() const { return m_linesMessage; }
    LogLineModel *lines() const { return m_lines; }
    QString truncatedText() const { return m_truncated; }
    QVariantList patterns() const { return m_patterns; }
    QVariantMap allSources() const { return m_allSources; }
    QVariantList journalSources() const { return m_journalSources; }
    QVariantList fileSources() const { return m_fileSources; }
    bool canEdit() const { return m_canEdit; }
    QString filesNote() const { return m_filesNote; }
    bool addHintShown() const { return m_addHint; }
    static QStringList savedSearches();
    static QVariantMap texts();
    QString source() const { return m_source; }
    std::string queryId() const { return m_queryId; }
    // The histogram as data (tests).
    std::shared_ptr<const BarsData> histogramData() const { return m_histogram; }

    Q_INVOKABLE void toggleLevel(const QString &level);
    Q_INVOKABLE void setModeIndex(int index);
    Q_INVOKABLE void toggleFollow();
    // An empty name selects every source.
    Q_INVOKABLE void selectSource(const QString &name);
    Q_INVOKABLE void applySaved(int index);
    Q_INVOKABLE void applyPattern(int index);
    Q_INVOKABLE void toggleExpanded(const QString &key);
    // The whole message of a shown line (for "Copy line").
    Q_INVOKABLE QString messageOf(const QString &key) const;
    Q_INVOKABLE void toggleAddHint();
    // "Add log": the editor for a new source with file logs, else the hint for an older agent.
    Q_INVOKABLE void addLog();
    // The editor for an existing source (read-only unless the user added it).
    Q_INVOKABLE void editSource(const QString &id);
    Q_INVOKABLE void closeEditor();
    LogSourceEditor *editor() const { return m_editor; }
    // A preset from elsewhere (the palette, the fleet, the applications tab).
    void applyPreset(const LogsPreset &preset);

    // ---- pure parts, tested on their own ------------------------------------------------------

    // The pattern's search text: the text before its first "<" when that is at least 4 characters,
    // else the template without placeholders up to the first run of white space; at most 60.
    static QString patternSearchText(const QString &templateText);
    // 60 columns over the range ending at `now`, stacked err, warn, info, debug; only `shown`
    // levels are added in. Heights are fractions of the tallest column (taken as at least 1).
    struct Histogram {
        std::shared_ptr<const BarsData> bars;
        std::vector<int64_t> columnEnds;
    };
    static Histogram histogramFor(const protocol::LogStats &stats, const QString &range, int64_t now,
                                  const LogLineFilter &shown);

Q_SIGNALS:
    void changed();
    void searchChanged();
    // The "/" shortcut puts the focus into the search field.
    void focusSearch();
    void editorChanged();

private:
    void recompute();
    void sendQuery(bool force);
    void setFollowing(bool on);
    void setQueryNow(const QString &text);
    std::shared_ptr<const protocol::LogStats> statsForRange() const;

    std::optional<ServerInputs> m_in;
    LogLineModel *m_lines;
    // View state.
    QString m_source;
    LogLineFilter m_filter; // levels; the source and query are copied in when used
    QString m_search, m_query;
    bool m_patternsMode = false;
    bool m_following = true;
    bool m_addHint = false;
    std::string m_expanded;
    // Requests.
    std::string m_queryId;
    QString m_queryKey; // what the latest query was sent for
    bool m_followSent = false;
    QString m_followServer;
    Debounce m_debounce{kDebounceMs};
    bool m_online = false;
    QMetaObject::Connection m_presetConnection;
    // Shown.
    QString m_message, m_placeholder, m_followText, m_warning, m_statsTitle, m_statsWaiting, m_linesMessage,
        m_truncated, m_filesNote;
    QVariantList m_levels, m_patterns, m_journalSources, m_fileSources;
    QVariantMap m_allSources;
    std::shared_ptr<const BarsData> m_histogram;
    std::shared_ptr<const protocol::LogStats> m_stats; // of the range, as last shown
    QString m_histogramKey, m_patternsKey;             // what the histogram and the patterns were made for
    QStringList m_axis;
    bool m_canEdit = false;
    LogSourceEditor *m_editor = nullptr;
};

} // namespace ph::views
