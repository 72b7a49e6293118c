#pragma once
// The three-ring chart drawn by the GPU-style renderer: the chart's values travel as vertex
// attributes and the colours as the material's, so every chart on screen (all cards and the
// server list) shares one material and the scene graph draws them in one call. A shader effect
// per chart was a draw call per chart, which a CPU rasteriser pays for at every chart on every
// frame. The software renderer, which runs no shaders, draws the rings from shapes instead
// (RingChart.qml).

#include "views/DrawnItem.h"

#include <QColor>

namespace ph::views {

class RingsItem : public DrawnItem {
    Q_OBJECT
    QML_ELEMENT
    // The part of the circle each arc covers, 0 to 1, and each arc's opacity.
    Q_PROPERTY(double cpuSweep MEMBER m_cpuSweep WRITE setCpuSweep NOTIFY ringsChanged)
    Q_PROPERTY(double memSweep MEMBER m_memSweep WRITE setMemSweep NOTIFY ringsChanged)
    Q_PROPERTY(double diskSweep MEMBER m_diskSweep WRITE setDiskSweep NOTIFY ringsChanged)
    Q_PROPERTY(double cpuShown MEMBER m_cpuShown WRITE setCpuShown NOTIFY ringsChanged)
    Q_PROPERTY(double memShown MEMBER m_memShown WRITE setMemShown NOTIFY ringsChanged)
    Q_PROPERTY(double diskShown MEMBER m_diskShown WRITE setDiskShown NOTIFY ringsChanged)
    // The tracks' white strength and each ring's gradient, from the top left to the bottom right.
    Q_PROPERTY(double trackAlpha MEMBER m_trackAlpha WRITE setTrackAlpha NOTIFY ringsChanged)
    Q_PROPERTY(QColor cpuA MEMBER m_cpuA WRITE setCpuA NOTIFY ringsChanged)
    Q_PROPERTY(QColor cpuB MEMBER m_cpuB WRITE setCpuB NOTIFY ringsChanged)
    Q_PROPERTY(QColor memA MEMBER m_memA WRITE setMemA NOTIFY ringsChanged)
    Q_PROPERTY(QColor memB MEMBER m_memB WRITE setMemB NOTIFY ringsChanged)
    Q_PROPERTY(QColor diskA MEMBER m_diskA WRITE setDiskA NOTIFY ringsChanged)
    Q_PROPERTY(QColor diskB MEMBER m_diskB WRITE setDiskB NOTIFY ringsChanged)

public:
    explicit RingsItem(QQuickItem *parent = nullptr);

    void setCpuSweep(double v) { set(m_cpuSweep, v); }
    void setMemSweep(double v) { set(m_memSweep, v); }
    void setDiskSweep(double v) { set(m_diskSweep, v); }
    void setCpuShown(double v) { set(m_cpuShown, v); }
    void setMemShown(double v) { set(m_memShown, v); }
    void setDiskShown(double v) { set(m_diskShown, v); }
    void setTrackAlpha(double v) { set(m_trackAlpha, v); }
    void setCpuA(const QColor &v) { set(m_cpuA, v); }
    void setCpuB(const QColor &v) { set(m_cpuB, v); }
    void setMemA(const QColor &v) { set(m_memA, v); }
    void setMemB(const QColor &v) { set(m_memB, v); }
    void setDiskA(const QColor &v) { set(m_diskA, v); }
    void setDiskB(const QColor &v) { set(m_diskB, v); }

Q_SIGNALS:
    void ringsChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    template <typename T> void set(T &field, const T &value)
    {
        if (redrawWith(field, value))
            Q_EMIT ringsChanged();
    }

    double m_cpuSweep = 0, m_memSweep = 0, m_diskSweep = 0;
    double m_cpuShown = 1, m_memShown = 1, m_diskShown = 1;
    double m_trackAlpha = 0.07;
    QColor m_cpuA, m_cpuB, m_memA, m_memB, m_diskA, m_diskB;
};

} // namespace ph::views
