#include "views/SparkItem.h"

#include "views/SceneGeometry.h"

#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ph::views {
namespace {

// The fill under a run, as a share of the line's colour.
constexpr double kAreaAlpha = 0.16;
// Segments of each half-circle end of a run.
constexpr int kCapSegments = 4;
// A join longer than this many half widths is cut short (a spike's tip).
constexpr double kMiterLimit = 2.0;

// Rows of points added one after the other, joined by quads: row a's i-th point to row b's.
void joinRows(ColouredMesh &m, quint16 a, quint16 b, int count)
{
    for (int i = 0; i + 1 < count; ++i) {
        m.triangle(quint16(a + i), quint16(a + i + 1), quint16(b + i));
        m.triangle(quint16(a + i + 1), quint16(b + i + 1), quint16(b + i));
    }
}

QPointF unitNormal(QPointF from, QPointF to)
{
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    return len > 0 ? QPointF(-d.y() / len, d.x() / len) : QPointF(0, 0);
}

void addArea(ColouredMesh &m, const QPolygonF &run, double bottom, Rgba c)
{
    const int n = int(run.size());
    const quint16 top = quint16(m.vertices.size());
    for (const QPointF &p : run)
        m.add(p.x(), p.y(), c);
    const quint16 base = quint16(m.vertices.size());
    for (const QPointF &p : run)
        m.add(p.x(), bottom, c);
    joinRows(m, top, base, n);
}

// The run widened by half the width to each side, joined at each point along the bisector of its
// two segments, with a half disc at each end.
void addLine(ColouredMesh &m, const QPolygonF &run, double halfWidth, Rgba c)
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
            const double cosHalf = bisector.x() * after.x() + bisector.y() * after.y();
            bisector *= std::min(kMiterLimit, 1.0 / std::max(cosHalf, 1e-9));
        }
        offsets[size_t(i)] = bisector * halfWidth;
        const QPointF p = run[i] + offsets[size_t(i)];
        m.add(p.x(), p.y(), c);
    }
    const quint16 right = quint16(m.vertices.size());
    for (int i = 0; i < n; ++i) {
        const QPointF p = run[i] - offsets[size_t(i)];
        m.add(p.x(), p.y(), c);
    }
    joinRows(m, left, right, n);

    const auto cap = [&](QPointF centre, QPointF normal, double direction) {
        const auto add = [&](QPointF p) { return m.add(p.x(), p.y(), c); };
        const quint16 middle = add(centre);
        quint16 previous = add(centre + normal * halfWidth);
        for (int k = 1; k <= kCapSegments; ++k) {
            const double angle = direction * std::numbers::pi * k / kCapSegments;
            const double cs = std::cos(angle), sn = std::sin(angle);
            // The normal turned by `angle`: sweeps round the end, away from the run.
            const QPointF v(normal.x() * cs - normal.y() * sn, normal.x() * sn + normal.y() * cs);
            const quint16 next = add(centre + v * halfWidth);
            m.triangle(middle, previous, next);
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
    ColouredMesh mesh;
    const Rgba area = premultiplied(m_color, kAreaAlpha), line = premultiplied(m_color);
    for (const QPolygonF &run : m_runs) {
        if (mesh.vertices.size() + 4 * size_t(run.size()) + 2 * (kCapSegments + 2) > 0xffff)
            break;
        addArea(mesh, run, height(), area);
        if (m_lineWidth > 0)
            addLine(mesh, run, m_lineWidth / 2, line);
    }
    mesh.moveInto(node);
    return node;
}

} // namespace ph::views
