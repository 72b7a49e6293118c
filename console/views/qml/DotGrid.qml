import QtQuick

// The stage background: 1-pixel white dots at about 7 %, every 24 pixels, fixed to the screen.
Image {
    source: "qrc:/qt/qml/Pulseharbor/Views/images/dot.png"
    fillMode: Image.Tile
    smooth: false
    horizontalAlignment: Image.AlignLeft
    verticalAlignment: Image.AlignTop
}
