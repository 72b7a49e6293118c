import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The system tab: hardware and OS, network, logged in, then the agent and its data, alert rules
// and paired devices.
Item {
    id: tab
    required property SystemViewModel model
    required property ServerViewModel frame

    implicitHeight: grid.implicitHeight + 16

    component Muted: Text {
        textFormat: Text.PlainText
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.textSize
        wrapMode: Text.Wrap
    }

    GridLayout {
        id: grid
        y: 16
        width: parent.width
        columns: tab.frame.narrow ? 1 : 2
        columnSpacing: 12
        rowSpacing: 12

        Section {
            title: "Hardware and OS"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            ColumnLayout {
                width: parent.width
                Muted { visible: tab.model.hardwareEmpty !== ""; text: tab.model.hardwareEmpty }
                TermList { Layout.fillWidth: true; model: tab.model.hardware }
            }
        }
        Section {
            title: "Network"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            ColumnLayout {
                width: parent.width
                Muted { visible: tab.model.networkEmpty !== ""; text: tab.model.networkEmpty }
                TermList {
                    Layout.fillWidth: true
                    model: tab.model.network
                    copied: tab.model.copiedValue
                    onCopy: (value) => tab.model.copy(value)
                }
            }
        }
        Section {
            title: "Logged in"
            extras: Muted { text: tab.model.sessionsCount; wrapMode: Text.NoWrap }
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            ColumnLayout {
                width: parent.width
                spacing: 8
                Muted { visible: tab.model.sessionsEmpty !== ""; Layout.fillWidth: true; text: tab.model.sessionsEmpty }
                Repeater {
                    model: tab.model.sessions
                    delegate: RowLayout {
                        required property string user
                        required property string line
                        required property string whenText
                        required property string tooltip
                        Layout.fillWidth: true
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Text { text: user; textFormat: Text.PlainText; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold }
                            Text { text: line; textFormat: Text.PlainText; color: Theme.muted; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize }
                        }
                        Muted { text: whenText; wrapMode: Text.NoWrap }
                    }
                }
            }
        }
        AgentDataPanel {
            model: tab.model
            frame: tab.frame
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
        }
        AlertRulesPanel {
            panels: tab.model.panels
            frame: tab.frame
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
        }
        PairedDevicesSection {
            panels: tab.model.panels
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
        }
    }
}
