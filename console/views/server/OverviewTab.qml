import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The overview tab: stat cards, "Needs you" and the activity excerpt, uptime, top processes and
// the system summary. Columns follow the frame's width classes.
Item {
    id: tab
    required property OverviewViewModel model
    required property ServerViewModel frame
    readonly property var texts: model.texts

    implicitHeight: tab.model.message !== "" ? messageText.implicitHeight + 32 : column.implicitHeight

    Text {
        id: messageText
        visible: tab.model.message !== ""
        y: 16
        width: parent.width
        text: tab.model.message
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
    }

    component Panel: Rectangle {
        default property alias content: inner.data
        property string title
        property alias extras: extraRow.data
        implicitHeight: inner.implicitHeight + head.height + 40
        radius: Theme.panelRadius
        color: Theme.panel
        border.width: 1
        border.color: Theme.line
        RowLayout {
            id: head
            x: 16; y: 14
            width: parent.width - 32
            height: 22
            Text {
                text: parent.parent.title
                color: Theme.text
                font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Row { id: extraRow; spacing: 8 }
        }
        Column {
            id: inner
            x: 16
            y: head.y + head.height + 12
            width: parent.width - 32
            spacing: 8
        }
    }

    component Link: Text {
        signal activated()
        color: Theme.selection
        font.family: Theme.fontFamily; font.pixelSize: Theme.textSize; font.weight: Font.Medium
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: parent.activated() }
    }

    Column {
        id: column
        visible: tab.model.message === ""
        width: parent.width
        spacing: 12

        // 1. Stat cards.
        GridLayout {
            width: parent.width
            columns: tab.frame.narrow ? 1 : tab.frame.compact ? 2 : 4
            columnSpacing: 12
            rowSpacing: 12
            Repeater {
                model: tab.model.statCards
                delegate: Rectangle {
                    id: card
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: cardColumn.implicitHeight + 28
                    z: chart.z
                    radius: Theme.panelRadius
                    color: Theme.panel
                    border.width: 1
                    border.color: Theme.line
                    Column {
                        id: cardColumn
                        x: 14; y: 14
                        width: parent.width - 28
                        spacing: 4
                        SectionLabel { text: card.modelData.label }
                        Row {
                            spacing: 5
                            Text {
                                text: card.modelData.value
                                color: Theme.text
                                font.family: Theme.fontFamily; font.pixelSize: Theme.figureSize; font.weight: Font.DemiBold
                            }
                            Text {
                                anchors.baseline: parent.children[0].baseline
                                text: card.modelData.unit
                                color: Theme.muted
                                font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                            }
                        }
                        Text {
                            width: parent.width
                            text: card.modelData.detail
                            textFormat: Text.PlainText
                            color: Theme.muted
                            font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
                            elide: Text.ElideRight
                        }
                        Item { width: 1; height: 4 }
                        TimeChart {
                            id: chart
                            width: parent.width
                            height: 64
                            chart: card.modelData.chart
                            hover: tab.frame.hover
                        }
                    }
                }
            }
        }

        // 2. Needs you and the activity excerpt.
        GridLayout {
            width: parent.width
            columns: tab.frame.narrow ? 1 : 3
            columnSpacing: 12
            rowSpacing: 12
            Panel {
                title: tab.texts.needsYou
                Layout.fillWidth: true
                Layout.preferredWidth: 2
                Layout.columnSpan: tab.frame.narrow ? 1 : 2
                Layout.alignment: Qt.AlignTop
                extras: Badge { text: tab.model.needsBadge.text; tone: tab.model.needsBadge.tone }
                Text {
                    visible: tab.model.insights.length === 0
                    text: tab.texts.nothingNeeds
                    color: Theme.muted
                    font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
                }
                Repeater {
                    model: tab.model.insights
                    delegate: Row {
                        id: insightRow
                        required property var modelData
                        width: parent.width
                        spacing: 10
                        SeveritySquare { severity: insightRow.modelData.severity }
                        Column {
                            width: parent.width - 30
                            spacing: 4
                            Text {
                                width: parent.width
                                text: insightRow.modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.text
                                font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold
                            }
                            Text {
                                visible: text !== ""
                                width: parent.width
                                text: insightRow.modelData.body
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.text2
                                font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                            }
                            CopyCode {
                                visible: insightRow.modelData.cmd !== ""
                                width: parent.width
                                text: insightRow.modelData.cmd
                            }
                            Link {
                                visible: insightRow.modelData.link !== ""
                                text: insightRow.modelData.link
                                onActivated: tab.frame.changeTab(insightRow.modelData.tab)
                            }
                        }
                    }
                }
            }
            Panel {
                title: tab.texts.activity
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                extras: Link { text: tab.texts.all; onActivated: tab.frame.changeTab("activity") }
                Text {
                    visible: tab.model.activity.length === 0
                    text: tab.texts.nothingRecorded
                    color: Theme.muted
                    font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
                }
                Repeater {
                    model: tab.model.activity
                    delegate: Item {
                        id: eventRow
                        required property var modelData
                        width: parent.width
                        height: eventColumn.implicitHeight + 6
                        Rectangle { x: 4; width: 1; height: parent.height; color: Theme.line }
                        Rectangle { x: 0; y: 4; width: 9; height: 9; radius: 4.5; color: eventRow.modelData.color }
                        Column {
                            id: eventColumn
                            x: 18
                            width: parent.width - 18
                            spacing: 2
                            Text {
                                text: eventRow.modelData.meta
                                color: Theme.muted
                                font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
                            }
                            Text {
                                width: parent.width
                                text: eventRow.modelData.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.text
                                font.family: Theme.fontFamily; font.pixelSize: Theme.textSize; font.weight: Font.DemiBold
                            }
                        }
                    }
                }
            }
        }

        // 3. Uptime.
        Panel {
            visible: tab.model.uptimeShown
            width: parent.width
            title: tab.texts.uptime
            extras: SegmentedControl {
                label: tab.texts.range
                options: tab.model.uptimeRanges
                currentIndex: tab.model.uptimeRangeIndex
                onActivated: function(index) { tab.model.uptimeRangeIndex = index }
            }
            Text {
                visible: tab.model.uptime.message !== ""
                text: tab.model.uptime.message
                textFormat: Text.PlainText
                color: Theme.muted
                font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
            }
            Repeater {
                model: tab.model.uptime.rows
                delegate: Column {
                    id: uptimeRow
                    required property int index
                    required property var modelData
                    width: parent.width
                    spacing: 4
                    Text {
                        visible: uptimeRow.index === 1 && tab.model.uptime.sitesHeading !== ""
                        topPadding: 8
                        text: tab.model.uptime.sitesHeading
                        color: Theme.muted
                        font.family: Theme.fontFamily; font.pixelSize: Theme.labelSize; font.weight: Font.DemiBold
                        font.capitalization: Font.AllUppercase
                    }
                    Row {
                        width: parent.width
                        spacing: 10
                        Text {
                            width: Math.min(180, parent.width * 0.25)
                            anchors.verticalCenter: parent.verticalCenter
                            text: uptimeRow.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            font.family: uptimeRow.modelData.large ? Theme.fontFamily : Theme.monoFamily
                            font.pixelSize: uptimeRow.modelData.large ? 13 : 12
                            font.weight: uptimeRow.modelData.large ? Font.DemiBold : Font.Normal
                        }
                        Text {
                            width: 64
                            anchors.verticalCenter: parent.verticalCenter
                            text: uptimeRow.modelData.pct
                            color: uptimeRow.modelData.pctColor
                            font.family: Theme.fontFamily; font.pixelSize: Theme.textSize; font.weight: Font.DemiBold
                        }
                        Row {
                            id: cells
                            width: parent.width - Math.min(180, parent.width * 0.25) - 84
                            height: uptimeRow.modelData.large ? 28 : 16
                            spacing: uptimeRow.modelData.gap
                            readonly property int n: uptimeRow.modelData.cells.length
                            Repeater {
                                model: uptimeRow.modelData.cells
                                delegate: Rectangle {
                                    required property var modelData
                                    width: cells.n > 0 ? (cells.width - (cells.n - 1) * cells.spacing) / cells.n : 0
                                    height: cells.height
                                    radius: 2
                                    color: modelData.color
                                    MouseArea { id: cellHover; anchors.fill: parent; hoverEnabled: true }
                                    ToolTipLite { shown: cellHover.containsMouse; text: parent.modelData.title }
                                }
                            }
                        }
                    }
                    ChartAxis {
                        visible: uptimeRow.modelData.large
                        x: parent.width - width
                        width: parent.width - Math.min(180, parent.width * 0.25) - 84
                        labels: tab.model.uptime.axis
                    }
                    Text {
                        visible: text !== ""
                        text: uptimeRow.modelData.noDowntime
                        color: Theme.muted
                        font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                    }
                    Flow {
                        visible: uptimeRow.modelData.outages.length > 0
                        width: parent.width
                        spacing: 8
                        Text {
                            text: uptimeRow.modelData.outageLead
                            color: Theme.muted
                            font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                        }
                        Repeater {
                            model: uptimeRow.modelData.outages
                            delegate: Text {
                                required property var modelData
                                text: modelData.text
                                color: modelData.ongoing ? Theme.critical : Theme.text2
                                font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                            }
                        }
                    }
                }
            }
            Text {
                visible: tab.model.uptime.message === ""
                width: parent.width
                text: tab.model.uptime.note
                wrapMode: Text.Wrap
                color: Theme.faint
                font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
            }
        }

        // 4. Top processes and system.
        GridLayout {
            width: parent.width
            columns: tab.frame.narrow ? 1 : 2
            columnSpacing: 12
            rowSpacing: 12
            Panel {
                title: tab.texts.topProcesses
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                extras: Link { text: tab.texts.all; onActivated: tab.frame.changeTab("processes") }
                Text {
                    visible: tab.model.topProcesses.length === 0
                    text: tab.texts.waitingProcesses
                    color: Theme.muted
                    font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
                }
                Repeater {
                    model: tab.model.topProcesses
                    delegate: Row {
                        required property var modelData
                        width: parent.width
                        height: 22
                        Text {
                            width: parent.width - 150
                            text: modelData.command
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            font.family: Theme.monoFamily; font.pixelSize: Theme.textSize
                        }
                        Text { width: 70; horizontalAlignment: Text.AlignRight; text: modelData.cpu; color: Theme.text2; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                        Text { width: 80; horizontalAlignment: Text.AlignRight; text: modelData.memory; color: Theme.text2; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                    }
                }
            }
            Panel {
                title: tab.texts.system
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                extras: Link { text: tab.texts.details; onActivated: tab.frame.changeTab("system") }
                Repeater {
                    model: tab.model.system
                    delegate: Row {
                        required property var modelData
                        width: parent.width
                        spacing: 10
                        Text { width: 80; text: modelData.term; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                        Text {
                            width: parent.width - 90
                            text: modelData.value
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.text
                            font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                        }
                    }
                }
            }
        }
    }
}
