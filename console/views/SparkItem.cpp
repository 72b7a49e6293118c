#include "views/SparkItem.h"

#include "views/SceneGeometry.h"

#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ph::views {
namespace {

using Vertex = QSGGeometry::ColoredPoint2D;

// The fill under a run, as a share of the line's colour.
constexpr double kAreaAlpha = 0.16;
// Segments of each half-circle end of a run.
constexpr int kCapSegments = 4;
// A join longer than this many half widths is cut short (a spike's tip).
constexpr double kMiterLimit = 2.0;

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<quint16> indices;
    uchar red = 0, green = 0, blue = 0, alpha = 0;

    // Vertex colours are premultiplied.
    void colour(const QColor &c, double share)
    {
        const double k = c.alphaF() * share;
        red = uchar(std::lround(c.redF() * k * 255));
        green = uchar(std::lround(c.greenF() * k * 255));
        blue = uchar(std::lround(c.blueF() * k * 255));
        alpha = uchar(std::lround(k * 255));
    }
    quint16 add(QPointF p)
    {
        Vertex v;
        v.set(float(p.x()), float(p.y()), red, green, blue, alpha);
        vertices.push_back(v);
        return quint16(vertices.size() - 1);
    }
    void triangle(quint16 a0, quint16 a1, quint16 a2) { indices.insert(indices.end(), {a0, a1, a2}); }
    // Quads between two rows of points added one after the other: row a, then row b.
    void band(quint16 a, quint16 b, int count)
    {
        for (int i = 0; i + 1 < count; ++i) {
            triangle(quint16(a + i), quint16(a + i + 1), quint16(b + i));
            triangle(quint16(a + i + 1), quint16(b + i + 1), quint16(b + i));
        }
    }
};

QPointF unitNormal(QPointF from, QPointF to)
{
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    return len > 0 ? QPointF(-d.y() / len, d.x() / len) : QPointF(0, 0);
}

void addArea(Mesh &m, const QPolygonF &run, double bottom)
{
    const int n = int(run.size());
    const quint16 top = quint16(m.vertices.size());
    for (const QPointF &p : run)
        m.add(p);
    const quint16 base = quint16(m.vertices.size());
    for (const QPointF &p : run)
        m.add(QPointF(p.x(), bottom));
    m.band(top, base, n);
}

// The run widened by half the width to each side, joined at each point along the bisector of its
// two segments, with a half disc at each end.
void addLine(Mesh &m, const QPolygonF &run, double halfWidth)
{
    const int n = int(run.size());
    const quint16 left = quint16(m.vertices.size());
    std::vector<QPointF> offsets(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const QPointF before = i > 0 ? unitNormal(run[i - 1], run[i]) : unitNormal(run[i], run[i + 1]);
        const QPointF after = i + 1 < n ? unitNormal(run[i], run[i + 1]) : before;
        QPointF bisector = before + after;
        const double len = std::hypot(bisector.x(), bisector.y());
        if (len < 1e-9) {
            bisector = after; // the run turns straight back
        } else {
            bisector /= len;
            // cos of half the turn: how much longer than half the width the join reaches.
            const double c = bisector.x() * after.x() + bisector.y() * after.y();
            bisector *= std::min(kMiterLimit, 1.0 / std::max(c, 1e-9));
        }
        offsets[size_t(i)] = bisector * halfWidth;
        m.add(run[i] + offsets[size_t(i)]);
    }
    const quint16 right = quint16(m.vertices.size());
    for (int i = 0; i < n; ++i)
        m.add(run[i] - offsets[size_t(i)]);
    m.band(left, right, n);

    const auto cap = [&](QPointF centre, QPointF normal, double direction) {
        const quint16 c = m.add(centre);
        quint16 previous = m.add(centre + normal * halfWidth);
        for (int k = 1; k <= kCapSegments; ++k) {
            const double angle = direction * std::numbers::pi * k / kCapSegments;
            const double cs = std::cos(angle), sn = std::sin(angle);
            // The normal turned by `angle`: sweeps round the end, away from the run.
            const QPointF v(normal.x() * cs - normal.y() * sn, normal.x() * sn + normal.y() * cs);
            const quint16 next = m.add(centre + v * halfWidth);
            m.triangle(c, previous, next);
            previous = next;
        }
    };
    cap(run.first(), unitNormal(run[0], run[1]), 1);
    cap(run.last(), unitNormal(run[n - 2], run[n - 1]), -1);
}

} // namespace

SparkItem::SparkItem(QQuickItem *parent) : DrawnItem(parent) {}

void SparkItem::setLines(const QVariantList &v)
{
    if (v == m_lineValues)
        return;
    m_lineValues = v;
    m_runs.clear();
    for (const QVariant &run : v) {
        if (!run.canConvert<QPolygonF>())
            continue;
        const QPolygonF p = run.value<QPolygonF>();
        // Indices are 16 bits: a run is at most a few hundred samples, so this never cuts one.
        if (p.size() >= 2 && p.size() < 8000)
            m_runs.append(p);
    }
    update();
    Q_EMIT sparkChanged();
}

QSGNode *SparkItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGGeometryNode *>(old);
    if (!node)
        node = newTrianglesNode(QSGGeometry::defaultAttributes_ColoredPoint2D(), new QSGVertexColorMaterial);
    Mesh mesh;
    for (const QPolygonF &run : m_runs) {
        if (mesh.vertices.size() + 4 * size_t(run.size()) + 2 * (kCapSegments + 2) > 0xffff)
            break;
        mesh.colour(m_color, kAreaAlpha);
        addArea(mesh, run, height());
        if (m_lineWidth > 0) {
            mesh.colour(m_color, 1.0);
            addLine(mesh, run, m_lineWidth / 2);
        }
    }
    QSGGeometry *g = node->geometry();
    g->allocate(int(mesh.vertices.size()), int(mesh.indices.size()));
    if (!mesh.vertices.empty()) {
        std::copy(mesh.vertices.begin(), mesh.vertices.end(), static_cast<Vertex *>(g->vertexData()));
        std::copy(mesh.indices.begin(), mesh.indices.end(), g->indexDataAsUShort());
    }
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}

} // namespace ph::views
