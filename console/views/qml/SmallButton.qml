import QtQuick
import QtQuick.Templates as T
import Pulseharbor.Views

// A small 24-pixel button for actions inside a row; `tone` colours its text (critical for stop),
// `strong` also tints its background with that tone (a confirmation).
T.AbstractButton {
    id: button

    property string tone: "" // "" or "neutral", "warning", "critical"
    property bool strong: false
    readonly property bool coloured: tone !== "" && tone !== "neutral"

    implicitHeight: 24
    implicitWidth: label.implicitWidth + 16
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.name: text

    background: Rectangle {
        radius: 7
        color: !button.enabled ? "transparent"
               : button.strong && button.coloured ? Theme.alpha(Theme.tone(button.tone), button.hovered ? 0.28 : 0.18)
               : button.down ? Theme.line2 : button.hovered ? Theme.hover : Theme.well
        border.width: 1
        border.color: button.visualFocus ? Theme.selection : Theme.line
    }
    contentItem: Text {
        id: label
        text: button.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: button.enabled ? 1 : 0.4
        color: button.coloured ? Theme.tone(button.tone) : Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.textSize
        font.weight: Font.Medium
    }
}
