import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The storage tab: the folder-size browser, volumes with the forecast, disks, RAID and pools.
Item {
    id: tab
    required property StorageViewModel model
    required property ServerViewModel frame

    implicitHeight: column.implicitHeight + 16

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

    ColumnLayout {
        id: column
        y: 16
        width: parent.width
        spacing: 12

        Muted { visible: tab.model.placeholder !== ""; text: tab.model.placeholder; font.pixelSize: Theme.bodySize }

        Section {
            visible: tab.model.placeholder === "" && tab.model.browserVisible
            Layout.fillWidth: true
            title: "What's using space"
            extras: SmallButton {
                text: tab.model.measureText
                enabled: tab.model.measureEnabled
                onClicked: tab.model.measure()
            }
            ColumnLayout {
                width: parent.width
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    SmallButton { visible: tab.model.upVisible; text: "Up"; enabled: tab.model.measureEnabled; onClicked: tab.model.up() }
                    Mono { Layout.fillWidth: true; text: tab.model.path }
                    Text { text: tab.model.totalText; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold }
                }
                Muted {
                    visible: tab.model.browserText !== ""
                    Layout.fillWidth: true
                    text: tab.model.browserText
                    color: tab.model.browserError ? Theme.critical : Theme.muted
                }
                Repeater {
                    model: tab.model.entries
                    delegate: Rectangle {
                        id: entry
                        required property string name
                        required property string fullName
                        required property bool isDir
                        required property real barPct
                        required property string bytesText
                        Layout.fillWidth: true
                        implicitHeight: 26
                        radius: 6
                        color: isDir && hover.hovered ? Theme.hover : "transparent"
                        HoverHandler { id: hover; cursorShape: entry.isDir ? Qt.PointingHandCursor : Qt.ArrowCursor }
                        TapHandler { enabled: entry.isDir && tab.model.measureEnabled; onTapped: tab.model.open(entry.fullName) }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 6
                            anchors.rightMargin: 6
                            spacing: 10
                            Mono { Layout.preferredWidth: 160; text: entry.name; color: entry.isDir ? Theme.text : Theme.text2 }
                            Rectangle {
                                Layout.fillWidth: true
                                height: 6
                                radius: 3
                                color: Theme.track
                                Rectangle { width: parent.width * entry.barPct / 100; height: parent.height; radius: 3; color: Theme.disk2 }
                            }
                            Text { Layout.preferredWidth: 70; horizontalAlignment: Text.AlignRight; text: entry.bytesText; color: Theme.text2; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                        }
                    }
                }
                Muted { visible: tab.model.browserFoot !== ""; Layout.fillWidth: true; text: tab.model.browserFoot }
            }
        }

        Section {
            visible: tab.model.placeholder === ""
            Layout.fillWidth: true
            title: "Volumes"
            ColumnLayout {
                width: parent.width
                spacing: 14
                Muted { visible: tab.model.volumesEmpty !== ""; text: tab.model.volumesEmpty }
                Repeater {
                    model: tab.model.volumes
                    delegate: ColumnLayout {
                        id: vol
                        required property string mount
                        required property string deviceText
                        required property string usedText
                        required property string ofText
                        required property real pct
                        required property real stripePct
                        required property string pctText
                        required property bool pctWarn
                        required property string freeText
                        required property string inodesText
                        required property string forecastText
                        required property bool forecastWarn
                        required property string stripeText
                        Layout.fillWidth: true
                        spacing: 5
                        RowLayout {
                            Layout.fillWidth: true
                            Mono { text: vol.mount; font.weight: Font.DemiBold }
                            Muted { Layout.fillWidth: true; text: vol.deviceText; wrapMode: Text.NoWrap; elide: Text.ElideRight }
                            Text { text: vol.usedText; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold }
                            Muted { text: vol.ofText; wrapMode: Text.NoWrap }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            height: 8
                            radius: 4
                            color: Theme.track
                            Rectangle { width: parent.width * vol.pct / 100; height: parent.height; radius: 4; color: vol.pctWarn ? Theme.warning : Theme.disk2 }
                            Rectangle {
                                x: parent.width * vol.pct / 100
                                width: parent.width * vol.stripePct / 100
                                height: parent.height
                                color: Theme.alpha(Theme.warning, 0.45)
                            }
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 14
                            Muted { text: vol.pctText; color: vol.pctWarn ? Theme.warning : Theme.muted }
                            Muted { text: vol.freeText }
                            Muted { text: vol.inodesText }
                            Muted { visible: vol.forecastText !== ""; text: vol.forecastText; color: vol.forecastWarn ? Theme.warning : Theme.muted }
                            Muted { visible: vol.stripeText !== ""; text: vol.stripeText }
                        }
                    }
                }
            }
        }

        GridLayout {
            visible: tab.model.placeholder === ""
            Layout.fillWidth: true
            columns: tab.frame.narrow ? 1 : 2
            columnSpacing: 12
            rowSpacing: 12
            Section {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                title: "Disks"
                ColumnLayout {
                    width: parent.width
                    spacing: 6
                    Muted { visible: tab.model.disksPlaceholder !== ""; text: tab.model.disksPlaceholder }
                    Repeater {
                        model: tab.model.disks
                        delegate: RowLayout {
                            required property string name
                            required property string detail
                            required property string kindText
                            required property string sizeText
                            required property string tempText
                            required property bool tempWarn
                            Layout.fillWidth: true
                            spacing: 10
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Mono { text: name }
                                Muted { visible: detail !== ""; Layout.fillWidth: true; text: detail; wrapMode: Text.NoWrap; elide: Text.ElideRight }
                            }
                            Muted { text: kindText; wrapMode: Text.NoWrap }
                            Muted { text: sizeText; wrapMode: Text.NoWrap }
                            Muted { text: tempText; wrapMode: Text.NoWrap; color: tempWarn ? Theme.warning : Theme.muted }
                        }
                    }
                    Muted { visible: tab.model.disksNote !== ""; Layout.fillWidth: true; text: tab.model.disksNote; font.pixelSize: Theme.smallSize }
                }
            }
            Section {
                visible: tab.model.arraysVisible
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                title: "RAID and pools"
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    Muted { visible: tab.model.arraysEmpty !== ""; Layout.fillWidth: true; text: tab.model.arraysEmpty }
                    Repeater {
                        model: tab.model.arrays
                        delegate: ColumnLayout {
                            required property string name
                            required property string badgeText
                            required property string badgeTone
                            required property string summary
                            required property string detail
                            Layout.fillWidth: true
                            spacing: 2
                            RowLayout {
                                spacing: 8
                                Mono { text: name; font.weight: Font.DemiBold }
                                Badge { text: badgeText; tone: badgeTone }
                            }
                            Muted { Layout.fillWidth: true; text: summary }
                            Muted { visible: detail !== ""; Layout.fillWidth: true; text: detail }
                        }
                    }
                    Muted { visible: tab.model.cacheText !== ""; Layout.fillWidth: true; text: tab.model.cacheText }
                    Muted { visible: tab.model.poolToolText !== ""; Layout.fillWidth: true; text: tab.model.poolToolText }
                }
            }
        }

        GridLayout {
            visible: tab.model.placeholder === "" && tab.model.diskCharts.length > 0
            Layout.fillWidth: true
            columns: tab.frame.narrow ? 1 : 2
            columnSpacing: 12
            rowSpacing: 12
            Repeater {
                model: tab.model.diskCharts
                delegate: ChartPanel {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    entry: modelData
                    frame: tab.frame
                    chartHeight: 130
                }
            }
        }
    }
}
