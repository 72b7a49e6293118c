import QtQuick
import Pulseharbor.Views

// A chart's legend: a small square of each series' colour and its name.
Row {
    id: legend
    property var items: []
    spacing: 10
    Repeater {
        model: legend.items
        delegate: Row {
            required property var modelData
            spacing: 5
            Rectangle {
                width: 8; height: 8; radius: 2
                anchors.verticalCenter: parent.verticalCenter
                color: modelData.color
            }
            Text {
                text: modelData.name
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.smallSize
            }
        }
    }
}
