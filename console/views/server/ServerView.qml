import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The server view's frame: header, section list (a bottom bar on narrow windows), the silent
// server's banner and the pane that holds the chosen tab. Everything it shows comes from the
// ServerViewModel; the tab's own file is loaded from the model's tab table.
Item {
    id: view

    required property ConsoleRoot consoleRoot
    required property ServerViewModel model
    // The hero transition lands on the identity block.
    readonly property Item heroTarget: identity
    readonly property bool narrow: model.narrow
    readonly property var texts: model.texts

    Binding { target: view.model; property: "width"; value: view.width }

    // ---- header -----------------------------------------------------------------------------
    GlassPanel {
        id: header
        x: 14
        y: 14
        width: view.width - 28
        height: 62

        WindowDragArea { anchors.fill: parent; consoleRoot: view.consoleRoot }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: view.consoleRoot.titleBarOverlay ? 82 : 10
            anchors.rightMargin: 10 + view.consoleRoot.headerEndIndent
            spacing: 10

            PanelButton {
                glyph: "back"
                hint: view.texts.back
                onClicked: view.model.back()
            }

            RowLayout {
                id: identity
                spacing: 10
                Layout.fillWidth: true
                Layout.minimumWidth: 120
                RingChart {
                    size: 42
                    hasValues: view.model.hasRings
                    cpu: view.model.cpu
                    mem: view.model.mem
                    disk: view.model.disk
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        Text {
                            text: view.model.name
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.headingSize
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                            Layout.maximumWidth: implicitWidth
                            // The long identity line below would otherwise win the squeeze
                            // and cut a short name such as "cache-01" down to "cache-…".
                            Layout.minimumWidth: Math.min(implicitWidth, 180)
                            Accessible.role: Accessible.Heading
                        }
                        Badge { text: view.model.stateText; tone: view.model.stateTone }
                        Badge {
                            visible: view.model.pausedText !== ""
                            text: view.model.pausedText
                            tone: "warning"
                        }
                        Item { Layout.fillWidth: true }
                    }
                    Text {
                        visible: !view.narrow && text !== ""
                        text: view.model.identityLine
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.textSize
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
            }

            SegmentedControl {
                visible: !view.narrow
                label: view.texts.timeRange
                options: view.model.ranges
                currentIndex: view.model.rangeIndex
                onActivated: function(index) { view.model.rangeIndex = index }
            }

            Row {
                visible: !view.narrow
                spacing: 6
                Rectangle {
                    width: 8; height: 8; radius: 4
                    anchors.verticalCenter: parent.verticalCenter
                    color: view.model.live ? Theme.good : Theme.critical
                }
                Text {
                    text: view.model.liveText
                    color: view.model.live ? Theme.good : Theme.critical
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.textSize
                    font.weight: Font.Medium
                }
            }
            Rectangle {
                visible: !view.narrow
                width: 1
                Layout.preferredHeight: 24
                color: Theme.line2
            }
            PanelButton { glyph: "up"; hint: view.texts.previous; onClicked: view.model.step(-1) }
            PanelButton { glyph: "down"; hint: view.texts.next; onClicked: view.model.step(1) }
            PanelButton { glyph: "search"; hint: view.texts.search; onClicked: view.model.openSearch() }
        }
    }

    // ---- section list (wide) -----------------------------------------------------------------
    Rectangle {
        id: sections
        visible: !view.narrow
        x: 14
        y: header.y + header.height + 12
        width: 208
        height: view.height - y - 14
        radius: Theme.panelRadius
        color: Theme.panel
        border.width: 1
        border.color: Theme.line
        Accessible.role: Accessible.List
        Accessible.name: view.texts.sections

        ListView {
            id: sectionList
            anchors.fill: parent
            anchors.margins: 8
            anchors.bottomMargin: foot.height + 12
            clip: true
            interactive: contentHeight > height
            model: view.model.sections
            currentIndex: view.model.currentSection
            highlightFollowsCurrentItem: true
            highlightMoveDuration: Theme.base
            highlightMoveVelocity: -1
            highlightResizeDuration: 0
            highlight: Rectangle { radius: Theme.buttonRadius; color: Theme.highlight }
            delegate: SectionEntry {
                width: sectionList.width
                current: ListView.isCurrentItem
                onClicked: view.model.changeTab(tabKey)
            }
        }

        Column {
            id: foot
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            spacing: 2
            Text {
                width: parent.width
                text: view.model.footAgent
                textFormat: Text.PlainText
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.smallSize
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: view.model.footHistory
                color: Theme.faint
                font.family: Theme.fontFamily
                font.pixelSize: Theme.smallSize
                elide: Text.ElideRight
            }
        }
    }

    // ---- section bar (narrow) ----------------------------------------------------------------
    Rectangle {
        id: bar
        visible: view.narrow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 54
        color: Theme.panel
        Rectangle { width: parent.width; height: 1; color: Theme.line }
        ListView {
            id: barList
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            orientation: ListView.Horizontal
            clip: true
            model: view.model.sections
            currentIndex: view.model.currentSection
            delegate: SectionEntry {
                compact: true
                height: barList.height
                current: ListView.isCurrentItem
                onClicked: view.model.changeTab(tabKey)
            }
        }
    }

    // ---- pane --------------------------------------------------------------------------------
    Flickable {
        id: pane
        x: view.narrow ? 14 : sections.x + sections.width + 14
        y: header.y + header.height + 12
        width: view.width - x - 14
        height: (view.narrow ? bar.y - 8 : view.height - 14) - y
        clip: true
        readonly property bool tabFills: tabLoader.item !== null && tabLoader.item.fillsPane === true
        contentWidth: width
        contentHeight: tabFills ? height : paneColumn.height
        interactive: !tabFills
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: paneColumn
            width: Math.min(pane.width, 1480)
            spacing: 12

            Rectangle {
                id: banner
                visible: view.model.bannerShown
                width: parent.width
                height: visible ? bannerColumn.implicitHeight + 24 : 0
                radius: Theme.panelRadius
                color: Theme.alpha(Theme.critical, 0.1)
                border.width: 1
                border.color: Theme.alpha(Theme.critical, 0.35)
                Column {
                    id: bannerColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.margins: 16
                    spacing: 2
                    Text {
                        width: parent.width
                        text: view.model.bannerTitle
                        color: Theme.critical
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.Bold
                        wrapMode: Text.Wrap
                    }
                    Text {
                        width: parent.width
                        text: view.model.bannerText
                        textFormat: Text.PlainText
                        color: Theme.text2
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        wrapMode: Text.Wrap
                    }
                }
            }

            Loader {
                id: tabLoader
                width: parent.width
                height: pane.tabFills ? pane.height - (banner.visible ? banner.height + paneColumn.spacing : 0)
                                      : (item ? item.implicitHeight : 0)
                opacity: 1
                NumberAnimation on opacity { id: fadeIn; running: false; from: 0; to: 1; duration: Theme.reducedMotion ? 1 : 260 }
            }
        }
    }

    function loadTab() {
        if (!view.model.tab) {
            tabLoader.source = ""
            return
        }
        tabLoader.setSource(view.model.tabSource, { "model": view.model.tab, "frame": view.model })
        pane.contentY = 0
        fadeIn.restart()
    }
    Connections {
        target: view.model
        function onTabChanged() { view.loadTab() }
    }
    Component.onCompleted: loadTab()
}
