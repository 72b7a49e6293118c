import QtQuick
import QtQuick.Shapes
import Pulseharbor.Views

// One glyph of the set, stroked on its 24-unit grid and scaled to `size`.
Item {
    id: glyph

    property string name
    property color color: Theme.text
    property real size: 16

    implicitWidth: size
    implicitHeight: size

    Shape {
        width: 24
        height: 24
        scale: glyph.size / 24
        transformOrigin: Item.TopLeft

        ShapePath {
            strokeColor: glyph.color
            strokeWidth: 1.7
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: Glyphs.path(glyph.name) }
        }
    }
}
