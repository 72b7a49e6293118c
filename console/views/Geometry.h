#pragma once
// Drawing geometry the shared controls need, worked out in C++ so QML only strokes and fills.

#include "views/FleetLayout.h"
#include "views/StageMath.h"

#include <QList>
#include <QObject>
#include <QPolygonF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRectF>
#include <QVariantList>

#include <algorithm>
#include <optional>

namespace ph::views {

struct SparkGeometry {
    QList<QPolygonF> lines; // one polyline per run of present values (two or more points)
    QList<QPolygonF> areas; // each run closed down to the bottom edge
    bool operator==(const SparkGeometry &) const = default;
};

// Values are placed evenly across `width` (value i at i / max(1, n − 1) × width) and from the
// bottom up to `top` (a top of 0 counts as 1; values are held inside 0…top). A missing value
// breaks the line; a run of a single value draws nothing.
SparkGeometry sparkGeometry(const QList<std::optional<double>> &values, double top, double width,
                            double height);
// The same for values as QML hands them: numbers, with null or undefined for missing.
QList<std::optional<double>> sparkValues(const QVariantList &values);
// Sequences PathMultiline takes.
QVariantList polygonsToVariant(const QList<QPolygonF> &polygons);

// The ring chart's rings for a chart of size s: stroke width 0.075 × s; ring k (0 CPU, 1 memory,
// 2 disk) has radius s / 2 − w × (0.5 + 1.25 k) − 1.
double ringStroke(double size);
double ringRadius(double size, int ring);
// A percentage as the part of the circle its arc covers: clamped to 0…1; 0 when unknown.
double ringFraction(double percent);

class Geometry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Sizes C++ lays out with, so QML draws exactly what the layout and hit tests assume.
    Q_PROPERTY(double cardWidth READ cardWidth CONSTANT)
    Q_PROPERTY(double cardHeight READ cardHeight CONSTANT)
    Q_PROPERTY(double sparkWidth READ sparkWidth CONSTANT)
    Q_PROPERTY(double sparkHeight READ sparkHeight CONSTANT)
    // The zoom buttons' steps.
    Q_PROPERTY(double zoomInStep READ zoomInStep CONSTANT)
    Q_PROPERTY(double zoomOutStep READ zoomOutStep CONSTANT)
public:
    explicit Geometry(QObject *parent = nullptr) : QObject(parent) {}

    // {lines, areas} for Sparkline.qml.
    Q_INVOKABLE static QVariantMap sparkline(const QVariantList &values, double top, double width,
                                             double height);
    // Where an opened card lands: the server view's title block, 14 px in from the top left past
    // the header's indent, 62 px tall and at most 420 px wide.
    Q_INVOKABLE static QRectF heroLanding(double pagesWidth, double headerIndent)
    {
        return {14 + headerIndent, 14, std::min(pagesWidth - 28, 420.0), 62};
    }
    Q_INVOKABLE static double ringStrokeWidth(double size) { return ringStroke(size); }
    Q_INVOKABLE static double ringRadiusAt(double size, int ring) { return ringRadius(size, ring); }
    Q_INVOKABLE static double ringSweep(double percent) { return ringFraction(percent) * 360.0; }
    // Takes every item under `root` that watches the viewport but never needs to off that watch.
    // Qt makes each Text watch it until its first layout, which an empty text never has; every pan
    // or zoom step of the stage then walks every drawn card to tell its empty texts. Text on the
    // stage is a line or two, never large enough to be drawn in parts, so nothing there needs it.
    Q_INVOKABLE static void stopWatchingViewport(QQuickItem *root);

    double cardWidth() const { return kCardWidth; }
    double cardHeight() const { return kCardHeight; }
    double sparkWidth() const { return kSparkWidth; }
    double sparkHeight() const { return kSparkHeight; }
    double zoomInStep() const { return kZoomInFactor; }
    double zoomOutStep() const { return kZoomOutFactor; }
};

} // namespace ph::views
