import QtQuick
import QtQuick.Shapes
import Pulseharbor.Views

// A line between two servers that talk, with its label pill at the middle of the curve.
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
    required property real mx
    required property real my
    required property string lead
    required property string tail
    required property bool tailWarning
    required property bool broken
    required property color strokeColor
    required property real strokeWidth
    required property real edgeOpacity
    required property bool labelShown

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

    Rectangle {
        x: edge.mx - width / 2
        y: edge.my - height / 2
        width: pill.implicitWidth + 14
        height: 20
        radius: 10
        color: "#17171b"
        border.width: 1
        border.color: Theme.line2
        opacity: edge.labelShown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.base } }
        Row {
            id: pill
            anchors.centerIn: parent
            Text {
                text: edge.lead
                color: Theme.text2
                font.family: Theme.fontFamily
                font.pixelSize: 11
            }
            Text {
                text: edge.tail
                color: edge.tailWarning ? Theme.warning : Theme.text2
                font.family: Theme.fontFamily
                font.pixelSize: 11
            }
        }
    }
}
