#pragma once
// The processes tab: the latest process list as a sortable, filterable table, read-only. The sort
// starts at CPU, descending; equal values keep the list's order.

#include "views/server/ProcessModel.h"
#include "views/server/TabViewModel.h"

#include <QVariantList>

namespace ph::views {

class ProcessesViewModel final : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")
    // "The process list is only available while the server is online." when offline with no
    // list; empty otherwise (the table shows).
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    // [{label, key, sortable}] for the seven columns; the selected header carries " ↓" or " ↑".
    Q_PROPERTY(QVariantList columns READ columns NOTIFY sortChanged)
    Q_PROPERTY(QAbstractItemModel *rows READ rows CONSTANT)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit ProcessesViewModel(ServerViewModel *frame);
    void update(const ServerInputs &in) override;

    QString message() const { return m_message; }
    QString filter() const { return m_filter; }
    void setFilter(const QString &filter);
    QVariantList columns() const;
    QAbstractItemModel *rows() const { return m_model; }
    ProcessModel *model() const { return m_model; }
    static QVariantMap texts();
    ProcessSort sort() const { return m_sort; }
    bool isDescending() const { return m_descending; }

    // A click on a header: a new column starts ascending for Command and User, descending for
    // the others; the selected one flips. "pid" and "started" are not sortable.
    Q_INVOKABLE void sortBy(const QString &key);

Q_SIGNALS:
    void changed();
    void filterChanged();
    void sortChanged();

private:
    void apply();

    ProcessModel *m_model;
    QString m_message;
    QString m_filter;
    ProcessSort m_sort = ProcessSort::Cpu;
    bool m_descending = true;
    ProcessModel::List m_list;
    int64_t m_memTotal = 0;
    int64_t m_now = 0;
};

} // namespace ph::views
