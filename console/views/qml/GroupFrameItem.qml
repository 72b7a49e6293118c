import QtQuick
import Pulseharbor.Views

// A group's frame: a faint rounded rectangle with the group's name and server count.
Rectangle {
    required property string name
    required property string countText
    required property real posX
    required property real posY
    required property real frameWidth
    required property real frameHeight
    property real hairline: 1 // outline width (see the fleet view)

    x: posX
    y: posY
    width: frameWidth
    height: frameHeight
    radius: Theme.frameRadius
    color: Qt.rgba(1, 1, 1, 0.015)
    border.width: hairline
    border.color: Qt.rgba(1, 1, 1, 0.05)

    Row {
        x: 22
        y: 20
        spacing: 10
        Text {
            textFormat: Text.PlainText
            renderType: Text.QtRendering
            text: name
            color: Theme.text2
            font.family: Theme.fontFamily
            font.pixelSize: Theme.smallSize
            font.weight: Font.DemiBold
            font.letterSpacing: 1.6
        }
        Text {
            textFormat: Text.PlainText
            renderType: Text.QtRendering
            text: countText
            color: Theme.faint
            font.family: Theme.fontFamily
            font.pixelSize: Theme.smallSize
        }
    }
}
