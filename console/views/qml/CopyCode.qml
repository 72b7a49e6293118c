import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// One line of code, cut with an ellipsis when too long, with a copy button.
Rectangle {
    id: row

    property string text

    implicitHeight: 36
    radius: Theme.buttonRadius
    color: Theme.codeBackground
    border.width: 1
    border.color: Theme.line

    CopyAction { id: copier }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 4
        spacing: 8

        Text {
            Layout.fillWidth: true
            text: row.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.monoFamily
            font.pixelSize: Theme.codeSize
        }
        PanelButton {
            text: copier.label
            glyph: copier.copied ? "check" : ""
            onClicked: copier.copy(row.text)
        }
    }
}
