import QtQuick
import Pulseharbor.Views

// The pill at the middle of a traffic edge: ":{port} · {count} conn(s)", or "no answer" in the
// warning colour. Drawn above the cards so that a short edge between neighbours keeps its label.
Rectangle {
    id: edge
    required property real mx
    required property real my
    required property string lead
    required property string tail
    required property bool tailWarning
    required property bool labelShown

    x: edge.mx - width / 2
    y: edge.my - height / 2
    width: pill.implicitWidth + 14
    height: 20
    radius: 10
    color: "#17171b"
    border.width: 1
    border.color: Theme.line2
    opacity: edge.labelShown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: Theme.base } }
    Row {
        id: pill
        anchors.centerIn: parent
        Text {
            textFormat: Text.PlainText
            renderType: Text.QtRendering
            text: edge.lead
            color: Theme.text2
            font.family: Theme.fontFamily
            font.pixelSize: Theme.smallSize
        }
        Text {
            textFormat: Text.PlainText
            renderType: Text.QtRendering
            text: edge.tail
            color: edge.tailWarning ? Theme.warning : Theme.text2
            font.family: Theme.fontFamily
            font.pixelSize: Theme.smallSize
        }
    }
}
