import QtQuick
import QtQuick.Shapes
import Pulseharbor.Views

// Three concentric rings (CPU outermost, memory, disk): a faint track each and an arc from
// 12 o'clock clockwise covering the value. Arcs use the ring's gradient; with no values only the
// tracks are drawn. Value and opacity changes ease over 700 ms (at once under reduced motion).
Item {
    id: chart

    property real size: 72
    property bool hasValues: false
    property real cpu: 0
    property real mem: 0
    property real disk: 0
    property real cpuAlpha: 1
    property real memAlpha: 1
    property real diskAlpha: 1

    implicitWidth: size
    implicitHeight: size

    // Part of the circle each arc covers, eased.
    property real cpuSweep: hasValues ? Geometry.ringSweep(cpu) / 360 : 0
    property real memSweep: hasValues ? Geometry.ringSweep(mem) / 360 : 0
    property real diskSweep: hasValues ? Geometry.ringSweep(disk) / 360 : 0
    property real cpuShown: cpuAlpha
    property real memShown: memAlpha
    property real diskShown: diskAlpha

    Behavior on cpuSweep { NumberAnimation { duration: Theme.ringMs; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
    Behavior on memSweep { NumberAnimation { duration: Theme.ringMs; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
    Behavior on diskSweep { NumberAnimation { duration: Theme.ringMs; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
    Behavior on cpuShown { NumberAnimation { duration: Theme.ringMs; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
    Behavior on memShown { NumberAnimation { duration: Theme.ringMs; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
    Behavior on diskShown { NumberAnimation { duration: Theme.ringMs; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }

    // With a GPU renderer one shader draws everything.
    Loader {
        anchors.fill: parent
        active: Theme.shaders
        sourceComponent: ShaderEffect {
            property real size: chart.size
            property real trackAlpha: 0.07
            property vector4d fractions: Qt.vector4d(chart.cpuSweep, chart.memSweep, chart.diskSweep, 0)
            property vector4d alphas: Qt.vector4d(chart.cpuShown, chart.memShown, chart.diskShown, 0)
            property color cpuA: Theme.cpu
            property color cpuB: Theme.cpu2
            property color memA: Theme.mem
            property color memB: Theme.mem2
            property color diskA: Theme.disk
            property color diskB: Theme.disk2
            fragmentShader: "qrc:/qt/qml/Pulseharbor/Views/shaders/rings.frag.qsb"
        }
    }

    // The software renderer draws no shaders: stroked arcs in each ring's first colour.
    Loader {
        anchors.fill: parent
        active: !Theme.shaders
        sourceComponent: Shape {
            id: rings
            readonly property real w: Geometry.ringStrokeWidth(chart.size)
            ShapePath {
                strokeColor: Theme.track; strokeWidth: rings.w; fillColor: "transparent"
                PathAngleArc { centerX: chart.size / 2; centerY: chart.size / 2; radiusX: Geometry.ringRadiusAt(chart.size, 0); radiusY: radiusX; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeColor: Theme.track; strokeWidth: rings.w; fillColor: "transparent"
                PathAngleArc { centerX: chart.size / 2; centerY: chart.size / 2; radiusX: Geometry.ringRadiusAt(chart.size, 1); radiusY: radiusX; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeColor: Theme.track; strokeWidth: rings.w; fillColor: "transparent"
                PathAngleArc { centerX: chart.size / 2; centerY: chart.size / 2; radiusX: Geometry.ringRadiusAt(chart.size, 2); radiusY: radiusX; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeColor: chart.cpuSweep > 0 ? Theme.alpha(Theme.cpu, chart.cpuShown) : "transparent"
                strokeWidth: rings.w; fillColor: "transparent"; capStyle: ShapePath.RoundCap
                PathAngleArc { centerX: chart.size / 2; centerY: chart.size / 2; radiusX: Geometry.ringRadiusAt(chart.size, 0); radiusY: radiusX; startAngle: -90; sweepAngle: chart.cpuSweep * 360 }
            }
            ShapePath {
                strokeColor: chart.memSweep > 0 ? Theme.alpha(Theme.mem, chart.memShown) : "transparent"
                strokeWidth: rings.w; fillColor: "transparent"; capStyle: ShapePath.RoundCap
                PathAngleArc { centerX: chart.size / 2; centerY: chart.size / 2; radiusX: Geometry.ringRadiusAt(chart.size, 1); radiusY: radiusX; startAngle: -90; sweepAngle: chart.memSweep * 360 }
            }
            ShapePath {
                strokeColor: chart.diskSweep > 0 ? Theme.alpha(Theme.disk2, chart.diskShown) : "transparent"
                strokeWidth: rings.w; fillColor: "transparent"; capStyle: ShapePath.RoundCap
                PathAngleArc { centerX: chart.size / 2; centerY: chart.size / 2; radiusX: Geometry.ringRadiusAt(chart.size, 2); radiusY: radiusX; startAngle: -90; sweepAngle: chart.diskSweep * 360 }
            }
        }
    }
}
