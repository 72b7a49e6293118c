import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// "Alert rules": pause and resume deliveries, and the five thresholds the agent alerts on.
Section {
    id: panel
    required property AgentPanels panels
    required property ServerViewModel frame

    title: "Alert rules"
    extras: Badge { visible: panel.panels.pausedBadge !== ""; text: panel.panels.pausedBadge; tone: "warning" }

    component Muted: Text {
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.textSize
    }
    component Problem: Text {
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.critical
        font.family: Theme.fontFamily
        font.pixelSize: Theme.textSize
    }

    ColumnLayout {
        width: parent.width
        spacing: 10
        Muted { visible: !panel.panels.alertsForm; Layout.fillWidth: true; text: panel.panels.alertsText }

        ColumnLayout {
            visible: panel.panels.alertsForm
            Layout.fillWidth: true
            spacing: 8
            Muted { Layout.fillWidth: true; text: panel.panels.pauseText }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                SmallButton {
                    visible: panel.panels.paused
                    enabled: panel.panels.pauseEnabled
                    text: panel.panels.resumeLabel
                    onClicked: panel.panels.resume()
                }
                SmallButton {
                    visible: !panel.panels.paused
                    enabled: panel.panels.pauseEnabled
                    text: "Pause 1 h"
                    onClicked: panel.panels.pauseFor(1)
                }
                SmallButton {
                    visible: !panel.panels.paused
                    enabled: panel.panels.pauseEnabled
                    text: "Pause 4 h"
                    onClicked: panel.panels.pauseFor(4)
                }
                SmallButton {
                    visible: !panel.panels.paused
                    enabled: panel.panels.pauseEnabled
                    text: "Until\u2026"
                    onClicked: panel.panels.toggleUntil()
                }
            }
            Muted { visible: !panel.panels.online; text: "The server is offline." }
            RowLayout {
                visible: panel.panels.untilOpen
                Layout.fillWidth: true
                spacing: 8
                Muted { text: "Pause alerts until"; wrapMode: Text.NoWrap }
                FieldInput {
                    id: untilField
                    implicitWidth: 170
                    implicitHeight: 28
                    mono: true
                    text: panel.panels.untilText
                    maximumLength: 32
                    placeholderText: panel.panels.untilEarliest
                    onTextEdited: panel.panels.setUntilText(text)
                    onSubmitted: panel.panels.pauseUntil()
                }
                SmallButton {
                    text: "Pause"
                    enabled: panel.panels.pauseEnabled && panel.panels.untilProblem === ""
                    onClicked: panel.panels.pauseUntil()
                }
                Problem { Layout.fillWidth: true; text: panel.panels.untilProblem }
            }
            Problem { visible: text !== ""; Layout.fillWidth: true; text: panel.panels.pauseError }

            Text {
                Layout.topMargin: 6
                text: "Thresholds"
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.textSize
                font.weight: Font.DemiBold
            }
            GridLayout {
                Layout.fillWidth: true
                columns: panel.width <= 600 ? 2 : 5
                columnSpacing: 8
                rowSpacing: 8
                Repeater {
                    model: panel.panels.fieldLabels
                    delegate: ColumnLayout {
                        id: field
                        required property int index
                        required property string modelData
                        readonly property string problem: panel.panels.fieldErrors[index] ?? ""
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.alignment: Qt.AlignTop
                        spacing: 4
                        Muted { text: field.modelData; wrapMode: Text.NoWrap; elide: Text.ElideRight; Layout.fillWidth: true }
                        FieldInput {
                            Layout.fillWidth: true
                            implicitWidth: 60
                            implicitHeight: 28
                            text: panel.panels.fieldTexts[field.index] ?? ""
                            maximumLength: 16
                            inputMethodHints: Qt.ImhDigitsOnly
                            placeholderText: field.modelData
                            onTextEdited: panel.panels.setField(field.index, text)
                            background: Rectangle {
                                radius: Theme.buttonRadius
                                color: Theme.well
                                border.width: 1
                                border.color: field.problem !== "" ? Theme.critical : Theme.line
                            }
                        }
                        Problem { visible: field.problem !== ""; text: field.problem; Layout.fillWidth: true }
                    }
                }
            }
            Muted {
                Layout.fillWidth: true
                text: "Alerts clear once a value drops back: CPU 20 points, memory 10 and disks 5 below the threshold."
            }
            Row {
                visible: panel.panels.thresholdsEdited
                spacing: 8
                SmallButton {
                    text: panel.panels.saveLabel
                    enabled: panel.panels.saveEnabled
                    onClicked: panel.panels.saveThresholds()
                }
                SmallButton { text: "Cancel"; onClicked: panel.panels.cancelThresholds() }
            }
            Problem { visible: text !== ""; Layout.fillWidth: true; text: panel.panels.saveError }
        }
    }
}
