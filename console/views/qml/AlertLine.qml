import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// An error shown where the action was taken: a critical tint, the warning glyph and the text.
Rectangle {
    id: alert

    property alias text: label.text

    implicitHeight: label.implicitHeight + 16
    radius: Theme.buttonRadius
    color: Theme.alpha(Theme.critical, 0.12)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8
        Glyph {
            Layout.alignment: Qt.AlignTop
            name: "crit"
            size: 16
            color: Theme.critical
        }
        Text {
            id: label
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.critical
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
        }
    }
}
