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

    // With a GPU renderer one shader draws everything, and every chart on screen shares it.
    Loader {
        anchors.fill: parent
        active: Theme.shaders
        sourceComponent: RingsItem {
            trackAlpha: 0.07
            cpuSweep: chart.cpuSweep
            memSweep: chart.memSweep
            diskSweep: chart.diskSweep
            cpuShown: chart.cpuShown
            memShown: chart.memShown
            diskShown: chart.diskShown
            cpuA: Theme.cpu
            cpuB: Theme.cpu2
            memA: Theme.mem
            memB: Theme.mem2
            diskA: Theme.disk
            diskB: Theme.disk2
        }
    }

    // The software renderer runs no shaders: each ring is its track and, over it, its arc as a
    // filled outline (outer edge, round end, inner edge back, round start), so that the arc can
    // carry the ring's gradient, which a stroke cannot.
    Loader {
        anchors.fill: parent
        active: !Theme.shaders
        sourceComponent: Item {
            SoftRing { size: chart.size; ring: 0; sweep: chart.cpuSweep; shown: chart.cpuShown; from: Theme.cpu; to: Theme.cpu2 }
            SoftRing { size: chart.size; ring: 1; sweep: chart.memSweep; shown: chart.memShown; from: Theme.mem; to: Theme.mem2 }
            SoftRing { size: chart.size; ring: 2; sweep: chart.diskSweep; shown: chart.diskShown; from: Theme.disk; to: Theme.disk2 }
        }
    }

    // One ring without shaders. Its arc runs from 12 o'clock clockwise with round ends, shaded like
    // the shader's: from the top-left to the bottom-right corner of the ring's square.
    component SoftRing: Shape {
        id: arc
        required property real size
        required property int ring
        required property real sweep // part of the circle
        required property real shown
        required property color from
        required property color to
        readonly property real c: size / 2
        readonly property real r: Geometry.ringRadiusAt(size, ring)
        readonly property real half: Geometry.ringStrokeWidth(size) / 2
        readonly property real outer: r + half
        readonly property real degrees: Math.min(sweep, 1) * 360
        readonly property real endAngle: (degrees - 90) * Math.PI / 180

        anchors.fill: parent
        ShapePath {
            strokeColor: Theme.track; strokeWidth: arc.half * 2; fillColor: "transparent"
            PathAngleArc { centerX: arc.c; centerY: arc.c; radiusX: arc.r; radiusY: radiusX; startAngle: 0; sweepAngle: 360 }
        }
        ShapePath {
            strokeColor: "transparent"
            fillColor: "transparent"
            fillRule: ShapePath.WindingFill
            // No arc at all without a sweep: its two round ends alone would draw a dot.
            fillGradient: arc.sweep > 0 ? gradient : null
            readonly property LinearGradient gradient: LinearGradient {
                x1: arc.c - arc.outer; y1: arc.c - arc.outer
                x2: arc.c + arc.outer; y2: arc.c + arc.outer
                GradientStop { position: 0; color: Theme.alpha(arc.from, arc.shown) }
                GradientStop { position: 1; color: Theme.alpha(arc.to, arc.shown) }
            }
            startX: arc.c; startY: arc.c - arc.outer
            PathAngleArc { centerX: arc.c; centerY: arc.c; radiusX: arc.outer; radiusY: radiusX; startAngle: -90; sweepAngle: arc.degrees; moveToStart: false }
            PathArc {
                x: arc.c + (arc.r - arc.half) * Math.cos(arc.endAngle); y: arc.c + (arc.r - arc.half) * Math.sin(arc.endAngle)
                radiusX: arc.half; radiusY: arc.half
            }
            PathAngleArc { centerX: arc.c; centerY: arc.c; radiusX: arc.r - arc.half; radiusY: radiusX; startAngle: arc.degrees - 90; sweepAngle: -arc.degrees; moveToStart: false }
            PathArc { x: arc.c; y: arc.c - arc.outer; radiusX: arc.half; radiusY: arc.half }
        }
    }
}
