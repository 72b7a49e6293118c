import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The metrics tab: six charts in two columns (one on narrow windows), hover shared by all.
Item {
    id: tab
    required property MetricsViewModel model
    required property ServerViewModel frame

    implicitHeight: tab.model.message !== "" ? messageText.implicitHeight + 32 : grid.implicitHeight

    Text {
        id: messageText
        visible: tab.model.message !== ""
        y: 16
        width: parent.width
        text: tab.model.message
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        wrapMode: Text.Wrap
    }

    GridLayout {
        id: grid
        visible: tab.model.message === ""
        width: parent.width
        columns: tab.frame.narrow ? 1 : 2
        columnSpacing: 12
        rowSpacing: 12

        Repeater {
            model: tab.model.charts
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
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 8
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        Text {
                            text: card.modelData.title
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.bodySize
                            font.weight: Font.DemiBold
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                        }
                        Text {
                            visible: text !== ""
                            text: card.modelData.note
                            color: Theme.faint
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.smallSize
                        }
                        ChartLegend { items: card.modelData.legend }
                    }
                    TimeChart {
                        id: chart
                        width: parent.width
                        height: 150
                        chart: card.modelData.chart
                        hover: tab.frame.hover
                    }
                    ChartAxis { width: parent.width; labels: card.modelData.axis }
                }
            }
        }
    }
}
