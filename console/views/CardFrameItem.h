#pragma once
// A card's frame as one scene-graph node: its rounded fill, its border, a second outline over the
// border (the lens glow's ring) and the status dot, in vertex colours. Every card's frame then
// joins one draw call, and the corners have as many segments as their size on screen needs: the
// rounded rectangles of the scene graph give each corner a fixed count of thin antialiasing
// triangles, which a CPU rasteriser pays for at every card in view on every frame.

#include "views/DrawnItem.h"

#include <QColor>

namespace ph::views {

class CardFrameItem : public DrawnItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY frameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY frameChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY frameChanged)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth NOTIFY frameChanged)
    // Drawn over the border, same width; transparent for none.
    Q_PROPERTY(QColor outlineColor READ outlineColor WRITE setOutlineColor NOTIFY frameChanged)
    // The status dot: a disc of `dotSize` with its top left at `dotPosition`; transparent for none.
    Q_PROPERTY(QColor dotColor READ dotColor WRITE setDotColor NOTIFY frameChanged)
    Q_PROPERTY(QPointF dotPosition READ dotPosition WRITE setDotPosition NOTIFY frameChanged)
    Q_PROPERTY(double dotSize READ dotSize WRITE setDotSize NOTIFY frameChanged)
    // Screen pixels per unit of the item (the stage's zoom times the device pixel ratio is set
    // by the view, since an item hears nothing of its ancestors' scale).
    Q_PROPERTY(double pixelScale READ pixelScale WRITE setPixelScale NOTIFY frameChanged)

public:
    explicit CardFrameItem(QQuickItem *parent = nullptr);

    double radius() const { return m_radius; }
    void setRadius(double v) { set(m_radius, v); }
    QColor color() const { return m_color; }
    void setColor(const QColor &v) { set(m_color, v); }
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &v) { set(m_borderColor, v); }
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double v) { set(m_borderWidth, v); }
    QColor outlineColor() const { return m_outlineColor; }
    void setOutlineColor(const QColor &v) { set(m_outlineColor, v); }
    QColor dotColor() const { return m_dotColor; }
    void setDotColor(const QColor &v) { set(m_dotColor, v); }
    QPointF dotPosition() const { return m_dotPosition; }
    void setDotPosition(const QPointF &v) { set(m_dotPosition, v); }
    double dotSize() const { return m_dotSize; }
    void setDotSize(double v) { set(m_dotSize, v); }
    double pixelScale() const { return m_pixelScale; }
    void setPixelScale(double v) { set(m_pixelScale, v > 0.01 ? v : 0.01); }

    // Segments of a quarter circle of `radius` screen pixels: enough that no chord strays from
    // the arc by more than a quarter of a pixel, at least one, at most 16.
    static int segmentsFor(double radius);

Q_SIGNALS:
    void frameChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    template <typename T> void set(T &field, const T &value)
    {
        if (redrawWith(field, value))
            Q_EMIT frameChanged();
    }

    double m_radius = 0;
    QColor m_color = Qt::transparent;
    QColor m_borderColor = Qt::transparent;
    double m_borderWidth = 1;
    QColor m_outlineColor = Qt::transparent;
    QColor m_dotColor = Qt::transparent;
    QPointF m_dotPosition;
    double m_dotSize = 8;
    double m_pixelScale = 1;
};

} // namespace ph::views
