import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The inline log viewer: a search field, Refresh and the newest lines of one source. Lines are
// agent text and shown as plain text only.
Rectangle {
    id: box
    required property InlineLogViewer viewer

    implicitHeight: content.implicitHeight + 20
    radius: Theme.buttonRadius
    color: Theme.well
    border.width: 1
    border.color: Theme.line

    ColumnLayout {
        id: content
        x: 10; y: 10
        width: parent.width - 20
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                Layout.fillWidth: true
                Layout.maximumWidth: 360
                height: 30
                radius: Theme.buttonRadius
                color: Theme.panel
                border.width: searchInput.activeFocus ? 1 : 0
                border.color: Theme.selection
                TextInput {
                    id: searchInput
                    anchors.fill: parent
                    anchors.leftMargin: 10; anchors.rightMargin: 10
                    verticalAlignment: TextInput.AlignVCenter
                    color: Theme.text
                    font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                    clip: true
                    maximumLength: 200
                    text: box.viewer.search
                    onTextEdited: box.viewer.search = text
                    Accessible.role: Accessible.EditableText
                    Accessible.name: box.viewer.accessibleName
                }
                Text {
                    visible: searchInput.text === ""
                    anchors.left: parent.left; anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: box.viewer.placeholder
                    color: Theme.faint
                    font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                }
            }
            PanelButton {
                text: box.viewer.refreshText
                enabled: box.viewer.refreshEnabled
                opacity: enabled ? 1 : 0.5
                onClicked: box.viewer.refresh()
            }
        }

        Text {
            visible: box.viewer.message !== ""
            text: box.viewer.message
            color: Theme.muted
            font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
        }

        ListView {
            id: lines
            visible: box.viewer.message === ""
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? Math.min(contentHeight, 280) : 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: box.viewer.lines
            delegate: Row {
                id: line
                required property var modelData
                width: lines.width
                spacing: 10
                Text {
                    id: timeText
                    width: 44
                    text: line.modelData.time
                    color: Theme.faint
                    font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize
                    MouseArea { id: timeHover; anchors.fill: parent; hoverEnabled: true }
                    ToolTipLite { shown: timeHover.containsMouse && line.modelData.tip !== ""; text: line.modelData.tip }
                }
                Text {
                    width: line.width - 54
                    text: line.modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    color: line.modelData.error ? Theme.critical : Theme.text2
                    font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize
                }
            }
        }

        Text {
            visible: box.viewer.truncatedText !== ""
            text: box.viewer.truncatedText
            color: Theme.faint
            font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
        }
    }
}
