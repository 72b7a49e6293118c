import QtQuick
import QtQuick.Shapes
import Pulseharbor.Views

// A dotted line rising from the top of a card under SSH attack, topped by a pill with the count.
Item {
    id: marker

    required property real posX
    required property real posY
    required property real rise
    required property string text
    required property bool dimmed
    required property bool inView

    // Markers far from the screen are not drawn: each is three draw calls wherever it is.
    visible: inView
    opacity: dimmed ? 0.2 : 1
    Behavior on opacity { NumberAnimation { duration: Theme.base } }

    Shape {
        ShapePath {
            strokeColor: Theme.critical
            strokeWidth: 2
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            dashPattern: [0.5, 2.5]
            capStyle: ShapePath.RoundCap
            startX: marker.posX
            startY: marker.posY
            PathLine { x: marker.posX; y: marker.posY - marker.rise }
        }
    }
    Rectangle {
        x: marker.posX - width / 2
        y: marker.posY - marker.rise - height
        width: label.implicitWidth + 16
        height: 22
        radius: 11
        color: Theme.critical
        Text {
            id: label
            textFormat: Text.PlainText
            renderType: Text.QtRendering
            anchors.centerIn: parent
            text: marker.text
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.smallSize
            font.weight: Font.DemiBold
        }
    }
}
