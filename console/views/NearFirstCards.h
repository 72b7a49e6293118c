#pragma once
// The cards the stage makes delegates for: at first only those near the view, then the rest a
// batch at a time once the window has shown its first frame, until every card has one.
//
// A thousand card delegates cost more before the first frame than everything else the fleet adds
// to it, and only a few dozen of them are on screen then. Every card must still exist in the end:
// Tab walks the cards in model order and each card is an accessible button. The rows keep the
// card model's order, so a Repeater over this model stacks its delegates (and so the Tab order)
// as a Repeater over the card model would; a card coming into view is made at once.

#include "views/FleetModels.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <vector>

namespace ph::views {

class NearFirstCards : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The card model whose rows this one shows, in its order; null for none.
    Q_PROPERTY(ph::views::CardModel *cards READ cards WRITE setCards NOTIFY cardsChanged)
    // The window whose first frame starts the making of the cards not in view; until it has
    // shown one, only cards in view are made. Null waits for a window.
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    // Every card of the card model is a row here, and cards added later become rows at once.
    Q_PROPERTY(bool complete READ isComplete NOTIFY completeChanged)

public:
    explicit NearFirstCards(QObject *parent = nullptr);

    // Cards made per batch after the first frame, and the pause between batches: a batch costs
    // a few milliseconds of the window's thread, so frames and messages go on between batches.
    static constexpr int kBatch = 40;
    static constexpr int kBatchIntervalMs = 10;

    CardModel *cards() const { return m_cards; }
    void setCards(CardModel *cards);
    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    bool isComplete() const { return m_complete; }

    // Makes rows for up to `n` more cards, the first not made yet in model order.
    void makeMore(int n);
    // The card model's row behind row `row` here.
    int sourceRow(int row) const { return m_rows[size_t(row)]; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void cardsChanged();
    void windowChanged();
    void completeChanged();

private:
    // Rows here of the card model's rows in [first, last], as [begin, end).
    std::pair<int, int> rowsOf(int first, int last) const;
    bool isInView(int sourceRow) const;
    // Makes the given card model rows (ascending, none made yet) rows here, in contiguous runs.
    void make(const std::vector<int> &sourceRows);
    void checkComplete();
    void rebuild();
    void onInserted(int first, int last);
    void onAboutToRemove(int first, int last);
    void onRemoved(int first, int last);
    void onAboutToMove(int first, int last, int destination);
    void onMoved(int first, int last, int destination);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

    QPointer<CardModel> m_cards;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frameSwapped;
    QTimer m_batches;
    std::vector<int> m_rows; // card model rows, ascending
    bool m_complete = false;
    bool m_removing = false;
    bool m_moving = false;
    int m_inViewRole = -1;
};

} // namespace ph::views
