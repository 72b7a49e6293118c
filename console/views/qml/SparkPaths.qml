import QtQuick
import QtQuick.Shapes

// Strokes sparkline runs and fills the area under each at 16 %, from geometry worked out in C++.
Shape {
    id: spark

    property var lines: []
    property var areas: []
    property color color: "white"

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
