import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Pulseharbor.Views

// The add-server dialog: pick a mode, run the install command, then pair with the address and
// six-word code the agent printed.
ColumnLayout {
    id: dialog

    required property AddServerModel model
    property real windowWidth: 1360
    signal closeRequested()

    readonly property bool narrow: windowWidth < 600
    readonly property var texts: model.texts

    spacing: 14

    DialogHeading {
        text: dialog.texts.heading
        closeText: dialog.texts.close
        onCloseClicked: dialog.closeRequested()
    }
    BodyText {
        Layout.fillWidth: true
        text: dialog.texts.intro
    }

    GridLayout {
        Layout.fillWidth: true
        columns: dialog.narrow ? 1 : 3
        columnSpacing: 8
        rowSpacing: 8
        Repeater {
            model: dialog.model.modes
            delegate: T.AbstractButton {
                id: choice
                required property var modelData
                readonly property bool chosen: dialog.model.mode === modelData.id
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: Math.max(74, col.implicitHeight + 20)
                checkable: false
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.checked: chosen
                hoverEnabled: true
                onClicked: dialog.model.mode = modelData.id
                background: Rectangle {
                    radius: Theme.buttonRadius + 2
                    color: choice.chosen ? Theme.alpha(Theme.selection, 0.12) : choice.hovered ? Theme.hover : Theme.well
                    border.width: 1
                    border.color: choice.chosen ? Theme.selection : Theme.line
                }
                contentItem: ColumnLayout {
                    id: col
                    spacing: 4
                    Text {
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        text: choice.modelData.label
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.DemiBold
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        text: choice.modelData.text
                        wrapMode: Text.Wrap
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.textSize
                    }
                }
            }
        }
    }

    SectionLabel { text: dialog.texts.runLabel }
    CopyCode {
        Layout.fillWidth: true
        text: dialog.model.installCommand
    }
    Flow {
        Layout.fillWidth: true
        spacing: 0
        BodyText {
            width: Math.min(implicitWidth, parent.width)
            text: dialog.texts.afterInstall
        }
        InlineCode { text: dialog.texts.pairCommand }
        BodyText { text: "." }
    }

    GridLayout {
        Layout.fillWidth: true
        columns: dialog.narrow ? 1 : 2
        columnSpacing: 10
        rowSpacing: 6
        SectionLabel {
            Layout.fillWidth: true
            Layout.preferredWidth: 2
            text: dialog.texts.addressLabel
        }
        SectionLabel {
            visible: !dialog.narrow
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: dialog.texts.groupLabel
        }
        FieldInput {
            id: addressField
            objectName: "addressField"
            Layout.fillWidth: true
            Layout.preferredWidth: 2
            placeholderText: dialog.model.addressHint
            text: dialog.model.address
            onTextEdited: dialog.model.address = text
            onSubmitted: dialog.model.submit()
            focus: true
        }
        SectionLabel {
            visible: dialog.narrow
            text: dialog.texts.groupLabel
        }
        FieldInput {
            id: groupField
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            placeholderText: dialog.texts.groupHint
            text: dialog.model.group
            onTextEdited: dialog.model.group = text
            onSubmitted: dialog.model.submit()
        }
    }
    // The existing groups, offered while the group field has the focus.
    Flow {
        Layout.fillWidth: true
        spacing: 6
        visible: groupField.activeFocus && suggestions.count > 0
        Repeater {
            id: suggestions
            model: dialog.model.groupSuggestions(dialog.model.group)
            delegate: PanelButton {
                required property string modelData
                text: modelData
                onClicked: dialog.model.group = modelData
            }
        }
    }

    SectionLabel { text: dialog.texts.codeLabel }
    FieldInput {
        Layout.fillWidth: true
        mono: true
        placeholderText: dialog.texts.codeHint
        text: dialog.model.code
        onTextEdited: dialog.model.code = text
        onSubmitted: dialog.model.submit()
    }

    AlertLine {
        Layout.fillWidth: true
        visible: dialog.model.error !== ""
        text: dialog.model.error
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
            enabled: !dialog.model.busy
            opacity: enabled ? 1 : 0.6
            text: dialog.model.pairText
            onClicked: dialog.model.submit()
        }
    }

    Component.onCompleted: Qt.callLater(function() { dialog.model.shown() })
}
