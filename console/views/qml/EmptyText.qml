import QtQuick
import Pulseharbor.Views

// Muted text centred in 32 pixels of padding, for a list with nothing to show.
Item {
    property alias text: label.text

    implicitWidth: label.implicitWidth + 64
    implicitHeight: label.implicitHeight + 64

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.fill: parent
        anchors.margins: 32
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
    }
}
