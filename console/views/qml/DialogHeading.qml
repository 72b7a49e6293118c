import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// A dialog's heading with its close button.
RowLayout {
    id: heading

    property string text
    property string closeText: "Close"
    signal closeClicked()

    Layout.fillWidth: true
    Text {
        Layout.fillWidth: true
        text: heading.text
        textFormat: Text.PlainText
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headingSize
        font.weight: Font.DemiBold
        elide: Text.ElideRight
    }
    PanelButton {
        glyph: "close"
        hint: heading.closeText
        onClicked: heading.closeClicked()
    }
}
