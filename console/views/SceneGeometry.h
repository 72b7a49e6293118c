#pragma once
// For items that draw themselves as one geometry node.

#include <QSGGeometryNode>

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

} // namespace ph::views
