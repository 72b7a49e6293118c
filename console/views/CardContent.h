#pragma once
// What one server's card on the fleet stage shows, decided in full before it reaches QML: texts,
// numbers, tones and drawing inputs. FleetViewModel turns it into a model row.

#include <QColor>
#include <QList>
#include <QString>

namespace ph::views {

struct CardContent {
    QString id;
    QString name;
    QString platform;       // the host's distribution, small and faint at the top right
    QString status;         // "pending", "crit", "warn" or "ok" (the status dot)
    bool online = false;    // offline cards are darker and draw their rings at 35 %

    // The three-ring chart: CPU, memory and fullest disk in percent, when metrics are known.
    bool hasMetrics = false;
    double cpu = 0, mem = 0, disk = 0;
    // Arc opacity of each ring by the lens's emphasis (1, 0.2 or 0.28).
    double cpuAlpha = 1, memAlpha = 1, diskAlpha = 1;

    QString bigValue;         // the lens value, or the state label of a server not online
    bool bigCritical = false; // the state label is drawn in the critical colour
    QString caption;
    // The three small figures under the caption (rounded percentages), when metrics are known.
    QString cpuFigure, memFigure, diskFigure;

    // The sparkline: values (NaN where missing), the top of its scale and its colour.
    QList<double> spark;
    double sparkTop = 100;
    QColor sparkColor;

    // The bottom line: the first insight's severity glyph and short text in its colour, or a
    // plain muted line ("Up … · all good", "Waiting for the agent…") with no glyph.
    QString bottomText;
    QString bottomSeverity; // "crit", "warn", "info", or empty for a plain line
    QColor bottomColor;

    QColor glowColor;
    double glowOpacity = 0;

    // Shown on hover; empty for none. "Not encrypted" for a direct link in the clear over a
    // network that does not protect it.
    QString tooltip;

    bool operator==(const CardContent &) const = default;
};

} // namespace ph::views
