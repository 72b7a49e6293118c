import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The processes tab: a filter, a note and the live table; sorting and filtering happen in C++.
Item {
    id: tab
    required property ProcessesViewModel model
    required property ServerViewModel frame
    readonly property bool fillsPane: true
    readonly property var texts: model.texts

    // Column widths; the command takes what is left, up to 420 pixels.
    readonly property var widths: [64, -1, 130, 110, 120, 64, 84]
    readonly property real fixedWidth: 64 + 130 + 110 + 120 + 64 + 84
    readonly property real commandWidth: Math.max(120, Math.min(420, width - 32 - fixedWidth))
    function widthAt(i) { return i === 1 ? commandWidth : widths[i] }

    Text {
        visible: tab.model.message !== ""
        y: 16
        width: parent.width
        text: tab.model.message
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        wrapMode: Text.Wrap
    }

    Rectangle {
        visible: tab.model.message === ""
        anchors.fill: parent
        radius: Theme.panelRadius
        color: Theme.panel
        border.width: 1
        border.color: Theme.line

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 10

            Flow {
                Layout.fillWidth: true
                spacing: 10
                Row {
                    spacing: 8
                    height: 32
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: tab.texts.title
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.DemiBold
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: tab.texts.subtitle
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.textSize
                    }
                }
                Rectangle {
                    width: 240
                    height: 32
                    radius: Theme.buttonRadius
                    color: Theme.well
                    border.width: filterInput.activeFocus ? 1 : 0
                    border.color: Theme.selection
                    TextInput {
                        id: filterInput
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        verticalAlignment: TextInput.AlignVCenter
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        clip: true
                        maximumLength: 200
                        text: tab.model.filter
                        onTextEdited: tab.model.filter = text
                        Accessible.role: Accessible.EditableText
                        Accessible.name: tab.texts.filter
                    }
                    Text {
                        visible: filterInput.text === ""
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: tab.texts.filter
                        color: Theme.faint
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                    }
                }
                Text {
                    height: 32
                    verticalAlignment: Text.AlignVCenter
                    text: tab.texts.note
                    color: Theme.faint
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.textSize
                }
            }

            // Header row.
            Row {
                Layout.fillWidth: true
                height: 26
                Repeater {
                    model: tab.model.columns
                    delegate: Item {
                        required property int index
                        required property var modelData
                        width: tab.widthAt(index)
                        height: 26
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.label
                            color: Theme.muted
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.labelSize
                            font.weight: Font.DemiBold
                            font.capitalization: Font.AllUppercase
                        }
                        MouseArea {
                            anchors.fill: parent
                            enabled: modelData.sortable
                            cursorShape: modelData.sortable ? Qt.PointingHandCursor : Qt.ArrowCursor
                            onClicked: tab.model.sortBy(modelData.key)
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.line }

            ListView {
                id: list
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: tab.model.rows
                reuseItems: true
                delegate: Row {
                    id: row
                    required property string pid
                    required property string command
                    required property string user
                    required property bool container
                    required property string cpu
                    required property real cpuBar
                    required property string memory
                    required property real memoryBar
                    required property string threads
                    required property string started
                    height: 30

                    Text {
                        width: tab.widthAt(0); height: 30; verticalAlignment: Text.AlignVCenter
                        text: row.pid; color: Theme.muted
                        font.family: Theme.monoFamily; font.pixelSize: Theme.textSize
                    }
                    Item {
                        width: tab.widthAt(1); height: 30
                        Text {
                            id: commandText
                            width: parent.width - 12; height: 30; verticalAlignment: Text.AlignVCenter
                            text: row.command; textFormat: Text.PlainText; elide: Text.ElideRight
                            color: Theme.text; font.family: Theme.monoFamily; font.pixelSize: Theme.textSize
                        }
                        MouseArea { id: commandHover; anchors.fill: parent; hoverEnabled: true }
                        ToolTipLite { shown: commandHover.containsMouse && commandText.truncated; text: row.command }
                    }
                    Row {
                        width: tab.widthAt(2); height: 30; spacing: 6
                        Text {
                            width: Math.min(implicitWidth, parent.width - (row.container ? 70 : 0)); height: 30
                            verticalAlignment: Text.AlignVCenter
                            text: row.user; textFormat: Text.PlainText; elide: Text.ElideRight
                            color: Theme.text2; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                        }
                        Rectangle {
                            visible: row.container
                            anchors.verticalCenter: parent.verticalCenter
                            width: tagText.implicitWidth + 10; height: 16; radius: 5
                            color: Theme.well
                            Text { id: tagText; anchors.centerIn: parent; text: tab.texts.container; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.tinySize }
                            MouseArea { id: tagHover; anchors.fill: parent; hoverEnabled: true }
                            ToolTipLite { shown: tagHover.containsMouse; text: tab.texts.containerTitle }
                        }
                    }
                    Column {
                        width: tab.widthAt(3); anchors.verticalCenter: parent.verticalCenter; spacing: 3
                        Text { text: row.cpu; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                        Rectangle {
                            width: parent.width - 24; height: 3; radius: 1.5; color: Theme.track
                            Rectangle { width: parent.width * row.cpuBar; height: 3; radius: 1.5; color: Theme.cpu }
                        }
                    }
                    Column {
                        width: tab.widthAt(4); anchors.verticalCenter: parent.verticalCenter; spacing: 3
                        Text { text: row.memory; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                        Rectangle {
                            width: parent.width - 24; height: 3; radius: 1.5; color: Theme.track
                            Rectangle { width: parent.width * row.memoryBar; height: 3; radius: 1.5; color: Theme.mem }
                        }
                    }
                    Text {
                        width: tab.widthAt(5); height: 30; verticalAlignment: Text.AlignVCenter
                        text: row.threads; color: Theme.text2; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                    }
                    Text {
                        width: tab.widthAt(6); height: 30; verticalAlignment: Text.AlignVCenter
                        text: row.started; color: Theme.text2; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                    }
                }
            }
        }
    }
}
