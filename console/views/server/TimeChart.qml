import QtQuick
import Pulseharbor.Views

// One time chart: the scene-graph item, its value label, and the read-out while the pointer is
// over it. `chart` is a chart value from a tab's view model; `hover` the frame's shared hover.
Item {
    id: root

    property var chart
    property ChartHover hover: null

    implicitHeight: 120
    z: item.readoutShown ? 5 : 0

    TimeChartItem {
        id: item
        anchors.fill: parent
        chart: root.chart
        hover: root.hover
    }

    Text {
        visible: item.showsTopLabel
        anchors.right: parent.right
        y: item.topLabelY - height - 1
        text: item.topLabel
        color: Theme.faint
        font.family: Theme.fontFamily
        font.pixelSize: Theme.tinySize
    }

    Rectangle {
        visible: item.readoutShown
        x: item.readoutX
        y: 4
        width: 170
        height: readout.implicitHeight + 14
        radius: 8
        color: Theme.panel
        border.width: 1
        border.color: Theme.line2

        Column {
            id: readout
            x: 8
            y: 7
            width: parent.width - 16
            spacing: 3
            Text {
                text: item.readoutTime
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.smallSize
            }
            Repeater {
                model: item.readoutRows
                delegate: Item {
                    required property var modelData
                    width: readout.width
                    height: 15
                    Rectangle {
                        width: 8; height: 8; radius: 2
                        anchors.verticalCenter: parent.verticalCenter
                        color: modelData.color
                    }
                    Text {
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.name
                        color: Theme.text2
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.smallSize
                    }
                    Text {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.value
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.smallSize
                        font.weight: Font.Medium
                    }
                }
            }
            Text {
                visible: text !== ""
                width: readout.width
                text: item.readoutMarker
                textFormat: Text.PlainText
                color: Theme.text2
                font.family: Theme.fontFamily
                font.pixelSize: Theme.smallSize
                elide: Text.ElideRight
            }
        }
    }
}
