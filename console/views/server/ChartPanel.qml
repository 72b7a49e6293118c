import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// One time chart in a panel: title, legend, the frame's shared hover and the time axis. `entry`
// is a tab's {title, legend, axis, chart}; the panel hides while it is empty (no history yet).
Rectangle {
    id: card
    required property var entry
    required property ServerViewModel frame
    property int chartHeight: 150

    visible: card.entry.chart !== undefined
    implicitHeight: visible ? cardColumn.implicitHeight + 28 : 0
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
                text: card.entry.title ?? ""
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            ChartLegend { items: card.entry.legend ?? [] }
        }
        TimeChart {
            id: chart
            width: parent.width
            height: card.chartHeight
            chart: card.entry.chart
            hover: card.frame.hover
        }
        ChartAxis { width: parent.width; labels: card.entry.axis ?? [] }
    }
}
