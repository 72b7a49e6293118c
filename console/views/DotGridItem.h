#pragma once
// The stage's dot grid as geometry: one 1-pixel square per dot, one draw call. Drawn as a tiled
// image instead, a CPU rasteriser blended a texture over every pixel of the window on every
// frame for dots that cover a five-hundredth of it.

#include "views/DrawnItem.h"

#include <QColor>

namespace ph::views {

class DotGridItem : public DrawnItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit DotGridItem(QQuickItem *parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    // Distance between dots, and where the first one sits from the top left, in pixels.
    static constexpr int kSpacing = 24;
    static constexpr int kOffset = 12;
    // More dots than this are not drawn (a window larger than any screen).
    static constexpr int kMaxDots = 40000;
    // Dots in one scene-graph node: six vertices each, under the 16-bit count of a merged batch.
    static constexpr int kDotsPerNode = 10000;

Q_SIGNALS:
    void colorChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    QColor m_color = Qt::white;
};

} // namespace ph::views
