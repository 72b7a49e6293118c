import QtQuick
import Pulseharbor.Views

// A section whose tab is not built in this version: one plain line.
Item {
    id: tab
    required property UnavailableTabViewModel model
    required property ServerViewModel frame

    implicitHeight: line.implicitHeight + 32
    Text {
        id: line
        y: 16
        width: parent.width
        text: tab.model.text
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        wrapMode: Text.Wrap
    }
}
