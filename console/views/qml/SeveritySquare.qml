import QtQuick
import Pulseharbor.Views

// A 22-pixel rounded square tinted with a severity's colour, holding its glyph.
Rectangle {
    property string severity: "info"

    width: 22
    height: 22
    radius: 6
    color: Theme.alpha(Theme.severity(severity), 0.145)

    Glyph {
        anchors.centerIn: parent
        name: Glyphs.severityGlyph(parent.severity)
        color: Theme.severity(parent.severity)
        size: 14
    }
}
