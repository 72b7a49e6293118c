/*
 * Keeps the latest process list and the user's sort and filter, and hands them together to the
 * process model, which does the filtering and ordering. A new sample, a header click and a filter
 * change all end in apply(), so the table is rebuilt from the same stored state whichever of them
 * changed. The headers come from one column table that also decides which keys sortBy() accepts.
 */
#include "views/server/ProcessesViewModel.h"

#include <QVariantMap>

namespace ph::views {

namespace {

struct Column {
    const char *label;
    const char *key;
    // Empty for a column that can't be sorted; sortBy() then ignores its key and columns() reports
    // it as not sortable.
    std::optional<ProcessSort> sort;
};

constexpr Column kColumns[] = {
    {"PID", "pid", std::nullopt},
    {"Command", "cmd", ProcessSort::Command},
    {"User", "user", ProcessSort::User},
    {"CPU", "cpuPct", ProcessSort::Cpu},
    {"Memory", "rssBytes", ProcessSort::Memory},
    {"Threads", "threads", ProcessSort::Threads},
    {"Started", "started", std::nullopt},
};

} // namespace

ProcessesViewModel::ProcessesViewModel(ServerViewModel *frame) : TabViewModel(frame), m_model(new ProcessModel(this)) {}

QVariantMap ProcessesViewModel::texts()
{
    return {{QStringLiteral("title"), QStringLiteral("Processes")},
            {QStringLiteral("subtitle"), QStringLiteral("top by CPU and memory \u00b7 live")},
            {QStringLiteral("filter"), QStringLiteral("Filter processes")},
            {QStringLiteral("note"), QStringLiteral("Stopping processes is off. The agent is read-only.")},
            {QStringLiteral("container"), QStringLiteral("container")},
            {QStringLiteral("containerTitle"),
             QStringLiteral("Runs in a container. Its uid belongs to the container's own users, not the host's.")}};
}

QVariantList ProcessesViewModel::columns() const
{
    QVariantList out;
    for (const Column &c : kColumns) {
        QString label = QLatin1String(c.label);
        // The optional is tested before it is read, as PID and Started hold no value.
        if (c.sort && *c.sort == m_sort)
            label += m_descending ? QStringLiteral(" \u2193") : QStringLiteral(" \u2191");
        out << QVariantMap{{QStringLiteral("label"), label},
                           {QStringLiteral("key"), QLatin1String(c.key)},
                           {QStringLiteral("sortable"), c.sort.has_value()}};
    }
    return out;
}

void ProcessesViewModel::sortBy(const QString &key)
{
    for (const Column &c : kColumns) {
        if (key != QLatin1String(c.key) || !c.sort)
            continue;
        if (*c.sort == m_sort) {
            m_descending = !m_descending;
        } else {
            m_sort = *c.sort;
            // Text columns start from A, number columns from the largest value.
            m_descending = !(m_sort == ProcessSort::Command || m_sort == ProcessSort::User);
        }
        Q_EMIT sortChanged();
        apply();
        return;
    }
}

void ProcessesViewModel::setFilter(const QString &filter)
{
    // Cut before the comparison, so typing past 200 characters changes nothing and emits nothing.
    const QString cut = filter.left(200);
    if (cut == m_filter)
        return;
    m_filter = cut;
    Q_EMIT filterChanged();
    apply();
}

void ProcessesViewModel::update(const ServerInputs &in)
{
    m_list = in.live.processes;
    m_memTotal = in.live.host ? in.live.host->memTotalBytes : 0;
    // Rounds down to a 30 second step: 95000 becomes 95000 - 5000 = 90000.
    m_now = in.now - in.now % 30000; // start times move on with the tick, not every sample
    // An offline server that still has a list keeps its table.
    const QString message = in.live.state != fleet::ConnectionState::Online && m_list->empty()
                                ? QStringLiteral("The process list is only available while the server is online.")
                                : QString();
    if (message != m_message) {
        m_message = message;
        Q_EMIT changed();
    }
    apply();
}

void ProcessesViewModel::apply() { m_model->apply(m_list, {m_filter, m_sort, m_descending, m_memTotal, m_now}); }

} // namespace ph::views
