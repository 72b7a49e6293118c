import QtQuick
import Pulseharbor.Views

// Lets the shell move the window by its top bars; a double-click maximises.
MouseArea {
    required property ConsoleRoot consoleRoot
    acceptedButtons: Qt.LeftButton
    onPressed: consoleRoot.dragWindow()
    onDoubleClicked: consoleRoot.toggleMaximise()
}
