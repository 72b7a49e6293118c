import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Pulseharbor.Views

// Invite a device: choose the access and the servers, then share the link before it expires.
ColumnLayout {
    id: dialog

    required property InviteModel model
    signal closeRequested()

    readonly property var texts: model.texts

    spacing: 14

    DialogHeading {
        text: dialog.texts.heading
        closeText: dialog.texts.close
        onCloseClicked: dialog.closeRequested()
    }

    // First step.
    ColumnLayout {
        Layout.fillWidth: true
        visible: dialog.model.step === "choose"
        spacing: 14
        Flow {
            Layout.fillWidth: true
            BodyText {
                width: Math.min(implicitWidth, parent.width)
                text: dialog.texts.intro + " "
            }
            InlineCode { text: dialog.texts.agentPair }
            BodyText { text: "." }
        }
        SegmentedControl {
            label: dialog.texts.access
            options: dialog.model.roleLabels
            currentIndex: dialog.model.role
            onActivated: function(index) { dialog.model.role = index }
        }
        BodyText {
            Layout.fillWidth: true
            color: Theme.muted
            text: dialog.model.roleDescription
        }
        SectionLabel { text: dialog.texts.servers }
        BodyText {
            visible: dialog.model.fleetEmpty
            color: Theme.muted
            text: dialog.texts.noServers
        }
        RowsView {
            Layout.fillWidth: true
            Layout.preferredHeight: heightUpTo(220)
            clip: true
            interactive: contentHeight > height
            rows: dialog.model.servers
            delegate: T.AbstractButton {
                id: row
                required property string serverId
                required property string name
                required property string side
                required property bool able
                required property bool chosen
                width: ListView.view.width
                implicitHeight: 34
                enabled: able
                opacity: able ? 1 : 0.5
                Accessible.role: Accessible.CheckBox
                Accessible.name: name
                Accessible.checked: chosen
                onClicked: dialog.model.toggle(serverId)
                contentItem: RowLayout {
                    spacing: 10
                    Rectangle {
                        width: 16
                        height: 16
                        radius: 4
                        color: row.chosen ? Theme.selection : "transparent"
                        border.width: 1
                        border.color: row.chosen ? Theme.selection : Theme.line2
                        Glyph {
                            anchors.centerIn: parent
                            visible: row.chosen
                            name: "check"
                            size: 12
                            color: "white"
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: row.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                    }
                    Text {
                        text: row.side
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.textSize
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            PanelButton {
                text: dialog.texts.cancel
                onClicked: dialog.closeRequested()
            }
            PanelButton {
                primary: true
                enabled: dialog.model.canCreate
                opacity: enabled ? 1 : 0.5
                text: dialog.texts.create
                onClicked: dialog.model.create()
            }
        }
    }

    // Second step.
    BodyText {
        visible: dialog.model.step === "asking"
        text: dialog.texts.asking
    }
    ColumnLayout {
        Layout.fillWidth: true
        visible: dialog.model.step === "ready"
        spacing: 12
        Repeater {
            model: dialog.model.failures
            delegate: AlertLine {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
            }
        }
        BodyText {
            Layout.fillWidth: true
            visible: dialog.model.expired
            text: dialog.texts.expired
        }
        BodyText {
            Layout.fillWidth: true
            visible: dialog.model.link !== "" && !dialog.model.expired
            text: dialog.model.shareText
        }
        CopyCode {
            Layout.fillWidth: true
            visible: dialog.model.link !== "" && !dialog.model.expired
            text: dialog.model.link
        }
        BodyText {
            Layout.fillWidth: true
            visible: dialog.model.link !== "" && !dialog.model.expired
            color: Theme.warning
            text: dialog.texts.warning
        }
        BodyText {
            Layout.fillWidth: true
            visible: dialog.model.link === ""
            text: dialog.texts.noCodes
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            PanelButton {
                text: dialog.texts.again
                onClicked: dialog.model.again()
            }
            PanelButton {
                primary: true
                text: dialog.texts.close
                onClicked: dialog.closeRequested()
            }
        }
    }
}
