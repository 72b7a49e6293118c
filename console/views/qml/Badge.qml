import QtQuick
import Pulseharbor.Views

// A 20-pixel pill: neutral (well background, text 2) or a tone's colour on a tint of it.
Rectangle {
    id: badge

    property string text
    property string tone: "neutral" // neutral, good, warning, critical, info

    readonly property bool neutral: tone === "neutral"

    implicitWidth: label.implicitWidth + 16
    implicitHeight: 20
    radius: 10
    color: neutral ? Theme.well : Theme.alpha(Theme.tone(tone), 0.13)

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: badge.text
        color: badge.neutral ? Theme.text2 : Theme.tone(badge.tone)
        font.family: Theme.fontFamily
        font.pixelSize: Theme.smallSize
        font.weight: Font.DemiBold
    }
}
