import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The right panel: how many things need you, four tiles, the invite button, and the fleet's
// findings, log errors and latest activity.
GlassPanel {
    id: panel

    required property ConsoleRoot consoleRoot
    readonly property SidePanels panels: consoleRoot.panels
    readonly property var texts: panels.texts

    Accessible.role: Accessible.Pane
    Accessible.name: texts.summary

    // One list from the count to the last activity row: the header scrolls with the rows, and only
    // the rows in sight are made, however many insights the fleet has.
    RowsView {
        id: list
        anchors.fill: parent
        anchors.margins: 14
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        spacing: 6
        rows: panel.panels.sections
        // A header that grows (the invite button appearing once the agents tell this device may
        // invite) would push the count out of sight: a list the user has not scrolled stays at
        // its top.
        property bool scrolled: false
        onMovementStarted: scrolled = true
        header: ColumnLayout {
            width: list.width
            spacing: 12
            onHeightChanged: if (!list.scrolled) Qt.callLater(list.positionViewAtBeginning)
            SectionLabel { text: panel.texts.fleet }
            RowLayout {
                spacing: 8
                Text {
                    text: panel.panels.needCount
                    color: panel.panels.needCount > 0 ? Theme.warning : Theme.good
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.figureLargeSize
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.alignment: Qt.AlignBaseline
                    text: panel.panels.needWords
                    color: Theme.text2
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadSize
                }
            }
            GridLayout {
                Layout.fillWidth: true
                columns: 2
                columnSpacing: 8
                rowSpacing: 8
                Repeater {
                    model: panel.panels.tiles
                    delegate: Rectangle {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        implicitHeight: 54
                        radius: Theme.buttonRadius + 2
                        color: Theme.well
                        Column {
                            anchors.fill: parent
                            anchors.margins: 10
                            spacing: 2
                            Text {
                                text: modelData.value
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.titleSize
                                font.weight: Font.DemiBold
                            }
                            Text {
                                text: modelData.caption
                                color: Theme.muted
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.smallSize
                            }
                        }
                    }
                }
            }
            PanelButton {
                Layout.fillWidth: true
                visible: panel.panels.canInvite
                glyph: "user"
                text: panel.texts.invite
                background: Rectangle {
                    radius: Theme.buttonRadius
                    color: Theme.well
                    border.width: 1
                    border.color: Theme.line
                }
                onClicked: panel.consoleRoot.openDialog("invite")
            }
        }
        delegate: Item {
            id: row
            required property string kind
            required property string title
            required property string severity
            required property string server
            required property string serverId
            required property string tab
            required property string mostly
            required property real fraction
            required property string countText
            required property string clock
            width: ListView.view.width
            implicitHeight: row.kind === "label" ? label.implicitHeight
                          : row.kind === "empty" ? empty.implicitHeight
                          : row.kind === "need" ? need.implicitHeight
                          : row.kind === "error" ? err.implicitHeight
                          : act.implicitHeight
            height: implicitHeight

            SectionLabel {
                id: label
                visible: row.kind === "label"
                width: parent.width
                topPadding: 12
                text: row.title
            }
            BodyText {
                id: empty
                visible: row.kind === "empty"
                width: parent.width
                color: Theme.muted
                text: row.title
            }
            Rectangle {
                id: need
                visible: row.kind === "need"
                width: parent.width
                implicitHeight: needRow.implicitHeight + 12
                radius: Theme.buttonRadius
                color: needArea.containsMouse ? Theme.hover : "transparent"
                RowLayout {
                    id: needRow
                    anchors.fill: parent
                    anchors.margins: 6
                    spacing: 10
                    SeveritySquare {
                        Layout.alignment: Qt.AlignTop
                        severity: row.kind === "need" ? row.severity : "info"
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Text {
                            Layout.fillWidth: true
                            text: row.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.textSize
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.server
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.muted
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.smallSize
                        }
                    }
                }
                MouseArea {
                    id: needArea
                    anchors.fill: parent
                    enabled: need.visible
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: panel.consoleRoot.openServer(row.serverId, row.tab, false)
                }
            }
            Rectangle {
                id: err
                visible: row.kind === "error"
                width: parent.width
                implicitHeight: errCol.implicitHeight + 12
                radius: Theme.buttonRadius
                color: errArea.containsMouse ? Theme.hover : "transparent"
                ColumnLayout {
                    id: errCol
                    anchors.fill: parent
                    anchors.margins: 6
                    spacing: 3
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: row.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.textSize
                        }
                        Text {
                            text: row.countText
                            color: Theme.critical
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.textSize
                            font.weight: Font.DemiBold
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: row.mostly !== ""
                        text: row.mostly
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.smallSize
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        height: 4
                        radius: 2
                        color: Theme.well
                        Rectangle {
                            width: parent.width * row.fraction
                            height: parent.height
                            radius: 2
                            color: Theme.critical
                        }
                    }
                }
                MouseArea {
                    id: errArea
                    anchors.fill: parent
                    enabled: err.visible
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        panel.consoleRoot.logsPreset.postErrorsOnly()
                        panel.consoleRoot.openServer(row.serverId, "logs", false)
                    }
                }
            }
            Rectangle {
                id: act
                visible: row.kind === "activity"
                width: parent.width
                implicitHeight: actRow.implicitHeight + 10
                radius: Theme.buttonRadius
                color: actArea.containsMouse ? Theme.hover : "transparent"
                RowLayout {
                    id: actRow
                    anchors.fill: parent
                    anchors.margins: 5
                    spacing: 10
                    Text {
                        Layout.alignment: Qt.AlignTop
                        text: row.clock
                        color: Theme.muted
                        font.family: Theme.monoFamily
                        font.pixelSize: Theme.smallSize
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Text {
                            Layout.fillWidth: true
                            text: row.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text2
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.textSize
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.server
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.muted
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.smallSize
                        }
                    }
                }
                MouseArea {
                    id: actArea
                    anchors.fill: parent
                    enabled: act.visible
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: panel.consoleRoot.openServer(row.serverId, "activity", false)
                }
            }
        }
    }
}
