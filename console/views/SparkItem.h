#pragma once
// A sparkline as one scene-graph node: the area under each run at 16 % and, over it, the run
// stroked with round ends, in vertex colours. A shape draws the two as two nodes of different
// primitives, which never share a draw call, and triangulates both again for every new sample;
// here a sample costs one pass over the points, and a card one draw call where it cost two. (The
// shape renderer also left parts of the area unfilled.) The software renderer, which draws no
// geometry, keeps the shapes (SparkPaths.qml).

#include "views/DrawnItem.h"

#include <QColor>
#include <QPolygonF>
#include <QVariantList>

namespace ph::views {

class SparkItem : public DrawnItem {
    Q_OBJECT
    QML_ELEMENT
    // One polyline per run (QPolygonF, as Geometry's sparkline gives them); each area is closed
    // down to the item's bottom edge.
    Q_PROPERTY(QVariantList lines READ lines WRITE setLines NOTIFY sparkChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY sparkChanged)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY sparkChanged)

public:
    explicit SparkItem(QQuickItem *parent = nullptr);

    QVariantList lines() const { return m_lineValues; }
    void setLines(const QVariantList &v);
    QColor color() const { return m_color; }
    void setColor(const QColor &v) { set(m_color, v); }
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double v) { set(m_lineWidth, v > 0 ? v : 0); }

    // Runs as drawn: the QPolygonF values of `lines` with two points or more.
    const QList<QPolygonF> &runs() const { return m_runs; }

Q_SIGNALS:
    void sparkChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    template <typename T> void set(T &field, const T &value)
    {
        if (redrawWith(field, value))
            Q_EMIT sparkChanged();
    }

    QVariantList m_lineValues;
    QList<QPolygonF> m_runs;
    QColor m_color = Qt::white;
    double m_lineWidth = 1.5;
};

} // namespace ph::views
