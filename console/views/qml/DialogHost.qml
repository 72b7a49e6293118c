import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The one open dialog of the console, on its sheet. A fresh dialog (a new pairing link or invite)
// is built anew, keyed by the dialog's serial. Content taller than the sheet scrolls.
Item {
    id: host

    required property ConsoleRoot consoleRoot
    property Item backdropSource: null

    anchors.fill: parent
    visible: consoleRoot.dialog !== ""

    Repeater {
        // Each sheet keeps the dialog and model it was made for, so nothing in it follows the
        // root to the next dialog while it is being taken down.
        model: host.consoleRoot.dialog !== ""
               ? [{ serial: host.consoleRoot.dialogSerial, name: host.consoleRoot.dialog,
                    model: host.consoleRoot.dialogModel }]
               : []
        delegate: DialogSheet {
            id: sheet
            required property var modelData
            readonly property QtObject dialogModel: modelData.model

            label: host.consoleRoot.dialogTitle
            backdropSource: host.backdropSource
            onCloseRequested: host.consoleRoot.closeDialog()

            Flickable {
                id: scroller
                width: parent.width
                height: Math.min(contentHeight, host.height * 0.8 - 40)
                contentWidth: width
                contentHeight: body.item ? body.item.implicitHeight : 0
                clip: contentHeight > height
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                Loader {
                    id: body
                    width: scroller.width
                    focus: true
                    sourceComponent: {
                        switch (sheet.modelData.name) {
                        case "add": return addDialog
                        case "invite": return inviteDialog
                        case "join": return joinDialog
                        case "search": return searchDialog
                        case "updates": return updatesDialog
                        default: return plainDialog
                        }
                    }
                }
            }

            Component {
                id: addDialog
                AddServerDialog {
                    model: sheet.dialogModel
                    windowWidth: host.width
                    onCloseRequested: host.consoleRoot.closeDialog()
                }
            }
            Component {
                id: inviteDialog
                InviteDialog {
                    model: sheet.dialogModel
                    onCloseRequested: host.consoleRoot.closeDialog()
                }
            }
            Component {
                id: joinDialog
                JoinDialog {
                    model: sheet.dialogModel
                    onCloseRequested: host.consoleRoot.closeDialog()
                }
            }
            Component {
                id: updatesDialog
                UpdatesDialog {
                    model: sheet.dialogModel
                    windowHeight: host.height
                    onCloseRequested: host.consoleRoot.closeDialog()
                }
            }
            Component {
                id: searchDialog
                SearchPalette { model: sheet.dialogModel }
            }
            Component {
                id: plainDialog
                ColumnLayout {
                    DialogHeading {
                        text: host.consoleRoot.dialogTitle
                        closeText: host.consoleRoot.closeText
                        onCloseClicked: host.consoleRoot.closeDialog()
                    }
                }
            }
        }
    }
}
