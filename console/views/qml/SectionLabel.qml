import QtQuick
import Pulseharbor.Views

// The label style: 11 pixels, semibold, upper case, letter-spaced, muted.
Text {
    textFormat: Text.PlainText
    color: Theme.muted
    font.family: Theme.fontFamily
    font.pixelSize: Theme.labelSize
    font.weight: Font.DemiBold
    font.capitalization: Font.AllUppercase
    font.letterSpacing: Theme.labelSpacing
}
