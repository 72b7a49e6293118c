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

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.margins: 14
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: scroller.width
            spacing: 12

            SectionLabel { text: panel.texts.fleet }
            RowLayout {
                spacing: 8
                Text {
                    text: panel.panels.needCount
                    color: panel.panels.needCount > 0 ? Theme.warning : Theme.good
                    font.family: Theme.fontFamily
                    font.pixelSize: 30
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.alignment: Qt.AlignBaseline
                    text: panel.panels.needWords
                    color: Theme.text2
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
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
                                font.pixelSize: 16
                                font.weight: Font.DemiBold
                            }
                            Text {
                                text: modelData.caption
                                color: Theme.muted
                                font.family: Theme.fontFamily
                                font.pixelSize: 11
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

            SectionLabel { text: panel.texts.needs; topPadding: 4 }
            BodyText {
                visible: panel.panels.needs.count === 0
                color: Theme.muted
                text: panel.texts.nothing
            }
            Repeater {
                model: panel.panels.needs
                delegate: Rectangle {
                    id: need
                    required property string severity
                    required property string title
                    required property string server
                    required property string serverId
                    required property string tab
                    Layout.fillWidth: true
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
                            severity: need.severity
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Text {
                                Layout.fillWidth: true
                                text: need.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                            Text {
                                Layout.fillWidth: true
                                text: need.server
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.muted
                                font.family: Theme.fontFamily
                                font.pixelSize: 11
                            }
                        }
                    }
                    MouseArea {
                        id: needArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: panel.consoleRoot.openServer(need.serverId, need.tab, false)
                    }
                }
            }

            SectionLabel {
                visible: panel.panels.errors.count > 0
                topPadding: 4
                text: panel.texts.errors
            }
            Repeater {
                model: panel.panels.errors
                delegate: Rectangle {
                    id: err
                    required property string serverId
                    required property string name
                    required property string mostly
                    required property real fraction
                    required property string countText
                    Layout.fillWidth: true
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
                                text: err.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                            Text {
                                text: err.countText
                                color: Theme.critical
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: err.mostly !== ""
                            text: err.mostly
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.muted
                            font.family: Theme.fontFamily
                            font.pixelSize: 11
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            height: 4
                            radius: 2
                            color: Theme.well
                            Rectangle {
                                width: parent.width * err.fraction
                                height: parent.height
                                radius: 2
                                color: Theme.critical
                            }
                        }
                    }
                    MouseArea {
                        id: errArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            panel.consoleRoot.logsPreset.postErrorsOnly()
                            panel.consoleRoot.openServer(err.serverId, "logs", false)
                        }
                    }
                }
            }

            SectionLabel { text: panel.texts.activity; topPadding: 4 }
            BodyText {
                visible: panel.panels.activity.count === 0
                color: Theme.muted
                text: panel.texts.noActivity
            }
            Repeater {
                model: panel.panels.activity
                delegate: Rectangle {
                    id: act
                    required property string clock
                    required property string title
                    required property string server
                    required property string serverId
                    Layout.fillWidth: true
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
                            text: act.clock
                            color: Theme.muted
                            font.family: Theme.monoFamily
                            font.pixelSize: 11
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Text {
                                Layout.fillWidth: true
                                text: act.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.text2
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                            Text {
                                Layout.fillWidth: true
                                text: act.server
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.muted
                                font.family: Theme.fontFamily
                                font.pixelSize: 11
                            }
                        }
                    }
                    MouseArea {
                        id: actArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: panel.consoleRoot.openServer(act.serverId, "activity", false)
                    }
                }
            }
        }
    }
}
