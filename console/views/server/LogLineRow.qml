import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// One line of the logs tab: time, level, source and the message with the query marked; clicked,
// it shows the whole message and its detail line with "Copy line". Plain text only.
Rectangle {
    id: row
    required property var owner
    required property var copyAction
    required property int index
    required property string key
    required property string time
    required property string level
    required property string levelTone
    required property string source
    required property var segments
    required property bool error
    required property bool expanded
    required property string full
    required property string detail
    required property bool fresh

    height: expanded ? expandedColumn.implicitHeight + 12 : 24
    color: error ? Theme.alpha(Theme.critical, 0.07) : (rowHover.containsMouse ? Theme.hover : "transparent")
    radius: 4
    opacity: 1

    // New tail lines slide in; reused delegates and reduced motion skip it.
    NumberAnimation on opacity {
        running: row.fresh && !Theme.reducedMotion
        from: 0.2; to: 1; duration: Theme.base
    }

    MouseArea { id: rowHover; anchors.fill: parent; hoverEnabled: true; onClicked: row.owner.model.toggleExpanded(row.key) }

    Row {
        id: head
        visible: !row.expanded
        x: 8
        width: parent.width - 16
        height: 24
        spacing: 10
        clip: true
        Text { anchors.verticalCenter: parent.verticalCenter; text: row.time; color: Theme.faint; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize }
        Text { anchors.verticalCenter: parent.verticalCenter; text: row.level; color: Theme.logLevel(row.levelTone); font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; font.weight: Font.DemiBold }
        Text { anchors.verticalCenter: parent.verticalCenter; width: Math.min(implicitWidth, 140); elide: Text.ElideRight; text: row.source; textFormat: Text.PlainText; color: Theme.muted; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            Repeater {
                model: row.segments
                delegate: Text {
                    required property var modelData
                    text: modelData.t
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize
                    Rectangle {
                        visible: modelData.m
                        anchors.fill: parent
                        z: -1
                        color: Theme.alpha(Theme.warning, 0.3)
                        radius: 2
                    }
                }
            }
        }
    }

    ColumnLayout {
        id: expandedColumn
        visible: row.expanded
        x: 8; y: 6
        width: parent.width - 16
        spacing: 6
        Row {
            spacing: 10
            Text { text: row.time; color: Theme.faint; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize }
            Text { text: row.level; color: Theme.logLevel(row.levelTone); font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; font.weight: Font.DemiBold }
            Text { text: row.source; textFormat: Text.PlainText; color: Theme.muted; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize }
        }
        Text {
            Layout.fillWidth: true
            text: row.full
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: Theme.text
            font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Text {
                text: row.detail + " \u00b7 "
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                width: Math.min(implicitWidth, parent.width - 90)
                color: Theme.muted
                font.family: Theme.monoFamily; font.pixelSize: Theme.tinySize
            }
            SmallButton {
                text: row.copyAction.copied ? row.copyAction.label : row.owner.texts.copyLine
                onClicked: row.copyAction.copy(row.owner.model.messageOf(row.key))
            }
        }
    }
}
