#include "views/CardFrameItem.h"

#include "views/SceneGeometry.h"

#include <QQuickWindow>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ph::views {

namespace {

// `top` drawn over `below`, both premultiplied.
Rgba over(Rgba top, Rgba below)
{
    const auto mix = [&](uchar t, uchar b) {
        return uchar(std::min(255L, t + std::lround(b * (255 - top.a) / 255.0)));
    };
    return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), mix(top.a, below.a)};
}

class Mesh : public ColouredMesh {
public:
    // The outline of a rounded rectangle moved outwards by `d` (inwards when negative), corners
    // about the same centres, `n` segments a corner: 4 (n + 1) points, clockwise from the top left.
    quint16 contour(const QRectF &r, double radius, double d, int n, Rgba c)
    {
        const double rr = std::max(0.0, radius + d);
        const QPointF centres[4] = {{r.left() + radius, r.top() + radius},
                                    {r.right() - radius, r.top() + radius},
                                    {r.right() - radius, r.bottom() - radius},
                                    {r.left() + radius, r.bottom() - radius}};
        // With the corner gone (an offset further in than the radius), the point sits where the
        // straight edges moved in by `d` meet.
        const double inset = radius + d < 0 ? radius + d : 0;
        const quint16 first = quint16(vertices.size());
        for (int k = 0; k < 4; ++k) {
            const double start = std::numbers::pi * (1.0 + 0.5 * k);
            const double sx = (k == 0 || k == 3) ? -1 : 1, sy = (k < 2) ? -1 : 1;
            for (int i = 0; i <= n; ++i) {
                const double a = start + std::numbers::pi / 2 * i / n;
                add(centres[k].x() + rr * std::cos(a) + sx * inset, centres[k].y() + rr * std::sin(a) + sy * inset, c);
            }
        }
        return first;
    }
    // Triangles between two contours of `count` points each.
    void band(quint16 a, quint16 b, int count)
    {
        for (int i = 0; i < count; ++i) {
            const quint16 j = quint16((i + 1) % count);
            indices.insert(indices.end(), {quint16(a + i), quint16(a + j), quint16(b + i), quint16(a + j),
                                           quint16(b + j), quint16(b + i)});
        }
    }
    // Triangles from `centre` to each edge of a contour.
    void fan(quint16 centre, quint16 a, int count)
    {
        for (int i = 0; i < count; ++i)
            indices.insert(indices.end(), {centre, quint16(a + i), quint16(a + (i + 1) % count)});
    }
};

} // namespace

CardFrameItem::CardFrameItem(QQuickItem *parent) : DrawnItem(parent) {}

int CardFrameItem::segmentsFor(double radius)
{
    if (radius <= 0.5)
        return 1;
    const double step = 2 * std::acos(std::max(-1.0, 1 - 0.25 / radius));
    return std::clamp(int(std::ceil(std::numbers::pi / 2 / step)), 1, 16);
}

QSGNode *CardFrameItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGGeometryNode *>(old);
    if (!node)
        node = newTrianglesNode(QSGGeometry::defaultAttributes_ColoredPoint2D(), new QSGVertexColorMaterial);
    const QRectF r(0, 0, width(), height());
    Mesh mesh;
    if (!r.isEmpty()) {
        const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        const double s = m_pixelScale * dpr;
        const double h = 0.5 / s; // half a screen pixel, in item units
        const double radius = std::clamp(m_radius, 0.0, std::min(r.width(), r.height()) / 2);
        const int n = segmentsFor(radius * s);
        const int count = 4 * (n + 1);
        // A border thinner than a screen pixel is drawn one pixel wide, as the scene graph's own
        // rectangles draw it when zoomed out: drawn as thin as it is, it would fall between pixel
        // centres and come out in dashes.
        const double bw = std::max(0.0, m_borderWidth);
        const double ring = std::max(bw, 2 * h);
        const Rgba fillColor = premultiplied(m_color);
        const quint16 centre = mesh.add(r.center().x(), r.center().y(), fillColor);
        const quint16 fill = mesh.contour(r, radius, -ring, n, fillColor);
        mesh.fan(centre, fill, count);
        if (bw <= 0 || m_borderColor.alpha() == 0) {
            // No border over the fill's edge: the fill fades out there itself.
            const quint16 edge = mesh.contour(r, radius, -h, n, fillColor);
            const quint16 outer = mesh.contour(r, radius, h, n, Rgba{});
            mesh.band(fill, edge, count);
            mesh.band(edge, outer, count);
        }
        // The outline lies exactly over the border: one ring in the colour the two make together
        // costs half the triangles, and a CPU rasteriser pays for each of them at every card on
        // every frame. Only the antialiased fringe differs, by a few levels.
        const bool border = bw > 0 && m_borderColor.alpha() > 0, outline = bw > 0 && m_outlineColor.alpha() > 0;
        if (border || outline) {
            const Rgba solid = border && outline ? over(premultiplied(m_outlineColor), premultiplied(m_borderColor))
                               : border          ? premultiplied(m_borderColor)
                                                 : premultiplied(m_outlineColor);
            const quint16 inner = mesh.contour(r, radius, -ring, n, solid);
            const quint16 edge = mesh.contour(r, radius, -h, n, solid);
            const quint16 outer = mesh.contour(r, radius, h, n, Rgba{});
            mesh.band(inner, edge, count);
            mesh.band(edge, outer, count);
        }
        if (m_dotColor.alpha() > 0 && m_dotSize > 0) {
            const double half = m_dotSize / 2;
            const QRectF dot(m_dotPosition, QSizeF(m_dotSize, m_dotSize));
            const int dn = segmentsFor(half * s);
            const int dcount = 4 * (dn + 1);
            const quint16 middle = mesh.add(dot.center().x(), dot.center().y(), premultiplied(m_dotColor));
            const quint16 body = mesh.contour(dot, half, -std::min(h, half), dn, premultiplied(m_dotColor));
            const quint16 rim = mesh.contour(dot, half, h, dn, Rgba{});
            mesh.fan(middle, body, dcount);
            mesh.band(body, rim, dcount);
        }
    }
    mesh.moveInto(node);
    return node;
}

} // namespace ph::views
