/*
 * Filters the command list by the query and keeps two parallel lists: the rows shown to the view,
 * and m_visible, which maps each row back to its command or to the log search. A change of query
 * or commands goes through rebuild(), which refreshes both together, so a row position is a valid
 * index into either. The keys move the active position within those rows, and running an entry
 * resolves it through m_visible.
 */
#include "views/PaletteModel.h"

namespace ph::views {

PaletteModel::PaletteModel(QObject *parent)
    : QObject(parent), m_rows(new RowsModel({"group", "label", "hint", "heading"}, {}, this))
{
}

QVariantMap PaletteModel::texts()
{
    return {{QStringLiteral("label"), QStringLiteral("Search")},
            {QStringLiteral("hint"), QStringLiteral("Search servers, sections and actions…")},
            {QStringLiteral("esc"), QStringLiteral("esc")},
            {QStringLiteral("none"), QStringLiteral("No results")}};
}

void PaletteModel::setCommands(std::vector<PaletteCommand> commands, std::optional<LogOffer> offer)
{
    // An unchanged list returns early, so no rows are rebuilt and no signals go out. Two offers
    // count as equal when both are absent or both name the same server.
    if (commands == m_commands && offer.has_value() == m_offer.has_value() &&
        (!offer || offer->server == m_offer->server))
        return;
    m_commands = std::move(commands);
    m_offer = std::move(offer);
    rebuild();
}

void PaletteModel::setRunners(std::function<void()> close, Runner run, LogRunner runLogs)
{
    m_close = std::move(close);
    m_run = std::move(run);
    m_runLogs = std::move(runLogs);
}

void PaletteModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    // A new query starts again at the top row. This is set before rebuild() so that the clamp
    // there works on the new position.
    m_active = 0;
    Q_EMIT queryChanged();
    rebuild();
    Q_EMIT activeChanged();
}

void PaletteModel::rebuild()
{
    const QString q = m_query.trimmed().toLower();
    m_visible.clear();
    std::vector<RowsModel::Row> rows;
    QString previousGroup;
    bool first = true;
    const auto push = [&](int index, const QString &group, const QString &label, const QString &hint) {
        const QString heading = first || group != previousGroup ? group : QString();
        first = false;
        previousGroup = group;
        m_visible.push_back(index);
        // The key is the row's position, not the command's identity, so RowsModel updates values
        // in place and adds or removes rows only at the tail.
        rows.push_back({QString::number(rows.size()), {group, label, hint, heading}});
    };
    for (size_t i = 0; i < m_commands.size(); ++i) {
        const PaletteCommand &c = m_commands[i];
        if (!q.isEmpty()) {
            // The fields are joined with spaces, so a query can span two of them: label "web" with
            // hint "prod" matches "web prod".
            const QString hay =
                (c.label + QLatin1Char(' ') + c.hint + QLatin1Char(' ') + c.keywords + QLatin1Char(' ') + c.group)
                    .toLower();
            if (!hay.contains(q))
                continue;
        }
        push(int(i), c.group, c.label, c.hint);
    }
    // A blank query offers no log search. The -1 marks a row that has no command behind it.
    if (m_offer && !q.isEmpty())
        push(-1, QStringLiteral("Logs"), QStringLiteral("Search logs for “%1”").arg(m_query.trimmed()),
             m_offer->server);
    const int before = m_rows->count();
    m_rows->setRows(std::move(rows));
    // A shorter list pulls the active row back to the last one: position 4 with two rows left
    // becomes 1. An empty list stores 0, which active() reports as -1.
    if (m_active >= m_rows->count())
        m_active = std::max(0, m_rows->count() - 1);
    Q_EMIT listChanged();
    if (before != m_rows->count())
        Q_EMIT activeChanged();
}

QStringList PaletteModel::labels() const
{
    QStringList out;
    for (int i = 0; i < m_rows->count(); ++i)
        out.append(m_rows->value(i, "label").toString());
    return out;
}

void PaletteModel::setActive(int index)
{
    if (index < 0 || index >= m_rows->count() || index == m_active)
        return;
    m_active = index;
    Q_EMIT activeChanged();
}

// On an empty list this asks for -1, which setActive rejects; on the last row it asks for the
// current position, which changes nothing.
void PaletteModel::down() { setActive(std::min(m_active + 1, m_rows->count() - 1)); }

void PaletteModel::up() { setActive(std::max(m_active - 1, 0)); }

void PaletteModel::runActive()
{
    if (m_rows->count())
        runAt(m_active);
}

void PaletteModel::runAt(int index)
{
    if (index < 0 || index >= int(m_visible.size()))
        return;
    const int which = m_visible[size_t(index)];
    const QString query = m_query.trimmed();
    // Copied first: closing may drop this palette.
    const std::optional<PaletteCommand> command =
        which >= 0 ? std::optional<PaletteCommand>(m_commands[size_t(which)]) : std::nullopt;
    Runner run = m_run;
    LogRunner runLogs = m_runLogs;
    if (m_close)
        m_close();
    // From here on only the local copies may be used, since m_close may have destroyed this
    // object.
    if (command) {
        if (run)
            run(*command);
    } else if (runLogs) {
        runLogs(query);
    }
}

} // namespace ph::views
