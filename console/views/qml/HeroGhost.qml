import QtQuick
import Pulseharbor.Views

// The element shared by the card and the server header during the hero transition: a card-like
// panel that moves and resizes from one to the other in 480 ms.
Rectangle {
    id: ghost

    required property ConsoleRoot consoleRoot
    required property Item fleetView
    required property Item pages
    property Item serverPage: null
    // Where the moving panel starts, set by whoever starts the transition (a card's rectangle).
    property rect from: Qt.rect(0, 0, 0, 0)

    readonly property bool running: consoleRoot.heroDirection !== "" && consoleRoot.heroServerId !== ""

    visible: running && width > 0
    color: Theme.panel
    border.width: 1
    border.color: Theme.line2
    radius: Theme.cardRadius

    Text {
        textFormat: Text.PlainText
        renderType: Text.QtRendering
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 32
        elide: Text.ElideRight
        text: ghost.consoleRoot.serverName
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.leadSize
        font.weight: Font.DemiBold
    }

    function rectOf(item) {
        return item ? item.mapToItem(pages, 0, 0, item.width, item.height) : Qt.rect(0, 0, 0, 0)
    }

    Connections {
        target: ghost.consoleRoot
        function onHeroChanged() {
            if (!ghost.running) {
                move.stop()
                return
            }
            let start = ghost.from
            let end = Geometry.heroLanding(ghost.pages.width, ghost.consoleRoot.headerIndent)
            if (ghost.consoleRoot.heroDirection === "out") {
                start = end
                end = ghost.rectOf(ghost.fleetView.cardItem(ghost.consoleRoot.heroServerId))
            }
            ghost.x = start.x; ghost.y = start.y; ghost.width = start.width; ghost.height = start.height
            toX.to = end.x; toY.to = end.y; toW.to = end.width; toH.to = end.height
            move.restart()
        }
    }

    ParallelAnimation {
        id: move
        NumberAnimation { id: toX; target: ghost; property: "x"; duration: Theme.heroShared; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
        NumberAnimation { id: toY; target: ghost; property: "y"; duration: Theme.heroShared; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
        NumberAnimation { id: toW; target: ghost; property: "width"; duration: Theme.heroShared; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
        NumberAnimation { id: toH; target: ghost; property: "height"; duration: Theme.heroShared; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
    }
}
