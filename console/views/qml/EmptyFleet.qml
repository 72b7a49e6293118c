import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// What an empty fleet shows in the middle of the screen.
ColumnLayout {
    id: empty

    property var texts: ({})
    signal addRequested()

    width: 440
    spacing: 14

    Text {
        textFormat: Text.PlainText
        Layout.alignment: Qt.AlignHCenter
        text: empty.texts.emptyTitle
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.displaySize
        font.weight: Font.DemiBold
    }
    Text {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        // Our own fixed words: the command is set in code type by the theme's real mono family.
        textFormat: Text.StyledText
        color: Theme.text2
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        lineHeight: Theme.lineHeight
        lineHeightMode: Text.FixedHeight
        text: empty.texts.emptyLead + " <font face=\"" + Theme.monoFamily + "\" color=\"" + Theme.text
              + "\">" + empty.texts.emptyCommand + "</font>" + empty.texts.emptyTail
    }
    PanelButton {
        Layout.alignment: Qt.AlignHCenter
        primary: true
        glyph: "plus"
        text: empty.texts.addServer
        onClicked: empty.addRequested()
    }
}
