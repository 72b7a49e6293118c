import QtQuick
import Pulseharbor.Views

// A small hint under its parent after a short hover.
Rectangle {
    id: tip

    property bool shown: false
    property alias text: label.text
    property alias renderType: label.renderType // distance fields where the stage scales it

    anchors.top: parent.bottom
    anchors.topMargin: 6
    anchors.horizontalCenter: parent.horizontalCenter
    z: 100
    width: label.implicitWidth + 16
    height: 24
    radius: 6
    color: "#26262b"
    border.width: 1
    border.color: Theme.line2
    opacity: 0
    visible: opacity > 0

    states: State {
        when: tip.shown
        PropertyChanges { target: tip; opacity: 1 }
    }
    transitions: Transition {
        to: "*"
        SequentialAnimation {
            PauseAnimation { duration: tip.shown ? 500 : 0 }
            NumberAnimation { property: "opacity"; duration: Theme.fast }
        }
    }

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        color: Theme.text2
        font.family: Theme.fontFamily
        font.pixelSize: Theme.smallSize
    }
}
