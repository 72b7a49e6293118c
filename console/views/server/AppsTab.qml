import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The applications tab: site cards, the backups card and one table per group. Every text comes
// from the view model; names, paths, notes and errors are agent text, shown as plain text.
Item {
    id: tab
    required property AppsViewModel model
    required property ServerViewModel frame
    readonly property var texts: model.texts

    implicitHeight: column.implicitHeight + 16

    component Muted: Text {
        textFormat: Text.PlainText
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.textSize
        wrapMode: Text.Wrap
    }
    component Mono: Text {
        textFormat: Text.PlainText
        color: Theme.text
        font.family: Theme.monoFamily
        font.pixelSize: Theme.codeSize
        elide: Text.ElideRight
    }
    component Link: Text {
        signal clicked()
        textFormat: Text.PlainText
        color: Theme.selection
        font.family: Theme.fontFamily
        font.pixelSize: Theme.textSize
        font.weight: Font.Medium
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: parent.clicked() }
    }
    component Dot: Rectangle {
        property string tone: "muted"
        width: 8; height: 8; radius: 4
        color: tone === "muted" ? Theme.faint : Theme.tone(tone)
    }

    // Notes, log files, journal and container of one application. Positioners, not layouts: an
    // inline viewer grows when its lines arrive, and nested layouts missed that and drew the
    // lines over the rows below.
    component Blocks: Column {
        id: blocks
        property var app: ({})
        spacing: 6

        Repeater {
            model: blocks.app.notes || []
            delegate: RowLayout {
                required property var modelData
                width: blocks.width
                spacing: 6
                Glyph {
                    Layout.alignment: Qt.AlignTop
                    name: modelData.tone === "muted" ? "info" : "warn"
                    size: 13
                    color: Theme.tone(modelData.tone)
                }
                Text {
                    Layout.fillWidth: true
                    text: modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: modelData.secondary ? Theme.text2 : Theme.text
                    font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                }
            }
        }
        Repeater {
            model: blocks.app.logs || []
            delegate: Column {
                id: logBlock
                required property var modelData
                width: blocks.width
                spacing: 3
                RowLayout {
                    id: logRow
                    width: parent.width
                    spacing: 8
                    // Its natural width up to what the links beside it leave; a filling path
                    // would share the row's spare width with the spacer and elide early.
                    Mono { Layout.maximumWidth: Math.max(120, logRow.width - 380); text: logBlock.modelData.path }
                    Badge { visible: logBlock.modelData.errorsBadge !== ""; text: logBlock.modelData.errorsBadge; tone: "warning" }
                    Muted { text: logBlock.modelData.sizeLine; wrapMode: Text.NoWrap }
                    Link {
                        visible: logBlock.modelData.logsSource !== ""
                        text: tab.texts.openInLogs
                        onClicked: tab.model.openInLogs(logBlock.modelData.logsSource)
                    }
                    Link {
                        visible: logBlock.modelData.viewKey !== ""
                        text: logBlock.modelData.viewText
                        onClicked: tab.model.toggleViewer(logBlock.modelData.viewKey)
                    }
                    Item { Layout.fillWidth: true }
                }
                Muted { visible: logBlock.modelData.requests !== ""; width: parent.width; text: logBlock.modelData.requests }
                Muted { visible: logBlock.modelData.unreadable !== ""; width: parent.width; text: logBlock.modelData.unreadable; color: Theme.warning }
                Text {
                    id: lastError
                    visible: logBlock.modelData.lastError !== ""
                    width: parent.width
                    text: logBlock.modelData.lastError
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: Theme.text2
                    font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize
                    MouseArea { id: errorHover; anchors.fill: parent; hoverEnabled: true }
                    ToolTipLite { shown: errorHover.containsMouse && lastError.truncated; text: logBlock.modelData.lastError.substring(0, 200) }
                }
                Loader {
                    width: parent.width
                    active: logBlock.modelData.viewKey !== "" && tab.model.openViewers.indexOf(logBlock.modelData.viewKey) >= 0
                    visible: active
                    sourceComponent: LogViewer { viewer: tab.model.viewer(logBlock.modelData.viewKey) }
                }
            }
        }
        Column {
            id: journalBox
            readonly property var journal: blocks.app.journal || ({})
            readonly property string key: journal.viewKey || ""
            visible: journal.text !== undefined
            width: blocks.width
            spacing: 3
            Row {
                spacing: 8
                Muted { text: journalBox.journal.text || ""; wrapMode: Text.NoWrap }
                Link {
                    visible: (journalBox.journal.logsSource || "") !== ""
                    text: tab.texts.openInLogs
                    onClicked: tab.model.openInLogs(journalBox.journal.logsSource)
                }
                Link {
                    visible: journalBox.key !== ""
                    text: journalBox.journal.viewText || ""
                    onClicked: tab.model.toggleViewer(journalBox.key)
                }
            }
            Loader {
                width: parent.width
                active: journalBox.key !== "" && tab.model.openViewers.indexOf(journalBox.key) >= 0
                visible: active
                sourceComponent: LogViewer { viewer: tab.model.viewer(journalBox.key) }
            }
        }
        Column {
            id: containerBox
            readonly property var box: blocks.app.container || ({})
            readonly property string key: box.viewKey || ""
            visible: box.text !== undefined
            width: blocks.width
            spacing: 3
            Row {
                spacing: 8
                Muted { text: containerBox.box.text || ""; wrapMode: Text.NoWrap }
                Link {
                    text: containerBox.box.viewText || ""
                    onClicked: tab.model.toggleViewer(containerBox.key)
                }
            }
            Loader {
                width: parent.width
                active: containerBox.key !== "" && tab.model.openViewers.indexOf(containerBox.key) >= 0
                visible: active
                sourceComponent: LogViewer { viewer: tab.model.viewer(containerBox.key) }
            }
        }
    }

    // A setup hint: its text and, with a snippet, the snippet with a copy button.
    component Hint: ColumnLayout {
        property var hint: ({})
        visible: (hint.text || "") !== ""
        spacing: 4
        Muted { Layout.fillWidth: true; text: parent.hint.text || "" }
        CopyCode { visible: (parent.hint.snippet || "") !== ""; Layout.fillWidth: true; text: parent.hint.snippet || "" }
    }

    // Label-over-value rows in a grid, with a small fill bar where the value has one.
    component StatGrid: GridLayout {
        property var rows: []
        columns: tab.model.statColumns
        columnSpacing: 16
        rowSpacing: 8
        Repeater {
            model: parent.rows
            delegate: ColumnLayout {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                spacing: 2
                Text { text: modelData.label; textFormat: Text.PlainText; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize }
                Text {
                    text: modelData.value
                    textFormat: Text.PlainText
                    color: modelData.warn ? Theme.warning : Theme.text
                    font.family: Theme.fontFamily; font.pixelSize: Theme.textSize; font.weight: Font.Medium
                }
                Rectangle {
                    visible: modelData.fill >= 0
                    Layout.fillWidth: true
                    Layout.maximumWidth: 120
                    height: 3; radius: 1.5; color: Theme.track
                    Rectangle {
                        width: parent.width * Math.min(1, Math.max(0, modelData.fill)); height: 3; radius: 1.5
                        color: modelData.warn ? Theme.warning : Theme.mem
                    }
                }
            }
        }
    }

    component Stats: Item {
        id: stats
        property var block: ({})
        visible: block.rows !== undefined
        implicitHeight: visible ? statsColumn.implicitHeight : 0
        HoverHandler { id: statsHover }
        ToolTipLite { shown: statsHover.hovered; text: stats.block.tip || "" }
      ColumnLayout {
        id: statsColumn
        width: parent.width
        spacing: 8
        StatGrid { Layout.fillWidth: true; rows: stats.block.rows || [] }
        Muted { visible: (stats.block.databases || "") !== ""; Layout.fillWidth: true; text: stats.block.databases || "" }
        Repeater {
            model: stats.block.pools || []
            delegate: ColumnLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 4
                Mono { text: modelData.name }
                Hint { Layout.fillWidth: true; hint: modelData.hint || ({}) }
                Muted { visible: (modelData.error || "") !== ""; Layout.fillWidth: true; text: modelData.error || ""; color: Theme.critical }
                StatGrid { visible: modelData.rows !== undefined; Layout.fillWidth: true; rows: modelData.rows || [] }
            }
        }
        Hint { Layout.fillWidth: true; hint: stats.block.hint || ({}) }
        Muted { visible: (stats.block.error || "") !== ""; Layout.fillWidth: true; text: stats.block.error || ""; color: Theme.critical }
      }
    }

    ColumnLayout {
        id: column
        y: 16
        width: parent.width
        spacing: 12

        Muted {
            visible: tab.model.message !== ""
            Layout.fillWidth: true
            text: tab.model.message
            font.pixelSize: Theme.bodySize
        }

        // ---- site cards ------------------------------------------------------------------------
        GridLayout {
            visible: tab.model.sites.length > 0
            Layout.fillWidth: true
            columns: tab.model.siteColumns
            columnSpacing: 12
            rowSpacing: 12
            Repeater {
                model: tab.model.sites
                delegate: Section {
                    id: site
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    ColumnLayout {
                        width: parent.width
                        spacing: 8
                        RowLayout {
                            id: siteTitle
                            Layout.fillWidth: true
                            spacing: 8
                            Dot { tone: site.modelData.running ? "good" : "muted" }
                            Text {
                                Layout.maximumWidth: Math.max(80, siteTitle.width * 0.5)
                                text: site.modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.text
                                font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold
                            }
                            Badge { visible: site.modelData.badge !== ""; text: site.modelData.badge }
                            Item { Layout.fillWidth: true }
                            Badge { visible: site.modelData.errorsBadge !== ""; text: site.modelData.errorsBadge; tone: "warning" }
                        }
                        Repeater {
                            model: site.modelData.domains
                            delegate: RowLayout {
                                id: domain
                                required property var modelData
                                Layout.fillWidth: true
                                spacing: 8
                                Dot { visible: domain.modelData.checked; tone: domain.modelData.ok ? "good" : "critical" }
                                Link {
                                    text: domain.modelData.domain
                                    onClicked: tab.model.openAddress(domain.modelData.url)
                                }
                                Text {
                                    visible: domain.modelData.checked
                                    Layout.fillWidth: true
                                    text: domain.modelData.checkText || ""
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: domain.modelData.ok ? Theme.muted : Theme.critical
                                    font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                                    MouseArea { id: checkHover; anchors.fill: parent; hoverEnabled: true }
                                    ToolTipLite { shown: checkHover.containsMouse; text: domain.modelData.checkTip || "" }
                                }
                            }
                        }
                        Mono {
                            id: sitePath
                            visible: site.modelData.path !== ""
                            Layout.fillWidth: true
                            text: site.modelData.path
                            MouseArea { id: pathHover; anchors.fill: parent; hoverEnabled: true }
                            ToolTipLite { shown: pathHover.containsMouse && sitePath.truncated; text: site.modelData.path }
                        }
                        Muted { visible: site.modelData.facts !== ""; Layout.fillWidth: true; text: site.modelData.facts }
                        Blocks { Layout.fillWidth: true; app: site.modelData }
                    }
                }
            }
        }

        // ---- backups ---------------------------------------------------------------------------
        Section {
            visible: tab.model.backups.length > 0
            Layout.fillWidth: true
            title: tab.texts.backups
            ColumnLayout {
                width: parent.width
                spacing: 10
                Repeater {
                    model: tab.model.backups
                    delegate: ColumnLayout {
                        id: backup
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 3
                        RowLayout {
                            spacing: 8
                            Dot { tone: backup.modelData.tone }
                            Mono { text: backup.modelData.name }
                        }
                        Muted { visible: backup.modelData.line !== ""; Layout.fillWidth: true; text: backup.modelData.line }
                        Blocks { Layout.fillWidth: true; app: ({ notes: backup.modelData.notes }) }
                    }
                }
            }
        }

        // ---- group tables ----------------------------------------------------------------------
        Repeater {
            model: tab.model.groups
            delegate: Section {
                id: group
                required property var modelData
                Layout.fillWidth: true
                title: group.modelData.title
                readonly property real sideWidth: tab.frame.narrow ? 0 : 110
                ColumnLayout {
                    width: parent.width
                    spacing: 0
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: tab.frame.narrow ? [tab.texts.software] : [tab.texts.software, tab.texts.version, tab.texts.ports, tab.texts.memory]
                            delegate: Text {
                                required property int index
                                required property string modelData
                                Layout.fillWidth: index === 0
                                Layout.preferredWidth: index === 0 ? -1 : group.sideWidth
                                text: modelData
                                color: Theme.muted
                                font.family: Theme.fontFamily; font.pixelSize: Theme.labelSize
                                font.weight: Font.DemiBold; font.capitalization: Font.AllUppercase
                            }
                        }
                    }
                    Repeater {
                        model: group.modelData.rows
                        delegate: ColumnLayout {
                            id: app
                            required property var modelData
                            Layout.fillWidth: true
                            Layout.topMargin: 10
                            spacing: 6
                            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.line }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    Layout.alignment: Qt.AlignTop
                                    spacing: 6
                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 8
                                        Dot { tone: app.modelData.running ? "good" : "muted" }
                                        Text {
                                            text: app.modelData.name
                                            textFormat: Text.PlainText
                                            color: Theme.text
                                            font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold
                                        }
                                        Muted { visible: !app.modelData.running; text: tab.texts.notRunning; wrapMode: Text.NoWrap }
                                        Muted {
                                            visible: tab.frame.narrow
                                            wrapMode: Text.NoWrap
                                            text: [app.modelData.version, app.modelData.ports, app.modelData.memory].join(" \u00b7 ")
                                        }
                                        // A layout grows no wider than its children allow: this
                                        // spacer lets a row with nothing else that fills (no
                                        // statistics, no open viewer) span the column, so the
                                        // version, ports and memory line up under their headers.
                                        Item { Layout.fillWidth: true }
                                    }
                                    Muted { visible: app.modelData.domains !== ""; Layout.fillWidth: true; text: app.modelData.domains }
                                    Stats { Layout.fillWidth: true; block: app.modelData.stats }
                                    Blocks { Layout.fillWidth: true; app: app.modelData }
                                }
                                Repeater {
                                    model: tab.frame.narrow ? [] : [app.modelData.version, app.modelData.ports, app.modelData.memory]
                                    delegate: Text {
                                        required property int index
                                        required property string modelData
                                        Layout.preferredWidth: group.sideWidth
                                        Layout.alignment: Qt.AlignTop
                                        text: modelData
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.text2
                                        font.family: index === 1 ? Theme.monoFamily : Theme.fontFamily
                                        font.pixelSize: Theme.textSize
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
