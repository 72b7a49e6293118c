import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The activity tab: the timeline card (twice as wide) and the side card; stacked when narrow.
Item {
    id: tab
    required property ActivityViewModel model
    required property ServerViewModel frame
    readonly property bool fillsPane: true
    readonly property var texts: model.texts

    GridLayout {
        anchors.fill: parent
        columns: tab.frame.narrow ? 1 : 2
        columnSpacing: 12
        rowSpacing: 12

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 2
            Layout.row: tab.frame.narrow ? 1 : 0
            Layout.column: 0
            radius: Theme.panelRadius
            color: Theme.panel
            border.width: 1
            border.color: Theme.line

            RowLayout {
                id: timelineHeader
                x: 16; y: 14
                width: parent.width - 32
                Text {
                    text: tab.texts.title
                    color: Theme.text
                    font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold
                    Layout.fillWidth: true
                }
                Text {
                    text: tab.model.countText
                    color: Theme.muted
                    font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                }
            }
            Text {
                visible: tab.model.emptyText !== ""
                x: 16; y: timelineHeader.y + timelineHeader.height + 16
                text: tab.model.emptyText
                color: Theme.muted
                font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
            }

            ListView {
                id: timeline
                x: 16
                y: timelineHeader.y + timelineHeader.height + 10
                width: parent.width - 32
                height: parent.height - y - 12
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: tab.model.rows
                delegate: Item {
                    id: row
                    required property string rowKind
                    required property string heading
                    required property color color
                    required property string meta
                    required property string title
                    required property string detail
                    required property var diff
                    readonly property bool isDay: rowKind === "day"
                    width: timeline.width
                    height: isDay ? 30 : eventColumn.implicitHeight + 14

                    // The vertical line the events hang on.
                    Rectangle { x: 5; width: 1; height: parent.height; color: Theme.line; visible: !row.isDay }

                    Text {
                        visible: row.isDay
                        y: 10
                        text: row.heading
                        color: Theme.text2
                        font.family: Theme.fontFamily; font.pixelSize: Theme.labelSize; font.weight: Font.DemiBold
                        font.capitalization: Font.AllUppercase; font.letterSpacing: Theme.labelSpacing
                    }
                    Rectangle {
                        visible: !row.isDay
                        x: 1; y: 6
                        width: 9; height: 9; radius: 4.5
                        color: row.color
                    }
                    Column {
                        id: eventColumn
                        visible: !row.isDay
                        x: 22
                        width: parent.width - 22
                        spacing: 3
                        Text {
                            text: row.meta
                            color: Theme.muted
                            font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
                        }
                        Text {
                            width: parent.width
                            text: row.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.text
                            font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.Medium
                        }
                        Text {
                            visible: row.detail !== ""
                            width: parent.width
                            text: row.detail
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.text2
                            font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                        }
                        Rectangle {
                            visible: row.diff.length > 0
                            width: parent.width
                            height: visible ? diffFlick.height + 12 : 0
                            radius: 8
                            color: Theme.codeBackground
                            border.width: 1
                            border.color: Theme.line
                            Flickable {
                                id: diffFlick
                                x: 6; y: 6
                                width: parent.width - 12
                                height: diffColumn.height
                                contentWidth: diffColumn.width
                                contentHeight: diffColumn.height
                                flickableDirection: Flickable.HorizontalFlick
                                boundsBehavior: Flickable.StopAtBounds
                                clip: true
                                Column {
                                    id: diffColumn
                                    Repeater {
                                        model: row.diff
                                        delegate: Rectangle {
                                            required property var modelData
                                            width: Math.max(diffFlick.width, lineText.implicitWidth + 12)
                                            height: lineText.implicitHeight + 2
                                            color: modelData.tone === "add" ? Theme.alpha(Theme.good, 0.1)
                                                 : modelData.tone === "remove" ? Theme.alpha(Theme.critical, 0.1) : "transparent"
                                            Text {
                                                id: lineText
                                                x: 6
                                                text: modelData.text
                                                textFormat: Text.PlainText
                                                color: modelData.tone === "add" ? Theme.good
                                                     : modelData.tone === "remove" ? Theme.critical
                                                     : modelData.tone === "muted" ? Theme.muted : Theme.text2
                                                font.family: Theme.monoFamily; font.pixelSize: Theme.codeSize
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            Layout.row: 0
            Layout.column: tab.frame.narrow ? 0 : 1
            implicitHeight: sideColumn.implicitHeight + 32
            radius: Theme.panelRadius
            color: Theme.panel
            border.width: 1
            border.color: Theme.line
            Column {
                id: sideColumn
                x: 16; y: 16
                width: parent.width - 32
                spacing: 8
                Text {
                    text: tab.texts.sideTitle
                    color: Theme.text
                    font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold
                }
                Text {
                    width: parent.width
                    text: tab.texts.side
                    wrapMode: Text.Wrap
                    color: Theme.text2
                    font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                    lineHeight: 1.3
                }
            }
        }
    }
}
