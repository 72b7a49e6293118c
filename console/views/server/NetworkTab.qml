import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The network tab: peers, interfaces, latency, watching, listening ports and traffic totals.
Item {
    id: tab
    required property NetworkViewModel model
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
    component Bold: Text {
        textFormat: Text.PlainText
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        font.weight: Font.DemiBold
        elide: Text.ElideRight
    }

    ColumnLayout {
        id: column
        y: 16
        width: parent.width
        spacing: 12

        Muted { visible: tab.model.placeholder !== ""; Layout.fillWidth: true; text: tab.model.placeholder; font.pixelSize: Theme.bodySize }

        GridLayout {
            visible: tab.model.placeholder === ""
            Layout.fillWidth: true
            columns: tab.frame.compact ? 1 : 2
            columnSpacing: 12
            rowSpacing: 12

            Section {
                title: "Talks to"
                extras: Muted { text: tab.model.peersCount; wrapMode: Text.NoWrap }
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                ColumnLayout {
                    width: parent.width
                    spacing: 6
                    Muted { visible: tab.model.peersEmpty !== ""; text: tab.model.peersEmpty }
                    Repeater {
                        model: tab.model.peers
                        delegate: RowLayout {
                            required property bool outgoing
                            required property bool known
                            required property string title
                            required property string line
                            required property string countText
                            Layout.fillWidth: true
                            spacing: 8
                            Glyph { name: outgoing ? "next" : "back"; size: 14; color: known ? Theme.net : Theme.muted }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Bold { Layout.fillWidth: true; text: title }
                                Muted { Layout.fillWidth: true; text: line; wrapMode: Text.NoWrap; elide: Text.ElideRight }
                            }
                            Muted { text: countText; wrapMode: Text.NoWrap }
                        }
                    }
                }
            }

            Section {
                title: "Interfaces"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: tab.model.interfaces
                        delegate: RowLayout {
                            id: nic
                            required property string name
                            required property string addrs
                            required property string inText
                            required property string outText
                            required property string status
                            required property bool statusWarn
                            required property string mac
                            required property string errors
                            required property bool errorsWarn
                            required property string errorsTip
                            Layout.fillWidth: true
                            spacing: 10
                            ColumnLayout {
                                Layout.preferredWidth: 200
                                spacing: 0
                                Mono { text: nic.name }
                                Flow {
                                    Layout.fillWidth: true
                                    Muted { text: nic.status; wrapMode: Text.NoWrap; color: nic.statusWarn ? Theme.warning : Theme.muted }
                                    Muted { text: nic.mac; wrapMode: Text.NoWrap; font.family: Theme.monoFamily }
                                    Muted { text: nic.errors; wrapMode: Text.NoWrap; color: nic.errorsWarn ? Theme.warning : Theme.muted }
                                }
                            }
                            Mono { Layout.fillWidth: true; text: nic.addrs; color: Theme.text2 }
                            Muted { text: nic.inText; wrapMode: Text.NoWrap }
                            Muted { text: nic.outText; wrapMode: Text.NoWrap }
                        }
                    }
                    RowLayout {
                        visible: tab.model.tcpVisible
                        spacing: 24
                        Column { Bold { text: tab.model.established; font.pixelSize: Theme.figureSmallSize } Muted { text: "ESTABLISHED"; font.pixelSize: Theme.smallSize } }
                        Column { Bold { text: tab.model.timeWait; font.pixelSize: Theme.figureSmallSize } Muted { text: "TIME_WAIT"; font.pixelSize: Theme.smallSize } }
                    }
                }
            }

            Section {
                title: "Latency"
                extras: Muted { text: "last 24 h"; wrapMode: Text.NoWrap }
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    Muted { visible: tab.model.latencyPlaceholder !== ""; Layout.fillWidth: true; text: tab.model.latencyPlaceholder }
                    Repeater {
                        model: tab.model.latency
                        delegate: RowLayout {
                            id: target
                            required property string name
                            required property string hostLine
                            required property string avgText
                            required property string badge
                            required property string badgeTone
                            required property string rangeText
                            required property bool unreachable
                            required property var spark
                            required property real sparkTop
                            required property bool sparkCritical
                            required property real stripWidth
                            required property var lossBars
                            required property string midTip
                            required property string errorTip
                            Layout.fillWidth: true
                            spacing: 10
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Bold { Layout.fillWidth: true; text: target.name }
                                Mono { Layout.fillWidth: true; text: target.hostLine; color: Theme.muted; font.pixelSize: Theme.smallSize }
                            }
                            // The day's average latency over its loss strip; bars are in strip
                            // units (history points wide, 4 high), scaled to the drawn size.
                            Column {
                                visible: !tab.frame.narrow
                                Layout.preferredWidth: 120
                                spacing: 2
                                Sparkline {
                                    width: 120
                                    height: 22
                                    values: target.spark
                                    scaleTop: target.sparkTop
                                    color: target.sparkCritical ? Theme.critical : Theme.net
                                    HoverHandler { id: sparkHover }
                                    ToolTipLite { text: target.midTip; shown: sparkHover.hovered && target.midTip !== "" }
                                }
                                Item {
                                    id: strip
                                    width: 120
                                    height: 4
                                    Repeater {
                                        model: target.lossBars
                                        delegate: Rectangle {
                                            required property var modelData
                                            x: modelData.x / Math.max(1, target.stripWidth) * strip.width
                                            width: Math.max(1, modelData.width / Math.max(1, target.stripWidth) * strip.width)
                                            height: modelData.height
                                            y: strip.height - height
                                            color: Theme.critical
                                        }
                                    }
                                }
                            }
                            Text {
                                visible: target.unreachable
                                text: "can\u2019t reach"
                                textFormat: Text.PlainText
                                color: Theme.warning
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.textSize
                                HoverHandler { id: errorHover }
                                ToolTipLite { text: target.errorTip; shown: errorHover.hovered && target.errorTip !== "" }
                            }
                            Bold { visible: !target.unreachable; text: target.avgText }
                            Badge { visible: !target.unreachable && target.badge !== ""; text: target.badge; tone: target.badgeTone }
                            Muted { visible: !target.unreachable && target.rangeText !== ""; text: target.rangeText; wrapMode: Text.NoWrap }
                        }
                    }
                    Muted { visible: tab.model.tcpNote !== ""; Layout.fillWidth: true; text: tab.model.tcpNote; font.pixelSize: Theme.smallSize }
                }
            }

            Section {
                visible: tab.model.watchingVisible
                title: "Watching"
                extras: Muted { text: "other servers in the fleet"; wrapMode: Text.NoWrap }
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    Muted { visible: tab.model.watchingPlaceholder !== ""; Layout.fillWidth: true; text: tab.model.watchingPlaceholder }
                    Repeater {
                        model: tab.model.watching
                        delegate: RowLayout {
                            required property string name
                            required property string hostLine
                            required property string avgText
                            required property string lossText
                            required property string badge
                            required property string badgeTone
                            Layout.fillWidth: true
                            spacing: 10
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Bold { text: name }
                                Mono { text: hostLine; color: Theme.muted; font.pixelSize: Theme.smallSize }
                            }
                            Column { Bold { text: avgText } Muted { text: lossText; font.pixelSize: Theme.smallSize } }
                            Badge { text: badge; tone: badgeTone }
                        }
                    }
                    Muted { Layout.fillWidth: true; text: tab.model.watchedBy }
                }
            }
        }

        Section {
            visible: tab.model.placeholder === ""
            title: "Listening ports"
            Layout.fillWidth: true
            ListView {
                width: parent.width
                height: Math.min(contentHeight, 520)
                clip: true
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                model: tab.model.listening
                delegate: RowLayout {
                    required property string port
                    required property string service
                    required property bool serviceMuted
                    required property bool usually
                    required property string binds
                    required property string exposure
                    required property string exposureTone
                    required property string exposedWarn
                    width: ListView.view.width
                    height: 30
                    spacing: 12
                    Mono { Layout.preferredWidth: 90; text: port }
                    Row {
                        Layout.preferredWidth: 220
                        clip: true
                        Text { text: service; textFormat: Text.PlainText; color: serviceMuted ? Theme.muted : Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                        Muted { visible: usually; text: " (usually)"; wrapMode: Text.NoWrap }
                    }
                    Mono { Layout.fillWidth: true; text: binds; color: Theme.text2 }
                    Badge { text: exposure; tone: exposureTone }
                    Text { visible: exposedWarn !== ""; text: exposedWarn; color: Theme.warning; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                }
            }
        }

        ChartPanel {
            visible: tab.model.placeholder === "" && tab.model.traffic.chart !== undefined
            Layout.fillWidth: true
            entry: tab.model.traffic
            frame: tab.frame
        }
        Muted { visible: tab.model.placeholder === "" && tab.model.totals !== ""; Layout.fillWidth: true; text: tab.model.totals }
    }
}
