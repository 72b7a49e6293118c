import QtQuick
import QtQuick.Shapes
import Pulseharbor.Views

// A line between two servers that talk. Its label pill is drawn above the cards by EdgeLabel.
Item {
    id: edge

    required property real x0
    required property real y0
    required property real cx1
    required property real cy1
    required property real cx2
    required property real cy2
    required property real x1
    required property real y1
    required property bool broken
    required property color strokeColor
    required property real strokeWidth
    required property real edgeOpacity

    Shape {
        opacity: edge.edgeOpacity
        Behavior on opacity { NumberAnimation { duration: Theme.base } }
        ShapePath {
            strokeColor: edge.strokeColor
            strokeWidth: edge.strokeWidth
            fillColor: "transparent"
            strokeStyle: edge.broken ? ShapePath.DashLine : ShapePath.SolidLine
            dashPattern: [6 / edge.strokeWidth, 5 / edge.strokeWidth]
            capStyle: ShapePath.FlatCap
            startX: edge.x0
            startY: edge.y0
            PathCubic {
                control1X: edge.cx1; control1Y: edge.cy1
                control2X: edge.cx2; control2Y: edge.cy2
                x: edge.x1; y: edge.y1
            }
        }
    }
}
