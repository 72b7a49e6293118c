#include "views/RowsModel.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace ph::views {

RowsModel::RowsModel(QList<QByteArray> stored, QList<QByteArray> computed, QObject *parent)
    : QAbstractListModel(parent), m_stored(std::move(stored)), m_computed(std::move(computed))
{
}

int RowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Slots count stored roles first: with four stored names, Qt::UserRole + 1 is slot 0 and the
    // first computed role is slot 4.
    const int slot = role - Qt::UserRole - 1;
    if (slot >= 0 && slot < m_stored.size()) {
        const QVariantList &values = m_rows[size_t(index.row())].values;
        // A row may carry fewer values than there are stored roles; the missing ones read as an
        // invalid QVariant.
        return slot < values.size() ? values[slot] : QVariant();
    }
    if (slot >= m_stored.size() && slot < m_stored.size() + m_computed.size())
        return computed(index.row(), role);
    return {};
}

QHash<int, QByteArray> RowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    int r = Qt::UserRole + 1;
    for (const QByteArray &n : m_stored)
        names.insert(r++, n);
    for (const QByteArray &n : m_computed)
        names.insert(r++, n);
    return names;
}

int RowsModel::indexOf(const QString &key) const { return m_index.value(key, -1); }

int RowsModel::role(const QByteArray &name) const
{
    const qsizetype s = m_stored.indexOf(name);
    if (s >= 0)
        return Qt::UserRole + 1 + int(s);
    const qsizetype c = m_computed.indexOf(name);
    if (c >= 0)
        return firstComputedRole() + int(c);
    return -1;
}

QVariant RowsModel::value(int row, const QByteArray &name) const
{
    // An unknown name gives role -1 and a bad row gives an invalid index; data() answers both with
    // an empty QVariant.
    return data(index(row), role(name));
}

QVariant RowsModel::computed(int, int) const { return {}; }

void RowsModel::computedChanged(const QList<int> &roles)
{
    // An empty model has no first or last index to report, so nothing is emitted.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), roles);
}

void RowsModel::rebuildIndex()
{
    m_index.clear();
    m_index.reserve(qsizetype(m_rows.size()));
    // With duplicate keys the last row wins, because a later insert replaces the earlier position.
    for (int i = 0; i < int(m_rows.size()); ++i)
        m_index.insert(m_rows[size_t(i)].key, i);
}

// Replaces only the values; the caller must already have matched the key, since m_index is not
// touched.
void RowsModel::updateRow(int i, Row next)
{
    Row &current = m_rows[size_t(i)];
    // A row handed back as it was (the same shared values) has nothing to compare.
    if (current.values.isSharedWith(next.values))
        return;
    QList<int> changed;
    for (int r = 0; r < m_stored.size(); ++r) {
        // Values missing on either side compare as empty, so lists of different length are handled
        // and a dropped value counts as a change.
        const QVariant a = r < current.values.size() ? current.values[r] : QVariant();
        const QVariant b = r < next.values.size() ? next.values[r] : QVariant();
        if (a != b)
            changed.append(Qt::UserRole + 1 + r);
    }
    // Stored before the signal, so a handler that reads the row gets the new values.
    current.values = std::move(next.values);
    if (!changed.isEmpty())
        Q_EMIT dataChanged(index(i), index(i), changed);
}

// Changes values without telling views; announceRow() sends the signal for the row.
void RowsModel::replaceSilently(int i, Row row) { m_rows[size_t(i)].values = std::move(row.values); }

void RowsModel::announceRow(int i)
{
    // Lists each stored role without comparing, as the old values are no longer at hand. Computed
    // roles are left out.
    QList<int> roles;
    roles.reserve(m_stored.size());
    for (int r = 0; r < m_stored.size(); ++r)
        roles.append(Qt::UserRole + 1 + r);
    Q_EMIT dataChanged(index(i), index(i), roles);
}

void RowsModel::setRows(std::vector<Row> rows)
{
    const int before = count();
    // The usual publish: the same keys in the same order, some values changed.
    if (rows.size() == m_rows.size()) {
        bool sameKeys = true;
        for (std::size_t i = 0; sameKeys && i < rows.size(); ++i)
            sameKeys = rows[i].key == m_rows[i].key;
        if (sameKeys) {
            for (std::size_t i = 0; i < rows.size(); ++i)
                updateRow(int(i), std::move(rows[i]));
            return;
        }
    }
    QSet<QString> wanted;
    for (const Row &r : rows)
        wanted.insert(r.key);

    // The key index is made anew only where a step changed the rows' places, not after each move
    // or insertion: a list of thousands of rows (the fleet summary's) with a few dozen changes
    // hashed every key each time. Between the two steps its keys are the rows kept, which is all
    // the second step asks of it.
    bool moved = false;
    // 1. Drop rows that are gone, in contiguous runs from the end.
    for (int i = int(m_rows.size()) - 1; i >= 0;) {
        if (wanted.contains(m_rows[size_t(i)].key)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !wanted.contains(m_rows[size_t(first - 1)].key))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + i + 1);
        endRemoveRows();
        moved = true;
        i = first - 1;
    }
    if (std::exchange(moved, false))
        rebuildIndex();

    // 2. Walk the new order: a row in place is updated, one further down is moved up, a new key
    //    is inserted. Everything above row i is in its place, so a kept key not at i is below it.
    for (int i = 0; i < int(rows.size()); ++i) {
        Row &next = rows[size_t(i)];
        if (i < int(m_rows.size()) && m_rows[size_t(i)].key == next.key) {
            updateRow(i, std::move(next));
            continue;
        }
        if (m_index.contains(next.key)) {
            int from = i + 1;
            while (m_rows[size_t(from)].key != next.key)
                ++from;
            beginMoveRows({}, from, from, {}, i);
            std::rotate(m_rows.begin() + i, m_rows.begin() + from, m_rows.begin() + from + 1);
            endMoveRows();
            moved = true;
            updateRow(i, std::move(next));
            continue;
        }
        // A run of new keys goes in as one insertion.
        int last = i;
        while (last + 1 < int(rows.size()) && !m_index.contains(rows[size_t(last + 1)].key))
            ++last;
        beginInsertRows({}, i, last);
        m_rows.insert(m_rows.begin() + i, std::make_move_iterator(rows.begin() + i),
                      std::make_move_iterator(rows.begin() + last + 1));
        endInsertRows();
        moved = true;
        i = last;
    }
    if (moved)
        rebuildIndex();
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace ph::views
