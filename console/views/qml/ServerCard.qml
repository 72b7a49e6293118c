import QtQuick
import Qt5Compat.GraphicalEffects
import Pulseharbor.Views

// One server on the stage, 232 × 200. Everything it shows comes from its model row; hover and
// the hover of other cards only change its lift and opacity.
FocusScope {
    id: card

    required property FleetViewModel fleet
    required property ConsoleRoot consoleRoot
    required property string serverId
    required property string name
    required property string accessibleName
    required property string platform
    required property string status
    required property bool online
    required property real posX
    required property real posY
    required property bool hasMetrics
    required property real cpu
    required property real mem
    required property real disk
    required property real cpuAlpha
    required property real memAlpha
    required property real diskAlpha
    required property string bigValue
    required property bool bigCritical
    required property string caption
    required property string cpuFigure
    required property string memFigure
    required property string diskFigure
    required property var sparkLines
    required property var sparkAreas
    required property color sparkColor
    required property string bottomText
    required property string bottomSeverity
    required property color bottomColor
    required property color glowColor
    required property real glowOpacity
    required property string tooltip
    required property bool hovered
    required property bool dimmed
    required property bool inView

    signal opened(Item card)

    x: posX
    y: posY
    width: Geometry.cardWidth
    height: Geometry.cardHeight
    visible: inView
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: card.opened(card)
    Keys.onReturnPressed: card.opened(card)
    Keys.onEnterPressed: card.opened(card)

    // The card's drawing is made the first time the card comes near the screen and kept from
    // then on: a thousand cards cost a thousand light delegates until someone looks at them,
    // and panning back never rebuilds anything. What only the drawing reads is the drawing's
    // own, so a light delegate carries as few bindings as it can (and a zoom step, which moves
    // the small-print limits, re-evaluates nothing in cards never drawn).
    property bool drawn: false
    // The drawing is there (tests and screenshots wait for it).
    readonly property bool ready: bodyLoader.status === Loader.Ready
    onInViewChanged: if (inView) drawn = true
    Component.onCompleted: if (inView) drawn = true

    Loader {
        id: bodyLoader
        width: parent.width
        height: parent.height
        active: card.drawn
        // Made at once: asynchronous making shares the frame's spare time, which a busy fleet
        // leaves too little of, and cards would stay blank for seconds. Only cards coming into
        // view are made, a handful per frame while panning.
        sourceComponent: body
    }

    // With the drawing come the pointer area and the tooltip: a card that was never drawn was
    // never on screen, so there was nothing to point at.
    Component {
        id: body
        Item {
            id: drawing
            width: Geometry.cardWidth
            height: Geometry.cardHeight
            opacity: card.dimmed ? 0.35 : 1
            Behavior on opacity { NumberAnimation { duration: Theme.base } }
            Component.onCompleted: Geometry.stopWatchingViewport(drawing)

            // Hidden while it takes part in the hero transition: the moving copy stands in for it.
            readonly property bool heroHidden: card.consoleRoot.heroServerId === card.serverId
                                               && card.consoleRoot.heroDirection !== ""
            // Far out, small print that would be drawn under about 6 screen pixels is left out,
            // each piece by its own size (platform, caption, figures at 11 px, bottom line at 12,
            // sparkline 28).
            readonly property bool detailed: card.fleet.smallestPrint <= 11
            readonly property bool bottomShown: card.fleet.smallestPrint <= 12
            readonly property bool sparkShown: card.fleet.smallestPrint <= Geometry.sparkHeight
            // The tooltip is made while it is wanted and until it has faded out.
            readonly property bool tipWanted: card.hovered && card.tooltip !== ""
            property bool tipOnScreen: false
            // The stage's zoom, for drawing the frame to screen pixels, and the outline's width
            // (as the fleet view's group frames have it). Read from the stage's one transformed
            // item, the card's parent, whose scale changes only on a zoom (the stage controller's
            // changes with every pan step).
            readonly property real stageScale: card.parent ? card.parent.scale : 1
            readonly property real hairline: Theme.shaders ? 1 : Math.max(1, 1 / stageScale)

            Item {
                width: Geometry.cardWidth
                height: Geometry.cardHeight
                opacity: drawing.heroHidden ? 0 : 1
                transform: Translate {
                    y: card.hovered ? -2 : 0
                    Behavior on y { NumberAnimation { duration: Theme.fast; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
                }

                // Outline glow: a 1-pixel ring and a soft glow, fading over 420 ms.
                Loader {
                    anchors.fill: parent
                    active: Theme.effects && card.glowOpacity > 0
                    sourceComponent: RectangularGlow {
                        glowRadius: 23
                        spread: 0.05
                        cornerRadius: Theme.cardRadius + glowRadius
                        color: card.glowColor
                        opacity: card.glowOpacity * 0.55
                        Behavior on opacity { NumberAnimation { duration: Theme.slow } }
                        Behavior on color { ColorAnimation { duration: Theme.slow } }
                    }
                }

                // The frame: fill, border, the lens glow's outline (faded through its colour's
                // alpha, so that it stays in one draw call with the rest) and the status dot.
                Item {
                    id: frame
                    property color fill: card.online ? Theme.panel : Theme.panelOffline
                    property color line: card.activeFocus ? Theme.selection : card.hovered ? Theme.line2 : Theme.line
                    Behavior on line { ColorAnimation { duration: Theme.fast } }
                    property real glowShown: card.glowOpacity
                    property color glowTone: card.glowColor
                    Behavior on glowShown { NumberAnimation { duration: Theme.slow } }
                    Behavior on glowTone { ColorAnimation { duration: Theme.slow } }
                    readonly property color outline: Theme.alpha(glowTone, glowShown)
                }
                CardFrameItem {
                    visible: Theme.shaders
                    anchors.fill: parent
                    radius: Theme.cardRadius
                    color: frame.fill
                    borderColor: frame.line
                    borderWidth: drawing.hairline
                    outlineColor: frame.outline
                    dotColor: Theme.severity(card.status)
                    dotPosition: Qt.point(16, 21)
                    dotSize: 8
                    pixelScale: drawing.stageScale
                }
                // The software renderer draws no geometry: the same frame from rectangles.
                Rectangle {
                    visible: !Theme.shaders
                    anchors.fill: parent
                    radius: Theme.cardRadius
                    color: frame.fill
                    border.width: drawing.hairline
                    border.color: frame.line
                }
                Rectangle {
                    visible: !Theme.shaders && frame.glowShown > 0
                    anchors.fill: parent
                    radius: Theme.cardRadius
                    color: "transparent"
                    border.width: drawing.hairline
                    border.color: frame.outline
                }
                StatusDot {
                    visible: !Theme.shaders
                    x: 16
                    y: 21
                    status: card.status
                }

                // Top row: name and platform.
                Text {
                    textFormat: Text.PlainText
                    renderType: Text.QtRendering
                    x: 32
                    y: 14
                    width: platformText.visible ? Geometry.cardWidth - 32 - 16 - platformText.width - 8
                                                : Geometry.cardWidth - 32 - 16
                    text: card.name
                    elide: Text.ElideRight
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadSize
                    font.weight: Font.Bold
                }
                Text {
                    id: platformText
                    textFormat: Text.PlainText
                    renderType: Text.QtRendering
                    visible: drawing.detailed && text !== ""
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    y: 17
                    width: Math.min(implicitWidth, 80)
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                    text: card.platform
                    color: Theme.faint
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.smallSize
                }

                // Middle: rings, big value, caption and the three figures.
                RingChart {
                    x: 16
                    y: 46
                    size: 72
                    hasValues: card.hasMetrics
                    cpu: card.cpu
                    mem: card.mem
                    disk: card.disk
                    cpuAlpha: card.cpuAlpha
                    memAlpha: card.memAlpha
                    diskAlpha: card.diskAlpha
                    opacity: card.online ? 1 : 0.35
                }
                Column {
                    x: 102
                    y: 48
                    width: Geometry.cardWidth - 102 - 16
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        renderType: Text.QtRendering
                        width: parent.width
                        text: card.bigValue
                        elide: Text.ElideRight
                        color: card.bigCritical ? Theme.critical : Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.figureSize
                        font.weight: Font.DemiBold
                        font.letterSpacing: -0.5
                    }
                    Text {
                        textFormat: Text.PlainText
                        renderType: Text.QtRendering
                        visible: drawing.detailed
                        width: parent.width
                        text: card.caption
                        elide: Text.ElideRight
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.smallSize
                    }
                    Row {
                        visible: drawing.detailed && card.cpuFigure !== ""
                        spacing: 8
                        topPadding: 3
                        Figure { value: card.cpuFigure; tint: Theme.cpu }
                        Figure { value: card.memFigure; tint: Theme.mem }
                        Figure { value: card.diskFigure; tint: Theme.disk2 }
                    }
                }

                // The sparkline across the card.
                SparkPaths {
                    x: 16
                    y: 128
                    width: Geometry.sparkWidth
                    height: Geometry.sparkHeight
                    visible: drawing.sparkShown
                    lines: card.inView && drawing.sparkShown ? card.sparkLines : []
                    areas: card.inView && drawing.sparkShown ? card.sparkAreas : []
                    color: card.sparkColor
                }

                // Bottom line.
                Row {
                    visible: drawing.bottomShown
                    x: 16
                    y: 168
                    width: Geometry.sparkWidth
                    spacing: 6
                    Glyph {
                        visible: card.bottomSeverity !== ""
                        name: Glyphs.severityGlyph(card.bottomSeverity)
                        color: card.bottomColor
                        size: 14
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        textFormat: Text.PlainText
                        renderType: Text.QtRendering
                        width: parent.width - (card.bottomSeverity !== "" ? 20 : 0)
                        text: card.bottomText
                        elide: Text.ElideRight
                        color: card.bottomColor
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.textSize
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onEntered: card.fleet.setHovered(card.serverId)
                onExited: card.fleet.clearHovered(card.serverId)
                onClicked: card.opened(card)
                onDoubleClicked: {}
            }

            Loader {
                anchors.fill: parent
                active: drawing.tipWanted || drawing.tipOnScreen
                sourceComponent: Item {
                    ToolTipLite {
                        shown: drawing.tipWanted
                        renderType: Text.QtRendering
                        text: card.tooltip
                        onVisibleChanged: drawing.tipOnScreen = visible
                    }
                }
            }
        }
    }
}
