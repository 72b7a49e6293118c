import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The services tab: units with the action controls, then timers, cron jobs and check-ins.
// Everything shown is decided by the view model; agent texts are plain text.
Item {
    id: tab
    required property ServicesViewModel model
    required property ServerViewModel frame

    implicitHeight: grid.implicitHeight + 16

    component Muted: Text {
        textFormat: Text.PlainText
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.textSize
        wrapMode: Text.Wrap
    }
    component Mono: Text {
        textFormat: Text.PlainText
        color: Theme.text
        font.family: Theme.monoFamily
        font.pixelSize: Theme.codeSize
        elide: Text.ElideRight
    }

    GridLayout {
        id: grid
        y: 16
        width: parent.width
        columns: tab.frame.compact ? 1 : 3
        columnSpacing: 12
        rowSpacing: 12

        Section {
            Layout.columnSpan: tab.frame.compact ? 1 : 2
            Layout.rowSpan: tab.frame.compact ? 1 : 3
            Layout.fillWidth: true
            Layout.preferredWidth: 2
            Layout.alignment: Qt.AlignTop
            title: tab.model.placeholder === "" ? tab.model.unitsTitle : ""
            extras: Muted { visible: tab.model.placeholder === ""; text: tab.model.unitsCount }

            ColumnLayout {
                width: parent.width
                spacing: 10

                Muted { visible: tab.model.placeholder !== ""; Layout.fillWidth: true; text: tab.model.placeholder; font.pixelSize: Theme.bodySize }

                // The service-action notice.
                ColumnLayout {
                    visible: tab.model.noticeVisible && tab.model.placeholder === ""
                    Layout.fillWidth: true
                    spacing: 8
                    RowLayout {
                        spacing: 8
                        Text { text: "Service actions: "; color: Theme.text2; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                        Badge { text: tab.model.noticeBadge; tone: tab.model.noticeBadgeTone }
                        Text {
                            text: tab.model.noticeLink
                            color: Theme.selection
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.textSize
                            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: tab.model.toggleNotice() }
                        }
                    }
                    Muted { visible: tab.model.noticeOpen; Layout.fillWidth: true; text: tab.model.noticeBody }
                    CopyCode { visible: tab.model.noticeOpen; Layout.fillWidth: true; text: tab.model.noticeCommand }
                }

                SegmentedControl {
                    visible: tab.model.placeholder === ""
                    label: "Filter services"
                    options: tab.model.filterLabels
                    currentIndex: tab.model.filter
                    onActivated: (index) => tab.model.filter = index
                }

                // Header row of the table.
                RowLayout {
                    visible: tab.model.placeholder === ""
                    Layout.fillWidth: true
                    spacing: 12
                    Repeater {
                        model: ["Unit", "State", "Since", "Memory", "Restarts"]
                        delegate: Text {
                            required property string modelData
                            required property int index
                            Layout.fillWidth: index === 0
                            Layout.preferredWidth: [0, 90, 110, 70, 60][index]
                            text: modelData
                            color: Theme.muted
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.labelSize
                            font.weight: Font.DemiBold
                        }
                    }
                    Item { visible: tab.model.actionsColumn; Layout.preferredWidth: 190 }
                }

                Muted { visible: tab.model.emptyText !== ""; text: tab.model.emptyText; font.pixelSize: Theme.bodySize }

                ListView {
                    id: units
                    visible: tab.model.placeholder === ""
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(contentHeight, 620)
                    clip: true
                    interactive: contentHeight > height
                    boundsBehavior: Flickable.StopAtBounds
                    reuseItems: true
                    model: tab.model.units
                    delegate: Item {
                        id: row
                        required property string unit
                        required property string description
                        required property string stateText
                        required property string stateTone
                        required property string sinceText
                        required property string sinceTooltip
                        required property string memoryText
                        required property string restartsText
                        required property bool restartsWarn
                        required property bool isProtected
                        required property string protectedTitle
                        required property var actions
                        required property string runningText
                        required property string confirmText
                        required property string confirmTone
                        required property string errorText
                        required property bool enabled
                        width: ListView.view.width
                        height: Math.max(44, line.implicitHeight + 12)

                        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.line }
                        RowLayout {
                            id: line
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width
                            spacing: 12
                            ColumnLayout {
                                // Its text never widens it, so every row's columns line up
                                // with the header's.
                                Layout.fillWidth: true
                                Layout.preferredWidth: 0
                                spacing: 1
                                Mono { Layout.fillWidth: true; text: row.unit }
                                Muted { Layout.fillWidth: true; text: row.description; elide: Text.ElideRight; wrapMode: Text.NoWrap; maximumLineCount: 1 }
                            }
                            Item {
                                Layout.preferredWidth: 90
                                implicitHeight: 20
                                Badge { text: row.stateText; tone: row.stateTone }
                            }
                            Text {
                                Layout.preferredWidth: 110
                                text: row.sinceText
                                color: Theme.text2
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.textSize
                                elide: Text.ElideRight
                                HoverHandler { id: sinceHover }
                                ToolTipLite { text: row.sinceTooltip; shown: sinceHover.hovered && row.sinceTooltip !== "" }
                            }
                            Text { Layout.preferredWidth: 70; text: row.memoryText; color: Theme.text2; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                            Text {
                                Layout.preferredWidth: 60
                                text: row.restartsText
                                color: row.restartsWarn ? Theme.warning : Theme.text2
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.textSize
                            }
                            ColumnLayout {
                                visible: tab.model.actionsColumn
                                Layout.preferredWidth: 190
                                spacing: 4
                                Row {
                                    spacing: 6
                                    Badge {
                                        visible: row.isProtected
                                        text: "Protected"
                                        HoverHandler { id: protectedHover }
                                        ToolTipLite { text: row.protectedTitle; shown: protectedHover.hovered }
                                    }
                                    Muted { visible: row.runningText !== ""; text: row.runningText }
                                    SmallButton {
                                        visible: row.confirmText !== ""
                                        text: row.confirmText
                                        tone: row.confirmTone
                                        onClicked: tab.model.confirm(row.unit)
                                    }
                                    SmallButton {
                                        visible: row.confirmText !== ""
                                        text: "Cancel"
                                        onClicked: tab.model.cancel(row.unit)
                                    }
                                    Repeater {
                                        model: row.actions
                                        delegate: SmallButton {
                                            required property var modelData
                                            text: modelData.label
                                            tone: modelData.critical ? "critical" : ""
                                            enabled: row.enabled
                                            onClicked: tab.model.act(row.unit, modelData.action)
                                        }
                                    }
                                }
                                Text {
                                    visible: row.errorText !== ""
                                    Layout.maximumWidth: 260
                                    text: row.errorText
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: Theme.critical
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.smallSize
                                }
                            }
                        }
                    }
                }
            }
        }

        Section {
            title: "Timers"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            ColumnLayout {
                width: parent.width
                spacing: 6
                Muted { visible: tab.model.timersEmpty !== ""; text: tab.model.timersEmpty }
                Repeater {
                    model: tab.model.timers
                    delegate: RowLayout {
                        required property string unit
                        required property bool failed
                        required property string lineText
                        required property string failedText
                        Layout.fillWidth: true
                        spacing: 8
                        Glyph { name: failed ? "close" : "check"; size: 14; color: failed ? Theme.critical : Theme.good }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Mono { Layout.fillWidth: true; text: unit }
                            Row {
                                Muted { text: lineText; wrapMode: Text.NoWrap }
                                Muted { text: failedText; color: Theme.critical; wrapMode: Text.NoWrap }
                            }
                        }
                    }
                }
            }
        }

        Section {
            title: "Cron jobs"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            ColumnLayout {
                width: parent.width
                spacing: 6
                Muted { visible: tab.model.cronEmpty !== ""; text: tab.model.cronEmpty }
                Repeater {
                    model: tab.model.cron
                    delegate: ColumnLayout {
                        required property string schedule
                        required property string byline
                        required property string command
                        Layout.fillWidth: true
                        spacing: 0
                        Mono { text: schedule; color: Theme.text2 }
                        Muted { text: byline }
                        Mono {
                            Layout.fillWidth: true
                            text: command
                            HoverHandler { id: commandHover }
                            ToolTipLite { text: command; shown: commandHover.hovered && parent.truncated }
                        }
                    }
                }
                Muted { Layout.fillWidth: true; text: tab.model.cronNote; font.pixelSize: Theme.smallSize }
            }
        }

        Section {
            visible: tab.model.checkinsVisible
            title: "Check-ins"
            extras: Muted { text: tab.model.checkinsNote; wrapMode: Text.NoWrap }
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            ColumnLayout {
                width: parent.width
                spacing: 6
                Muted { visible: tab.model.checkinsPlaceholder !== ""; Layout.fillWidth: true; text: tab.model.checkinsPlaceholder }
                Repeater {
                    model: tab.model.checkinExamples
                    delegate: CopyCode { required property string modelData; Layout.fillWidth: true; text: modelData }
                }
                Repeater {
                    model: tab.model.checkins
                    delegate: RowLayout {
                        required property string name
                        required property string everyText
                        required property string lastRunText
                        required property bool lastRunCritical
                        required property string nextText
                        required property string stateText
                        required property string stateTone
                        Layout.fillWidth: true
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Mono { Layout.fillWidth: true; text: name }
                            Flow {
                                Layout.fillWidth: true
                                Muted { text: everyText; wrapMode: Text.NoWrap }
                                Muted { text: lastRunText; wrapMode: Text.NoWrap; color: lastRunCritical ? Theme.critical : Theme.muted }
                                Muted { text: nextText; wrapMode: Text.NoWrap }
                            }
                        }
                        Badge { text: stateText; tone: stateTone }
                    }
                }
            }
        }
    }
}
