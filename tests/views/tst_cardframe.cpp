// The card frame's geometry: every index inside the mesh, antialiasing fringes that fade to
// nothing half a screen pixel outside the shape, and corners with fewer segments when the stage is
// zoomed out (the reason the item exists).

#include "views/CardFrameItem.h"

#include <QSGGeometryNode>
#include <QtTest>

#include <memory>

using namespace ph::views;

namespace {

class Frame : public CardFrameItem {
public:
    std::unique_ptr<QSGGeometryNode> paint()
    {
        return std::unique_ptr<QSGGeometryNode>(static_cast<QSGGeometryNode *>(updatePaintNode(nullptr, nullptr)));
    }
};

} // namespace

class TestCardFrame : public QObject {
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
    }
    void mesh()
    {
        QFETCH(double, scale);
        QFETCH(bool, outline);
        Frame frame;
        frame.setSize(QSizeF(232, 200));
        frame.setRadius(22);
        frame.setColor(QColor(0x16, 0x16, 0x19));
        frame.setBorderColor(QColor(255, 255, 255, 20));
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
};

QTEST_MAIN(TestCardFrame)
#include "tst_cardframe.moc"
