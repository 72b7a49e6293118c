/*
 * Turns sparkline values and ring percentages into numbers and shapes for QML to draw. Sparkline
 * values pass from variants to optionals, then to polygons and back to variants. Nothing is kept
 * between calls; only the viewport walk changes objects it is given.
 */
#include "views/Geometry.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace ph::views {

SparkGeometry sparkGeometry(const QList<std::optional<double>> &values, double top, double width,
                            double height)
{
    SparkGeometry out;
    // Written as a negation so that NaN is caught too, since it fails every comparison.
    if (!(top > 0) || !std::isfinite(top))
        top = 1;
    const qsizetype n = values.size();
    const double step = width / double(std::max<qsizetype>(1, n - 1));
    QPolygonF run;
    auto close = [&] {
        if (run.size() >= 2) {
            QPolygonF area = run;
            area.append(QPointF(run.last().x(), height));
            area.append(QPointF(run.first().x(), height));
            area.append(run.first());
            out.lines.append(run);
            out.areas.append(area);
        }
        run.clear();
    };
    for (qsizetype i = 0; i < n; ++i) {
        const auto &v = values[i];
        if (!v || !std::isfinite(*v)) {
            close();
            continue;
        }
        const double held = std::clamp(*v, 0.0, top);
        // Y grows downwards: with top 100 and height 20, a value of 25 lands at 15.
        run.append(QPointF(double(i) * step, height - held / top * height));
    }
    // No gap follows the last run, so it must be closed here.
    close();
    return out;
}

QList<std::optional<double>> sparkValues(const QVariantList &values)
{
    QList<std::optional<double>> out;
    out.reserve(values.size());
    for (const QVariant &v : values) {
        bool ok = false;
        // Text that does not parse leaves ok false and so counts as missing.
        const double d = v.isValid() && !v.isNull() ? v.toDouble(&ok) : 0;
        out.append(ok ? std::optional<double>(d) : std::nullopt);
    }
    return out;
}

QVariantList polygonsToVariant(const QList<QPolygonF> &polygons)
{
    QVariantList out;
    out.reserve(polygons.size());
    for (const QPolygonF &p : polygons)
        out.append(QVariant::fromValue(p));
    return out;
}

double ringStroke(double size) { return 0.075 * size; }

double ringRadius(double size, int ring)
{
    // For size 100 the stroke is 7.5, giving radii 45.25 and 35.875: a quarter stroke stays free
    // between rings.
    return size / 2 - ringStroke(size) * (0.5 + 1.25 * ring) - 1;
}

double ringFraction(double percent)
{
    // NaN would pass through the clamp; infinity also gives 0, not a full ring.
    if (!std::isfinite(percent))
        return 0;
    return std::clamp(percent, 0.0, 100.0) / 100.0;
}

QVariantMap Geometry::sparkline(const QVariantList &values, double top, double width, double height)
{
    const SparkGeometry g = sparkGeometry(sparkValues(values), top, width, height);
    return {{QStringLiteral("lines"), polygonsToVariant(g.lines)},
            {QStringLiteral("areas"), polygonsToVariant(g.areas)}};
}

void Geometry::stopWatchingViewport(QQuickItem *root)
{
    if (!root)
        return;
    // Items added later keep their flag until another call.
    root->setFlag(QQuickItem::ItemObservesViewport, false);
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children)
        stopWatchingViewport(child);
}

} // namespace ph::views
