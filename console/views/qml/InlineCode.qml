import QtQuick
import Pulseharbor.Views

// A short command inside running text, in code type.
Rectangle {
    property alias text: label.text

    implicitWidth: label.implicitWidth + 10
    implicitHeight: label.implicitHeight + 4
    radius: 5
    color: Theme.codeBackground
    border.width: 1
    border.color: Theme.line

    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        color: Theme.text
        font.family: Theme.monoFamily
        font.pixelSize: Theme.codeSize
    }
}
