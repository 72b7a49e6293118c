import QtQuick
import Pulseharbor.Views

// A small figure after a dot in its colour, as on the cards (CPU, memory, disk).
Row {
    property string value
    property color tint

    spacing: 4
    Rectangle {
        width: 5
        height: 5
        radius: 2.5
        color: parent.tint
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        textFormat: Text.PlainText
        renderType: Text.QtRendering
        text: parent.value
        color: Theme.text2
        font.family: Theme.fontFamily
        font.pixelSize: Theme.smallSize
    }
}
