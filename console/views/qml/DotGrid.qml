import QtQuick
import Pulseharbor.Views

// The stage background: 1-pixel white dots at about 7 %, every 24 pixels, fixed to the screen.
// Where the renderer draws geometry they are squares of their own; the software renderer, which
// draws none, tiles an image of one dot instead.
Item {
    DotGridItem {
        anchors.fill: parent
        visible: Theme.shaders
        color: Qt.rgba(1, 1, 1, 18 / 255)
    }
    Image {
        anchors.fill: parent
        visible: !Theme.shaders
        source: "qrc:/qt/qml/Pulseharbor/Views/images/dot.png"
        fillMode: Image.Tile
        smooth: false
        horizontalAlignment: Image.AlignLeft
        verticalAlignment: Image.AlignTop
    }
}
