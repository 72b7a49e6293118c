#pragma once
// The list models behind the fleet stage. Each holds decided values only; the few roles that
// depend on the pointer (hover) or the visible part of the stage are computed from view state
// held by the model, so hovering or panning announces a role change and rebuilds nothing.

#include "views/RowsModel.h"

#include <QQmlEngine>
#include <QRectF>
#include <QSet>

namespace ph::views {

// Every stored card role, in model order. The model's role names and each row's values are both
// made from this one list, so QML names and C++ positions cannot drift apart.
// clang-format off
#define PH_CARD_ROLES(X)                                                                                  \
    X(serverId) X(name) X(accessibleName) X(platform) X(status) X(online) X(posX) X(posY) X(hasMetrics)  \
    X(cpu) X(mem) X(disk) X(cpuAlpha) X(memAlpha) X(diskAlpha) X(bigValue) X(bigCritical) X(caption)     \
    X(cpuFigure) X(memFigure) X(diskFigure) X(sparkLines) X(sparkAreas) X(sparkColor) X(bottomText)     \
    X(bottomSeverity) X(bottomColor) X(glowColor) X(glowOpacity) X(tooltip)
// clang-format on

enum class CardRole {
#define PH_CARD_ROLE_ENUM(role) role,
    PH_CARD_ROLES(PH_CARD_ROLE_ENUM)
#undef PH_CARD_ROLE_ENUM
        Count
};

// Roles the model answers itself, after the stored ones.
enum class CardComputedRole { hovered, dimmed, inView, Count };

// One card row's stored values, set by role in any order.
class CardValues {
public:
    CardValues() : m_values(int(CardRole::Count)) {}
    CardValues &set(CardRole role, QVariant value)
    {
        m_values[int(role)] = std::move(value);
        return *this;
    }
    // Every role must have been set.
    QVariantList take();

private:
    QVariantList m_values;
};

// One row per server card, in fleet order. Stored roles mirror CardContent plus the card's place
// on the stage (posX, posY) and its accessible name; computed roles: hovered, dimmed (another server
// is hovered) and inView (the card meets the visible part of the stage, with a margin).
class CardModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Cards come from the fleet view model")
public:
    explicit CardModel(QObject *parent = nullptr);
    void setHovered(const QString &id);
    void setVisibleRect(const QRectF &rect);
    // Like updateRow, but a card out of view takes its new values quietly and announces them when
    // it comes into view: a thousand cards each changing once a second would otherwise run the
    // bindings of every card drawn so far, on screen or not.
    void updateCard(int index, Row row);
    // Announces every card that changed quietly; before rows move, while they are where the
    // quiet changes left them.
    void flushQuiet();

protected:
    QVariant computed(int row, int role) const override;

private:
    bool meets(int row) const;
    QString m_hovered;
    QRectF m_visible;
    std::vector<bool> m_inView;
    std::vector<bool> m_stale; // changed quietly while out of view
};

// One row per group frame: name (upper case), countText, posX, posY, frameWidth, frameHeight.
class FrameModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Frames come from the fleet view model")
public:
    explicit FrameModel(QObject *parent = nullptr);
};

// One row per traffic edge whose two servers have cards. Stored: fromId, toId, the curve (x0, y0,
// cx1, cy1, cx2, cy2, x1, y1), the label's midpoint (mx, my), its lead text (":{port} · "), its
// tail text and whether the tail is a warning, broken, count. Computed from hover and lens:
// strokeColor, strokeWidth, edgeOpacity, labelShown.
class EdgeModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Edges come from the fleet view model")
public:
    explicit EdgeModel(QObject *parent = nullptr);
    void setHovered(const QString &id);
    void setNetLens(bool on);

protected:
    QVariant computed(int row, int role) const override;

private:
    QString m_hovered;
    bool m_netLens = false;
};

// Roles the marker model answers itself, after the stored ones.
enum class MarkerComputedRole { dimmed, inView };

// One row per server under SSH attack: serverId, posX (the card's top centre), posY (its top),
// rise (how far the marker rises above the card), text.
// Computed: dimmed (another server is hovered) and inView (the marker meets the visible part of
// the stage, with the cards' margin): a fleet under attack has a marker over many cards, each a
// line, a pill and a text that would be drawn wherever it is.
class MarkerModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Markers come from the fleet view model")
public:
    explicit MarkerModel(QObject *parent = nullptr);
    void setHovered(const QString &id);
    void setVisibleRect(const QRectF &rect);

protected:
    QVariant computed(int row, int role) const override;

private:
    bool meets(int row, const QRectF &visible) const;
    QString m_hovered;
    QRectF m_visible;
    QSet<QString> m_inView; // servers whose marker was last announced in view
};

} // namespace ph::views
