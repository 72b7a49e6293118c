import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// Join with an invite: pair with each server of the link and add those whose key matches.
ColumnLayout {
    id: dialog

    required property JoinModel model
    signal closeRequested()

    readonly property var texts: model.texts

    spacing: 14

    DialogHeading {
        text: dialog.model.damaged ? dialog.texts.label : dialog.texts.heading
        onCloseClicked: dialog.closeRequested()
    }
    AlertLine {
        Layout.fillWidth: true
        visible: dialog.model.damaged
        text: dialog.texts.damaged
    }
    BodyText {
        Layout.fillWidth: true
        visible: !dialog.model.damaged
        text: dialog.texts.intro
    }
    ListView {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 300)
        visible: !dialog.model.damaged
        clip: true
        interactive: contentHeight > height
        spacing: 6
        model: dialog.model.entries
        delegate: ColumnLayout {
            id: row
            required property string name
            required property string detail
            required property string status
            required property string tone
            required property string message
            width: ListView.view.width
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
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
                        Layout.fillWidth: true
                        text: row.detail
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.textSize
                    }
                }
                Text {
                    text: row.status
                    color: row.tone === "good" ? Theme.good : row.tone === "critical" ? Theme.critical : Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.textSize
                    font.weight: Font.DemiBold
                }
            }
            Text {
                Layout.fillWidth: true
                visible: row.message !== ""
                text: row.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.critical
                font.family: Theme.fontFamily
                font.pixelSize: Theme.textSize
            }
        }
    }
    AlertLine {
        Layout.fillWidth: true
        visible: dialog.model.error !== ""
        text: dialog.model.error
    }
    RowLayout {
        Layout.fillWidth: true
        visible: !dialog.model.damaged
        Item { Layout.fillWidth: true }
        PanelButton {
            text: dialog.model.closeText
            onClicked: dialog.closeRequested()
        }
        PanelButton {
            visible: dialog.model.actionText !== ""
            primary: true
            enabled: dialog.model.actionEnabled
            opacity: enabled ? 1 : 0.6
            text: dialog.model.actionText
            onClicked: dialog.model.add()
        }
    }
}
