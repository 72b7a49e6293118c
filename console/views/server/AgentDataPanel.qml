import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// "Agent and data": the inline rename of name and group, the agent's figures and the console's
// record, the history bar, "Copy SSH command" and "Remove server" with its confirmation.
Section {
    id: panel
    required property SystemViewModel model
    required property ServerViewModel frame
    readonly property AgentPanels panels: model.panels

    title: "Agent and data"

    component Rename: RowLayout {
        id: rename
        property string term
        property string value
        property string tip
        signal save(string typed)
        Layout.fillWidth: true
        spacing: 10
        Text {
            Layout.preferredWidth: 120
            text: rename.term
            textFormat: Text.PlainText
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize
        }
        FieldInput {
            Layout.fillWidth: true
            implicitHeight: 28
            text: rename.value
            maximumLength: 200
            placeholderText: rename.term
            Accessible.description: rename.tip
            onSubmitted: rename.save(text)
            onActiveFocusChanged: if (!activeFocus && text !== rename.value) rename.save(text)
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: 8
        Rename {
            term: "Name"
            value: panel.model.name
            tip: panel.model.nameTitle
            onSave: (typed) => panel.model.saveName(typed)
        }
        Rename {
            term: "Group"
            value: panel.model.group
            tip: panel.model.groupTitle
            onSave: (typed) => panel.model.saveGroup(typed)
        }
        Text {
            visible: panel.model.renameError !== ""
            Layout.fillWidth: true
            text: panel.model.renameError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.critical
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize
        }
        TermList {
            Layout.fillWidth: true
            model: panel.panels.agentRows
        }
        Rectangle {
            visible: panel.panels.historyFill >= 0
            Layout.fillWidth: true
            implicitHeight: 4
            radius: 2
            color: Theme.well
            Rectangle {
                width: parent.width * Math.max(0, panel.panels.historyFill)
                height: parent.height
                radius: 2
                color: Theme.tone("info")
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            SmallButton {
                visible: panel.panels.sshCommand !== ""
                text: panel.model.copiedValue === panel.panels.sshCommand ? "Copied" : "Copy SSH command"
                onClicked: panel.model.copy(panel.panels.sshCommand)
            }
            SmallButton {
                text: panel.panels.removeAsked ? "Remove from this device" : "Remove server"
                tone: "critical"
                onClicked: {
                    if (!panel.panels.removeAsked)
                        panel.panels.askRemove()
                    else if (panel.panels.removeServer())
                        panel.frame.back()
                }
            }
        }
        Text {
            visible: panel.panels.removeAsked
            Layout.fillWidth: true
            text: panel.panels.removeNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize
        }
        Text {
            visible: panel.panels.removeError !== ""
            Layout.fillWidth: true
            text: panel.panels.removeError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.critical
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize
        }
    }
}
