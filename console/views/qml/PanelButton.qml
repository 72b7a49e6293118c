import QtQuick
import QtQuick.Templates as T
import Pulseharbor.Views

// A quiet button: text and an optional glyph, a hover tint, radius 9.
T.AbstractButton {
    id: button

    property string glyph
    property string hint    // shown as a tool tip and read by assistive technology
    property bool primary: false

    implicitHeight: 32
    implicitWidth: content.implicitWidth + (text !== "" ? 24 : 16)
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.name: hint !== "" ? hint : text

    background: Rectangle {
        radius: Theme.buttonRadius
        color: button.primary ? (button.down ? Qt.darker(Theme.selection, 1.15)
                                             : button.hovered ? Qt.lighter(Theme.selection, 1.08)
                                                              : Theme.selection)
                              : (button.down ? Theme.line2 : button.hovered ? Theme.hover : "transparent")
        border.width: button.visualFocus ? 1 : 0
        border.color: Theme.selection
        Behavior on color { ColorAnimation { duration: Theme.fast } }
    }

    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 6
            Glyph {
                visible: button.glyph !== ""
                name: button.glyph
                size: 16
                color: button.primary ? "white" : Theme.text2
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                textFormat: Text.PlainText
                visible: button.text !== ""
                text: button.text
                color: button.primary ? "white" : Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                font.weight: button.primary ? Font.DemiBold : Font.Medium
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    ToolTipLite {
        shown: button.hovered && button.hint !== ""
        text: button.hint
    }
}
