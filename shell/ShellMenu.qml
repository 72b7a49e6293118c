import QtQuick
import QtQuick.Controls.Basic
import Pulseharbor.Shell

// The application menu inside the window: a small button in the top-right corner, F10 to open
// it, and each item's own shortcut. Texts and actions come from the AppMenu model.
Item {
    id: root

    required property AppMenu menu
    // In title-bar overlay mode the top 14 px are the console's drag strip: stay below it.
    property bool titleBarOverlay: false

    anchors.fill: parent
    z: 10000

    readonly property color panel: "#16161b"
    readonly property color line: "#2a2a31"
    readonly property color ink: "#e7e7ec"
    readonly property color muted: "#8d8d99"

    AbstractButton {
        id: opener
        objectName: "shellMenuButton"
        anchors.top: parent.top
        anchors.right: parent.right
        // Centred on the console's 44-pixel header panels, which sit 14 pixels from the top.
        anchors.topMargin: 25
        anchors.rightMargin: 8
        width: 26
        height: 22
        hoverEnabled: true
        Accessible.name: root.menu.title
        onClicked: popup.opened ? popup.close() : popup.open()

        background: Rectangle {
            radius: 6
            color: opener.hovered || popup.opened ? "#23232a" : "transparent"
        }
        contentItem: Item {
            Column {
                anchors.centerIn: parent
                spacing: 3
                Repeater {
                    model: 3
                    Rectangle { width: 12; height: 1.5; radius: 1; color: root.muted }
                }
            }
        }
    }

    Menu {
        id: popup
        objectName: "shellMenu"
        x: opener.x + opener.width - width
        y: opener.y + opener.height + 4
        width: 220
        padding: 4

        background: Rectangle {
            color: root.panel
            border.color: root.line
            radius: 8
        }

        Instantiator {
            model: root.menu
            delegate: MenuItem {
                id: entry
                required property string itemId
                required property string label
                required property bool available
                required property string shortcut
                text: label
                enabled: available
                height: 30
                onTriggered: root.menu.trigger(itemId)
                contentItem: Row {
                    spacing: 8
                    Text {
                        width: 150
                        height: 22
                        text: entry.text
                        color: entry.enabled ? root.ink : root.muted
                        font.pixelSize: 13
                        verticalAlignment: Text.AlignVCenter
                    }
                    Text {
                        height: 22
                        text: entry.shortcut
                        color: root.muted
                        font.pixelSize: 12
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                background: Rectangle {
                    radius: 5
                    color: entry.highlighted ? "#2b2b34" : "transparent"
                }
            }
            onObjectAdded: (index, object) => popup.insertItem(index, object)
            onObjectRemoved: (index, object) => popup.removeItem(object)
        }
    }

    Instantiator {
        model: root.menu
        delegate: Shortcut {
            required property string itemId
            required property string shortcut
            enabled: shortcut.length > 0
            sequence: shortcut
            context: Qt.ApplicationShortcut
            onActivated: root.menu.trigger(itemId)
        }
    }

    Shortcut {
        sequence: "F10"
        context: Qt.ApplicationShortcut
        onActivated: popup.opened ? popup.close() : popup.open()
    }

    Connections {
        target: root.menu
        function onAboutRequested() { about.open() }
    }

    Popup {
        id: about
        objectName: "shellAbout"
        anchors.centerIn: parent
        modal: true
        padding: 24
        background: Rectangle {
            color: root.panel
            border.color: root.line
            radius: 12
        }
        contentItem: Column {
            spacing: 6
            Text { text: root.menu.aboutTitle; color: root.ink; font.pixelSize: 18; font.weight: Font.DemiBold }
            Text { text: root.menu.aboutVersion; color: root.muted; font.pixelSize: 13 }
            Text { text: root.menu.aboutDescription; color: root.muted; font.pixelSize: 13 }
        }
    }
}
