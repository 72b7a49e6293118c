#pragma once
// For items that draw themselves as one geometry node.

#include <QColor>
#include <QSGGeometryNode>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ph::views {

// An empty node of triangles with `attributes`; it owns its geometry and `material`.
inline QSGGeometryNode *newTrianglesNode(const QSGGeometry::AttributeSet &attributes, QSGMaterial *material)
{
    auto *node = new QSGGeometryNode;
    auto *geometry = new QSGGeometry(attributes, 0);
    geometry->setDrawingMode(QSGGeometry::DrawTriangles);
    node->setGeometry(geometry);
    node->setFlag(QSGNode::OwnsGeometry);
    node->setMaterial(material);
    node->setFlag(QSGNode::OwnsMaterial);
    return node;
}

// A vertex colour, premultiplied as the scene graph blends.
struct Rgba {
    uchar r = 0, g = 0, b = 0, a = 0;
};

// `c` with its alpha taken `share` times, premultiplied.
inline Rgba premultiplied(const QColor &c, double share = 1.0)
{
    const double a = c.alphaF() * share;
    return {uchar(std::lround(c.redF() * a * 255)), uchar(std::lround(c.greenF() * a * 255)),
            uchar(std::lround(c.blueF() * a * 255)), uchar(std::lround(c.alpha() * share))};
}

// Indexed triangles in vertex colours (QSGGeometry::defaultAttributes_ColoredPoint2D), put
// together on the CPU and then handed to a node at once.
class ColouredMesh {
public:
    std::vector<QSGGeometry::ColoredPoint2D> vertices;
    std::vector<quint16> indices;

    quint16 add(double x, double y, Rgba c)
    {
        QSGGeometry::ColoredPoint2D v;
        v.set(float(x), float(y), c.r, c.g, c.b, c.a);
        vertices.push_back(v);
        return quint16(vertices.size() - 1);
    }
    void triangle(quint16 a, quint16 b, quint16 c) { indices.insert(indices.end(), {a, b, c}); }
    // Makes `node`'s geometry this mesh.
    void moveInto(QSGGeometryNode *node) const
    {
        QSGGeometry *g = node->geometry();
        g->allocate(int(vertices.size()), int(indices.size()));
        std::copy(vertices.begin(), vertices.end(), g->vertexDataAsColoredPoint2D());
        std::copy(indices.begin(), indices.end(), g->indexDataAsUShort());
        node->markDirty(QSGNode::DirtyGeometry);
    }
};

} // namespace ph::views
