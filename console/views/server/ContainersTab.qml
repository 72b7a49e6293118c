import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The containers tab: the Docker access card with its picker, then the container table with
// actions, confirmations and one container's logs in place. Every text and tone comes from C++.
Item {
    id: tab
    required property ContainersViewModel model
    required property ServerViewModel frame
    readonly property var texts: model.texts
    readonly property var access: model.access
    readonly property var picker: model.picker

    implicitHeight: column.implicitHeight + 4

    // Columns: Name, Image, State, Up, CPU, Memory / limit, Restarts, Ports[, Actions]. The image
    // and ports share what is left; below the minimum the table scrolls sideways.
    readonly property var fixed: [170, -1, 130, 70, 64, 150, 70, -1, 230]
    readonly property real fixedSum: 170 + 130 + 70 + 64 + 150 + 70 + (model.actionsColumn ? 230 : 0)
    readonly property real tableWidth: Math.max(width - 32, fixedSum + 2 * 130)
    readonly property real flexWidth: (tableWidth - fixedSum) / 2
    function widthAt(i) { return fixed[i] < 0 ? flexWidth : fixed[i] }

    component Paragraph: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text2
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        lineHeight: 1.15
    }
    component Card: Rectangle {
        Layout.fillWidth: true
        radius: Theme.panelRadius
        color: Theme.panel
        border.width: 1
        border.color: Theme.line
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        Paragraph {
            visible: tab.model.message !== ""
            Layout.topMargin: 16
            text: tab.model.message
            color: Theme.muted
        }

        // ---- Docker access --------------------------------------------------------------------
        Card {
            visible: tab.access.shown === true
            implicitHeight: accessColumn.implicitHeight + 32
            ColumnLayout {
                id: accessColumn
                x: 16; y: 16
                width: parent.width - 32
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Text {
                        text: tab.access.title || ""
                        color: Theme.text
                        font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold
                    }
                    Badge {
                        visible: (tab.access.badge || "") !== ""
                        text: tab.access.badge || ""
                        tone: tab.access.badgeTone || "neutral"
                    }
                    Item { Layout.fillWidth: true; height: 1 }
                    Text {
                        visible: tab.access.changeShown === true
                        text: tab.access.changeText || ""
                        color: Theme.selection
                        font.family: Theme.fontFamily; font.pixelSize: Theme.textSize; font.weight: Font.Medium
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: tab.model.toggleChange()
                        }
                    }
                }
                Flow {
                    visible: (tab.access.parts || []).length > 0
                    Layout.fillWidth: true
                    spacing: 0
                    Repeater {
                        model: tab.access.parts || []
                        delegate: Text {
                            required property var modelData
                            width: modelData.code ? implicitWidth : Math.min(implicitWidth, accessColumn.width)
                            text: modelData.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: modelData.code ? Theme.text : Theme.text2
                            font.family: modelData.code ? Theme.monoFamily : Theme.fontFamily
                            font.pixelSize: modelData.code ? Theme.codeSize : Theme.bodySize
                        }
                    }
                }
                Repeater {
                    model: tab.access.commands || []
                    delegate: CopyCode {
                        required property string modelData
                        Layout.fillWidth: true
                        text: modelData
                    }
                }
                Paragraph {
                    visible: (tab.access.allows || "") !== ""
                    text: tab.access.allows || ""
                }

                // The mode picker.
                ColumnLayout {
                    visible: tab.access.pickerShown === true
                    Layout.fillWidth: true
                    spacing: 10
                    Paragraph { text: tab.picker.explanation || ""; color: Theme.muted }
                    SegmentedControl {
                        label: tab.picker.label || ""
                        options: tab.picker.options || []
                        currentIndex: tab.picker.index || 0
                        onActivated: (index) => tab.model.chooseMode(index)
                    }
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 2
                        columnSpacing: 12
                        rowSpacing: 6
                        Text { text: tab.texts.allows; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.labelSize; font.weight: Font.DemiBold; Layout.alignment: Qt.AlignTop }
                        Paragraph { text: tab.picker.allows || "" }
                        Text { text: tab.texts.risk; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.labelSize; font.weight: Font.DemiBold; Layout.alignment: Qt.AlignTop }
                        Paragraph { text: tab.picker.risk || "" }
                        Text { visible: (tab.picker.protects || "") !== ""; text: tab.texts.protects; color: Theme.muted; font.family: Theme.fontFamily; font.pixelSize: Theme.labelSize; font.weight: Font.DemiBold; Layout.alignment: Qt.AlignTop }
                        Paragraph { visible: (tab.picker.protects || "") !== ""; text: tab.picker.protects || "" }
                    }
                    Text {
                        visible: tab.picker.locked === true
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: (tab.picker.lockedLead || "")
                        color: Theme.warning
                        font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.Bold
                    }
                    Paragraph { visible: tab.picker.locked === true; text: tab.picker.lockedText || "" }
                    Paragraph { visible: (tab.picker.socketText || "") !== ""; text: tab.picker.socketText || "" }
                    Repeater {
                        model: tab.picker.commands || []
                        delegate: CopyCode {
                            required property string modelData
                            Layout.fillWidth: true
                            text: modelData
                        }
                    }
                    RowLayout {
                        visible: tab.picker.buttonShown === true
                        spacing: 10
                        PanelButton {
                            text: tab.picker.buttonText || ""
                            primary: tab.picker.buttonTone !== "warning"
                            enabled: tab.picker.buttonEnabled === true
                            opacity: enabled ? 1 : 0.5
                            background: Rectangle {
                                radius: Theme.buttonRadius
                                color: tab.picker.buttonTone === "warning" ? Theme.alpha(Theme.warning, 0.22) : Theme.selection
                            }
                            onClicked: tab.model.applyMode()
                        }
                        Text {
                            visible: (tab.picker.offlineText || "") !== ""
                            text: tab.picker.offlineText || ""
                            color: Theme.muted
                            font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                        }
                    }
                    Paragraph { visible: (tab.picker.error || "") !== ""; text: tab.picker.error || ""; color: Theme.critical }
                }
            }
        }

        Paragraph {
            visible: tab.model.unavailableText !== ""
            text: tab.model.unavailableText
            color: Theme.warning
        }

        // ---- containers -----------------------------------------------------------------------
        Card {
            visible: tab.model.listShown
            implicitHeight: listColumn.implicitHeight + 32
            ColumnLayout {
                id: listColumn
                x: 16; y: 16
                width: parent.width - 32
                spacing: 8

                Row {
                    spacing: 8
                    Text {
                        text: tab.model.listTitle
                        color: Theme.text
                        font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold
                    }
                    Text {
                        text: tab.model.listSubtitle
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.family: Theme.fontFamily; font.pixelSize: Theme.textSize
                    }
                }
                Paragraph { visible: tab.model.emptyText !== ""; text: tab.model.emptyText; color: Theme.muted }

                Flickable {
                    visible: tab.model.emptyText === ""
                    Layout.fillWidth: true
                    Layout.preferredHeight: table.implicitHeight
                    contentWidth: tab.tableWidth
                    contentHeight: table.implicitHeight
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: contentWidth > width
                    clip: true

                    Column {
                        id: table
                        width: tab.tableWidth
                        Row {
                            height: 26
                            Repeater {
                                model: tab.model.columns
                                delegate: Text {
                                    required property int index
                                    required property string modelData
                                    width: tab.widthAt(index)
                                    height: 26
                                    verticalAlignment: Text.AlignVCenter
                                    text: modelData
                                    color: Theme.muted
                                    font.family: Theme.fontFamily; font.pixelSize: Theme.labelSize
                                    font.weight: Font.DemiBold; font.capitalization: Font.AllUppercase
                                }
                            }
                        }
                        Rectangle { width: parent.width; height: 1; color: Theme.line }
                        Repeater {
                            model: tab.model.rows
                            delegate: ContainerRow {
                                width: table.width
                                owner: tab
                            }
                        }
                    }
                }
            }
        }
    }
}
