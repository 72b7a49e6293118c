import QtQuick
import Pulseharbor.Views

// A sparkline of `values` (null where missing) on a scale from 0 to `scaleTop`, stretched to its
// width, as high as the cards' sparkline unless told otherwise.
Item {
    id: sparkline

    property var values: []
    property real scaleTop: 100
    property color color: Theme.cpu

    implicitWidth: Geometry.sparkWidth
    implicitHeight: Geometry.sparkHeight

    readonly property var geometry: Geometry.sparkline(values, scaleTop, width, height)

    SparkPaths {
        anchors.fill: parent
        lines: sparkline.geometry.lines
        areas: sparkline.geometry.areas
        color: sparkline.color
    }
}
