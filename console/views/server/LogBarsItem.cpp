/*
 * Draws stacked bars, one column per entry of a shared data block, and tracks which column the
 * pointer is over. New data arrives through setBars, which schedules a repaint; updatePaintNode
 * then rebuilds the triangles of every column from that block. Hovering only changes a column
 * index, from which the tip and its x position are worked out on request, so moving the pointer
 * schedules no repaint here. An index of -1 means no column is hovered.
 */
#include "views/server/LogBarsItem.h"

#include "views/SceneGeometry.h"

#include <QSGVertexColorMaterial>

namespace ph::views {

using Vertex = QSGGeometry::ColoredPoint2D;

LogBarsItem::LogBarsItem(QQuickItem *parent) : DrawnItem(parent) { setAcceptHoverEvents(true); }

void LogBarsItem::setBars(const QVariant &bars)
{
    const auto ref = bars.value<BarsRef>();
    // Compares the pointer, not the contents: a block changed in place under the same pointer is
    // not noticed.
    if (ref.data == m_data)
        return;
    m_data = ref.data;
    if (m_hovered >= 0 && (!m_data || m_hovered >= int(m_data->columns.size())))
        m_hovered = -1;
    Q_EMIT barsChanged();
    // Sent even when the index stays, since the same column may now have another tip or centre.
    Q_EMIT hoverChanged();
    update();
}

QString LogBarsItem::hoveredTip() const
{
    if (!m_data || m_hovered < 0 || m_hovered >= int(m_data->tips.size()))
        return {};
    return m_data->tips[std::size_t(m_hovered)];
}

double LogBarsItem::hoveredX() const
{
    if (!m_data || m_data->columns.empty() || m_hovered < 0)
        return 0;
    // The column's centre: column 2 of 10 in a width of 200 gives 2.5 * 200 / 10 = 50.
    return (m_hovered + 0.5) * width() / double(m_data->columns.size());
}

void LogBarsItem::setHovered(int column)
{
    if (column == m_hovered)
        return;
    m_hovered = column;
    Q_EMIT hoverChanged();
}

void LogBarsItem::hoverMoveEvent(QHoverEvent *event)
{
    if (!m_data || m_data->columns.empty() || width() <= 0) {
        setHovered(-1);
        return;
    }
    const int n = int(m_data->columns.size());
    // At the right edge x equals the width and the division yields n, so the clamp keeps the last
    // column.
    setHovered(std::clamp(int(event->position().x() / width() * n), 0, n - 1));
}

void LogBarsItem::hoverLeaveEvent(QHoverEvent *) { setHovered(-1); }

QSGNode *LogBarsItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGGeometryNode *>(old);
    if (!node)
        node = newTrianglesNode(QSGGeometry::defaultAttributes_ColoredPoint2D(), new QSGVertexColorMaterial);
    int quads = 0;
    if (m_data)
        for (const auto &c : m_data->columns)
            for (double h : c)
                quads += h > 0;
    QSGGeometry *g = node->geometry();
    // Sized for six vertices per positive part, so this count and the skip in the fill loop must
    // agree. With no parts it empties the geometry and old bars vanish.
    g->allocate(quads * 6);
    if (quads > 0) {
        Vertex *v = g->vertexDataAsColoredPoint2D();
        const int n = int(m_data->columns.size());
        const double w = width() / n;
        // Capped so narrow columns stay visible: at 2 px per column the gap is at most 0.8 px.
        const double gap = std::min(m_data->gap, w * 0.4);
        const float H = float(height());
        int at = 0;
        for (int c = 0; c < n; ++c) {
            const float x0 = float(c * w + gap / 2), x1 = float((c + 1) * w - gap / 2);
            double base = 0;
            const auto &stack = m_data->columns[std::size_t(c)];
            for (std::size_t k = 0; k < stack.size(); ++k) {
                const double h = stack[k];
                if (h <= 0)
                    continue;
                // Parts are fractions of the height, stacked upwards while y grows downwards: at
                // height 100, 0.2 on top of 0.3 spans y 70 to 50.
                const float y1 = H - float(base * H), y0 = H - float(std::min(1.0, base + h) * H);
                base += h;
                const QColor col = k < m_data->colors.size() ? m_data->colors[k] : QColor(Qt::white);
                // Vertex colours are premultiplied.
                const float a = float(col.alphaF());
                const uchar r = uchar(col.red() * a), gr = uchar(col.green() * a), b = uchar(col.blue() * a),
                            al = uchar(col.alpha());
                const Vertex quad[6] = {{x0, y0, r, gr, b, al}, {x1, y0, r, gr, b, al}, {x0, y1, r, gr, b, al},
                                        {x1, y0, r, gr, b, al}, {x1, y1, r, gr, b, al}, {x0, y1, r, gr, b, al}};
                std::copy(std::begin(quad), std::end(quad), v + at);
                at += 6;
            }
        }
    }
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}

} // namespace ph::views
