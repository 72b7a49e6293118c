import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The left panel: every server by group, with a small ring chart, its status and its CPU.
GlassPanel {
    id: panel

    required property ConsoleRoot consoleRoot
    readonly property SidePanels panels: consoleRoot.panels
    readonly property FleetViewModel fleet: consoleRoot.fleet
    signal rowOpened(Item row, string serverId)

    Accessible.role: Accessible.Pane
    Accessible.name: panels.texts.servers

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: panel.panels.texts.servers
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
            }
            Text {
                text: panel.panels.serverCount
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.textSize
            }
            Item { Layout.fillWidth: true }
        }
        RowsView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            rows: panel.panels.servers
            delegate: Column {
                id: row
                required property string serverId
                required property string heading
                required property string name
                required property string statusText
                required property string statusTone
                required property string uptimeText
                required property string cpuText
                required property bool hasMetrics
                required property real cpu
                required property real mem
                required property real disk
                width: ListView.view.width
                SectionLabel {
                    visible: row.heading !== ""
                    topPadding: 8
                    bottomPadding: 4
                    width: parent.width
                    elide: Text.ElideRight
                    text: row.heading
                }
                Rectangle {
                    id: line
                    width: parent.width
                    height: 42
                    radius: Theme.buttonRadius
                    color: panel.fleet.hoveredId === row.serverId ? Theme.hover : "transparent"
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 8
                        spacing: 10
                        RingChart {
                            size: 28
                            hasValues: row.hasMetrics
                            cpu: row.cpu
                            mem: row.mem
                            disk: row.disk
                        }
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
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text {
                                    text: row.statusText
                                    textFormat: Text.PlainText
                                    color: Theme.tone(row.statusTone)
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.smallSize
                                }
                                // Ends in an ellipsis where the row is narrow, never cut mid-word.
                                Text {
                                    Layout.fillWidth: true
                                    text: row.uptimeText
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: Theme.muted
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.smallSize
                                }
                            }
                        }
                        Text {
                            visible: row.cpuText !== ""
                            text: row.cpuText
                            color: Theme.text2
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.textSize
                        }
                        Text {
                            visible: row.cpuText !== ""
                            text: panel.panels.texts.cpu
                            color: Theme.muted
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.smallSize
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onEntered: panel.fleet.setHovered(row.serverId)
                        onExited: panel.fleet.clearHovered(row.serverId)
                        onClicked: panel.rowOpened(line, row.serverId)
                    }
                }
            }
        }
    }
}
