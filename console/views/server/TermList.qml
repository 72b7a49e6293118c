import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// Terms and values, one per line, each value cut to one line; copyable values as small buttons
// that read "Copied" while `copied` names them.
ColumnLayout {
    id: list
    property alias model: repeater.model
    property string copied
    signal copy(string value)

    spacing: 6
    Repeater {
        id: repeater
        delegate: RowLayout {
            id: termRow
            required property string term
            required property string value
            required property bool mono
            required property bool warn
            required property string tooltip
            required property var copies
            required property string after
            required property string afterTip
            Layout.fillWidth: true
            spacing: 10
            Text {
                Layout.preferredWidth: 120
                Layout.alignment: Qt.AlignTop
                text: termRow.term
                textFormat: Text.PlainText
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.textSize
            }
            Text {
                visible: termRow.copies.length === 0
                Layout.fillWidth: true
                text: termRow.value
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: termRow.warn ? Theme.warning : Theme.text
                font.family: termRow.mono ? Theme.monoFamily : Theme.fontFamily
                font.pixelSize: Theme.textSize
                HoverHandler { id: valueHover }
                ToolTipLite { text: termRow.tooltip; shown: valueHover.hovered && termRow.tooltip !== "" }
            }
            RowLayout {
                visible: termRow.copies.length > 0
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: termRow.copies
                    delegate: SmallButton {
                        required property var modelData
                        text: list.copied === modelData.text ? "Copied" : modelData.text
                        Accessible.description: modelData.title
                        font.family: Theme.monoFamily
                        onClicked: list.copy(modelData.text)
                    }
                }
                // What follows the addresses (their network's owner and place) gives way first.
                Text {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    text: termRow.after
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.textSize
                    HoverHandler { id: afterHover }
                    ToolTipLite { text: termRow.afterTip; shown: afterHover.hovered && termRow.afterTip !== "" }
                }
            }
        }
    }
}
