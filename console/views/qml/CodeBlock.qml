import QtQuick
import QtQuick.Controls
import Pulseharbor.Views

// Monospace code with its white space kept, scrolling sideways when it is wider than the block.
Rectangle {
    id: block

    property string text

    implicitHeight: code.implicitHeight + 20
    radius: Theme.buttonRadius
    color: Theme.codeBackground
    border.width: 1
    border.color: Theme.line
    clip: true

    Flickable {
        anchors.fill: parent
        anchors.margins: 10
        contentWidth: code.implicitWidth
        contentHeight: code.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

        Text {
            id: code
            text: block.text
            textFormat: Text.PlainText
            color: Theme.text
            font.family: Theme.monoFamily
            font.pixelSize: Theme.codeSize
        }
    }
}
