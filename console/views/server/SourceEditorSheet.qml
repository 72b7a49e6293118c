import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The log source editor as a dialog over the window: path, name, format (and the custom pattern),
// the preview of what the agent would read, and the buttons. Escape or a click outside closes it.
DialogSheet {
    id: sheet
    required property LogSourceEditor editor
    readonly property var texts: editor.texts
    label: editor.title
    focus: true
    Keys.onEscapePressed: closeRequested()
    // Typing goes to the path at once (a new source starts there).
    Component.onCompleted: pathField.focusInput()

    component Field: Rectangle {
        id: field
        property alias text: input.text
        property string placeholder
        property bool mono: false
        signal edited(string text)
        signal accepted()
        function focusInput() { input.forceActiveFocus() }
        Layout.fillWidth: true
        height: 32
        radius: Theme.buttonRadius
        color: Theme.well
        opacity: sheet.editor.readOnly ? 0.6 : 1
        border.width: input.activeFocus ? 1 : 0
        border.color: Theme.selection
        TextInput {
            id: input
            anchors.fill: parent
            anchors.leftMargin: 10; anchors.rightMargin: 10
            verticalAlignment: TextInput.AlignVCenter
            readOnly: sheet.editor.readOnly
            color: Theme.text
            font.family: field.mono ? Theme.monoFamily : Theme.fontFamily
            font.pixelSize: field.mono ? Theme.codeSize : Theme.bodySize
            clip: true
            maximumLength: 1000
            onTextEdited: field.edited(text)
            onAccepted: field.accepted()
            Accessible.role: Accessible.EditableText
        }
        Text {
            visible: input.text === ""
            anchors.left: parent.left; anchors.leftMargin: 10
            anchors.right: parent.right; anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            text: field.placeholder
            color: Theme.faint
            font.family: input.font.family; font.pixelSize: input.font.pixelSize
        }
    }
    component Note: Text {
        Layout.fillWidth: true
        visible: text !== ""
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Theme.muted
        font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
    }
    component Label: Text {
        color: Theme.muted
        font.family: Theme.fontFamily; font.pixelSize: Theme.labelSize; font.weight: Font.DemiBold
    }

    ColumnLayout {
        width: parent.width
        spacing: 8

        Text {
            Layout.fillWidth: true
            text: sheet.editor.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.fontFamily; font.pixelSize: Theme.headingSize; font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: sheet.editor.intro
            color: Theme.text2
            font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
        }
        Label { text: sheet.texts.path }
        Field {
            id: pathField
            mono: true
            text: sheet.editor.path
            placeholder: sheet.texts.pathPlaceholder
            onEdited: (t) => sheet.editor.path = t
            onAccepted: sheet.editor.save()
        }
        Label { text: sheet.texts.name }
        Field {
            text: sheet.editor.name
            placeholder: sheet.texts.namePlaceholder
            onEdited: (t) => sheet.editor.name = t
            onAccepted: sheet.editor.save()
        }
        Label { text: sheet.texts.format }
        SegmentedControl {
            label: sheet.texts.format
            options: sheet.editor.formatOptions
            currentIndex: sheet.editor.formatIndex
            enabled: !sheet.editor.readOnly
            onActivated: (index) => sheet.editor.formatIndex = index
        }
        Label { visible: sheet.editor.customShown; text: sheet.texts.pattern }
        Field {
            visible: sheet.editor.customShown
            mono: true
            text: sheet.editor.pattern
            placeholder: sheet.texts.patternPlaceholder
            onEdited: (t) => sheet.editor.pattern = t
            onAccepted: sheet.editor.save()
        }
        Text {
            visible: sheet.editor.customShown
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: sheet.texts.patternHelp
            color: Theme.muted
            font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
        }
        Label { visible: sheet.editor.customShown; text: sheet.texts.timeLayout }
        Field {
            visible: sheet.editor.customShown
            mono: true
            text: sheet.editor.timeLayout
            placeholder: sheet.texts.timeLayoutPlaceholder
            onEdited: (t) => sheet.editor.timeLayout = t
            onAccepted: sheet.editor.save()
        }

        Label { text: sheet.texts.preview; Layout.topMargin: 6 }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: previewColumn.implicitHeight + 20
            radius: Theme.buttonRadius
            color: Theme.codeBackground
            border.width: 1
            border.color: Theme.line
            ColumnLayout {
                id: previewColumn
                x: 10; y: 10
                width: parent.width - 20
                spacing: 6
                Note { text: sheet.editor.previewMessage }
                Note { text: sheet.editor.previewError; color: Theme.warning }
                Note { text: sheet.editor.filesText; color: Theme.text2 }
                Note { text: sheet.editor.unreadableText; color: Theme.warning }
                Note { text: sheet.editor.formatNote }
                Note { text: sheet.editor.emptyText }
                ListView {
                    id: entryList
                    visible: count > 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(contentHeight, 160)
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: sheet.editor.entries
                    delegate: Rectangle {
                        id: entry
                        required property var modelData
                        width: entryList.width
                        height: 22
                        color: modelData.error ? Theme.alpha(Theme.critical, 0.07) : "transparent"
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 4
                            spacing: 8
                            Text { text: entry.modelData.time; color: Theme.faint; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize }
                            Text { text: entry.modelData.level; color: Theme.logLevel(entry.modelData.tone); font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize }
                            Text {
                                id: entryText
                                width: entryList.width - 110
                                text: entry.modelData.text
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.text
                                font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize
                            }
                        }
                        MouseArea { id: entryHover; anchors.fill: parent; hoverEnabled: true }
                        ToolTipLite { shown: entryHover.containsMouse && entryText.truncated; text: entry.modelData.text }
                    }
                }
            }
        }
        Text {
            visible: sheet.editor.actionError !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: sheet.editor.actionError
            color: Theme.critical
            font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 8
            PanelButton {
                visible: sheet.editor.removeShown
                text: sheet.editor.removeText
                onClicked: sheet.editor.remove()
            }
            Item { Layout.fillWidth: true; height: 1 }
            PanelButton {
                text: sheet.editor.cancelText
                onClicked: sheet.closeRequested()
            }
            PanelButton {
                visible: !sheet.editor.readOnly
                primary: true
                text: sheet.editor.saveText
                enabled: sheet.editor.saveEnabled
                opacity: enabled ? 1 : 0.5
                onClicked: sheet.editor.save()
            }
        }
    }
}
