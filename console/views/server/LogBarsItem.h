#pragma once
// Stacked bars as one scene-graph item: the logs histogram (60 columns, each stacked by level) and
// the small bar charts of patterns. One geometry node with vertex colours, one draw call, however
// many bars; the column under the pointer is reported so QML can show its tooltip.

#include "views/DrawnItem.h"

#include <QColor>
#include <QMetaType>
#include <QQuickItem>
#include <QVariant>

#include <memory>
#include <vector>

namespace ph::views {

struct BarsData {
    // columns[c][k]: the height of stack k of column c, as a fraction of the item (0..1).
    std::vector<std::vector<double>> columns;
    std::vector<QColor> colors; // one per stack, bottom first
    std::vector<QString> tips;  // one per column; may be empty
    double gap = 1;             // pixels between columns
};

class BarsRef {
    Q_GADGET
public:
    BarsRef() = default;
    explicit BarsRef(std::shared_ptr<const BarsData> d) : data(std::move(d)) {}
    std::shared_ptr<const BarsData> data;
    bool operator==(const BarsRef &o) const { return data == o.data; }
};

class LogBarsItem : public DrawnItem {
    Q_OBJECT
    QML_ELEMENT
    // A BarsRef from a view model.
    Q_PROPERTY(QVariant bars READ bars WRITE setBars NOTIFY barsChanged)
    // The column under the pointer and its tooltip; -1 and empty when none.
    Q_PROPERTY(int hoveredColumn READ hoveredColumn NOTIFY hoverChanged)
    Q_PROPERTY(QString hoveredTip READ hoveredTip NOTIFY hoverChanged)
    Q_PROPERTY(double hoveredX READ hoveredX NOTIFY hoverChanged)

public:
    explicit LogBarsItem(QQuickItem *parent = nullptr);
    QVariant bars() const { return QVariant::fromValue(BarsRef(m_data)); }
    void setBars(const QVariant &bars);
    int hoveredColumn() const { return m_hovered; }
    QString hoveredTip() const;
    double hoveredX() const;

Q_SIGNALS:
    void barsChanged();
    void hoverChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;

private:
    void setHovered(int column);
    std::shared_ptr<const BarsData> m_data;
    int m_hovered = -1;
};

} // namespace ph::views

Q_DECLARE_METATYPE(ph::views::BarsRef)
