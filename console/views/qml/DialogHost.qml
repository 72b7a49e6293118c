import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The one open dialog of the console. Each dialog gets its sheet; dialogs whose content is not
// built yet show their heading only.
Item {
    id: host

    required property ConsoleRoot consoleRoot
    property Item backdropSource: null

    anchors.fill: parent
    visible: consoleRoot.dialog !== ""

    // Keyed by the dialog's serial: a fresh dialog (a new pairing link or invite) is built anew.
    Repeater {
        model: host.consoleRoot.dialog !== "" ? [host.consoleRoot.dialogSerial] : []
        delegate: DialogSheet {
            label: host.consoleRoot.dialogTitle
            backdropSource: host.backdropSource
            onCloseRequested: host.consoleRoot.closeDialog()

            RowLayout {
                width: parent.width
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: host.consoleRoot.dialogTitle
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                }
                PanelButton {
                    glyph: "close"
                    hint: host.consoleRoot.closeText
                    onClicked: host.consoleRoot.closeDialog()
                }
            }
        }
    }
}
