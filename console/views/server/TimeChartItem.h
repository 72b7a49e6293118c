#pragma once
// The server view's time-series chart as one scene-graph item: grid lines, each series as a line
// broken at empty steps (dashed when asked), the first series' area fading to the bottom, event
// markers, and the hover line at the step the view's shared hover points at. The read-out (time,
// one row per series, the marker) is worked out here for the chart under the pointer and drawn
// by TimeChart.qml; nothing is one QML item per point.

#include "views/server/ChartHover.h"
#include "views/server/TimeSeries.h"

#include <QPointer>
#include <QQuickItem>
#include <QVariant>

namespace ph::views {

class TimeChartItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

    // A ChartRef from a tab's view model.
    Q_PROPERTY(QVariant chart READ chart WRITE setChart NOTIFY chartChanged)
    // The view's shared hover; without one the chart reacts to nothing.
    Q_PROPERTY(ph::views::ChartHover *hover READ hover WRITE setHover NOTIFY hoverChanged)
    // Charts of 80 pixels and more show markers; above 80 the value label too.
    Q_PROPERTY(bool showsMarkers READ showsMarkers NOTIFY geometryKindChanged)
    Q_PROPERTY(bool showsTopLabel READ showsTopLabel NOTIFY geometryKindChanged)
    Q_PROPERTY(QString topLabel READ topLabel NOTIFY chartChanged)
    Q_PROPERTY(double topLabelY READ topLabelY NOTIFY geometryKindChanged)
    // The read-out, for the chart under the pointer only.
    Q_PROPERTY(bool readoutShown READ readoutShown NOTIFY readoutChanged)
    Q_PROPERTY(double readoutX READ readoutX NOTIFY readoutChanged)
    Q_PROPERTY(QString readoutTime READ readoutTime NOTIFY readoutChanged)
    // [{color, name, value}], one per series.
    Q_PROPERTY(QVariantList readoutRows READ readoutRows NOTIFY readoutChanged)
    Q_PROPERTY(QString readoutMarker READ readoutMarker NOTIFY readoutChanged)

public:
    explicit TimeChartItem(QQuickItem *parent = nullptr);

    QVariant chart() const { return QVariant::fromValue(m_chart); }
    void setChart(const QVariant &chart);
    ChartHover *hover() const { return m_hover; }
    void setHover(ChartHover *hover);
    bool showsMarkers() const { return height() >= 80; }
    bool showsTopLabel() const { return height() > 80; }
    QString topLabel() const;
    double topLabelY() const;
    bool readoutShown() const { return m_readoutShown; }
    double readoutX() const { return m_readoutX; }
    QString readoutTime() const { return m_readoutTime; }
    QVariantList readoutRows() const { return m_readoutRows; }
    QString readoutMarker() const { return m_readoutMarker; }
    // The step the hover line stands at; -1 when none.
    int hoverStep() const { return m_hoverStep; }

    static constexpr double kLineWidth = 1.6;

Q_SIGNALS:
    void chartChanged();
    void hoverChanged();
    void geometryKindChanged();
    void readoutChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void hoverEnterEvent(QHoverEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;

private:
    void onHover();
    void pointerAt(double x);

    ChartRef m_chart;
    QPointer<ChartHover> m_hover;
    int m_hoverStep = -1;
    double m_pointerX = 0;
    bool m_contentDirty = true;
    bool m_hoverDirty = true;
    bool m_readoutShown = false;
    double m_readoutX = 0;
    QString m_readoutTime;
    QVariantList m_readoutRows;
    QString m_readoutMarker;
};

} // namespace ph::views
