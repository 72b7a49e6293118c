import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// Updates: this app's own version and update (in the shell), then every server's agent with its
// version, its update state and, where the app may not install it, the command to run there.
ColumnLayout {
    id: dialog

    required property UpdatesDialogModel model
    property real windowHeight: 800
    signal closeRequested()

    readonly property var texts: model.texts

    spacing: 14

    DialogHeading {
        text: dialog.texts.heading
        closeText: dialog.texts.close
        onCloseClicked: dialog.closeRequested()
    }

    // This app.
    ColumnLayout {
        Layout.fillWidth: true
        visible: dialog.model.appShown
        spacing: 8
        SectionLabel { text: dialog.texts.thisApp }
        RowLayout {
            Layout.fillWidth: true
            Layout.minimumHeight: 30
            spacing: 10
            Text {
                Layout.fillWidth: true
                text: dialog.model.appLine
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
            }
            Badge {
                visible: dialog.model.appState === "current"
                tone: "good"
                text: dialog.model.appStatusText
            }
            PanelButton {
                visible: dialog.model.appState === "available"
                primary: true
                text: dialog.model.appStatusText
                onClicked: dialog.model.install()
            }
            Text {
                visible: dialog.model.appState === "checking" || dialog.model.appState === "installing"
                         || dialog.model.appState === "error"
                text: dialog.model.appStatusText
                textFormat: Text.PlainText
                color: dialog.model.appState === "error" ? Theme.critical : Theme.text2
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
            }
        }
        Text {
            Layout.fillWidth: true
            visible: dialog.model.appState === "error" && text !== ""
            text: dialog.model.appError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.critical
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize
        }
        Text {
            Layout.fillWidth: true
            visible: text !== ""
            // Release notes keep their own line breaks, blank lines included.
            text: dialog.model.appNotes
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text2
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize
            lineHeight: 17
            lineHeightMode: Text.FixedHeight
        }
    }

    // Agents.
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: dialog.model.appShown ? 6 : 0
        spacing: 10
        SectionLabel {
            Layout.fillWidth: true
            text: dialog.texts.agents
        }
        PanelButton {
            visible: dialog.model.updateAllLabel !== ""
            text: dialog.model.updateAllLabel
            onClicked: dialog.model.updateAll()
        }
    }
    BodyText {
        visible: dialog.model.fleetEmpty
        color: Theme.muted
        text: dialog.texts.noServers
    }
    ListView {
        id: agentList
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, dialog.windowHeight / 2)
        visible: !dialog.model.fleetEmpty
        clip: true
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        spacing: 2
        model: dialog.model.agents
        delegate: ColumnLayout {
            id: row
            required property string serverId
            required property string name
            required property string stateText
            required property string stateTone
            required property string badge
            required property string badgeTone
            required property bool eligible
            required property string note
            required property string noteTone
            required property string command
            width: ListView.view.width
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                Layout.minimumHeight: 34
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.Medium
                }
                Text {
                    text: row.stateText
                    textFormat: Text.PlainText
                    color: row.stateTone === "critical" ? Theme.critical
                         : row.stateTone === "muted" ? Theme.muted : Theme.text2
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                }
                Badge {
                    visible: row.badge !== ""
                    tone: row.badgeTone
                    text: row.badge
                }
                PanelButton {
                    visible: row.eligible
                    primary: true
                    text: dialog.texts.update
                    hint: dialog.texts.update + " " + row.name
                    onClicked: dialog.model.update(row.serverId)
                }
            }
            Text {
                Layout.fillWidth: true
                visible: row.note !== ""
                text: row.note
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: row.noteTone === "critical" ? Theme.critical
                     : row.noteTone === "warning" ? Theme.warning : Theme.text2
                font.family: Theme.fontFamily
                font.pixelSize: Theme.textSize
            }
            CopyCode {
                Layout.fillWidth: true
                Layout.bottomMargin: 6
                visible: row.command !== ""
                text: row.command
            }
        }
    }
}
