#pragma once
// A list model of keyed rows with incremental updates: a new list of rows is turned into the
// smallest run of removals, moves, insertions and per-role changes, so delegates of unchanged
// rows are never rebuilt and bindings of unchanged roles never re-run. Subclasses name the roles
// and may add roles computed on the fly from view state (hover, visibility).

#include <QAbstractListModel>
#include <QHash>
#include <QVariant>

#include <vector>

namespace ph::views {

class RowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row {
        QString key;           // unique within the model
        QVariantList values;   // one per stored role, in role order
    };

    // `stored` are the roles carried by rows; `computed` the roles answered by computed().
    RowsModel(QList<QByteArray> stored, QList<QByteArray> computed, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const Row &row(int i) const { return m_rows[size_t(i)]; }
    int indexOf(const QString &key) const;
    // The role id of a stored or computed role name; -1 when unknown.
    int role(const QByteArray &name) const;
    QVariant value(int row, const QByteArray &name) const;

    // Replaces the whole list, row by row.
    void setRows(std::vector<Row> rows);
    // Replaces one row that keeps its key; only roles whose value differs are announced.
    void updateRow(int index, Row row);

protected:
    // Replaces a row's values without announcing it: for rows no view shows now, announced later
    // with announceRow() when one does.
    void replaceSilently(int index, Row row);
    void announceRow(int index);
    virtual QVariant computed(int row, int role) const;
    // Announces a change of computed roles on every row.
    void computedChanged(const QList<int> &roles);
    // Asks `changed(i)` of every row in order and announces `roles` on the rows it answers true
    // for, in contiguous runs.
    template <class F> void announceWhere(const QList<int> &roles, F changed)
    {
        const int n = count();
        int runStart = -1;
        for (int i = 0; i <= n; ++i) {
            const bool yes = i < n && changed(i);
            if (yes && runStart < 0)
                runStart = i;
            if (!yes && runStart >= 0) {
                Q_EMIT dataChanged(index(runStart), index(i - 1), roles);
                runStart = -1;
            }
        }
    }
    int firstComputedRole() const { return Qt::UserRole + 1 + int(m_stored.size()); }

Q_SIGNALS:
    void countChanged();

private:
    void rebuildIndex();

    QList<QByteArray> m_stored;
    QList<QByteArray> m_computed;
    std::vector<Row> m_rows;
    QHash<QString, int> m_index;
};

} // namespace ph::views
