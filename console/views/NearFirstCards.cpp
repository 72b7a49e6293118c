/*
 * Keeps a growing subset of a card model's rows: m_rows holds their row numbers there, and a row
 * here is an index into that list. Batches, insertions and a change of the in-view role all add
 * cards through make(). The card model's other row signals renumber m_rows, with Qt's begin call
 * made in the about-to signal and the end call once the numbers are right. The first swapped frame
 * starts the batch timer, which runs until checkComplete() sets m_complete; nothing here clears
 * that flag again.
 */
#include "views/NearFirstCards.h"

#include <algorithm>

namespace ph::views {

NearFirstCards::NearFirstCards(QObject *parent) : QAbstractListModel(parent)
{
    m_batches.setInterval(kBatchIntervalMs);
    connect(&m_batches, &QTimer::timeout, this, [this] {
        if (!m_cards || m_complete)
            m_batches.stop();
        else
            makeMore(kBatch);
    });
}

void NearFirstCards::setCards(CardModel *cards)
{
    if (cards == m_cards)
        return;
    // Signals of the former card model would otherwise go on renumbering rows that now belong to
    // another one.
    if (m_cards)
        disconnect(m_cards, nullptr, this, nullptr);
    // roleNames(), data() and the rows all depend on m_cards, so they change together within one
    // reset. The role is looked up before rebuild(), which needs it to tell the cards in view.
    beginResetModel();
    m_cards = cards;
    m_inViewRole = cards ? cards->role("inView") : -1;
    rebuild();
    endResetModel();
    if (cards) {
        connect(cards, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { onInserted(first, last); });
        connect(cards, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &, int first, int last) { onAboutToRemove(first, last); });
        connect(cards, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { onRemoved(first, last); });
        connect(cards, &QAbstractItemModel::rowsAboutToBeMoved, this,
                [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                    onAboutToMove(first, last, destination);
                });
        connect(cards, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                    onMoved(first, last, destination);
                });
        connect(cards, &QAbstractItemModel::dataChanged, this, &NearFirstCards::onDataChanged);
        // The card model never resets nor lays out anew; if it did, the made cards would be
        // those in view again (or all of them, once complete).
        const auto reset = [this] {
            beginResetModel();
            rebuild();
            endResetModel();
        };
        connect(cards, &QAbstractItemModel::modelReset, this, reset);
        connect(cards, &QAbstractItemModel::layoutChanged, this, reset);
        // destroyed comes from the QObject destructor, when the CardModel part is already gone, so
        // the rows are just cleared and the model is not asked for anything.
        connect(cards, &QObject::destroyed, this, [this] {
            beginResetModel();
            m_rows.clear();
            endResetModel();
        });
    }
    Q_EMIT cardsChanged();
}

void NearFirstCards::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    disconnect(m_frameSwapped);
    m_window = window;
    // The queued connection runs the lambda on this object's thread, though the scene graph may
    // emit frameSwapped on its render thread; a QTimer must be started from its own thread. Once
    // complete, there is nothing left to wait for.
    if (window && !m_complete)
        m_frameSwapped = connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                // Several frames may have been swapped before the first of these calls runs.
                disconnect(m_frameSwapped);
                // A second queued call must not restart a running timer, as that would begin its
                // interval anew.
                if (!m_complete && !m_batches.isActive())
                    m_batches.start();
            },
            Qt::QueuedConnection);
    Q_EMIT windowChanged();
}

int NearFirstCards::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant NearFirstCards::data(const QModelIndex &index, int role) const
{
    if (!m_cards || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return m_cards->data(m_cards->index(m_rows[size_t(index.row())]), role);
}

QHash<int, QByteArray> NearFirstCards::roleNames() const
{
    return m_cards ? m_cards->roleNames() : QHash<int, QByteArray>();
}

// Both searches rely on m_rows being ascending. With m_rows {2, 5, 7}, the card rows 3 to 6 give
// {1, 2}, which is row 1 alone; when none of them is made, begin equals end.
std::pair<int, int> NearFirstCards::rowsOf(int first, int last) const
{
    const auto begin = std::lower_bound(m_rows.begin(), m_rows.end(), first);
    const auto end = std::upper_bound(begin, m_rows.end(), last);
    return {int(begin - m_rows.begin()), int(end - m_rows.begin())};
}

bool NearFirstCards::isInView(int sourceRow) const
{
    return m_cards->data(m_cards->index(sourceRow), m_inViewRole).toBool();
}

void NearFirstCards::rebuild()
{
    m_rows.clear();
    if (!m_cards)
        return;
    for (int s = 0; s < m_cards->count(); ++s)
        if (m_complete || isInView(s))
            m_rows.push_back(s);
}

void NearFirstCards::make(const std::vector<int> &sourceRows)
{
    for (size_t i = 0; i < sourceRows.size();) {
        // A run of cards with no made card between them goes in as one insertion.
        const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), sourceRows[i]);
        const int row = int(at - m_rows.begin());
        // The run ends before the next made card, read here because the insertion below
        // invalidates `at`. With m_rows {3, 8}, ten cards and 1, 2, 5, 9 to make, the insertions
        // are rows 0 to 1, then row 3, then row 5.
        const int bound = at == m_rows.end() ? m_cards->count() : *at;
        size_t j = i + 1;
        while (j < sourceRows.size() && sourceRows[j] < bound)
            ++j;
        beginInsertRows({}, row, row + int(j - i) - 1);
        m_rows.insert(m_rows.begin() + row, sourceRows.begin() + qsizetype(i), sourceRows.begin() + qsizetype(j));
        endInsertRows();
        i = j;
    }
}

void NearFirstCards::makeMore(int n)
{
    if (!m_cards || m_complete)
        return;
    std::vector<int> next;
    size_t made = 0;
    // Walks the card rows and m_rows side by side, so the gaps are found in one pass. With m_rows
    // {0, 3} and n = 2 it collects 1 and 2.
    for (int s = 0; s < m_cards->count() && int(next.size()) < n; ++s) {
        if (made < m_rows.size() && m_rows[made] == s)
            ++made;
        else
            next.push_back(s);
    }
    make(next);
    checkComplete();
}

void NearFirstCards::checkComplete()
{
    // An empty card model counts as complete too, so cards added to it afterwards become rows at
    // once, in view or not.
    if (!m_cards || int(m_rows.size()) < m_cards->count())
        return;
    m_batches.stop();
    disconnect(m_frameSwapped);
    m_complete = true;
    Q_EMIT completeChanged();
}

void NearFirstCards::onInserted(int first, int last)
{
    const int n = last - first + 1;
    // The made rows take their new numbers before make() searches them and before a view can ask
    // data() for them.
    for (int &s : m_rows)
        if (s >= first)
            s += n;
    std::vector<int> made;
    for (int s = first; s <= last; ++s)
        if (m_complete || isInView(s))
            made.push_back(s);
    make(made);
}

void NearFirstCards::onAboutToRemove(int first, int last)
{
    // m_rows stays as it is until the removal is done, so onRemoved() finds the same range again.
    // Without a made card in the range no removal is announced, and m_removing tells onRemoved()
    // to skip the end call.
    const auto [begin, end] = rowsOf(first, last);
    m_removing = begin < end;
    if (m_removing)
        beginRemoveRows({}, begin, end - 1);
}

void NearFirstCards::onRemoved(int first, int last)
{
    const auto [begin, end] = rowsOf(first, last);
    m_rows.erase(m_rows.begin() + begin, m_rows.begin() + end);
    const int n = last - first + 1;
    // The rows behind the gap close up even if no made card was removed: with m_rows {2, 5, 7},
    // removing 4 to 6 leaves {2, 4}.
    for (int &s : m_rows)
        if (s > last)
            s -= n;
    if (std::exchange(m_removing, false))
        endRemoveRows();
}

void NearFirstCards::onAboutToMove(int first, int last, int destination)
{
    const auto [begin, end] = rowsOf(first, last);
    // `destination` is the card row, numbered before the move, that the moved cards go in front
    // of; `to` is the same place among the made rows.
    const int to = int(std::lower_bound(m_rows.begin(), m_rows.end(), destination) - m_rows.begin());
    // Made rows that keep their place among the made ones need no move here (and Qt refuses one).
    m_moving = begin < end && beginMoveRows({}, begin, end - 1, {}, to);
}

void NearFirstCards::onMoved(int first, int last, int destination)
{
    const int n = last - first + 1;
    // Renumbers even when no move was announced. With m_rows {1, 4, 6}, moving row 4 in front of 6
    // turns 4 into 5 and leaves 6 alone: the made order holds, but the numbers differ.
    for (int &s : m_rows) {
        if (s >= first && s <= last)
            s = (destination > last ? destination - n : destination) + (s - first);
        else if (destination > last && s > last && s < destination)
            s -= n;
        else if (destination < first && s >= destination && s < first)
            s += n;
    }
    // The moved rows moved here too (or kept their place among the made ones): in their new
    // places the made rows are again in the card model's order.
    std::sort(m_rows.begin(), m_rows.end());
    if (std::exchange(m_moving, false))
        endMoveRows();
}

void NearFirstCards::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    const int first = topLeft.row();
    const int last = bottomRight.row();
    const auto [begin, end] = rowsOf(first, last);
    if (begin < end)
        Q_EMIT dataChanged(index(begin), index(end - 1), roles);
    // An empty role list means that any role may have changed. A card that leaves the view keeps
    // its row.
    if (m_complete || !(roles.isEmpty() || roles.contains(m_inViewRole)))
        return;
    // A card that comes into view is made at once.
    std::vector<int> made;
    auto next = m_rows.begin() + begin;
    for (int s = first; s <= last; ++s) {
        if (next != m_rows.end() && *next == s) {
            ++next;
            continue;
        }
        if (isInView(s))
            made.push_back(s);
    }
    // Called only after the walk, since inserting into m_rows would invalidate `next`.
    make(made);
}

} // namespace ph::views
