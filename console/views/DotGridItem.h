#pragma once
// The stage's dot grid as geometry: one 1-pixel square per dot, one draw call. Drawn as a tiled
// image instead, a CPU rasteriser blended a texture over every pixel of the window on every
// frame for dots that cover a five-hundredth of it.

#include <QColor>
#include <QQuickItem>

namespace ph::views {

class DotGridItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // Distance between dots and where the first one sits, in pixels from the top left.
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY gridChanged)
    Q_PROPERTY(double offset READ offset WRITE setOffset NOTIFY gridChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY gridChanged)

public:
    explicit DotGridItem(QQuickItem *parent = nullptr);
    double spacing() const { return m_spacing; }
    void setSpacing(double spacing);
    double offset() const { return m_offset; }
    void setOffset(double offset);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    // More dots than this are not drawn (a window larger than any screen).
    static constexpr int kMaxDots = 40000;
    // Dots in one scene-graph node: six vertices each, under the 16-bit count of a merged batch.
    static constexpr int kDotsPerNode = 10000;

Q_SIGNALS:
    void gridChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    double m_spacing = 24;
    double m_offset = 12;
    QColor m_color = Qt::white;
};

} // namespace ph::views
