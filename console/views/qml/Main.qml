import QtQuick
import QtQuick.Window
import Pulseharbor.Views

// The console's one window: the fleet view or a server, the open dialog above them, and the
// hero transition between the two views.
Window {
    id: window

    required property ConsoleRoot consoleRoot

    width: 1360
    height: 860
    minimumWidth: 720
    minimumHeight: 480
    color: Theme.background
    title: consoleRoot.fleet.texts.product
    visible: false

    Binding {
        target: Theme
        property: "reducedMotion"
        value: window.consoleRoot.reducedMotion
    }

    readonly property bool showingServer: consoleRoot.shownView === "server"

    Item {
        id: pages
        anchors.fill: parent

        FleetView {
            id: fleetView
            anchors.fill: parent
            visible: opacity > 0
            consoleRoot: window.consoleRoot
            onCardOpened: function(card, serverId) {
                hero.from = card.mapToItem(pages, 0, 0, card.width, card.height)
                window.consoleRoot.openServer(serverId, "", true)
            }
        }

        Loader {
            id: serverLoader
            anchors.fill: parent
            opacity: 0
            active: window.showingServer || opacity > 0
            sourceComponent: ServerView { consoleRoot: window.consoleRoot; model: window.consoleRoot.serverView }
        }

        states: State {
            name: "server"
            when: window.showingServer
            PropertyChanges { target: fleetView; opacity: 0; scale: 1.04 }
            PropertyChanges { target: serverLoader; opacity: 1 }
        }
        // Only the hero runs animated; any other change of view is immediate.
        transitions: [
            Transition {
                to: "server"
                enabled: window.consoleRoot.heroDirection === "in"
                ParallelAnimation {
                    NumberAnimation { target: fleetView; properties: "opacity,scale"; duration: Theme.heroFade; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
                    NumberAnimation { target: serverLoader; property: "opacity"; duration: Theme.heroFade; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
                    NumberAnimation { target: serverLoader; property: "scale"; from: 0.985; to: 1; duration: Theme.heroFade; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
                }
            },
            Transition {
                from: "server"
                enabled: window.consoleRoot.heroDirection === "out"
                SequentialAnimation {
                    ParallelAnimation {
                        NumberAnimation { target: fleetView; properties: "opacity,scale"; duration: Theme.heroFade; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
                        NumberAnimation { target: serverLoader; property: "opacity"; duration: Theme.heroFade; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
                        NumberAnimation { target: serverLoader; property: "scale"; from: 1; to: 0.985; duration: Theme.heroFade; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
                    }
                    PropertyAction { target: serverLoader; property: "scale"; value: 1 }
                }
            }
        ]
    }

    // The shared element of the hero transition: it moves from the card to the server header
    // (or back) in 480 ms while the pages cross-fade.
    HeroGhost {
        id: hero
        consoleRoot: window.consoleRoot
        fleetView: fleetView
        serverPage: serverLoader.item
        pages: pages
    }

    DialogHost {
        consoleRoot: window.consoleRoot
        backdropSource: pages
    }

    // With the title bar over the content, a strip along the top edge moves the window.
    WindowDragArea {
        visible: window.consoleRoot.titleBarOverlay
        consoleRoot: window.consoleRoot
        x: 0
        y: 0
        width: window.width
        height: 14
    }
}
