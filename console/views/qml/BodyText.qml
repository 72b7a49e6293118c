import QtQuick
import Pulseharbor.Views

// Body text: 13 pixels on an 18-pixel line, wrapped, plain.
Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    color: Theme.text2
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize
    lineHeight: Theme.lineHeight
    lineHeightMode: Text.FixedHeight
}
