import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The fleet: every server as a card on a pannable, zoomable stage, with the header, lens switch,
// zoom tools and hint floating above it, or the first-server invitation for an empty fleet.
Item {
    id: view

    required property ConsoleRoot consoleRoot
    readonly property FleetViewModel fleet: consoleRoot.fleet
    readonly property StageController stage: fleet.stage
    readonly property var texts: fleet.texts

    signal cardOpened(Item card, string serverId)

    onWidthChanged: { stage.setViewport(width, height); consoleRoot.panels.windowWidth = width }
    onHeightChanged: stage.setViewport(width, height)
    Component.onCompleted: {
        stage.setTopInset(chrome.stageTop)
        stage.setViewport(width, height)
        consoleRoot.panels.windowWidth = width
    }

    // The cards out of view are made once the window has drawn its first frame.
    Binding {
        target: view.fleet.madeCards
        property: "window"
        value: view.Window.window
    }

    // The side panels start 72 px from the top, or under the lens switch when it has its own row.
    readonly property real panelTop: chrome.lensOwnRow ? chrome.lensY + 44 + 8 : 72
    readonly property real freeLeft: consoleRoot.panels.showList ? 14 + 248 : 0
    readonly property real freeRight: width - (consoleRoot.panels.showSummary ? 14 + 344 : 0)

    // Where the three top panels go at this width; the stage keeps their rows clear.
    HeaderLayout {
        id: chrome
        windowWidth: view.width
        leftIndent: view.consoleRoot.headerIndent
        rightIndent: view.consoleRoot.headerEndIndent
        headerWidth: header.width
        lensWidth: view.fleet.empty ? 0 : lensPanel.width
        toolsWidth: toolRow.fullWidth + 12
        compactToolsWidth: toolRow.compactWidth + 12
        onStageTopChanged: view.stage.setTopInset(stageTop)
    }

    // Everything the glass panels blur.
    Item {
        id: stageLayer
        anchors.fill: parent

        DotGrid { anchors.fill: parent }

        MouseArea {
            id: stageInput
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            hoverEnabled: false
            cursorShape: view.stage.panning ? Qt.ClosedHandCursor : Qt.ArrowCursor
            onPressed: function(mouse) { view.stage.press(Qt.point(mouse.x, mouse.y)) }
            onPositionChanged: function(mouse) { view.stage.move(Qt.point(mouse.x, mouse.y)) }
            onReleased: view.stage.release()
            onCanceled: view.stage.release()
            onDoubleClicked: view.stage.doubleClick()
            onWheel: function(wheel) {
                view.stage.wheel(wheel.angleDelta, wheel.pixelDelta, Qt.point(wheel.x, wheel.y),
                                 (wheel.modifiers & (Qt.ControlModifier | Qt.MetaModifier)) !== 0)
            }

            // The one transformed item: cards never move on their own when the stage does.
            Item {
                id: content
                x: view.stage.x
                y: view.stage.y
                scale: view.stage.scale
                transformOrigin: Item.TopLeft
                width: view.fleet.contentWidth
                height: view.fleet.contentHeight
                // Width of the cards' and frames' outlines. The software renderer drops parts of a
                // rounded border thinner than a device pixel (zoomed out, it drew dashes), so there
                // it stays one device pixel wide; the GPU renderer's 1 unit is antialiased whole.
                readonly property real hairline: Theme.shaders ? 1 : Math.max(1, 1 / scale)

                Repeater {
                    model: view.fleet.frames
                    delegate: GroupFrameItem {
                        hairline: content.hairline
                    }
                }
                Repeater {
                    model: view.fleet.edges
                    delegate: TrafficEdgeItem {}
                }
                Repeater {
                    model: view.fleet.markers
                    delegate: AttackMarker {}
                }
                Repeater {
                    id: cards
                    model: view.fleet.madeCards
                    delegate: ServerCard {
                        fleet: view.fleet
                        consoleRoot: view.consoleRoot
                        onOpened: function(card) { view.cardOpened(card, card.serverId) }
                    }
                }
                Repeater {
                    model: view.fleet.edges
                    delegate: EdgeLabel {}
                }
            }
        }
    }

    StageBlur {
        id: stageBlur
        anchors.fill: parent
        source: stageLayer
    }

    // Header: the product mark, and the fleet's state when it has servers.
    GlassPanel {
        id: header
        blurTexture: stageBlur.texture
        blurArea: stageBlur
        x: 14 + view.consoleRoot.headerIndent
        y: 14
        height: 44
        width: headerRow.implicitWidth + 24

        WindowDragArea { anchors.fill: parent; consoleRoot: view.consoleRoot }

        RowLayout {
            id: headerRow
            anchors.verticalCenter: parent.verticalCenter
            x: 10
            spacing: 10

            ProductMark {}
            Text {
                textFormat: Text.PlainText
                text: view.texts.product
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadSize
                font.weight: Font.DemiBold
            }
            Rectangle {
                visible: !view.fleet.empty
                width: 1
                height: 18
                color: Theme.line2
            }
            Rectangle {
                visible: !view.fleet.empty
                width: 7
                height: 7
                radius: 3.5
                color: view.fleet.allOnline ? Theme.good : Theme.warning
            }
            Text {
                textFormat: Text.PlainText
                visible: !view.fleet.empty
                text: view.fleet.onlineText
                color: Theme.text2
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
            }
            Badge {
                visible: view.fleet.needYouText !== ""
                text: view.fleet.needYouText
                tone: "warning"
            }
        }
    }

    // Top centre: the lens switch.
    GlassPanel {
        id: lensPanel
        visible: !view.fleet.empty
        blurTexture: stageBlur.texture
        blurArea: stageBlur
        x: chrome.lensX
        y: chrome.lensY
        height: 44
        width: lensSwitch.implicitWidth + 12

        WindowDragArea { anchors.fill: parent; consoleRoot: view.consoleRoot }

        SegmentedControl {
            id: lensSwitch
            anchors.centerIn: parent
            label: view.texts.lens
            options: view.fleet.lensLabels
            currentIndex: view.consoleRoot.lens
            onActivated: function(index) { view.consoleRoot.lens = index }
        }
    }

    // Top right: search, zoom tools and "Add server".
    GlassPanel {
        id: tools
        blurTexture: stageBlur.texture
        blurArea: stageBlur
        x: view.width - width - 14 - view.consoleRoot.headerEndIndent
        y: 14
        height: 44
        width: (toolRow.compact ? toolRow.compactWidth : toolRow.fullWidth) + 12

        WindowDragArea { anchors.fill: parent; consoleRoot: view.consoleRoot }

        Row {
            id: toolRow
            anchors.centerIn: parent
            spacing: 2
            // Narrow windows drop the zoom buttons (the wheel still zooms) and the button's word.
            readonly property bool compact: chrome.compactTools
            readonly property real compactWidth: searchButton.implicitWidth + 2 + 6 + 2 + addCompact.implicitWidth
            readonly property real fullWidth: searchButton.implicitWidth + zoomOut.implicitWidth
                                              + zoomFit.implicitWidth + zoomIn.implicitWidth
                                              + addFull.implicitWidth + 6 + 5 * 2
            PanelButton {
                id: searchButton
                glyph: "search"
                text: view.texts.searchKey
                hint: view.texts.search
                onClicked: view.consoleRoot.openDialog("search")
            }
            PanelButton {
                id: zoomOut
                visible: !toolRow.compact
                glyph: "minus"
                hint: view.texts.zoomOut
                onClicked: view.stage.zoom(Geometry.zoomOutStep)
            }
            PanelButton {
                id: zoomFit
                visible: !toolRow.compact
                text: view.stage.zoomText
                hint: view.texts.fit
                implicitWidth: 56
                onClicked: view.stage.fit()
            }
            PanelButton {
                id: zoomIn
                visible: !toolRow.compact
                glyph: "plus"
                hint: view.texts.zoomIn
                onClicked: view.stage.zoom(Geometry.zoomInStep)
            }
            Item { width: 6; height: 1 }
            PanelButton {
                id: addFull
                visible: !toolRow.compact
                primary: true
                glyph: "plus"
                text: view.texts.addServer
                onClicked: view.consoleRoot.openDialog("add")
            }
            PanelButton {
                id: addCompact
                visible: toolRow.compact
                primary: true
                glyph: "plus"
                hint: view.texts.addServer
                onClicked: view.consoleRoot.openDialog("add")
            }
        }
    }

    // The side panels: the server list from 1240 px, the fleet summary from 900 px.
    ServerListPanel {
        visible: view.consoleRoot.panels.showList
        consoleRoot: view.consoleRoot
        blurTexture: stageBlur.texture
        blurArea: stageBlur
        x: 14
        y: view.panelTop
        width: 248
        height: view.height - y - 14
        onRowOpened: function(row, serverId) { view.cardOpened(view.cardItem(serverId) || row, serverId) }
    }
    FleetSummaryPanel {
        visible: view.consoleRoot.panels.showSummary
        consoleRoot: view.consoleRoot
        blurTexture: stageBlur.texture
        blurArea: stageBlur
        x: view.width - width - 14
        y: view.panelTop
        width: 344
        height: view.height - y - 14
    }

    // Bottom centre: why no server connects when this device's identity is missing, and the
    // user's choice to make a new one; otherwise how to use the stage.
    GlassPanel {
        id: identityNotice
        visible: view.consoleRoot.identityProblem !== ""
        blurTexture: stageBlur.texture
        blurArea: stageBlur
        width: Math.min(identityRow.implicitWidth + 24, view.freeRight - view.freeLeft - 24)
        height: Math.max(44, identityRow.implicitHeight + 16)
        x: Math.round(view.freeLeft + (view.freeRight - view.freeLeft - width) / 2)
        y: view.height - height - 14
        RowLayout {
            id: identityRow
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 8
            spacing: 12
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                Layout.maximumWidth: 560
                text: view.consoleRoot.identityProblem
                wrapMode: Text.Wrap
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.textSize
            }
            PanelButton {
                primary: true
                text: view.consoleRoot.newIdentityText
                onClicked: view.consoleRoot.makeNewIdentity()
            }
        }
    }

    GlassPanel {
        visible: view.fleet.showHint && !identityNotice.visible && width + 24 <= view.freeRight - view.freeLeft
        blurTexture: stageBlur.texture
        blurArea: stageBlur
        x: Math.round(view.freeLeft + (view.freeRight - view.freeLeft - width) / 2)
        y: view.height - height - 14
        height: 32
        width: hintText.implicitWidth + 28
        Text {
            id: hintText
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: view.texts.hint
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize
        }
    }

    // An empty fleet: the invitation to add the first server.
    EmptyFleet {
        visible: view.fleet.empty
        anchors.centerIn: parent
        texts: view.texts
        onAddRequested: view.consoleRoot.openDialog("add")
    }

    // The card's place on screen, for the hero transition.
    function cardItem(serverId) {
        for (let i = 0; i < cards.count; ++i) {
            const c = cards.itemAt(i)
            if (c && c.serverId === serverId)
                return c
        }
        return null
    }
}
