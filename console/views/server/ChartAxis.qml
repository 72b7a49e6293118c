import QtQuick
import Pulseharbor.Views

// The time axis under a chart: five labels at 0, ¼, ½, ¾ and the end.
Item {
    id: axis
    property var labels: []
    implicitHeight: labels.length > 0 ? 16 : 0

    Repeater {
        model: axis.labels
        delegate: Text {
            required property int index
            required property string modelData
            readonly property real at: axis.labels.length > 1 ? index / (axis.labels.length - 1) : 0
            x: Math.max(0, Math.min(axis.width - width, at * axis.width - (index === 0 ? 0 : index === axis.labels.length - 1 ? width : width / 2)))
            text: modelData
            color: Theme.faint
            font.family: Theme.fontFamily
            font.pixelSize: Theme.tinySize
        }
    }
}
