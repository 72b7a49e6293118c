import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// Stands in for the server view until it is built: its header (the hero transition's landing
// place) with the way back, and the tab the route names.
Item {
    id: page

    required property ConsoleRoot consoleRoot
    readonly property Item heroTarget: headerPanel

    GlassPanel {
        id: headerPanel
        x: 14 + page.consoleRoot.headerIndent
        y: 14
        width: Math.min(page.width - 28 - page.consoleRoot.headerIndent, 520)
        height: 64

        WindowDragArea { anchors.fill: parent; consoleRoot: page.consoleRoot }

        RowLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            PanelButton {
                glyph: "back"
                hint: page.consoleRoot.backText
                onClicked: page.consoleRoot.backToFleet()
            }
            Column {
                Layout.fillWidth: true
                Text {
                    textFormat: Text.PlainText
                    text: page.consoleRoot.serverName
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                }
                Text {
                    textFormat: Text.PlainText
                    text: page.consoleRoot.tabLabel
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
        }
    }
}
