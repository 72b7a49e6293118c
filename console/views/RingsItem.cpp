/*
 * Draws a ring chart as one quad whose shaders work out the rings. Property changes reach
 * updatePaintNode(), which copies colours and track strength into the node's RingsMaterial and
 * writes sizes, sweeps and opacities into the four vertices. When the scene graph renders,
 * RingsShader copies the material into the uniform buffer. The vertex struct, the attribute table
 * and the buffer offsets must therefore agree with the shaders.
 */
#include "views/RingsItem.h"

#include "views/SceneGeometry.h"

#include <QSGMaterial>
#include <QSGMaterialShader>

#include <array>
#include <cstring>

namespace ph::views {
namespace {

// One corner of a chart's square: where it is, where it lies from the chart's centre (in the
// chart's own units, which the shader measures the rings in), the chart's side and sweeps, and
// the arcs' opacities. Every corner of a chart carries the same values.
struct RingVertex {
    float x, y;
    float px, py;
    float size, cpuSweep, memSweep, diskSweep;
    float cpuShown, memShown, diskShown, unused;
};

// The four attributes take 2 + 2 + 4 + 4 floats, the twelve of RingVertex in the order of its
// fields; a change to one needs the same change to the other. The set is static because
// QSGGeometry keeps a reference to it.
const QSGGeometry::AttributeSet &ringAttributes()
{
    static const QSGGeometry::Attribute attributes[] = {
        QSGGeometry::Attribute::createWithAttributeType(0, 2, QSGGeometry::FloatType, QSGGeometry::PositionAttribute),
        QSGGeometry::Attribute::createWithAttributeType(1, 2, QSGGeometry::FloatType,
                                                        QSGGeometry::TexCoordAttribute),
        QSGGeometry::Attribute::createWithAttributeType(2, 4, QSGGeometry::FloatType, QSGGeometry::UnknownAttribute),
        QSGGeometry::Attribute::createWithAttributeType(3, 4, QSGGeometry::FloatType, QSGGeometry::UnknownAttribute),
    };
    static const QSGGeometry::AttributeSet set = {4, int(sizeof(RingVertex)), attributes};
    return set;
}

class RingsMaterial : public QSGMaterial {
public:
    // Without this flag the renderer may treat the quad as opaque, and what lies behind the chart
    // would not show through.
    RingsMaterial() { setFlag(Blending); }
    std::array<QColor, 6> colours; // cpu, cpu end, memory, memory end, disk, disk end
    float trackAlpha = 0.07f;

    // The address of the one static object identifies the material type, so all instances share a
    // shader, and compare() is only given materials of this type.
    QSGMaterialType *type() const override
    {
        static QSGMaterialType t;
        return &t;
    }
    QSGMaterialShader *createShader(QSGRendererInterface::RenderMode) const override;
    // Zero lets the renderer batch two charts. Any value added to the material must be compared
    // here as well, or charts that differ in it could be drawn with the same uniforms.
    int compare(const QSGMaterial *other) const override
    {
        const auto *o = static_cast<const RingsMaterial *>(other);
        for (size_t i = 0; i < colours.size(); ++i)
            if (colours[i] != o->colours[i])
                return colours[i].rgba() < o->colours[i].rgba() ? -1 : 1;
        return trackAlpha == o->trackAlpha ? 0 : trackAlpha < o->trackAlpha ? -1 : 1;
    }
};

class RingsShader : public QSGMaterialShader {
public:
    RingsShader()
    {
        setShaderFileName(VertexStage, QStringLiteral(":/qt/qml/Pulseharbor/Views/shaders/rings.vert.qsb"));
        setShaderFileName(FragmentStage, QStringLiteral(":/qt/qml/Pulseharbor/Views/shaders/rings.frag.qsb"));
    }
    bool updateUniformData(RenderState &state, QSGMaterial *newMaterial, QSGMaterial *oldMaterial) override
    {
        // std140: the matrix, the opacity and the track's strength, then six colours from 80.
        QByteArray *buf = state.uniformData();
        // The buffer keeps its contents between calls, so only the parts that changed are written,
        // and the result says whether any were.
        bool changed = false;
        if (state.isMatrixDirty()) {
            const QMatrix4x4 m = state.combinedMatrix();
            std::memcpy(buf->data(), m.constData(), 64);
            changed = true;
        }
        if (state.isOpacityDirty()) {
            const float opacity = state.opacity();
            std::memcpy(buf->data() + 64, &opacity, 4);
            changed = true;
        }
        const auto *m = static_cast<const RingsMaterial *>(newMaterial);
        // Without an old material nothing has been written yet, so the values go in
        // unconditionally.
        if (!oldMaterial || m->compare(oldMaterial) != 0) {
            std::memcpy(buf->data() + 68, &m->trackAlpha, 4);
            for (size_t i = 0; i < m->colours.size(); ++i) {
                // Premultiplied, as the scene graph blends.
                const QColor &c = m->colours[i];
                const float a = float(c.alphaF());
                // Red at half opacity becomes (0.5, 0, 0, 0.5).
                const float v[4] = {float(c.redF()) * a, float(c.greenF()) * a, float(c.blueF()) * a, a};
                // A vec4 is aligned to 16 bytes, so bytes 72 to 79 stay unused and the six colours
                // fill 80 to 175.
                std::memcpy(buf->data() + 80 + 16 * i, v, 16);
            }
            changed = true;
        }
        return changed;
    }
};

QSGMaterialShader *RingsMaterial::createShader(QSGRendererInterface::RenderMode) const { return new RingsShader; }

} // namespace

RingsItem::RingsItem(QQuickItem *parent) : DrawnItem(parent) {}

QSGNode *RingsItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGGeometryNode *>(old);
    // The node and its indices are made once; later calls get the same node back and only refresh
    // its values, which is why the casts to this file's types hold.
    if (!node) {
        node = newTrianglesNode(ringAttributes(), new RingsMaterial);
        // Corners 0 to 3 are top left, top right, bottom left and bottom right; the two triangles
        // share the edge between 1 and 2.
        static const quint16 quad[6] = {0, 1, 2, 1, 3, 2};
        node->geometry()->allocate(4, 6);
        std::memcpy(node->geometry()->indexDataAsUShort(), quad, sizeof quad);
    }
    auto *material = static_cast<RingsMaterial *>(node->material());
    const std::array<QColor, 6> colours{m_cpuA, m_cpuB, m_memA, m_memB, m_diskA, m_diskB};
    // The strength is compared as a float, the type the material stores: the double 0.07 differs
    // from 0.07f, so the material would be marked dirty on every update.
    if (material->colours != colours || material->trackAlpha != float(m_trackAlpha)) {
        material->colours = colours;
        material->trackAlpha = float(m_trackAlpha);
        node->markDirty(QSGNode::DirtyMaterial);
    }
    // A square chart of the item's width, as the shader effect before it drew.
    const float w = float(width()), h = float(height());
    const float size = w;
    auto *v = static_cast<RingVertex *>(node->geometry()->vertexData());
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of i picks the right side and bit 1 the bottom. For an item 100 wide, corner 2 has
        // u = 0 and t = 1, which puts it at (0, h) and at (-50, 50) from the centre.
        const float u = float(i & 1), t = float(i >> 1);
        v[i] = {u * w,
                t * h,
                (u - 0.5f) * size,
                (t - 0.5f) * size,
                size,
                float(m_cpuSweep),
                float(m_memSweep),
                float(m_diskSweep),
                float(m_cpuShown),
                float(m_memShown),
                float(m_diskShown),
                0};
    }
    // The scene graph does not notice writes to the vertex data by itself; without this mark a new
    // sweep would not reach the screen.
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}

} // namespace ph::views
