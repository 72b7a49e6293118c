/*
 * Keeps a flat list of process rows in step with successive reports by changing the existing rows
 * instead of resetting the model. Each row holds a pid and a raw pointer into the list that m_list
 * keeps alive, and cell texts are made from that pointer and the current view. Applying a report
 * filters and sorts it, then removes, inserts, reorders and announces rows in that order, and each
 * step relies on the one before.
 */
#include "views/server/ProcessModel.h"

#include "fleet/Format.h"
#include "insights/TextHelpers.h"

#include <QSet>

#include <algorithm>

namespace ph::views {

using insights::qs;

ProcessModel::ProcessModel(QObject *parent) : QAbstractListModel(parent) {}

int ProcessModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QHash<int, QByteArray> ProcessModel::roleNames() const
{
    return {{PidRole, "pid"},         {CommandRole, "command"}, {UserRole, "user"},     {ContainerRole, "container"},
            {CpuRole, "cpu"},         {CpuBarRole, "cpuBar"},   {MemoryRole, "memory"}, {MemoryBarRole, "memoryBar"},
            {ThreadsRole, "threads"}, {StartedRole, "started"}};
}

QVariant ProcessModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const protocol::ProcessInfo &p = *m_rows[size_t(index.row())].p;
    switch (role) {
    case PidRole: return QString::number(p.pid);
    case CommandRole: return qs(p.cmd);
    case UserRole: return qs(p.user);
    case ContainerRole: return p.container.value_or(false);
    case CpuRole: return insights::fixedText(p.cpuPct, 1) + QLatin1Char('%');
    // The bar is full from 40% CPU on: 10% gives 0.25 and 40% gives 1.
    case CpuBarRole: return std::min(100.0, p.cpuPct * 2.5) / 100.0;
    case MemoryRole: return fleet::formatBytes(double(p.rssBytes));
    case MemoryBarRole: {
        // The bar is full at a quarter of the memory: 2 GiB of 16 GiB gives 0.5. The fallback of 1
        // avoids a division by zero while the total is unknown.
        const double total = m_view.memTotalBytes > 0 ? double(m_view.memTotalBytes) : 1.0;
        return std::min(100.0, double(p.rssBytes) / total * 400.0) / 100.0;
    }
    case ThreadsRole: return QString::number(p.threads);
    case StartedRole:
        if (p.startedAt <= 0)
            return fleet::kMissingValue;
        // The view's time is in milliseconds and the start time in seconds, hence the division.
        return fleet::formatDuration(double(m_view.now) / 1000.0 - double(p.startedAt));
    default: return {};
    }
}

bool ProcessModel::matches(const protocol::ProcessInfo &p, const QString &lowerFilter)
{
    if (lowerFilter.isEmpty())
        return true;
    // Command and user form one text, so a filter can span both: "nginx www" finds command "nginx"
    // run by "www-data".
    QString hay = qs(p.cmd) + QLatin1Char(' ') + qs(p.user);
    if (p.container.value_or(false))
        hay += QStringLiteral(" container");
    return hay.toLower().contains(lowerFilter);
}

// The result points into the given list, which must outlive it.
std::vector<const protocol::ProcessInfo *> ProcessModel::ordered(const std::vector<protocol::ProcessInfo> &list,
                                                                 const View &view)
{
    const QString filter = view.filter.toLower();
    std::vector<const protocol::ProcessInfo *> out;
    out.reserve(list.size());
    for (const protocol::ProcessInfo &p : list)
        if (matches(p, filter))
            out.push_back(&p);
    const int dir = view.descending ? -1 : 1;
    // Gives -1, 0 or 1, negated when descending: 5 against 3 gives 1, then -1, so 5 comes first.
    // Equal keys give 0 in both directions, so the stable sort leaves them in report order.
    auto compare = [dir](const auto &a, const auto &b) { return (a < b ? -1 : b < a ? 1 : 0) * dir; };
    auto before = [&](const protocol::ProcessInfo *a, const protocol::ProcessInfo *b) {
        switch (view.sort) {
        case ProcessSort::Command: return compare(a->cmd, b->cmd) < 0;
        case ProcessSort::User: return compare(a->user, b->user) < 0;
        case ProcessSort::Cpu: return compare(a->cpuPct, b->cpuPct) < 0;
        case ProcessSort::Memory: return compare(a->rssBytes, b->rssBytes) < 0;
        case ProcessSort::Threads: return compare(a->threads, b->threads) < 0;
        }
        return false;
    };
    std::stable_sort(out.begin(), out.end(), before);
    return out;
}

void ProcessModel::apply(List list, const View &view)
{
    // A null list counts as an empty one, so the steps below remove all rows.
    if (!list)
        list = std::make_shared<const std::vector<protocol::ProcessInfo>>();
    if (list == m_list && view == m_view)
        return;
    // Start times and memory bars depend on these two values, so a change affects rows whose
    // process record stayed the same.
    const bool timesMoved = view.now != m_view.now || view.memTotalBytes != m_view.memTotalBytes;
    std::vector<const protocol::ProcessInfo *> next = ordered(*list, view);
    // One row per pid: the first entry wins.
    {
        // Unique pids are required below: the maps hold one entry per pid, and the reordering
        // needs as many rows as entries in next.
        QSet<int64_t> seen;
        seen.reserve(qsizetype(next.size()));
        std::erase_if(next, [&seen](const protocol::ProcessInfo *p) {
            if (seen.contains(p->pid))
                return true;
            seen.insert(p->pid);
            return false;
        });
    }
    QHash<int64_t, const protocol::ProcessInfo *> byPid;
    byPid.reserve(qsizetype(next.size()));
    for (const protocol::ProcessInfo *p : next)
        byPid.insert(p->pid, p);

    const int before = int(m_rows.size());
    // 1. Rows whose process is gone, in runs from the end.
    for (int i = int(m_rows.size()) - 1; i >= 0;) {
        if (byPid.contains(m_rows[size_t(i)].pid)) {
            --i;
            continue;
        }
        // Extends the run towards the front. With B and C gone from A, B, C, D, rows 1 to 2 go in
        // one removal and the scan resumes at row 0. Working from the end keeps the lower row
        // numbers valid.
        int first = i;
        while (first > 0 && !byPid.contains(m_rows[size_t(first - 1)].pid))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + i + 1);
        endRemoveRows();
        i = first - 1;
    }

    // 2. New processes go in at the end, then everything moves into place at once.
    QHash<int64_t, int> at;
    at.reserve(qsizetype(m_rows.size()));
    for (int i = 0; i < int(m_rows.size()); ++i)
        at.insert(m_rows[size_t(i)].pid, i);
    std::vector<Row> added;
    for (const protocol::ProcessInfo *p : next)
        if (!at.contains(p->pid))
            added.push_back({p->pid, p});
    if (!added.empty()) {
        // The last row is inclusive: two processes added to three rows become rows 3 to 4. From
        // here on m_rows holds exactly the pids of next, perhaps in another order.
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + added.size()) - 1);
        for (const Row &r : added) {
            at.insert(r.pid, int(m_rows.size()));
            m_rows.push_back(r);
        }
        endInsertRows();
    }

    // Which rows show a different process record than before (compared before the old list goes).
    std::vector<bool> changed(m_rows.size(), false);
    bool anyChanged = false;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const protocol::ProcessInfo *p = byPid.value(m_rows[i].pid);
        // Equal pointers, as for rows just added or an unchanged list, skip the comparison by
        // value. The old pointers are still valid because m_list hasn't been replaced yet.
        if (m_rows[i].p != p && !(*m_rows[i].p == *p)) {
            changed[i] = true;
            anyChanged = true;
        }
    }

    bool reordered = false;
    for (size_t i = 0; i < next.size() && !reordered; ++i)
        reordered = m_rows[i].pid != next[i]->pid;
    if (reordered) {
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Read after the signal, since views may create persistent indexes while handling it.
        const QModelIndexList persistent = persistentIndexList();
        std::vector<int> newRowOf(m_rows.size());
        // Maps old rows to new ones: pids 10, 20, 30 becoming 30, 10, 20 give 1, 2, 0.
        for (size_t i = 0; i < next.size(); ++i)
            newRowOf[size_t(at.value(next[i]->pid))] = int(i);
        std::vector<bool> changedNext(next.size());
        // The flags move with their rows, because the notices further down use the new row
        // numbers.
        for (size_t i = 0; i < m_rows.size(); ++i)
            changedNext[size_t(newRowOf[i])] = changed[i];
        changed = std::move(changedNext);
        for (size_t i = 0; i < next.size(); ++i)
            m_rows[i] = {next[i]->pid, next[i]};
        QModelIndexList to;
        to.reserve(persistent.size());
        for (const QModelIndex &from : persistent)
            to << index(newRowOf[size_t(from.row())], from.column());
        // Makes persistent indexes, such as a selection, follow their process to its new row.
        changePersistentIndexList(persistent, to);
        // Replaced only now that no row points into the old list, which this may free, and before
        // the signal, so that views reading in response get the new values.
        m_list = std::move(list);
        m_view = view;
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    } else {
        for (size_t i = 0; i < next.size(); ++i)
            m_rows[i].p = next[i];
        m_list = std::move(list);
        m_view = view;
    }

    if (timesMoved && !m_rows.empty()) {
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
    } else if (anyChanged) {
        // One notice per run of changed rows.
        for (size_t i = 0; i < changed.size();) {
            if (!changed[i]) {
                ++i;
                continue;
            }
            // Flags 0, 1, 1, 0, 1 give two notices, for rows 1 to 2 and for row 4.
            size_t last = i;
            while (last + 1 < changed.size() && changed[last + 1])
                ++last;
            Q_EMIT dataChanged(index(int(i)), index(int(last)));
            i = last + 1;
        }
    }
    // Compares totals only, so one process gone and one added sends nothing.
    if (int(m_rows.size()) != before)
        Q_EMIT countChanged();
}

} // namespace ph::views
