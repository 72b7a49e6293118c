// Items that draw themselves as geometry. The card frame: every index inside the mesh,
// antialiasing fringes that fade to nothing half a screen pixel outside the shape, and corners
// with fewer segments when the stage is zoomed out (the reason the item exists). The dot grid:
// every dot where the tiled image had it, in nodes small enough for a merged batch's 16-bit
// vertex count, also on a large screen and after a resize.

#include "views/CardFrameItem.h"
#include "views/DotGridItem.h"
#include "views/RingsItem.h"
#include "views/SparkItem.h"

#include <QSGGeometryNode>
#include <QSGMaterial>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace ph::views;

namespace {

// An item drawn once into a node of its own, outside any window.
template <class Item> class Painted : public Item {
public:
    std::unique_ptr<QSGGeometryNode> paint()
    {
        return std::unique_ptr<QSGGeometryNode>(
            static_cast<QSGGeometryNode *>(this->updatePaintNode(nullptr, nullptr)));
    }
};
using Frame = Painted<CardFrameItem>;
using Rings = Painted<RingsItem>;
using Spark = Painted<SparkItem>;

// The alpha of the last triangle of `node` covering `p` (later triangles are drawn over earlier
// ones), or -1 where none does.
int alphaAt(const QSGGeometryNode &node, QPointF p)
{
    const QSGGeometry *g = node.geometry();
    const auto *v = static_cast<const QSGGeometry::ColoredPoint2D *>(g->vertexData());
    const quint16 *index = g->indexDataAsUShort();
    int alpha = -1;
    for (int t = 0; t + 2 < g->indexCount(); t += 3) {
        const auto &a = v[index[t]], &b = v[index[t + 1]], &c = v[index[t + 2]];
        const auto side = [&](const QSGGeometry::ColoredPoint2D &u, const QSGGeometry::ColoredPoint2D &w) {
            return (w.x - u.x) * (p.y() - u.y) - (w.y - u.y) * (p.x() - u.x);
        };
        const double s0 = side(a, b), s1 = side(b, c), s2 = side(c, a);
        if ((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0))
            if (s0 != 0 || s1 != 0 || s2 != 0)
                alpha = a.a;
    }
    return alpha;
}

class Dots : public DotGridItem {
public:
    QSGNode *paint(QSGNode *old) { return updatePaintNode(old, nullptr); }
};

} // namespace

class TestSceneItems : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void segments_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<int>("atLeast");
        QTest::addColumn<int>("atMost");
        QTest::newRow("none") << 0.0 << 1 << 1;
        QTest::newRow("card far out") << 22 * 0.3 << 2 << 4;
        QTest::newRow("card at 100 %") << 22.0 << 4 << 8;
        QTest::newRow("huge") << 5000.0 << 16 << 16;
    }
    void segments()
    {
        QFETCH(double, radius);
        QFETCH(int, atLeast);
        QFETCH(int, atMost);
        const int n = CardFrameItem::segmentsFor(radius);
        QVERIFY2(n >= atLeast && n <= atMost, qPrintable(QString::number(n)));
    }

    void mesh_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("outline");
        QTest::newRow("100 %") << 1.0 << false;
        QTest::newRow("100 %, outlined") << 1.0 << true;
        QTest::newRow("30 %, outlined") << 0.3 << true;
        QTest::newRow("5 %") << 0.05 << false;
        QTest::newRow("no border") << 1.0 << false;
    }
    void mesh()
    {
        QFETCH(double, scale);
        QFETCH(bool, outline);
        Frame frame;
        frame.setSize(QSizeF(232, 200));
        frame.setRadius(22);
        frame.setColor(QColor(0x16, 0x16, 0x19));
        frame.setBorderColor(QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("no border")
                                 ? QColor(Qt::transparent)
                                 : QColor(255, 255, 255, 20));
        frame.setOutlineColor(outline ? QColor(255, 80, 80) : QColor(Qt::transparent));
        frame.setDotColor(QColor(80, 200, 120));
        frame.setDotPosition(QPointF(16, 21));
        frame.setPixelScale(scale);
        const auto node = frame.paint();
        const QSGGeometry *g = node->geometry();
        QVERIFY(g->vertexCount() > 0);
        QCOMPARE(g->indexCount() % 3, 0);
        const quint16 *indices = g->indexDataAsUShort();
        for (int i = 0; i < g->indexCount(); ++i)
            QVERIFY(indices[i] < g->vertexCount());

        // Nothing lies further out than half a screen pixel, and what reaches that far is clear.
        const double half = 0.5 / scale;
        const QSGGeometry::ColoredPoint2D *v = g->vertexDataAsColoredPoint2D();
        int fringe = 0;
        for (int i = 0; i < g->vertexCount(); ++i) {
            QVERIFY(v[i].x >= -half - 1e-3 && v[i].x <= 232 + half + 1e-3);
            QVERIFY(v[i].y >= -half - 1e-3 && v[i].y <= 200 + half + 1e-3);
            if (v[i].x < -half / 2 || v[i].y < -half / 2) {
                QCOMPARE(v[i].a, uchar(0));
                ++fringe;
            }
        }
        QVERIFY(fringe > 0);

        // The same frame zoomed in needs more vertices than zoomed out, never fewer.
        frame.setPixelScale(scale * 4);
        QVERIFY(frame.paint()->geometry()->vertexCount() >= g->vertexCount());
    }

    // The lens glow's outline lies over the border: drawn as one ring in the colour the two make,
    // not as a second ring of as many triangles.
    void outlineJoinsTheBorderRing()
    {
        const auto framed = [](const QColor &outline) {
            Frame frame;
            frame.setSize(QSizeF(232, 200));
            frame.setRadius(22);
            frame.setColor(QColor(0x13, 0x13, 0x16));
            frame.setBorderColor(QColor(255, 255, 255, 20));
            frame.setOutlineColor(outline);
            frame.setPixelScale(0.3);
            return frame.paint();
        };
        const auto plain = framed(Qt::transparent);
        const auto outlined = framed(QColor(255, 80, 80, 128));
        QCOMPARE(outlined->geometry()->vertexCount(), plain->geometry()->vertexCount());
        QCOMPARE(outlined->geometry()->indexCount(), plain->geometry()->indexCount());
        // Premultiplied: the outline (128, 40, 40, 128) over the border (20, 20, 20, 20).
        const auto expect = [](int top, int below) { return uchar(top + qRound(below * (255 - 128) / 255.0)); };
        const QSGGeometry::ColoredPoint2D *v = outlined->geometry()->vertexDataAsColoredPoint2D();
        int solid = 0;
        for (int i = 0; i < outlined->geometry()->vertexCount(); ++i)
            if (v[i].r == expect(128, 20) && v[i].g == expect(40, 20) && v[i].b == expect(40, 20) &&
                v[i].a == expect(128, 20))
                ++solid;
        QVERIFY(solid > 0);
    }

    // Charts with other values share one material, which is what lets the scene graph draw every
    // chart on screen in one call; the values ride on the vertices.
    void ringChartsShareTheirMaterial()
    {
        const auto chart = [](double cpu, const QColor &cpuColour) {
            Rings rings;
            rings.setSize(QSizeF(72, 72));
            rings.setCpuSweep(cpu);
            rings.setMemSweep(0.5);
            rings.setDiskShown(0.2);
            rings.setCpuA(cpuColour);
            rings.setCpuB(QColor(0x30, 0x60, 0xff));
            return rings.paint();
        };
        const auto a = chart(0.25, QColor(0x40, 0xa0, 0xff));
        const auto b = chart(0.9, QColor(0x40, 0xa0, 0xff));
        const auto other = chart(0.25, QColor(0xff, 0x40, 0x40));
        QCOMPARE(a->material()->type(), b->material()->type());
        QCOMPARE(a->material()->compare(b->material()), 0);
        QVERIFY(a->material()->compare(other->material()) != 0);
        QVERIFY(a->material()->flags() & QSGMaterial::Blending);

        const QSGGeometry *g = b->geometry();
        QCOMPARE(g->vertexCount(), 4);
        QCOMPARE(g->indexCount(), 6);
        QCOMPARE(g->drawingMode(), uint(QSGGeometry::DrawTriangles));
        const auto *v = static_cast<const float *>(g->vertexData());
        const int stride = g->sizeOfVertex() / int(sizeof(float));
        for (int i = 0; i < 4; ++i) {
            const float *x = v + i * stride;
            // The corner, where it lies from the centre, the side, the sweeps, the arcs' opacities.
            QVERIFY(x[0] == 0 || x[0] == 72);
            QCOMPARE(x[2], x[0] - 36);
            QCOMPARE(x[3], x[1] - 36);
            QCOMPARE(x[4], 72.f);
            QCOMPARE(x[5], 0.9f);
            QCOMPARE(x[6], 0.5f);
            QCOMPARE(x[10], 0.2f);
        }
    }

    // A sparkline is one node: the line over the area under it, both where the runs are and
    // nowhere else, with every index inside the mesh; a one-point run or a non-polygon draws
    // nothing.
    void sparklineIsOneNodeOfAreaAndLine()
    {
        Spark spark;
        spark.setSize(QSizeF(200, 28));
        spark.setColor(QColor(255, 0, 0));
        const QPolygonF first{QPointF(0, 20), QPointF(50, 4), QPointF(60, 26), QPointF(100, 14)};
        const QPolygonF second{QPointF(150, 10), QPointF(200, 10)};
        spark.setLines({QVariant::fromValue(first), QVariant::fromValue(QPolygonF{QPointF(120, 5)}), QVariant(42),
                        QVariant::fromValue(second)});
        QCOMPARE(spark.runs().size(), 2);
        const auto node = spark.paint();
        const QSGGeometry *g = node->geometry();
        QCOMPARE(g->drawingMode(), QSGGeometry::DrawTriangles);
        QVERIFY(g->indexCount() > 0 && g->indexCount() % 3 == 0);
        for (int i = 0; i < g->indexCount(); ++i)
            QVERIFY(g->indexDataAsUShort()[i] < g->vertexCount());

        const int line = 255, area = int(std::lround(0.16 * 255));
        struct Probe {
            QPointF at;
            int alpha;
        };
        const Probe probes[] = {
            {{25, 12}, line},   // on the first segment
            {{50, 4.3}, line},  // at the peak's join
            {{60, 25.6}, line}, // at the dip's join
            {{175, 10}, line},  // on the second run
            {{25, 24}, area},   // under the first run
            {{175, 20}, area},  // under the second
            {{25, 6}, -1},      // above the line
            {{125, 20}, -1},    // the gap between the runs, and the lone point there
            {{120, 5}, -1},
        };
        for (const Probe &p : probes)
            QVERIFY2(alphaAt(*node, p.at) == p.alpha,
                     qPrintable(QStringLiteral("%1,%2: %3").arg(p.at.x()).arg(p.at.y()).arg(alphaAt(*node, p.at))));
        // The ends are round: just past the end along the run is drawn, a corner beyond it is not.
        QCOMPARE(alphaAt(*node, QPointF(200.5, 10)), line);
        QCOMPARE(alphaAt(*node, QPointF(200.7, 10.7)), -1);

        spark.setLines({});
        QCOMPARE(spark.paint()->geometry()->vertexCount(), 0);
    }

    void dotGrid_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        // Dots sit at 12 + 24 k; one exactly on the last pixel still counts.
        QTest::newRow("window") << QSizeF(1360, 860) << 57 << 36;
        QTest::newRow("last pixel") << QSizeF(37, 13) << 2 << 1;
        QTest::newRow("too small") << QSizeF(12, 400) << 0 << 0;
        QTest::newRow("5K screen") << QSizeF(5120, 2880) << 213 << 120;
    }
    void dotGrid()
    {
        QFETCH(QSizeF, size);
        QFETCH(int, columns);
        QFETCH(int, rows);
        Dots dots;
        dots.setSize(QSizeF(100, 100));
        std::unique_ptr<QSGNode> root(dots.paint(nullptr));
        dots.setSize(size);
        QCOMPARE(dots.paint(root.get()), root.get());
        int seen = 0;
        for (QSGNode *n = root->firstChild(); n; n = n->nextSibling()) {
            const QSGGeometry *g = static_cast<QSGGeometryNode *>(n)->geometry();
            QVERIFY(g->vertexCount() <= 0xfffe);
            const QSGGeometry::Point2D *v = g->vertexDataAsPoint2D();
            for (int i = 0; i < g->vertexCount(); i += 6, ++seen) {
                QCOMPARE(int(v[i].x - 12) % 24, 0);
                QCOMPARE(int(v[i].y - 12) % 24, 0);
                QVERIFY(v[i + 4].x <= size.width() && v[i + 4].y <= size.height());
            }
        }
        QCOMPARE(seen, columns * rows);
    }
};

QTEST_MAIN(TestSceneItems)
#include "tst_sceneitems.moc"
