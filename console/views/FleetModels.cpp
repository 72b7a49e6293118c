#include "views/FleetModels.h"

#include "views/FleetLayout.h"
#include "views/Theme.h"

#include <algorithm>
#include <cmath>

namespace ph::views {

namespace {

// Cards just outside the screen are kept drawn so a pan shows no pop-in.
constexpr double kViewMargin = 240;
constexpr double kMarkerPillHeight = 22; // as AttackMarker.qml draws it

} // namespace

// ---- cards -----------------------------------------------------------------------------------

namespace {

QList<QByteArray> cardRoleNames()
{
    return {
#define PH_CARD_ROLE_NAME(role) QByteArrayLiteral(#role),
        PH_CARD_ROLES(PH_CARD_ROLE_NAME)
#undef PH_CARD_ROLE_NAME
    };
}

} // namespace

// Hands the list over by move, so a CardValues is spent after one call. A role left unset is still
// an invalid QVariant, which the assert catches in builds that keep Q_ASSERT.
QVariantList CardValues::take()
{
    Q_ASSERT(std::none_of(m_values.cbegin(), m_values.cend(), [](const QVariant &v) { return !v.isValid(); }));
    return std::move(m_values);
}

CardModel::CardModel(QObject *parent) : RowsModel(cardRoleNames(), {"hovered", "dimmed", "inView"}, parent)
{
    static_assert(int(CardComputedRole::Count) == 3, "the computed role names above follow the enum");
    // What was last announced of each card stays with its card when rows come, go or move:
    // otherwise a card moved into view where an announced one used to be would never hear that
    // it is in view (no flip at that row), nor one that left it.
    const auto each = [this](auto &&change) {
        change(m_inView);
        change(m_stale);
    };
    connect(this, &QAbstractItemModel::rowsInserted, this, [each](const QModelIndex &, int first, int last) {
        each([&](std::vector<bool> &v) {
            if (size_t(first) <= v.size())
                v.insert(v.begin() + first, size_t(last - first + 1), false);
        });
    });
    connect(this, &QAbstractItemModel::rowsRemoved, this, [each](const QModelIndex &, int first, int last) {
        each([&](std::vector<bool> &v) {
            if (size_t(first) < v.size())
                v.erase(v.begin() + first, v.begin() + std::min(size_t(last) + 1, v.size()));
        });
    });
    connect(this, &QAbstractItemModel::rowsMoved, this,
            [each](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                each([&](std::vector<bool> &v) {
                    if (size_t(std::max(last + 1, destination)) > v.size())
                        return;
                    if (destination < first)
                        std::rotate(v.begin() + destination, v.begin() + first, v.begin() + last + 1);
                    else
                        std::rotate(v.begin() + first, v.begin() + last + 1, v.begin() + destination);
                });
            });
}

bool CardModel::meets(int row) const
{
    // Before the stage knows its size nothing is on screen; making every card then would cost
    // a thousand card drawings before the first frame.
    if (m_visible.isEmpty())
        return false;
    const QVariantList &values = this->row(row).values;
    const double x = values[int(CardRole::posX)].toDouble();
    const double y = values[int(CardRole::posY)].toDouble();
    // With the left edge of the view at x = 1000, a card still counts while its right edge lies
    // beyond 760.
    return m_visible.adjusted(-kViewMargin, -kViewMargin, kViewMargin, kViewMargin)
        .intersects(QRectF(x, y, kCardWidth, kCardHeight));
}

QVariant CardModel::computed(int row, int role) const
{
    const QString id = this->row(row).key;
    // Computed roles are numbered from firstComputedRole(), so the difference is the enum value; a
    // number outside the enum ends at the invalid QVariant below.
    switch (CardComputedRole(role - firstComputedRole())) {
    case CardComputedRole::hovered: return !m_hovered.isEmpty() && id == m_hovered;
    case CardComputedRole::dimmed: return !m_hovered.isEmpty() && id != m_hovered;
    case CardComputedRole::inView: return meets(row);
    case CardComputedRole::Count: break;
    }
    return {};
}

void CardModel::setHovered(const QString &id)
{
    if (id == m_hovered)
        return;
    m_hovered = id;
    computedChanged(
        {firstComputedRole() + int(CardComputedRole::hovered), firstComputedRole() + int(CardComputedRole::dimmed)});
}

void CardModel::updateCard(int i, Row row)
{
    const int n = count();
    // The row count can have changed since the flags were last sized, so both lists are brought to
    // it before they are indexed.
    m_inView.resize(size_t(n), false);
    m_stale.resize(size_t(n), false);
    // Whether it is in view is judged with the new values: a card can move.
    const bool wasInView = m_inView[size_t(i)];
    // With an empty rectangle meets() is false for each row, so without the second test changes
    // made before the stage has a size would all be held back.
    if (wasInView || m_visible.isEmpty()) {
        updateRow(i, std::move(row));
        return;
    }
    replaceSilently(i, std::move(row));
    if (meets(i)) {
        m_inView[size_t(i)] = true;
        m_stale[size_t(i)] = false;
        announceRow(i);
        const QList<int> roles{firstComputedRole() + int(CardComputedRole::inView)};
        Q_EMIT dataChanged(index(i), index(i), roles);
        return;
    }
    m_stale[size_t(i)] = true;
}

void CardModel::flushQuiet()
{
    for (std::size_t i = 0; i < m_stale.size() && int(i) < count(); ++i)
        if (m_stale[i])
            announceRow(int(i));
    m_stale.assign(m_stale.size(), false);
}

void CardModel::setVisibleRect(const QRectF &rect)
{
    m_visible = rect;
    // Announce only the cards that came into view or left it.
    const int n = count();
    m_inView.resize(size_t(n), false);
    m_stale.resize(size_t(n), false);
    announceWhere({firstComputedRole() + int(CardComputedRole::inView)}, [this](int i) {
        const bool now = meets(i);
        const bool flipped = now != m_inView[size_t(i)];
        m_inView[size_t(i)] = now;
        if (now && m_stale[size_t(i)]) {
            m_stale[size_t(i)] = false;
            announceRow(i);
        }
        return flipped;
    });
}

// ---- frames ----------------------------------------------------------------------------------

FrameModel::FrameModel(QObject *parent)
    : RowsModel({"name", "countText", "posX", "posY", "frameWidth", "frameHeight"}, {}, parent)
{
}

// ---- edges -----------------------------------------------------------------------------------

EdgeModel::EdgeModel(QObject *parent)
    : RowsModel({"fromId", "toId", "x0", "y0", "cx1", "cy1", "cx2", "cy2", "x1", "y1", "mx", "my",
                 "lead", "tail", "tailWarning", "broken", "connections"},
                {"strokeColor", "strokeWidth", "edgeOpacity", "labelShown"}, parent)
{
}

// The offsets from firstComputedRole() follow the second name list in the constructor:
// strokeColor, strokeWidth, edgeOpacity, labelShown. Reordering that list means reordering these
// tests.
QVariant EdgeModel::computed(int row, int role) const
{
    const int first = firstComputedRole();
    const bool broken = value(row, "broken").toBool();
    const bool touches = !m_hovered.isEmpty()
                         && (value(row, "fromId").toString() == m_hovered
                             || value(row, "toId").toString() == m_hovered);
    if (role == first) {
        // Broken wins over hover, so a broken edge keeps the warning colour even when its server
        // is under the pointer.
        if (broken)
            return Theme::warning();
        return touches ? Theme::selection() : QColor(255, 255, 255, 33);
    }
    if (role == first + 1) {
        // The square root tames large counts and the cap holds the width at 5.5: 4 connections
        // give 3.5, and 16 or more give 5.5.
        if (m_netLens)
            return 1.5 + std::min(4.0, std::sqrt(value(row, "connections").toDouble()));
        return touches ? 2.0 : 1.5;
    }
    if (role == first + 2)
        return !m_hovered.isEmpty() && !touches ? 0.2 : 1.0;
    if (role == first + 3)
        return broken || m_netLens || touches;
    return {};
}

void EdgeModel::setHovered(const QString &id)
{
    if (id == m_hovered)
        return;
    m_hovered = id;
    const int f = firstComputedRole();
    computedChanged({f, f + 1, f + 2, f + 3});
}

void EdgeModel::setNetLens(bool on)
{
    if (on == m_netLens)
        return;
    m_netLens = on;
    const int f = firstComputedRole();
    // Colour and opacity do not read the lens, so only width and label are announced.
    computedChanged({f + 1, f + 3});
}

// ---- attack markers --------------------------------------------------------------------------

MarkerModel::MarkerModel(QObject *parent)
    : RowsModel({"serverId", "posX", "posY", "rise", "text"}, {"dimmed", "inView"}, parent)
{
}

QVariant MarkerModel::computed(int row, int role) const
{
    switch (MarkerComputedRole(role - firstComputedRole())) {
    case MarkerComputedRole::dimmed: return !m_hovered.isEmpty() && this->row(row).key != m_hovered;
    case MarkerComputedRole::inView: return meets(row, m_visible);
    }
    return {};
}

bool MarkerModel::meets(int row, const QRectF &visible) const
{
    if (visible.isEmpty())
        return false;
    // The pill's width follows its text, which the model does not measure: half a card's width
    // either side of the line holds the longest count and address.
    const QVariantList &values = this->row(row).values; // serverId, posX, posY, rise, text
    const double x = values[1].toDouble();
    const double y = values[2].toDouble();
    const double top = y - values[3].toDouble() - kMarkerPillHeight;
    return visible.adjusted(-kViewMargin, -kViewMargin, kViewMargin, kViewMargin)
        .intersects(QRectF(x - kCardWidth / 2, top, kCardWidth, y - top));
}

void MarkerModel::setVisibleRect(const QRectF &rect)
{
    m_visible = rect;
    // Announce only the markers that came into view or left it. Kept by server, not by row: rows
    // come and go with every new list.
    QSet<QString> inView;
    announceWhere({firstComputedRole() + int(MarkerComputedRole::inView)}, [&](int i) {
        const bool now = meets(i, rect);
        if (now)
            inView.insert(row(i).key);
        return now != m_inView.contains(row(i).key);
    });
    m_inView = std::move(inView);
}

void MarkerModel::setHovered(const QString &id)
{
    if (id == m_hovered)
        return;
    m_hovered = id;
    computedChanged({firstComputedRole() + int(MarkerComputedRole::dimmed)});
}

} // namespace ph::views
