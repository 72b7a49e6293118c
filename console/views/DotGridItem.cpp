/*
 * Builds the dots as scene-graph geometry: the item's size gives columns and rows, whole rows are
 * shared out over child nodes, and each dot becomes two triangles. The node tree is reused from
 * one call to the next, with children added or deleted to fit, while the vertices are written
 * afresh each time.
 */
#include "views/DotGridItem.h"

#include "views/SceneGeometry.h"

#include <QSGFlatColorMaterial>

#include <algorithm>
#include <cmath>

namespace ph::views {

DotGridItem::DotGridItem(QQuickItem *parent) : DrawnItem(parent) {}

void DotGridItem::setColor(const QColor &color)
{
    if (redrawWith(m_color, color))
        Q_EMIT colorChanged();
}

QSGNode *DotGridItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // A dot counts only if its whole pixel fits: an extent of 109 gives floor(96 / 24) + 1 = 5,
    // the last dot at 108, while 108 gives 4.
    const auto count = [](double extent) {
        return extent > kOffset ? int(std::floor((extent - kOffset - 1) / kSpacing)) + 1 : 0;
    };
    const int columns = std::min(std::max(0, count(width())), kMaxDots);
    int rows = std::max(0, count(height()));
    if (columns > 0 && rows > kMaxDots / columns)
        rows = kMaxDots / columns;
    // A node's vertices are counted in 16 bits where the renderer merges it with others, so a
    // large window's dots come in several nodes, whole rows each.
    const int rowsPerNode = columns > 0 ? std::max(1, kDotsPerNode / columns) : 1;
    // Rounds up: 200 columns put 50 rows in a node, so 120 rows need (120 + 49) / 50 = 3 nodes.
    const int nodes = (rows + rowsPerNode - 1) / rowsPerNode;
    QSGNode *root = old ? old : new QSGNode;
    while (root->childCount() > nodes) {
        QSGNode *extra = root->lastChild();
        root->removeChildNode(extra);
        delete extra;
    }
    while (root->childCount() < nodes)
        root->appendChildNode(newTrianglesNode(QSGGeometry::defaultAttributes_Point2D(), new QSGFlatColorMaterial));
    int row = 0;
    for (QSGNode *child = root->firstChild(); child; child = child->nextSibling()) {
        auto *node = static_cast<QSGGeometryNode *>(child);
        auto *material = static_cast<QSGFlatColorMaterial *>(node->material());
        if (material->color() != m_color) {
            material->setColor(m_color);
            node->markDirty(QSGNode::DirtyMaterial);
        }
        const int last = std::min(rows, row + rowsPerNode);
        QSGGeometry *g = node->geometry();
        g->allocate((last - row) * columns * 6);
        // Fetched after allocate(), which may replace the buffer.
        QSGGeometry::Point2D *v = g->vertexDataAsPoint2D();
        for (; row < last; ++row) {
            const float y0 = float(kOffset + row * kSpacing), y1 = y0 + 1;
            for (int c = 0; c < columns; ++c) {
                const float x0 = float(kOffset + c * kSpacing), x1 = x0 + 1;
                v[0].set(x0, y0);
                v[1].set(x1, y0);
                v[2].set(x0, y1);
                v[3].set(x1, y0);
                v[4].set(x1, y1);
                v[5].set(x0, y1);
                v += 6;
            }
        }
        // Writing vertices in place tells the renderer nothing; without this mark it could go on
        // drawing the old ones.
        node->markDirty(QSGNode::DirtyGeometry);
    }
    return root;
}

} // namespace ph::views
