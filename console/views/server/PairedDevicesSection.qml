import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// "Paired devices": the agent's list, this device marked, revoke with a confirmation.
Section {
    id: panel
    required property AgentPanels panels

    title: "Paired devices"
    extras: Badge { visible: panel.panels.devicesBadge !== ""; text: panel.panels.devicesBadge }

    ColumnLayout {
        width: parent.width
        spacing: 8
        Text {
            visible: panel.panels.devicesText !== ""
            Layout.fillWidth: true
            text: panel.panels.devicesText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize
        }
        Repeater {
            model: panel.panels.devices
            delegate: ColumnLayout {
                id: device
                required property int index
                required property string name
                required property bool thisDevice
                required property string roleBadge
                required property bool fullAccess
                required property string paired
                required property string control
                required property string confirmLabel
                required property string error
                required property string key
                Layout.fillWidth: true
                spacing: 6
                Rectangle { visible: device.index > 0; Layout.fillWidth: true; implicitHeight: 1; color: Theme.line }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        Layout.fillWidth: true
                        text: device.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.Medium
                    }
                    Text {
                        visible: device.thisDevice
                        text: "\u00b7 this device"
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.textSize
                    }
                    Badge { text: device.roleBadge; tone: device.fullAccess ? "info" : "neutral" }
                    Text {
                        Layout.preferredWidth: 96
                        horizontalAlignment: Text.AlignRight
                        text: device.paired
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.textSize
                    }
                    Text {
                        visible: device.control === "revoking"
                        text: "Revoking\u2026"
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.textSize
                    }
                    SmallButton {
                        visible: device.control === "revoke"
                        text: "Revoke"
                        tone: "critical"
                        onClicked: panel.panels.openRevoke(device.key)
                    }
                    SmallButton {
                        visible: device.control === "confirm"
                        text: device.confirmLabel
                        tone: "critical"
                        onClicked: panel.panels.revoke(device.key)
                    }
                    SmallButton {
                        visible: device.control === "confirm"
                        text: "Cancel"
                        onClicked: panel.panels.cancelRevoke(device.key)
                    }
                }
                Text {
                    visible: device.control === "confirm"
                    Layout.fillWidth: true
                    text: panel.panels.revokeNote
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.textSize
                }
                Text {
                    visible: device.error !== ""
                    Layout.fillWidth: true
                    text: device.error
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.critical
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.textSize
                }
            }
        }
    }
}
