import QtQuick
import Pulseharbor.Views

// The product mark: a small rounded square with the pulse glyph on a blue-violet gradient.
Rectangle {
    width: 24
    height: 24
    radius: 7
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Theme.cpu2 }
        GradientStop { position: 1; color: Theme.mem2 }
    }
    Glyph {
        anchors.centerIn: parent
        name: "pulse"
        size: 16
        color: "white"
    }
}
