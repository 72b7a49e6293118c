import QtQuick
import QtQuick.Shapes
import Pulseharbor.Views

// Strokes sparkline runs and fills the area under each at 16 %, from geometry worked out in C++.
// Where the renderer draws geometry, one node does both (SparkItem, which closes each run down to
// the bottom edge itself); the software renderer draws the shapes.
Item {
    id: spark

    property var lines: []
    property var areas: []
    property color color: "white"

    SparkItem {
        anchors.fill: parent
        visible: Theme.shaders
        lines: Theme.shaders ? spark.lines : []
        color: spark.color
    }
    Loader {
        anchors.fill: parent
        active: !Theme.shaders
        sourceComponent: Shape {
            ShapePath {
                strokeColor: "transparent"
                fillColor: Qt.rgba(spark.color.r, spark.color.g, spark.color.b, 0.16)
                PathMultiline { paths: spark.areas }
            }
            ShapePath {
                strokeColor: spark.color
                strokeWidth: 1.5
                fillColor: "transparent"
                joinStyle: ShapePath.RoundJoin
                capStyle: ShapePath.RoundCap
                PathMultiline { paths: spark.lines }
            }
        }
    }
}
