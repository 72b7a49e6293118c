import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The logs tab: sources and saved searches on the left; the toolbar, the histogram and the lines
// (or patterns) on the right. Lines are a C++ model changed in place; text from the server is
// plain text only.
Item {
    id: tab
    required property LogsViewModel model
    required property ServerViewModel frame
    readonly property bool fillsPane: true
    readonly property var texts: model.texts

    Shortcut {
        sequence: "/"
        // Not while the source editor is open: a "/" typed there (a path) stays in the editor.
        enabled: tab.model.editor === null
        onActivated: searchInput.forceActiveFocus()
    }

    CopyAction { id: copier }

    component SideEntry: Rectangle {
        id: entry
        property string label
        property string count
        property bool active
        property bool errors
        property string errorTip
        property string glyphName
        property bool warn
        property string tip
        property string editText
        property bool editable: false
        signal picked()
        signal edit()
        width: parent ? parent.width : 200
        height: 28
        radius: 7
        color: active ? Theme.highlight : (entryHover.containsMouse ? Theme.hover : "transparent")
        MouseArea { id: entryHover; anchors.fill: parent; hoverEnabled: true; onClicked: entry.picked() }
        ToolTipLite { shown: entryHover.containsMouse && entry.tip !== ""; text: entry.tip }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8; anchors.rightMargin: 6
            spacing: 6
            Glyph {
                visible: entry.glyphName !== ""
                name: entry.glyphName
                size: 14
                color: entry.warn ? Theme.warning : Theme.muted
            }
            Text {
                Layout.fillWidth: true
                text: entry.label; textFormat: Text.PlainText; elide: Text.ElideRight
                color: entry.active ? Theme.text : Theme.text2
                font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
            }
            Rectangle {
                visible: entry.errors
                width: 6; height: 6; radius: 3; color: Theme.critical
                MouseArea { id: dotHover; anchors.fill: parent; anchors.margins: -4; hoverEnabled: true }
                ToolTipLite { shown: dotHover.containsMouse; text: entry.errorTip }
            }
            Text {
                text: entry.count
                color: Theme.muted
                font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
            }
            Glyph {
                visible: entry.editable
                name: "edit"
                size: 14
                color: Theme.muted
                Accessible.role: Accessible.Button
                Accessible.name: entry.editText
                MouseArea { id: editHover; anchors.fill: parent; anchors.margins: -4; hoverEnabled: true; onClicked: entry.edit() }
                ToolTipLite { shown: editHover.containsMouse; text: entry.editText }
            }
        }
    }
    component Heading: Text {
        color: Theme.muted
        font.family: Theme.fontFamily; font.pixelSize: Theme.labelSize
        font.weight: Font.DemiBold; font.capitalization: Font.AllUppercase
        topPadding: 10; bottomPadding: 4
    }

    GridLayout {
        anchors.fill: parent
        visible: tab.model.message === ""
        columns: tab.frame.narrow ? 1 : 2
        columnSpacing: 12
        rowSpacing: 10

        // ---- left column ------------------------------------------------------------------------
        Flickable {
            id: side
            Layout.preferredWidth: tab.frame.narrow ? -1 : 220
            Layout.fillWidth: tab.frame.narrow
            Layout.fillHeight: !tab.frame.narrow
            Layout.preferredHeight: tab.frame.narrow ? 150 : -1
            contentHeight: sideColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: sideColumn
                width: side.width
                spacing: 2
                Heading { text: tab.texts.sources }
                SideEntry {
                    label: tab.model.allSources.name || ""
                    count: tab.model.allSources.count || ""
                    active: tab.model.allSources.active === true
                    onPicked: tab.model.selectSource("")
                }
                Repeater {
                    model: tab.model.journalSources
                    delegate: SideEntry {
                        required property var modelData
                        label: modelData.name
                        count: modelData.count
                        active: modelData.active
                        errors: modelData.errors
                        errorTip: modelData.errorTip
                        onPicked: tab.model.selectSource(modelData.key)
                    }
                }
                RowLayout {
                    width: parent.width
                    Heading { text: tab.texts.logFiles; Layout.fillWidth: true }
                    PanelButton {
                        visible: tab.model.canEdit
                        implicitHeight: 24
                        text: tab.texts.addLog
                        hint: tab.texts.addLogTip
                        onClicked: tab.model.addLog()
                    }
                }
                Flow {
                    visible: tab.model.addHintShown
                    width: parent.width
                    spacing: 0
                    Text {
                        width: Math.min(implicitWidth, parent.width)
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: tab.texts.addHint
                        color: Theme.muted
                        font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
                    }
                    InlineCode { text: tab.texts.addHintCode }
                    Text { text: "."; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize }
                }
                Text {
                    visible: tab.model.filesNote !== ""
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: tab.model.filesNote
                    color: Theme.muted
                    font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
                }
                Repeater {
                    model: tab.model.fileSources
                    delegate: SideEntry {
                        required property var modelData
                        label: modelData.name
                        count: modelData.count
                        active: modelData.active
                        errors: modelData.errors
                        errorTip: modelData.errorTip
                        glyphName: modelData.warn ? "warn" : "file"
                        warn: modelData.warn
                        tip: modelData.tip
                        editText: modelData.editText
                        editable: tab.model.canEdit
                        onPicked: tab.model.selectSource(modelData.key)
                        onEdit: tab.model.editSource(modelData.id)
                    }
                }
                Heading { text: tab.texts.saved }
                Repeater {
                    model: tab.model.savedSearches
                    delegate: SideEntry {
                        required property int index
                        required property string modelData
                        label: modelData
                        onPicked: tab.model.applySaved(index)
                    }
                }
            }
        }

        // ---- main column ------------------------------------------------------------------------
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10

            Flow {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    width: Math.min(320, Math.max(200, parent.width - 520))
                    height: 32
                    radius: Theme.buttonRadius
                    color: Theme.well
                    border.width: searchInput.activeFocus ? 1 : 0
                    border.color: Theme.selection
                    TextInput {
                        id: searchInput
                        anchors.fill: parent
                        anchors.leftMargin: 10; anchors.rightMargin: 10
                        verticalAlignment: TextInput.AlignVCenter
                        color: Theme.text
                        font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
                        clip: true
                        maximumLength: 200
                        text: tab.model.search
                        onTextEdited: tab.model.search = text
                        Accessible.role: Accessible.EditableText
                        Accessible.name: tab.model.placeholder
                    }
                    Text {
                        visible: searchInput.text === ""
                        anchors.left: parent.left; anchors.leftMargin: 10
                        anchors.right: parent.right; anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: tab.model.placeholder
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.faint
                        font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
                    }
                }
                Repeater {
                    model: tab.model.levels
                    delegate: Rectangle {
                        required property var modelData
                        width: levelRow.implicitWidth + 20
                        height: 32
                        radius: Theme.buttonRadius
                        color: modelData.selected ? Theme.highlight : Theme.well
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: modelData.label
                        Accessible.checked: modelData.selected
                        Row {
                            id: levelRow
                            anchors.centerIn: parent
                            spacing: 6
                            Rectangle { width: 8; height: 8; radius: 2; anchors.verticalCenter: parent.verticalCenter; color: Theme.logLevel(modelData.key); opacity: modelData.selected ? 1 : 0.4 }
                            Text { text: modelData.label; color: modelData.selected ? Theme.text : Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                            Text { text: modelData.count; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize; anchors.verticalCenter: parent.verticalCenter }
                        }
                        MouseArea { anchors.fill: parent; onClicked: tab.model.toggleLevel(modelData.key) }
                    }
                }
                Row {
                    spacing: 6
                    height: 32
                    Text { anchors.verticalCenter: parent.verticalCenter; text: tab.texts.show; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize }
                    SegmentedControl {
                        label: tab.texts.show
                        options: tab.model.modeOptions
                        currentIndex: tab.model.modeIndex
                        onActivated: (index) => tab.model.setModeIndex(index)
                    }
                }
                PanelButton {
                    text: tab.model.followText
                    enabled: tab.model.followEnabled
                    opacity: enabled ? 1 : 0.5
                    glyph: ""
                    leftPadding: 22
                    onClicked: tab.model.toggleFollow()
                    Rectangle {
                        visible: tab.model.following && tab.model.followEnabled
                        x: 10; anchors.verticalCenter: parent.verticalCenter
                        width: 7; height: 7; radius: 3.5
                        color: Theme.good
                    }
                }
            }

            Text {
                visible: tab.model.warning !== ""
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: tab.model.warning
                color: Theme.warning
                font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
            }

            // Statistics.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: statsColumn.implicitHeight + 24
                radius: Theme.panelRadius
                color: Theme.panel
                border.width: 1
                border.color: Theme.line
                ColumnLayout {
                    id: statsColumn
                    x: 14; y: 12
                    width: parent.width - 28
                    spacing: 6
                    Text {
                        Layout.fillWidth: true
                        text: tab.model.statsTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.text
                        font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold
                    }
                    Text {
                        visible: tab.model.statsWaiting !== ""
                        text: tab.model.statsWaiting
                        color: Theme.muted
                        font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                    }
                    LogBarsItem {
                        id: histogram
                        visible: tab.model.statsWaiting === ""
                        Layout.fillWidth: true
                        Layout.preferredHeight: 64
                        bars: tab.model.histogram
                        Rectangle {
                            visible: histogram.hoveredColumn >= 0
                            x: Math.max(0, Math.min(histogram.width - width, histogram.hoveredX - width / 2))
                            y: -28
                            width: tipText.implicitWidth + 16; height: 24; radius: 6
                            color: "#26262b"; border.width: 1; border.color: Theme.line2
                            Text { id: tipText; anchors.centerIn: parent; text: histogram.hoveredTip; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize }
                        }
                    }
                    ChartAxis {
                        visible: tab.model.statsWaiting === ""
                        Layout.fillWidth: true
                        labels: tab.model.axisLabels
                    }
                }
            }

            // Lines or patterns.
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 160
                radius: Theme.panelRadius
                color: Theme.panel
                border.width: 1
                border.color: Theme.line
                clip: true

                Text {
                    visible: tab.model.linesMessage !== ""
                    x: 14; y: 14
                    width: parent.width - 28
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: tab.model.linesMessage
                    color: Theme.muted
                    font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                }

                ListView {
                    id: lineList
                    visible: tab.model.mode === "lines"
                    anchors.fill: parent
                    anchors.margins: 6
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: tab.model.lines
                    reuseItems: true
                    footer: Item {
                        width: lineList.width
                        height: tab.model.truncatedText !== "" ? truncatedNote.implicitHeight + 16 : 0
                        Text {
                            id: truncatedNote
                            visible: tab.model.truncatedText !== ""
                            x: 8; y: 8
                            width: parent.width - 16
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            text: tab.model.truncatedText
                            color: Theme.faint
                            font.family: Theme.fontFamily; font.pixelSize: Theme.smallSize
                        }
                    }
                    delegate: LogLineRow {
                        width: lineList.width
                        owner: tab
                        copyAction: copier
                    }
                }

                ListView {
                    id: patternList
                    visible: tab.model.mode === "patterns"
                    anchors.fill: parent
                    anchors.margins: 6
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: tab.model.patterns
                    delegate: Rectangle {
                        id: pattern
                        required property int index
                        required property var modelData
                        width: patternList.width
                        height: 34
                        radius: 6
                        color: patternHover.containsMouse ? Theme.hover : "transparent"
                        MouseArea { id: patternHover; anchors.fill: parent; hoverEnabled: true; onClicked: tab.model.applyPattern(pattern.index) }
                        ToolTipLite { shown: patternHover.containsMouse; text: pattern.modelData.tip }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8; anchors.rightMargin: 8
                            spacing: 10
                            Text { Layout.preferredWidth: 44; text: pattern.modelData.count; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.textSize; font.weight: Font.DemiBold }
                            Text { Layout.preferredWidth: 30; text: pattern.modelData.level; color: Theme.logLevel(pattern.modelData.tone); font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize }
                            Row {
                                Layout.fillWidth: true
                                clip: true
                                Text { text: pattern.modelData.source; textFormat: Text.PlainText; color: Theme.muted; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize }
                                Repeater {
                                    model: pattern.modelData.segments
                                    delegate: Text {
                                        required property var modelData
                                        text: modelData.t
                                        textFormat: Text.PlainText
                                        color: modelData.m ? Theme.info : Theme.text2
                                        font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize
                                        font.italic: modelData.m
                                    }
                                }
                            }
                            LogBarsItem {
                                Layout.preferredWidth: 96
                                Layout.preferredHeight: 20
                                bars: pattern.modelData.bars
                            }
                        }
                    }
                }
            }
        }
    }

    Text {
        visible: tab.model.message !== ""
        y: 16
        width: parent.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: tab.model.message
        color: Theme.muted
        font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
    }

    // The source editor opens over the whole window.
    Loader {
        active: tab.model.editor !== null
        parent: tab.Window.window ? tab.Window.window.contentItem : tab
        anchors.fill: parent
        z: 1000
        sourceComponent: SourceEditorSheet {
            editor: tab.model.editor
            onCloseRequested: tab.model.closeEditor()
        }
    }
}
