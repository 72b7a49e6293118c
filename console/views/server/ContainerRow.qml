import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// One container of the containers table, with its risks, actions and, when open, its logs in a
// full-width row under it. Names, images and ports are agent text: plain text only.
Column {
    id: row
    required property var owner
    required property string key
    required property string name
    required property string image
    required property string stateText
    required property string stateTone
    required property bool oom
    required property string up
    required property string cpu
    required property string memText
    required property string memNote
    required property real memFill
    required property string memTone
    required property string restarts
    required property string restartsTone
    required property string ports
    required property var risks
    required property bool logsLink
    required property string logsText
    required property bool isProtected
    required property var actions
    required property string confirmText
    required property string confirmTone
    required property string pendingText
    required property string errorText
    required property bool actionsEnabled

    readonly property bool logsOpen: owner.model.logsKey === key

    Row {
        id: cells
        width: row.width
        readonly property real h: Math.max(36, nameCell.implicitHeight + 12, actionCell.implicitHeight + 12)
        height: h

        Column {
            id: nameCell
            width: row.owner.widthAt(0) - 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                width: parent.width
                text: row.name; textFormat: Text.PlainText; elide: Text.ElideRight
                color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize; font.weight: Font.DemiBold
            }
            Text {
                visible: row.logsLink
                text: row.logsText
                color: Theme.selection; font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: row.owner.model.toggleLogs(row.key) }
            }
            Repeater {
                model: row.risks
                delegate: Text {
                    required property string modelData
                    width: nameCell.width
                    text: modelData; textFormat: Text.PlainText; wrapMode: Text.Wrap
                    color: Theme.warning; font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
                }
            }
        }
        Item { width: 8; height: 1 }
        Item {
            width: row.owner.widthAt(1); height: cells.h
            Text {
                id: imageText
                width: parent.width - 10; anchors.verticalCenter: parent.verticalCenter
                text: row.image; textFormat: Text.PlainText; elide: Text.ElideRight
                color: Theme.text2; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize
            }
            MouseArea { id: imageHover; anchors.fill: parent; hoverEnabled: true }
            ToolTipLite { shown: imageHover.containsMouse && imageText.truncated; text: row.image }
        }
        Item {
            width: row.owner.widthAt(2); height: cells.h
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Badge { text: row.stateText; tone: row.stateTone }
                Text {
                    visible: row.oom
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.owner.texts.oom
                    color: Theme.critical; font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize; font.weight: Font.DemiBold
                }
            }
        }
        Text {
            width: row.owner.widthAt(3); height: cells.h; verticalAlignment: Text.AlignVCenter
            text: row.up; color: Theme.text2; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
        }
        Text {
            width: row.owner.widthAt(4); height: cells.h; verticalAlignment: Text.AlignVCenter
            text: row.cpu; color: Theme.text2; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
        }
        Item {
            width: row.owner.widthAt(5); height: cells.h
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                Row {
                    spacing: 6
                    Text {
                        text: row.memText
                        color: row.memTone === "warning" ? Theme.warning : Theme.text2
                        font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                    }
                    Text {
                        visible: row.memNote !== ""
                        text: row.memNote; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
                    }
                }
                Rectangle {
                    visible: row.memFill >= 0
                    width: row.owner.widthAt(5) - 24; height: 3; radius: 1.5; color: Theme.track
                    Rectangle {
                        width: parent.width * Math.max(0, row.memFill); height: 3; radius: 1.5
                        color: row.memTone === "warning" ? Theme.warning : Theme.mem
                    }
                }
            }
        }
        Text {
            width: row.owner.widthAt(6); height: cells.h; verticalAlignment: Text.AlignVCenter
            text: row.restarts
            color: row.restartsTone === "warning" ? Theme.warning : Theme.text2
            font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
        }
        Text {
            width: row.owner.widthAt(7) - 8; height: cells.h; verticalAlignment: Text.AlignVCenter
            text: row.ports; textFormat: Text.PlainText; elide: Text.ElideRight
            color: Theme.text2; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize
        }
        Item { width: 8; height: 1 }
        Column {
            id: actionCell
            visible: row.owner.model.actionsColumn
            width: row.owner.widthAt(8)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Badge {
                visible: row.isProtected
                text: row.owner.texts.protectedBadge
                MouseArea { id: protHover; anchors.fill: parent; hoverEnabled: true }
                ToolTipLite { shown: protHover.containsMouse; text: row.owner.texts.protectedTip }
            }
            Row {
                visible: row.actions.length > 0
                spacing: 4
                Repeater {
                    model: row.actions
                    delegate: SmallButton {
                        required property var modelData
                        text: modelData.label
                        tone: modelData.tone
                        enabled: row.actionsEnabled
                        onClicked: row.owner.model.act(row.key, modelData.action)
                    }
                }
            }
            Row {
                visible: row.confirmText !== ""
                spacing: 4
                SmallButton {
                    text: row.confirmText
                    tone: row.confirmTone
                    strong: true
                    enabled: row.actionsEnabled
                    onClicked: row.owner.model.confirm(row.key)
                }
                SmallButton {
                    text: row.owner.texts.cancel
                    onClicked: row.owner.model.cancelConfirm(row.key)
                }
            }
            Text {
                visible: row.pendingText !== ""
                text: row.pendingText
                color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
            }
            Text {
                visible: row.errorText !== ""
                width: parent.width
                text: row.errorText; textFormat: Text.PlainText; wrapMode: Text.Wrap
                color: Theme.critical; font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
            }
        }
    }
    Loader {
        active: row.logsOpen && row.owner.model.viewer !== null
        visible: active
        width: Math.min(row.width, row.owner.width - 32)
        sourceComponent: LogViewer { viewer: row.owner.model.viewer }
    }
    Rectangle { width: row.width; height: 1; color: Theme.line }
}
