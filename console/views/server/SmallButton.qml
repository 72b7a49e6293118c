import QtQuick
import QtQuick.Templates as T
import Pulseharbor.Views

// A compact button for table cells; `tone` colours its text, `strong` also tints its background.
T.AbstractButton {
    id: button
    property string tone: "neutral"
    property bool strong: false

    implicitHeight: 26
    implicitWidth: label.implicitWidth + 18
    hoverEnabled: true
    opacity: enabled ? 1 : 0.45
    Accessible.name: text

    background: Rectangle {
        radius: 7
        color: button.strong ? Theme.alpha(Theme.tone(button.tone), button.hovered ? 0.28 : 0.18)
                             : (button.down ? Theme.line2 : button.hovered ? Theme.hover : Theme.well)
    }
    contentItem: Text {
        id: label
        text: button.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: button.tone === "neutral" ? Theme.text : Theme.tone(button.tone)
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium
    }
}
