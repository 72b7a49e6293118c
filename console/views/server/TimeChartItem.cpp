/*
 * Draws a time chart through the Qt Quick scene graph and works out the read-out for the chart
 * under the pointer. A new chart, size or hover step sets dirty flags and calls update();
 * updatePaintNode() later rebuilds just the flagged meshes. Content and hover line have a geometry
 * node each, so moving the pointer does not rebuild the series. The pointer's position goes to the
 * shared ChartHover as a fraction of the width, and onHover() turns that fraction back into a
 * step.
 */
#include "views/server/TimeChartItem.h"

#include "views/Theme.h"
#include "views/server/ChartHover.h"

#include <QQuickWindow>
#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <cmath>

namespace ph::views {

namespace {

using Vertex = QSGGeometry::ColoredPoint2D;

// Triangles with a colour per vertex (premultiplied, as the vertex-colour material wants).
class Mesh {
public:
    void vertex(QPointF p, QColor c, double alpha = 1)
    {
        // Premultiplying scales each channel by the alpha: white with alpha 64 is stored as 64,
        // 64, 64, 64.
        const double a = c.alphaF() * alpha;
        Vertex v;
        v.set(float(p.x()), float(p.y()), uchar(std::lround(c.red() * a)), uchar(std::lround(c.green() * a)),
              uchar(std::lround(c.blue() * a)), uchar(std::lround(255 * a)));
        m_v.push_back(v);
    }
    // a-b on one side, c-d on the other.
    void quad(QPointF a, QPointF b, QPointF c, QPointF d, QColor ca, QColor cb, QColor cc, QColor cd)
    {
        // The two triangles share the edge b-c, so d must lie diagonally opposite a; corners
        // passed in outline order would not fill the quad.
        vertex(a, ca), vertex(b, cb), vertex(c, cc);
        vertex(c, cc), vertex(b, cb), vertex(d, cd);
    }
    void segment(QPointF a, QPointF b, double width, QColor color, bool caps = true)
    {
        // The line becomes a rectangle: d is half the width along the line, n the same length
        // across it.
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double len = std::hypot(dx, dy);
        // A line without length has no direction, and the division below would be by zero.
        if (len <= 0)
            return;
        const QPointF d(dx / len * width / 2, dy / len * width / 2);
        const QPointF n(-d.y(), d.x());
        // Caps lengthen both ends by half the width, so joined segments overlap at a bend instead
        // of leaving a notch.
        if (caps) {
            a -= d;
            b += d;
        }
        quad(a + n, b + n, a - n, b - n, color, color, color, color);
    }
    // `phase` is the distance covered so far. It carries over from one piece of the line to the
    // next, so the pattern does not restart at each point.
    void dashed(const std::vector<QPointF> &line, double width, QColor color, double on, double off, double &phase)
    {
        for (size_t i = 1; i < line.size(); ++i) {
            const QPointF a = line[i - 1], b = line[i];
            const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
            double at = 0;
            while (at < len) {
                const double period = on + off;
                const double inPeriod = std::fmod(phase, period);
                const bool drawing = inPeriod < on;
                // Each run ends where the pattern switches or the piece ends. With 4 on, 4 off and
                // a phase of 6, the gap goes on for 2 more pixels.
                const double run = std::min(len - at, drawing ? on - inPeriod : period - inPeriod);
                if (drawing) {
                    const QPointF p = a + (b - a) * (at / len), q = a + (b - a) * ((at + run) / len);
                    // Without caps: at width 1.6 they would stretch a dash of 4 to 5.6 and shrink
                    // the gap to 2.4.
                    segment(p, q, width, color, false);
                }
                at += run;
                phase += run;
            }
        }
    }
    void dot(QPointF c, double r, QColor color)
    {
        constexpr int kSides = 10;
        // The circle is a fan round c, written as separate triangles because the node draws with
        // DrawTriangles, which shares no vertices.
        for (int i = 0; i < kSides; ++i) {
            const double a0 = 2 * M_PI * i / kSides, a1 = 2 * M_PI * (i + 1) / kSides;
            vertex(c, color);
            vertex(c + QPointF(std::cos(a0) * r, std::sin(a0) * r), color);
            vertex(c + QPointF(std::cos(a1) * r, std::sin(a1) * r), color);
        }
    }
    const std::vector<Vertex> &vertices() const { return m_v; }

private:
    std::vector<Vertex> m_v;
};

QSGGeometryNode *meshNode()
{
    auto *node = new QSGGeometryNode;
    auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0);
    geometry->setDrawingMode(QSGGeometry::DrawTriangles);
    node->setGeometry(geometry);
    // The ownership flags make the node delete its geometry and material; without them both would
    // leak.
    node->setFlag(QSGNode::OwnsGeometry);
    node->setMaterial(new QSGVertexColorMaterial);
    node->setFlag(QSGNode::OwnsMaterial);
    return node;
}

void fill(QSGGeometryNode *node, const Mesh &mesh)
{
    QSGGeometry *g = node->geometry();
    // Replaces the whole vertex buffer, so an empty mesh erases what the node drew before.
    g->allocate(int(mesh.vertices().size()));
    std::copy(mesh.vertices().begin(), mesh.vertices().end(), g->vertexDataAsColoredPoint2D());
    node->markDirty(QSGNode::DirtyGeometry);
}

// The first step lies at 0 and the last at the full width: step 1 of 5 on 400 pixels is at 100. A
// single step is centred, which also avoids dividing by zero.
double xAt(size_t i, size_t n, double width) { return n > 1 ? double(i) / double(n - 1) * width : width / 2; }

} // namespace

TimeChartItem::TimeChartItem(QQuickItem *parent) : QQuickItem(parent)
{
    // Qt Quick calls updatePaintNode() only for items with this flag.
    setFlag(ItemHasContents, true);
    setAcceptHoverEvents(true);
}

void TimeChartItem::setChart(const QVariant &chart)
{
    const ChartRef next = chart.value<ChartRef>();
    if (next == m_chart)
        return;
    m_chart = next;
    m_contentDirty = true;
    // Set here because onHover() flags the hover mesh only when the step number changes, while the
    // same number can lie at another x in a chart with more or fewer steps.
    m_hoverDirty = true;
    Q_EMIT chartChanged();
    onHover();
    update();
}

void TimeChartItem::setHover(ChartHover *hover)
{
    if (hover == m_hover)
        return;
    // The old hover must be disconnected, or it would go on driving this chart. m_hover is a
    // QPointer, so a hover already destroyed reads as null here.
    if (m_hover)
        disconnect(m_hover, nullptr, this, nullptr);
    m_hover = hover;
    if (m_hover)
        connect(m_hover, &ChartHover::changed, this, &TimeChartItem::onHover);
    Q_EMIT hoverChanged();
    onHover();
}

QString TimeChartItem::topLabel() const
{
    if (!m_chart.data)
        return {};
    // The label belongs to the upper grid line, not to the top of the scale: with a top of 118 it
    // shows 88.5 in the chart's format.
    return formatChartValue(m_chart.data->top() * 0.75, m_chart.data->format);
}

double TimeChartItem::topLabelY() const
{
    const double top = m_chart.data ? m_chart.data->top() : 1;
    return chartY(top * 0.75, top, height());
}

void TimeChartItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Vertices are in item coordinates, so a mere move leaves them valid.
    if (newGeometry.size() == oldGeometry.size())
        return;
    m_contentDirty = true;
    m_hoverDirty = true;
    Q_EMIT geometryKindChanged();
    update();
}

void TimeChartItem::hoverEnterEvent(QHoverEvent *event) { pointerAt(event->position().x()); }

void TimeChartItem::hoverMoveEvent(QHoverEvent *event) { pointerAt(event->position().x()); }

void TimeChartItem::hoverLeaveEvent(QHoverEvent *)
{
    if (m_hover)
        m_hover->clear(this);
}

void TimeChartItem::pointerAt(double x)
{
    // Stored before set(), because onHover() reads it and a changed signal sent from set() would
    // run onHover() at once.
    m_pointerX = x;
    if (m_hover && width() > 0)
        m_hover->set(x / width(), this);
    // Called directly too, so the read-out follows the pointer within a step, whether or not the
    // hover signals a change.
    onHover();
}

void TimeChartItem::onHover()
{
    const ChartData *chart = m_chart.data.get();
    // -1 stands for no hover line: no hover object, an inactive one, no chart, or a chart without
    // times.
    const int step = m_hover && m_hover->isActive() && chart ? chart->stepAt(m_hover->fraction()) : -1;
    if (step != m_hoverStep) {
        m_hoverStep = step;
        m_hoverDirty = true;
        update();
    }
    // Charts sharing the hover can all show the line, but only the one that set it shows the
    // read-out.
    const bool mine = step >= 0 && m_hover && m_hover->source() == this;
    if (!mine) {
        // Checked so that readoutChanged goes out once on hiding, not on each later hover change.
        if (m_readoutShown) {
            m_readoutShown = false;
            m_readoutRows.clear();
            Q_EMIT readoutChanged();
        }
        return;
    }
    m_readoutShown = true;
    // Without a window the huge width keeps the read-out to the right of the pointer.
    const double windowWidth = window() ? window()->width() : 1e9;
    const double inWindow = mapToScene(QPointF(m_pointerX, 0)).x();
    m_readoutX = m_pointerX + readoutOffset(inWindow, windowWidth);
    m_readoutTime = chart->readoutTime(step);
    QVariantList rows;
    for (const ChartSeries &s : chart->series) {
        // A series shorter than the grid reads as "no data" instead of being read past its end.
        const double v = size_t(step) < s.values.size() ? s.values[size_t(step)] : kNoValue;
        rows << QVariantMap{
            {QStringLiteral("color"), s.color},
            {QStringLiteral("name"), s.name},
            {QStringLiteral("value"), hasValue(v) ? formatChartValue(v, chart->format) : QStringLiteral("no data")}};
    }
    m_readoutRows = rows;
    m_readoutMarker = chart->readoutMarker(step);
    Q_EMIT readoutChanged();
}

// Qt calls this while the GUI thread is blocked, so the item's members can be read here without a
// lock.
QSGNode *TimeChartItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    QSGNode *root = old;
    if (!root) {
        root = new QSGNode;
        // Child order matters: the first node holds the content and the last the hover line, which
        // is painted above it.
        root->appendChildNode(meshNode());
        root->appendChildNode(meshNode());
        // New nodes are empty, so both must be filled whatever the flags said.
        m_contentDirty = m_hoverDirty = true;
    }
    auto *content = static_cast<QSGGeometryNode *>(root->firstChild());
    auto *hoverNode = static_cast<QSGGeometryNode *>(root->lastChild());
    const ChartData *chart = m_chart.data.get();
    const double w = width(), h = height();

    if (m_contentDirty) {
        m_contentDirty = false;
        Mesh mesh;
        if (chart && w > 0 && h > 0) {
            const double top = chart->top();
            const QColor grid = QColor(255, 255, 255, 12);
            for (double f : {0.25, 0.5, 0.75}) {
                // Rounding and adding 0.5 centres the line on a pixel row: at y 40.5 a width of 1
                // covers 40 to 41.
                const double y = std::round(chartY(top * f, top, h)) + 0.5;
                mesh.segment(QPointF(0, y), QPointF(w, y), 1, grid, false);
            }
            const size_t n = chart->times.size();
            for (size_t si = 0; si < chart->series.size(); ++si) {
                const ChartSeries &s = chart->series[si];
                // Each empty step ends a run, so the line breaks there: values 1, 2, none, 3, 4
                // give two runs.
                std::vector<std::vector<QPointF>> runs;
                std::vector<QPointF> run;
                for (size_t i = 0; i < s.values.size() && i < n; ++i) {
                    if (!hasValue(s.values[i])) {
                        if (!run.empty())
                            runs.push_back(std::move(run));
                        // A moved-from vector has unspecified contents; clearing it makes it fit
                        // for the next run.
                        run.clear();
                        continue;
                    }
                    run.emplace_back(xAt(i, n, w), chartY(s.values[i], top, h));
                }
                if (!run.empty())
                    runs.push_back(std::move(run));
                // The area goes into the mesh before any line, so this series' line and all later
                // ones are painted over it.
                if (si == 0) {
                    QColor c = s.color;
                    for (const auto &r : runs)
                        for (size_t i = 1; i < r.size(); ++i) {
                            const QColor lineColor = [&] {
                                QColor x = c;
                                x.setAlphaF(0.26f);
                                return x;
                            }();
                            const QColor bottom = [&] {
                                QColor x = c;
                                x.setAlphaF(0);
                                return x;
                            }();
                            mesh.quad(r[i - 1], r[i], QPointF(r[i - 1].x(), h), QPointF(r[i].x(), h), lineColor,
                                      lineColor, bottom, bottom);
                        }
                }
                for (const auto &r : runs) {
                    if (s.dashed) {
                        // Starts at 0 for each run, so a line resumes after a gap with a full
                        // dash.
                        double phase = 0;
                        mesh.dashed(r, kLineWidth, s.color, 4, 4, phase);
                    } else {
                        for (size_t i = 1; i < r.size(); ++i)
                            mesh.segment(r[i - 1], r[i], kLineWidth, s.color);
                    }
                }
            }
            // Two or more rising times keep last - first above zero for the division below.
            if (showsMarkers() && n > 1) {
                const double first = double(chart->times.front()), last = double(chart->times.back());
                for (const ChartMarker &m : chart->markers) {
                    if (double(m.ts) < first || double(m.ts) > last)
                        continue;
                    const double x = std::round((double(m.ts) - first) / (last - first) * w) + 0.5;
                    QColor line = m.color;
                    line.setAlphaF(0.45f);
                    double phase = 0;
                    mesh.dashed({QPointF(x, 4), QPointF(x, h)}, 1, line, 3, 3, phase);
                    mesh.dot(QPointF(x, 4), 2.5, m.color);
                }
            }
        }
        // Also reached without a chart or size: the empty mesh then clears the old drawing.
        fill(content, mesh);
    }
    if (m_hoverDirty) {
        m_hoverDirty = false;
        Mesh mesh;
        if (chart && m_hoverStep >= 0 && w > 0) {
            // The line stands at the step, not at the pointer, using the same xAt() as the series
            // points.
            const double x = std::round(xAt(size_t(m_hoverStep), chart->times.size(), w)) + 0.5;
            mesh.segment(QPointF(x, 0), QPointF(x, h), 1, QColor(255, 255, 255, 64), false);
        }
        fill(hoverNode, mesh);
    }
    return root;
}

} // namespace ph::views
