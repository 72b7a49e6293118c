#pragma once
// The processes tab's rows: the latest process list, filtered and sorted in C++, applied in place
// by pid. A new report removes the rows whose pid is gone, appends the new ones, moves rows into
// the new order as one layout change and announces changed values, so delegates of processes that
// stay are never rebuilt. Cell texts are made when a row is read, so applying a report of
// thousands of processes costs a filter, a stable sort and a comparison per row.

#include "protocol/SessionMessages.h"

#include <QAbstractListModel>
#include <QHash>

#include <memory>
#include <vector>

namespace ph::views {

enum class ProcessSort { Command, User, Cpu, Memory, Threads };

class ProcessModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        PidRole = Qt::UserRole + 1,
        CommandRole,
        UserRole,
        ContainerRole,
        CpuRole,
        CpuBarRole, // 0…1
        MemoryRole,
        MemoryBarRole, // 0…1
        ThreadsRole,
        StartedRole,
    };

    using List = std::shared_ptr<const std::vector<protocol::ProcessInfo>>;

    struct View {
        QString filter;
        ProcessSort sort = ProcessSort::Cpu;
        bool descending = true;
        int64_t memTotalBytes = 0; // 0: unknown
        int64_t now = 0;           // ms, for the start times
        bool operator==(const View &) const = default;
    };

    explicit ProcessModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Applies a process list under a filter and sort. A pid that appears twice in one list is
    // shown once (its first entry).
    void apply(List list, const View &view);
    int64_t pidAt(int row) const { return m_rows[size_t(row)].pid; }

    // Whether `p` passes the filter (already lower case): "{cmd} {user}" and " container" for a
    // process in a container, compared in lower case.
    static bool matches(const protocol::ProcessInfo &p, const QString &lowerFilter);
    // The list in the order shown: filtered, then stably sorted by the key and direction.
    static std::vector<const protocol::ProcessInfo *> ordered(const std::vector<protocol::ProcessInfo> &list,
                                                              const View &view);

Q_SIGNALS:
    void countChanged();

private:
    struct Row {
        int64_t pid;
        const protocol::ProcessInfo *p;
    };
    List m_list;
    View m_view;
    std::vector<Row> m_rows;
};

} // namespace ph::views
